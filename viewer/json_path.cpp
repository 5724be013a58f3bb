#include "viewer/json_path.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>


#include "platform/huge_pages.h"
#include "viewer/engine_types.h"
#include "viewer/json_entry.h"
#include "viewer/json_grammar.h"
#include "viewer/json_skip.h"
#include "viewer/string_finder.h"

namespace kv {

// ---------------------------------------------------------------------------------------------
// Parsing.

namespace {

class TPathParser {
 public:
  TPathParser(std::string_view path, std::vector<TKJSONPathToken>& steps)
      : m_start(path.data()), m_p(path.data()), m_end(path.data() + path.size()), m_steps(steps) {}

  bool ParseSteps() {
    if (m_p == m_end || *m_p != '$') Fail(m_p, "$ not found");
    ++m_p;
    const size_t before = m_steps.size();
    while (m_p < m_end) {
      if (*m_p == '.') {
        if (Next() == '.') {
          // ".." after ".." reaches the same values again: one step, so "$....name" reports
          // each match once instead of once per way of splitting its depth.
          if (m_steps.size() == before || m_steps.back().Kind != jptDescendant) Add(jptDescendant);
          m_p += 2;
          if (m_p < m_end && *m_p == '*') {
            Add(jptWildcard);
            ++m_p;
          }
          // Whatever follows is read by the same rules, so "$...name" is a descendant and a name.
        } else if (Next() == '*') {
          Add(jptWildcard);
          m_p += 2;
        } else if (Next() == '[') {
          ++m_p;
          ParseBracket();
        } else {
          ++m_p;
          AddName();
        }
      } else if (*m_p == '[') {
        ParseBracket();
      } else {
        AddName();  // "$name" is "$.name"
      }
    }
    return m_steps.size() > before;
  }

 private:
  [[noreturn]] void Fail(const char* at, const char* message) const {
    throw TKException("Error in " + std::to_string(at - m_start + 1) + ": " + message);
  }
  char Next() const { return m_p + 1 < m_end ? m_p[1] : '\0'; }
  bool At(char c) const { return m_p < m_end && *m_p == c; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsLowByte(char c) { return static_cast<unsigned char>(c) <= 32; }

  TKJSONPathToken& Add(TKJSONPathTokenKind kind) {
    m_steps.emplace_back();
    m_steps.back().Kind = kind;
    return m_steps.back();
  }

  void AddName() {
    std::string name = ParseName();
    Add(jptName).Name = std::move(name);
  }

  std::string ParseName() {
    const char* at = m_p;
    if (m_p == m_end || IsLowByte(*m_p)) Fail(m_p, "Invalid Token");
    std::string name;
    if (*m_p == '"') {
      // Runs to the first quote not doubled; a doubled quote stays two quotes in the name, and
      // an unclosed name runs to the end of the path.
      const char* begin = ++m_p;
      while (m_p < m_end) {
        if (*m_p == '"') {
          if (m_p + 1 < m_end && m_p[1] == '"') {
            m_p += 2;
            continue;
          }
          break;
        }
        ++m_p;
      }
      name.assign(begin, m_p);
      if (m_p < m_end) ++m_p;
    } else {
      // Not up to ']': a bare name inside brackets is refused by the bracket's own check.
      const char* begin = m_p;
      while (m_p < m_end && !IsLowByte(*m_p) && *m_p != '.' && *m_p != '[') ++m_p;
      name.assign(begin, m_p);
    }
    if (name.empty()) Fail(at, "Invalid Token");
    return name;
  }

  int64_t ParseNumber() {
    const char* at = m_p;
    bool negative = false;
    if (At('-')) {
      negative = true;
      ++m_p;
    }
    if (At('+')) ++m_p;
    if (m_p == m_end || !IsDigit(*m_p)) Fail(m_p, "Invalid Number");
    uint64_t value = 0;
    // Every 64-bit number is taken, the lowest (-2^63) included.
    const uint64_t max = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    while (m_p < m_end && IsDigit(*m_p)) {
      const uint64_t digit = uint64_t(*m_p - '0');
      if (value > (max - digit) / 10) Fail(at, "Invalid Token");
      value = value * 10 + digit;
      ++m_p;
    }
    return negative ? int64_t(0 - value) : int64_t(value);
  }

  // At the ':' after a slice's start (or at the bracket's first byte for "[:...").
  void ParseSliceRest(TKJSONPathToken& slice) {
    ++m_p;
    if (m_p < m_end && *m_p != ':' && *m_p != ']') slice.Stop = ParseNumber();
    if (At(':')) {
      ++m_p;
      if (m_p < m_end && *m_p != ']') slice.Step = ParseNumber();
      // A step of -2^63 has no positive counterpart; -(2^63 - 1) takes the same items (none
      // in any array that fits in memory).
      slice.Step = std::max(slice.Step, -std::numeric_limits<int64_t>::max());
    } else if (!At(']')) {
      Fail(m_p, ": not found");
    }
  }

  void ParseBracket() {
    ++m_p;  // the '['
    const char c = m_p < m_end ? *m_p : '\0';
    if (c == '+' || c == '-' || IsDigit(c)) {
      const int64_t number = ParseNumber();
      if (At(':')) {
        TKJSONPathToken& slice = Add(jptSlice);
        slice.Start = number;
        ParseSliceRest(slice);
      } else if (At(',')) {
        TKJSONPathToken& list = Add(jptIndexList);
        list.List.push_back(number);
        while (At(',')) {
          ++m_p;
          list.List.push_back(ParseNumber());
        }
        list.HasNegative = std::any_of(list.List.begin(), list.List.end(), [](int64_t k) { return k < 0; });
      } else {
        Add(jptIndex).Index = number;
      }
    } else if (c == ':') {
      ParseSliceRest(Add(jptSlice));
    } else if (c == '*') {
      Add(jptWildcard);
      ++m_p;
    } else {
      AddName();
    }
    if (!At(']')) Fail(m_p, "] token not found");
    ++m_p;
  }

  const char* m_start;
  const char* m_p;
  const char* m_end;
  std::vector<TKJSONPathToken>& m_steps;
};

}  // namespace

bool TKJSONPath::Parse(std::string_view path) { return TPathParser(path, m_steps).ParseSteps(); }

// ---------------------------------------------------------------------------------------------
// The walk. A frame reads the members or items of one container and applies one step to them;
// the stack replaces the recursion over the document's nesting.

namespace {

using json_grammar::SkipBlanks;

// A container read ahead: its members and items at every level, in text order, each value that
// is a container followed by its own entries (Inside of them), so the next entry of the same
// container lies Inside + 1 further on. Every step of a descendant chain passes over the values
// below it again; from here that costs no second pass over their bytes.
struct TTapeEntry {
  const char* Value;
  const char* Name;  // null for an item
  uint32_t NameLen;
  uint32_t Inside;
};

// Reads one container at a time into its entries. It takes only plain JSON (quoted or simple
// bare names, strings, numbers, true, false, null, one comma between entries), which the
// lenient readers read to the same entries and end; anything else is left to them, as are
// containers of more than MaxEntries entries. Each read stays inside the end it is given, the end
// of the container the value belongs to, as the lenient readers do.
class TTape {
 public:
  static constexpr uint32_t MaxEntries = uint32_t{1} << 20;  // 24 MiB of entries
  // A longer string or name goes to the lenient reader, which polls the stop request in it.
  static constexpr size_t MaxStringBytes = size_t{1} << 20;

  explicit TTape(const TStopFlag* stop) : m_stop(stop) {}

  // Reads the container at open within [open, end): true when it could, After() is then the end
  // of its closer.
  bool Read(const char* open, const char* end) {
    const char* after = Scan<true>(open, end);
    m_open = after != nullptr ? open : nullptr;
    m_after = after;
    return after != nullptr;
  }
  // The end of the closer of the container at open as Read would find it, or null; what the
  // tape holds stays as it is.
  const char* End(const char* open, const char* end) { return Scan<false>(open, end); }
  // Worth a try: the last read that failed did not pass over open. A container inside one that
  // failed mostly fails for the same reason, so a failing chain of levels is tried only once.
  bool Tries(const char* open) const { return open < m_failedOpen || open >= m_failedAt; }
  const char* Open() const { return m_open; }
  const char* After() const { return m_after; }
  const TTapeEntry& operator[](uint32_t i) const { return m_entries[i]; }
  uint32_t Size() const { return uint32_t(m_entries.size()); }

 private:
  template <bool Store>
  const char* Scan(const char* open, const char* end);

  const char* Fail(const char* open, const char* at) {
    m_failedOpen = open;
    m_failedAt = std::max(at, open + 1);
    return nullptr;
  }

  // p is after an opening quote: the closing quote within MaxStringBytes, or null.
  const char* StringEnd(const char* p) const {
    return json_entry::FindStringClose(p, p + std::min<size_t>(MaxStringBytes, size_t(m_end - p)), nullptr);
  }

  // The end of a plain scalar at p, blanks after it included, where the lenient skipper would
  // put it; null when the scalar is not plain.
  const char* ScalarEnd(const char* p) const {
    const char* q = json_entry::PlainScalarEnd(p, m_end, MaxStringBytes);
    if (q == nullptr || !json_grammar::IsEntryEnd(*q)) return nullptr;
    return q;
  }

  // Reads a plain name at p into entry: the first byte of its value, or null. Not by
  // json_grammar::ScanMemberName: the tape takes only the names the container skip reads as
  // the member readers do (a double-quoted name, or a bare one that starts with no digit, then
  // ':') and caps their length, and leaves every other form to the lenient readers.
  const char* NameEnd(const char* p, TTapeEntry& entry) const {
    const char* q;
    if (*p == '"') {
      entry.Name = p + 1;
      q = StringEnd(p + 1);
      if (q == nullptr) return nullptr;
      entry.NameLen = uint32_t(q - entry.Name);
      ++q;
    } else if (json_grammar::Is(*p, json_grammar::bcIdentStart)) {
      entry.Name = p;
      q = p + 1;
      while (q < m_end && json_grammar::IsNameByte(*q) && size_t(q - p) < MaxStringBytes) ++q;
      entry.NameLen = uint32_t(q - p);
    } else {
      return nullptr;
    }
    q = SkipBlanks(q, m_end);
    if (q >= m_end || !json_grammar::IsNameSeparator(*q, false)) return nullptr;
    q = SkipBlanks(q + 1, m_end);
    return q < m_end ? q : nullptr;
  }

  const char* m_end = nullptr;  // of the scan running
  const TStopFlag* m_stop;
  const char* m_open = nullptr;
  const char* m_after = nullptr;
  const char* m_failedOpen = nullptr;
  const char* m_failedAt = nullptr;
  std::vector<TTapeEntry, THugePageAllocator<TTapeEntry>> m_entries;
  std::vector<uint32_t, THugePageAllocator<uint32_t>> m_inner;  // the open containers' entries
  std::vector<char, THugePageAllocator<char>> m_closers;        // theirs and the outer one's
};

template <bool Store>
const char* TTape::Scan(const char* open, const char* end) {
  m_end = end;
  if constexpr (Store) {
    m_open = nullptr;
    m_entries.clear();
    m_inner.clear();
  }
  m_closers.clear();
  m_closers.push_back(*open == '{' ? '}' : ']');
  const char* p = open + 1;
  bool first = true;  // at the first entry of the innermost container
  // The stop request is polled every few hundred KiB, however long the strings are.
  const char* poll = json_entry::PollLimit(p, m_end, m_stop);
  for (;;) {
    if (p >= poll && poll < m_end) {
      if (m_stop->Requested()) return Fail(open, p);
      poll = json_entry::PollLimit(p, m_end, m_stop);
    }
    const char closer = m_closers.back();
    p = SkipBlanks(p, m_end);
    if (p >= m_end) return Fail(open, p);
    if (*p == closer) {
      ++p;
      m_closers.pop_back();
      if (m_closers.empty()) break;
      if constexpr (Store) {
        const uint32_t inner = m_inner.back();
        m_inner.pop_back();
        m_entries[inner].Inside = uint32_t(m_entries.size()) - inner - 1;
      }
      first = false;
      continue;
    }
    if (*p == ',') {
      if (first) return Fail(open, p);  // the lenient reader takes a leading comma; leave it to it
      p = SkipBlanks(p + 1, m_end);
      if (p >= m_end) return Fail(open, p);
    } else if (!first) {
      return Fail(open, p);
    }
    if (Store && m_entries.size() == MaxEntries) return Fail(open, p);
    TTapeEntry entry{nullptr, nullptr, 0, 0};
    if (closer == '}') {
      p = NameEnd(p, entry);
      if (p == nullptr) return Fail(open, entry.Name != nullptr ? entry.Name : open + 1);
    }
    entry.Value = p;
    if constexpr (Store) m_entries.push_back(entry);
    if (*p == '[' || *p == '{') {
      if constexpr (Store) m_inner.push_back(uint32_t(m_entries.size() - 1));
      m_closers.push_back(*p == '{' ? '}' : ']');
      ++p;
      first = true;
      continue;
    }
    const char* q = ScalarEnd(p);
    if (q == nullptr) return Fail(open, p);
    p = q;
    first = false;
  }
  return p;
}

struct TFrame {
  const char* Cursor = nullptr;  // on the text: inside the container, after the last member or item read
  const char* End = nullptr;     // on the text: the end of the container's value
  uint32_t Step = 0;
  bool IsArray = false;
  bool OnTape = false;
  bool Pending = false;
  uint32_t Next = 0;   // on the tape: the next entry and the end of the container's entries
  uint32_t Stop = 0;
  int64_t Item = 0;    // number of the next item
  // An array's selection, in item numbers after normalizing: index First; slice First..Last;
  // list: the items up to Last.
  int64_t First = 0;
  int64_t Last = 0;
  int64_t Count = 0;   // the array's item count where a negative number needed it
};

bool HasNegativeNumber(const TKJSONPathToken& step) {
  switch (step.Kind) {
    case jptIndex: return step.Index < 0;
    case jptSlice: return step.Start < 0 || step.Stop < 0 || step.Step < 0;
    case jptIndexList: return step.HasNegative;
    default: return false;
  }
}

// The items of the array at p, or -1 when it cannot be read to its closing bracket.
int64_t CountItems(const char* p, const char* end, const TStopFlag* stop) {
  const char* cursor = p + 1;
  bool pending = true;
  int64_t count = 0;
  const char* value = nullptr;
  int64_t valueLen = 0;
  while (NextArrayItem(cursor, end, value, valueLen, pending, stop)) {
    ++count;
    if ((count & 1023) == 0 && stop != nullptr && stop->Requested()) return -1;
  }
  return pending ? -1 : count;
}

// The next member or item of a container on the text, as ReadJSONMember and NextArrayItem read
// it, with the end of a container value from the tape, which then holds the value's entries for
// the frames that enter it. Containers the tape does not take are skipped with their ends
// remembered, so a walk that passes over them more than once reads their bytes once.
// end is always the end of the container being read: the end of the text for the root, the end
// of its value (as its own container's reading found it) below, as the tree's scans read them,
// so the entries are the tree's rows even where the lenient reading of a container runs into
// bytes after its closer.
class TEntryReader {
 public:
  // Bounds the remembered ends (about 50 bytes each); past it containers are read again.
  static constexpr size_t MaxRememberedEnds = size_t{1} << 22;

  explicit TEntryReader(const TStopFlag* stop) : m_stop(stop), m_tape(stop) {}

  // endOnly: the caller wants the value's end and nothing inside it; the tape then only finds
  // it and keeps what it holds.
  bool NextMember(const char*& cursor, const char* end, TKJSONNodeData& data, bool& pending, bool endOnly) {
    return json_entry::ReadMember(cursor, end, data, pending,
                                  [this, end, endOnly](const char* v) { return ValueEnd(v, end, endOnly); });
  }

  bool NextItem(const char*& cursor, const char* end, const char*& value, int64_t& valueLen, bool& pending,
                bool endOnly) {
    return json_entry::ReadItem(cursor, end, value, valueLen, pending,
                                [this, end, endOnly](const char* v) { return ValueEnd(v, end, endOnly); });
  }

  const TTape& Tape() const { return m_tape; }

 private:
  const char* ValueEnd(const char* value, const char* end, bool endOnly) {
    if (value >= end || (*value != '[' && *value != '{')) return SkipJSONItem(value, end, m_stop);
    // A read that found the closer looked at nothing after it: it holds for every end past it.
    if (m_tape.Open() == value && m_tape.After() <= end) {
      const char* after = SkipBlanks(m_tape.After(), end);
      return after < end ? after : nullptr;
    }
    if (endOnly) {
      const char* after = nullptr;
      // The plain skip takes the place of the tape's end-only scan where that is tried. A plain
      // end is not remembered: inside a container that the tape could not read, the remembering
      // skip below answers each level at once. And, as on the tape, a container inside one the
      // plain skip gave up on is not tried again.
      if (m_tape.Tries(value) && (value < m_plainFailedOpen || value >= m_plainFailedAt)) {
        after = SkipPlainJSONContainer(value, end, m_stop, &m_plainFailedAt);
        if (after == nullptr) m_plainFailedOpen = value;
      }
      if (after == nullptr && m_tape.Tries(value)) after = m_tape.End(value, end);
      if (after != nullptr) {
        after = SkipBlanks(after, end);
        return after < end ? after : nullptr;
      }
    } else if (m_tape.Tries(value) && m_tape.Read(value, end)) {
      const char* after = SkipBlanks(m_tape.After(), end);
      return after < end ? after : nullptr;
    }
    return SkipJSONItem(value, end, m_stop, &m_ends);
  }

  const TStopFlag* m_stop;
  TTape m_tape;
  const char* m_plainFailedOpen = nullptr;  // the last container the plain skip gave up on
  const char* m_plainFailedAt = nullptr;    // and where
  TKContainerEnds m_ends{TKContainerEnds::DefaultMinBytes, MaxRememberedEnds};
};

// Matches go out in blocks of this many, the first at once.
constexpr size_t FoundBlock = 4096;

// The entry number of a value read on the text, which has no entry on the tape.
constexpr uint32_t OnText = UINT32_MAX;

class TWalker {
 public:
  TWalker(const TKJSONPath& path, const TStopFlag* stop, const char* end)
      : m_steps(path.Steps()),
        m_onFound(path.OnFound),
        m_onFoundBlock(path.OnFoundBlock),
        m_stop(stop),
        m_end(end),
        m_reader(stop),
        m_tape(m_reader.Tape()) {
    if (m_onFoundBlock) m_found.reset(new const char*[FoundBlock]);
  }

  void Walk(const char* root, uint32_t firstStep) {
    try {
      m_valueEnd = m_end;
      Enter(root, firstStep, OnText);
      for (uint32_t advances = 1; !m_frames.empty(); ++advances) {
        if (m_stop != nullptr && m_stop->Requested()) break;
        if (m_frames.back().OnTape)
          AdvanceOnTape();
        else
          Advance();
        if ((advances & 4095) == 0) HandOn();
      }
    } catch (...) {
      HandOn();
      throw;
    }
    HandOn();
  }

 private:
  bool IsLast(uint32_t step) const { return step + 1 == m_steps.size(); }

  void Found(const char* value) {
    if (m_found) {
      m_found[m_foundCount++] = value;
      if (m_foundCount == FoundBlock || m_first) HandOn();
    } else if (m_onFound) {
      m_onFound(value);
    }
  }
  // Hands the matches held back on.
  void HandOn() {
    if (m_foundCount == 0) return;
    const size_t count = m_foundCount;
    m_foundCount = 0;
    m_first = false;
    m_onFoundBlock(std::span<const char* const>(m_found.get(), count));
  }

  // Normalizes k against n items: negative numbers count from the end; with a negative number
  // in the step the others fold onto the items too. False: k selects nothing.
  static bool Normalize(int64_t k, int64_t n, int64_t& index) {
    if (k < 0) {
      if (k < -n) return false;
      index = k + n;
    } else {
      index = k % n;
    }
    return true;
  }

  // Walks value with step (and the steps after any descendant steps): pushes the frames. entry
  // is the number of value's entry on the tape, OnText for a value on the text, which ends
  // before m_valueEnd; a value on the text that the tape has just read goes on the tape.
  // The frames move whenever m_frames grows: what the walk keeps across a call that may push
  // is the number of a frame, not a reference to it.
  void Enter(const char* value, uint32_t step, uint32_t entry) {
    if (value >= m_end || (*value != '{' && *value != '[')) return;
    const bool isArray = *value == '[';
    const char* cursor = value + 1;
    uint32_t next = 0;
    uint32_t stop = 0;
    if (entry != OnText) {
      cursor = nullptr;
      next = entry + 1;
      stop = next + m_tape[entry].Inside;
    } else if (m_tape.Open() == value && m_tape.After() <= m_valueEnd) {
      cursor = nullptr;
      stop = m_tape.Size();
    }
    if (cursor == nullptr && IsEverythingBelow(step)) {
      FoundEverythingBelow(next, stop);
      return;
    }
    // "..": the next step applies to this value first, then ".." to its children; the frame
    // on top runs first, so the descendant frame goes below.
    while (m_steps[step].Kind == jptDescendant) {
      Push(cursor, step, isArray, next, stop);
      if (IsLast(step)) return;
      ++step;
    }
    const TKJSONPathToken& token = m_steps[step];
    if (isArray) {
      if (token.Kind == jptName) return;
      if (token.Kind != jptWildcard) {
        // Pushed and, when it selects nothing, popped at once: m_frames may have moved meanwhile
        // and yet be back at the size it had.
        if (!SelectItems(token, value, Push(cursor, step, isArray, next, stop))) m_frames.pop_back();
        return;
      }
    } else if (token.Kind != jptName && token.Kind != jptWildcard) {
      return;  // index, slice and list steps match no member
    }
    Push(cursor, step, isArray, next, stop);
  }

  // ".." then a last "*": every member and item below the value matches.
  bool IsEverythingBelow(uint32_t step) const {
    return m_steps[step].Kind == jptDescendant && step + 2 == m_steps.size() &&
           m_steps[step + 1].Kind == jptWildcard;
  }

  // Reports every entry below a value on the tape, whose entries are [next, stop), in the order
  // the frames of ".." and "*" would: a container's members or items, then, for each of them
  // that is a container, the same below it. Each entry is read twice, once as a match and once
  // on the way down, with no frame pushed; a stop request is still seen before every match.
  void FoundEverythingBelow(uint32_t next, uint32_t stop) {
    m_levels.clear();
    uint32_t polled = 0;
    // False when a stop was requested: nothing is found after it.
    auto reportLevel = [this](uint32_t i, uint32_t stop) {
      for (; i < stop; i += m_tape[i].Inside + 1) {
        if (m_stop != nullptr && m_stop->Requested()) return false;
        Found(m_tape[i].Value);
      }
      return true;
    };
    if (!reportLevel(next, stop)) return;
    m_levels.push_back(TLevel{next, stop});
    while (!m_levels.empty()) {
      uint32_t i = m_levels.back().Next;
      const uint32_t levelStop = m_levels.back().Stop;
      while (i < levelStop && m_tape[i].Inside == 0) ++i;  // scalars and empty containers
      if (i == levelStop) {
        m_levels.pop_back();
        continue;
      }
      const uint32_t inside = m_tape[i].Inside;
      m_levels.back().Next = i + inside + 1;
      if ((polled += inside) >= 4096) {
        polled = 0;
        if (m_stop != nullptr && m_stop->Requested()) return;
      }
      if (!reportLevel(i + 1, i + 1 + inside)) return;
      m_levels.push_back(TLevel{i + 1, i + 1 + inside});
    }
  }

  // A frame built where it stays: a copy of one built on the stack would stall on reading back
  // its fields just written.
  // A frame on the text reads its container up to m_valueEnd. The frame returned is valid until
  // the next push.
  TFrame& Push(const char* cursor, uint32_t step, bool isArray, uint32_t next, uint32_t stop) {
    TFrame& frame = m_frames.emplace_back();
    frame.Cursor = cursor;
    frame.End = m_valueEnd;
    frame.Step = step;
    frame.IsArray = isArray;
    frame.OnTape = cursor == nullptr;
    frame.Next = next;
    frame.Stop = stop;
    return frame;
  }

  // Sets the frame's selection of an array for an index, slice or list step; false when the
  // step selects nothing there.
  bool SelectItems(const TKJSONPathToken& token, const char* array, TFrame& frame) {
    int64_t n = 0;
    const bool counted = HasNegativeNumber(token);
    if (counted) {
      if (frame.OnTape) {
        for (uint32_t i = frame.Next; i < frame.Stop; i += m_tape[i].Inside + 1) ++n;
      } else {
        n = CountItems(array, frame.End, m_stop);
      }
      if (n <= 0) return false;  // empty, or unreadable: nothing to select by position
    }
    frame.Count = n;
    // Without a negative number the numbers stand as they are.
    auto normal = [&](int64_t k, int64_t& index) {
      if (!counted) {
        index = k;
        return k >= 0;
      }
      return Normalize(k, n, index);
    };
    switch (token.Kind) {
      case jptIndex:
        return normal(token.Index, frame.First);
      case jptSlice:
        // A start below -n starts at the first item; a stop below -n leaves nothing.
        if (counted && token.Start < -n)
          frame.First = 0;
        else if (!normal(token.Start, frame.First))
          return false;
        return normal(token.Stop, frame.Last) && frame.First <= frame.Last;
      case jptIndexList: {
        bool any = false;
        int64_t last = -1;
        for (int64_t k : token.List) {
          int64_t index;
          if (normal(k, index)) {
            any = true;
            last = std::max(last, index);
          }
        }
        frame.Last = last;
        return any;
      }
      default:
        return true;
    }
  }

  bool InList(const TKJSONPathToken& token, const TFrame& frame, int64_t item) const {
    for (int64_t k : token.List) {
      int64_t index;
      if (frame.Count > 0 ? Normalize(k, frame.Count, index) : (index = k) >= 0) {
        if (index == item) return true;
      }
    }
    return false;
  }

  // Reads the next member or item of the top frame, on the text, and acts on it.
  void Advance() {
    const size_t top = m_frames.size() - 1;
    TFrame& frame = m_frames[top];  // not used after Apply, which may move it
    const char* value = nullptr;
    int64_t valueLen = 0;
    const char* name = nullptr;
    int64_t nameLen = 0;
    // A last step other than ".." reports values without entering them.
    const bool endOnly = IsLast(frame.Step) && m_steps[frame.Step].Kind != jptDescendant;
    if (frame.IsArray) {
      if (!m_reader.NextItem(frame.Cursor, frame.End, value, valueLen, frame.Pending, endOnly)) {
        m_frames.pop_back();
        return;
      }
    } else {
      TKJSONNodeData member;
      if (!m_reader.NextMember(frame.Cursor, frame.End, member, frame.Pending, endOnly)) {
        m_frames.pop_back();
        return;
      }
      value = member.Value;
      valueLen = member.ValueLen;
      name = member.Name;
      nameLen = member.NameLen;
    }
    m_valueEnd = value + valueLen;
    Apply(top, value, name, size_t(nameLen), OnText);
  }

  // The same for a frame on the tape.
  // The entries that leave the frames as they are (scalars under "..", names that do not match)
  // are taken in one go; a stop request is still seen after every entry. A frame that ends and
  // hands over to a single frame for its value leaves the count as it was: the loop then goes
  // on with that frame on top, which is the one the walk would advance next. The frame is found
  // by its number after every Apply: one that pushed may have moved it, also when it popped
  // again, so the count alone cannot tell.
  void AdvanceOnTape() {
    const size_t top = m_frames.size() - 1;
    for (;;) {
      TFrame& frame = m_frames[top];
      if (frame.Next == frame.Stop) break;
      const uint32_t entry = frame.Next;
      frame.Next += m_tape[entry].Inside + 1;
      Apply(top, m_tape[entry].Value, m_tape[entry].Name, m_tape[entry].NameLen, entry);
      if (m_frames.size() != top + 1 || (m_stop != nullptr && m_stop->Requested())) return;
    }
    m_frames.pop_back();
  }

  // Applies the step of the top frame, number top, to its member or item value.
  void Apply(size_t top, const char* value, const char* name, size_t nameLen, uint32_t entry) {
    const uint32_t step = m_frames[top].Step;
    const TKJSONPathToken& token = m_steps[step];
    if (token.Kind == jptDescendant) {
      if (IsLast(step)) Found(value);
      Enter(value, step, entry);
      return;
    }

    bool match = false;
    bool ends = false;  // no later member or item of this container can match
    if (token.Kind == jptWildcard) {
      match = true;
    } else if (token.Kind == jptName) {
      match = nameLen == token.Name.size() && name[0] == token.Name[0] &&
              EqualFoldedBytes(name + 1, token.Name.data() + 1, token.Name.size() - 1);
      ends = match;  // one member per object
    } else {
      TFrame& frame = m_frames[top];  // nothing is pushed before the last use
      const int64_t item = frame.Item++;
      switch (token.Kind) {
        case jptIndex:
          match = item == frame.First;
          ends = item >= frame.First;
          break;
        case jptSlice:
          if (item > frame.Last) {
            ends = true;
          } else if (item >= frame.First) {
            if (token.Step == 0) throw TKException("Slice step cannot be zero");
            match = token.Step > 0 ? (item - frame.First) % token.Step == 0
                                   : (frame.Last - item + 1) % -token.Step == 0;
            ends = item == frame.Last;
          }
          break;
        case jptIndexList:
          match = InList(token, frame, item);
          ends = item >= frame.Last;
          break;
        default:
          break;
      }
    }
    if (ends) m_frames.pop_back();  // frame is gone from here on
    if (!match) return;
    if (IsLast(step)) {
      Found(value);
    } else {
      Enter(value, step + 1, entry);
    }
  }

  const std::vector<TKJSONPathToken>& m_steps;
  const std::function<void(const char*)>& m_onFound;
  const std::function<void(std::span<const char* const>)>& m_onFoundBlock;
  const TStopFlag* m_stop;
  const char* m_end;
  // The end of the value on the text last read (the text's end before the root): a frame that
  // walks into it reads only that far, as the tree's scan of it does. Frames on the tape never
  // read the text.
  const char* m_valueEnd = nullptr;
  std::vector<TFrame, THugePageAllocator<TFrame>> m_frames;
  struct TLevel {  // a container on the way down in FoundEverythingBelow
    uint32_t Next;
    uint32_t Stop;
  };
  std::vector<TLevel> m_levels;
  TEntryReader m_reader;
  const TTape& m_tape;
  std::unique_ptr<const char*[]> m_found;  // the matches held back for OnFoundBlock
  size_t m_foundCount = 0;
  bool m_first = true;
};

}  // namespace

void TKJSONPath::Run(const char* text, const char* end, size_t firstStep) {
  if (firstStep >= m_steps.size()) throw TKException("JSONPath has no step " + std::to_string(firstStep));
  const char* root = FindFirstBracket(text, end);
  if (root == nullptr) return;
  TWalker(*this, StopFlag, end).Walk(root, uint32_t(firstStep));
}

}  // namespace kv
