#include "platform/worker_thread.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace kv {

namespace {

struct TWorkerStart {
  TWorkerThread::TBody Body;
  TStopFlagRef Stop;
};

void* WorkerMain(void* arg) {
  std::unique_ptr<TWorkerStart> start(static_cast<TWorkerStart*>(arg));
  try {
    start->Body(*start->Stop);
  } catch (...) {
    // Nothing may leave a thread; a body that can fail reports through its own sink.
  }
  // Destroys the body's captures (text references, sinks) on this thread, before it ends.
  start.reset();
  return nullptr;
}

}  // namespace

TWorkerHandle TWorkerThread::Start(TBody body, size_t stackSize, TStopFlagRef stop) {
  if (!stop) stop = std::make_shared<TStopFlag>();
  auto start = std::make_unique<TWorkerStart>(TWorkerStart{std::move(body), std::move(stop)});
  TWorkerHandle handle(start->Stop);

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  rc = pthread_attr_setstacksize(&attr, stackSize);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, WorkerMain, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  start.release();  // the thread owns it now
  return handle;
}

}  // namespace kv
