// The find bar on a real X server (Xvfb): a search of a large generated document runs while
// the window keeps answering. The test starts its own server and skips when it cannot.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/find_bar.h"
#include "app/status_bars.h"
#include "tests/app/xvfb_support.h"
#include "viewer/json_finder.h"
#include "viewer/json_provider.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/json_viewer.h"

namespace kv {
namespace {

// A root object of a few hundred members, each an array of records that mention the word.
std::string WriteLargeDocument(const std::string& path, int64_t& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "{";
  for (int part = 0; part < 300; ++part) {
    out << (part > 0 ? ",\n" : "") << "\"part" << part << "\":[";
    for (int i = 0; i < 2000; ++i)
      out << (i > 0 ? "," : "") << "{\"id\":" << i << ",\"name\":\"Item " << i
          << " needle\",\"tags\":[\"alpha\",\"beta\"],\"note\":\"lorem ipsum dolor sit amet\"}";
    out << "]";
  }
  out << "}";
  bytes = static_cast<int64_t>(out.tellp());
  return path;
}

TEST(FindBarUnderX, CountRisesWhileTheWindowAnswers) {
  test::TXApplication x("find_bar_xvfb_test");
  if (!x.SkipReason.empty()) GTEST_SKIP() << x.SkipReason;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  RegisterJSONProvider();
  RegisterJSONViewer();
  RegisterJSONFinder();

  std::filesystem::create_directories(KV_ARTIFACT_DIR);
  int64_t bytes = 0;
  const std::string file = WriteLargeDocument(std::string(KV_ARTIFACT_DIR) + "/find_bar_xvfb.json", bytes);

  {
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new TKFindBar(central);
    auto* client = new QWidget(central);
    layout->addWidget(bar);
    layout->addWidget(client, 1);
    window.setCentralWidget(central);
    auto* statusBar = new TKMainStatusBar(&window);
    window.setStatusBar(statusBar);
    window.resize(900, 600);
    TKView view(client);
    view.SetViewMode(kvmNameValue);
    bar->SetView(&view);
    bar->SetStatusBar(statusBar);
    statusBar->SetView(&view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view.OnLoadProgress = [&](int64_t size, int64_t read) { statusBar->ViewOnLoadProgress(size, read); };
    ASSERT_TRUE(view.LoadFromFile(file));
    EXPECT_EQ(statusBar->PanelText(TKMainStatusBar::LengthPanel), "Length: " + FormatGrouped(bytes));
    view.Viewer()->ContentEvenColor = 0xFFFFFF;
    view.Viewer()->ContentOddColor = 0xF7F2EE;
    bar->SetTogglesEnabled(true);
    bar->Find_edt->setEnabled(true);

    // The longest time the main thread did not get back to its event loop during the search:
    // the gap between two ticks of a 2 ms timer, less the interval. Reported, not asserted: a
    // loaded machine stretches it whatever the code does.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = -1, longestStall = 0;
    bool searching = false;
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    meter.setInterval(2);
    QObject::connect(&meter, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      if (searching && lastTick >= 0) longestStall = std::max(longestStall, now - lastTick - 2);
      lastTick = now;
    });
    meter.start();

    std::vector<int64_t> counts;
    std::vector<QString> labels;
    QImage screenshot;
    QString shotLabel, shotPanel;
    view.OnUpdateFind = [&](TKView* sender, bool fake) {
      bar->ViewOnUpdateFind(sender, fake);
      if (counts.empty() || counts.back() != view.FindCount()) counts.push_back(view.FindCount());
      labels.push_back(bar->FindResult_lbl->text());
      if (screenshot.isNull() && view.FindCount() > 0 && view.FindProgress() >= 0.3f && view.FindProgress() < 0.7f) {
        QTimer::singleShot(0, &window, [&] {
          if (!screenshot.isNull()) return;
          shotLabel = bar->FindResult_lbl->text();
          shotPanel = statusBar->PanelText(TKMainStatusBar::ProgressPanel);
          // The bars' scheduled paints, now, so the server holds what the handler set.
          window.repaint();
          screenshot = window.screen()->grabWindow(window.winId()).toImage();
          lastTick = clock.elapsed();  // the grab is the test's own pause
        });
      }
    };

    const qint64 start = clock.elapsed();
    searching = true;
    lastTick = -1;
    bar->Find_edt->setFocus();
    QTest::keyClick(bar->Find_edt, Qt::Key_R, Qt::AltModifier);  // regular expression, case-blind
    // A regular expression that backtracks at every word, so the search runs long enough to watch.
    QTest::keyClicks(bar->Find_edt, "(?:[a-z]+ )+\\d+ needle");
    // Only the search of the whole text counts; each key before it started one of its own.
    counts.clear();
    labels.clear();
    const bool finished = [&] {
      QElapsedTimer wait;
      wait.start();
      while (view.Search().IsRunning() || view.FindCount() == 0) {
        if (wait.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      }
      return true;
    }();
    searching = false;
    const qint64 searchMs = clock.elapsed() - start;
    meter.stop();
    ASSERT_TRUE(finished);

    std::printf("[ xvfb ] %lld bytes searched in %lld ms; %zu counts reported; longest main-thread stall %lld ms\n",
                static_cast<long long>(bytes), static_cast<long long>(searchMs), counts.size(),
                static_cast<long long>(longestStall));
    RecordProperty("LongestStallMs", static_cast<int>(longestStall));

    // Every record matches, from each of the letters of its name on.
    EXPECT_EQ(view.FindCount(), 4 * 600000);
    EXPECT_EQ(bar->FindResult_lbl->text(), "1/2,400,000");
    ASSERT_FALSE(screenshot.isNull()) << "the search ended before a screenshot could be taken";
    EXPECT_TRUE(screenshot.save(QString(KV_ARTIFACT_DIR) + "/find_bar_xvfb.png"));
    EXPECT_TRUE(shotPanel.startsWith("Find: ")) << shotPanel.toStdString();
    EXPECT_NE(shotLabel, bar->FindResult_lbl->text());
    // The count rose in steps.
    EXPECT_GE(counts.size(), 3u);
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_LT(counts[i - 1], counts[i]) << i;
    view.OnUpdateFind = nullptr;
  }
  UnregisterJSONFinder();
  UnregisterJSONViewer();
  UnregisterJSONProvider();
}

}  // namespace
}  // namespace kv
