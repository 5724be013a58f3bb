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

constexpr int Rounds = 3;  // each figure is the median of this many rounds (after a warm-up for references)

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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
    try {
      Loaded = Provider.LoadFromFile(path);
    } catch (const TKException& e) {
      View.Error = e.what();  // running out of memory while loading
    }
    const double total = Provider.Watch.Seconds();
    LoadSeconds = Provider.ScanStart;
    ScanSeconds = total - Provider.ScanStart;
    if (!Loaded && View.Error.empty()) {
      // The load gave no text and told nobody: the loader's own message says why.
      std::string error;
      LoadText(path, error);
      View.Error = error.empty() ? std::string(TKJSONProvider::InvalidJSONMessage) : error;
    }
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

// (a) a feed of posts, one root item each: mostly strings, with escapes, nested users and
// entity lists.
bool WriteFeed(const std::filesystem::path& path, int64_t size, int64_t* records) {
  TFileFiller out(path);
  out.Add("[");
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
  out.Add("]");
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

// simdjson on the document's own text (the same huge-page mapping the root scan reads, with
// the padding simdjson needs): its DOM parse, and its On-Demand API skipping the root's items.
// Each parser is allocated before the rounds; the figure is the median of warm rounds.
struct TSimdjsonTiming {
  double DomSeconds = NAN;
  double SkipSeconds = NAN;
  int64_t RootItems = -1;  // as the On-Demand skip counted them
  bool Valid = false;
};

#ifdef KV_HAVE_SIMDJSON
static_assert(TextPadding >= simdjson::SIMDJSON_PADDING);

// The root container's members or items, each skipped unread; -1 when simdjson refuses.
int64_t SkipRootItems(simdjson::ondemand::parser& parser, const TKText& text) {
  using namespace simdjson;
  padded_string_view view(text.Data(), text.Size(), text.Size() + TextPadding);
  ondemand::document doc;
  if (parser.iterate(view).get(doc) != SUCCESS) return -1;
  ondemand::json_type type;
  if (doc.type().get(type) != SUCCESS) return -1;
  int64_t count = 0;
  if (type == ondemand::json_type::array) {
    ondemand::array items;
    if (doc.get_array().get(items) != SUCCESS) return -1;
    for (auto item : items) {
      if (item.error() != SUCCESS) return -1;
      ++count;
    }
  } else if (type == ondemand::json_type::object) {
    ondemand::object members;
    if (doc.get_object().get(members) != SUCCESS) return -1;
    for (auto member : members) {
      if (member.error() != SUCCESS) return -1;
      ++count;
    }
  } else {
    return -1;
  }
  return count;
}
#endif

TSimdjsonTiming TimeSimdjson(const TKText& text) {
  TSimdjsonTiming timing;
#ifdef KV_HAVE_SIMDJSON
  simdjson::dom::parser dom;
  simdjson::ondemand::parser onDemand;
  if (dom.allocate(text.Size()) != simdjson::SUCCESS || onDemand.allocate(text.Size()) != simdjson::SUCCESS)
    return timing;
  std::vector<double> domRounds, skipRounds;
  for (int round = 0; round <= Rounds; ++round) {  // round 0 warms the parsers up
    TStopwatch domWatch;
    simdjson::dom::element root;
    if (dom.parse(reinterpret_cast<const uint8_t*>(text.Data()), text.Size(), false).get(root) != simdjson::SUCCESS)
      return timing;
    const double domSeconds = domWatch.Seconds();
    TStopwatch skipWatch;
    timing.RootItems = SkipRootItems(onDemand, text);
    const double skipSeconds = skipWatch.Seconds();
    if (timing.RootItems < 0) return timing;
    if (round == 0) continue;
    domRounds.push_back(domSeconds);
    skipRounds.push_back(skipSeconds);
  }
  timing.DomSeconds = Median(domRounds);
  timing.SkipSeconds = Median(skipRounds);
  timing.Valid = true;
#else
  (void)text;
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

// Load plus root scan as the viewer runs them: medians of the rounds, with the rows checked.
struct TOpenTiming {
  double LoadSeconds = 0;
  double ScanSeconds = 0;
  int64_t Rows = -1;
};
TOpenTiming TimeOpen(const std::string& path) {
  std::vector<double> loads, scans;
  int64_t rows = -1;
  for (int round = 0; round < Rounds; ++round) {
    TOpened opened(path);
    if (!opened.Loaded) return {};
    loads.push_back(opened.LoadSeconds);
    scans.push_back(opened.ScanSeconds);
    rows = opened.Root()->ChildCount;
  }
  return {Median(loads), Median(scans), rows};
}

// One figure with its target: the ratio must stay at or below limit.
void PrintTargetFigure(const std::string& name, double seconds, std::string_view reference, double referenceSeconds,
                       int64_t bytes, double limit, std::string_view target) {
  const double ratio = referenceSeconds > 0 ? seconds / referenceSeconds : NAN;
  TJSONLine()
      .Add("name", name)
      .Add("seconds", seconds)
      .Add("reference", reference)
      .Add("reference_seconds", referenceSeconds)
      .Add("ratio", ratio)
      .Add("bytes", bytes)
      .Add("target", target)
      .Add("met", ratio <= limit)
      .Print();
}

// Memory of `kv-bench open FILE` in a process of its own: its peak and what it holds after the
// open, both above what the process held before it. -1 when that process failed.
struct TOpenMemory {
  int64_t Peak = -1;
  int64_t Held = -1;
};
TOpenMemory ChildOpenMemory(const std::string& file) {
  TOpenMemory memory;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || file.find('\'') != std::string::npos) return memory;
  self[n] = 0;
  std::string command = "'";
  command.append(self).append("' open '").append(file).append("'");
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return memory;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (::pclose(pipe) != 0) return memory;
  const auto field = [&](const std::string& key) -> int64_t {
    const size_t at = output.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(output.c_str() + at + key.size() + 3);
  };
  const int64_t base = field("base_rss_bytes");
  if (base < 0 || field("peak_rss_bytes") < 0 || field("held_rss_bytes") < 0) return memory;
  memory.Peak = field("peak_rss_bytes") - base;
  memory.Held = field("held_rss_bytes") - base;
  return memory;
}

// The open of one generated document: root scan against simdjson's On-Demand skip and DOM
// parse of the same text, and the memory of the open per row, held and at its peak.
// skipLimit: the target ratio against the On-Demand skip (NaN: none).
bool BenchOpenFigures(const std::string& name, const std::string& path, int64_t rows, double skipLimit,
                      std::string_view skipTarget) {
  const TOpenTiming open = TimeOpen(path);
  if (open.Rows != rows) {
    std::fprintf(stderr, "kv-bench bench: %s gave %lld rows, expected %lld\n", name.c_str(),
                 static_cast<long long>(open.Rows), static_cast<long long>(rows));
    return false;
  }
  std::string error;
  const TKTextRef text = LoadText(path, error);
  if (!text) return false;
  const auto size = static_cast<int64_t>(text->Size());
  const TSimdjsonTiming simd = TimeSimdjson(*text);
  if (!simd.Valid) {
    std::fprintf(stderr, "kv-bench bench: no simdjson reference for %s\n", name.c_str());
    PrintFigure(name + "_root_scan", open.ScanSeconds, "none", NAN, size);
  } else {
    if (simd.RootItems != rows) {
      std::fprintf(stderr, "kv-bench bench: simdjson skipped %lld root items of %s, the scan read %lld\n",
                   static_cast<long long>(simd.RootItems), name.c_str(), static_cast<long long>(rows));
      return false;
    }
    const std::string_view skip = "simdjson On-Demand skip of the root's items, parser allocated before";
    if (std::isnan(skipLimit))
      PrintFigure(name + "_root_scan", open.ScanSeconds, skip, simd.SkipSeconds, size);
    else
      PrintTargetFigure(name + "_root_scan", open.ScanSeconds, skip, simd.SkipSeconds, size, skipLimit, skipTarget);
    PrintFigure(name + "_root_scan", open.ScanSeconds, "simdjson DOM parse, parser allocated before", simd.DomSeconds,
                size);
  }
  // The memory target counts what rows cost; a text's own mapping is rounded up to huge pages.
  const TOpenMemory memory = ChildOpenMemory(path);
  if (memory.Peak < 0) return false;
  const auto textBytes = static_cast<double>(RoundUpToHugePages(static_cast<size_t>(size) + TextPadding));
  const double heldPerRow = (static_cast<double>(memory.Held) - textBytes) / static_cast<double>(rows);
  const double peakPerRow = (static_cast<double>(memory.Peak) - textBytes) / static_cast<double>(rows);
  TJSONLine()
      .Add("name", name + "_memory")
      .Add("rows", rows)
      .Add("text_bytes", size)
      .Add("held_bytes", memory.Held)
      .Add("peak_bytes", memory.Peak)
      .Add("bytes_per_row_held", heldPerRow)
      .Add("bytes_per_row_peak", peakPerRow)
      .Add("node_bytes", static_cast<int64_t>(sizeof(TVNode)))
      .Add("target", "peak at most the text plus 66 bytes per row")
      .Add("met", peakPerRow <= 66)
      .Print();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Subcommands

std::string OpenRefusal(const std::string& path) {
  TOpened opened(path);
  return opened.Loaded ? std::string() : opened.View.Error;
}

int RunOpen(const TBenchArgs& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kv-bench open FILE\n");
    return ExitUsage;
  }
  ResetPeakRSS();
  const int64_t base = CurrentRSS();
  TOpened opened(args[0]);
  if (!opened.Loaded) return PrintRefused("open", opened.View.Error);
  const int64_t held = CurrentRSS();
  TJSONLine()
      .Add("op", "open")
      .Add("bytes", opened.Provider.DataLength())
      .Add("load_seconds", opened.LoadSeconds)
      .Add("scan_seconds", opened.ScanSeconds)
      .Add("rows", static_cast<int64_t>(opened.Root()->ChildCount))
      .Add("peak_rss_bytes", PeakRSS())
      .Add("base_rss_bytes", base)
      .Add("held_rss_bytes", held)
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

  // The targets: the feed's root scan at least half the On-Demand skip's throughput, ten
  // million rows within three times its time, and every open's peak at most the text plus 66
  // bytes per row.
  {  // (a) string-heavy and (b) pretty-printed numbers
    const int64_t size = (int64_t{512} << 20) / scale;
    const std::string mib = std::to_string(size >> 20) + "MiB";
    int64_t records = 0;
    const std::string feed = (dir / "feed.json").string();
    if (!WriteFeed(feed, size, &records)) return false;
    ok = BenchOpenFigures("open_feed_" + mib, feed, records, 2.0, "ratio at most 2 (half the skip's throughput)") && ok;
    std::filesystem::remove(feed);

    const std::string numbers = (dir / "numbers.json").string();
    if (!WriteMeasurements(numbers, size)) return false;
    int64_t items = 0;
    {
      TOpened opened(numbers);
      items = opened.Loaded ? opened.Root()->ChildCount : -1;
    }
    ok = items > 0 && BenchOpenFigures("open_numbers_" + mib, numbers, items, NAN, "") && ok;
    std::filesystem::remove(numbers);
  }

  {  // (c) ten million small objects
    const int64_t count = 10000000 / scale;
    const std::string small = (dir / "small.json").string();
    if (!WriteSmallObjects(small, count)) return false;
    ok = BenchOpenFigures("open_" + std::to_string(count) + "_objects", small, count, 3.0, "ratio at most 3") && ok;
    std::filesystem::remove(small);
  }

  {  // (d) one 400 MiB member in a small root: its expansion
    const int64_t memberSize = (int64_t{400} << 20) / scale;
    int64_t items = 0;
    const std::string huge = (dir / "huge.json").string();
    if (!WriteHugeMember(huge, memberSize, &items)) return false;
    ok = BenchOpenFigures("open_huge_member", huge, 3, NAN, "") && ok;
    double best = 0;
    for (int round = 0; round < Rounds; ++round) {
      TOpened opened(huge);
      TStopwatch watch;
      TVNode* data = opened.Root()->Child(1);
      if (!opened.Loaded || !opened.Provider.ScanNode(data) || data->ChildCount != items) return false;
      const double seconds = watch.Seconds();
      if (round == 0 || seconds < best) best = seconds;
    }
    std::string error;
    const TKTextRef text = LoadText(huge, error);
    if (!text) return false;
    const TSimdjsonTiming simd = TimeSimdjson(*text);
    PrintFigure("expand_" + std::to_string(memberSize >> 20) + "MiB_member", best,
                "simdjson DOM parse of the whole file, parser allocated before", simd.DomSeconds, memberSize);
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
