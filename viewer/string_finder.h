#pragma once
// The background search of the document text (plain, case-blind and regular-expression), the
// one-shot searches the tree view paints hits with, and the finder class table.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/worker_thread.h"
#include "viewer/engine_types.h"
#include "viewer/result_blocks.h"
#include "viewer/text.h"

namespace kv {

// Addresses of the first bytes of matches inside the text the finder holds.
using TKStringFinderResults = std::vector<const char*>;

// One report of a search. Moved to the owner by value; Results point into the finder's text,
// which the owner holds as well while the search is current.
struct TKStringFinderReport {
  uint64_t SearchId = 0;
  TKStringFinderResults Results;
  // Results this report added to the search's store (a finder with a store leaves Results
  // empty); they follow those of the earlier reports there.
  int64_t Stored = 0;
  float Progress = 0;  // fraction of the text searched
  bool Invalid = false;  // the search expression was rejected
};

// Where a finder's reports go. Called on the finder's thread, in order: a start report, the
// batches, a final report with Progress 1, then Terminated. Must not wait for the main thread
// (the app queues a call into its event loop). Report returning false stops the search.
class TKStringFinderSink {
 public:
  virtual ~TKStringFinderSink() = default;
  virtual bool Report(TKStringFinderReport report) = 0;
  // The last call of a search; the finder has released its text when it comes.
  virtual void Terminated(uint64_t searchId) = 0;
};

// What an owner keeps of a running finder or statistics thread.
struct TKThreadHandle {
  uint64_t Id = 0;  // unique for the program's run; reports carry it
  TWorkerHandle Worker;
  // Asks the thread to end without waiting; its later reports are the owner's to ignore.
  void Terminate() const { Worker.RequestStop(); }
};

// A fresh id for a search or statistics thread, never 0 and never reused.
uint64_t NewThreadId();

// A millisecond clock; finders take it as an argument so tests can drive the batching.
using TKMillisecondClock = std::function<int64_t()>;

struct TKStringFinderArgs {
  TKTextRef Text;             // the finder keeps its own reference
  std::string Pattern;        // the finder's own copy of the find value
  std::shared_ptr<TKStringFinderSink> Sink;
  int64_t Start = 1;          // 1-based byte position where the plain search starts
  TKStringFinderOptions Options = 0;
  int32_t Interval = 100;     // milliseconds that must pass between two batches
  TKMillisecondClock Clock;   // empty: GetMillisecondTick
  // Where the finder puts its results, its only writer while it runs; empty: they travel in
  // the reports' Results.
  std::shared_ptr<TKResultBlocks> Store;
};

// A compiled regular expression (PCRE2, 8-bit, JIT) with its own match data and JIT stack.
// One thread at a time; the finder and the painter each own theirs.
class TKRegex {
 public:
  // Bounds every match, so a catastrophic pattern fails instead of running for ever.
  static constexpr uint32_t MatchLimit = 10'000'000;
  static constexpr size_t JITStackSize = 4 * 1024 * 1024;

  // UTF-8 mode on raw bytes (invalid sequences never match), case-blind unless caseSensitive.
  // Null when the pattern is rejected (error, when given, gets the engine's message).
  // With pollStop the expression checks the flag while it runs (at a cost in speed), so even a
  // single long match attempt ends soon after a stop request. A jitStackSize below JITStackSize
  // makes a call that needs more stack end with krrOutOfStack, to be repeated with an expression
  // of the full size: a deep call then touches fresh stack pages only where it can be stopped.
  // With shortest, every quantifier that is greedy in the pattern is lazy and the other way
  // round: an attempt ends at the first match it meets, not at the one the pattern prefers.
  static std::unique_ptr<TKRegex> Compile(std::string_view pattern, bool caseSensitive,
                                          std::string* error = nullptr, const TStopFlag* pollStop = nullptr,
                                          size_t jitStackSize = JITStackSize, bool shortest = false);
  ~TKRegex();
  TKRegex(const TKRegex&) = delete;
  TKRegex& operator=(const TKRegex&) = delete;

  // krrStopped: the polled stop flag ended the call. krrOutOfStack: the smaller JIT stack ran
  // out; unlike krrFailed it leaves the expression usable.
  enum TKRegexResult : uint8_t { krrMatch = 0, krrNoMatch = 1, krrFailed = 2, krrStopped = 3, krrOutOfStack = 4 };
  // Searches subject[0, size) for the first match starting at or after from and at or before
  // startLimit; the match itself may run to the end of the subject, so a search in windows of
  // start positions finds exactly what one search of the whole subject would. krrFailed: a
  // limit was hit or the engine refused; from then on every Match of this expression fails at
  // once, so a painter that keeps the expression pays for a catastrophic pattern only once.
  TKRegexResult Match(const char* subject, size_t size, size_t from, size_t startLimit = SIZE_MAX);
  // Offsets of the last krrMatch.
  size_t MatchStart() const;
  size_t MatchEnd() const;
  // Start of the expression's last capture group, or MatchStart when the expression has no
  // groups or that group took no part in the match.
  size_t LastGroupStart() const;
  // The expression's capture groups.
  uint32_t GroupCount() const;

 private:
  TKRegex() = default;
  struct TImpl;
  std::unique_ptr<TImpl> m_impl;
};

// True when whether some match starts at a position cannot depend on the order in which the
// matcher tries its choices, so that an expression compiled shortest finds a match starting
// exactly where the pattern as written does (limits aside). Errs on the side of false: the
// pattern has no atomic group, possessive quantifier, backtracking verb, \K, callout,
// condition, recursion, back reference, \R, \X or extended mode, and none that this scan
// cannot read for sure. Capture groups are the caller's to check.
bool HasOrderFreeStarts(std::string_view pattern);

// The background search. Created through a factory of FinderClasses (Create starts it at once
// on its own thread, which frees it when it ends); Execute runs it on the calling thread.
// Holds its own reference to the text and its own pattern; touches nothing of its owner.
class TKStringFinder {
 public:
  static constexpr size_t StackSize = 4 * 1024 * 1024;
  // Bytes searched between two checks of the stop request.
  static constexpr size_t ChunkSize = 1 << 20;
  // Results between two readings of the clock at most, while readings show no time passing.
  static constexpr int32_t MaxResultsPerClock = 4096;
  // The time one regular-expression call may take before the window of its starts shrinks.
  static constexpr int64_t RegexCallMicroseconds = 2000;
  // The JIT stack of the finder's fast expression: a call that needs more is repeated by the
  // expression that polls the stop flag, which has the full stack.
  static constexpr size_t FastJITStackSize = 256 * 1024;
  // A match at least this long starts a run: while the pattern's next start depends on the
  // match start alone, each next start is tried at once by the shortest form of the pattern,
  // which stops at its first match instead of running to the end of the run again.
  static constexpr size_t RunMatchBytes = 32;

  explicit TKStringFinder(TKStringFinderArgs args);
  virtual ~TKStringFinder();
  TKStringFinder(const TKStringFinder&) = delete;
  TKStringFinder& operator=(const TKStringFinder&) = delete;

  // Starts a plain or regular-expression finder (FinderClasses' entry for such documents).
  static TKThreadHandle Create(TKStringFinderArgs args);
  // Starts finder on a thread with a 4 MiB stack; the thread frees it after Terminated.
  static TKThreadHandle Start(std::unique_ptr<TKStringFinder> finder);

  // The whole search on the calling thread: start report, FindAll, final report, Terminated.
  void Execute();
  uint64_t SearchId() const { return m_searchId; }

 protected:
  virtual void FindAll();
  void FindAllText();
  void FindAllRegex();
  // Hands Results, Progress and Invalid to the sink and empties Results.
  void DoReport();
  // One more match: reports at once when first, else when more than Interval ms have passed;
  // the report's Progress follows the match unless keepProgress. A match costs a store: the
  // clock is read after every match only while readings show time passing, else after ever
  // longer runs of matches.
  void AddResult(const char* match, bool reportAtOnce, bool keepProgress = false) {
    if (m_store) {
      m_store->Append(match);
      ++m_stored;
    } else {
      Results.push_back(match);
    }
    if (reportAtOnce || --m_untilClock <= 0) CheckClock(match, reportAtOnce, keepProgress);
  }
  // AddResult for each of matches, in order, the first reported at once when first (which it
  // then clears), at the cost of a store per run of matches between readings of the clock.
  void AddResults(std::span<const char* const> matches, bool& first, bool keepProgress = false);
  // Reads the clock and reports when due, with Progress at position unless keepProgress.
  void CheckClock(const char* position, bool reportAtOnce, bool keepProgress);
  // Results not yet reported.
  bool HasPending() const { return m_stored > 0 || !Results.empty(); }
  bool Terminated() const { return m_stop->Requested(); }
  int64_t Now() const { return m_clock ? m_clock() : DefaultClock(); }
  static int64_t DefaultClock();

  const TKText& Text() const { return *m_text; }
  const std::string& Pattern() const { return m_pattern; }
  TKStringFinderOptions Options() const { return m_options; }
  const TStopFlag& StopFlag() const { return *m_stop; }

  TKStringFinderResults Results;
  float Progress = 0;
  bool Invalid = false;

 private:
  TKTextRef m_text;
  std::string m_pattern;
  std::shared_ptr<TKStringFinderSink> m_sink;
  std::shared_ptr<TKResultBlocks> m_store;
  int64_t m_stored = 0;  // results in the store since the last report
  int64_t m_startPosition;
  int64_t m_lastReportTick = 0;
  int64_t m_lastClock = 0;      // the last reading
  int32_t m_clockStride = 1;    // matches between two readings
  int32_t m_untilClock = 1;     // matches left until the next reading
  int32_t m_reportInterval;
  TKStringFinderOptions m_options;
  TKMillisecondClock m_clock;
  uint64_t m_searchId;
  TStopFlagRef m_stop;
};

// The factory a class table holds: makes a finder of its class and starts it.
using TKFinderFactory = TKThreadHandle (*)(TKStringFinderArgs args);
// Finder factories by document format; filled by the format's registration, main thread only.
extern TKClassTable<TKFinderFactory> FinderClasses;

// True when the pattern holds an ASCII letter, that is, when a case-blind search differs from
// the exact one.
bool HasASCIILetter(std::string_view pattern);

// The n bytes at a and b are equal or differ only in bit 0x20, the case-blind rule.
bool EqualFoldedBytes(const char* a, const char* b, size_t n);

// The exact search: the first occurrence of pattern at or after the 1-based position from, or
// null when text or pattern is empty, from is below 1 or the pattern does not fit.
const char* TextPosCaseSensitive(std::string_view text, std::string_view pattern, int64_t from);
// The case-blind search: bytes match when they are equal or differ only in bit 0x20, which also
// pairs '[' with '{', '@' with '`' and bytes of 128 and above. Same nulls as the exact search.
const char* TextPosCaseInsensitive(std::string_view text, std::string_view pattern, int64_t from);
// One regular-expression search from the 1-based position from. Uses regex when it holds a
// compiled expression, else compiles pattern into it (and frees it again unless keep). A
// rejected pattern gives no match. On a match, length is the match length and end the start of
// the last capture group.
const char* RegexFind(std::string_view text, std::string_view pattern, int64_t& length, const char*& end,
                      std::unique_ptr<TKRegex>& regex, bool keep, int64_t from, bool caseSensitive);
// One search with the finder's rules (a letter-free pattern is searched exactly in both cases):
// the match's first byte or null. length is the pattern's length, or the match length for a
// regular expression; end is null, or the last capture group's start for a regular expression.
const char* FindInText(std::string_view text, std::string_view pattern, int64_t& length, const char*& end,
                       std::unique_ptr<TKRegex>& regex, bool keep, int64_t from, TKStringFinderOptions options);
// FindInText as a 1-based position (0: none). step is 1 for a plain match, the last group's
// start minus the match start plus 1 (at least 1) for a regular expression, 0 for none.
int64_t FindInTextPos(std::string_view text, std::string_view pattern, int64_t& length, int64_t& step,
                      std::unique_ptr<TKRegex>& regex, bool keep, int64_t from, TKStringFinderOptions options);

}  // namespace kv
