// The Qt desktop of the main window: what its message boxes answer and how it ends the program.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/main_form.h"
#include "app/main_form_desktop.h"
#include "tests/app/app_test_support.h"

namespace kv {
namespace {

class MainFormDesktopTest : public ::testing::Test {
 protected:
  test::TTempXDG m_xdg;
};

// The real desktop's boxes: only a pressed button answers; a box closed otherwise (its close
// button, Escape, the program closing it) is closed, which a Yes/No box reads as No.
TEST_F(MainFormDesktopTest, TheQtBoxTellsAPressedButtonFromClosing) {
  const struct {
    const char* name;
    TMessageButtons buttons;
    std::function<void(QMessageBox&)> act;
    TMessageResult expected;
  } cases[] = {
      {"OK clicked", mbsOK, [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); }, mrsOK},
      {"Enter", mbsOK, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, mrsOK},
      {"closed", mbsOK, [](QMessageBox& box) { box.close(); }, mrsClosed},
      {"Escape", mbsOK, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, mrsClosed},
      {"the program ends", mbsOK, [](QMessageBox&) { CloseModalWindows(); }, mrsClosed},
      {"Yes clicked", mbsYesNo, [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }, mrsYes},
      {"No clicked", mbsYesNo, [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }, mrsNo},
      {"Yes/No closed", mbsYesNo, [](QMessageBox& box) { box.close(); }, mrsNo},
      {"Yes/No Escape", mbsYesNo, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, mrsNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQtMainFormDesktop desktop;
    bool acted = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || acted) return;
      acted = true;
      c.act(*box);
    });
    poll.start(10);
    // A guard so that a box nobody answers ends the test rather than hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { CloseModalWindows(); });
    guard.start(10000);
    const TMessageResult result =
        desktop.MessageBox(nullptr, QLatin1String(OutOfDateCaption), QLatin1String(OutOfDateText), micWarning, c.buttons);
    EXPECT_TRUE(acted);
    EXPECT_EQ(result, c.expected);
  }
}

// The real desktop's end: a modal window open at the time leaves its loop first, then the
// main loop ends.
TEST_F(MainFormDesktopTest, TerminateEndsModalLoopsAndThenTheProgram) {
  TQtMainFormDesktop desktop;
  bool dialogReturned = false;
  QTimer::singleShot(0, [&] {
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] { desktop.Terminate(); });
    dialog.exec();
    dialogReturned = true;
  });
  // A guard so that a fault ends the test rather than hanging it.
  QTimer guard;
  bool guardFired = false;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    guardFired = true;
    QCoreApplication::exit(1);
  });
  guard.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(dialogReturned);
  EXPECT_FALSE(guardFired);
}

}  // namespace
}  // namespace kv
