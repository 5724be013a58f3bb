/*
 * Checks TVVirtualTree through a subclass that names rows "n<Label>" from TTestData, creates lazy
 * children on first expansion, vetoes expansion on request and records its hook calls. The
 * visible-row arithmetic (row of a node, node at a row, next, previous, last) is compared with a
 * plain depth-first walk after random expands, collapses and child changes. Further tests cover
 * how changing children closes the rows below it and drops focus and selection, the update bracket
 * and scroll-bar range, keys, mouse and wheel, context menus, plain-text tooltips, incremental
 * search and painted colors. Each test builds a fresh tree sized for ten rows.
 */
#include "platform/qt/virtual_tree.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <random>
#include <string>
#include <vector>

#include "platform/qt/qt_color.h"

namespace kv {
namespace {

// One QApplication per process, made on first use and never deleted; argc and argv are static
// because QApplication keeps referring to them.
QApplication& App() {
  static int argc = 1;
  static char name[] = "virtual_tree_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Payload stored in each node through GetData; Add fills it with a fresh label and zero flags.
struct TTestData {
  uint32_t Label;    // text of the row: "n<Label>"
  uint32_t Lazy;     // children to create on the first expansion
  uint32_t Refuse;   // expansion is vetoed
};

// A tree whose rows are named by their data and whose lazy nodes get children when expanded.
class TTestTree : public TVVirtualTree {
 public:
  // Counters and logs read by the tests; Menu is offered for any node, PopupNode is the last node
  // popped up, and Hint is the tooltip text for every row.
  int ExpandingCalls = 0;
  int CollapsingCalls = 0;
  std::vector<TVNode*> ChangingCalls;
  uint32_t NextLabel = 1000;
  QMenu Menu;
  TVNode* PopupNode = nullptr;
  QString Hint;

  // Sets the child count and labels each new child from NextLabel in turn; earlier pointers into a
  // moved block must be replaced by the returned one.
  TVNode* Add(TVNode* parent, uint32_t count) {
    TVNode* block = SetChildCount(parent, count);
    for (uint32_t i = 0; i < count; ++i) block[i].GetData<TTestData>() = {NextLabel++, 0, 0};
    return block;
  }

 protected:
  // Counts the call, vetoes when Refuse is set, and fills Lazy children only while the node has
  // none, inside an update bracket; the base class then decides, which refuses a node with neither
  // children nor the children flag.
  bool DoExpanding(TVNode* node) override {
    ++ExpandingCalls;
    auto& data = node->GetData<TTestData>();
    if (data.Refuse) return false;
    if (data.Lazy && node->ChildCount == 0) {
      BeginUpdate();
      Add(node, data.Lazy);
      EndUpdate();
    }
    return TVVirtualTree::DoExpanding(node);
  }
  // Collapsing is always allowed but counted.
  bool DoCollapsing(TVNode*) override {
    ++CollapsingCalls;
    return true;
  }
  void DoChildrenChanging(TVNode* node) override { ChangingCalls.push_back(node); }
  // No menu for empty space, so a right click below the rows opens nothing.
  QMenu* DoGetPopupMenu(TVNode* node, QPoint) override { return node != nullptr ? &Menu : nullptr; }
  void DoPopup(TVNode* node, QPoint) override { PopupNode = node; }
  QString DoGetHint(TVNode*) override { return Hint; }
  // Label 1000 gives "n1000".
  std::string DoGetText(TVNode* node) override {
    std::string text = std::to_string(node->GetData<TTestData>().Label);
    text.insert(text.begin(), 'n');
    return text;
  }
};

// The visible rows by a plain walk, the reference for the row arithmetic.
std::vector<TVNode*> VisibleRows(TVNode* root) {
  // Stack of (node, next child index): each child becomes a row and is descended into only when
  // expanded, giving display order; for A expanded over a1, a2 and then B the rows are A, a1, a2,
  // B.
  std::vector<TVNode*> rows;
  std::vector<std::pair<TVNode*, uint32_t>> stack{{root, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next >= node->ChildCount) {
      stack.pop_back();
      continue;
    }
    TVNode* child = node->Children + next++;
    rows.push_back(child);
    if (child->Expanded()) stack.emplace_back(child, 0);
  }
  return rows;
}

// For every row checks both lookups and both neighbours, then that one past the end is null and
// the last row matches.
void ExpectRowsMatch(TTestTree& tree) {
  const std::vector<TVNode*> rows = VisibleRows(tree.RootNode());
  ASSERT_EQ(tree.VisibleCount(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(tree.GetNodeAtRow(i), rows[i]) << "row " << i;
    ASSERT_EQ(tree.GetVisibleRow(rows[i]), int64_t(i)) << "row " << i;
    ASSERT_EQ(tree.GetNextVisible(rows[i]), i + 1 < rows.size() ? rows[i + 1] : nullptr);
    ASSERT_EQ(tree.GetPreviousVisible(rows[i]), i > 0 ? rows[i - 1] : nullptr);
  }
  EXPECT_EQ(tree.GetNodeAtRow(rows.size()), nullptr);
  EXPECT_EQ(tree.GetLastVisible(), rows.empty() ? nullptr : rows.back());
}

struct TWithApp {
  TWithApp() { App(); }
};

// Base classes are built before the tree member, so the QApplication exists before the widget.
class VirtualTreeTest : public ::testing::Test, TWithApp {
 protected:
  void SetUp() override {
    // Height for ten rows of 22 pixels plus the frame on both sides.
    tree.resize(300, 10 * 22 + 2 * tree.frameWidth());
  }
  TTestTree tree;
};

TEST_F(VirtualTreeTest, RowArithmeticFollowsRandomExpandCollapseAndChildChanges) {
  // Fixed seed, so a failing sequence repeats exactly.
  std::mt19937 random(5);
  std::vector<TVNode*> all;
  TVNode* top = tree.Add(tree.RootNode(), 40);
  for (uint32_t i = 0; i < 40; ++i) all.push_back(top + i);
  for (int step = 0; step < 600; ++step) {
    TVNode* node = all[random() % all.size()];
    switch (random() % 4) {
      case 0:
        // Only leaves above level 5 get children, bounding the depth.
        if (node->ChildCount == 0 && tree.GetNodeLevel(node) < 5) {
          // Changing children invalidates pointers below node's parent: rebuild the list.
          TVNode* block = tree.Add(node, 1 + random() % 6);
          // Marks the node as expandable so a later Expand can open it.
          tree.SetHasChildren(node, true);
          (void)block;
        }
        break;
      case 1: tree.Expand(node); break;
      case 2: tree.Collapse(node); break;
      case 3:
        // One time in eight resets the count to 0, 1 or 2.
        if (random() % 8 == 0) tree.SetChildCount(node, uint32_t(random() % 3));  // cut, grow or free
        break;
    }
    // Any child change may move blocks, so the list of live nodes is rebuilt after every step.
    all.clear();
    std::vector<TVNode*> stack{tree.RootNode()};
    while (!stack.empty()) {
      TVNode* current = stack.back();
      stack.pop_back();
      for (uint32_t i = 0; i < current->ChildCount; ++i) {
        all.push_back(current->Children + i);
        stack.push_back(current->Children + i);
      }
    }
    // The full comparison is costly, so it runs every 20 steps and once at the end.
    if (step % 20 == 0) ExpectRowsMatch(tree);
  }
  ExpectRowsMatch(tree);
}

TEST_F(VirtualTreeTest, ChangingChildrenCollapsesBelowAndDropsFocus) {
  TVNode* a = tree.Add(tree.RootNode(), 3);
  tree.Add(a, 4);
  ASSERT_TRUE(tree.Expand(a));
  tree.Add(a->Children + 1, 2);
  ASSERT_TRUE(tree.Expand(a->Children + 1));
  tree.SetFocusedNode(a->Children[1].Children + 1);
  tree.SetSelected(tree.FocusedNode(), true);
  // Three top rows, four under a, two under a's second child.
  EXPECT_EQ(tree.VisibleCount(), 3u + 4u + 2u);

  tree.ChangingCalls.clear();
  // Growing moves a's block: DoChildrenChanging is called once for a, focus and selection inside
  // the block are dropped and every child is closed, while a stays open.
  tree.SetChildCount(a, 10);  // grows: the block moves, every child is closed
  EXPECT_EQ(tree.ChangingCalls, std::vector<TVNode*>{a});
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  EXPECT_EQ(tree.SelectedNode(), nullptr);
  EXPECT_FALSE(a->Children[1].Expanded());
  EXPECT_TRUE(a->Expanded());
  ExpectRowsMatch(tree);

  // Zero frees the subtree and closes a, leaving the three top rows.
  tree.SetChildCount(a, 0);  // frees the subtree; the node closes
  EXPECT_FALSE(a->Expanded());
  ExpectRowsMatch(tree);
  EXPECT_EQ(tree.VisibleCount(), 3u);
}

// Regression: freed rows took the focus with them without a word, so the owner kept showing the
// path of a row that no longer existed.
TEST_F(VirtualTreeTest, FocusLostWithFreedRowsIsReported) {
  std::vector<TVNode*> reported;
  tree.OnFocusChanged = [&](TVNode* node) { reported.push_back(node); };
  TVNode* a = tree.Add(tree.RootNode(), 2);
  TVNode* focused = tree.Add(a, 3) + 1;
  tree.SetFocusedNode(focused);
  // Freeing the focused row clears the focus; after events are processed the log must hold the row
  // and then null.
  tree.SetChildCount(a, 0);
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  QApplication::processEvents();
  EXPECT_EQ(reported, (std::vector<TVNode*>{focused, nullptr}));

  tree.SetFocusedNode(a + 1);
  reported.clear();
  // Changing a subtree that does not hold the focus reports nothing.
  tree.SetChildCount(a, 2);  // another subtree: the focus stays
  QApplication::processEvents();
  EXPECT_TRUE(reported.empty());
  // Clear drops the focus too, reported as null.
  tree.Clear();
  QApplication::processEvents();
  EXPECT_EQ(reported, std::vector<TVNode*>{nullptr});

  // A node focused before the owner hears of the loss: only that focus is reported.
  a = tree.Add(tree.RootNode(), 2);
  tree.SetFocusedNode(tree.Add(a, 1));
  reported.clear();
  tree.SetChildCount(a, 0);
  // A new focus set before the events are processed replaces the pending loss, so only the new
  // node is reported.
  tree.SetFocusedNode(a + 1);
  QApplication::processEvents();
  EXPECT_EQ(reported, std::vector<TVNode*>{a + 1});
}

TEST_F(VirtualTreeTest, ExpansionIsLazyAndCanBeRefused) {
  TVNode* top = tree.Add(tree.RootNode(), 3);
  top[0].GetData<TTestData>().Lazy = 5;
  // The flag lets a childless node expand so DoExpanding can fill it.
  tree.SetHasChildren(top + 0, true);
  top[1].GetData<TTestData>().Refuse = 1;
  tree.SetHasChildren(top + 1, true);

  EXPECT_TRUE(tree.Expand(top + 0));
  EXPECT_EQ(top[0].ChildCount, 5u);
  EXPECT_FALSE(tree.Expand(top + 1));
  EXPECT_FALSE(top[1].Expanded());
  EXPECT_FALSE(tree.Expand(top + 2)) << "no children flag and no children";
  // Three top rows plus the five lazy children of top[0].
  EXPECT_EQ(tree.VisibleCount(), 8u);

  tree.SetFocusedNode(top[0].Children + 2);
  // Collapsing a node that holds the focus inside moves the focus up to it; one collapse call,
  // three rows left.
  tree.ToggleNode(top + 0);
  EXPECT_FALSE(top[0].Expanded());
  EXPECT_EQ(tree.FocusedNode(), top + 0) << "focus moves out of a closed subtree";
  EXPECT_EQ(tree.CollapsingCalls, 1);
  EXPECT_EQ(tree.VisibleCount(), 3u);
}

TEST_F(VirtualTreeTest, UpdateBracketDefersAndScrollBarCountsRows) {
  tree.BeginUpdate();
  // Inside the bracket UpdateCount stays 1; EndUpdate recounts rows and sets the scroll bar.
  tree.Add(tree.RootNode(), 1000);
  EXPECT_EQ(tree.UpdateCount(), 1);
  tree.EndUpdate();
  EXPECT_EQ(tree.VisibleCount(), 1000u);
  // The bar counts rows: maximum is rows minus a page, and a page step is one page.
  EXPECT_EQ(tree.verticalScrollBar()->maximum(), 1000 - tree.RowsPerPage());
  EXPECT_EQ(tree.verticalScrollBar()->pageStep(), tree.RowsPerPage());

  TVNode* target = tree.RootNode()->Children + 500;
  // Centering puts the row (RowsPerPage - 1) / 2 rows below the top; with 10 rows per page, row
  // 500 gives top row 496.
  tree.ScrollIntoView(target, true);
  const int64_t row = tree.GetVisibleRow(target);
  EXPECT_EQ(int64_t(tree.TopRow()), row - (tree.RowsPerPage() - 1) / 2);
  // A row's y in the viewport is (row - top row) times the row height; +3 lands inside it.
  EXPECT_EQ(tree.GetNodeAt(QPoint(5, int(row - int64_t(tree.TopRow())) * tree.DefaultNodeHeight() + 3)), target);
  // GetNodeTopPixels measures from the top of the whole tree, not the viewport.
  EXPECT_EQ(tree.GetNodeTopPixels(target), 500 * int64_t(tree.DefaultNodeHeight()));

  // Asking past the end clamps to the last full page.
  tree.SetTopRow(5000);
  EXPECT_EQ(tree.TopRow(), uint64_t(1000 - tree.RowsPerPage())) << "clamped to the last page";
}

// The range was set under a signal blocker, which kept the scroll area from showing its bar:
// a long tree had none until the window was resized.
TEST_F(VirtualTreeTest, LongTreeShowsItsVerticalBarWithoutAResize) {
  tree.show();
  QScrollBar* bar = tree.verticalScrollBar();
  // The scroll area shows and hides its bars from a queued call.
  const auto settle = [] { QCoreApplication::processEvents(); };
  const auto load = [&](uint32_t rows) {
    tree.Clear();
    tree.BeginUpdate();
    TVNode* top = tree.Add(tree.RootNode(), rows);
    tree.EndUpdate();
    settle();
    return top;
  };
  // 1000 rows are more than a page, so the bar must show.
  load(1000);
  EXPECT_TRUE(bar->isVisible()) << "after a load";

  TVNode* top = load(5);
  EXPECT_FALSE(bar->isVisible()) << "five rows fit";
  top[1].GetData<TTestData>().Lazy = 50;
  tree.SetHasChildren(top + 1, true);
  // Opening top[1] creates its 50 lazy children, giving 55 rows.
  tree.ToggleNode(top + 1);
  settle();
  EXPECT_TRUE(bar->isVisible()) << "after an expansion";
  EXPECT_EQ(bar->maximum(), 55 - tree.RowsPerPage());
  tree.ToggleNode(top + 1);
  settle();
  EXPECT_FALSE(bar->isVisible()) << "after a collapse to five rows";

  top = load(30);
  top[0].GetData<TTestData>().Lazy = 50;
  tree.SetHasChildren(top + 0, true);
  // Expanding and collapsing before settling must still leave the bar sized for the 30 remaining
  // rows.
  tree.ToggleNode(top + 0);
  tree.ToggleNode(top + 0);
  settle();
  EXPECT_TRUE(bar->isVisible()) << "after a collapse to thirty rows";
  EXPECT_EQ(bar->maximum(), 30 - tree.RowsPerPage());
}

TEST_F(VirtualTreeTest, KeyboardNavigation) {
  TVNode* top = tree.Add(tree.RootNode(), 30);
  tree.Add(top + 1, 3);
  tree.SetHasChildren(top + 1, true);
  tree.show();
  auto key = [&](Qt::Key k) { QTest::keyClick(&tree, k); };

  // With nothing focused, the first Down focuses the first row.
  key(Qt::Key_Down);
  EXPECT_EQ(tree.FocusedNode(), top + 0) << "first key focuses the first row";
  key(Qt::Key_Down);
  EXPECT_EQ(tree.FocusedNode(), top + 1);
  // Right opens a closed node, then moves into its first child; Left goes back to the parent, and
  // on an open node closes it.
  key(Qt::Key_Right);
  EXPECT_TRUE(top[1].Expanded());
  key(Qt::Key_Right);
  EXPECT_EQ(tree.FocusedNode(), top[1].Children);
  key(Qt::Key_Left);
  EXPECT_EQ(tree.FocusedNode(), top + 1);
  key(Qt::Key_Minus);
  EXPECT_FALSE(top[1].Expanded());
  key(Qt::Key_Plus);
  EXPECT_TRUE(top[1].Expanded());
  key(Qt::Key_Left);
  EXPECT_FALSE(top[1].Expanded());
  key(Qt::Key_End);
  EXPECT_EQ(tree.FocusedNode(), top + 29);
  // End also scrolls so the last row is wholly inside the viewport.
  EXPECT_TRUE(tree.GetRowRect(top + 29).bottom() < tree.viewport()->height());
  key(Qt::Key_Home);
  EXPECT_EQ(tree.FocusedNode(), top + 0);
  key(Qt::Key_PageDown);
  // PageDown moves the focus one page, from row 0 to row RowsPerPage.
  EXPECT_EQ(tree.GetVisibleRow(tree.FocusedNode()), tree.RowsPerPage());
  key(Qt::Key_PageUp);
  EXPECT_EQ(tree.FocusedNode(), top + 0);
  EXPECT_EQ(tree.SelectedNode(), top + 0);
  key(Qt::Key_Up);
  EXPECT_EQ(tree.FocusedNode(), top + 0) << "nothing above the first row";
}

TEST_F(VirtualTreeTest, MouseSelectsTogglesAndWheelScrolls) {
  TVNode* top = tree.Add(tree.RootNode(), 40);
  tree.Add(top + 0, 2);
  tree.SetHasChildren(top + 0, true);
  tree.show();
  const int h = tree.DefaultNodeHeight();
  QWidget* port = tree.viewport();

  // Middle of the second row, far enough right to miss the expand button.
  QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(150, h + h / 2));
  EXPECT_EQ(tree.FocusedNode(), top + 1);
  EXPECT_EQ(tree.SelectedNode(), top + 1);
  // The expand button of a top-level row sits in the first indent column.
  QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(tree.Margin() + tree.Indent() / 2, h / 2));
  EXPECT_TRUE(top[0].Expanded());
  EXPECT_EQ(tree.FocusedNode(), top + 1) << "the button does not move the focus";
  QTest::mouseDClick(port, Qt::LeftButton, {}, QPoint(150, h / 2));
  EXPECT_FALSE(top[0].Expanded());

  // An angle delta of -120 is one notch down, which must scroll away from the top.
  QWheelEvent wheel(QPointF(50, 50), port->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, -120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(port, &wheel);
  EXPECT_GT(tree.TopRow(), 0u);
}

// Regression: a right click's position, already in viewport coordinates, was mapped once more,
// so a click on the top pixels of a row opened the menu of the row above.
TEST_F(VirtualTreeTest, RightClickOpensTheMenuOfTheRowUnderTheMouse) {
  TVNode* top = tree.Add(tree.RootNode(), 5);
  tree.show();
  // A nonzero frame makes viewport and widget coordinates differ, so mapping the position twice
  // would hit the wrong row.
  ASSERT_GT(tree.frameWidth(), 0);
  const int h = tree.DefaultNodeHeight();
  QWidget* port = tree.viewport();
  // Top edge, middle and bottom pixel of the third row must all open the menu of top + 2.
  for (int y : {2 * h, 2 * h + h / 2, 3 * h - 1}) {
    const QPoint pos(50, y);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, port->mapToGlobal(pos));
    QApplication::sendEvent(port, &event);
    EXPECT_EQ(tree.PopupNode, top + 2) << "y " << y;
    tree.Menu.close();
  }
}

// Regression: a hint that looked like markup (a JSON string holding a tag) was shown as rich
// text, so the tooltip showed formatted text instead of the bytes of the value.
TEST_F(VirtualTreeTest, TooltipShowsTheHintAsPlainText) {
  tree.Add(tree.RootNode(), 3);
  tree.show();
  // The first hint holds tags, an entity and a double space; the second is plain with a double
  // space.
  for (const QString& hint : {QStringLiteral("\"<b>bold</b>  &amp; <br>\""), QStringLiteral("plain  text")}) {
    tree.Hint = hint;
    const QPoint pos(50, tree.DefaultNodeHeight() / 2);
    QHelpEvent event(QEvent::ToolTip, pos, tree.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree.viewport(), &event);
    QLabel* label = nullptr;
    // Qt shows a tooltip in a top-level QLabel named "qtooltip_label"; the visible one is taken.
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "qtooltip_label" && widget->isVisible()) label = qobject_cast<QLabel*>(widget);
    ASSERT_NE(label, nullptr);
    // What the label shows: its text, read as markup when it is taken for markup.
    QTextDocument shown;
    // Renders the label as QLabel would: markup when the format is rich text, or auto text that Qt
    // takes for markup.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich)
      shown.setHtml(label->text());
    else
      shown.setPlainText(label->text());
    // Non-breaking spaces are read as spaces so a double space compares equal to the hint.
    EXPECT_EQ(shown.toPlainText().replace(QChar::Nbsp, u' ').toStdString(), hint.toStdString());
    QToolTip::hideText();
  }
}

TEST_F(VirtualTreeTest, IncrementalSearchFindsExistingHiddenNodes) {
  TVNode* top = tree.Add(tree.RootNode(), 3);  // n1000..n1002
  tree.NextLabel = 7000;
  tree.Add(top + 2, 2);  // n7000, n7001, below a closed node
  tree.SetHasChildren(top + 2, true);
  // Upper-case "N70" still matches n7000, which lies under a closed node; the search opens it and
  // focuses and selects the row.
  EXPECT_TRUE(tree.IncrementalSearch("N70"));
  EXPECT_TRUE(top[2].Expanded());
  EXPECT_EQ(tree.FocusedNode(), top[2].Children);
  EXPECT_EQ(tree.SelectedNode(), top[2].Children);
  // A failed search leaves the focus where it was.
  EXPECT_FALSE(tree.IncrementalSearch("x"));
  EXPECT_EQ(tree.FocusedNode(), top[2].Children);
  tree.show();
  // Typed keys feed the search, so "n1001" reaches top + 1.
  QTest::keyClicks(&tree, "n1001");
  EXPECT_EQ(tree.FocusedNode(), top + 1);
}

TEST_F(VirtualTreeTest, PaintsSelectionAndDefaultTextColorsFromTColor) {
  EXPECT_EQ(ToQColor(0xFFCF9E), QColor(0x9E, 0xCF, 0xFF));
  TVNode* top = tree.Add(tree.RootNode(), 3);
  tree.SetSelected(top + 1, true);
  tree.show();
  const QImage image = tree.viewport()->grab().toImage();
  const int h = tree.DefaultNodeHeight();
  // Near the right edge, away from the text, so the pixel shows only the row background.
  const int x = tree.viewport()->width() - 5;
  // A selected row in an unfocused tree uses UnfocusedSelectionColor; an unselected row uses the
  // palette's Base color.
  EXPECT_EQ(image.pixelColor(x, h + h / 2), ToQColor(tree.UnfocusedSelectionColor));
  EXPECT_EQ(image.pixelColor(x, h / 2), tree.palette().color(QPalette::Base));
}

}  // namespace
}  // namespace kv
