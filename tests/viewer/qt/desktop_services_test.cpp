/*
 * Tests the Qt desktop services: copying a loaded JSON document to the clipboard, and running the
 * save dialog through TKQtSaveDialog. Every test shares one lazily created QApplication. The
 * clipboard test installs the Qt services and removes them again at its end. The dialog test
 * cannot act on the modal QFileDialog from outside, so it queues a timer before Execute blocks;
 * the timer polls until the dialog is the active modal widget and then checks and closes it.
 */
#include "viewer/qt/desktop_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QTimer>

#include <functional>

#include "tests/viewer/provider_fixture.h"

namespace kv {
namespace {

// The application is built on the first call and never deleted, so all tests in the process share
// it; argc and argv are static because QApplication keeps referring to them for its whole life.
QApplication& App() {
  static int argc = 1;
  static char name[] = "desktop_services_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs check on the save dialog once it is shown modally.
void WhenDialogShows(std::function<void(QFileDialog&)> check) {
  // The poll lives in a shared_ptr that the lambda captures, so each timer shot can queue the same
  // function again every 5 ms until a QFileDialog is the active modal widget.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [check, poll] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
      check(*dialog);
    else
      QTimer::singleShot(5, *poll);
  };
  // A zero timer runs only once an event loop spins, which here is the dialog's own modal loop
  // inside Execute.
  QTimer::singleShot(0, *poll);
}

TEST(QtDesktop, CopyPutsTheUTF8BytesOnTheClipboard) {
  App();
  InstallQtDesktopServices();
  test::TScratchFolder folder;
  test::TDocument<> doc;
  ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("d.json", "{\"caf\xC3\xA9\":\"\xE2\x82\xAC 1\"}")));
  doc.Json.CopyToClipboard(doc.Root(), kfJSON, ktfMinified);
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  // The raw bytes and the text decoded as UTF-8 both equal the source, so the clipboard holds the
  // document's bytes unchanged.
  EXPECT_EQ(mime->data("text/plain").toStdString(), "{\"caf\xC3\xA9\":\"\xE2\x82\xAC 1\"}");
  EXPECT_EQ(mime->text(), QString::fromUtf8("{\"caf\xC3\xA9\":\"\xE2\x82\xAC 1\"}"));
  EXPECT_TRUE(doc.View.Errors.empty());
  // Clears the installed services so later tests do not reach the Qt clipboard.
  SetDesktopServices(nullptr);
}

TEST(QtDesktop, SaveDialogOffersTheFiltersAndTheProposedName) {
  App();
  test::TScratchFolder folder;
  TKQtSaveDialog dialog;
  dialog.Filter = std::string(ExportFilter);
  // FilterIndex counts from 1: 2 selects the second filter, XML, and choosing JSON in the dialog
  // reads back as 1.
  dialog.FilterIndex = 2;
  dialog.AskOverwrite = true;
  dialog.FileName = "data - $.a - Formatted";
  const QString chosen = QString::fromStdString(folder.Path("out.json"));
  WhenDialogShows([&](QFileDialog& shown) {
    EXPECT_EQ(shown.nameFilters(), (QStringList{"JSON (*.json)", "XML (*.xml)"}));
    EXPECT_EQ(shown.selectedNameFilter(), "XML (*.xml)");
    EXPECT_EQ(shown.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(shown.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(shown.defaultSuffix().isEmpty());
    ASSERT_FALSE(shown.selectedFiles().isEmpty());
    EXPECT_TRUE(shown.selectedFiles().first().endsWith("data - $.a - Formatted"));
    shown.selectNameFilter("JSON (*.json)");
    shown.selectFile(chosen);
    static_cast<QDialog&>(shown).accept();  // QFileDialog::accept checks the name as a click does
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, chosen.toStdString());
  EXPECT_EQ(dialog.FilterIndex, 1);

  WhenDialogShows([](QFileDialog& shown) { shown.reject(); });
  // A rejected dialog makes Execute return false.
  EXPECT_FALSE(dialog.Execute());
}

}  // namespace
}  // namespace kv
