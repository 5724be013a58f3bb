// kv-bench find, jsonpath and stats, and the search figures of `kv-bench bench`: the finder
// threads, the JSONPath finder and the statistics thread, each beside a reference timed in the
// same run (memmem, a bare pcre2_jit_match loop, simdjson, ripgrep and jq).
#include <sys/wait.h>
#include <unistd.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef KV_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include "bench/kv_bench.h"
#include "viewer/json_finder.h"
#include "viewer/json_path.h"
#include "viewer/json_statistics.h"
#include "viewer/provider.h"
#include "viewer/string_finder.h"
#include "viewer/text.h"

namespace kv::bench {

namespace {

using TClock = std::chrono::steady_clock;

// Counts a search's reports; the results themselves stay in the search's store, as the view's
// do.
class TBenchFinderSink final : public TKStringFinderSink {
 public:
  TBenchFinderSink() : m_start(TClock::now()) {}

  bool Report(TKStringFinderReport report) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double at = std::chrono::duration<double>(TClock::now() - m_start).count();
    if (m_reports++ == 0) FirstReportSeconds = at;
    const int64_t results = int64_t(report.Results.size()) + report.Stored;
    if (results > 0 && FirstResultSeconds < 0) FirstResultSeconds = at;
    Count += results;
    Invalid = report.Invalid;
    return true;
  }
  void Terminated(uint64_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    EndSeconds = std::chrono::duration<double>(TClock::now() - m_start).count();
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_ended; });
  }
  // Only after Wait.
  int64_t Count = 0;
  bool Invalid = false;
  double FirstReportSeconds = -1;
  double FirstResultSeconds = -1;
  double EndSeconds = -1;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_reports = 0;
  bool m_ended = false;
  TClock::time_point m_start;
};

class TBenchInfoSink final : public TKJSONInfoSink {
 public:
  void Done(uint64_t, TKJSONInfo info) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Info = info;
    HasInfo = true;
  }
  void Terminated(uint64_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_ended; });
  }
  TKJSONInfo Info;
  bool HasInfo = false;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_ended = false;
};

struct TSearchRun {
  std::shared_ptr<TBenchFinderSink> Sink;
  std::shared_ptr<TKResultBlocks> Store;
  double Seconds = 0;
};

// One JSON finder thread, created through the class table and given a result store as the view
// does, run to its end.
TSearchRun RunSearch(const TKTextRef& text, const std::string& pattern, TKStringFinderOptions options) {
  RegisterJSONFinder();
  TSearchRun run;
  run.Sink = std::make_shared<TBenchFinderSink>();
  run.Store = std::make_shared<TKResultBlocks>(int64_t(text->Size()) + 1);
  TKStringFinderArgs args;
  args.Text = text;
  args.Pattern = pattern;
  args.Sink = run.Sink;
  args.Options = options;
  args.Store = run.Store;
  TStopwatch watch;
  FinderClasses[kfJSON](std::move(args));
  run.Sink->Wait();
  run.Seconds = watch.Seconds();
  return run;
}

bool RunInfo(const TKTextRef& text, TKJSONInfo& info, double& seconds) {
  auto sink = std::make_shared<TBenchInfoSink>();
  TStopwatch watch;
  TKJSONInfoThread::Create(text, sink);
  sink->Wait();
  seconds = watch.Seconds();
  info = sink->Info;
  return sink->HasInfo;
}

int Refused(const char* op, const std::string& error) {
  TJSONLine().Add("op", op).Add("error", error).Print();
  return ExitRefused;
}

std::string OffsetsJSON(const TSearchRun& run, const TKText& text) {
  std::string json = "[";
  for (const char* p : TKFindResults(run.Store.get(), run.Sink->Count)) {
    if (json.size() > 1) json += ',';
    json += std::to_string(p - text.Data());
  }
  return json + "]";
}

// Best of n runs of f, in seconds.
template <class F>
double Best(int n, F&& f) {
  double best = 1e300;
  for (int i = 0; i < n; ++i) {
    TStopwatch watch;
    f();
    best = std::min(best, watch.Seconds());
  }
  return best;
}

int64_t MemmemCount(const TKText& text, std::string_view pattern) {
  int64_t count = 0;
  const char* p = text.Data();
  const char* end = text.End();
  while (const char* hit = static_cast<const char*>(memmem(p, size_t(end - p), pattern.data(), pattern.size()))) {
    ++count;
    p = hit + 1;
  }
  return count;
}

int64_t MemchrCount(const TKText& text, char c) {
  int64_t count = 0;
  const char* p = text.Data();
  const char* end = text.End();
  while (const char* hit = static_cast<const char*>(std::memchr(p, c, size_t(end - p)))) {
    ++count;
    p = hit + 1;
  }
  return count;
}

// A bare loop of pcre2_jit_match over the buffer, with the finder's flags and restart rule.
int64_t PCRE2Count(const TKText& text, const std::string& pattern, bool caseSensitive) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (caseSensitive ? 0 : PCRE2_CASELESS);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                   &offset, nullptr);
  if (code == nullptr) return -1;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack_assign(context, nullptr, stack);
  int64_t count = 0;
  size_t from = 0;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.Data());
  while (from <= text.Size() && pcre2_jit_match(code, subject, text.Size(), from, 0, data, context) >= 0) {
    ++count;
    from = pcre2_get_ovector_pointer(data)[0] + 1;
  }
  pcre2_match_context_free(context);
  pcre2_jit_stack_free(stack);
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return count;
}

// The peak resident size of this process; ResetPeak starts a new peak (Linux's clear_refs).
int64_t PeakRSSBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

bool Installed(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs argv with its output thrown away; seconds, or -1 when it could not run.
double TimeProgram(const std::vector<std::string>& argv) {
  TStopwatch watch;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;  // 1: no match, for rg
  return watch.Seconds();
}

// A feed of records with nested users, for the JSONPath figures.
bool WriteFeed(const std::filesystem::path& path, int64_t size) {
  std::ofstream out(path, std::ios::binary);
  out << "[\n";
  int64_t written = 2;
  std::string record;
  for (int64_t id = 0; written < size - 200; ++id) {
    record = "{\"id\":" + std::to_string(id) + ",\"user\":{\"name\":\"user " + std::to_string(id % 9973) +
             "\",\"id\":" + std::to_string(id % 9973) + ",\"verified\":" + (id % 3 ? "true" : "false") +
             "},\"text\":\"Line " + std::to_string(id) +
             " of the feed\",\"tags\":[\"a\",\"b\"],\"reply\":null,\"score\":" + std::to_string(id % 100) + ".5},\n";
    out << record;
    written += int64_t(record.size());
  }
  out << "{}]";
  return bool(out);
}

struct TFigures {
  std::vector<std::string> Table;  // the human table on stderr
  void Add(const std::string& name, double seconds, const std::string& reference, double referenceSeconds,
           int64_t bytes) {
    PrintFigure(name, seconds, reference, referenceSeconds, bytes);
    char line[256];
    std::snprintf(line, sizeof line, "  %-34s %9.4f s   %-28s %9.4f s   ratio %6.2f", name.c_str(), seconds,
                  reference.c_str(), referenceSeconds, referenceSeconds > 0 ? seconds / referenceSeconds : 0.0);
    Table.push_back(line);
  }
};

// Time from Terminate to the end notice of a running search.
double StopLatency(const TKTextRef& text, const std::string& pattern, TKStringFinderOptions options) {
  RegisterJSONFinder();
  auto sink = std::make_shared<TBenchFinderSink>();
  TKStringFinderArgs args;
  args.Text = text;
  args.Pattern = pattern;
  args.Sink = sink;
  args.Options = options;
  args.Store = std::make_shared<TKResultBlocks>(int64_t(text->Size()) + 1);
  const TKThreadHandle handle = FinderClasses[kfJSON](std::move(args));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  TStopwatch watch;
  handle.Terminate();
  sink->Wait();
  return watch.Seconds();
}

// Time from Terminate to the end notice of a running statistics thread; reported tells whether
// it made a report all the same.
double StatsStopLatency(const TKTextRef& text, bool& reported) {
  auto sink = std::make_shared<TBenchInfoSink>();
  const TKThreadHandle handle = TKJSONInfoThread::Create(text, sink);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  TStopwatch watch;
  handle.Terminate();
  sink->Wait();
  reported = sink->HasInfo;
  return watch.Seconds();
}

}  // namespace

int RunFind(const TBenchArgs& args) {
  std::string file, pattern;
  TKStringFinderOptions options = 0;
  bool offsets = false;
  for (const std::string& arg : args) {
    if (arg == "--regex") options |= FinderOptionBit(ksfoRegex);
    else if (arg == "--case-sensitive") options |= FinderOptionBit(ksfoCaseSensitive);
    else if (arg == "--offsets") offsets = true;
    else if (file.empty()) file = arg;
    else if (pattern.empty()) pattern = arg;
    else return ExitUsage;
  }
  if (file.empty() || pattern.empty()) {
    std::fprintf(stderr, "usage: kv-bench find FILE TEXT [--regex] [--case-sensitive] [--offsets]\n");
    return ExitUsage;
  }
  std::string error;
  TKTextRef text = LoadText(file, error);
  if (!text) return Refused("find", error);
  const TSearchRun run = RunSearch(text, pattern, options);
  TJSONLine line;
  line.Add("op", "find").Add("count", run.Sink->Count).Add("seconds", run.Seconds);
  line.Add("first_report_seconds", run.Sink->FirstReportSeconds).Add("invalid", run.Sink->Invalid);
  if (run.Sink->Invalid) {
    // The finder only marks the search; the engine's message comes from compiling once more.
    if (!HasFinderOption(options, ksfoRegex) ||
        TKRegex::Compile(pattern, HasFinderOption(options, ksfoCaseSensitive), &error) != nullptr)
      error = "The expression reached its match limit";
    line.Add("error", error);
  }
  if (offsets) line.AddRaw("offsets", OffsetsJSON(run, *text));
  line.Print();
  return run.Sink->Invalid ? ExitRefused : ExitOk;
}

int RunJSONPath(const TBenchArgs& args) {
  std::string file, expression;
  bool offsets = false;
  // An empty expression is one the engine refuses, not a missing one.
  size_t given = 0;
  for (const std::string& arg : args) {
    if (arg == "--offsets") offsets = true;
    else if (given == 0) file = arg, ++given;
    else if (given == 1) expression = arg, ++given;
    else return ExitUsage;
  }
  if (given < 2 || file.empty()) {
    std::fprintf(stderr, "usage: kv-bench jsonpath FILE EXPR [--offsets]\n");
    return ExitUsage;
  }
  std::string error;
  TKTextRef text = LoadText(file, error);
  if (!text) return Refused("jsonpath", error);
  const TSearchRun run = RunSearch(text, expression, FinderOptionBit(ksfoPath));
  // The finder keeps the parser's message to itself (the view shows only that the search is
  // invalid); the message printed here comes from parsing the expression once more.
  if (run.Sink->Invalid) {
    try {
      TKJSONPath path;
      error = path.Parse(expression) ? "JSONPath walk failed" : "JSONPath without steps";
    } catch (const TKException& e) {
      error = e.what();
    }
  }
  TJSONLine line;
  line.Add("op", "jsonpath").Add("count", run.Sink->Count).Add("seconds", run.Seconds);
  line.Add("invalid", run.Sink->Invalid).Add("error", error);
  if (offsets) line.AddRaw("offsets", OffsetsJSON(run, *text));
  line.Print();
  return run.Sink->Invalid ? ExitRefused : ExitOk;
}

int RunStats(const TBenchArgs& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kv-bench stats FILE\n");
    return ExitUsage;
  }
  // The viewer counts only a document it opened: one it refuses gets its own message.
  const std::string refused = OpenRefusal(args[0]);
  if (!refused.empty()) return Refused("stats", refused);
  std::string error;
  TKTextRef text = LoadText(args[0], error);
  if (!text) return Refused("stats", error);
  TKJSONInfo info;
  double seconds = 0;
  if (!RunInfo(text, info, seconds)) return Refused("stats", std::string(TKProvider::NotCountedMessage));
  TJSONLine line;
  line.Add("op", "stats").Add("seconds", seconds);
  line.Add("Count", info.Count).Add("ObjectCount", info.ObjectCount).Add("ArrayCount", info.ArrayCount);
  line.Add("StringCount", info.StringCount).Add("NumberCount", info.NumberCount);
  line.Add("BooleanCount", info.BooleanCount).Add("NullCount", info.NullCount);
  line.Print();
  return ExitOk;
}

bool BenchSearch(const TBenchSuiteOptions& options) {
  const int64_t size = options.Quick ? (32ll << 20) : (512ll << 20);
  const int rounds = options.Quick ? 1 : 3;
  const std::filesystem::path file = options.WorkDir / "search.json";
  if (!WriteGeneratedJSON(file, size)) return false;
  std::string error;
  TKTextRef text = LoadText(file.string(), error);
  if (!text) return false;
  const int64_t bytes = int64_t(text->Size());
  TFigures figures;
  bool ok = true;
  auto check = [&ok](bool good, const char* what) {
    if (!good) {
      std::fprintf(stderr, "kv-bench bench: %s gave a wrong result\n", what);
      ok = false;
    }
  };
  const TKStringFinderOptions CaseSensitive = FinderOptionBit(ksfoCaseSensitive);
  const TKStringFinderOptions Regex = FinderOptionBit(ksfoRegex);

  // Plain searches for a rare literal against memmem over the same bytes.
  const std::string literal = "\"id\":200000,";
  const std::string folded = "\"ID\":200000,";
  int64_t expected = 0;
  const double memmemSeconds = Best(rounds, [&] { expected = MemmemCount(*text, literal); });
  check(expected == 1, "the rare literal");
  TSearchRun run;
  double seconds = Best(rounds, [&] { run = RunSearch(text, literal, CaseSensitive); });
  check(run.Sink->Count == expected, "find case-sensitive");
  figures.Add("find case-sensitive literal", seconds, "memmem", memmemSeconds, bytes);
  seconds = Best(rounds, [&] { run = RunSearch(text, folded, 0); });
  check(run.Sink->Count == expected, "find case-blind");
  figures.Add("find case-blind literal", seconds, "memmem", memmemSeconds, bytes);

  // Regular expressions against a bare pcre2_jit_match loop.
  struct TRegexCase {
    const char* Name;
    std::string Pattern;
  };
  const TRegexCase regexes[] = {
      {"regex literal", literal},
      {"regex (?i) literal", "(?i)" + folded},
      {"regex id with 15+ digits", "\"id\":\\s*[0-9]{15,}"},
  };
  for (const auto& c : regexes) {
    int64_t reference = 0;
    const double referenceSeconds = Best(rounds, [&] { reference = PCRE2Count(*text, c.Pattern, true); });
    seconds = Best(rounds, [&] { run = RunSearch(text, c.Pattern, Regex | CaseSensitive); });
    check(run.Sink->Count == reference && !run.Sink->Invalid, c.Name);
    figures.Add(c.Name, seconds, "pcre2_jit_match loop", referenceSeconds, bytes);
  }

  // Runs of matches: in a long number, word or base64 blob every byte starts a match that runs
  // to the run's end. Each search is set beside a plain find over the same document (one pass
  // of the text), and a plain find that stores as many results tells what the results cost.
  {
    struct TRunCase {
      const char* Name;
      const char* Pattern;
      const char* Alphabet;
    };
    const TRunCase runCases[] = {
        {"regex \\w+ on letters", "\\w+", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"regex [0-9]+ on a number", "[0-9]+", "0123456789"},
        {"regex [A-Za-z0-9+/]+ on base64", "[A-Za-z0-9+/]+",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    };
    for (const int64_t runBytes : {int64_t(128) << 10, int64_t(1) << 20}) {
      for (const auto& c : runCases) {
        const std::string_view alphabet = c.Alphabet;
        std::string document = "{\"run\":\"";
        uint32_t state = 12345;
        for (int64_t i = 0; i < runBytes; ++i) {
          state = state * 1103515245u + 12345u;
          document += alphabet[(state >> 16) % alphabet.size()];
        }
        document += "\"}";
        // Every byte of the class starts a match: those of the run and of the member name.
        int64_t expectedStarts = 0;
        for (const char b : document) expectedStarts += alphabet.find(b) != std::string_view::npos;
        TKTextRef runText = TKText::FromString(std::move(document));
        const double plainSeconds = Best(rounds, [&] { run = RunSearch(runText, literal, CaseSensitive); });
        check(run.Sink->Count == 0, "the plain find over the run");
        std::string same(size_t(expectedStarts), 'e');
        TKTextRef sameText = TKText::FromString(std::move(same));
        const double sameHitsSeconds = Best(rounds, [&] { run = RunSearch(sameText, "e", CaseSensitive); });
        check(run.Sink->Count == expectedStarts, "the plain find with as many hits");
        seconds = Best(rounds, [&] { run = RunSearch(runText, c.Pattern, Regex | CaseSensitive); });
        check(run.Sink->Count == expectedStarts && !run.Sink->Invalid, c.Name);
        const std::string name = std::string(c.Name) + " (" + std::to_string(runBytes >> 10) + " KiB)";
        figures.Add(name, seconds, "plain find, same text", plainSeconds, int64_t(runText->Size()));
        TJSONLine()
            .Add("name", name + " detail")
            .Add("count", run.Sink->Count)
            .Add("plain_find_as_many_hits_seconds", sameHitsSeconds)
            .Add("ratio_to_as_many_hits", seconds / sameHitsSeconds)
            .Print();
      }
    }
  }

  // A dense search: tens of millions of hits kept in blocks, as the view keeps them. The first
  // run gives the memory figures; its time, which depends most on how readily the kernel hands
  // out fresh pages, is printed with them, and the figure is the best run as elsewhere.
  for (const char* dense : {"e", ","}) {
    int64_t reference = 0;
    const double referenceSeconds = Best(rounds, [&] { reference = MemchrCount(*text, dense[0]); });
    ResetPeak();
    const int64_t before = PeakRSSBytes();
    run = RunSearch(text, dense, CaseSensitive);
    const int64_t peak = PeakRSSBytes();
    check(run.Sink->Count == reference, "the dense search");
    TJSONLine()
        .Add("name", std::string("find dense \"") + dense + "\" detail")
        .Add("count", run.Sink->Count)
        .Add("first_run_seconds", run.Seconds)
        .Add("first_report_seconds", run.Sink->FirstReportSeconds)
        .Add("first_result_seconds", run.Sink->FirstResultSeconds)
        .Add("result_block_bytes", run.Store->MappedBytes())
        .Add("peak_rss_growth_bytes", peak - before)
        .Print();
    double best = run.Seconds;
    for (int round = 1; round < rounds; ++round) {
      run = {};
      run = RunSearch(text, dense, CaseSensitive);
      best = std::min(best, run.Seconds);
    }
    figures.Add(std::string("find dense \"") + dense + "\"", best, "memchr count", referenceSeconds, bytes);
    run = {};
  }

  // Statistics against simdjson's parse of the same bytes.
  TKJSONInfo info;
  bool counted = false;
  double threadSeconds = 0;
  seconds = Best(rounds, [&] { counted = RunInfo(text, info, threadSeconds); });
  check(counted && info.Count > 0, "the statistics");
#ifdef KV_HAVE_SIMDJSON
  {
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text->Data(), text->Size());
    bool parsed = false;
    const double simdSeconds = Best(rounds, [&] { parsed = parser.parse(padded).error() == simdjson::SUCCESS; });
    check(parsed, "simdjson");
    figures.Add("stats", seconds, "simdjson dom parse", simdSeconds, bytes);
  }
#else
  figures.Add("stats", seconds, "simdjson (not installed)", 0, bytes);
#endif

  // JSONPath on a feed, beside jq on the same file.
  const int64_t feedSize = options.Quick ? (8ll << 20) : (128ll << 20);
  const std::filesystem::path feedFile = options.WorkDir / "feed.json";
  if (!WriteFeed(feedFile, feedSize)) return false;
  TKTextRef feed = LoadText(feedFile.string(), error);
  if (!feed) return false;
  const bool haveJq = Installed("jq");
  struct TPathCase {
    const char* Expression;
    const char* JqFilter;
  };
  const TPathCase paths[] = {
      {"$..id", "[..|objects|.id|select(.!=null)]|length"},
      {"$[*].user.name", "[.[].user.name|select(.!=null)]|length"},
  };
  // One statistics pass over the feed: a walk that reads each value once costs about as much.
  double feedStatsSeconds = 0;
  TKJSONInfo feedInfo;
  Best(rounds, [&] {
    double s = 0;
    check(RunInfo(feed, feedInfo, s), "the feed's statistics");
    if (feedStatsSeconds == 0 || s < feedStatsSeconds) feedStatsSeconds = s;
  });
  for (const char* expression : {"$..id", "$..*"}) {
    seconds = Best(rounds, [&] { run = RunSearch(feed, expression, FinderOptionBit(ksfoPath)); });
    check(run.Sink->Count > 0 && !run.Sink->Invalid, expression);
    if (std::string_view(expression) == "$..*")
      check(run.Sink->Count == feedInfo.Count, "$..* reports every member and item");
    figures.Add(std::string("jsonpath ") + expression + " vs stats", seconds, "statistics pass", feedStatsSeconds,
                int64_t(feed->Size()));
  }
  for (const auto& c : paths) {
    seconds = Best(rounds, [&] { run = RunSearch(feed, c.Expression, FinderOptionBit(ksfoPath)); });
    check(run.Sink->Count > 0 && !run.Sink->Invalid, c.Expression);
    const double jqSeconds = haveJq ? TimeProgram({"jq", c.JqFilter, feedFile.string()}) : 0;
    figures.Add(std::string("jsonpath ") + c.Expression, seconds, haveJq ? "jq" : "jq (not installed)", jqSeconds,
                int64_t(feed->Size()));
    TJSONLine()
        .Add("name", std::string("jsonpath ") + c.Expression + " detail")
        .Add("count", run.Sink->Count)
        .Add("bytes_per_second", double(feed->Size()) / seconds)
        .Print();
  }
  // Stopping a regular expression whose every start runs long, on the feed and on words.
  figures.Add("stop regex [0-9]+ on the feed", StopLatency(feed, "[0-9]+", Regex), "limit 10 ms", 0.010, -1);
  feed.reset();
  {
    std::string words;
    words.reserve(8u << 20);
    static const char* const Words[] = {"alpha", "beta", "gamma", "delta", "key", "lorem", "ipsum", "dolor"};
    for (uint32_t i = 0; words.size() < (8u << 20); ++i) {
      words += Words[(i * 2654435761u) >> 29];
      words += ' ';
    }
    figures.Add("stop regex (?:\\w|\\s)+y on words", StopLatency(TKText::FromString(std::move(words)), "(?:\\w|\\s)+y", Regex),
                "limit 10 ms", 0.010, -1);
  }

  // A million levels of nesting: the descendant steps read each value once.
  {
    const int64_t depth = 1'000'000;
    std::string nested;
    nested.reserve(size_t(depth) * 6 + 1);
    for (int64_t i = 0; i < depth; ++i) nested += "{\"x\":";
    nested += '7';
    nested.append(size_t(depth), '}');
    TKTextRef deep = TKText::FromString(std::move(nested));
    double statsSeconds = 0;
    TKJSONInfo deepInfo;
    check(RunInfo(deep, deepInfo, statsSeconds), "the nested document's statistics");
    seconds = Best(1, [&] { run = RunSearch(deep, "$..x", FinderOptionBit(ksfoPath)); });
    check(run.Sink->Count == depth, "$..x on a million levels");
    figures.Add("jsonpath $..x on 10^6 levels", seconds, "statistics pass", statsSeconds, int64_t(deep->Size()));
  }

  // ripgrep on the search document.
  if (Installed("rg")) {
    struct TRgCase {
      const char* Name;
      std::string Pattern;
      TKStringFinderOptions Options;
      std::vector<std::string> Argv;
    };
    const TRgCase rgCases[] = {
        {"find literal vs rg", literal, CaseSensitive, {"rg", "-c", "-F", literal, file.string()}},
        {"find case-blind vs rg -i", folded, 0, {"rg", "-c", "-i", "-F", folded, file.string()}},
        {"regex id 15+ digits vs rg", "\"id\":\\s*[0-9]{15,}", Regex | CaseSensitive,
         {"rg", "-c", "\"id\":\\s*[0-9]{15,}", file.string()}},
    };
    for (const auto& c : rgCases) {
      seconds = Best(rounds, [&] { run = RunSearch(text, c.Pattern, c.Options); });
      figures.Add(c.Name, seconds, "rg", Best(rounds, [&] { TimeProgram(c.Argv); }), bytes);
    }
  } else {
    std::fprintf(stderr, "kv-bench bench: ripgrep not installed, its figures are left out\n");
  }

  // Stop latency: told to stop while running, each thread ends within a few milliseconds.
  figures.Add("stop dense find", StopLatency(text, "e", CaseSensitive), "limit 10 ms", 0.010, -1);
  figures.Add("stop regex find", StopLatency(text, "[0-9]+", Regex), "limit 10 ms", 0.010, -1);
  figures.Add("stop jsonpath $..*", StopLatency(text, "$..*", FinderOptionBit(ksfoPath)), "limit 10 ms", 0.010, -1);
  bool reported = false;
  figures.Add("stop stats", StatsStopLatency(text, reported), "limit 10 ms", 0.010, -1);
  check(!reported || options.Quick, "a stopped statistics thread reported");
  {
    // The whole document as one member: the walk to "b" skips it in one go, and the count
    // reads it as one value.
    TKTextRef wrapped = TKText::FromString("{\"a\":" + std::string(text->View()) + ",\"b\":1}");
    figures.Add("stop jsonpath in one huge member", StopLatency(wrapped, "$.b", FinderOptionBit(ksfoPath)),
                "limit 10 ms", 0.010, -1);
    figures.Add("stop stats in one huge member", StatsStopLatency(wrapped, reported), "limit 10 ms", 0.010, -1);
    check(!reported || options.Quick, "a stopped statistics thread reported");
  }

  std::fprintf(stderr, "search figures (%lld MiB document):\n", static_cast<long long>(bytes >> 20));
  for (const auto& line : figures.Table) std::fprintf(stderr, "%s\n", line.c_str());
  return ok;
}

}  // namespace kv::bench
