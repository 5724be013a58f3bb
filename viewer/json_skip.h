#pragma once
// The lenient JSON skippers behind the lazy scanner: they find where a raw value, member or item
// ends without parsing or copying anything. Every function reads only [p, end) and never past
// it; a null result means "none" (the text ended first or the input cannot be read).
// Nesting is walked with an explicit stack, so any depth is handled without recursion.
// Blanks, names and the bytes that end a value follow json_grammar.h; a zero byte is an ordinary
// byte, not the end.
// Thread-safe: no state outside the arguments.
// The skippers that take a stop flag poll it every few hundred KiB of progress, so a worker
// skipping one huge value still ends promptly; a stop gives "none" like unreadable text.
// Without a flag (the scanner's case) they poll nothing.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "viewer/engine_types.h"

namespace kv {

class TStopFlag;

// The ends of the large containers that skips have passed over, by the position of their
// opening bracket. A container's end depends only on the bytes from its bracket on, so a later
// skip that starts at a remembered bracket answers at once: scanning a document level by
// level then reads every byte about once, however deep it is nested, instead of once per level.
// Only containers of at least minBytes are kept, so small values cost nothing.
// Valid for one text; one thread at a time.
class TKContainerEnds {
 public:
  static constexpr int64_t DefaultMinBytes = 4096;
  explicit TKContainerEnds(int64_t minBytes = DefaultMinBytes) : m_minBytes(minBytes) {}
  // At most maxSize ends are kept: further ones are not, and their containers are read again.
  TKContainerEnds(int64_t minBytes, size_t maxSize) : m_minBytes(minBytes), m_maxSize(maxSize) {}
  int64_t MinBytes() const { return m_minBytes; }
  // The position after the closer of the container at open, or null when not known.
  const char* Find(const char* open) const {
    const auto it = m_ends.find(open);
    return it == m_ends.end() ? nullptr : it->second;
  }
  void Add(const char* open, const char* after) {
    if (m_ends.size() < m_maxSize) m_ends.emplace(open, after);
  }
  void Clear() { m_ends.clear(); }
  size_t Size() const { return m_ends.size(); }

 private:
  int64_t m_minBytes;
  size_t m_maxSize = SIZE_MAX;
  std::unordered_map<const char*, const char*> m_ends;
};

// The first byte at or after p that is not a blank, or end; long runs of indentation are
// skipped sixteen bytes at a time.
const char* SkipJSONBlankRun(const char* p, const char* end);

// The first '[' or '{' at or after p; null when the text ends first or p is null.
const char* FindFirstBracket(const char* p, const char* end);

// Steps back from pos over the bytes at or below 0x20 before it, never before begin, and
// returns the position after the last byte above 0x20.
const char* TrimRightPos(const char* begin, const char* pos);

// The value starts with '[' or '{' and its second byte is neither ']' nor '}' (a container with
// only blanks inside counts as non-empty). False for a value shorter than two bytes.
bool IsNonEmptyContainer(const char* value, const char* end);

// p is the byte after an opening double quote: returns the closing quote or null. A backslash
// and the byte after it pass as a pair.
const char* FindJSONStringEnd(const char* p, const char* end);

// From p (blanks allowed first) returns the position of the byte that ends the item: for a
// string or a scalar the first ',', ':', ']' or '}' after it, for a container the first
// non-blank byte after its closer, whatever it is. Null when none.
// With ends, the skip takes the remembered ends and adds those of the large containers it passes.
const char* SkipJSONItem(const char* p, const char* end, const TStopFlag* stop = nullptr);
const char* SkipJSONItem(const char* p, const char* end, TKContainerEnds* ends);
// Both: remembering, and polling stop as above.
const char* SkipJSONItem(const char* p, const char* end, const TStopFlag* stop, TKContainerEnds* ends);

// At a '[' or '{': returns the position after the matching closer, reading the inside by the
// lenient token grammar (strings, quoted names, numbers, comments, literals, identifiers and
// ident(x) forms). Null when the inside cannot be read or the text ends first.
const char* SkipJSONContainer(const char* p, const char* end, const TStopFlag* stop = nullptr);

// At a '[' or '{': the position after the matching closer as SkipJSONContainer finds it, found
// 64 bytes at a time, for a container whose inside is plain: double-quoted strings, numbers,
// true, false, null, blanks, ',' and, inside objects, ':'. Null when the inside holds anything
// else, nests more than 4096 levels deep, runs to end or a stop is requested: the token skip
// then decides. gaveUp, when given, is then set to the end of the 64 bytes where the skip gave
// up: the containers nested in this one that start before it mostly fail the same way, so a
// caller walking nested containers may leave those to the token skip untried, at a cost in
// speed only. About twice as fast as the token skip over strings and records; over dense
// numbers, about as fast.
const char* SkipPlainJSONContainer(const char* p, const char* end, const TStopFlag* stop = nullptr,
                                   const char** gaveUp = nullptr);

// The forms the item and container skips scan their byte runs in (the inside of strings,
// blanks, numbers): plain byte loops, 16 bytes at a time (SSE2, on every x86-64) and 32 at a
// time (AVX2). The skips above use the widest form the CPU has, chosen once at start; all
// forms give the same answers.
enum TKSkipForm : uint8_t { ksfScalar, ksfSSE2, ksfAVX2 };
TKSkipForm BestSkipForm();

// SkipJSONItem and SkipJSONContainer (without flag or ends) in the given form, for checking
// the forms against each other; a form the CPU lacks runs as the best it has.
const char* SkipJSONItemIn(TKSkipForm form, const char* p, const char* end);
const char* SkipJSONContainerIn(TKSkipForm form, const char* p, const char* end);

// Reads the next object member from cursor into data (Name, NameLen, Value, ValueLen).
// True when a member was read; cursor is then at the byte that ended its value.
// False at the closing '}' (cursor on it, pending unchanged) or when the member cannot be
// read (pending true). pending is set true before each member and false when one was read
// completely, so "false with pending false" means the object ended cleanly.
// A stop while skipping the value is "cannot be read" (pending true).
bool ReadJSONMember(const char*& cursor, const char* end, TKJSONNodeData& data, bool& pending,
                    const TStopFlag* stop = nullptr, TKContainerEnds* ends = nullptr);

// The same for the next array item; value and valueLen get the raw item, the name stays none.
// A null cursor fails.
bool NextArrayItem(const char*& cursor, const char* end, const char*& value, int64_t& valueLen,
                   bool& pending, const TStopFlag* stop = nullptr, TKContainerEnds* ends = nullptr);

}  // namespace kv
