// kv-tree-bench: the JSON tree-view control over ten million rows, offscreen. Every figure is
// printed beside the root scan of the same run, one JSON object per line; notes go to stderr.
// Usage: kv-tree-bench [--rows N] [--big M] [--keep FILE]
#include <QApplication>
#include <QKeyEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "bench/bench_temp.h"
#include "viewer/json_provider.h"
#include "viewer/qt/json_viewer.h"

namespace {

using TClock = std::chrono::steady_clock;

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// The provider, with the start and end of its root scan taken from the scan progress.
class TTimedProvider : public kv::TKJSONProvider {
 public:
  TClock::time_point ScanStart, ScanEnd;
  double LastScanSeconds = 0;  // of the last ScanNode, any node

  bool ScanNode(kv::TVNode* node) override {
    const auto start = TClock::now();
    const bool result = kv::TKJSONProvider::ScanNode(node);
    LastScanSeconds = Since(start);
    return result;
  }

 protected:
  void DoScanProgress(double fraction) override {
    if (fraction == 0) ScanStart = TClock::now();
    if (fraction == 1) ScanEnd = TClock::now();
  }
};

void Report(const char* name, double seconds, double reference, const char* referenceName = "root_scan") {
  std::printf("{\"name\":\"%s\",\"seconds\":%.6f,\"reference\":\"%s\",\"reference_seconds\":%.6f,\"ratio\":%.6f}\n",
              name, seconds, referenceName, reference, reference > 0 ? seconds / reference : 0.0);
  std::fflush(stdout);
}

// A provider that leaves every level to its own scan, as expanding level by level does.
class TLevelByLevelProvider : public kv::TKJSONProvider {
 public:
  void ScanSubtree(kv::TVNode*) override {}
};

// Uncollapse All as the View menu runs it; the seconds it took, or -1 when the rows shown are
// not rows.
template <class Provider>
double UncollapseAll(const std::string& path, uint64_t rows) {
  kv::TKJSONViewer viewer(nullptr);
  Provider provider;
  provider.SetViewer(&viewer);
  viewer.Provider = &provider;
  if (!provider.LoadFromFile(path)) return -1;
  const auto start = TClock::now();
  viewer.SetTreeState(kv::vtsExpanding, true);
  viewer.BeginUpdate();
  viewer.ExpandSubtree(viewer.RootNode());
  viewer.EndUpdate();
  viewer.SetTreeState(kv::vtsExpanding, false);
  const double seconds = Since(start);
  return viewer.VisibleCount() == rows ? seconds : -1;
}

void Fail(const char* what) {
  std::fprintf(stderr, "kv-tree-bench: %s\n", what);
  std::exit(1);
}

void Key(QWidget& widget, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  uint64_t rows = 10'000'000;
  uint64_t big = 1'000'000;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--big") == 0 && i + 1 < argc) {
      big = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kv-tree-bench [--rows N] [--big M] [--keep FILE]\n");
      return 2;
    }
  }
  if (rows < 2 || big < 2) Fail("--rows and --big must be at least 2");
  QApplication app(argc, argv);

  // A root array of `rows` items; the first one is an array of `big` numbers.
  std::optional<kv::TBenchTempFile> temp;
  std::string path = keep;
  if (path.empty()) {
    temp.emplace("kv-tree-bench-", "tree.json");
    path = temp->Path();
  }
  {
    std::ofstream out(path, std::ios::binary);
    std::string chunk = "[[";
    for (uint64_t i = 0; i < big; ++i) {
      chunk += std::to_string(i);
      chunk += i + 1 < big ? "," : "]";
      if (chunk.size() > (1 << 20)) out << chunk, chunk.clear();
    }
    for (uint64_t i = 1; i < rows; ++i) {
      chunk += ',';
      chunk += std::to_string(i);
      if (chunk.size() > (1 << 20)) out << chunk, chunk.clear();
    }
    chunk += "]";
    out << chunk;
    if (!out) Fail("cannot write the document");
  }
  std::fprintf(stderr, "kv-tree-bench: %s, %llu rows, first item with %llu\n", path.c_str(),
               static_cast<unsigned long long>(rows), static_cast<unsigned long long>(big));

  kv::TKJSONViewer viewer(nullptr);
  viewer.resize(1200, 900);
  viewer.show();
  TTimedProvider provider;
  provider.SetViewer(&viewer);
  viewer.Provider = &provider;
  const bool loaded = provider.LoadFromFile(path);
  if (keep.empty()) std::filesystem::remove(path);
  if (!loaded) Fail("the document did not load");
  const double scan = std::chrono::duration<double>(provider.ScanEnd - provider.ScanStart).count();

  auto start = TClock::now();
  QApplication::processEvents();
  if (viewer.VisibleCount() != rows) Fail("wrong row count after the scan");
  Report("tree_rows_state", Since(start), scan);

  start = TClock::now();
  viewer.viewport()->grab();
  Report("tree_first_paint", Since(start), scan);

  start = TClock::now();
  Key(viewer, Qt::Key_End);
  viewer.viewport()->grab();
  Report("tree_jump_to_last_and_paint", Since(start), scan);
  if (viewer.FocusedNode() != viewer.RootNode()->Children + rows - 1) Fail("End did not reach the last row");
  const int64_t lastTop = viewer.GetNodeTop(viewer.FocusedNode());
  if (lastTop != int64_t(rows - 1) * viewer.DefaultNodeHeight()) Fail("wrong pixel position of the last row");

  Key(viewer, Qt::Key_Home);
  start = TClock::now();
  Key(viewer, Qt::Key_PageDown);
  viewer.viewport()->grab();
  Report("tree_page_down_and_paint", Since(start), scan);

  kv::TVNode* first = viewer.RootNode()->Children;
  start = TClock::now();
  if (!viewer.Expand(first)) Fail("the big item did not expand");
  viewer.viewport()->grab();
  const double expandSeconds = Since(start);
  Report("tree_expand_big_with_scan", expandSeconds, scan);
  // The tree's own share: the expansion without the provider's scan of the big item.
  Report("tree_expand_big_without_scan", expandSeconds - provider.LastScanSeconds, scan);
  if (viewer.VisibleCount() != rows + big) Fail("wrong row count after expanding");

  start = TClock::now();
  viewer.Collapse(first);
  viewer.viewport()->grab();
  Report("tree_collapse_big", Since(start), scan);

  start = TClock::now();
  viewer.Expand(first);  // kept: the collapsed node still has its children
  viewer.viewport()->grab();
  Report("tree_expand_big_kept", Since(start), scan);

  Key(viewer, Qt::Key_End);
  start = TClock::now();
  viewer.Collapse(first);
  viewer.viewport()->grab();
  Report("tree_collapse_big_at_end", Since(start), scan);

  const double bytesPerRow = double(viewer.Store().BytesAllocated() + viewer.RecordBytes()) / double(viewer.Store().NodeCount());
  std::printf("{\"name\":\"tree_bytes_per_row\",\"bytes_per_row\":%.2f,\"rows\":%llu}\n", bytesPerRow,
              static_cast<unsigned long long>(viewer.Store().NodeCount()));

  // Uncollapse All, every level read in one pass, beside the same command scanning each level
  // as it opens: on a document nested a million levels deep, and on 10 MiB of records (the
  // largest document the command is offered for).
  const auto uncollapse = [](const char* name, const std::string& text, uint64_t rows) {
    kv::TBenchTempFile file("kv-tree-bench-", "uncollapse.json");
    {
      std::ofstream out(file.Path(), std::ios::binary);
      out << text;
      if (!out) Fail("cannot write the document");
    }
    const double levelByLevel = UncollapseAll<TLevelByLevelProvider>(file.Path(), rows);
    const double onePass = UncollapseAll<kv::TKJSONProvider>(file.Path(), rows);
    if (onePass < 0 || levelByLevel < 0) Fail("Uncollapse All gave the wrong rows");
    Report(name, onePass, levelByLevel, "uncollapse_all_level_by_level");
  };
  {
    const uint64_t depth = 1'000'000;
    std::string text;
    for (uint64_t i = 0; i < depth; ++i) text += "{\"n\":[";
    text += "\"bottom\"";
    for (uint64_t i = 0; i < depth; ++i) text += "],\"s\":\"t\"}";
    uncollapse("tree_uncollapse_all_1e6_levels", text, depth * 3);
  }
  {
    // Per record: itself, id, user with its four, text, tags with its two, and meta with its
    // list, whose three items show two more rows.
    std::string text = "[";
    uint64_t records = 0;
    for (; text.size() < (10u << 20) - 300; ++records) {
      const std::string id = std::to_string(records);
      text += (records > 0 ? ",\n" : "\n");
      text += "{\"id\":" + id + ",\"user\":{\"name\":\"user " + id + "\",\"id\":" + id +
              ",\"verified\":true,\"tags\":[]},\"text\":\"Line " + id +
              " of the feed\",\"tags\":[\"a\",\"b\"],\"meta\":{\"list\":[1,{\"k\":null},[2.5]]}}";
    }
    text += "\n]";
    uncollapse("tree_uncollapse_all_10MiB_records", text, records * 18);
  }
  return 0;
}
