#pragma once
// Posting calls into the main thread's event loop: the one Qt path every poster goes through,
// under the rule for what escapes in platform/main_thread_call.h.

#include <functional>

#include "platform/main_thread_call.h"

class QObject;

namespace kv {

// Queues call into context's thread (the main thread) from any thread; it runs there unless
// context is destroyed first, which drops it. Everything call throws is caught and logged.
// False when Qt refused to queue the call. Requires: context lives until this returns.
bool PostToMainThread(QObject* context, std::function<void()> call);

// A TMainThreadPost over PostToMainThread. Requires: context outlives every worker that posts
// through it.
TMainThreadPost MakeMainThreadPost(QObject* context);

}  // namespace kv
