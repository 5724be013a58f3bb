// The main window over the real document view: what the user sees after opening, failing to
// open and reloading, and a screenshot of the sample.
#include "app/main_form.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/view_document.h"
#include "tests/app/main_form_test_support.h"
#include "viewer/json_finder.h"
#include "viewer/json_provider.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/json_viewer.h"
#include "viewer/qt/tree_viewer.h"

namespace kv {
namespace {

using test::TRecordingDesktop;
using test::TTempXDG;
using test::WaitUntil;
using test::WriteBytes;

// Every test runs the real window over its real document view; only the desktop is a recording
// fake, so message boxes land in m_desktop->Boxes instead of showing.
class MainFormViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterJSONProvider();
    RegisterJSONViewer();
    RegisterJSONFinder();
    // m_xdg is a member, so it is constructed before SetUp runs, and this configuration folder and
    // the settings it holds live in the test's temporary XDG folders.
    CreateConfigurationFolder();
    m_desktop = std::make_shared<TRecordingDesktop>();
  }
  // Unlike TFakeMainForm, no DocumentFactory is set, so the window builds its own document and the
  // JSON components registered in SetUp are the ones it uses.
  std::unique_ptr<TMainForm> MakeForm(QStringList params = {}) {
    TMainFormSetup setup;
    setup.Params = std::move(params);
    setup.Desktop = m_desktop;
    return std::make_unique<TMainForm>(std::move(setup));
  }
  QString Fixture(const QString& name, const QByteArray& bytes) {
    // Fixtures are written inside the temporary root, so a path here never touches a real user's
    // files.
    const QString path = m_xdg.Root() + QLatin1Char('/') + name;
    WriteBytes(path, bytes);
    return path;
  }
  // Dereferenced unchecked: every test relies on DocumentView giving a view for the window's
  // document.
  static TKView& View(TMainForm& form) { return *DocumentView(form.Document()); }

  TTempXDG m_xdg;
  std::shared_ptr<TRecordingDesktop> m_desktop;
};

TEST_F(MainFormViewTest, AValidFileShowsItsTreeWithTheFirstRowFocused) {
  const QString file = Fixture(QStringLiteral("people.json"), "{\"name\": \"Alma\", \"age\": 41, \"tags\": [1, 2]}");
  auto form = MakeForm();
  form->show();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // The menus are off while the file loads.
  bool sawLoad = false;
  // The window's own handler is kept and called from the wrapper, so title and status-bar progress
  // still happen; the wrapper only observes the load.
  auto progress = form->Document()->OnLoadProgress;
  form->Document()->OnLoadProgress = [&](int64_t size, int64_t read) {
    sawLoad = true;
    // Checked on every progress call, so the menus must already be off when the first report
    // arrives, not merely by the end.
    for (QAction* item : form->menuBar()->actions()) EXPECT_FALSE(item->isEnabled());
    progress(size, read);
  };
  form->OpenFile(file);
  EXPECT_TRUE(sawLoad);
  EXPECT_TRUE(m_desktop->Boxes.empty());
  EXPECT_EQ(form->windowTitle(), file + QStringLiteral(" - Kestova Viewer"));
  TKViewer* viewer = View(*form).Viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->RootNode()->ChildCount, 3u);
  EXPECT_EQ(viewer->FocusedNode(), viewer->RootNode()->Children);
  EXPECT_EQ(QApplication::focusWidget(), viewer);
  EXPECT_TRUE(viewer->isVisible());
  // Equal to the client panel's whole rect, so no part of the welcome text beneath can show
  // through.
  EXPECT_EQ(viewer->geometry(), form->Client_pnl->rect());  // it covers the welcome text
  EXPECT_EQ(viewer->ContentOddColor, TColor(16448250));
  // The recent list keeps the local 8-bit encoded name, so a non-ASCII path would not compare
  // equal to the raw QString.
  EXPECT_EQ(Settings->Recent.List.back(), QFile::encodeName(file).toStdString());
  EXPECT_EQ(form->DirectoryMonitor()->FileNameFilter(), "people.json");
  // The bars and commands follow the open document and its focused row.
  EXPECT_EQ(form->Main_sb->PanelText(TKMainStatusBar::FormatPanel), QStringLiteral("JSON"));
  EXPECT_EQ(form->NodePath_sb->Text(), "$.name");
  EXPECT_TRUE(form->CopySelection_mi->menuAction()->isEnabled());
  // The Count part of the panel appears only after the document has been counted, so it is polled
  // rather than read once.
  EXPECT_TRUE(WaitUntil([&] { return form->Main_sb->PanelText(TKMainStatusBar::LengthPanel).contains("Count"); }));
  for (QAction* item : form->menuBar()->actions()) EXPECT_TRUE(item->isEnabled());

  // Not JSON: the view's message, then an empty window.
  const QString bad = Fixture(QStringLiteral("bad.json"), "hello");
  // Copied before the bad open, so the check below proves a refused file adds nothing to the
  // recent list.
  const std::vector<std::string> recent = Settings->Recent.List;
  form->OpenFile(bad);
  ASSERT_EQ(m_desktop->Boxes.size(), 1u);
  EXPECT_EQ(m_desktop->Boxes[0].Caption, QStringLiteral("Error"));
  EXPECT_EQ(m_desktop->Boxes[0].Text, QStringLiteral("File is not a valid JSON"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Kestova Viewer"));
  EXPECT_EQ(viewer->RootNode()->ChildCount, 0u);
  EXPECT_TRUE(form->Document()->FileName().empty());
  EXPECT_FALSE(form->DirectoryMonitor()->IsActive());
  EXPECT_EQ(Settings->Recent.List, recent);
  EXPECT_TRUE(form->NodePath_sb->Text().empty());
  EXPECT_FALSE(form->CopySelection_mi->menuAction()->isEnabled());

  // A valid empty document was refused as not valid: it opens as an empty tree and is counted.
  const QString empty = Fixture(QStringLiteral("empty.json"), "[ ]");
  form->OpenFile(empty);
  // Still one box: the box from bad.json, and none new for this file.
  EXPECT_EQ(m_desktop->Boxes.size(), 1u);
  EXPECT_EQ(form->windowTitle(), empty + QStringLiteral(" - Kestova Viewer"));
  EXPECT_EQ(viewer->RootNode()->ChildCount, 0u);
  EXPECT_TRUE(WaitUntil([&] {
    // "[ ]" is three bytes and its array holds no elements, hence Length 3 and Count 0.
    return form->Main_sb->PanelText(TKMainStatusBar::LengthPanel) == QStringLiteral("Length: 3    Count: 0");
  }));
}

TEST_F(MainFormViewTest, AFileThatShrinksWhileItLoadsEndsAtTheBytesRead) {
  // Seven bytes of "[1,2,3]" plus 1000 spaces, 1007 bytes in all; the wrapper cuts it back to the
  // seven at the first progress report.
  const QString file = Fixture(QStringLiteral("shrinks.json"), QByteArray("[1,2,3]") + QByteArray(1000, ' '));
  auto form = MakeForm();
  auto progress = form->Document()->OnLoadProgress;
  form->Document()->OnLoadProgress = [&](int64_t size, int64_t read) {
    // read == 0 marks the first report, before any bytes were read, so the load sees 1007 as the
    // size and only 7 as the bytes it gets.
    if (read == 0) {
      EXPECT_TRUE(QFile::resize(file, 7));
    }
    progress(size, read);
  };
  form->OpenFile(file);
  EXPECT_TRUE(m_desktop->Boxes.empty());
  EXPECT_EQ(form->windowTitle(), file + QStringLiteral(" - Kestova Viewer"));  // no "Load: NN%" left
  EXPECT_TRUE(form->Main_sb->PanelText(TKMainStatusBar::ProgressPanel).isEmpty());
  // The length must come from the 7 bytes read, not from the 1007 reported at the start.
  EXPECT_TRUE(form->Main_sb->PanelText(TKMainStatusBar::LengthPanel).startsWith(QStringLiteral("Length: 7")))
      << form->Main_sb->PanelText(TKMainStatusBar::LengthPanel).toStdString();
  EXPECT_EQ(View(*form).Viewer()->RootNode()->ChildCount, 3u);
}

TEST_F(MainFormViewTest, ARefusedFileShowsTheLoadersMessageAndAnEmptyOneNothing) {
  const QString folder = m_xdg.Root() + QStringLiteral("/folder.json");
  QDir().mkpath(folder);
  const QString fifo = m_xdg.Root() + QStringLiteral("/fifo.json");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const struct {
    QString path;
    QString message;  // empty: no box at all
  } cases[] = {
      {folder, QStringLiteral("The file is not a regular file")},
      {fifo, QStringLiteral("The file is not a regular file")},
      {QStringLiteral("/dev/zero"), QStringLiteral("The file is not a regular file")},
      {QStringLiteral("/proc/self/mem"), QStringLiteral("Cannot read the file: Input/output error")},
      {Fixture(QStringLiteral("empty.json"), QByteArray()), QString()},
  };
  auto form = MakeForm();
  for (const auto& c : cases) {
    // Cleared per case, so each case counts only its own boxes.
    m_desktop->Boxes.clear();
    form->OpenFile(c.path);
    if (c.message.isEmpty()) {
      EXPECT_TRUE(m_desktop->Boxes.empty()) << c.path.toStdString();
    } else {
      ASSERT_EQ(m_desktop->Boxes.size(), 1u) << c.path.toStdString();
      EXPECT_EQ(m_desktop->Boxes[0].Caption, QStringLiteral("Error"));
      EXPECT_EQ(m_desktop->Boxes[0].Text, c.message) << c.path.toStdString();
    }
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Kestova Viewer")) << c.path.toStdString();
    // None of the cases may reach the recent list, so it stays empty across the whole loop.
    EXPECT_TRUE(Settings->Recent.List.empty());
  }
}

TEST_F(MainFormViewTest, AReloadSearchesTheFindTextAgain) {
  const QString file = Fixture(QStringLiteral("a.json"), "[\"needle\", \"hay\"]");
  auto form = MakeForm();
  // Instant refresh makes rewriting the file reload it without the test having to ask.
  Settings->AutoRefresh.Instant = true;
  form->OpenFile(file);
  form->Find_pnl->Find_edt->setText(QStringLiteral("needle"));
  ASSERT_TRUE(WaitUntil([&] { return View(*form).FindCount() == 1; }));
  // Rewritten with two matches and three elements; the find count going from 1 to 2 shows the kept
  // find text was searched again after the reload.
  WriteBytes(file, "[\"needle\", \"needle\", \"hay\"]");
  ASSERT_TRUE(WaitUntil([&] { return View(*form).FindCount() == 2; }));
  EXPECT_EQ(View(*form).FindValue(), "needle");
  EXPECT_EQ(View(*form).Viewer()->RootNode()->ChildCount, 3u);
}

TEST_F(MainFormViewTest, ScreenshotOfTheSample) {
  auto form = MakeForm();
  form->show();
  // No params are given, so the window opens a sample by itself once shown; the wait ends when the
  // document has a file name.
  ASSERT_TRUE(WaitUntil([&] { return !form->Document()->FileName().empty(); }));
  EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("_sample.json - Kestova Viewer")));
  TKViewer* viewer = View(*form).Viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->RootNode()->ChildCount, 5u);  // five people
  // The first person is expanded so the screenshot shows nested rows as well as top-level ones.
  viewer->Expand(viewer->RootNode()->Children);
  QCoreApplication::processEvents();
  const QImage shot = form->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  QDir().mkpath(QStringLiteral(KV_ARTIFACT_DIR));
  EXPECT_TRUE(shot.save(QStringLiteral(KV_ARTIFACT_DIR "/main_form_sample.png")));
  // Rows were painted: the tree holds more than one color.
  const QImage tree = viewer->viewport()->grab().toImage();
  QSet<QRgb> colors;
  // Every third pixel in each direction is sampled; more than three distinct colors means rows,
  // text or lines were drawn, not just a plain background.
  for (int y = 0; y < tree.height(); y += 3) {
    for (int x = 0; x < tree.width(); x += 3) colors.insert(tree.pixel(x, y));
  }
  EXPECT_GT(colors.size(), 3);
}

}  // namespace
}  // namespace kv
