#pragma once
// The member and item readers behind ReadJSONMember and NextArrayItem, inline so that a caller
// with a memo of its own (the JSONPath walk) reads members and items by the same code with no
// call per entry. valueEnd(value) gives the position SkipJSONItem would give
// for the raw value at value, or null. For json_skip.cpp and the readers built on it; the byte
// rules they read by are those of json_grammar.h.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/worker_thread.h"
#include "viewer/engine_types.h"
#include "viewer/json_grammar.h"
#include "viewer/json_skip.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kv::json_entry {

using namespace json_grammar;

// A stop flag is polled once per this much progress: often enough that a skip of hundreds of
// MiB ends well within a millisecond of the request, rarely enough to cost nothing.
inline constexpr int64_t StopPollBytes = 256 * 1024;

// Where a stoppable scan from p polls next; without a flag the scan runs to end in one go.
inline const char* PollLimit(const char* p, const char* end, const TStopFlag* stop) {
  return stop != nullptr && end - p > StopPollBytes ? p + StopPollBytes : end;
}

// A quote is escaped exactly when an odd run of backslashes stands right before it.
inline const char* FindStringEnd(const char* p, const char* end, const TStopFlag* stop = nullptr) {
  const char* const start = p;
  while (p < end) {
    const char* limit = PollLimit(p, end, stop);
    const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(limit - p)));
    if (q == nullptr) {
      if (limit == end || stop->Requested()) return nullptr;
      p = limit;
      continue;
    }
    const char* b = q;
    while (b > start && b[-1] == '\\') --b;
    if (((q - b) & 1) == 0) return q;
    p = q + 1;
  }
  return nullptr;
}

// p is the byte after an opening quote: the closing quote (a backslash and the byte after it
// pass as a pair), or null, also when stop is requested inside a very long string. Sixteen
// bytes at a time where the text allows.
inline const char* FindStringClose(const char* p, const char* end, const TStopFlag* stop) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  uint32_t blocks = 0;
  while (end - p >= 16) {
    if (++blocks == 0x10000) {  // every MiB
      blocks = 0;
      if (stop != nullptr && stop->Requested()) return nullptr;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32_t mask = uint32_t(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    if (mask == 0) {
      p += 16;
      continue;
    }
    p += __builtin_ctz(mask);
    if (*p == '"') return p;
    p += 2;
  }
#endif
  while (p < end) {
    if (*p == '"') return p;
    p += *p == '\\' ? 2 : 1;
  }
  return nullptr;
}

// The end of a plain scalar at p (a double-quoted string whose inside is found within
// maxStringBytes, a number, true, false or null) with the blanks after it: the byte after them,
// or null when the scalar is not plain. Where that byte is a ',', ']' or '}', the lenient skips
// read the scalar as one token and end it there too.
inline const char* PlainScalarEnd(const char* p, const char* end, size_t maxStringBytes) {
  const char* q;
  const char c = *p;
  if (c == '"') {
    q = FindStringClose(p + 1, p + 1 + std::min(maxStringBytes, size_t(end - p - 1)), nullptr);
    if (q == nullptr) return nullptr;
    ++q;
  } else if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
    q = p + 1;
    while (q < end && Is(*q, bcNumber)) ++q;
  } else {
    const size_t left = size_t(end - p);
    if (left >= 4 && (std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0))
      q = p + 4;
    else if (left >= 5 && std::memcmp(p, "false", 5) == 0)
      q = p + 5;
    else
      return nullptr;
  }
  q = SkipBlanks(q, end);
  return q < end ? q : nullptr;
}

// The start every member and item share: blanks, the closer (false, pending unchanged), then an
// optional comma. Returns the first byte of the member or item, or null when it ends here.
inline const char* BeginEntry(const char*& cursor, const char* end, char closer, bool& pending) {
  const char* p = cursor;
  if (p == nullptr) {
    pending = true;
    return nullptr;
  }
  p = SkipBlanks(p, end);
  cursor = p;
  if (p >= end) {
    pending = true;  // the text ended, not the container
    return nullptr;
  }
  if (*p == closer) return nullptr;
  pending = true;
  if (*p == ',') p = SkipBlanks(p + 1, end);
  return p < end ? p : nullptr;
}

// Stores the raw value at value, which ends where valueEnd says; the entry is then complete.
template <class TValueEnd>
bool FinishEntry(const char*& cursor, const char* value, const char*& outValue, int64_t& outLen, bool& pending,
                 TValueEnd valueEnd) {
  const char* after = valueEnd(value);
  if (after == nullptr) {
    cursor = value;
    return false;
  }
  outValue = value;
  outLen = TrimRightPos(value, after) - value;
  cursor = after;
  pending = false;
  return true;
}

template <class TValueEnd>
bool ReadMember(const char*& cursor, const char* end, TKJSONNodeData& data, bool& pending, TValueEnd valueEnd) {
  data.Name = nullptr;
  data.NameLen = 0;
  const char* p = BeginEntry(cursor, end, '}', pending);
  if (p == nullptr) return false;

  const TScannedMemberName name = ScanMemberName(p, end, [end](const char* q) { return FindStringEnd(q, end); });
  if (name.Next == nullptr) return false;
  data.Name = name.Name;
  data.NameLen = name.NameEnd - name.Name;
  return FinishEntry(cursor, SkipBlanks(name.Next, end), data.Value, data.ValueLen, pending, valueEnd);
}

template <class TValueEnd>
bool ReadItem(const char*& cursor, const char* end, const char*& value, int64_t& valueLen, bool& pending,
              TValueEnd valueEnd) {
  const char* p = BeginEntry(cursor, end, ']', pending);
  if (p == nullptr) return false;
  return FinishEntry(cursor, p, value, valueLen, pending, valueEnd);
}

}  // namespace kv::json_entry
