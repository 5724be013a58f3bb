#include "viewer/string_finder.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "viewer/tick.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kv {

TKClassTable<TKFinderFactory> FinderClasses{};

uint64_t NewThreadId() {
  static std::atomic<uint64_t> lastId{0};
  return lastId.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---------------------------------------------------------------------------------------------
// Byte searches. Each searches [p, end) and returns the first start whose whole match lies
// before end; none reads outside [p, end).

namespace {

constexpr unsigned char FoldBit = 0x20;

#ifdef __SSE2__
constexpr bool HasSSE2 = true;
#else
constexpr bool HasSSE2 = false;
#endif

}  // namespace

bool EqualFoldedBytes(const char* a, const char* b, size_t n) {
  constexpr uint64_t Mask = ~0x2020202020202020ull;
  while (n >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (((x ^ y) & Mask) != 0) return false;
    a += 8;
    b += 8;
    n -= 8;
  }
  while (n > 0) {
    if (((*a ^ *b) & ~FoldBit) != 0) return false;
    ++a;
    ++b;
    --n;
  }
  return true;
}

namespace {

const char* FindExact(const char* p, const char* end, const char* pattern, size_t m) {
  if (size_t(end - p) < m) return nullptr;
  if (m == 1) return static_cast<const char*>(std::memchr(p, pattern[0], end - p));
  return static_cast<const char*>(memmem(p, end - p, pattern, m));
}

// Filters candidate starts by the folded first and last byte, sixteen starts at a time, and
// checks the bytes between only there.
const char* FindFolded(const char* p, const char* end, const char* pattern, size_t m) {
  if (size_t(end - p) < m) return nullptr;
  const char* last = end - m;  // the last start whose match fits
  const char first = char(pattern[0] | FoldBit);
  const char final = char(pattern[m - 1] | FoldBit);
  const size_t middle = m > 2 ? m - 2 : 0;
#ifdef __SSE2__
  const __m128i fold = _mm_set1_epi8(char(FoldBit));
  const __m128i firsts = _mm_set1_epi8(first);
  const __m128i finals = _mm_set1_epi8(final);
  while (last - p >= 31) {
    const __m128i a0 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fold);
    const __m128i b0 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1)), fold);
    const __m128i a1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), fold);
    const __m128i b1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15 + m)), fold);
    uint32_t mask = uint32_t(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a0, firsts), _mm_cmpeq_epi8(b0, finals)))) |
                    (uint32_t(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a1, firsts), _mm_cmpeq_epi8(b1, finals)))) << 16);
    while (mask != 0) {
      const char* candidate = p + __builtin_ctz(mask);
      if (EqualFoldedBytes(candidate + 1, pattern + 1, middle)) return candidate;
      mask &= mask - 1;
    }
    p += 32;
  }
#endif
  for (; p <= last; ++p) {
    if (char(*p | FoldBit) == first && char(p[m - 1] | FoldBit) == final && EqualFoldedBytes(p + 1, pattern + 1, middle))
      return p;
  }
  return nullptr;
}

using TByteSearch = const char* (*)(const char*, const char*, const char*, size_t);

// The bulk form of the searches, for a finder that wants every match: appends to out each start
// in [p, stop) where the pattern matches (its last byte may lie up to stop + m - 2) and returns
// the first start not looked at, which is stop unless out reached outLimit. A match costs a
// store: sixty-four starts are tested at a time, by the first byte and, when Last, the last.
template <bool Fold, bool Last>
const char* ScanStarts(const char* p, const char* stop, const char* pattern, size_t m, const char**& out,
                       const char* const* outLimit) {
  const char first = Fold ? char(pattern[0] | FoldBit) : pattern[0];
  const char final = Fold ? char(pattern[m - 1] | FoldBit) : pattern[m - 1];
  const size_t middle = m > 2 ? m - 2 : 0;
  auto matches = [pattern, m, first](const char* candidate) {
    if (m == 1) return (Fold ? char(*candidate | FoldBit) : *candidate) == first;
    return Fold ? EqualFoldedBytes(candidate, pattern, m) : std::memcmp(candidate, pattern, m) == 0;
  };
  const char** o = out;
#ifdef __SSE2__
  const __m128i fold = _mm_set1_epi8(Fold ? char(FoldBit) : 0);
  const __m128i firsts = _mm_set1_epi8(first);
  const __m128i finals = _mm_set1_epi8(final);
  while (stop - p >= 64 && outLimit - o >= 64) {
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i hit = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), fold), firsts);
      if (Last) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i + m - 1));
        hit = _mm_and_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(b, fold), finals));
      }
      mask |= uint64_t(uint32_t(_mm_movemask_epi8(hit))) << (16 * i);
    }
    if (middle == 0) {
      while (mask != 0) {
        *o++ = p + __builtin_ctzll(mask);
        mask &= mask - 1;
      }
    } else {
      while (mask != 0) {
        const char* candidate = p + __builtin_ctzll(mask);
        if (matches(candidate)) *o++ = candidate;
        mask &= mask - 1;
      }
    }
    p += 64;
  }
#endif
  // The last starts of the range, fewer than sixty-four (or all of them without SSE2).
  if (stop - p < 64 || !HasSSE2) {
    for (; p < stop && o < outLimit; ++p) {
      if (matches(p)) *o++ = p;
    }
  }
  out = o;
  return p;
}

using TStartScan = const char* (*)(const char*, const char*, const char*, size_t, const char**&, const char* const*);

// The start of the search, or null when from is outside the text.
const char* SearchStart(std::string_view text, std::string_view pattern, int64_t from) {
  if (text.empty() || pattern.empty() || from < 1 || uint64_t(from - 1) >= text.size()) return nullptr;
  return text.data() + (from - 1);
}

}  // namespace

bool HasASCIILetter(std::string_view pattern) {
  for (char c : pattern) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

const char* TextPosCaseSensitive(std::string_view text, std::string_view pattern, int64_t from) {
  const char* p = SearchStart(text, pattern, from);
  return p ? FindExact(p, text.data() + text.size(), pattern.data(), pattern.size()) : nullptr;
}

const char* TextPosCaseInsensitive(std::string_view text, std::string_view pattern, int64_t from) {
  const char* p = SearchStart(text, pattern, from);
  return p ? FindFolded(p, text.data() + text.size(), pattern.data(), pattern.size()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Regular expressions.

struct TKRegex::TImpl {
  pcre2_code* Code = nullptr;
  pcre2_match_data* MatchData = nullptr;
  pcre2_match_context* MatchContext = nullptr;
  pcre2_jit_stack* JITStack = nullptr;
  const PCRE2_SIZE* Ovector = nullptr;  // MatchData's, fixed for its life
  bool JIT = false;
  bool Failed = false;
  uint32_t GroupCount = 0;
  size_t StackSize = JITStackSize;
  const TStopFlag* PollStop = nullptr;
  uint32_t Callouts = 0;

  // Called at every item of an expression compiled for polling; a negative result ends the
  // match call with that code.
  static int PollStopCallout(pcre2_callout_block*, void* data) {
    auto& impl = *static_cast<TImpl*>(data);
    if ((++impl.Callouts & 1023) == 0 && impl.PollStop->Requested()) return PCRE2_ERROR_CALLOUT;
    return 0;
  }

  ~TImpl() {
    if (MatchContext) pcre2_match_context_free(MatchContext);
    if (JITStack) pcre2_jit_stack_free(JITStack);
    if (MatchData) pcre2_match_data_free(MatchData);
    if (Code) pcre2_code_free(Code);
  }
};

std::unique_ptr<TKRegex> TKRegex::Compile(std::string_view pattern, bool caseSensitive, std::string* error,
                                          const TStopFlag* pollStop, size_t jitStackSize, bool shortest) {
  // MATCH_INVALID_UTF: documents are never validated, and without it every match would check
  // the rest of the text again.
  uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_USE_OFFSET_LIMIT;
  if (!caseSensitive) flags |= PCRE2_CASELESS;
  if (pollStop != nullptr) flags |= PCRE2_AUTO_CALLOUT;
  if (shortest) flags |= PCRE2_UNGREEDY;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<TKRegex> regex(new TKRegex());
  regex->m_impl = std::make_unique<TImpl>();
  TImpl& impl = *regex->m_impl;
  impl.Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &errorCode,
                            &errorOffset, nullptr);
  if (impl.Code == nullptr) {
    if (error) {
      PCRE2_UCHAR buffer[256];
      pcre2_get_error_message(errorCode, buffer, sizeof buffer);
      *error = reinterpret_cast<const char*>(buffer);
    }
    return nullptr;
  }
  impl.JIT = pcre2_jit_compile(impl.Code, PCRE2_JIT_COMPLETE) == 0;
  impl.MatchData = pcre2_match_data_create_from_pattern(impl.Code, nullptr);
  impl.MatchContext = pcre2_match_context_create(nullptr);
  if (impl.MatchData == nullptr || impl.MatchContext == nullptr) throw std::bad_alloc();
  impl.Ovector = pcre2_get_ovector_pointer(impl.MatchData);
  pcre2_set_match_limit(impl.MatchContext, MatchLimit);
  if (pollStop != nullptr) {
    impl.PollStop = pollStop;
    pcre2_set_callout(impl.MatchContext, TImpl::PollStopCallout, &impl);
  }
  if (impl.JIT) {
    impl.StackSize = std::min(jitStackSize, JITStackSize);
    impl.JITStack = pcre2_jit_stack_create(std::min<size_t>(32 * 1024, impl.StackSize), impl.StackSize, nullptr);
    if (impl.JITStack == nullptr) throw std::bad_alloc();
    pcre2_jit_stack_assign(impl.MatchContext, nullptr, impl.JITStack);
  }
  pcre2_pattern_info(impl.Code, PCRE2_INFO_CAPTURECOUNT, &impl.GroupCount);
  return regex;
}

TKRegex::~TKRegex() = default;

TKRegex::TKRegexResult TKRegex::Match(const char* subject, size_t size, size_t from, size_t startLimit) {
  TImpl& impl = *m_impl;
  if (impl.Failed) return krrFailed;
  pcre2_set_offset_limit(impl.MatchContext, startLimit >= size ? PCRE2_UNSET : startLimit);
  const auto text = reinterpret_cast<PCRE2_SPTR>(subject);
  const int rc = impl.JIT ? pcre2_jit_match(impl.Code, text, size, from, 0, impl.MatchData, impl.MatchContext)
                          : pcre2_match(impl.Code, text, size, from, 0, impl.MatchData, impl.MatchContext);
  if (rc >= 0) return krrMatch;  // 0: the groups did not fit, which the data from the pattern rules out
  if (rc == PCRE2_ERROR_NOMATCH) return krrNoMatch;
  if (rc == PCRE2_ERROR_CALLOUT && impl.PollStop != nullptr) return krrStopped;
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT && impl.StackSize < JITStackSize) return krrOutOfStack;
  impl.Failed = true;
  return krrFailed;
}

size_t TKRegex::MatchStart() const { return m_impl->Ovector[0]; }

size_t TKRegex::MatchEnd() const { return m_impl->Ovector[1]; }

size_t TKRegex::LastGroupStart() const {
  const PCRE2_SIZE* ovector = m_impl->Ovector;
  const uint32_t group = m_impl->GroupCount;
  if (group == 0 || ovector[2 * group] == PCRE2_UNSET) return ovector[0];
  return ovector[2 * group];
}

uint32_t TKRegex::GroupCount() const { return m_impl->GroupCount; }

namespace {

// The option letters an inline setting may hold and still leave the order free: no extended
// mode (whose blanks could hide a possessive quantifier from the scan), nothing newer.
bool IsOrderFreeOption(char c) { return std::strchr("imnsJU^-", c) != nullptr && c != '\0'; }

// The end of the character class that opens at p (just past its ']'), or null when the scan
// cannot be sure where it ends.
const char* SkipClass(const char* p, const char* end) {
  ++p;  // '['
  if (p < end && *p == '^') ++p;
  if (p < end && *p == ']') ++p;  // a first ']' is a member
  while (p < end) {
    const char c = *p;
    if (c == ']') return p + 1;
    if (c == '\\') {
      if (p + 1 >= end || p[1] == 'Q' || p[1] == 'E') return nullptr;
      p = std::min(p + (p[1] == 'c' ? 3 : 2), end);  // \c takes the byte after it
      continue;
    }
    if (c == '[' && p + 1 < end && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
      // A POSIX class: it must close before anything that could end the outer class.
      const char kind = p[1];
      const char* q = p + 2;
      while (q < end && *q != ']' && *q != '[' && *q != '\\' && *q != kind) ++q;
      if (q + 1 >= end || *q != kind || q[1] != ']') return nullptr;
      p = q + 2;
      continue;
    }
    ++p;
  }
  return nullptr;
}

}  // namespace

bool HasOrderFreeStarts(std::string_view pattern) {
  const char* p = pattern.data();
  const char* end = p + pattern.size();
  bool afterQuantifier = false;  // the item before is a quantifier, so '+' would make it possessive
  while (p < end) {
    const char c = *p;
    if (c == '\\') {
      if (p + 1 >= end) return false;
      const char e = p[1];
      if (std::strchr("KCgkRX", e) != nullptr || (e >= '1' && e <= '9')) return false;
      if (e == 'Q') {
        // Quoted bytes up to \E are literal.
        const char* q = p + 2;
        while (q + 1 < end && !(q[0] == '\\' && q[1] == 'E')) ++q;
        p = q + 1 < end ? q + 2 : end;
      } else if (std::strchr("pPxoN", e) != nullptr && e != '\0' && p + 2 < end && p[2] == '{') {
        // \p{L}, \x{41}: the braces belong to the escape, not to a quantifier.
        const char* q = static_cast<const char*>(std::memchr(p + 2, '}', size_t(end - p - 2)));
        if (q == nullptr) return false;
        p = q + 1;
      } else {
        p = std::min(p + (e == 'c' ? 3 : 2), end);  // \c takes the byte after it
      }
      afterQuantifier = false;
      continue;
    }
    if (c == '[') {
      p = SkipClass(p, end);
      if (p == nullptr) return false;
      afterQuantifier = false;
      continue;
    }
    if (c == '+' && afterQuantifier) return false;
    if (c == '(') {
      if (p + 1 < end && p[1] == '*') return false;  // verbs, atomic and non-atomic assertions by name
      if (p + 1 < end && p[1] == '?') {
        const char* q = p + 2;
        if (q < end && *q == '#') {
          // A comment runs to the first ')'.
          while (q < end && *q != ')') ++q;
          if (q == end) return false;
          p = q + 1;
          afterQuantifier = false;
          continue;
        }
        if (q < end && (*q == ':' || *q == '=' || *q == '!' || *q == '|')) {
          p = q + 1;
        } else if (q + 1 < end && *q == '<' && (q[1] == '=' || q[1] == '!')) {
          p = q + 2;
        } else {
          // Inline options, alone or opening a group; anything else is out.
          while (q < end && IsOrderFreeOption(*q)) ++q;
          if (q == p + 2 || q == end || (*q != ')' && *q != ':')) return false;
          p = q + 1;
        }
        afterQuantifier = false;
        continue;
      }
    }
    afterQuantifier = c == '*' || c == '+' || c == '?' || c == '}';
    ++p;
  }
  return true;
}

const char* RegexFind(std::string_view text, std::string_view pattern, int64_t& length, const char*& end,
                      std::unique_ptr<TKRegex>& regex, bool keep, int64_t from, bool caseSensitive) {
  length = int64_t(pattern.size());
  end = nullptr;
  bool compiledHere = false;
  if (!regex) {
    regex = TKRegex::Compile(pattern, caseSensitive);
    if (!regex) return nullptr;
    compiledHere = true;
  }
  const char* result = nullptr;
  if (from >= 1 && uint64_t(from - 1) <= text.size() &&
      regex->Match(text.data(), text.size(), size_t(from - 1)) == TKRegex::krrMatch) {
    result = text.data() + regex->MatchStart();
    length = int64_t(regex->MatchEnd() - regex->MatchStart());
    end = text.data() + regex->LastGroupStart();
  }
  if (compiledHere && !keep) regex.reset();
  return result;
}

const char* FindInText(std::string_view text, std::string_view pattern, int64_t& length, const char*& end,
                       std::unique_ptr<TKRegex>& regex, bool keep, int64_t from, TKStringFinderOptions options) {
  const bool caseSensitive = HasFinderOption(options, ksfoCaseSensitive);
  if (HasFinderOption(options, ksfoRegex)) return RegexFind(text, pattern, length, end, regex, keep, from, caseSensitive);
  length = int64_t(pattern.size());
  end = nullptr;
  if (caseSensitive || !HasASCIILetter(pattern)) return TextPosCaseSensitive(text, pattern, from);
  return TextPosCaseInsensitive(text, pattern, from);
}

int64_t FindInTextPos(std::string_view text, std::string_view pattern, int64_t& length, int64_t& step,
                      std::unique_ptr<TKRegex>& regex, bool keep, int64_t from, TKStringFinderOptions options) {
  const char* end = nullptr;
  const char* match = FindInText(text, pattern, length, end, regex, keep, from, options);
  if (match == nullptr) {
    step = 0;
    return 0;
  }
  step = end ? std::max<int64_t>(1, end - match + 1) : 1;
  return match - text.data() + 1;
}

// ---------------------------------------------------------------------------------------------
// The finder thread.

TKStringFinder::TKStringFinder(TKStringFinderArgs args)
    : m_text(std::move(args.Text)),
      m_pattern(std::move(args.Pattern)),
      m_sink(std::move(args.Sink)),
      m_store(std::move(args.Store)),
      m_startPosition(args.Start),
      m_reportInterval(args.Interval),
      m_options(args.Options),
      m_clock(std::move(args.Clock)),
      m_searchId(NewThreadId()),
      m_stop(std::make_shared<TStopFlag>()) {
  if (!m_text) m_text = TKText::FromString({});
}

TKStringFinder::~TKStringFinder() = default;

int64_t TKStringFinder::DefaultClock() { return GetMillisecondTick(); }

TKThreadHandle TKStringFinder::Create(TKStringFinderArgs args) {
  return Start(std::make_unique<TKStringFinder>(std::move(args)));
}

TKThreadHandle TKStringFinder::Start(std::unique_ptr<TKStringFinder> finder) {
  TKThreadHandle handle;
  handle.Id = finder->m_searchId;
  TStopFlagRef stop = finder->m_stop;
  // std::function wants a copyable body; the shared pointer stays the thread's only owner.
  std::shared_ptr<TKStringFinder> owned(std::move(finder));
  handle.Worker = TWorkerThread::Start([owned](TStopFlag&) { owned->Execute(); }, StackSize, std::move(stop));
  return handle;
}

void TKStringFinder::Execute() {
  m_lastReportTick = Now();
  DoReport();  // tells the owner the search started
  try {
    FindAll();
  } catch (const std::bad_alloc&) {
    // Out of memory for the results: what was found stands, the search ends here.
    Invalid = true;
  } catch (const std::exception&) {
    Invalid = true;
  }
  Progress = 1.0f;
  DoReport();
  // The text goes before the notice, so an owner that sees it knows nothing here reads the text.
  std::shared_ptr<TKStringFinderSink> sink = std::move(m_sink);
  m_text.reset();
  if (sink) sink->Terminated(m_searchId);
}

void TKStringFinder::FindAll() {
  if (HasFinderOption(m_options, ksfoRegex)) {
    FindAllRegex();
  } else {
    FindAllText();
  }
}

void TKStringFinder::DoReport() {
  TKStringFinderReport report;
  report.SearchId = m_searchId;
  report.Results = std::move(Results);
  report.Stored = m_stored;
  m_stored = 0;
  report.Progress = Progress;
  report.Invalid = Invalid;
  Results = {};
  if (m_sink && !m_sink->Report(std::move(report))) m_stop->Request();
}

void TKStringFinder::CheckClock(const char* position, bool reportAtOnce, bool keepProgress) {
  const int64_t now = Now();
  if (reportAtOnce || now - m_lastReportTick > m_reportInterval) {
    const size_t size = m_text->Size();
    if (!keepProgress) Progress = size ? float(double(position - m_text->Data()) / double(size)) : 0.0f;
    DoReport();
    m_lastReportTick = Now();
    m_lastClock = m_lastReportTick;
    m_clockStride = 1;
  } else {
    // Readings that show no time passing are wasted: read after twice as many matches.
    m_clockStride = now == m_lastClock ? std::min(2 * m_clockStride, MaxResultsPerClock) : 1;
    m_lastClock = now;
  }
  m_untilClock = m_clockStride;
}

void TKStringFinder::AddResults(std::span<const char* const> matches, bool& first, bool keepProgress) {
  size_t i = 0;
  if (first && !matches.empty()) {
    AddResult(matches[0], true, keepProgress);
    first = false;
    i = 1;
  }
  // Runs up to the next reading of the clock, so batches and progress come out as they would
  // from one AddResult per match.
  while (i < matches.size() && !Terminated()) {
    const size_t n = std::min(matches.size() - i, size_t(std::max<int32_t>(m_untilClock, 1)));
    const std::span<const char* const> run = matches.subspan(i, n);
    if (m_store) {
      m_store->Append(run);
      m_stored += int64_t(n);
    } else {
      Results.insert(Results.end(), run.begin(), run.end());
    }
    i += n;
    m_untilClock -= int32_t(n);
    if (m_untilClock <= 0) CheckClock(run.back(), false, keepProgress);
  }
}

void TKStringFinder::FindAllText() {
  const std::string_view text = m_text->View();
  const std::string_view pattern = m_pattern;
  const char* p = SearchStart(text, pattern, m_startPosition);
  if (p == nullptr) return;
  const char* end = text.data() + text.size();
  const size_t m = pattern.size();
  // A pattern without letters reads the same in either case: the exact search is faster.
  const bool fold = !HasFinderOption(m_options, ksfoCaseSensitive) && HasASCIILetter(pattern);
  bool first = true;
  // Chunk by chunk, testing the stop request and the clock between them; chunks overlap by
  // m - 1 bytes so a match across an edge is found, and overlapping occurrences count.
  if (!fold && m > 2) {
    // A longer exact pattern is rarely dense: memmem finds it fastest, a call per match.
    for (const char* chunk = p; size_t(end - p) >= m && !Terminated(); chunk += ChunkSize) {
      const bool lastChunk = size_t(end - chunk) <= ChunkSize + m - 1;
      const char* chunkEnd = lastChunk ? end : chunk + ChunkSize + m - 1;
      for (uint32_t hits = 1; const char* match = FindExact(p, chunkEnd, pattern.data(), m); ++hits) {
        AddResult(match, first);
        first = false;
        p = match + 1;
        // A chunk of dense matches takes a while: the stop request is tested inside it too.
        if ((hits & 1023) == 0 && Terminated()) return;
      }
      if (lastChunk) break;
      p = std::max(p, chunk + ChunkSize);
      if (HasPending()) CheckClock(p, false, false);
    }
    return;
  }
  const TStartScan scan = fold ? (m > 1 ? ScanStarts<true, true> : ScanStarts<true, false>)
                               : (m > 1 ? ScanStarts<false, true> : ScanStarts<false, false>);
  // Matches gather in a batch that goes to the results at once; the stop request is tested
  // after each batch.
  constexpr size_t BatchSize = 1024;
  const char* batch[BatchSize + 64];
  for (const char* chunk = p; size_t(end - p) >= m && !Terminated(); chunk += ChunkSize) {
    const bool lastChunk = size_t(end - chunk) <= ChunkSize + m - 1;
    const char* stop = lastChunk ? end - m + 1 : chunk + ChunkSize;  // the chunk's last start + 1
    while (p < stop) {
      const char** filled = batch;
      p = scan(p, stop, pattern.data(), m, filled, batch + std::size(batch));
      AddResults({batch, size_t(filled - batch)}, first);
      if (Terminated()) return;
    }
    if (lastChunk) break;
    if (HasPending()) CheckClock(p, false, false);
  }
}

void TKStringFinder::FindAllRegex() {
  const bool caseSensitive = HasFinderOption(m_options, ksfoCaseSensitive);
  std::unique_ptr<TKRegex> regex = TKRegex::Compile(m_pattern, caseSensitive, nullptr, nullptr, FastJITStackSize);
  if (!regex) {
    Invalid = true;
    return;
  }
  const char* text = m_text->Data();
  const size_t size = m_text->Size();
  // One pcre2 call cannot be interrupted, so the starts are searched in windows and the stop
  // request is tested between them; each match may run past its window to the text's end. The
  // window follows the time a call takes. A call that needs more than the fast expression's
  // stack, or that is slow with a window of one start (a long match attempt), goes to the
  // expression that polls the stop flag itself; the same call gives the same result there.
  using TClock = std::chrono::steady_clock;
  constexpr size_t FirstWindow = 16 * 1024;
  const auto target = std::chrono::microseconds(RegexCallMicroseconds);
  size_t window = std::min(FirstWindow, ChunkSize);
  bool polling = false;
  bool pollNext = false;  // the polling expression takes over from the next call
  auto poll = [&] {
    polling = true;
    pollNext = false;
    regex = TKRegex::Compile(m_pattern, caseSensitive, nullptr, &StopFlag());
    return regex != nullptr;
  };
  // In a run of matches (a long number, a base64 blob, a long line for ".+") every byte starts
  // a match that runs to the run's end, so a search per start would cost the square of the
  // run. Where the next start depends on the match start alone (no groups) and on nothing of
  // the order the matcher tries its choices in, a start has a match exactly when the shortest
  // form of the pattern has one there, which stops at once. It is tried at each next start
  // after a long match, while it matches; a start without a match, a limit or a slow call goes
  // back to the pattern itself, searching from that start as before. It is compiled at the
  // first long match.
  bool mayRun = regex->GroupCount() == 0 && HasOrderFreeStarts(m_pattern);
  std::unique_ptr<TKRegex> shortest;
  bool inRun = false;
  size_t from = 0;
  // A reading of the clock costs about as much as a fast call, so while calls stay fast at the
  // largest window the clock is read after ever longer runs of calls (the stop request is still
  // tested after each); a run's time then counts from the reading before.
  constexpr int32_t MaxCallsPerClock = 64;
  int32_t stride = 1;  // calls between two readings
  int32_t calls = 0;   // calls since the last reading
  size_t tried = 0;    // starts those calls tried
  auto before = TClock::now();
  int32_t runStride = 1;  // calls of the shortest form between two readings
  int32_t runCalls = 0;
  bool runTimed = false;  // the clock was read in this run
  // Long matches that start no run (a quoted value, a long line) cost a call of the shortest
  // form each: after each such try, ever more long matches go by untried, at most MaxRunSkip.
  constexpr int32_t MaxRunSkip = 63;
  int32_t runSkip = 0;
  int32_t runBackoff = 0;
  while (!Terminated() && from <= size) {
    if (inRun) {
      const TKRegex::TKRegexResult quick = shortest->Match(text, size, from, from);
      bool slow = false;
      if (!runTimed) {
        // The first call is not timed, so a long match that starts no run reads no clock.
        if (quick == TKRegex::krrMatch) {
          runTimed = true;
          runBackoff = 0;
          before = TClock::now();
        }
      } else if (++runCalls >= runStride) {
        const auto after = TClock::now();
        const auto took = after - before;
        before = after;
        slow = took > target && runCalls == 1;
        runStride = took > target ? 1 : took < target / 8 ? std::min(2 * runStride, MaxCallsPerClock) : runStride;
        runCalls = 0;
      }
      if (quick == TKRegex::krrMatch) {
        AddResult(text + shortest->MatchStart(), false);
        from = shortest->MatchStart() + 1;
        // One slow call of its own: the shortest form gains nothing on this text.
        if (slow) {
          inRun = mayRun = false;
          shortest.reset();
        }
        continue;
      }
      inRun = false;
      if (quick != TKRegex::krrNoMatch || slow) {
        mayRun = false;
        shortest.reset();
      }
      if (runTimed) {
        // The run's calls are not the next search's.
        calls = 0;
        tried = 0;
        before = TClock::now();
      } else {
        runBackoff = std::min(2 * runBackoff + 1, MaxRunSkip);
        runSkip = runBackoff;
      }
    }
    TKRegex::TKRegexResult result;
    for (;;) {
      if (pollNext && !poll()) break;
      const size_t limit = size - from <= window ? size : from + window - 1;
      result = regex->Match(text, size, from, limit);
      if (result == TKRegex::krrOutOfStack) {
        if (!poll()) break;
        continue;
      }
      tried += result == TKRegex::krrMatch ? regex->MatchStart() - from + 1 : limit - from + 1;
      if (++calls >= stride) {
        const auto after = TClock::now();
        const auto took = after - before;
        before = after;
        if (took > target) {
          // A smaller window bounds the next calls by the starts tried per microsecond.
          if (window > 1 && result != TKRegex::krrFailed) {
            const double micros = double(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
            window = std::clamp<size_t>(size_t(double(tried) * (double(target.count()) / 2) / micros), 1, window - 1);
          } else if (calls == 1 && !polling && result != TKRegex::krrFailed) {
            pollNext = true;  // after this call's match has been read
          }
          stride = 1;
        } else if (took < target / 8) {
          if (window < ChunkSize) {
            window = std::min(ChunkSize, 2 * window);
          } else {
            stride = std::min(2 * stride, MaxCallsPerClock);
          }
        }
        calls = 0;
        tried = 0;
      }
      if (result != TKRegex::krrNoMatch || limit == size) break;
      from = limit + 1;
      if (Terminated()) return;
    }
    if (regex == nullptr || result == TKRegex::krrFailed) {
      // A limit was hit (a catastrophic pattern): the expression is unusable on this text.
      Invalid = true;
      return;
    }
    if (result != TKRegex::krrMatch || Terminated()) return;
    const size_t start = regex->MatchStart();
    AddResult(text + start, false);
    from = std::max(regex->LastGroupStart() + 1, start + 1);
    if (mayRun && regex->MatchEnd() - start >= RunMatchBytes) {
      if (runSkip > 0) {
        --runSkip;
      } else {
        if (!shortest) shortest = TKRegex::Compile(m_pattern, caseSensitive, nullptr, nullptr, FastJITStackSize, true);
        mayRun = inRun = shortest != nullptr;
        runTimed = false;
        runStride = 1;
        runCalls = 0;
      }
    }
  }
}

}  // namespace kv
