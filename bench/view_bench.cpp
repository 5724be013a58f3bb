// kv-view-bench: the document view searching a large document, offscreen. Every figure is printed
// beside the JSON finder alone on the same text, one JSON object per line; notes go to stderr.
// Usage: kv-view-bench [--quick] [--keep FILE]
//   The document is a root object of arrays of strings, each string holding the find text once:
//   512 MiB and 10 million hits (--quick: 64 MiB and 1.25 million).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_temp.h"
#include "viewer/json_finder.h"
#include "viewer/json_provider.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/json_viewer.h"

namespace {

using TClock = std::chrono::steady_clock;

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

void Fail(const char* what) {
  std::fprintf(stderr, "kv-view-bench: %s\n", what);
  std::exit(1);
}

void Report(const char* name, double seconds, const char* reference, double referenceSeconds, int64_t bytes = -1) {
  std::printf("{\"name\":\"%s\",\"seconds\":%.6f,\"reference\":\"%s\",\"reference_seconds\":%.6f,\"ratio\":%.6f", name,
              seconds, reference, referenceSeconds, referenceSeconds > 0 ? seconds / referenceSeconds : 0.0);
  if (bytes >= 0) std::printf(",\"bytes\":%lld", static_cast<long long>(bytes));
  std::printf("}\n");
  std::fflush(stdout);
}

// Times every queued call the event loop delivers: the finder's reports reach the view so.
class TTimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  std::vector<double> CallSeconds;

  bool notify(QObject* receiver, QEvent* event) override {
    if (event->type() != QEvent::MetaCall) return QApplication::notify(receiver, event);
    const auto start = TClock::now();
    const bool result = QApplication::notify(receiver, event);
    CallSeconds.push_back(Since(start));
    return result;
  }
};

// The document: "members" arrays of "items" strings, each 54 bytes with one "needle".
void WriteDocument(const std::string& path, int64_t members, int64_t items) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot write the document");
  std::string chunk;
  std::fputs("{\n", file);
  for (int64_t m = 0; m < members; ++m) {
    chunk.clear();
    chunk += m == 0 ? "" : ",\n";
    chunk += "\"m" + std::to_string(m) + "\":[";
    char item[64];
    for (int64_t i = 0; i < items; ++i) {
      std::snprintf(item, sizeof item, "%s\"needle %09lld of the member's long array of text\"", i == 0 ? "" : ",",
                    static_cast<long long>(m * items + i));
      chunk += item;
    }
    chunk += "]";
    std::fwrite(chunk.data(), 1, chunk.size(), file);
  }
  std::fputs("\n}\n", file);
  if (std::fclose(file) != 0) Fail("cannot write the document");
}

// The finder alone: counts its results and notes its first batch.
class TCountingSink final : public kv::TKStringFinderSink {
 public:
  explicit TCountingSink(TClock::time_point start) : m_start(start) {}
  bool Report(kv::TKStringFinderReport report) override {
    const int64_t results = static_cast<int64_t>(report.Results.size()) + report.Stored;
    if (results > 0 && m_count == 0) m_first = Since(m_start);
    m_count += results;
    return true;
  }
  void Terminated(uint64_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_total = Since(m_start);
    m_done = true;
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done; });
  }
  double First() const { return m_first; }
  double Total() const { return m_total; }
  int64_t Count() const { return m_count; }

 private:
  TClock::time_point m_start;
  double m_first = 0;   // written by the finder before Terminated
  int64_t m_count = 0;  // written by the finder before Terminated
  std::mutex m_mutex;
  std::condition_variable m_changed;
  double m_total = 0;   // guarded by m_mutex
  bool m_done = false;  // guarded by m_mutex
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kv-view-bench [--quick] [--keep FILE]\n");
      return 2;
    }
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TTimedApplication app(argc, argv);
  kv::RegisterJSONProvider();
  kv::RegisterJSONViewer();
  kv::RegisterJSONFinder();

  const int64_t members = 1000;
  const int64_t items = quick ? 1250 : 10000;
  const int64_t hits = members * items;
  const int64_t target = hits / 2;  // result 5,000,000 (1-based) of the full document
  std::optional<kv::TBenchTempFile> temp;
  if (keep.empty()) temp.emplace("kv-view-bench-", "view.json");
  const std::string path = keep.empty() ? temp->Path() : keep;
  if (keep.empty() || !std::filesystem::exists(path)) WriteDocument(path, members, items);
  std::fprintf(stderr, "kv-view-bench: %s, %lld bytes, %lld hits\n", path.c_str(),
               static_cast<long long>(std::filesystem::file_size(path)), static_cast<long long>(hits));

  QWidget window;
  window.resize(800, 600);
  kv::TKView view(&window);
  view.SetErrorBox(nullptr);
  if (!view.LoadFromFile(path)) Fail("the document did not load");
  const kv::TKTextRef text = view.Provider()->Text();

  // The reference: the JSON finder alone on the same text.
  const auto finderStart = TClock::now();
  auto sink = std::make_shared<TCountingSink>(finderStart);
  kv::TKStringFinderArgs args;
  args.Text = text;
  args.Pattern = "needle";
  args.Sink = sink;
  args.Store = std::make_shared<kv::TKResultBlocks>(static_cast<int64_t>(text->Size()) + 1);
  kv::TKJSONFinder::Create(std::move(args));
  sink->Wait();
  if (sink->Count() != hits) Fail("the finder alone found a wrong number of hits");

  // The view: from Find to the first update with results, and to the end of the search.
  bool firstSeen = false;
  double firstUpdate = 0;
  const auto findStart = TClock::now();
  int64_t peakBytes = 0;
  view.OnUpdateFind = [&](kv::TKView*, bool) {
    peakBytes = std::max(peakBytes, view.Search().FindResultBytes());
    if (!firstSeen && view.FindCount() > 0) {
      firstSeen = true;
      firstUpdate = Since(findStart);
    }
  };
  // The longest time the event loop did not come round during the search: the gap between two
  // ticks of a 2 ms timer, less the interval.
  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = -1, longestStall = 0;
  QTimer meter;
  meter.setTimerType(Qt::PreciseTimer);
  meter.setInterval(2);
  QObject::connect(&meter, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (lastTick >= 0) longestStall = std::max(longestStall, now - lastTick - 2);
    lastTick = now;
  });
  meter.start();
  app.CallSeconds.clear();
  view.Find("needle", 0);
  while (view.Search().IsRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double findTotal = Since(findStart);
  meter.stop();
  if (view.FindCount() != hits || !firstSeen) Fail("the view found a wrong number of hits");
  std::vector<double> calls = app.CallSeconds;
  std::sort(calls.begin(), calls.end());
  if (calls.empty()) Fail("no report reached the view");
  std::fprintf(stderr, "kv-view-bench: %zu reports\n", calls.size());

  Report("view_find_to_first_update", firstUpdate, "finder_first_batch", sink->First());
  Report("view_find_total", findTotal, "finder_total", sink->Total());
  Report("view_report_main_thread_median", calls[calls.size() / 2], "finder_total", sink->Total());
  Report("view_report_main_thread_max", calls.back(), "finder_total", sink->Total());
  Report("view_longest_main_thread_stall", static_cast<double>(longestStall) / 1000, "finder_total", sink->Total());
  Report("view_result_memory", 0, "finder_total", sink->Total(), view.Search().FindResultBytes());
  Report("view_result_memory_peak", 0, "finder_total", sink->Total(), peakBytes);

  // Moving to result 5,000,000 expands its member's array and selects the row.
  const auto goStart = TClock::now();
  view.GoToFindResult(target - 2);
  view.FindNext();
  const double go = Since(goStart);
  const std::string caption = view.ResultNode() ? view.Viewer()->GetText(view.ResultNode()) : std::string();
  char expected[32];
  std::snprintf(expected, sizeof expected, "needle %09lld", static_cast<long long>(target - 1));
  if (view.FindResultIndex() != target - 1 || caption.find(expected) == std::string::npos)
    Fail("navigation reached the wrong row");
  Report("view_findnext_to_result_5m", go, "finder_total", sink->Total());

  view.Close();
  if (keep.empty()) std::filesystem::remove(path);
  return 0;
}
