#pragma once
// The two ways a worker reaches the main thread, as the worker's owner hands them to it. Both
// may be called from any thread. In the application a blocking call is runOnMain over the main
// window's gate and a posted one goes through PostToMainThread (platform/qt/main_thread_post.h);
// tests drive loops of their own.
//
// What escapes a call: an exception leaving a blocking call is raised again in the waiting
// caller, who can handle it. A posted call has no caller left: it runs in an event handler,
// which no exception may leave, so everything it throws is caught there and logged as a
// warning; the call's work is lost, nothing else.

#include <functional>

namespace kv {

// Runs call on the main thread while the calling thread waits, and inline when the caller is
// the main thread itself. Once shut-down has begun it returns false at once without running
// call (the call is cancelled), so that no worker waits for a main thread that no longer
// serves it.
using TMainThreadCall = std::function<bool(const std::function<void()>& call)>;

// Queues call to run later on the main thread and returns at once; never waits for the main
// thread. Safe to call after its owner is gone when the owner's post says so (the call is
// then dropped).
using TMainThreadPost = std::function<void(std::function<void()> call)>;

}  // namespace kv
