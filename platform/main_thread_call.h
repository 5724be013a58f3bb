#pragma once
// A blocking call into the main thread, as a worker's owner hands it to the worker: it runs call
// on the main thread while the calling thread waits, and inline when the caller is the main
// thread itself. An exception leaving call is raised again in the caller. Once shut-down has
// begun it returns false at once without running call (the call is cancelled), so that no
// worker waits for a main thread that no longer serves it. Any thread.
// The application's form is runOnMain over its main loop; tests drive a loop of their own.

#include <functional>

namespace kv {

using TMainThreadCall = std::function<bool(const std::function<void()>& call)>;

}  // namespace kv
