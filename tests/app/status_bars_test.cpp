/*
 * Tests the main status bar and the path status bar. The main bar's checks cover grouped and
 * percent formatting, the panel texts during load and find, the width of the length panel, hints
 * by x position, the sync icon, and copying the node path. The fixture builds on the document
 * fixture and attaches a fresh bar to its view in SetUp. Tests load a document with Load, then
 * drive the bar either directly or through view callbacks they wire to the bar's handlers. Hints
 * are read by x through HintAt and PanelAt, and Middle turns a panel index into an x by summing
 * the widths of the panels before it.
 */
#include "app/status_bars.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>
#include <cmath>

#include "tests/app/document_fixture.h"

namespace kv {
namespace {

// Reports storage as valid exactly when the test sets Valid, so the sync hint and icon can be
// flipped between both states without any account.
class TFixedSync final : public TKSyncStatus {
 public:
  bool IsStorageValid() const override { return Valid; }
  bool Valid = false;
};

// The bar is made after the base SetUp so the view exists for SetView, and reset before the base
// TearDown so it is gone before the view it was handed.
class StatusBars : public test::DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    bar = std::make_unique<TKMainStatusBar>();
    // A fixed 800 by 24 size gives the panels a known layout for the x positions the tests
    // compute.
    bar->resize(800, 24);
    bar->SetView(view.get());
  }
  void TearDown() override {
    bar.reset();
    DocumentTest::TearDown();
  }
  // The x in the middle of a panel.
  int Middle(int panel) {
    // Sums the widths of earlier panels, then adds half this one's; with widths 100 and 235,
    // Middle(1) is 100 + 117 = 217.
    int left = 0;
    for (int i = 0; i < panel; ++i) left += bar->PanelWidth(i);
    return left + bar->PanelWidth(panel) / 2;
  }
  void MoveTo(int panel) {
    // y 10 falls inside the 24-pixel bar; a move with no buttons pressed lets the bar's mouse-move
    // handling set its tooltip.
    const QPoint pos(Middle(panel), 10);
    QMouseEvent move(QEvent::MouseMove, pos, bar->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar.get(), &move);
  }

  std::unique_ptr<TKMainStatusBar> bar;
};

// Each case sets the default locale first, so FormatGrouped follows QLocale::setDefault; the C
// locale has no group separator, and 5,000,000,000 needs more than 32 bits.
TEST_F(StatusBars, NumbersAreGroupedByTheLocale) {
  struct Case {
    QLocale locale;
    int64_t value;
    const char* grouped;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), 1048576, "1,048,576"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 999, "999"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 0, "0"},
      {QLocale(QLocale::English, QLocale::UnitedStates), 5000000000, "5,000,000,000"},
      {QLocale(QLocale::German, QLocale::Germany), 1234567, "1.234.567"},
      {QLocale::c(), 1048576, "1048576"},
  };
  for (const Case& c : cases) {
    QLocale::setDefault(c.locale);
    EXPECT_EQ(FormatGrouped(c.value), QString::fromUtf8(c.grouped)) << c.grouped;
  }
  // Percent rounds to a whole number: 0.374 gives 37, and 0.999 gives 100 rather than 99.
  const std::pair<double, const char*> percents[] = {{0, "0%"}, {0.37, "37%"}, {0.374, "37%"}, {0.999, "100%"}, {1, "100%"}};
  for (const auto& [fraction, text] : percents) EXPECT_EQ(FormatPercent(fraction), text) << text;
}

TEST_F(StatusBars, PanelsFollowTheLoad) {
  // A file of 1,048,576 bytes: {"a":"xxx...x"} padded to the size.
  constexpr int64_t size = 1048576;
  // The six characters before the padding and the two after make up the 8 subtracted, so the text
  // is exactly 1,048,576 bytes.
  const std::string text = "{\"a\":\"" + std::string(size - 8, 'x') + "\"}";
  ASSERT_EQ(int64_t(text.size()), size);
  struct TReport {
    int64_t read;
    QString panel0, panel1, panel3, caption;
  };
  std::vector<TReport> reports;
  // Each progress report is forwarded to the bar, and panels 0, 1 and 3 are snapshotted with the
  // returned caption, so every state the load passes through can be checked afterwards.
  view->OnLoadProgress = [&](int64_t fileSize, int64_t read) {
    const QString caption = bar->ViewOnLoadProgress(fileSize, read);
    reports.push_back({read, bar->PanelText(0), bar->PanelText(1), bar->PanelText(3), caption});
  };
  ASSERT_TRUE(Load("million.json", text));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().read, 0);
  for (const TReport& r : reports) {
    EXPECT_EQ(r.panel0, "JSON");
    EXPECT_EQ(r.panel1, "Length: 1,048,576");
    // Once every byte is read, the load panel and caption are cleared; before that, panel 3 is
    // "Load: " plus the rounded percent plus two spaces.
    if (r.read == size) {
      EXPECT_EQ(r.panel3, "");
      EXPECT_EQ(r.caption, "");
    } else {
      EXPECT_EQ(r.caption, FormatPercent(double(r.read) / double(size)));
      EXPECT_EQ(r.panel3, "Load: " + r.caption + "  ");
    }
  }
  EXPECT_EQ(reports.back().read, size);

  // Reports in between, as a slower disk gives them.
  EXPECT_EQ(bar->ViewOnLoadProgress(1000, 370), "37%");
  EXPECT_EQ(bar->PanelText(3), "Load: 37%  ");
  EXPECT_EQ(bar->ViewOnLoadProgress(1000, 1000), "");
  EXPECT_EQ(bar->PanelText(3), "");

  bar->ShowFindProgress(0.37f);
  EXPECT_EQ(bar->PanelText(3), "Find: 37%  ");
  // A NaN fraction clears the find text instead of formatting it.
  bar->ShowFindProgress(std::nanf(""));
  EXPECT_EQ(bar->PanelText(3), "");

  // Clear empties every panel, including the type and length panels the load filled.
  bar->Clear();
  for (int panel = 0; panel < TKMainStatusBar::PanelCount; ++panel) EXPECT_EQ(bar->PanelText(panel), "") << panel;
}

TEST_F(StatusBars, StatisticsFillTheLengthPanelAndTheHint) {
  // The text is 6 + 1000 * 4 + 200 * 2 + 14 = 4,420 bytes, which is where "Length: 4,420" comes
  // from.
  std::string text = "{\"a\":[";
  for (int i = 0; i < 1000; ++i) text += "\"s\",";
  for (int i = 0; i < 200; ++i) text += "1,";
  text += "null,true,[]]}";
  ASSERT_TRUE(Load("stats.json", text));
  EXPECT_EQ(bar->HintAt(Middle(TKMainStatusBar::LengthPanel)), "Processing...");
  // The view reports a finished count through OnMoreInfo; wiring that to ViewOnMoreInfo lets the
  // bar add "Count", which the wait polls for.
  view->OnMoreInfo = [this] { bar->ViewOnMoreInfo(); };
  view->Provider()->StartMoreInfo();
  ASSERT_TRUE(test::WaitUntil([this] { return bar->PanelText(1).contains("Count"); }));
  const TKJSONStatistics& s = static_cast<const TKJSONProvider*>(view->Provider())->Statistics();
  EXPECT_EQ(s.StringCount, 1000);
  EXPECT_EQ(s.NumberCount, 200);
  // Count is only bounded below, so the test does not pin down how containers and literals add to
  // the total.
  ASSERT_GE(s.Count, 1000);
  EXPECT_EQ(bar->PanelText(1), "Length: " + FormatGrouped(int64_t(text.size())) + "    Count: " + FormatGrouped(s.Count));
  EXPECT_TRUE(bar->PanelText(1).startsWith("Length: 4,420    Count: 1,"));
  // One line per kind, joined by CRLF, each figure grouped; the single null makes the hint end in
  // "Null: 1".
  const QString expected = QString("Total: %1\r\nObject: %2\r\nArray: %3\r\nString: %4\r\nNumber: %5\r\nBoolean: %6\r\nNull: %7")
                               .arg(FormatGrouped(s.Count), FormatGrouped(s.ObjectCount), FormatGrouped(s.ArrayCount),
                                    FormatGrouped(s.StringCount), FormatGrouped(s.NumberCount),
                                    FormatGrouped(s.BooleanCount), FormatGrouped(s.NullCount));
  EXPECT_EQ(bar->HintAt(Middle(TKMainStatusBar::LengthPanel)), expected);
  EXPECT_TRUE(expected.contains("String: 1,000\r\n"));
  EXPECT_TRUE(expected.endsWith("\r\nNull: 1"));
  // Without a provider the document info text is empty.
  EXPECT_EQ(GetDocumentInfoText(nullptr), "");
}

// Panel 1 was 235 pixels whatever it held, so a nine-digit count was cut on Linux fonts.
TEST_F(StatusBars, LengthPanelIsAsWideAsItsText) {
  // The set width is 235 at 96 dpi, scaled to the logical dpi: at 144 dpi, 352.5 rounds to 353.
  const int setWidth = bar->PanelWidth(TKMainStatusBar::LengthPanel);
  EXPECT_EQ(setWidth, int(std::lround(235 * bar->logicalDpiX() / 96.0)));
  const QString counted = QStringLiteral("Length: 189,778,220    Count: 138,000,000");
  bar->SetPanelText(TKMainStatusBar::LengthPanel, counted);
  const int width = bar->PanelWidth(TKMainStatusBar::LengthPanel);
  EXPECT_GE(width, setWidth);
  // What the panel paints: the text elided to its width less the margins.
  EXPECT_EQ(bar->fontMetrics().elidedText(counted, Qt::ElideRight, width - 4), counted);
  // The last pixel of the widened panel still belongs to it; one pixel further is the sync panel.
  EXPECT_EQ(bar->PanelAt(bar->PanelWidth(0) + width - 1), TKMainStatusBar::LengthPanel);
  EXPECT_EQ(bar->PanelAt(bar->PanelWidth(0) + width), TKMainStatusBar::SyncPanel);
  bar->SetPanelText(TKMainStatusBar::LengthPanel, QStringLiteral("Length: 7"));
  // Short text returns the panel to its set width rather than keeping the widened one.
  EXPECT_EQ(bar->PanelWidth(TKMainStatusBar::LengthPanel), setWidth);
}

// A document that opens from its first bracket but cannot be counted left the hint at
// "Processing..." for ever.
TEST_F(StatusBars, FailedCountSaysSoInTheHint) {
  // The explicit length of 14 keeps the embedded zero bytes that a conversion from the bare
  // literal would drop.
  ASSERT_TRUE(Load("binary.json", std::string("\x7F" "ELF\x01[1,\x02\xFF]\x00\x00", 14)));
  view->OnMoreInfo = [this] { bar->ViewOnMoreInfo(); };
  view->Provider()->StartMoreInfo();
  ASSERT_TRUE(test::WaitUntil([this] { return view->Provider()->MoreInfoFailed(); }));
  EXPECT_EQ(bar->HintAt(Middle(TKMainStatusBar::LengthPanel)), "The document could not be counted");
  EXPECT_FALSE(bar->PanelText(TKMainStatusBar::LengthPanel).contains("Count"));
  // A new count starts over.
  view->Provider()->StartMoreInfo();
  // Starting again sets the hint back to "Processing..." at once, before the new count ends.
  EXPECT_EQ(bar->HintAt(Middle(TKMainStatusBar::LengthPanel)), "Processing...");
}

TEST_F(StatusBars, HintsByPanel) {
  TFixedSync sync;
  bar->SetSyncStatus(&sync);
  // No document: no hints at all.
  for (int panel = 0; panel < TKMainStatusBar::PanelCount; ++panel) EXPECT_EQ(bar->HintAt(Middle(panel)), "");

  ASSERT_TRUE(Load("hints.json", R"({"a":1})"));
  const int width0 = bar->PanelWidth(0), width1 = bar->PanelWidth(1), width2 = bar->PanelWidth(2);
  struct Case {
    int x;
    int panel;
  } cases[] = {{0, 0},
               {width0 - 1, 0},
               {width0, 1},
               {width0 + width1 - 1, 1},
               {width0 + width1, 2},
               {width0 + width1 + width2, 3},
               {5000, 3}};
  // Each panel starts at the summed widths of the earlier ones, and any x past panel 3's start,
  // even 5000 on an 800-wide bar, maps to panel 3.
  for (const Case& c : cases) EXPECT_EQ(bar->PanelAt(c.x), c.panel) << c.x;

  EXPECT_EQ(bar->HintAt(Middle(0)), "");
  EXPECT_EQ(bar->HintAt(Middle(3)), "");
  EXPECT_EQ(bar->HintAt(Middle(2)), "Sync is not active");
  sync.Valid = true;
  EXPECT_EQ(bar->HintAt(Middle(2)), "Sync is active");
  bar->SetSyncStatus(nullptr);
  // A null status reads as not active, and so does TKNoSyncStatus.
  EXPECT_EQ(bar->HintAt(Middle(2)), "Sync is not active");
  TKNoSyncStatus none;
  bar->SetSyncStatus(&none);
  EXPECT_EQ(bar->HintAt(Middle(2)), "Sync is not active");
}

TEST_F(StatusBars, MouseMoveSetsTheHintOnlyWithADocument) {
  bar->show();
  bar->setToolTip("old");
  MoveTo(2);
  // Without a document a move leaves a tooltip set from outside untouched; after loading, the
  // tooltip becomes the hint of the panel under the pointer, an empty one over panel 0.
  EXPECT_EQ(bar->toolTip(), "old");
  ASSERT_TRUE(Load("move.json", R"({"a":1})"));
  MoveTo(2);
  EXPECT_EQ(bar->toolTip(), "Sync is not active");
  MoveTo(1);
  EXPECT_EQ(bar->toolTip(), "Processing...");
  MoveTo(0);
  EXPECT_EQ(bar->toolTip(), "");
  // Closed again: the provider stays, without a document, and the hint stays as it was.
  view->Close();
  MoveTo(2);
  EXPECT_EQ(bar->toolTip(), "");
  // With no document HintAt answers empty even for the length panel, which said "Processing..."
  // before.
  EXPECT_EQ(bar->HintAt(Middle(1)), "");
}

TEST_F(StatusBars, SyncIconFollowsTheAccount) {
  TFixedSync sync;
  bar->SetSyncStatus(&sync);
  // Compares the pixel at the centre of the sync panel in grabs taken in both states; where
  // active, that pixel has more green than red.
  const QPoint centre(Middle(2), bar->height() / 2);
  const QImage inactive = bar->grab().toImage();
  sync.Valid = true;
  const QImage active = bar->grab().toImage();
  EXPECT_NE(inactive.pixelColor(centre), active.pixelColor(centre));
  EXPECT_GT(active.pixelColor(centre).green(), active.pixelColor(centre).red());
}

TEST_F(StatusBars, PathBarCopiesExactlyItsText) {
  TKPathStatusBar path;
  // The path bar has no size grip, and its popup holds a single item, Copy.
  EXPECT_FALSE(path.isSizeGripEnabled());
  EXPECT_EQ(path.NodePathCopy_mi->text(), "Copy");
  EXPECT_EQ(path.NodePath_pm->actions().size(), 1);
  const std::string text = "$.caf\xC3\xA9.\\\"q\\\"[3]";
  path.SetText(text);
  EXPECT_EQ(path.DisplayText(), QString::fromUtf8(text.c_str()));
  // The clipboard is primed first so a leftover value cannot satisfy the check; the copy must give
  // the exact UTF-8 bytes, escaped quotes and backslashes included.
  test::SetClipboardBytes("before");
  path.NodePathCopy_mi->trigger();
  EXPECT_EQ(test::ClipboardBytes(), text);

  // A long path is shown cut and copied whole.
  const std::string longPath = "$." + std::string(10000, 'n');
  path.SetText(longPath);
  // A path of 10,002 characters is displayed shorter than 5000, while the click handler still
  // copies every byte.
  EXPECT_LT(path.DisplayText().size(), 5000);
  path.NodePathCopy_miClick();
  EXPECT_EQ(test::ClipboardBytes(), longPath);
}

}  // namespace
}  // namespace kv
