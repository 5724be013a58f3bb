/*
 * Checks TWorkerThread::Start, which runs a body on a new thread and passes it a stop flag. The
 * tests cover that the thread gets at least the requested stack, that the body's captures are
 * destroyed on that thread, and that a stop request made through the returned handle reaches the
 * body. A body that throws leaves later workers able to run.
 */
#include "platform/worker_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace kv {
namespace {

TEST(WorkerThread, RunsWithTheRequestedStack) {
  std::promise<size_t> stackSize;
  auto result = stackSize.get_future();
  TWorkerThread::Start(
      [&stackSize](TStopFlag&) {
        pthread_attr_t attr;
        size_t size = 0;
        // pthread_getattr_np is a glibc call; if it fails the size stays 0 and the check below
        // fails.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &size);
          pthread_attr_destroy(&attr);
        }
        stackSize.set_value(size);
      },
      TWorkerThread::DefaultStackSize);
  // At least the requested size rather than equal to it, since the system may round the stack up.
  EXPECT_GE(result.get(), TWorkerThread::DefaultStackSize);
}

// Records on which thread it was destroyed.
struct TWitness {
  explicit TWitness(std::promise<std::thread::id>* destroyed) : Destroyed(destroyed) {}
  TWitness(const TWitness&) = delete;
  std::promise<std::thread::id>* Destroyed;
  ~TWitness() { Destroyed->set_value(std::this_thread::get_id()); }
};

TEST(WorkerThread, FreesTheBodyOnItsOwnThread) {
  std::promise<std::thread::id> ran, destroyed;
  std::promise<void> released;
  auto ranId = ran.get_future();
  auto destroyedId = destroyed.get_future();
  auto witness = std::make_shared<TWitness>(&destroyed);
  auto releasedFuture = released.get_future().share();
  TWorkerThread::Start([witness, releasedFuture, &ran](TStopFlag&) {
    releasedFuture.wait();
    ran.set_value(std::this_thread::get_id());
  });
  // The body waits on released, so this reset happens first and the copy captured in the body
  // becomes the last owner.
  witness.reset();  // the thread holds the only reference now
  released.set_value();
  const auto worker = ranId.get();
  EXPECT_NE(worker, std::this_thread::get_id());
  // The witness dies when the body is freed, so its destructor must run on the worker thread.
  EXPECT_EQ(destroyedId.get(), worker);
}

TEST(WorkerThread, StopRequestReachesTheBody) {
  std::atomic<bool> started{false};
  std::promise<bool> sawStop;
  auto result = sawStop.get_future();
  TWorkerHandle handle = TWorkerThread::Start([&](TStopFlag& stop) {
    started.store(true);
    while (!stop.Requested()) std::this_thread::yield();
    sawStop.set_value(true);
  });
  while (!started.load()) std::this_thread::yield();
  EXPECT_FALSE(handle.StopRequested());
  handle.RequestStop();
  EXPECT_TRUE(handle.StopRequested());
  EXPECT_TRUE(result.get());
}

TEST(WorkerThread, ExceptionsStayOnTheThreadAndTheBodyCanStopItself) {
  std::promise<void> after;
  auto flag = std::make_shared<TStopFlag>();
  TWorkerThread::Start([](TStopFlag& stop) {
    stop.Request();
    throw std::runtime_error("inside");
  }, TWorkerThread::DefaultStackSize, flag);
  // A second worker still runs after the first one threw.
  TWorkerThread::Start([&after](TStopFlag&) { after.set_value(); });
  after.get_future().get();
  while (!flag->Requested()) std::this_thread::yield();
  SUCCEED();
}

}  // namespace
}  // namespace kv
