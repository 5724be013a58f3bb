#include "viewer/json_path.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/huge_pages.h"
#include "viewer/json_entry.h"
#include "viewer/json_skip.h"
#include "viewer/kestova_types.h"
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

struct TFrame {
  const char* Cursor;  // inside the container, after the last member or item read
  uint32_t Step;
  bool IsArray;
  bool Pending = false;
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

// Where containers end, so a walk that steps over a container more than once (every step of a
// descendant chain passes over the values below it) reads its bytes once. The first pass over
// a container value walks it entry by entry and notes the end of every container inside that
// is large enough to be worth a note; later passes look the end up. The entry-by-entry walk
// takes only plain JSON (quoted or simple bare names, strings, numbers, true, false, null, one
// comma between entries); on anything else it leaves the container to the lenient skipper,
// whose end it would otherwise have to reproduce byte for byte.
class TContainerEnds {
 public:
  static constexpr int64_t MinNotedBytes = 64;          // smaller containers are read again
  static constexpr size_t MaxNotes = size_t{2} << 20;   // 32 MiB of notes at most
  static constexpr size_t MaxStringBytes = size_t{1} << 20;

  // Without notes (a walk that passes over each value once) it only skips.
  TContainerEnds(const char* end, const TStopFlag* stop, bool notes) : m_end(end), m_stop(stop), m_enabled(notes) {}

  // SkipJSONItem(value, end, stop) for a value that starts with '[' or '{'.
  const char* ContainerEnd(const char* value) {
    if (!m_enabled) return SkipJSONItem(value, m_end, m_stop);
    const char* closed = Lookup(value);
    if (closed == nullptr) closed = Walk(value);
    if (closed == nullptr) return SkipJSONItem(value, m_end, m_stop);
    const char* after = SkipJSONBlankRun(closed, m_end);
    return after < m_end ? after : nullptr;
  }

  // Enough notes were added since the last ForgetBefore to make one worth its cost.
  bool WantsForget() const { return m_notes.size() >= m_keptAfterForget * 2 + 1024; }
  // Forgets the notes of containers that start before low: no pass comes back to them.
  void ForgetBefore(const char* low) {
    auto first = std::lower_bound(m_notes.begin(), m_notes.end(), low,
                                  [](const TNote& note, const char* p) { return note.Start < p; });
    m_notes.erase(m_notes.begin(), first);
    m_keptAfterForget = m_notes.size();
  }

 private:
  struct TNote {
    const char* Start;   // the opening bracket
    const char* Closed;  // after the closing one
  };
  struct TOpen {
    size_t Note;  // index in m_walkNotes, or SIZE_MAX when the notes are full
    char Closer;
  };

  static bool IsIdentStart(char c) { return c == '$' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  static bool IsIdent(char c) {
    return c == '.' || c == '[' || c == ']' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
  }
  static bool IsNumberByte(char c) { return c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e' || (c >= '0' && c <= '9'); }

  const char* Lookup(const char* value) const {
    if (m_notes.empty() || m_notes.back().Start < value) return nullptr;
    auto note = std::lower_bound(m_notes.begin(), m_notes.end(), value,
                                 [](const TNote& n, const char* p) { return n.Start < p; });
    return note != m_notes.end() && note->Start == value ? note->Closed : nullptr;
  }

  // The end of a plain scalar at p (blanks after it included) where the lenient skipper would
  // put it, or null when the scalar is not plain.
  const char* ScalarEnd(const char* p) const {
    const char* q;
    if (*p == '"') {
      // A very long string goes to the lenient skipper, which polls the stop request in it.
      q = FindJSONStringEnd(p + 1, p + std::min<size_t>(MaxStringBytes, size_t(m_end - p)));
      if (q == nullptr) return nullptr;
      ++q;
    } else if (*p == '-' || *p == '+' || (*p >= '0' && *p <= '9')) {
      q = p + 1;
      while (q < m_end && IsNumberByte(*q)) ++q;
    } else {
      const size_t left = size_t(m_end - p);
      if (left >= 4 && (std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0)) {
        q = p + 4;
      } else if (left >= 5 && std::memcmp(p, "false", 5) == 0) {
        q = p + 5;
      } else {
        return nullptr;
      }
    }
    q = SkipJSONBlankRun(q, m_end);
    if (q >= m_end || (*q != ',' && *q != ']' && *q != '}' && *q != ':')) return nullptr;
    return q;
  }

  // After a plain name at p: its value's first byte, or null.
  const char* NameEnd(const char* p) const {
    const char* q;
    if (*p == '"') {
      q = FindJSONStringEnd(p + 1, m_end);
      if (q == nullptr) return nullptr;
      ++q;
    } else if (IsIdentStart(*p)) {
      q = p + 1;
      while (q < m_end && IsIdent(*q)) ++q;
    } else {
      return nullptr;
    }
    q = SkipJSONBlankRun(q, m_end);
    if (q >= m_end || *q != ':') return nullptr;
    q = SkipJSONBlankRun(q + 1, m_end);
    return q < m_end ? q : nullptr;
  }

  // Walks the container at value entry by entry: the position after its closer, or null when
  // it is not plain JSON (or a stop came). Notes the large containers inside on the way.
  const char* Walk(const char* value) {
    m_open.clear();
    m_walkNotes.clear();
    const char* p = value;
    const char* closed = nullptr;
    uint32_t entries = 0;
    // At an opening bracket: p moves inside.
    auto open = [&] {
      size_t note = SIZE_MAX;
      if (m_notes.size() + m_walkNotes.size() < MaxNotes) {
        note = m_walkNotes.size();
        m_walkNotes.push_back({p, nullptr});
      }
      m_open.push_back({note, *p == '{' ? '}' : ']'});
      ++p;
    };
    open();
    bool first = true;  // at the first entry of the innermost container
    while (closed == nullptr) {
      if ((++entries & 4095) == 0 && m_stop != nullptr && m_stop->Requested()) return nullptr;
      const char closer = m_open.back().Closer;
      p = SkipJSONBlankRun(p, m_end);
      if (p >= m_end) return nullptr;
      if (*p == closer) {
        ++p;
        const size_t note = m_open.back().Note;
        if (note != SIZE_MAX) {
          // Notes are made in the order of the brackets: a small container's inner ones
          // are small too and already gone, so its own is the last.
          if (p - m_walkNotes[note].Start >= MinNotedBytes) {
            m_walkNotes[note].Closed = p;
          } else {
            m_walkNotes.pop_back();
          }
        }
        m_open.pop_back();
        if (m_open.empty()) {
          closed = p;
          break;
        }
        first = false;
        continue;
      }
      if (*p == ',') {
        if (first) return nullptr;  // the lenient reader takes a leading comma; leave it to it
        p = SkipJSONBlankRun(p + 1, m_end);
        if (p >= m_end) return nullptr;
      } else if (!first) {
        return nullptr;
      }
      if (closer == '}') {
        p = NameEnd(p);
        if (p == nullptr) return nullptr;
      }
      if (*p == '[' || *p == '{') {
        if (const char* known = Lookup(p)) {
          p = known;
          first = false;
        } else {
          open();
          first = true;
        }
        continue;
      }
      p = ScalarEnd(p);
      if (p == nullptr || *p == ':') return nullptr;
      first = false;
    }
    // Notes stay sorted by their opening brackets; a walk behind the last note is merged in.
    const size_t before = m_notes.size();
    for (const TNote& note : m_walkNotes)
      if (note.Closed != nullptr) m_notes.push_back(note);
    if (before > 0 && m_notes.size() > before && m_notes[before].Start < m_notes[before - 1].Start)
      std::inplace_merge(m_notes.begin(), m_notes.begin() + std::ptrdiff_t(before), m_notes.end(),
                         [](const TNote& a, const TNote& b) { return a.Start < b.Start; });
    return closed;
  }

  const char* m_end;
  const TStopFlag* m_stop;
  const bool m_enabled;
  // Deep documents make these long: they grow in huge pages.
  std::vector<TNote, THugePageAllocator<TNote>> m_notes;  // sorted by Start
  size_t m_keptAfterForget = 0;
  std::vector<TOpen, THugePageAllocator<TOpen>> m_open;
  std::vector<TNote, THugePageAllocator<TNote>> m_walkNotes;
};

// The next member or item of a container, as ReadJSONMember and NextArrayItem read it, with
// the end of a container value taken from ends.
class TEntryReader {
 public:
  TEntryReader(const char* end, const TStopFlag* stop, bool notes)
      : m_end(end), m_stop(stop), m_ends(end, stop, notes) {}

  bool NextMember(const char*& cursor, TKJSONNodeData& data, bool& pending) {
    return json_entry::ReadMember(cursor, m_end, data, pending, [this](const char* v) { return ValueEnd(v); });
  }

  bool NextItem(const char*& cursor, const char*& value, int64_t& valueLen, bool& pending) {
    return json_entry::ReadItem(cursor, m_end, value, valueLen, pending, [this](const char* v) { return ValueEnd(v); });
  }

  bool WantsForget() const { return m_ends.WantsForget(); }
  void ForgetBefore(const char* low) { m_ends.ForgetBefore(low); }

 private:
  const char* ValueEnd(const char* value) {
    return value < m_end && (*value == '[' || *value == '{') ? m_ends.ContainerEnd(value)
                                                             : SkipJSONItem(value, m_end, m_stop);
  }

  const char* m_end;
  const TStopFlag* m_stop;
  TContainerEnds m_ends;
};

class TWalker {
 public:
  TWalker(const std::vector<TKJSONPathToken>& steps, const std::function<void(const char*)>& onFound,
          const TStopFlag* stop, const char* end)
      : m_steps(steps),
        m_onFound(onFound),
        m_stop(stop),
        m_end(end),
        // Only descendant steps pass over a value more than a few times.
        m_reader(end, stop, std::any_of(steps.begin(), steps.end(), [](const TKJSONPathToken& step) {
                   return step.Kind == jptDescendant;
                 })) {}

  void Walk(const char* root, uint32_t firstStep) {
    Enter(root, firstStep);
    for (uint32_t advances = 1; !m_frames.empty(); ++advances) {
      if (m_stop != nullptr && m_stop->Requested()) return;
      Advance();
      if ((advances & 1023) == 0 && m_reader.WantsForget()) m_reader.ForgetBefore(LowestCursor());
    }
  }

 private:
  bool IsLast(uint32_t step) const { return step + 1 == m_steps.size(); }

  // No frame reads before the lowest of their cursors again.
  const char* LowestCursor() const {
    const char* low = m_end;
    for (const TFrame& frame : m_frames)
      if (frame.Cursor != nullptr) low = std::min(low, frame.Cursor);
    return low;
  }

  void Found(const char* value) {
    if (m_onFound) m_onFound(value);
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

  // Walks value with step (and the steps after any descendant steps): pushes the frames.
  void Enter(const char* value, uint32_t step) {
    if (value >= m_end || (*value != '{' && *value != '[')) return;
    const bool isArray = *value == '[';
    // "..": the next step applies to this value first, then ".." to its children; the frame
    // on top runs first, so the descendant frame goes below.
    while (m_steps[step].Kind == jptDescendant) {
      m_frames.push_back(TFrame{value + 1, step, isArray});
      if (IsLast(step)) return;
      ++step;
    }
    TFrame frame{value + 1, step, isArray};
    const TKJSONPathToken& token = m_steps[step];
    if (isArray) {
      if (token.Kind == jptName) return;
      if (token.Kind != jptWildcard && !SelectItems(token, value, frame)) return;
    } else if (token.Kind != jptName && token.Kind != jptWildcard) {
      return;  // index, slice and list steps match no member
    }
    m_frames.push_back(frame);
  }

  // Sets the frame's selection of an array for an index, slice or list step; false when the
  // step selects nothing there.
  bool SelectItems(const TKJSONPathToken& token, const char* array, TFrame& frame) {
    int64_t n = 0;
    const bool counted = HasNegativeNumber(token);
    if (counted) {
      n = CountItems(array, m_end, m_stop);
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

  // Reads the next member or item of the top frame and acts on it.
  void Advance() {
    TFrame& frame = m_frames.back();
    const TKJSONPathToken& token = m_steps[frame.Step];
    const uint32_t step = frame.Step;
    const char* value = nullptr;
    const char* name = nullptr;
    int64_t nameLen = 0;
    if (frame.IsArray) {
      int64_t valueLen = 0;
      if (!m_reader.NextItem(frame.Cursor, value, valueLen, frame.Pending)) {
        m_frames.pop_back();
        return;
      }
    } else {
      TKJSONNodeData member;
      if (!m_reader.NextMember(frame.Cursor, member, frame.Pending)) {
        m_frames.pop_back();
        return;
      }
      value = member.Value;
      name = member.Name;
      nameLen = member.NameLen;
    }

    if (token.Kind == jptDescendant) {
      if (IsLast(step)) Found(value);
      Enter(value, step);
      return;
    }

    bool match = false;
    bool ends = false;  // no later member or item of this container can match
    if (token.Kind == jptWildcard) {
      match = true;
    } else if (token.Kind == jptName) {
      match = size_t(nameLen) == token.Name.size() && name[0] == token.Name[0] &&
              EqualFoldedBytes(name + 1, token.Name.data() + 1, token.Name.size() - 1);
      ends = match;  // one member per object
    } else {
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
      Enter(value, step + 1);
    }
  }

  const std::vector<TKJSONPathToken>& m_steps;
  const std::function<void(const char*)>& m_onFound;
  const TStopFlag* m_stop;
  const char* m_end;
  std::vector<TFrame, THugePageAllocator<TFrame>> m_frames;
  TEntryReader m_reader;
};

}  // namespace

void TKJSONPath::Run(const char* text, const char* end, size_t firstStep) {
  if (firstStep >= m_steps.size()) throw TKException("JSONPath has no step " + std::to_string(firstStep));
  const char* root = FindFirstBracket(text, end);
  if (root == nullptr) return;
  TWalker(m_steps, OnFound, StopFlag, end).Walk(root, uint32_t(firstStep));
}

}  // namespace kv
