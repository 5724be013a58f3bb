#include "app/main_thread_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/worker_thread.h"
#include "tests/app/app_test_support.h"

namespace kv {
namespace {

using test::WaitUntil;

class RunOnMainTest : public ::testing::Test {
 protected:
  void SetUp() override { test::TestApplication(); }
};

TEST_F(RunOnMainTest, RunsInlineOnTheMainThread) {
  TMainThreadCalls calls;
  std::thread::id ranOn;
  EXPECT_TRUE(runOnMain(calls.Gate(), [&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  calls.Close();
  bool ran = false;
  EXPECT_FALSE(runOnMain(calls.Gate(), [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(runOnMain(TMainThreadGate(), [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(RunOnMainTest, WorkerWaitsForTheCallOnTheMainThread) {
  TMainThreadCalls calls;
  const std::thread::id mainThread = std::this_thread::get_id();
  int value = 0;  // written on the main thread, read by the worker after the handover
  std::atomic<int> seen{-1};
  std::atomic<bool> done{false};
  std::atomic<bool> onMain{false};
  TWorkerThread::Start([&, gate = calls.Gate()](TStopFlag&) {
    const bool ran = runOnMain(gate, [&] {
      onMain = std::this_thread::get_id() == mainThread;
      value = 42;
    });
    seen = ran ? value : 0;
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(seen, 42);
}

TEST_F(RunOnMainTest, ExceptionIsRaisedAgainInTheWorker) {
  TMainThreadCalls calls;
  std::atomic<bool> done{false};
  std::string message;  // the worker's own until done
  TWorkerThread::Start([&, gate = calls.Gate()](TStopFlag&) {
    try {
      (void)runOnMain(gate, [] { throw std::runtime_error("from the main thread"); });
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_EQ(message, "from the main thread");
}

TEST_F(RunOnMainTest, CancelledForWorkersOnceTheGateHasClosed) {
  auto calls = std::make_unique<TMainThreadCalls>();
  std::atomic<int> cancelled{0};
  std::atomic<int> ran{0};
  std::atomic<bool> waiting{false};
  // One worker waits in the gate when it closes; another arrives after.
  TWorkerThread::Start([&, gate = calls->Gate()](TStopFlag&) {
    waiting = true;
    if (!runOnMain(gate, [&] { ++ran; })) ++cancelled;
  });
  // No events are handled here, so the call cannot run before the gate closes.
  while (!waiting) QThread::msleep(1);
  QThread::msleep(20);  // very likely inside the wait by now; either way it must not run
  calls.reset();
  TMainThreadGate kept;
  {
    auto later = std::make_unique<TMainThreadCalls>();
    kept = later->Gate();
  }
  TWorkerThread::Start([&, gate = kept](TStopFlag&) {
    if (!runOnMain(gate, [&] { ++ran; })) ++cancelled;
  });
  ASSERT_TRUE(WaitUntil([&] { return cancelled.load() == 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace kv
