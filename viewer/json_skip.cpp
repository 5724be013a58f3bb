#include "viewer/json_skip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/worker_thread.h"
#include "viewer/json_entry.h"
#include "viewer/json_grammar.h"

namespace kv {

using namespace json_entry;
using namespace json_grammar;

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

// The byte runs the skips spend their time in: the inside of double-quoted strings, blanks
// and numbers. Each form gives exactly the answers of the plain byte loops of TScalarBytes;
// the vector forms only take wide steps over bytes that cannot matter, and hand the last few
// bytes before the end to the plain loops, so nothing is read past end.
struct TScalarBytes {
  static const char* Blanks(const char* p, const char* end) {
    while (p < end && Is(*p, bcBlank)) ++p;
    return p;
  }
  static const char* Number(const char* p, const char* end) {
    while (p < end && Is(*p, bcNumber)) ++p;
    return p;
  }
  // p is after an opening quote: the closing quote or null (as FindStringEnd).
  static const char* StringEnd(const char* p, const char* end) { return FindStringEnd(p, end); }
};

#if defined(__x86_64__)
// The blanks as a range for the lane compares: BlankFirst <= c <= BlankFirst + BlankSpan.
constexpr char BlankFirst = static_cast<char>(FirstBlank);
constexpr char BlankSpan = static_cast<char>(LastBlank - FirstBlank);

// The byte masks of one block of L::Width bytes at p, one bit per byte: the bytes that end a
// run of blanks, those that end a number, the quotes and backslashes. They take and give no
// vector, so the AVX2 ones can be called from code built for any CPU.
struct TSSE2Lanes {
  static constexpr int Width = 16;
  // The bytes c with lo <= c <= lo + span (unsigned).
  static __m128i InRange(__m128i v, char lo, char span) {
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(span)), shifted);
  }
  static uint32_t NotBlank(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(InRange(v, BlankFirst, BlankSpan))) & 0xFFFFu;
  }
  // Digits and + - . E e; ',' lies between '+' and '.' but ends a number.
  static uint32_t NotNumber(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i number =
        _mm_or_si128(_mm_or_si128(InRange(v, '0', 9), InRange(v, '+', '.' - '+')),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('E')), _mm_cmpeq_epi8(v, _mm_set1_epi8('e'))));
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(number, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    return static_cast<uint32_t>(_mm_movemask_epi8(other));
  }
  static uint32_t QuoteOrBackslash(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
  }
  // The quotes of the block before its first backslash; backslashes gets the block's backslashes.
  static uint32_t QuotesBeforeBackslash(const char* p, uint32_t& backslashes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    backslashes = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    const auto quotes = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
    return quotes & ~backslashes & (backslashes - 1);
  }
};

#define KV_AVX2 __attribute__((target("avx2")))
struct TAVX2Lanes {
  static constexpr int Width = 32;
  KV_AVX2 static __m256i InRange(__m256i v, char lo, char span) {
    const __m256i shifted = _mm256_sub_epi8(v, _mm256_set1_epi8(lo));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(span)), shifted);
  }
  KV_AVX2 static uint32_t NotBlank(const char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(InRange(v, BlankFirst, BlankSpan)));
  }
  KV_AVX2 static uint32_t NotNumber(const char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i number = _mm256_or_si256(
        _mm256_or_si256(InRange(v, '0', 9), InRange(v, '+', '.' - '+')),
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('E')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('e'))));
    const __m256i other =
        _mm256_or_si256(_mm256_cmpeq_epi8(number, _mm256_setzero_si256()), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')));
    return static_cast<uint32_t>(_mm256_movemask_epi8(other));
  }
  KV_AVX2 static uint32_t QuoteOrBackslash(const char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')))));
  }
};

// All bits below bit n of a block mask (n at most 32).
inline uint32_t BitsBelow(int n) { return n >= 32 ? ~uint32_t(0) : (uint32_t(1) << n) - 1; }

template <class L>
struct TVectorBytes {
  // A run of the bytes of one class: the first plainBytes one at a time (most runs are short:
  // a token after a token, a line's indentation, a number), then a block at a time; notIn
  // gives the block's bytes outside the class.
  template <uint32_t (*NotIn)(const char*)>
  static const char* Run(const char* p, const char* end, uint8_t cls, int plainBytes) {
    for (const char* plain = end - p > plainBytes ? p + plainBytes : end; p < plain; ++p)
      if (!Is(*p, cls)) return p;
    while (end - p >= L::Width) {
      if (const uint32_t other = NotIn(p)) return p + __builtin_ctz(other);
      p += L::Width;
    }
    while (p < end && Is(*p, cls)) ++p;
    return p;
  }
  static const char* Blanks(const char* p, const char* end) { return Run<L::NotBlank>(p, end, bcBlank, 16); }
  static const char* Number(const char* p, const char* end) { return Run<L::NotNumber>(p, end, bcNumber, 24); }
  // Finds the next quote or backslash a block at a time. A backslash takes the byte after it
  // as a pair, so the first quote not taken that way closes the string; the byte before each
  // block is never a backslash still waiting for its pair.
  static const char* StringEnd(const char* p, const char* end) {
    if constexpr (L::Width > 16) {
      // Most strings are short: one 16-byte look settles them.
      if (end - p >= 16) {
        uint32_t backslashes;
        if (const uint32_t quotes = TSSE2Lanes::QuotesBeforeBackslash(p, backslashes)) return p + __builtin_ctz(quotes);
        if (backslashes == 0) p += 16;
      }
    }
    while (end - p >= L::Width) {
      uint32_t hits = L::QuoteOrBackslash(p);
      int next = L::Width;  // where the next block starts, relative to p
      while (hits != 0) {
        const int at = __builtin_ctz(hits);
        if (p[at] == '"') return p + at;
        next = at + 2;  // after the escaped byte
        hits &= ~BitsBelow(next);
      }
      if (end - p < next) return nullptr;  // a backslash in the last byte
      p += std::max(next, static_cast<int>(L::Width));
    }
    return TScalarBytes::StringEnd(p, end);
  }
};
using TSSE2Bytes = TVectorBytes<TSSE2Lanes>;
using TAVX2Bytes = TVectorBytes<TAVX2Lanes>;
#endif

const char* FindJSONStringEnd(const char* p, const char* end) { return FindStringEnd(p, end); }

const char* SkipJSONBlankRun(const char* p, const char* end) { return SkipBlanks(p, end); }

const char* FindFirstBracket(const char* p, const char* end) {
  if (p == nullptr) return nullptr;
  for (; p < end; ++p)
    if (*p == '[' || *p == '{') return p;
  return nullptr;
}

const char* TrimRightPos(const char* begin, const char* pos) {
  while (pos > begin && IsTrimmedByte(pos[-1])) --pos;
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

// The closing quote of the string whose inside starts at p, or null; the polled form checks
// the stop flag as it goes.
template <class B, bool Polled>
inline const char* StringEnd(const char* p, const char* end, const TStopFlag* stop) {
  if constexpr (Polled) return FindStringEnd(p, end, stop);
  return B::StringEnd(p, end);
}

// Remember: the skip takes and keeps container ends in ends (the scanner's expansions); the
// other forms carry no trace of it. B: the byte-run form (TScalarBytes and the vector forms).
template <class B, bool Polled, bool Remember = false>
const char* SkipContainer(const char* p, const char* end, const TStopFlag* stop, TKContainerEnds* ends = nullptr) {
  if (!Polled) stop = nullptr;
  if (!Remember) ends = nullptr;
  if (const char* known = KnownEnd(ends, p, end)) return known;
  TNestStack stack;
  TOpenBrackets<Remember> open(ends);
  bool inObject = *p == '{';  // the innermost open container is an object
  stack.Push(inObject);
  open.Push(p);
  ++p;
  [[maybe_unused]] const char* poll = PollLimit(p, end, stop);
  for (;;) {
    p = B::Blanks(p, end);
    if (p >= end) return nullptr;
    if constexpr (Polled) {
      if (p >= poll) {
        if (stop->Requested()) return nullptr;
        poll = PollLimit(p, end, stop);
      }
    }
    const char c = *p;
    if (c == '"') {
      // The commonest token; a name's colon or an entry's comma mostly follows at once.
      const char* q = StringEnd<B, Polled>(p + 1, end, stop);
      if (q == nullptr) return nullptr;
      p = q + 1;
      if (p < end && (*p == ',' || (*p == ':' && inObject))) ++p;
      continue;
    }
    switch (c) {
      case '\'': {
        // A single-quoted name: no blank or control byte inside (the skip's own rule,
        // IsSkippedQuotedNameByte), and a ':' must follow, which the next round passes over
        // (or refuses inside an array).
        ++p;
        while (p < end && *p != '\'') {
          if (!IsSkippedQuotedNameByte(*p)) return nullptr;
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
        p = B::Number(p + 1, end);
        break;
      case '/': {
        // A comment runs to the next '/', so "/* x */" and "//" both close at their second slash.
        const char* q = static_cast<const char*>(std::memchr(p + 1, '/', static_cast<size_t>(end - p - 1)));
        if (q == nullptr) return nullptr;
        p = q + 1;
        break;
      }
      case ':':
        if (!inObject) return nullptr;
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
        inObject = c == '{';
        stack.Push(inObject);
        open.Push(p);
        ++p;
        break;
      case ']': case '}':
        if ((c == '}') != inObject) return nullptr;
        stack.Pop();
        ++p;
        open.Pop(p);
        if (stack.Empty()) return p;
        inObject = stack.TopIsObject();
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
          const char* q = StringEnd<B, Polled>(p + 1, end, stop);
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

template <class B, bool Polled, bool Remember = false>
const char* SkipItem(const char* p, const char* end, const TStopFlag* stop, TKContainerEnds* ends = nullptr) {
  if (!Polled) stop = nullptr;
  p = B::Blanks(p, end);
  if (p >= end) return nullptr;
  switch (*p) {
    case '"': {
      const char* q = StringEnd<B, Polled>(p + 1, end, stop);
      return q == nullptr ? nullptr : FindSeparator(q + 1, end, stop);
    }
    case '[': case '{': {
      const char* q = SkipContainer<B, Polled, Remember>(p, end, stop, ends);
      if (q == nullptr) return nullptr;
      q = B::Blanks(q, end);
      return q < end ? q : nullptr;
    }
    default:
      return FindSeparator(p + 1, end, stop);
  }
}

// The skips of one byte-run form, called through a table chosen once at start.
struct TSkipForm {
  const char* (*Item)(const char*, const char*);
  const char* (*PolledItem)(const char*, const char*, const TStopFlag*);
  const char* (*RememberingItem)(const char*, const char*, TKContainerEnds*);
  const char* (*PolledRememberingItem)(const char*, const char*, const TStopFlag*, TKContainerEnds*);
  const char* (*Container)(const char*, const char*);
  const char* (*PolledContainer)(const char*, const char*, const TStopFlag*);
};

template <class B>
constexpr TSkipForm MakeSkipForm() {
  return {[](const char* p, const char* end) { return SkipItem<B, false>(p, end, nullptr); },
          [](const char* p, const char* end, const TStopFlag* stop) { return SkipItem<B, true>(p, end, stop); },
          [](const char* p, const char* end, TKContainerEnds* ends) {
            return SkipItem<B, false, true>(p, end, nullptr, ends);
          },
          [](const char* p, const char* end, const TStopFlag* stop, TKContainerEnds* ends) {
            return SkipItem<B, true, true>(p, end, stop, ends);
          },
          [](const char* p, const char* end) { return SkipContainer<B, false>(p, end, nullptr); },
          [](const char* p, const char* end, const TStopFlag* stop) { return SkipContainer<B, true>(p, end, stop); }};
}

#if defined(__x86_64__)
// The AVX2 form: each skip is compiled whole for AVX2 (flatten pulls the byte runs in), so
// its loops carry no call per string.
#define KV_AVX2_SKIP __attribute__((target("avx2"), flatten))
KV_AVX2_SKIP const char* AVX2Item(const char* p, const char* end) { return SkipItem<TAVX2Bytes, false>(p, end, nullptr); }
KV_AVX2_SKIP const char* AVX2PolledItem(const char* p, const char* end, const TStopFlag* stop) {
  return SkipItem<TAVX2Bytes, true>(p, end, stop);
}
KV_AVX2_SKIP const char* AVX2RememberingItem(const char* p, const char* end, TKContainerEnds* ends) {
  return SkipItem<TAVX2Bytes, false, true>(p, end, nullptr, ends);
}
KV_AVX2_SKIP const char* AVX2PolledRememberingItem(const char* p, const char* end, const TStopFlag* stop,
                                                   TKContainerEnds* ends) {
  return SkipItem<TAVX2Bytes, true, true>(p, end, stop, ends);
}
KV_AVX2_SKIP const char* AVX2Container(const char* p, const char* end) {
  return SkipContainer<TAVX2Bytes, false>(p, end, nullptr);
}
KV_AVX2_SKIP const char* AVX2PolledContainer(const char* p, const char* end, const TStopFlag* stop) {
  return SkipContainer<TAVX2Bytes, true>(p, end, stop);
}
constexpr TSkipForm SkipForms[] = {MakeSkipForm<TScalarBytes>(), MakeSkipForm<TSSE2Bytes>(),
                                   {AVX2Item, AVX2PolledItem, AVX2RememberingItem, AVX2PolledRememberingItem, AVX2Container,
                                    AVX2PolledContainer}};
#else
constexpr TSkipForm SkipForms[] = {MakeSkipForm<TScalarBytes>()};
#endif

TKSkipForm DetectBestSkipForm() {
#if defined(__x86_64__)
  __builtin_cpu_init();  // this runs among the static constructors
  return __builtin_cpu_supports("avx2") ? ksfAVX2 : ksfSSE2;
#else
  return ksfScalar;
#endif
}

const TKSkipForm BestForm = DetectBestSkipForm();
// Constant until the start-up code above has run, so a skip during static start-up has a form.
constinit const TSkipForm* Skips = &SkipForms[0];
[[maybe_unused]] const bool SkipsChosen = (Skips = &SkipForms[BestForm], true);

const TSkipForm& FormOrBest(TKSkipForm form) { return SkipForms[form <= BestForm ? form : BestForm]; }

}  // namespace

TKSkipForm BestSkipForm() { return BestForm; }

const char* SkipJSONContainer(const char* p, const char* end, const TStopFlag* stop) {
  if (p == nullptr || p >= end || (*p != '[' && *p != '{')) return nullptr;
  return stop == nullptr ? Skips->Container(p, end) : Skips->PolledContainer(p, end, stop);
}

const char* SkipJSONItem(const char* p, const char* end, const TStopFlag* stop) {
  if (p == nullptr) return nullptr;
  return stop == nullptr ? Skips->Item(p, end) : Skips->PolledItem(p, end, stop);
}

const char* SkipJSONItem(const char* p, const char* end, TKContainerEnds* ends) {
  if (p == nullptr) return nullptr;
  return Skips->RememberingItem(p, end, ends);
}

const char* SkipJSONItemIn(TKSkipForm form, const char* p, const char* end) {
  if (p == nullptr) return nullptr;
  return FormOrBest(form).Item(p, end);
}

const char* SkipJSONContainerIn(TKSkipForm form, const char* p, const char* end) {
  if (p == nullptr || p >= end || (*p != '[' && *p != '{')) return nullptr;
  return FormOrBest(form).Container(p, end);
}

const char* SkipJSONItem(const char* p, const char* end, const TStopFlag* stop, TKContainerEnds* ends) {
  if (p == nullptr) return nullptr;
  return stop == nullptr ? Skips->RememberingItem(p, end, ends) : Skips->PolledRememberingItem(p, end, stop, ends);
}

namespace {

#if defined(__SSE2__)
// The bits of one 64-byte block of text, one per byte.
struct TBlockBits {
  uint64_t Quote = 0;
  uint64_t Backslash = 0;
  uint64_t Blank = 0;
  uint64_t Bracket = 0;  // [ ] { }
  uint64_t Colon = 0;
  uint64_t Comma = 0;
};

inline TBlockBits ClassifyBlock(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i firstBlank = _mm_set1_epi8(static_cast<char>(FirstBlank));
  const __m128i blankSpan = _mm_set1_epi8(static_cast<char>(LastBlank - FirstBlank));
  const __m128i lower = _mm_set1_epi8(0x20);  // '[' and ']' become '{' and '}'
  const __m128i openBrace = _mm_set1_epi8('{');
  const __m128i closeBrace = _mm_set1_epi8('}');
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i comma = _mm_set1_epi8(',');
  TBlockBits bits;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto mask = [k](__m128i m) { return uint64_t(uint32_t(_mm_movemask_epi8(m))) << (16 * k); };
    const __m128i shifted = _mm_sub_epi8(v, firstBlank);
    const __m128i folded = _mm_or_si128(v, lower);
    bits.Quote |= mask(_mm_cmpeq_epi8(v, quote));
    bits.Backslash |= mask(_mm_cmpeq_epi8(v, backslash));
    bits.Blank |= mask(_mm_cmpeq_epi8(_mm_min_epu8(shifted, blankSpan), shifted));
    bits.Bracket |= mask(_mm_or_si128(_mm_cmpeq_epi8(folded, openBrace), _mm_cmpeq_epi8(folded, closeBrace)));
    bits.Colon |= mask(_mm_cmpeq_epi8(v, colon));
    bits.Comma |= mask(_mm_cmpeq_epi8(v, comma));
  }
  return bits;
}

// Bit i set: an odd number of bits at or below i are set in x.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bytes a backslash escapes, given the backslashes of a block and whether its first byte
// is escaped; carry becomes whether the byte after the block is. Backslashes are rare, so they
// are walked one by one.
inline uint64_t EscapedBytes(uint64_t backslash, bool& carry) {
  uint64_t escaped = carry ? 1 : 0;
  carry = false;
  for (; backslash != 0; backslash &= backslash - 1) {
    const int i = __builtin_ctzll(backslash);
    if ((escaped >> i) & 1) continue;
    if (i == 63)
      carry = true;
    else
      escaped |= uint64_t(1) << (i + 1);
  }
  return escaped;
}

// A byte outside strings that is no blank, quote, bracket, ',' or ':': part of a scalar.
inline bool IsScalarByte(char c) {
  return !Is(c, bcBlank) && c != '"' && c != '[' && c != ']' && c != '{' && c != '}' && c != ',' && c != ':';
}

// The scalar that starts at p outside strings is a number (a sign or digit, then number bytes)
// or exactly true, false or null, and a byte that is not part of a scalar follows it.
inline bool IsPlainScalarRun(const char* p, const char* end) {
  const char* q;
  const char c = *p;
  if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
    q = p + 1;
    while (q < end && Is(*q, bcNumber)) ++q;
  } else if (c == 't' || c == 'n') {
    if (end - p < 4 || std::memcmp(p, c == 't' ? "true" : "null", 4) != 0) return false;
    q = p + 4;
  } else if (c == 'f') {
    if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return false;
    q = p + 5;
  } else {
    return false;
  }
  return q < end && !IsScalarByte(*q);
}
#endif

}  // namespace

// Each 64-byte block is classified with vector compares; the strings are masked out by the
// parity of the unescaped quotes before each byte; what remains outside them is checked to be
// plain (every scalar a number or a literal, ':' only inside objects, closers that match their
// openers); only the brackets are then taken one by one. Over such text the lenient token skip
// passes the same strings and brackets, so both find the same closer.
const char* SkipPlainJSONContainer(const char* p, const char* end, const TStopFlag* stop, const char** gaveUp) {
#if defined(__SSE2__)
  if (p == nullptr || p >= end || (*p != '[' && *p != '{')) {
    if (gaveUp != nullptr) *gaveUp = p;
    return nullptr;
  }
  constexpr int MaxDepthWords = 64;  // 4096 levels; deeper ones go to the token skip
  uint64_t objects[MaxDepthWords];   // bit d: the container open at depth d is an object
  int depth = 0;
  uint64_t inString = 0;   // all ones when a block starts inside a string
  bool escaped = false;    // the block's first byte is escaped
  uint64_t scalarCarry = 0;  // bit 0: a scalar runs on from the block before
  char tail[64];
  uint32_t blocks = 0;
  const char* base = p;
  const auto giveUp = [&base, end, gaveUp]() -> const char* {
    if (gaveUp != nullptr) *gaveUp = end - base > 64 ? base + 64 : end;
    return nullptr;
  };
  for (; base < end; base += 64) {
    if (++blocks == 4096) {  // every 256 KiB
      blocks = 0;
      if (stop != nullptr && stop->Requested()) return giveUp();
    }
    const char* bytes = base;
    if (end - base < 64) {
      // The last bytes, padded with blanks, which change nothing.
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, base, size_t(end - base));
      bytes = tail;
    }
    const TBlockBits bits = ClassifyBlock(bytes);
    uint64_t quote = bits.Quote;
    if (bits.Backslash != 0 || escaped) quote &= ~EscapedBytes(bits.Backslash, escaped);
    const uint64_t strings = PrefixXor(quote) ^ inString;  // from an opening quote to its closer
    inString = uint64_t(int64_t(strings) >> 63);
    const uint64_t outside = ~(strings | quote);
    const uint64_t colons = bits.Colon & outside;
    const uint64_t scalars = outside & ~(bits.Blank | bits.Bracket | bits.Colon | bits.Comma);
    const uint64_t starts = scalars & ~((scalars << 1) | scalarCarry);
    scalarCarry = scalars >> 63;
    // The scalars that start below bit limit are each a number or a literal.
    const auto plainScalars = [base, end, starts](uint64_t below) {
      for (uint64_t s = starts & below; s != 0; s &= s - 1) {
        if (!IsPlainScalarRun(base + __builtin_ctzll(s), end)) return false;
      }
      return true;
    };
    int segment = 0;  // the first byte whose ':' is not checked yet
    for (uint64_t b = bits.Bracket & outside; b != 0; b &= b - 1) {
      const int i = __builtin_ctzll(b);
      const bool inObject = depth > 0 && ((objects[(depth - 1) >> 6] >> ((depth - 1) & 63)) & 1);
      if (!inObject && depth > 0 && (colons & (~uint64_t(0) << segment) & ((uint64_t(1) << i) - 1)) != 0) return giveUp();
      segment = i;
      const char c = base[i];
      if (c == '[' || c == '{') {
        if (depth == MaxDepthWords * 64) return giveUp();
        const uint64_t bit = uint64_t(1) << (depth & 63);
        uint64_t& word = objects[depth >> 6];
        if (bit == 1) word = 0;
        word = c == '{' ? (word | bit) : (word & ~bit);
        ++depth;
      } else {
        if (depth == 0 || (c == '}') != inObject) return giveUp();
        if (--depth == 0) return plainScalars((uint64_t(1) << i) - 1) ? base + i + 1 : giveUp();
      }
    }
    if (!plainScalars(~uint64_t(0))) return giveUp();
    const bool inObject = (objects[(depth - 1) >> 6] >> ((depth - 1) & 63)) & 1;
    if (!inObject && (colons & (~uint64_t(0) << segment)) != 0) return giveUp();
  }
  return giveUp();
#else
  (void)p;
  (void)end;
  (void)stop;
  if (gaveUp != nullptr) *gaveUp = end;
  return nullptr;
#endif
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
