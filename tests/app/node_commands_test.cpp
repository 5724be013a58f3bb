#include "app/node_commands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <initializer_list>
#include <sys/stat.h>

#include "app/main_menu.h"
#include "app/status_bars.h"
#include "tests/app/document_fixture.h"

namespace kv {
namespace {

// Spaced, so that the minified and formatted forms differ from the raw text.
const std::string SmallDocument =
    R"({"name": "str", "num": 12, "small": {"a": 1, "b": [1, 2]}, "list": ["item", {"deep": "x"}]})";

// A document over 10 MiB: its member "big" is an object over 10 MiB holding a string over it.
std::string LargeDocument() {
  return R"({"s": "x", "big": {"k": ")" + std::string(TKProvider::MaxFormattedValueSize + 100, 'v') +
         R"("}, "small": {"a": 1}})";
}

std::string ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll().toStdString();
}

class NodeCommands : public test::DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    window = std::make_unique<QMainWindow>();
    auto* central = new QWidget(window.get());
    auto* layout = new QVBoxLayout(central);
    findBox = new QLineEdit(central);
    layout->addWidget(findBox);
    layout->addWidget(parent.get());
    pathBar = new TKPathStatusBar(central);
    layout->addWidget(pathBar);
    window->setCentralWidget(central);
    window->resize(700, 500);
    CreateMenus();
    commands.SetView(view.get());
    commands.SetPathBar(pathBar);
  }
  void TearDown() override {
    view.reset();
    parent.release();  // a child of the window now
    window.reset();
    DocumentTest::TearDown();
  }

  // The window's menus with their shortcuts, as the main window builds them, bound to the commands.
  void CreateMenus() {
    BindMainMenus(AddMainMenus(*window->menuBar()), *window, commands,
                  [](const std::exception& error) { ADD_FAILURE() << "a command failed: " << error.what(); });
  }

  void Open(const QString& name, const std::string& text) {
    ASSERT_TRUE(Load(name, text));
    view->Viewer()->OnFocusChanged = [this](TVNode* node) { commands.ViewerOnFocusChanged(node); };
  }
  // The node at a path of child indices from the root, expanding on the way.
  TVNode* NodeAt(std::initializer_list<uint32_t> path) {
    TKViewer* viewer = view->Viewer();
    TVNode* node = viewer->RootNode();
    for (uint32_t index : path) {
      if (node != viewer->RootNode() && !node->Expanded()) {
        EXPECT_TRUE(viewer->Expand(node));
      }
      EXPECT_LT(index, node->ChildCount);
      node = node->Child(index);
    }
    return node;
  }
  void Focus(std::initializer_list<uint32_t> path) { view->Viewer()->SetFocusedNode(NodeAt(path)); }
  bool Enabled(TKNodeCommand command) { return commands.Item(command)->isEnabled(); }
  bool Visible(TKNodeCommand command) { return commands.Item(command)->isVisible(); }
  // The items of a submenu follow it.
  bool ItemsEnabled(TKNodeCommand command, bool enabled) {
    for (QAction* action : commands.Item(command)->menu()->actions())
      if (action->isEnabled() != enabled) return false;
    return true;
  }
  void Activate() {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  std::unique_ptr<QMainWindow> window;
  QLineEdit* findBox = nullptr;
  TKPathStatusBar* pathBar = nullptr;
  TKNodeCommands commands;
};

TEST_F(NodeCommands, FocusRuleByNodeKind) {
  struct Case {
    const char* what;
    bool large;
    std::initializer_list<uint32_t> path;
    const char* nodePath;
    bool name, value, valueAs, valueAsEnabled, exportSelection, collapseLevel, uncollapseAll;
  } cases[] = {
      // what                 large  path    node path      name   value  vAs    vAsOn  export level  all
      {"top string", false, {0}, "$.name", true, true, false, true, false, false, true},
      {"top number", false, {1}, "$.num", true, true, false, true, false, false, true},
      {"top small object", false, {2}, "$.small", true, false, true, true, true, false, true},
      {"nested array", false, {2, 1}, "$.small.b", true, false, true, true, true, true, true},
      {"array item string", false, {3, 0}, "$.list.[0]", false, true, false, true, false, true, true},
      {"array item object", false, {3, 1}, "$.list.[1]", false, false, true, true, true, true, true},
      {"string in a large document", true, {0}, "$.s", true, true, false, true, false, false, false},
      {"object over 10 MiB", true, {1}, "$.big", true, false, true, false, true, false, false},
      {"nested string over 10 MiB", true, {1, 0}, "$.big.k", true, true, false, false, false, true, false},
      {"small object in a large document", true, {2}, "$.small", true, false, true, true, true, false, false},
  };
  bool largeOpen = false;
  Open("small.json", SmallDocument);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.large != largeOpen) {
      Open("large.json", LargeDocument());
      largeOpen = c.large;
    }
    Focus(c.path);
    EXPECT_EQ(pathBar->Text(), c.nodePath);
    for (TKNodeCommand always : {kncFind, kncCopy, kncExport, kncCopySelection, kncCollapseAll})
      EXPECT_TRUE(Enabled(always)) << int(always);
    EXPECT_TRUE(ItemsEnabled(kncCopy, true));
    EXPECT_TRUE(ItemsEnabled(kncExport, true));
    // A hidden action is a disabled one in Qt.
    EXPECT_EQ(Visible(kncCopySelectionName), c.name);
    EXPECT_EQ(Enabled(kncCopySelectionName), c.name);
    EXPECT_EQ(Visible(kncCopySelectionValue), c.value);
    EXPECT_EQ(Enabled(kncCopySelectionValue), c.value);
    EXPECT_EQ(Visible(kncCopySelectionValueAs), c.valueAs);
    EXPECT_EQ(Enabled(kncCopySelectionValueAs), c.valueAs && c.valueAsEnabled);
    EXPECT_TRUE(ItemsEnabled(kncCopySelectionValueAs, c.valueAsEnabled));
    EXPECT_EQ(Enabled(kncExportSelection), c.exportSelection);
    EXPECT_TRUE(ItemsEnabled(kncExportSelection, c.exportSelection));
    EXPECT_EQ(Enabled(kncUncollapseNextLevel), c.exportSelection);  // containers only, as export
    EXPECT_EQ(Enabled(kncCollapseCurrentLevel), c.collapseLevel);
    EXPECT_EQ(Enabled(kncUncollapseAll), c.uncollapseAll);
    // Ctrl+C sits on the one of the two that is shown.
    EXPECT_EQ(commands.Item(kncCopySelectionValue)->shortcut().isEmpty(), !c.value);
    EXPECT_EQ(commands.Item(kncCopySelectionValueAsSimple)->shortcut().isEmpty(), c.value);
  }

  // No node, as closing the document gives: everything off, the path bar empty.
  commands.ViewerOnFocusChanged(nullptr);
  EXPECT_EQ(pathBar->Text(), "");
  for (TKNodeCommand command : {kncFind, kncCopy, kncExport, kncCopySelection, kncCopySelectionName,
                                kncCopySelectionValue, kncCopySelectionValueAs, kncCopySelectionValueAsSimple,
                                kncExportSelection, kncCollapseCurrentLevel, kncUncollapseNextLevel, kncUncollapseAll,
                                kncCollapseAll})
    EXPECT_FALSE(Enabled(command)) << int(command);
  EXPECT_TRUE(ItemsEnabled(kncExport, false));
}

TEST_F(NodeCommands, CopiesPutTheExactBytesOnTheClipboard) {
  Open("copy.json", SmallDocument);
  const std::string unchanged = "<unchanged>";
  struct Case {
    std::initializer_list<uint32_t> path;
    void (TKNodeCommands::*handler)();
    std::string bytes;
  } cases[] = {
      {{0}, &TKNodeCommands::CopySelectionValue_miClick, "\"str\""},
      {{1}, &TKNodeCommands::CopySelectionValue_miClick, "12"},
      {{2}, &TKNodeCommands::CopySelectionValueAsSimple_miClick, R"({"a": 1, "b": [1, 2]})"},
      {{2}, &TKNodeCommands::CopySelectionValueAsMinified_miClick, R"({"a":1,"b":[1,2]})"},
      {{2}, &TKNodeCommands::CopySelectionValueAsFormatted_miClick,
       "{\r\n\t\"a\": 1,\r\n\t\"b\": \r\n\t[\r\n\t\t1,\r\n\t\t2\r\n\t]\r\n}"},
      {{0}, &TKNodeCommands::CopySelectionName_miClick, "name"},
      {{3, 0}, &TKNodeCommands::CopySelectionName_miClick, unchanged},  // items have no name
      {{3, 1}, &TKNodeCommands::CopyAllSimple_miClick, SmallDocument},
      {{0}, &TKNodeCommands::CopyAllMinified_miClick,
       R"({"name":"str","num":12,"small":{"a":1,"b":[1,2]},"list":["item",{"deep":"x"}]})"},
  };
  for (const Case& c : cases) {
    Focus(c.path);
    test::SetClipboardBytes(unchanged);
    (commands.*c.handler)();
    EXPECT_EQ(test::ClipboardBytes(), c.bytes) << c.bytes;
  }
  Focus({3, 1, 0});
  EXPECT_EQ(pathBar->Text(), "$.list.[1].deep");
  pathBar->NodePathCopy_miClick();
  EXPECT_EQ(test::ClipboardBytes(), "$.list.[1].deep");
  EXPECT_TRUE(errors->Messages.empty());
}

TEST_F(NodeCommands, CtrlCCopiesStringsAndObjectsAndTheFindBoxSelection) {
  Open("keys.json", SmallDocument);
  Activate();
  TKViewer* viewer = view->Viewer();
  viewer->setFocus();
  struct Case {
    std::initializer_list<uint32_t> path;
    const char* bytes;
  } cases[] = {{{0}, "\"str\""}, {{2}, R"({"a": 1, "b": [1, 2]})"}, {{3, 0}, "\"item\""}, {{3, 1}, R"({"deep": "x"})"}};
  for (const Case& c : cases) {
    Focus(c.path);
    test::SetClipboardBytes("");
    QTest::keyClick(viewer, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(test::ClipboardBytes(), c.bytes);
  }
  // In the find box, Ctrl+C copies the box's own selection.
  findBox->setText("needle");
  findBox->setFocus();
  findBox->setSelection(1, 3);
  QTest::keyClick(findBox, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "eed");
}

TEST_F(NodeCommands, ExportsEveryFormWithItsProposedName) {
  Open("data.json", SmallDocument);
  const QString target = folder.filePath("out.txt");
  struct Case {
    std::initializer_list<uint32_t> focus;
    void (TKNodeCommands::*handler)();
    const char* proposed;
    int proposedFilter;
    int chosenFilter;
    std::string content;
  } cases[] = {
      {{0}, &TKNodeCommands::ExportAllSimple_miClick, "data", 1, 1, SmallDocument},
      {{0}, &TKNodeCommands::ExportAllMinified_miClick, "data - Minified", 1, 1,
       R"({"name":"str","num":12,"small":{"a":1,"b":[1,2]},"list":["item",{"deep":"x"}]})"},
      {{2}, &TKNodeCommands::ExportSelectionSimple_miClick, "data - $.small", 1, 1, R"({"a": 1, "b": [1, 2]})"},
      {{2}, &TKNodeCommands::ExportSelectionMinified_miClick, "data - $.small - Minified", 1, 1, R"({"a":1,"b":[1,2]})"},
      {{2, 1}, &TKNodeCommands::ExportSelectionFormated_miClick, "data - $.small.b - Formatted", 1, 1,
       "\r\n[\r\n\t1,\r\n\t2\r\n]"},
      // The chosen filter decides: XML chosen for a JSON export writes XML.
      {{2}, &TKNodeCommands::ExportSelectionSimple_miClick, "data - $.small", 1, 2,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed);
    Focus(c.focus);
    desktop.Script = {};
    desktop.Script.ChosenPath = target.toStdString();
    desktop.Script.ChosenFilter = c.chosenFilter;
    (commands.*c.handler)();
    ASSERT_EQ(desktop.Script.Proposed.size(), 1u);
    EXPECT_EQ(desktop.Script.Proposed[0], c.proposed);
    EXPECT_EQ(desktop.Script.ProposedFilter[0], c.proposedFilter);
    const std::string written = ReadFile(target);
    EXPECT_EQ(c.chosenFilter == 2 ? written.substr(0, c.content.size()) : written, c.content);
  }
  // The XML export of the whole document proposes the XML filter.
  desktop.Script = {};
  desktop.Script.ChosenPath = target.toStdString();
  desktop.Script.ChosenFilter = 2;
  commands.ExportAllXML_miClick();
  ASSERT_EQ(desktop.Script.ProposedFilter.size(), 1u);
  EXPECT_EQ(desktop.Script.Proposed[0], "data");
  EXPECT_EQ(desktop.Script.ProposedFilter[0], 2);
  EXPECT_EQ(ReadFile(target).rfind("<?xml", 0), 0u);
  EXPECT_TRUE(errors->Messages.empty());
}

TEST_F(NodeCommands, UnwritableTargetShowsTheErrorAndKeepsTheOldFile) {
  Open("data.json", SmallDocument);
  const QString target = folder.filePath("locked.json");
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
  }
  ASSERT_EQ(::chmod(target.toUtf8().constData(), 0444), 0);
  desktop.Script.ChosenPath = target.toStdString();
  Focus({2});
  commands.ExportSelectionSimple_miClick();
  ASSERT_EQ(errors->Messages.size(), 1u);
  EXPECT_EQ(errors->Messages[0], "Error in export the result to file");
  EXPECT_EQ(ReadFile(target), "old");
  // A folder that does not exist.
  desktop.Script.ChosenPath = folder.filePath("missing/x.json").toStdString();
  commands.ExportAllSimple_miClick();
  EXPECT_EQ(errors->Messages.size(), 2u);
  // Cancelled: nothing.
  desktop.Script.ChosenPath.clear();
  commands.ExportAllSimple_miClick();
  EXPECT_EQ(errors->Messages.size(), 2u);
}

TEST_F(NodeCommands, CollapseAndUncollapseEverything) {
  Open("levels.json", SmallDocument);
  TKViewer* viewer = view->Viewer();
  commands.UncollapseAll_miClick();
  for (auto path : {std::initializer_list<uint32_t>{2}, {2, 1}, {3}, {3, 1}}) EXPECT_TRUE(NodeAt(path)->Expanded());
  EXPECT_EQ(viewer->VisibleCount(), 4u + 2 + 2 + 2 + 1);
  Focus({2, 1, 0});
  commands.CollapseAll_miClick();
  for (uint32_t i = 0; i < 4; ++i) EXPECT_FALSE(viewer->RootNode()->Child(i)->Expanded()) << i;
  EXPECT_EQ(viewer->VisibleCount(), 4u);
  // Again after collapsing, with released subtrees scanned anew.
  commands.UncollapseAll_miClick();
  EXPECT_EQ(viewer->VisibleCount(), 11u);
}

// Each level holds a name, the next level and a string after it, so rows differ per level.
std::string NestedDocument(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "{\"n\":[";
  text += "\"bottom\"";
  for (size_t i = 0; i < depth; ++i) text += "],\"s\":\"t\"}";
  return text;
}

// The rows from the root down the first child of each level, as "name=value length".
std::vector<std::string> ChainRows(TKViewer& viewer, size_t levels) {
  std::vector<std::string> rows;
  TVNode* node = viewer.RootNode();
  for (size_t level = 0; level < levels && node->ChildCount > 0; ++level) {
    for (uint32_t i = 0; i < node->ChildCount; ++i) {
      const auto& data = node->Child(i)->GetData<TKJSONNodeData>();
      rows.push_back((data.Name ? std::string(data.Name, size_t(data.NameLen)) : "") + "=" +
                     std::to_string(data.ValueLen));
    }
    node = node->Child(0);
  }
  return rows;
}

TEST_F(NodeCommands, UncollapseAllCollapseAllAndTheDeepestResultOfAMillionLevels) {
  // Uncollapse All reads every level in one pass. The jump to a result scans the levels on its
  // way, each skipping the rest of the document below it, with the ends of the large containers
  // it passes remembered: a million levels cost about one pass either way, not one per level.
  const size_t depth = 1000000;
  const std::string deep = NestedDocument(depth);
  Open("deep.json", deep);
  TKViewer* viewer = view->Viewer();
  commands.UncollapseAll_miClick();
  // Per level: "n", "s" and the array's one item (the next object, at the bottom the string).
  EXPECT_EQ(viewer->VisibleCount(), uint64_t(depth) * 3);
  // The rows of the top levels match those of a shallower document expanded level by level,
  // longer by the bytes of the levels it lacks.
  const std::vector<std::string> rows = ChainRows(*viewer, 6);
  // Collapsing all of it again, with the focus at the bottom, costs one step per level too.
  TVNode* lowest = viewer->RootNode();
  while (lowest->ChildCount > 0) lowest = lowest->Child(0);
  viewer->SetFocusedNode(lowest);
  commands.CollapseAll_miClick();
  EXPECT_EQ(viewer->VisibleCount(), 2u);
  EXPECT_EQ(viewer->FocusedNode(), viewer->RootNode()->Child(0));

  // The jump to the deepest find result, in the document opened afresh.
  Open("deep.json", deep);

  const char* bottom = view->Provider()->Text()->Data() + deep.find("bottom");
  TVNode* node = viewer->GetNodeByOffset(bottom);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::string(node->GetData<TKJSONNodeData>().Value, 8), "\"bottom\"");
  size_t level = 0;
  for (TVNode* up = node; up != viewer->RootNode(); up = up->Parent) ++level;
  EXPECT_EQ(level, depth * 2);

  const size_t shallow = 8;
  Open("shallow.json", NestedDocument(shallow));
  commands.UncollapseAll_miClick();
  EXPECT_EQ(viewer->VisibleCount(), uint64_t(shallow) * 3);
  const std::vector<std::string> expected = ChainRows(*viewer, 6);
  ASSERT_EQ(rows.size(), expected.size());
  const int64_t lacking = int64_t(deep.size() - NestedDocument(shallow).size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string name = rows[i].substr(0, rows[i].find('='));
    const int64_t length = std::stoll(rows[i].substr(rows[i].find('=') + 1));
    const int64_t shallowLength = std::stoll(expected[i].substr(expected[i].find('=') + 1));
    EXPECT_EQ(name, expected[i].substr(0, expected[i].find('='))) << i;
    EXPECT_EQ(length - shallowLength, name == "s" ? 0 : lacking) << i;
  }
}

}  // namespace
}  // namespace kv
