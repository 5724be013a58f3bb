#pragma once
// The statistics of a JSON document (the member and item count and the values of each kind),
// counted once on a background thread, and the count itself for a caller's own thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/worker_thread.h"
#include "viewer/string_finder.h"
#include "viewer/text.h"

namespace kv {

// The document statistics. Count: the members and items of every container, the root's
// included; ObjectCount and ArrayCount: containers met as values (the root is not one).
struct TKJSONInfo {
  int64_t Count = 0;
  int64_t ObjectCount = 0;
  int64_t ArrayCount = 0;
  int64_t StringCount = 0;
  int64_t NumberCount = 0;
  int64_t BooleanCount = 0;
  int64_t NullCount = 0;
  bool operator==(const TKJSONInfo&) const = default;
};

// Where the statistics thread reports. Called on its thread; must not wait for the main thread.
class TKJSONInfoSink {
 public:
  virtual ~TKJSONInfoSink() = default;
  // The count of a whole readable document; never made after a stop request.
  virtual void Done(uint64_t threadId, TKJSONInfo info) = 0;
  // The thread's last call, after Done if any; the thread has released its text.
  virtual void Terminated(uint64_t threadId) = 0;
};

// Counts a document once in the background.
// The thread holds its own reference to the text and frees itself when it ends.
class TKJSONInfoThread {
 public:
  static constexpr size_t StackSize = 4 * 1024 * 1024;

  // Starts the count of text at once; sink gets Done (unless the text cannot be read or the
  // handle's Terminate came first) and then Terminated, both with the handle's Id.
  static TKThreadHandle Create(TKTextRef text, std::shared_ptr<TKJSONInfoSink> sink);
  // The count itself, on the calling thread, from the first '[' or '{' of [text, end). False
  // when the text cannot be read to the root's closing bracket or stop was requested.
  static bool CountJSON(const char* text, const char* end, TKJSONInfo& info, const TStopFlag* stop = nullptr);
};

}  // namespace kv
