// `kv-bench open`, `expand` and `export`, and the provider figures of `kv-bench bench`: loading
// and the root scan against simdjson's parser on the same bytes, the expansion of one huge
// member, the memory of ten million rows, and reformatted export against a plain write.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/kv_bench.h"
#include "viewer/json_provider.h"
#include "viewer/json_skip.h"

#ifdef KV_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace kv::bench {

namespace {

constexpr int Rounds = 3;  // each figure is the best of this many

// A size line of /proc/self/status ("VmHWM:", "VmRSS:") in bytes, or -1.
int64_t StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key))) * 1024;
  return -1;
}
// The process's peak resident set since the last ResetPeakRSS, and the current one.
int64_t PeakRSS() { return StatusBytes("VmHWM:"); }
int64_t CurrentRSS() { return StatusBytes("VmRSS:"); }
void ResetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak_rss_bytes that `kv-bench open FILE` reports from a process of its own, or -1.
int64_t ChildOpenPeakRSS(const std::string& file) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || file.find('\'') != std::string::npos) return -1;
  self[n] = 0;
  std::string command = "'";
  command.append(self).append("' open '").append(file).append("'");
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (::pclose(pipe) != 0) return -1;
  const std::string key = "\"peak_rss_bytes\":";
  const size_t at = output.find(key);
  return at == std::string::npos ? -1 : std::atoll(output.c_str() + at + key.size());
}

// What the view does for the provider: records the error box and times the load.
class TBenchView final : public TKProviderView {
 public:
  void ShowError(const std::string& message) override { Error = message; }
  void Close() override {
    if (Provider != nullptr) Provider->Close();
  }
  TKProvider* Provider = nullptr;
  std::string Error;
};

// The provider as the viewer runs it, with the start of the root scan marked.
class TTimedProvider final : public TKJSONProvider {
 public:
  double ScanStart = 0;
  TStopwatch Watch;

 protected:
  void DoScanProgress(double fraction) override {
    if (fraction == 0) ScanStart = Watch.Seconds();
  }
};

struct TOpened {
  TKPlainNodeTree Tree;
  TBenchView View;
  TTimedProvider Provider;
  bool Loaded = false;
  double LoadSeconds = 0;
  double ScanSeconds = 0;

  explicit TOpened(const std::string& path) {
    Provider.SetView(&View);
    Provider.SetViewer(&Tree);
    View.Provider = &Provider;
    Provider.Watch = TStopwatch();
    Loaded = Provider.LoadFromFile(path);
    const double total = Provider.Watch.Seconds();
    LoadSeconds = Provider.ScanStart;
    ScanSeconds = total - Provider.ScanStart;
    if (!Loaded && View.Error.empty()) View.Error = "File is not a valid JSON";
  }
  TVNode* Root() { return Tree.Store().Root(); }
};

// Expands every container below node down to depth levels (negative: all) with an explicit
// stack, as the tree's expansion does one node at a time. Returns the rows made.
int64_t ExpandAll(TKJSONProvider& provider, TVNode* node, int64_t depth) {
  int64_t rows = 0;
  std::vector<std::pair<TVNode*, int64_t>> stack;
  for (uint32_t i = 0; i < node->ChildCount; ++i) stack.emplace_back(node->Child(i), 1);
  rows += node->ChildCount;
  while (!stack.empty()) {
    auto [current, level] = stack.back();
    stack.pop_back();
    if (!current->HasChildren() || (depth >= 0 && level >= depth)) continue;
    provider.ScanNode(current);
    rows += current->ChildCount;
    for (uint32_t i = 0; i < current->ChildCount; ++i) stack.emplace_back(current->Child(i), level + 1);
  }
  return rows;
}

// The node with that node path, scanning along the way; null when there is none.
TVNode* FindNodeByPath(TKJSONProvider& provider, TKNodeTree& tree, const std::string& path) {
  TVNode* node = tree.Store().Root();
  if (path.empty()) return node;
  if (path[0] != '$') return nullptr;
  size_t at = 1;
  while (at < path.size()) {
    if (node->ChildCount == 0 && node != tree.Store().Root()) provider.ScanNode(node);
    TVNode* next = nullptr;
    size_t nextAt = 0;
    for (uint32_t i = 0; i < node->ChildCount; ++i) {
      const std::string full = tree.GetNodePath(node->Child(i));
      const std::string own = tree.GetNodePath(node) ;
      const std::string step = full.substr(own.empty() ? 1 : own.size());
      if (path.compare(at, step.size(), step) == 0 && (at + step.size() == path.size() || path[at + step.size()] == '.') &&
          step.size() > nextAt) {
        next = node->Child(i);
        nextAt = step.size();
      }
    }
    if (next == nullptr) return nullptr;
    node = next;
    at += nextAt;
  }
  return node;
}

// The bytes of a file written through the export writer, timed.
struct TExported {
  double Seconds = 0;
  int64_t Bytes = -1;
};
TExported TimeExport(TKJSONProvider& provider, const TVNode* node, TKFormat format, TKTextFormat textFormat,
                     const std::string& out) {
  TExported result;
  TStopwatch watch;
  try {
    WriteFileReplacing(out, [&](TTextWriter& writer) {
      provider.WriteValue(writer, node, format, textFormat);
      result.Bytes = writer.BytesWritten();
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv-bench export: %s\n", e.what());
    result.Bytes = -1;
  }
  result.Seconds = watch.Seconds();
  return result;
}

bool ParseFormArgs(const std::string& form, TKFormat& format, TKTextFormat& textFormat) {
  format = kfJSON;
  textFormat = ktfSimple;
  if (form == "simple") return true;
  if (form == "minified") return textFormat = ktfMinified, true;
  if (form == "formatted") return textFormat = ktfFormatted, true;
  if (form == "xml") return format = kfXML, true;
  return false;
}

int PrintRefused(std::string_view op, const std::string& error) {
  TJSONLine().Add("op", op).Add("error", error).Print();
  return ExitRefused;
}

// ---------------------------------------------------------------------------------------------
// Generated documents

// Streams text into a file in 1 MiB pieces.
class TFileFiller {
 public:
  explicit TFileFiller(const std::filesystem::path& path)
      : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~TFileFiller() { Close(); }
  void Add(std::string_view text) {
    m_chunk.append(text);
    m_written += static_cast<int64_t>(text.size());
    if (m_chunk.size() >= (1 << 20)) Flush();
  }
  int64_t Written() const { return m_written; }
  bool Close() {
    if (m_fd < 0) return m_ok;
    Flush();
    m_ok = ::close(m_fd) == 0 && m_ok;
    m_fd = -1;
    return m_ok;
  }

 private:
  void Flush() {
    const char* p = m_chunk.data();
    size_t left = m_chunk.size();
    while (m_ok && left > 0) {
      const ssize_t count = ::write(m_fd, p, left);
      if (count <= 0) {
        m_ok = false;
        break;
      }
      p += count;
      left -= static_cast<size_t>(count);
    }
    m_chunk.clear();
  }
  int m_fd;
  bool m_ok = m_fd >= 0;
  std::string m_chunk;
  int64_t m_written = 0;
};

// (a) a feed of posts: mostly strings, with escapes, nested users and entity lists.
bool WriteFeed(const std::filesystem::path& path, int64_t size, int64_t* records) {
  TFileFiller out(path);
  out.Add("{\"statuses\":[");
  char record[1024];
  int64_t id = 0;
  for (; out.Written() < size - 1100; ++id) {
    const int n = std::snprintf(
        record, sizeof record,
        "%s{\"created_at\":\"Mon Sep 24 03:35:21 +0000 2012\",\"id\":%lld,\"id_str\":\"%lld\","
        "\"text\":\"@user%lld Thanks for the \\\"kind\\\" words \\u2014 see you at the meetup on the 5th! "
        "#json #viewer https:\\/\\/example.com\\/p\\/%lld\",\"source\":\"<a href=\\\"http:\\/\\/example.com\\\" "
        "rel=\\\"nofollow\\\">Example for Android<\\/a>\",\"truncated\":false,\"user\":{\"id\":%lld,"
        "\"name\":\"Name %lld\",\"screen_name\":\"screen_%lld\",\"location\":\"Somewhere, Earth\","
        "\"description\":\"Writes about data formats, large files and the tools that open them.\","
        "\"followers_count\":%lld,\"lang\":\"en\"},\"entities\":{\"hashtags\":[{\"text\":\"json\",\"indices\":[60,65]},"
        "{\"text\":\"viewer\",\"indices\":[66,73]}],\"urls\":[],\"user_mentions\":[{\"screen_name\":\"user%lld\","
        "\"indices\":[0,9]}]},\"retweet_count\":%lld,\"favorited\":false,\"lang\":\"en\"}",
        id == 0 ? "" : ",", static_cast<long long>(id), static_cast<long long>(id), static_cast<long long>(id % 977),
        static_cast<long long>(id), static_cast<long long>(id * 7), static_cast<long long>(id),
        static_cast<long long>(id), static_cast<long long>(id % 10007), static_cast<long long>(id % 977),
        static_cast<long long>(id % 50));
    out.Add(std::string_view(record, static_cast<size_t>(n)));
  }
  out.Add("],\"search_metadata\":{\"count\":");
  out.Add(std::to_string(id));
  out.Add("}}");
  if (records != nullptr) *records = id;
  return out.Close();
}

// (b) pretty-printed measurements: numbers, two-space indentation, one value per line.
bool WriteMeasurements(const std::filesystem::path& path, int64_t size) {
  TFileFiller out(path);
  out.Add("[\n");
  char record[512];
  for (int64_t id = 0; out.Written() < size - 600; ++id) {
    const double x = static_cast<double>(id % 100000) * 0.0123 - 600.0;
    const int n = std::snprintf(record, sizeof record,
                                "%s  {\n    \"id\": %lld,\n    \"x\": %.6f,\n    \"y\": %.9e,\n    \"z\": -%lld.5,\n"
                                "    \"values\": [\n      %lld,\n      %.3f,\n      %lld,\n      1e-7\n    ]\n  }",
                                id == 0 ? "" : ",\n", static_cast<long long>(id), x, x * 1234.5,
                                static_cast<long long>(id % 1000), static_cast<long long>(id * 31 % 65536),
                                x / 7.0, static_cast<long long>(-id));
    out.Add(std::string_view(record, static_cast<size_t>(n)));
  }
  out.Add("\n]\n");
  return out.Close();
}

// (c) a root array of small objects.
bool WriteSmallObjects(const std::filesystem::path& path, int64_t count) {
  TFileFiller out(path);
  out.Add("[");
  char record[128];
  for (int64_t id = 0; id < count; ++id) {
    const int n = std::snprintf(record, sizeof record, "%s{\"i\":%lld,\"ok\":%s}", id == 0 ? "" : ",",
                                static_cast<long long>(id), id % 3 ? "true" : "false");
    out.Add(std::string_view(record, static_cast<size_t>(n)));
  }
  out.Add("]");
  return out.Close();
}

// (d) a small root with one huge member: an array of short records.
bool WriteHugeMember(const std::filesystem::path& path, int64_t memberSize, int64_t* items) {
  TFileFiller out(path);
  out.Add("{\"meta\":{\"version\":3,\"source\":\"bench\"},\"data\":[");
  const int64_t start = out.Written();
  char record[128];
  int64_t id = 0;
  for (; out.Written() - start < memberSize - 64; ++id) {
    const int n = std::snprintf(record, sizeof record, "%s{\"k\":\"key%lld\",\"v\":[%lld,%lld]}", id == 0 ? "" : ",",
                                static_cast<long long>(id), static_cast<long long>(id % 97),
                                static_cast<long long>(id * 3));
    out.Add(std::string_view(record, static_cast<size_t>(n)));
  }
  out.Add("],\"tail\":true}");
  if (items != nullptr) *items = id;
  return out.Close();
}

// ---------------------------------------------------------------------------------------------
// References

// simdjson's DOM parse of the same bytes: load (file into a padded buffer) and parse seconds.
struct TSimdjsonTiming {
  double LoadSeconds = -1;
  double ParseSeconds = -1;
  bool Valid = false;
};
TSimdjsonTiming TimeSimdjson(const std::string& path) {
  TSimdjsonTiming timing;
#ifdef KV_HAVE_SIMDJSON
  for (int round = 0; round < Rounds; ++round) {
    TStopwatch loadWatch;
    simdjson::padded_string text;
    if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS) return timing;
    const double load = loadWatch.Seconds();
    simdjson::dom::parser parser;
    TStopwatch parseWatch;
    simdjson::dom::element root;
    const bool ok = parser.parse(text).get(root) == simdjson::SUCCESS;
    const double parse = parseWatch.Seconds();
    if (!ok) return timing;
    timing.Valid = true;
    if (round == 0 || load + parse < timing.LoadSeconds + timing.ParseSeconds) {
      timing.LoadSeconds = load;
      timing.ParseSeconds = parse;
    }
  }
#else
  (void)path;
#endif
  return timing;
}

// The plain write of n bytes into a new file, 1 MiB at a time.
// As the export writes: a temporary file beside the target, synced, then renamed over it.
double TimePlainWrite(const std::string& path, int64_t bytes) {
  std::string chunk(1 << 20, ' ');
  const std::string temporary = path + ".tmp";
  TStopwatch watch;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  for (int64_t left = bytes; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) break;
    left -= static_cast<int64_t>(n);
  }
  ::fdatasync(fd);
  ::close(fd);
  ::rename(temporary.c_str(), path.c_str());
  return watch.Seconds();
}

// Load plus root scan, best of the rounds, with the scan's rows checked.
struct TOpenTiming {
  double LoadSeconds = 0;
  double ScanSeconds = 0;
  int64_t Rows = -1;
};
TOpenTiming TimeOpen(const std::string& path) {
  TOpenTiming best;
  for (int round = 0; round < Rounds; ++round) {
    TOpened opened(path);
    if (!opened.Loaded) return {};
    if (round == 0 || opened.LoadSeconds + opened.ScanSeconds < best.LoadSeconds + best.ScanSeconds)
      best = {opened.LoadSeconds, opened.ScanSeconds, opened.Root()->ChildCount};
  }
  return best;
}

bool BenchOpenFigures(const std::string& name, const std::string& path, int64_t size, int64_t rows) {
  const TOpenTiming open = TimeOpen(path);
  if (open.Rows != rows) {
    std::fprintf(stderr, "kv-bench bench: %s gave %lld rows, expected %lld\n", name.c_str(),
                 static_cast<long long>(open.Rows), static_cast<long long>(rows));
    return false;
  }
  const TSimdjsonTiming simd = TimeSimdjson(path);
  if (simd.Valid) {
    PrintFigure(name + "_root_scan", open.ScanSeconds, "simdjson dom parse of the same bytes", simd.ParseSeconds, size);
    PrintFigure(name + "_load_and_scan", open.LoadSeconds + open.ScanSeconds,
                "simdjson padded_string::load and dom parse", simd.LoadSeconds + simd.ParseSeconds, size);
  } else {
    std::fprintf(stderr, "kv-bench bench: no simdjson reference for %s\n", name.c_str());
    PrintFigure(name + "_root_scan", open.ScanSeconds, "none", NAN, size);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Subcommands

int RunOpen(const TBenchArgs& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kv-bench open FILE\n");
    return ExitUsage;
  }
  ResetPeakRSS();
  TOpened opened(args[0]);
  if (!opened.Loaded) return PrintRefused("open", opened.View.Error);
  TJSONLine()
      .Add("op", "open")
      .Add("bytes", opened.Provider.DataLength())
      .Add("load_seconds", opened.LoadSeconds)
      .Add("scan_seconds", opened.ScanSeconds)
      .Add("rows", static_cast<int64_t>(opened.Root()->ChildCount))
      .Add("peak_rss_bytes", PeakRSS())
      .Print();
  return ExitOk;
}

int RunExpand(const TBenchArgs& args) {
  int64_t depth = -1;
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--depth" && i + 1 < args.size()) {
      depth = std::atoll(args[++i].c_str());
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: kv-bench expand FILE [--depth N]\n");
    return ExitUsage;
  }
  ResetPeakRSS();
  TOpened opened(file);
  if (!opened.Loaded) return PrintRefused("expand", opened.View.Error);
  TStopwatch watch;
  const int64_t rows = ExpandAll(opened.Provider, opened.Root(), depth);
  const double seconds = watch.Seconds();
  TJSONLine()
      .Add("op", "expand")
      .Add("rows", rows)
      .Add("seconds", seconds)
      .Add("peak_rss_bytes", PeakRSS())
      .Print();
  return ExitOk;
}

int RunExport(const TBenchArgs& args) {
  std::string file, form, out, path;
  bool usage = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--form" && hasValue)
      form = args[++i];
    else if (arg == "--out" && hasValue)
      out = args[++i];
    else if (arg == "--path" && hasValue)
      path = args[++i];
    else if (file.empty() && arg.rfind("--", 0) != 0)
      file = arg;
    else
      usage = true;
  }
  TKFormat format;
  TKTextFormat textFormat;
  if (usage || file.empty() || out.empty() || !ParseFormArgs(form, format, textFormat)) {
    std::fprintf(stderr, "usage: kv-bench export FILE --form simple|minified|formatted|xml --out OUT [--path NODEPATH]\n");
    return ExitUsage;
  }
  TOpened opened(file);
  if (!opened.Loaded) return PrintRefused("export", opened.View.Error);
  const TVNode* node = FindNodeByPath(opened.Provider, opened.Tree, path);
  if (node == nullptr) return PrintRefused("export", "No node at " + path);
  const TExported exported = TimeExport(opened.Provider, node, format, textFormat, out);
  if (exported.Bytes < 0) return PrintRefused("export", std::string(ExportErrorMessage));
  TJSONLine().Add("op", "export").Add("bytes_out", exported.Bytes).Add("seconds", exported.Seconds).Print();
  return ExitOk;
}

// ---------------------------------------------------------------------------------------------
// The suite

bool BenchProvider(const TBenchSuiteOptions& options) {
  const int64_t scale = options.Quick ? 8 : 1;
  const std::filesystem::path& dir = options.WorkDir;
  bool ok = true;

  {  // (a) string-heavy and (b) pretty-printed numbers: load plus root scan against simdjson
    const int64_t size = (int64_t{512} << 20) / scale;
    int64_t records = 0;
    const std::string feed = (dir / "feed.json").string();
    if (!WriteFeed(feed, size, &records)) return false;
    ok = BenchOpenFigures("open_feed_" + std::to_string(size >> 20) + "MiB", feed, size, 2) && ok;
    {
      // The root scan above read one member that covers nearly all bytes; expanding it skips
      // every record once more.
      TOpened opened(feed);
      TStopwatch watch;
      const bool scanned = opened.Loaded && opened.Provider.ScanNode(opened.Root()->Child(0));
      const double seconds = watch.Seconds();
      if (!scanned || opened.Root()->Child(0)->ChildCount != records) return false;
      const TSimdjsonTiming simd = TimeSimdjson(feed);
      PrintFigure("expand_feed_statuses", seconds, "simdjson dom parse of the whole file", simd.ParseSeconds, size);
    }
    std::filesystem::remove(feed);

    const std::string numbers = (dir / "numbers.json").string();
    if (!WriteMeasurements(numbers, size)) return false;
    int64_t items = 0;
    {
      TOpened opened(numbers);
      items = opened.Loaded ? opened.Root()->ChildCount : -1;
    }
    ok = items > 0 && BenchOpenFigures("open_numbers_" + std::to_string(size >> 20) + "MiB", numbers, size, items) && ok;
    std::filesystem::remove(numbers);
  }

  {  // (c) ten million small objects: time, peak memory and bytes per row
    const int64_t count = 10000000 / scale;
    const std::string small = (dir / "small.json").string();
    if (!WriteSmallObjects(small, count)) return false;
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(small));
    ok = BenchOpenFigures("open_" + std::to_string(count) + "_objects", small, size, count) && ok;
    // The peak is taken in a fresh process: this one has held far larger documents already.
    const int64_t peak = ChildOpenPeakRSS(small);
    {
      const int64_t before = CurrentRSS();
      TOpened opened(small);
      const int64_t held = CurrentRSS() - before;
      if (!opened.Loaded || opened.Root()->ChildCount != count || peak < 0) return false;
      TJSONLine()
          .Add("name", "rows_" + std::to_string(count) + "_objects")
          .Add("rows", count)
          .Add("text_bytes", size)
          .Add("peak_rss_bytes", peak)
          .Add("held_rss_bytes", held)
          .Add("bytes_per_row", static_cast<double>(held - size) / static_cast<double>(count))
          .Add("peak_bytes_per_row", static_cast<double>(peak - size) / static_cast<double>(count))
          .Add("node_bytes", static_cast<int64_t>(sizeof(TVNode)))
          .Print();
    }
    std::filesystem::remove(small);
  }

  {  // (d) one 400 MiB member in a small root: its expansion
    const int64_t memberSize = (int64_t{400} << 20) / scale;
    int64_t items = 0;
    const std::string huge = (dir / "huge.json").string();
    if (!WriteHugeMember(huge, memberSize, &items)) return false;
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(huge));
    ok = BenchOpenFigures("open_huge_member", huge, size, 3) && ok;
    double best = 0;
    for (int round = 0; round < Rounds; ++round) {
      TOpened opened(huge);
      TStopwatch watch;
      TVNode* data = opened.Root()->Child(1);
      if (!opened.Loaded || !opened.Provider.ScanNode(data) || data->ChildCount != items) return false;
      const double seconds = watch.Seconds();
      if (round == 0 || seconds < best) best = seconds;
    }
    const TSimdjsonTiming simd = TimeSimdjson(huge);
    PrintFigure("expand_" + std::to_string(memberSize >> 20) + "MiB_member", best,
                "simdjson dom parse of the whole file", simd.ParseSeconds, memberSize);
    std::filesystem::remove(huge);
  }

  {  // minified and formatted output of a 100 MiB value against a plain write of as many bytes
    const int64_t size = (int64_t{100} << 20) / scale;
    const std::string source = (dir / "export.json").string();
    if (!WriteMeasurements(source, size)) return false;
    TOpened opened(source);
    if (!opened.Loaded) return false;
    const std::string out = (dir / "out.json").string();
    for (const TKTextFormat form : {ktfMinified, ktfFormatted, ktfSimple}) {
      // In turns, each into a file that does not exist yet, so both meet the same page cache.
      TExported best;
      double plain = 0;
      for (int round = 0; round < Rounds; ++round) {
        std::filesystem::remove(out);
        const TExported e = TimeExport(opened.Provider, opened.Root(), kfJSON, form, out);
        if (e.Bytes < 0) return false;
        if (round == 0 || e.Seconds < best.Seconds) best = e;
        std::filesystem::remove(out);
        const double s = TimePlainWrite(out, e.Bytes);
        if (round == 0 || s < plain) plain = s;
      }
      PrintFigure("export_" + std::to_string(size >> 20) + "MiB_" + GetEnumText(form), best.Seconds,
                  "write() of as many bytes, synced and renamed", plain, best.Bytes);
    }
    std::filesystem::remove(out);
    std::filesystem::remove(source);
  }
  return ok;
}

}  // namespace kv::bench
