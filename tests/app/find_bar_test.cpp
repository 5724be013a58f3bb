/*
 * Tests the find bar against a real document view. A window holds the bar, a spare line edit that
 * takes focus elsewhere, and the status bar, and both bars are tied to the view. The view's
 * OnUpdateFind goes through a counting wrapper into the bar, so a test can check how many updates
 * one action causes. Searches are run to their end before results are checked. Some tests swap in
 * slow test finders through FinderClasses to look at the bar while a search is still running.
 */
#include "app/find_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "tests/app/document_fixture.h"
#include "tests/viewer/view_test_finder.h"

namespace kv {
namespace {

using test::NeedleDocument;

class FindBar : public test::DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    bar = new TKFindBar(window.get());
    statusBar = new TKMainStatusBar(window.get());
    other = new QLineEdit(window.get());
    layout->addWidget(bar);
    layout->addWidget(other);
    layout->addWidget(statusBar);
    window->resize(800, 120);
    bar->SetView(view.get());
    bar->SetStatusBar(statusBar);
    statusBar->SetView(view.get());
    // Installed on the window, so F3 and Shift+F3 step even while the spare line edit has focus.
    bar->InstallShortcuts(window.get());
    // updates counts each view update; ResultNumberBoxWrapsAndJumpsOnce expects exactly one per
    // jump.
    view->OnUpdateFind = [this](TKView* sender, bool fake) {
      ++updates;
      bar->ViewOnUpdateFind(sender, fake);
    };
    window->show();
  }
  void TearDown() override {
    // The window goes before the base tear down resets the view, and afterwards every test finder
    // must have ended, so no search thread outlives the test.
    window.reset();
    DocumentTest::TearDown();
    EXPECT_TRUE(test::TTestFinders::Get().WaitAllEnded());
  }
  // The toggles and the find box start disabled, as the first test checks, so opening a document
  // enables them.
  void Open(const std::string& text) {
    ASSERT_TRUE(Load("find.json", text));
    bar->SetTogglesEnabled(true);
    bar->Find_edt->setEnabled(true);
  }
  void Search(const QString& text) {
    // Setting the text starts a search; the helper then waits for its end.
    bar->Find_edt->setText(text);
    ASSERT_TRUE(RunUntilFinished());
  }
  void Activate() {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  std::unique_ptr<QWidget> window;
  TKFindBar* bar = nullptr;
  TKMainStatusBar* statusBar = nullptr;
  QLineEdit* other = nullptr;
  int updates = 0;
};

TEST_F(FindBar, ControlsStandInOrderWithTheirTextsAndSizes) {
  struct Control {
    QWidget* widget;
    const char* caption;
    const char* hint;
    QSize size;
    bool shown;
  } controls[] = {
      {bar->CaseSensitivity_tb, "Aa", "Match Case (Alt+C)", {27, 25}, true},
      {bar->CaseSensitivity_tb_m, "Aa", "", {36, 25}, false},
      {bar->Regex_tb, ".*", "Use RegEx (Alt+R)", {27, 25}, true},
      {bar->Regex_tb_m, ".*", "", {36, 25}, false},
      {bar->JSONPath_tb, "$", "Use JSONPath", {27, 25}, false},
      {bar->PrevFind_btn, "<", "Previous Match (Shift+F3)", {27, 25}, true},
      {bar->NextFind_btn, ">", "Next Match (F3)", {27, 25}, true},
  };
  // x of the last shown control; shown controls must stand left to right in table order, and
  // hidden ones are skipped.
  int left = -1;
  for (const Control& c : controls) {
    auto* button = static_cast<QToolButton*>(c.widget);
    EXPECT_EQ(button->text(), QString::fromLatin1(c.caption)) << c.caption;
    EXPECT_EQ(button->toolTip(), QString::fromLatin1(c.hint)) << c.caption;
    EXPECT_EQ(button->size(), c.size) << c.caption;
    EXPECT_EQ(button->isVisible(), c.shown) << c.caption;
    EXPECT_FALSE(button->isEnabled()) << c.caption;
    if (c.shown) {
      EXPECT_GT(button->x(), left) << c.caption;
      left = button->x();
    }
  }
  EXPECT_GT(bar->Find_edt->x(), bar->Regex_tb->x());
  EXPECT_LT(bar->Find_edt->x(), bar->PrevFind_btn->x());
  EXPECT_GE(bar->Find_edt->width(), 200);
  EXPECT_LE(bar->Find_edt->width(), 440);
  EXPECT_EQ(bar->Find_edt->placeholderText(), "Find");
  EXPECT_EQ(bar->Find_edt->toolTip(), "Find");
  EXPECT_FALSE(bar->Find_edt->isEnabled());
  EXPECT_EQ(bar->FindResult_se->minimum(), 0);
  EXPECT_EQ(bar->FindResult_se->maximum(), 999999);
  EXPECT_EQ(bar->FindResult_se->toolTip(), "Go to result");
  EXPECT_EQ(bar->FindResult_se->height(), 23);
  EXPECT_GE(bar->FindResult_se->width(), 60);
  EXPECT_FALSE(bar->FindResult_se->isVisible());
  EXPECT_FALSE(bar->FindResult_lbl->isVisible());
  EXPECT_EQ(bar->height(), 25);
}

TEST_F(FindBar, TogglesGiveTheOptionsAndThePlaceholder) {
  Open(NeedleDocument(3));
  struct Case {
    bool caseDown, regexDown, pathDown;
    TKStringFinderOptions options;
    const char* placeholder;
  } cases[] = {
      {false, false, false, 0, "Find"},
      {true, false, false, FinderOptionBit(ksfoCaseSensitive), "Find"},
      {false, true, false, FinderOptionBit(ksfoRegex), "Find RegEx"},
      {true, true, false, FinderOptionBit(ksfoCaseSensitive) | FinderOptionBit(ksfoRegex), "Find RegEx"},
      {false, false, true, FinderOptionBit(ksfoPath), "Find JSONPath"},
      // Regex wins the placeholder when both are down (only reachable by program).
      {false, true, true, FinderOptionBit(ksfoRegex) | FinderOptionBit(ksfoPath), "Find RegEx"},
  };
  bar->Find_edt->setText("needle");
  for (const Case& c : cases) {
    for (auto [toggle, down] : {std::pair{bar->CaseSensitivity_tb, c.caseDown}, std::pair{bar->Regex_tb, c.regexDown},
                                std::pair{bar->JSONPath_tb, c.pathDown}}) {
      // The blocker stops the toggled signal, so the Regex and JSONPath toggles do not release
      // each other and the both-down case can be set; Find() then searches once with these states.
      const QSignalBlocker blocker(toggle);
      toggle->setChecked(down);
    }
    bar->Find();
    EXPECT_EQ(bar->Options(), c.options);
    EXPECT_EQ(view->FindOptions(), c.options);
    EXPECT_EQ(view->FindValue(), "needle");
    EXPECT_EQ(bar->Find_edt->placeholderText(), QString::fromLatin1(c.placeholder));
    // Each search ends before the next case starts, so no two overlap.
    ASSERT_TRUE(RunUntilFinished());
  }
  // A disabled toggle still counts by its down state, and ksfoWholeWord is never set.
  {
    // Blocked so that checking the toggle does not start a search.
    const QSignalBlocker blocker(bar->CaseSensitivity_tb);
    bar->CaseSensitivity_tb->setChecked(true);
  }
  bar->CaseSensitivity_tb->setEnabled(false);
  EXPECT_TRUE(HasFinderOption(bar->Options(), ksfoCaseSensitive));
  EXPECT_FALSE(HasFinderOption(bar->Options(), ksfoWholeWord));
}

TEST_F(FindBar, RegexAndJSONPathTogglesReleaseEachOther) {
  Open(NeedleDocument(3));
  bar->Find_edt->setText("needle");
  bar->JSONPath_tb->setChecked(true);
  // JSONPath down disables the case toggle; Regex down releases JSONPath and enables case again;
  // JSONPath down releases Regex; releasing JSONPath leaves no options.
  EXPECT_FALSE(bar->CaseSensitivity_tb->isEnabled());
  EXPECT_EQ(view->FindOptions(), FinderOptionBit(ksfoPath));
  bar->Regex_tb->setChecked(true);
  EXPECT_FALSE(bar->JSONPath_tb->isChecked());
  EXPECT_TRUE(bar->CaseSensitivity_tb->isEnabled());
  EXPECT_EQ(view->FindOptions(), FinderOptionBit(ksfoRegex));
  bar->JSONPath_tb->setChecked(true);
  EXPECT_FALSE(bar->Regex_tb->isChecked());
  EXPECT_EQ(view->FindOptions(), FinderOptionBit(ksfoPath));
  bar->JSONPath_tb->setChecked(false);
  EXPECT_TRUE(bar->CaseSensitivity_tb->isEnabled());
  EXPECT_EQ(view->FindOptions(), 0u);
  ASSERT_TRUE(RunUntilFinished());
}

TEST_F(FindBar, LabelButtonsAndPanelFollowTheSearch) {
  Open(NeedleDocument(1234));
  Search("needle");
  EXPECT_EQ(view->FindCount(), 1234);
  // The label is index plus one over the count, grouped by the fixture's US English locale: 1234
  // shows as "1,234".
  EXPECT_EQ(bar->FindResult_lbl->text(), "1/1,234");
  EXPECT_TRUE(bar->FindResult_lbl->isVisible());
  EXPECT_GT(bar->FindResult_lbl->x(), bar->NextFind_btn->x());
  EXPECT_TRUE(bar->NextFind_btn->isEnabled());
  EXPECT_TRUE(bar->PrevFind_btn->isEnabled());
  // A search that has ended leaves the progress panel empty.
  EXPECT_EQ(statusBar->PanelText(TKMainStatusBar::ProgressPanel), "");

  bar->NextFind_btn->click();
  EXPECT_EQ(bar->FindResult_lbl->text(), "2/1,234");
  bar->PrevFind_btn->click();
  bar->PrevFind_btn->click();
  // From result 2, two steps back wrap past the first: 2, 1, then 1,234.
  EXPECT_EQ(bar->FindResult_lbl->text(), "1,234/1,234");

  // One result: the view already stands on it.
  Search("k17\"");
  EXPECT_EQ(bar->FindResult_lbl->text(), "1/1");
  EXPECT_FALSE(bar->NextFind_btn->isEnabled());
  EXPECT_FALSE(bar->PrevFind_btn->isEnabled());

  // No text: no label and no count.
  bar->Find_edt->clear();
  EXPECT_FALSE(bar->FindResult_lbl->isVisible());
  EXPECT_EQ(view->FindCount(), 0);
}

TEST_F(FindBar, CLocaleGroupsNothing) {
  // Set after SetUp's US English default, so the count shows with no grouping.
  QLocale::setDefault(QLocale::c());
  Open(NeedleDocument(1234));
  Search("needle");
  EXPECT_EQ(bar->FindResult_lbl->text(), "1/1234");
}

TEST_F(FindBar, RunningSearchShowsEstimateAndPercentAndNoPrevious) {
  auto& finders = test::TTestFinders::Get();
  // 200 matches per batch with 40 ms pauses spread the 1,500 matches over several batches, so
  // updates arrive while progress is below 1; FinderClasses[kfJSON] sends the view's JSON searches
  // to the test finders.
  finders.BatchSize = 200;
  finders.PauseMicroseconds = 40000;
  FinderClasses[kfJSON] = test::TTestFinders::Create;
  Open(NeedleDocument(1500));
  struct Snapshot {
    QString label, panel;
    bool prev, next, fake;
    int64_t index, count, fakeCount;
    float progress;
  };
  std::vector<Snapshot> running;
  // Replaces the counting handler and records the bar only while the search is still running.
  view->OnUpdateFind = [&](TKView* sender, bool fake) {
    bar->ViewOnUpdateFind(sender, fake);
    if (view->FindProgress() < 1.0f)
      running.push_back({bar->FindResult_lbl->text(), statusBar->PanelText(TKMainStatusBar::ProgressPanel),
                         bar->PrevFind_btn->isEnabled(), bar->NextFind_btn->isEnabled(), fake,
                         view->FindResultIndex(), view->FindCount(), view->FindFakeCount(), view->FindProgress()});
  };
  Search("needle");
  // The finder settings belong to a singleton that outlives the test, so the quick values are set
  // back.
  finders.BatchSize = 50;
  finders.PauseMicroseconds = 200;
  bool sawFake = false, sawCount = false;
  for (const Snapshot& s : running) {
    EXPECT_FALSE(s.prev);
    // The label shows the animated estimate when the update is fake, else the real count.
    const int64_t shown = s.fake ? s.fakeCount : s.count;
    EXPECT_EQ(s.label, FormatGrouped(s.index + 1) + "/" + FormatGrouped(shown));
    // Progress 0.37 rounds to "Find: 37%  ".
    EXPECT_EQ(s.panel, "Find: " + QString::number(std::llround(s.progress * 100)) + "%  ");
    // A fake count above the real one means the estimate ran ahead of the matches found.
    sawFake = sawFake || (s.fake && s.fakeCount > s.count);
    sawCount = sawCount || (s.count > 1 && s.next);
  }
  EXPECT_TRUE(sawFake) << "the animated estimate was never shown";
  EXPECT_TRUE(sawCount);
  EXPECT_EQ(statusBar->PanelText(TKMainStatusBar::ProgressPanel), "");
  EXPECT_TRUE(bar->PrevFind_btn->isEnabled());
  EXPECT_EQ(bar->FindResult_lbl->text(), "1/1,500");
}

TEST_F(FindBar, ResultNumberBoxWrapsAndJumpsOnce) {
  Open(NeedleDocument(1234));
  Search("needle");
  // Clicking the label swaps it for the number box, which starts on result 1.
  QTest::mouseClick(bar->FindResult_lbl, Qt::LeftButton);
  EXPECT_FALSE(bar->FindResult_lbl->isVisible());
  ASSERT_TRUE(bar->FindResult_se->isVisible());
  EXPECT_EQ(bar->FindResult_se->value(), 1);
  EXPECT_EQ(view->FindResultIndex(), 0);

  struct Case {
    int typed;
    int shown;
    int64_t index;
  } cases[] = {{0, 1234, 1233}, {5000, 1, 0}, {7, 7, 6}, {1234, 1234, 1233}, {1, 1, 0}};
  for (const Case& c : cases) {
    const int before = updates;
    bar->FindResult_se->setValue(c.typed);
    EXPECT_EQ(bar->FindResult_se->value(), c.shown) << c.typed;
    EXPECT_EQ(view->FindResultIndex(), c.index) << c.typed;
    EXPECT_EQ(updates - before, 1) << c.typed;
  }
  // Typed by keys: 0 is accepted and goes to the last result.
  Activate();
  bar->FindResult_se->setFocus();
  bar->FindResult_se->selectAll();
  // With all selected, typing 0 replaces the text and jumps to the last result at once.
  QTest::keyClick(bar->FindResult_se, Qt::Key_0);
  EXPECT_EQ(view->FindResultIndex(), 1233);
  EXPECT_EQ(bar->FindResult_se->value(), 1234);

  // Return closes the box, and the label shows the new position.
  QTest::keyClick(bar->FindResult_se, Qt::Key_Return);
  EXPECT_FALSE(bar->FindResult_se->isVisible());
  EXPECT_TRUE(bar->FindResult_lbl->isVisible());
  EXPECT_EQ(bar->FindResult_lbl->text(), "1,234/1,234");

  // Without results the label does not open the box.
  Search("no such text");
  QTest::mouseClick(bar->FindResult_lbl, Qt::LeftButton);
  EXPECT_FALSE(bar->FindResult_se->isVisible());
}

// The box was 60 pixels wide and showed "99999" for 999,999.
TEST_F(FindBar, ResultNumberBoxShowsItsMaximumWhole) {
  {
    const QSignalBlocker blocker(bar->FindResult_se);  // without results the box would wrap to 1
    bar->FindResult_se->setValue(999999);
  }
  bar->FindResult_se->show();
  const auto* edit = bar->FindResult_se->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), "999999");
  // A line edit keeps two pixels on each side of its text.
  EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()) + 4, edit->contentsRect().width());
}

TEST_F(FindBar, KeysStepAndFlip) {
  Open(NeedleDocument(20));
  Search("needle");
  Activate();
  // Focus stays on the spare line edit; F3 still steps through the window's shortcut.
  other->setFocus();
  QTest::keyClick(other, Qt::Key_F3);
  EXPECT_EQ(view->FindResultIndex(), 1);
  QTest::keyClick(other, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(view->FindResultIndex(), 0);
  // Enter elsewhere does nothing here; in the find box it steps.
  QTest::keyClick(other, Qt::Key_Return);
  EXPECT_EQ(view->FindResultIndex(), 0);
  bar->Find_edt->setFocus();
  QTest::keyClick(bar->Find_edt, Qt::Key_Return);
  EXPECT_EQ(view->FindResultIndex(), 1);
  // Shift+Enter in the find box steps back, and the text stays.
  QTest::keyClick(bar->Find_edt, Qt::Key_Enter, Qt::ShiftModifier);
  EXPECT_EQ(view->FindResultIndex(), 0);
  EXPECT_EQ(bar->Find_edt->text(), "needle");

  // Alt+C and Alt+R flip the toggles and search again.
  QTest::keyClick(bar->Find_edt, Qt::Key_C, Qt::AltModifier);
  EXPECT_TRUE(bar->CaseSensitivity_tb->isChecked());
  EXPECT_EQ(view->FindOptions(), FinderOptionBit(ksfoCaseSensitive));
  QTest::keyClick(bar->Find_edt, Qt::Key_R, Qt::AltModifier);
  EXPECT_TRUE(bar->Regex_tb->isChecked());
  EXPECT_EQ(view->FindOptions(), FinderOptionBit(ksfoCaseSensitive) | FinderOptionBit(ksfoRegex));
  QTest::keyClick(bar->Find_edt, Qt::Key_C, Qt::AltModifier);
  EXPECT_FALSE(bar->CaseSensitivity_tb->isChecked());
  EXPECT_EQ(bar->Find_edt->text(), "needle");
  // Each flip started a new search, so the last one is run to its end.
  ASSERT_TRUE(RunUntilFinished());

  // With one result both keys are taken but nothing moves.
  Search("k3\"");
  const int before = updates;
  QTest::keyClick(other, Qt::Key_F3);
  // With one result F3 is taken but moves nothing, so no update is made.
  EXPECT_EQ(updates, before);
}

TEST_F(FindBar, PreviousWaitsForTheEndOfTheSearch) {
  auto& finders = test::TTestFinders::Get();
  // 5 matches per batch with 30 ms pauses spread 40 matches over about eight batches, so keys
  // arrive while the search is running.
  finders.BatchSize = 5;
  finders.PauseMicroseconds = 30000;
  FinderClasses[kfJSON] = test::TTestFinders::Create;
  Open(NeedleDocument(40));
  Activate();
  bar->Find_edt->setText("needle");
  ASSERT_TRUE(test::WaitUntil([&] { return view->FindCount() >= 10; }));
  ASSERT_TRUE(view->Search().IsRunning());
  const int64_t index = view->FindResultIndex();
  // Previous is ignored while the search runs, but Next steps.
  QTest::keyClick(other, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(view->FindResultIndex(), index);
  QTest::keyClick(other, Qt::Key_F3);
  EXPECT_EQ(view->FindResultIndex(), index + 1);
  ASSERT_TRUE(RunUntilFinished());
  finders.BatchSize = 50;
  finders.PauseMicroseconds = 200;
  // After the search ends, Previous steps back to the saved index.
  QTest::keyClick(other, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(view->FindResultIndex(), index);
}

TEST_F(FindBar, InvalidExpressionColorsTheBox) {
  Open(NeedleDocument(3));
  const QColor normal = bar->Find_edt->palette().color(QPalette::Base);
  bar->Regex_tb->setChecked(true);
  Search("(needle");
  EXPECT_TRUE(view->InvalidFind());
  // An expression that fails to compile tints the box light red; a valid one restores the normal
  // base colour.
  EXPECT_EQ(bar->Find_edt->palette().color(QPalette::Base), QColor(255, 225, 225));
  Search("(needle)");
  EXPECT_FALSE(view->InvalidFind());
  EXPECT_EQ(bar->Find_edt->palette().color(QPalette::Base), normal);
}

TEST_F(FindBar, FindCommandAndReset) {
  Open(NeedleDocument(3));
  // The toggles are disabled first, to show Find_miClick enables them as it shows the bar, focuses
  // the box and selects its text.
  bar->SetTogglesEnabled(false);
  Search("needle");
  bar->hide();
  Activate();
  bar->Find_miClick();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->Regex_tb->isEnabled());
  EXPECT_TRUE(bar->CaseSensitivity_tb->isEnabled());
  EXPECT_TRUE(bar->Find_edt->hasFocus());
  EXPECT_EQ(bar->Find_edt->selectedText(), "needle");

  view->Close();
  // After the view closes, reset clears the text and the label but leaves the find box enabled.
  bar->ResetFindResult();
  EXPECT_EQ(bar->Find_edt->text(), "");
  EXPECT_EQ(bar->FindResult_lbl->text(), "");
  EXPECT_FALSE(bar->FindResult_lbl->isVisible());
  EXPECT_TRUE(bar->Find_edt->isEnabled());
}

}  // namespace
}  // namespace kv
