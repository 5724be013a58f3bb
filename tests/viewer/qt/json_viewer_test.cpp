#include "viewer/qt/json_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QElapsedTimer>
#include <QScrollBar>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/qt/qt_color.h"
#include "viewer/json_provider.h"

namespace kv {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "json_viewer_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The view's side of painting, set by each test.
class TTestView : public TKViewHost {
 public:
  bool Active = false;
  std::string Value;
  TKStringFinderOptions Options = 0;
  bool Invalid = false;
  TKViewMode Mode = kvmNameValue;
  TVNode* Result = nullptr;
  int32_t Hit = -1;
  std::vector<TVNode*> Forgotten;

  bool FindIsActive() const override { return Active; }
  std::string_view FindValue() const override { return Value; }
  TKStringFinderOptions FindOptions() const override { return Options; }
  bool InvalidFind() const override { return Invalid; }
  TKViewMode ViewMode() const override { return Mode; }
  TVNode* ResultNode() const override { return Result; }
  int32_t HitIndex() const override { return Hit; }
  void ForgetNodesBelow(TVNode* node) override {
    Forgotten.push_back(node);
    if (Result != nullptr && Result != node && TVNodeStore::IsDescendantOrSelf(Result, node)) {
      Result = nullptr;
      Hit = -1;
    }
  }
};

// The JSON provider, counting its scans.
class TTestProvider : public TKJSONProvider {
 public:
  int Scans = 0;
  bool ScanNode(TVNode* node) override {
    ++Scans;
    return TKJSONProvider::ScanNode(node);
  }
  // The nth occurrence of needle in the loaded text.
  const char* At(std::string_view needle, size_t nth = 0) const {
    const std::string_view text = Text()->View();
    size_t pos = text.find(needle);
    while (nth-- > 0 && pos != std::string_view::npos) pos = text.find(needle, pos + 1);
    EXPECT_NE(pos, std::string_view::npos) << needle;
    return text.data() + pos;
  }
  const char* End() const { return Text()->End(); }
};

struct TWithApp {
  TWithApp() { App(); }
};

class JSONViewerTest : public ::testing::Test, TWithApp {
 protected:
  void Load(const std::string& text) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string folder = std::string(KV_ARTIFACT_DIR) + "/json_viewer_test";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string path = folder + "/" + info->name() + "." + std::to_string(::getpid()) + ".json";
    std::ofstream(path, std::ios::binary) << text;
    provider = std::make_unique<TTestProvider>();
    provider->SetViewer(&viewer);
    viewer.Provider = provider.get();
    viewer.View = &view;
    viewer.resize(500, 30 * 22 + 2 * viewer.frameWidth());
    ASSERT_TRUE(provider->LoadFromFile(path));
    std::remove(path.c_str());
    provider->Scans = 0;  // expansions only
  }
  TVNode* Top(uint32_t i) { return viewer.RootNode()->Children + i; }
  std::string Caption(TVNode* node) { return viewer.GetText(node); }
  std::string Path(TVNode* node) {
    std::string path;
    viewer.GetNodePath(path, node);
    return path;
  }
  TKJSONViewer viewer{nullptr};
  TTestView view;
  std::unique_ptr<TTestProvider> provider;
};

constexpr const char* KindsDocument =
    R"({"s":"x\"y","n":-1.5 ,"t":true,"f":False,"z":null,"o":{"a":1},"eo":{},"a":[1,[2]],"ea":[],"u":bare,)"
    R"('q':1,b=2})";

TEST_F(JSONViewerTest, CaptionsMarksAndKindColors) {
  Load(KindsDocument);
  struct TCase {
    uint32_t Index;
    const char* Caption;
    TKJSONValueKind Kind;
  } cases[] = {
      {0, R"(s : "x\"y")", jvkString}, {1, "n : -1.5", jvkNumber},  {2, "t : true", jvkBoolean},
      {3, "f : False", jvkBoolean},    {4, "z : null", jvkNull},    {5, "o : {...}", jvkObject},
      {6, "eo : {}", jvkObject},       {7, "a : [...]", jvkArray},  {8, "ea : []", jvkArray},
      {9, "u : bare", jvkUnknown},     {10, "q : 1", jvkNumber},    {11, "b : 2", jvkNumber},
  };
  ASSERT_EQ(viewer.RootNode()->ChildCount, std::size(cases));
  for (const TCase& c : cases) {
    TVNode* node = Top(c.Index);
    EXPECT_EQ(Caption(node), c.Caption) << c.Index;
    EXPECT_EQ(GetJSONValueKind(node->GetData<TKJSONNodeData>().Value), c.Kind) << c.Index;
  }
  TKJSONTextParts parts;
  viewer.GetNodeTextParts(Top(0), parts);
  EXPECT_EQ(parts.Prefix, "");
  EXPECT_EQ(parts.Name, "s");
  EXPECT_EQ(parts.Separator, " : ");
  EXPECT_EQ(parts.Value, R"("x\"y")");
  EXPECT_EQ(parts.Mark, "");

  // Array items: the index prefix keeps the separator, so two blanks precede the colon.
  ASSERT_TRUE(viewer.Expand(Top(7)));
  EXPECT_EQ(Caption(Top(7)->Children + 0), "[0]  : 1");
  EXPECT_EQ(Caption(Top(7)->Children + 1), "[1]  : [...]");
  viewer.GetNodeTextParts(Top(7)->Children + 1, parts);
  EXPECT_EQ(parts.Prefix, "[1] ");
  EXPECT_EQ(parts.Name, "");
  EXPECT_EQ(parts.Mark, "[...]");
  EXPECT_EQ(Caption(viewer.RootNode()), "");

  struct TColorCase {
    TKJSONValueKind Kind;
    bool Colored;
    TColor Color;
  } colors[] = {{jvkObject, true, 0x9C7700}, {jvkArray, true, 0x9C7700}, {jvkString, true, 0x6C3D07},
                {jvkNumber, true, 0x006501}, {jvkBoolean, true, 0xA33485}, {jvkNull, true, 0xA33485},
                {jvkUnknown, false, 0}};
  for (const TColorCase& c : colors) {
    TColor color = 0;
    EXPECT_EQ(TKJSONViewer::GetKindColor(c.Kind, color), c.Colored) << int(c.Kind);
    if (c.Colored) {
      EXPECT_EQ(color, c.Color) << int(c.Kind);
    }
  }
}

TEST_F(JSONViewerTest, PopupMenuVisibilityTable) {
  std::string big = "[";
  while (big.size() <= size_t(TKProvider::MaxFormattedValueSize)) big += "1,";
  big += "1]";  // one container just over 10 MiB
  Load(R"({"s":1,"o":{"a":1},"big":)" + big + R"(,"arr":[7,{"k":0}]})");
  ASSERT_TRUE(viewer.Expand(Top(3)));
  struct TCase {
    TVNode* Node;
    bool Name, Value, ValueAs, ValueAsEnabled, Export;
  } cases[] = {
      {Top(0), true, true, false, true, false},            // named scalar
      {Top(1), true, false, true, true, true},             // named container
      {Top(2), true, false, true, false, true},            // too large to reformat, still exported
      {Top(3)->Children + 0, false, true, false, true, false},  // item scalar
      {Top(3)->Children + 1, false, false, true, true, true},   // item container
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Caption(c.Node));
    const QRect row = viewer.GetRowRect(c.Node);
    QMenu* menu = viewer.PopupMenuAt(row.center());
    ASSERT_EQ(menu, viewer.PopupMenu());
    EXPECT_EQ(viewer.PopupNode, c.Node);
    EXPECT_EQ(viewer.FocusedNode(), c.Node);
    EXPECT_EQ(viewer.SelectedNode(), c.Node);
    EXPECT_EQ(viewer.CopyNameItem->isVisible(), c.Name);
    EXPECT_EQ(viewer.CopyValueItem->isVisible(), c.Value);
    EXPECT_EQ(viewer.CopyValueAsItem->isVisible(), c.ValueAs);
    if (c.ValueAs) {
      EXPECT_EQ(viewer.CopyValueAsItem->isEnabled(), c.ValueAsEnabled);
    }
    EXPECT_EQ(viewer.ExportValueItem->isVisible(), c.Export);
  }
  EXPECT_EQ(viewer.PopupMenuAt(QPoint(5, viewer.viewport()->height() - 2)), nullptr) << "no row: no menu";
  const QList<QAction*> items = viewer.PopupMenu()->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), "Copy Name");
  EXPECT_EQ(items[1]->text(), "Copy Value");
  EXPECT_EQ(items[2]->text(), "Copy Value as");
  EXPECT_EQ(items[3]->text(), "Export Value");
  EXPECT_EQ(viewer.CopyFormattedItem->text(), "Formatted");
}

TEST_F(JSONViewerTest, NodePathsEscapeNames) {
  Load("{\"a\":[0,1,{\"b\":2}],\"a\\\"b\":1,\"t\tc\\\\\":2,\"\x01\":3}");
  ASSERT_TRUE(viewer.Expand(Top(0)));
  ASSERT_TRUE(viewer.Expand(Top(0)->Children + 2));
  EXPECT_EQ(Path(nullptr), "");
  EXPECT_EQ(Path(viewer.RootNode()), "");
  EXPECT_EQ(Path(Top(0)), "$.a");
  EXPECT_EQ(Path(Top(0)->Children + 0), "$.a.[0]");
  EXPECT_EQ(Path(Top(0)->Children[2].Children), "$.a.[2].b");
  EXPECT_EQ(Path(Top(1)), R"($.a\\\"b)");
  EXPECT_EQ(Path(Top(2)), R"($.t\tc\\\\)");
  EXPECT_EQ(Path(Top(3)), R"($.\u0001)");

  Load("[[1],2]");
  EXPECT_EQ(Path(Top(0)), "$.[0]");
}

TEST_F(JSONViewerTest, NodeByOffsetTable) {
  //                   0         1         2         3         4
  //                   0123456789012345678901234567890123456789012345
  const char* text = R"({"a": 1, "obj": {  "x": [10, 20] , "y": 2  }, "z": 3})";
  Load(text);
  auto at = [&](size_t offset) { return viewer.GetNodeByOffset(provider->At("{") + offset); };
  auto member = [&](TVNode* node) { return node == nullptr ? std::string("none") : Caption(node); };
  struct TCase {
    size_t Offset;
    const char* Row;
  } cases[] = {
      {0, "a : 1"},         // the root's bracket: the first top-level row, as before
      {2, "a : 1"},         // name
      {6, "a : 1"},         // value
      {7, "obj : {...}"},   // the comma belongs to the next row's span
      {11, "obj : {...}"},  // name
      {16, "obj : {...}"},  // the container's opening bracket (was: its first child)
      {18, "obj : {...}"},  // blanks before the first child (was: its first child)
      {19, "x : [...]"},    // the first child's opening quote
      {25, "[0]  : 10"},    // inside the nested array
      {29, "[1]  : 20"},
      {31, "x : [...]"},    // the nested array's closing bracket (was: none)
      {32, "y : 2"},        // blanks before the next member belong to it
      {36, "y : 2"},
      {41, "obj : {...}"},  // blanks before the object's closing brace (was: none)
      {43, "obj : {...}"},  // the closing brace itself (was: none)
      {44, "z : 3"},
      {51, "z : 3"},
      {52, "none"},         // the root's closing bracket: no row holds it
  };
  for (const TCase& c : cases) EXPECT_EQ(member(at(c.Offset)), c.Row) << "offset " << c.Offset << ": " << text[c.Offset];
  EXPECT_TRUE(Top(1)->Expanded()) << "rows on the way are expanded";
}

// Regression: the walk went from sibling to sibling, so a result near the end of a level of
// many rows cost a pass over all of them at every step to the next result.
TEST_F(JSONViewerTest, NodeByOffsetDoesNotWalkEverySibling) {
  constexpr size_t Rows = 300'000;
  std::string document = "[";
  for (size_t i = 0; i < Rows; ++i) document += i == 0 ? "0" : ",0";
  Load(document + "]");
  const char* first = provider->At("0");
  auto fastestLookup = [&](size_t row) {
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 5; ++run) {
      QElapsedTimer timer;
      timer.start();
      TVNode* node = viewer.GetNodeByOffset(first + 2 * row);
      fastest = std::min(fastest, timer.nsecsElapsed());
      EXPECT_EQ(node, Top(uint32_t(row)));
    }
    return fastest;
  };
  const qint64 early = fastestLookup(1000);
  const qint64 late = fastestLookup(Rows - 1);
  EXPECT_LT(late, 30 * early + 100'000) << late << " ns against " << early << " ns";
}

TEST_F(JSONViewerTest, NodeByFindResultCountsHitsInsideTheRow) {
  Load(R"([["e","e"],["e","e","e"],"e"])");
  std::vector<const char*> results;
  for (size_t i = 0; i < 6; ++i) results.push_back(provider->At("e", i));
  int32_t before = -1, after = -1;
  TVNode* node = viewer.GetNodeByFindResult(3, results, before, after);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(Caption(node), R"([1]  : "e")");
  EXPECT_EQ(before, 0) << "results of earlier siblings are not in this item";
  EXPECT_EQ(after, 0);
  node = viewer.GetNodeByFindResult(5, results, before, after);
  EXPECT_EQ(Caption(node), R"([2]  : "e")");

  // A result on the container's closing bracket selects the container; its span holds all.
  results = {provider->At("\"e\"]"), provider->At("],[")};
  node = viewer.GetNodeByFindResult(1, results, before, after);
  EXPECT_EQ(node, Top(0));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);
  before = after = 7;
  EXPECT_EQ(viewer.GetNodeByFindResult(0, std::vector<const char*>{provider->End() - 1}, before, after), nullptr);
  EXPECT_EQ(before, 7) << "counts untouched without a row";
}

TEST_F(JSONViewerTest, CollapsedSubtreesReleaseTheOldestOfThree) {
  Load(R"({"A":[1,[2,3]],"B":[3],"C":{"c":4},"D":[5]})");
  TVNode *a = Top(0), *b = Top(1), *c = Top(2);
  for (TVNode* node : {a, b, c}) ASSERT_TRUE(viewer.Expand(node));
  ASSERT_TRUE(viewer.Expand(a->Children + 1));
  EXPECT_EQ(provider->Scans, 4);

  viewer.Collapse(a);
  viewer.Collapse(a);  // already collapsed: nothing
  viewer.Expand(a);
  viewer.Collapse(a);
  EXPECT_EQ(viewer.CollapsedNodes(), std::vector<TVNode*>{a});
  EXPECT_EQ(a->ChildCount, 2u) << "collapsing A twice releases nothing";

  viewer.SetFocusedNode(a->Children[1].Children);
  viewer.SetFocusedNode(nullptr);  // the focused parent stays
  EXPECT_EQ(viewer.FocusedParent, a->Children + 1);
  viewer.PopupNode = a->Children + 1;
  view.Result = a->Children + 0;
  view.Hit = 2;
  viewer.Collapse(b);
  viewer.Collapse(c);
  EXPECT_EQ(a->ChildCount, 0u) << "A, B, C collapsed: A released";
  EXPECT_TRUE(a->HasChildren());
  EXPECT_EQ(viewer.CollapsedNodes(), (std::vector<TVNode*>{b, c}));
  EXPECT_EQ(b->ChildCount, 1u);
  // Every reference into the freed rows is gone.
  EXPECT_EQ(viewer.PopupNode, nullptr);
  EXPECT_EQ(viewer.FocusedParent, nullptr);
  EXPECT_EQ(view.Result, nullptr);
  EXPECT_EQ(view.Hit, -1);

  ASSERT_TRUE(viewer.Expand(a));
  EXPECT_EQ(provider->Scans, 5) << "A is scanned again";
  EXPECT_EQ(a->ChildCount, 2u);
  EXPECT_EQ(viewer.CollapsedNodes(), (std::vector<TVNode*>{b, c}));
  viewer.Expand(b);
  viewer.Collapse(b);  // B moves to the end, nothing is released
  EXPECT_EQ(viewer.CollapsedNodes(), (std::vector<TVNode*>{c, b}));
  EXPECT_EQ(c->ChildCount, 1u);
}

TEST_F(JSONViewerTest, ExpansionGivesTheSameRowsEveryTime) {
  // A container whose scan stops at what it cannot read shows the rows read before, at the
  // first expansion as at every later one: after a collapse, after its rows were released and
  // scanned again, when Uncollapse All opens it, and when a result inside it is located. One
  // that gives no row is refused each time. (The first expansion used to be refused, leaving
  // the rows to appear at the second.)
  struct TCase {
    const char* Value;  // of the member o
    std::vector<std::string> Rows;
    const char* Hit;  // where the first row's value starts
  } cases[] = {
      {R"({"a": 1, /* c */ "b": 2})", {"a : 1"}, "1"},
      {R"({"x":1,"y" 2})", {"x : 1"}, "1"},
      {R"({"p":1,})", {"p : 1"}, "1"},
      {"[1,2,]", {"[0]  : 1", "[1]  : 2"}, "1"},
      {R"([{"k":"v" /* ] */}, 2,])", {"[0]  : {...}", "[1]  : 2"}, R"({"k")"},
      {"[[1] [2]]", {"[0]  : [...]", "[1]  : [...]"}, "[1]"},
      {R"({"a":{"k":1} "b":[2,]})", {"a : {...}", "b : [...]"}, R"({"k")"},
      {"[ ]", {}, nullptr},
      {R"({/* c */ "a":1})", {}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    Load(std::string(R"({"o":)") + c.Value + R"(,"p":{"x":1},"q":{"y":2}})");
    TVNode* o = Top(0);
    const auto rows = [&] {
      std::vector<std::string> captions;
      for (uint32_t i = 0; i < o->ChildCount; ++i) captions.push_back(Caption(o->Child(i)));
      return captions;
    };
    const bool expands = !c.Rows.empty();
    EXPECT_EQ(viewer.Expand(o), expands) << "first try";
    EXPECT_EQ(o->Expanded(), expands);
    EXPECT_EQ(rows(), c.Rows);
    viewer.Collapse(o);
    EXPECT_EQ(viewer.Expand(o), expands) << "after a collapse";
    EXPECT_EQ(rows(), c.Rows);
    // Collapsing two more containers releases o's rows; its next expansion scans it again.
    viewer.Collapse(o);
    for (TVNode* other : {Top(1), Top(2)}) {
      ASSERT_TRUE(viewer.Expand(other));
      viewer.Collapse(other);
    }
    ASSERT_EQ(o->ChildCount, 0u);
    EXPECT_EQ(viewer.Expand(o), expands) << "after the release";
    EXPECT_EQ(rows(), c.Rows);

    Load(std::string(R"({"o":)") + c.Value + "}");
    o = Top(0);
    viewer.ExpandSubtree(viewer.RootNode());
    EXPECT_EQ(o->Expanded(), expands) << "Uncollapse All";
    EXPECT_EQ(rows(), c.Rows);

    if (c.Hit != nullptr) {
      // A position at the first row's value is found in that row at once.
      Load(std::string(R"({"o":)") + c.Value + "}");
      o = Top(0);
      TVNode* found = viewer.GetNodeByOffset(provider->At(c.Hit));
      EXPECT_TRUE(o->Expanded()) << "located";
      ASSERT_EQ(found, o->Child(0));
      EXPECT_EQ(Caption(found), c.Rows[0]);
    }
  }
}

TEST_F(JSONViewerTest, LevelCommands) {
  Load(R"({"p":{"q":{"r":{"s":1},"r2":{"u":1}},"q2":{"t":1}},"p2":{"v":1}})");
  TVNode* p = Top(0);
  ASSERT_TRUE(viewer.Expand(p));
  TVNode* q = p->Children;
  ASSERT_TRUE(viewer.Expand(q));
  ASSERT_TRUE(viewer.Expand(q->Children + 0));
  ASSERT_TRUE(viewer.Expand(q->Children + 1));
  ASSERT_TRUE(viewer.Expand(p->Children + 1));

  // Three levels deep (r.s): the level of its parent r, that is r and r2, collapses.
  viewer.SetFocusedNode(q->Children[0].Children);
  viewer.CollapseCurrentLevel();
  EXPECT_FALSE(q->Children[0].Expanded());
  EXPECT_FALSE(q->Children[1].Expanded());
  EXPECT_TRUE(q->Expanded());
  EXPECT_TRUE(p->Children[1].Expanded());
  EXPECT_EQ(viewer.TreeStates(), 0u);

  // Next level: the focused node and its siblings expand.
  viewer.SetFocusedNode(q->Children + 1);
  viewer.UncollapseNextLevel();
  EXPECT_TRUE(q->Children[0].Expanded());
  EXPECT_TRUE(q->Children[1].Expanded());

  // A top-level node focused: the whole top level collapses.
  viewer.SetFocusedNode(Top(1));
  viewer.CollapseCurrentLevel();
  EXPECT_FALSE(Top(0)->Expanded());
  EXPECT_FALSE(Top(1)->Expanded());
  viewer.SetFocusedNode(nullptr);
  viewer.UncollapseNextLevel();
  EXPECT_TRUE(Top(0)->Expanded());
  EXPECT_TRUE(Top(1)->Expanded()) << "p2 is scanned on the way";
}

TEST_F(JSONViewerTest, SelectNodeOfNoNodeChangesNothing) {
  Load(R"([1,2,3])");
  viewer.SelectNode(Top(1));
  EXPECT_EQ(viewer.FocusedNode(), Top(1));
  EXPECT_EQ(viewer.SelectedNode(), Top(1));
  viewer.SelectNode(nullptr);
  EXPECT_EQ(viewer.FocusedNode(), Top(1));
  EXPECT_EQ(viewer.SelectedNode(), Top(1));
  EXPECT_EQ(viewer.FocusedLevel, 0);
  EXPECT_EQ(viewer.FocusedParent, viewer.RootNode());
}

// Counts the columns of a row holding exactly this color.
int ColumnsWithColor(const QImage& image, const QRect& row, QColor color) {
  int columns = 0;
  for (int x = 0; x < image.width(); ++x)
    if (image.pixelColor(x, row.top() + 1) == color) ++columns;
  return columns;
}

TEST_F(JSONViewerTest, HitBoxesOnlyInsideNameAndValue) {
  std::string document = "[";
  for (int i = 0; i < 11; ++i) document += "0,";
  document += R"("1", "a : b"])";
  Load(document);
  viewer.show();
  view.Active = true;
  view.Value = "1";
  TVNode* eleven = Top(11);
  ASSERT_EQ(Caption(eleven), R"([11]  : "1")");
  view.Result = eleven;
  view.Hit = 0;
  viewer.ScrollIntoView(eleven, false);
  QImage image = viewer.viewport()->grab().toImage();
  const QRect row = viewer.GetRowRect(eleven);
  const int charWidth = viewer.fontMetrics().horizontalAdvance("1");
  EXPECT_EQ(ColumnsWithColor(image, row, ToQColor(FindCurrentHitColor)), charWidth) << "one box, the current hit 0";
  EXPECT_EQ(ColumnsWithColor(image, row, ToQColor(FindHitColor)), 0);

  view.Hit = 1;  // another hit of the row is current: the box is a plain one
  image = viewer.viewport()->grab().toImage();
  EXPECT_EQ(ColumnsWithColor(image, row, ToQColor(FindCurrentHitColor)), 0);
  EXPECT_EQ(ColumnsWithColor(image, row, ToQColor(FindHitColor)), charWidth);

  // A hit in the separator is found but not boxed; the one inside the string value is.
  view.Value = " : ";
  view.Result = nullptr;
  TVNode* text = Top(12);
  image = viewer.viewport()->grab().toImage();
  EXPECT_EQ(ColumnsWithColor(image, viewer.GetRowRect(text), ToQColor(FindHitColor)),
            viewer.fontMetrics().horizontalAdvance(" : "));
}

TEST_F(JSONViewerTest, HugeValuesAreCutForDisplay) {
  std::string big = "\"";
  for (int i = 0; i < 40000; ++i) big += "\xC3\xA9";  // two-byte characters: the cut may fall inside one
  big += "needle\"";
  Load("{\"v\":" + big + ",\"w\":1}");
  TVNode* node = Top(0);
  bool cut = false;
  const std::string caption = viewer.GetDisplayCaption(node, &cut);
  EXPECT_TRUE(cut);
  EXPECT_LE(caption.size(), CaptionDisplayLimit + DisplayEllipsis.size());
  EXPECT_TRUE(caption.ends_with(DisplayEllipsis));
  EXPECT_TRUE(QString::fromUtf8(caption.data(), qsizetype(caption.size())).toUtf8().toStdString() == caption)
      << "cut on a character boundary";
  const QString hint = viewer.HintAt(viewer.GetRowRect(node).center());
  EXPECT_LE(hint.toUtf8().size(), qsizetype(HintDisplayLimit + DisplayEllipsis.size()));
  EXPECT_TRUE(hint.endsWith(QChar(0x2026)));
  EXPECT_EQ(viewer.HintAt(viewer.GetRowRect(Top(1)).center()), "1");

  // The current hit lies beyond the cut: the ellipsis carries the current hit's color.
  viewer.show();
  view.Active = true;
  view.Value = "needle";
  view.Result = node;
  view.Hit = 0;
  viewer.viewport()->grab();
  QApplication::processEvents();  // the first paint measures the row; the scroll bar follows
  viewer.horizontalScrollBar()->setValue(viewer.horizontalScrollBar()->maximum());
  const QImage image = viewer.viewport()->grab().toImage();
  EXPECT_GT(ColumnsWithColor(image, viewer.GetRowRect(node), ToQColor(FindCurrentHitColor)), 0);
}

// Regression: every box was placed by measuring the whole caption before its hit, so a screen of
// captions full of hits (one letter searched in long texts) took seconds to paint.
TEST_F(JSONViewerTest, RowsFullOfHitsPaintAboutAsFastAsRowsWithout) {
  std::string document = "[";
  for (int row = 0; row < 8; ++row) {
    document += row > 0 ? ",\"" : "\"";
    for (int i = 0; i < 1500; ++i) document += "exxx";
    document += "\"";
  }
  Load(document + "]");
  viewer.show();
  view.Active = true;
  auto fastestPaint = [&](const char* findValue) {
    view.Value = findValue;
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3; ++run) {
      QElapsedTimer timer;
      timer.start();
      viewer.viewport()->grab();
      fastest = std::min(fastest, timer.nsecsElapsed());
    }
    return fastest;
  };
  const qint64 withoutHits = fastestPaint("q");
  const qint64 withHits = fastestPaint("e");  // about a thousand boxes in every row
  EXPECT_LT(withHits, 20 * withoutHits + 50'000'000) << withHits / 1000000 << " ms against " << withoutHits / 1000000 << " ms";
}

TEST_F(JSONViewerTest, ScreenshotRowColorsValueColorsAndTreeLines) {
  Load(R"({"name":"Kestova","count":42,"flag":true,"list":[1,2],"obj":{"k":null}})");
  viewer.ContentEvenColor = 0xF0F0F0;
  viewer.ContentOddColor = 0xFFFFFF;
  view.Mode = kvmNameValue;
  ASSERT_TRUE(viewer.Expand(Top(3)));
  viewer.SelectNode(Top(3)->Children + 1);
  viewer.ClearSelection();  // keep the rows' own colors for the checks
  viewer.show();
  const QImage image = viewer.viewport()->grab().toImage();
  QDir().mkpath(KV_ARTIFACT_DIR);
  EXPECT_TRUE(image.save(QString(KV_ARTIFACT_DIR) + "/json_viewer_screenshot.png"));

  const int h = viewer.DefaultNodeHeight();
  const int right = image.width() - 3;
  for (int row = 0; row < 7; ++row)
    EXPECT_EQ(image.pixelColor(right, row * h + h / 2), ToQColor(row % 2 ? 0xFFFFFF : 0xF0F0F0)) << "row " << row;

  // The string value of row 0 is painted in the string color, the number of row 1 in its own.
  // Glyph edges are blended with the background: a pixel close to the color counts.
  auto hasColor = [&](int row, TColor color) {
    const QColor wanted = ToQColor(color);
    for (int y = row * h; y < row * h + h; ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (std::abs(pixel.red() - wanted.red()) + std::abs(pixel.green() - wanted.green()) +
                std::abs(pixel.blue() - wanted.blue()) < 40)
          return true;
      }
    return false;
  };
  EXPECT_TRUE(hasColor(0, 0x6C3D07));
  EXPECT_FALSE(hasColor(1, 0x6C3D07));
  EXPECT_TRUE(hasColor(1, 0x006501));
  EXPECT_TRUE(hasColor(2, 0xA33485));
  // An expanded container shows its name without a mark; a collapsed one shows "{...}".
  EXPECT_FALSE(hasColor(3, 0x9C7700));
  EXPECT_TRUE(hasColor(6, 0x9C7700));

  // Focus on an item of "list": the line joining the items is dark, the top level's light.
  const int itemColumn = viewer.Margin() + viewer.Indent() + viewer.Indent() / 2;
  const int topColumn = viewer.Margin() + viewer.Indent() / 2;
  EXPECT_EQ(image.pixelColor(itemColumn, 4 * h + 1), ToQColor(0x8A8A8A));
  EXPECT_EQ(image.pixelColor(topColumn, 4 * h + 1), ToQColor(0xD6D6D6));

  // Equal colors: every row has that color.
  viewer.ContentOddColor = viewer.ContentEvenColor;
  const QImage same = viewer.viewport()->grab().toImage();
  for (int row = 0; row < 7; ++row) EXPECT_EQ(same.pixelColor(right, row * h + h / 2), ToQColor(0xF0F0F0));
}

TEST_F(JSONViewerTest, ViewerClassesCreateTheJSONControl) {
  EXPECT_EQ(ViewerClasses[kfJSON], nullptr);
  RegisterJSONViewer();
  QWidget owner;
  TKViewer* created = ViewerClasses[kfJSON](&owner);
  EXPECT_NE(dynamic_cast<TKJSONViewer*>(created), nullptr);
  EXPECT_EQ(created->parentWidget(), &owner);
  EXPECT_EQ(created->DefaultNodeHeight(), 22);
  UnregisterJSONViewer();
  EXPECT_EQ(ViewerClasses[kfJSON], nullptr);
  EXPECT_EQ(ViewerClasses[kfXML], nullptr);
}

}  // namespace
}  // namespace kv
