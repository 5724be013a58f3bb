#include "viewer/json_skip.h"

#include <cstring>
#include <vector>

#include "platform/worker_thread.h"
#include "viewer/json_entry.h"

namespace kv {

using namespace json_entry;

namespace {

// The first ',', ':', ']' or '}' at or after p, or null.
inline const char* FindSeparator(const char* p, const char* end, const TStopFlag* stop = nullptr) {
  for (;;) {
    const char* limit = PollLimit(p, end, stop);
    while (p < limit && !Is(*p, bcSeparator)) ++p;
    if (p < limit) return p;
    if (limit == end || stop->Requested()) return nullptr;
  }
}

// One bit per open container (1: object), kept inline for the usual shallow documents.
class TNestStack {
 public:
  void Push(bool isObject) {
    const uint64_t word = m_depth >> 6;
    const uint64_t bit = uint64_t(1) << (m_depth & 63);
    uint64_t* words = Words(word);
    if (bit == 1) words[word] = 0;
    // The bit may still hold an object pushed earlier at this depth.
    if (isObject)
      words[word] |= bit;
    else
      words[word] &= ~bit;
    ++m_depth;
  }
  bool TopIsObject() const {
    const uint64_t top = m_depth - 1;
    const uint64_t* words = m_more.empty() ? m_inline : m_more.data();
    return (words[top >> 6] >> (top & 63)) & 1;
  }
  void Pop() { --m_depth; }
  bool Empty() const { return m_depth == 0; }

 private:
  static constexpr uint64_t InlineWords = 16;
  uint64_t* Words(uint64_t word) {
    if (m_more.empty()) {
      if (word < InlineWords) return m_inline;
      m_more.assign(m_inline, m_inline + InlineWords);
    }
    if (word >= m_more.size()) m_more.resize(m_more.size() * 2);
    return m_more.data();
  }
  uint64_t m_inline[InlineWords];
  std::vector<uint64_t> m_more;
  uint64_t m_depth = 0;
};

}  // namespace

const char* FindJSONStringEnd(const char* p, const char* end) { return FindStringEnd(p, end); }

const char* SkipJSONBlankRun(const char* p, const char* end) { return SkipBlanks(p, end); }

const char* FindFirstBracket(const char* p, const char* end) {
  if (p == nullptr) return nullptr;
  for (; p < end; ++p)
    if (*p == '[' || *p == '{') return p;
  return nullptr;
}

const char* TrimRightPos(const char* begin, const char* pos) {
  while (pos > begin && static_cast<unsigned char>(pos[-1]) <= 0x20) --pos;
  return pos;
}

bool IsNonEmptyContainer(const char* value, const char* end) {
  if (value == nullptr || end - value < 2) return false;
  if (value[0] != '[' && value[0] != '{') return false;
  return value[1] != ']' && value[1] != '}';
}

namespace {

// The container and item skips come in a plain form for the scanner and a polled one for
// workers, so the scanner's loops carry no trace of the poll.
// The remembered end of the container at p, when it lies within the text given.
inline const char* KnownEnd(const TKContainerEnds* ends, const char* p, const char* end) {
  if (ends == nullptr) return nullptr;  // constant in the forms that do not remember
  const char* after = ends->Find(p);
  return after != nullptr && after <= end ? after : nullptr;
}

// The opening brackets of the containers open in a remembering skip.
template <bool Remember>
class TOpenBrackets {
 public:
  explicit TOpenBrackets(TKContainerEnds* ends) : m_ends(ends) {}
  void Push(const char* open) {
    if (m_ends != nullptr) m_open.push_back(open);
  }
  void Pop(const char* after) {
    if (m_ends == nullptr || m_open.empty()) return;
    const char* open = m_open.back();
    m_open.pop_back();
    if (after - open >= m_ends->MinBytes()) m_ends->Add(open, after);
  }

 private:
  TKContainerEnds* m_ends;
  std::vector<const char*> m_open;
};
template <>
class TOpenBrackets<false> {
 public:
  explicit TOpenBrackets(TKContainerEnds*) {}
  void Push(const char*) {}
  void Pop(const char*) {}
};

// Remember: the skip takes and keeps container ends in ends (the scanner's expansions); the
// other forms carry no trace of it.
template <bool Polled, bool Remember = false>
const char* SkipContainer(const char* p, const char* end, const TStopFlag* stop, TKContainerEnds* ends = nullptr) {
  if (!Polled) stop = nullptr;
  if (!Remember) ends = nullptr;
  if (const char* known = KnownEnd(ends, p, end)) return known;
  TNestStack stack;
  TOpenBrackets<Remember> open(ends);
  stack.Push(*p == '{');
  open.Push(p);
  ++p;
  [[maybe_unused]] const char* poll = PollLimit(p, end, stop);
  for (;;) {
    p = SkipBlanks(p, end);
    if (p >= end) return nullptr;
    if constexpr (Polled) {
      if (p >= poll) {
        if (stop->Requested()) return nullptr;
        poll = PollLimit(p, end, stop);
      }
    }
    const char c = *p;
    switch (c) {
      case '"': {
        const char* q = FindStringEnd(p + 1, end, stop);
        if (q == nullptr) return nullptr;
        p = q + 1;
        break;
      }
      case '\'': {
        // A single-quoted name: no blank or control byte inside, and a ':' must follow, which
        // the next round passes over (or refuses inside an array).
        ++p;
        while (p < end && *p != '\'') {
          if (static_cast<unsigned char>(*p) < 0x21) return nullptr;
          ++p;
        }
        if (p >= end) return nullptr;
        p = SkipBlanks(p + 1, end);
        if (p >= end || *p != ':') return nullptr;
        break;
      }
      case '+': case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        ++p;
        while (p < end && Is(*p, bcNumber)) ++p;
        break;
      case '/': {
        // A comment runs to the next '/', so "/* x */" and "//" both close at their second slash.
        const char* q = static_cast<const char*>(std::memchr(p + 1, '/', static_cast<size_t>(end - p - 1)));
        if (q == nullptr) return nullptr;
        p = q + 1;
        break;
      }
      case ':':
        if (!stack.TopIsObject()) return nullptr;
        ++p;
        break;
      case ',':
        ++p;
        break;
      case '[': case '{':
        if (const char* known = KnownEnd(ends, p, end)) {
          p = known;
          break;
        }
        stack.Push(c == '{');
        open.Push(p);
        ++p;
        break;
      case ']': case '}':
        if ((c == '}') != stack.TopIsObject()) return nullptr;
        stack.Pop();
        ++p;
        open.Pop(p);
        if (stack.Empty()) return p;
        break;
      default: {
        if (c == 't' && end - p >= 4 && std::memcmp(p, "true", 4) == 0) {
          p += 4;
          break;
        }
        if (c == 'n' && end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
          p += 4;
          break;
        }
        if (c == 'f' && end - p >= 4 && std::memcmp(p + 1, "als", 3) == 0) {
          if (end - p < 5) return nullptr;
          p += 5;  // the fifth byte is taken without a look
          break;
        }
        if (!Is(c, bcIdentStart)) return nullptr;
        ++p;
        while (p < end && Is(*p, bcIdent)) ++p;
        p = SkipBlanks(p, end);
        if (p >= end) return nullptr;
        if (*p == ':') break;  // a bare name; the next round passes the colon
        if (*p != '(') return nullptr;
        // ident(x): a string or any single byte in parentheses, as in ObjectId("...").
        p = SkipBlanks(p + 1, end);
        if (p >= end) return nullptr;
        if (*p == '"') {
          const char* q = FindStringEnd(p + 1, end, stop);
          if (q == nullptr) return nullptr;
          p = q + 1;
        } else {
          ++p;
        }
        p = SkipBlanks(p, end);
        if (p >= end || *p != ')') return nullptr;
        ++p;
        break;
      }
    }
  }
}

template <bool Polled, bool Remember = false>
const char* SkipItem(const char* p, const char* end, const TStopFlag* stop, TKContainerEnds* ends = nullptr) {
  if (!Polled) stop = nullptr;
  p = SkipBlanks(p, end);
  if (p >= end) return nullptr;
  switch (*p) {
    case '"': {
      const char* q = FindStringEnd(p + 1, end, stop);
      return q == nullptr ? nullptr : FindSeparator(q + 1, end, stop);
    }
    case '[': case '{': {
      const char* q = SkipContainer<Polled, Remember>(p, end, stop, ends);
      if (q == nullptr) return nullptr;
      q = SkipBlanks(q, end);
      return q < end ? q : nullptr;
    }
    default:
      return FindSeparator(p + 1, end, stop);
  }
}

}  // namespace

const char* SkipJSONContainer(const char* p, const char* end, const TStopFlag* stop) {
  if (p == nullptr || p >= end || (*p != '[' && *p != '{')) return nullptr;
  return stop == nullptr ? SkipContainer<false>(p, end, nullptr) : SkipContainer<true>(p, end, stop);
}

const char* SkipJSONItem(const char* p, const char* end, const TStopFlag* stop) {
  if (p == nullptr) return nullptr;
  return stop == nullptr ? SkipItem<false>(p, end, nullptr) : SkipItem<true>(p, end, stop);
}

const char* SkipJSONItem(const char* p, const char* end, TKContainerEnds* ends) {
  if (p == nullptr) return nullptr;
  return SkipItem<false, true>(p, end, nullptr, ends);
}

const char* SkipJSONItem(const char* p, const char* end, const TStopFlag* stop, TKContainerEnds* ends) {
  if (p == nullptr) return nullptr;
  return stop == nullptr ? SkipItem<false, true>(p, end, nullptr, ends) : SkipItem<true, true>(p, end, stop, ends);
}

namespace {

// The value ends of the scanner's readers: with ends the skip takes and keeps container ends.
auto SkipValue(const char* end, const TStopFlag* stop, TKContainerEnds* ends) {
  return [=](const char* value) {
    return ends != nullptr ? SkipJSONItem(value, end, ends) : SkipJSONItem(value, end, stop);
  };
}

}  // namespace

bool ReadJSONMember(const char*& cursor, const char* end, TKJSONNodeData& data, bool& pending,
                    const TStopFlag* stop, TKContainerEnds* ends) {
  return ReadMember(cursor, end, data, pending, SkipValue(end, stop, ends));
}

bool NextArrayItem(const char*& cursor, const char* end, const char*& value, int64_t& valueLen,
                   bool& pending, const TStopFlag* stop, TKContainerEnds* ends) {
  return ReadItem(cursor, end, value, valueLen, pending, SkipValue(end, stop, ends));
}

}  // namespace kv
