#include "viewer/json_statistics.h"

#include <vector>

#include "viewer/json_entry.h"
#include "viewer/json_grammar.h"
#include "viewer/json_skip.h"

namespace kv {

namespace {

using json_entry::FindStringClose;
using json_grammar::IsEntryEnd;
// The count reads the blanks byte by byte: most runs it meets are a line break and a few
// bytes of indentation.
using json_grammar::SkipBlanksByByte;

// At a member's name: the value's first byte after the name, its separator and the blanks,
// or null when the name cannot be read or stop was requested inside a very long one.
const char* SkipMemberName(const char* p, const char* end, const TStopFlag* stop) {
  if (p >= end) return nullptr;
  const json_grammar::TScannedMemberName name = json_grammar::ScanMemberName<SkipBlanksByByte>(
      p, end, [end, stop](const char* q) { return FindStringClose(q, end, stop); });
  if (name.Next == nullptr) return nullptr;
  return SkipBlanksByByte(name.Next, end);
}

// The first ',', ']' or '}' at or after p, or null.
inline const char* FindEntryEnd(const char* p, const char* end) {
  while (p < end && !IsEntryEnd(*p)) ++p;
  return p < end ? p : nullptr;
}

}  // namespace

bool TKJSONInfoThread::CountJSON(const char* text, const char* end, TKJSONInfo& info, const TStopFlag* stop) {
  info = {};
  const char* p = FindFirstBracket(text, end);
  if (p == nullptr) return false;
  auto stopped = [stop] { return stop != nullptr && stop->Requested(); };
  // The closer of every open container, the root's first: nesting costs one byte per level.
  std::vector<char> closers;
  closers.reserve(64);
  // Opens the container at p; true when it is empty (p is then after its closer).
  auto open = [&]() {
    const char closer = *p == '{' ? '}' : ']';
    p = SkipBlanksByByte(p + 1, end);
    if (p < end && *p == closer) {
      ++p;
      return true;
    }
    closers.push_back(closer);
    return false;
  };
  if (open()) return !stopped();

  bool entry = true;  // at a member or item, else after a value
  for (;;) {
    if (entry) {
      if (closers.back() == '}') {
        p = SkipMemberName(p, end, stop);
        if (p == nullptr) return false;
      }
      if (stopped() || p >= end) return false;
      switch (*p) {
        case '"':
          ++info.StringCount;
          p = FindStringClose(p + 1, end, stop);
          break;
        case '-': case '.':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
          ++info.NumberCount;
          p = SkipJSONItem(p, end, stop);
          break;
        case 'F': case 'T': case 'f': case 't':
          ++info.BooleanCount;
          p = SkipJSONItem(p, end, stop);
          break;
        case 'N': case 'n':
          ++info.NullCount;
          p = SkipJSONItem(p, end, stop);
          break;
        case '[':
          ++info.ArrayCount;
          if (!open()) continue;  // its first entry comes next
          break;
        case '{':
          ++info.ObjectCount;
          if (!open()) continue;
          break;
        default:
          return false;
      }
      if (p == nullptr) return false;
      entry = false;
    }
    // After a value: on to the separator, which must be a comma or this container's closer.
    if (stopped()) return false;
    p = FindEntryEnd(p, end);
    if (p == nullptr) return false;
    ++info.Count;
    if (*p == ',') {
      p = SkipBlanksByByte(p + 1, end);
      entry = true;
      continue;
    }
    if (*p != closers.back()) return false;
    ++p;
    closers.pop_back();
    if (closers.empty()) return !stopped();
  }
}

TKThreadHandle TKJSONInfoThread::Create(TKTextRef text, std::shared_ptr<TKJSONInfoSink> sink) {
  TKThreadHandle handle;
  handle.Id = NewThreadId();
  const uint64_t id = handle.Id;
  handle.Worker = TWorkerThread::Start(
      [text = std::move(text), sink = std::move(sink), id](TStopFlag& stop) mutable {
        TKJSONInfo info;
        bool done = false;
        try {
          done = text && CountJSON(text->Data(), text->End(), info, &stop);
        } catch (const std::exception&) {
          done = false;  // out of memory for a very deep nesting: no statistics
        }
        text.reset();
        if (!sink) return;
        if (done && !stop.Requested()) sink->Done(id, info);
        sink->Terminated(id);
      },
      StackSize);
  return handle;
}

}  // namespace kv
