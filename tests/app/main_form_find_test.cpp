// The find bar, status bars and node commands inside the main window, over the real view.
#include "app/main_form.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/view_document.h"
#include "tests/app/document_fixture.h"
#include "tests/app/main_form_test_support.h"
#include "viewer/json_finder.h"
#include "viewer/json_provider.h"
#include "viewer/qt/document_view.h"
#include "viewer/qt/json_viewer.h"

namespace kv {
namespace {

class MainFormFind : public ::testing::Test {
 protected:
  // The English (US) locale makes counts read with comma grouping, as in "1/1,202"; the provider,
  // viewer and finder are registered before the form is built.
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    RegisterJSONProvider();
    RegisterJSONViewer();
    RegisterJSONFinder();
    CreateConfigurationFolder();
    InstallQtDesktopServices();
    TMainFormSetup setup;
    setup.Desktop = std::make_shared<test::TRecordingDesktop>();
    form = std::make_unique<TMainForm>(std::move(setup));
  }
  // The form goes first, then the desktop services and the locale, the reverse of SetUp.
  void TearDown() override {
    form.reset();
    SetDesktopServices(nullptr);
    QLocale::setDefault(QLocale::c());
  }
  TKView& View() { return *DocumentView(form->Document()); }
  // Writes the bytes under the temporary XDG root and returns that path for OpenFile.
  QString Fixture(const QString& name, const QByteArray& bytes) {
    const QString path = xdg.Root() + QLatin1Char('/') + name;
    test::WriteBytes(path, bytes);
    return path;
  }

  // Declared before form, so the form is destroyed before the temporary folders.
  test::TTempXDG xdg;
  std::unique_ptr<TMainForm> form;
};

// "needle" appears as the value of s, of o.k and of each of the 1200 array items, so a search
// finds 1 + 1 + 1200 = 1202 matches.
TEST_F(MainFormFind, SearchStepCopyAndClose) {
  std::string text = "{\"s\": \"needle\", \"o\": {\"k\": \"needle\"}, \"a\": [";
  for (int i = 0; i < 1200; ++i) text += std::string(i > 0 ? "," : "") + "\"needle\"";
  text += "]}";
  form->show();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  TKFindBar* bar = form->Find_pnl;
  EXPECT_TRUE(bar->isVisible());

  form->OpenFile(Fixture("find.json", QByteArray::fromStdString(text)));
  EXPECT_TRUE(bar->Regex_tb->isEnabled());
  EXPECT_EQ(form->Main_sb->PanelText(TKMainStatusBar::LengthPanel), "Length: " + FormatGrouped(int64_t(text.size())));
  ASSERT_TRUE(form->Find_mi->isEnabled());
  form->Find_mi->trigger();
  ASSERT_TRUE(bar->Find_edt->hasFocus());
  QTest::keyClicks(bar->Find_edt, "needle");
  // The search runs in the background; the count is checked only once it has stopped and reached
  // 1202.
  ASSERT_TRUE(test::WaitUntil([&] { return !View().Search().IsRunning() && View().FindCount() == 1202; }));
  EXPECT_EQ(bar->FindResult_lbl->text(), "1/1,202");
  QTest::keyClick(bar->Find_edt, Qt::Key_Return);
  EXPECT_EQ(bar->FindResult_lbl->text(), "2/1,202");
  // Return moved to match 2; the first Shift+F3 goes back to 1 and the second wraps to the last,
  // 1,202.
  QTest::keyClick(bar->Find_edt, Qt::Key_F3, Qt::ShiftModifier);
  QTest::keyClick(bar->Find_edt, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(bar->FindResult_lbl->text(), "1,202/1,202");
  // The last match is the array's last item, index 1199.
  EXPECT_EQ(form->NodePath_sb->Text(), "$.a.[1199]");
  EXPECT_EQ(form->Main_sb->PanelText(TKMainStatusBar::ProgressPanel), "");

  // Ctrl+C in the tree copies the focused value: a string, then an object.
  TKViewer* viewer = View().Viewer();
  viewer->setFocus();
  // Child 0 is "s" and child 1 is "o"; the object is copied in its source form.
  for (const auto& [index, bytes] : {std::pair{0u, std::string("\"needle\"")}, std::pair{1u, std::string(R"({"k": "needle"})")}}) {
    viewer->SetFocusedNode(viewer->RootNode()->Child(index));
    test::SetClipboardBytes("");
    QTest::keyClick(viewer, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(test::ClipboardBytes(), bytes);
  }

  // Closed: an empty window, the bar shown with its toggles and the node commands off.
  form->CloseDocument();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(bar->FindResult_lbl->isVisible());
  EXPECT_EQ(bar->Find_edt->text(), "");
  EXPECT_FALSE(bar->Regex_tb->isEnabled());
  EXPECT_TRUE(bar->Find_edt->isEnabled());
  EXPECT_FALSE(form->Find_mi->isEnabled());
  EXPECT_EQ(form->NodePath_sb->Text(), "");
  // Every panel of the main status bar is cleared, not only the length and progress panels.
  for (int panel = 0; panel < TKMainStatusBar::PanelCount; ++panel) EXPECT_EQ(form->Main_sb->PanelText(panel), "");
}

}  // namespace
}  // namespace kv
