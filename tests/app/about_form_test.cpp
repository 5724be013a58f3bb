/*
 * Checks the about box: where its controls stand and their colours, the version label, and its two
 * links. The links go through a recording desktop, not a real mail client or browser. The tests
 * also cover the links' underline and cursor following the mouse, Escape closing the box, and the
 * main form's About item opening it modally. Each test starts the shared application and the theme
 * and ends the theme, so theme state does not pass from one test to the next.
 */
#include "app/about_form.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "app/main_form.h"
#include "app/theme.h"
#include "app/viewer_host.h"
#include "app/welcome_form.h"
#include "sharing/sharing_settings.h"
#include "tests/app/main_form_test_support.h"

namespace kv {
namespace {

class AboutFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestApplication();
    StartTheme();
  }
  void TearDown() override { EndTheme(); }

  // Records the mails and URLs the form asks the desktop to open, for LinksGoThroughTheDesktop to
  // read back.
  test::TRecordingDesktop m_desktop;
};

void Enter(QWidget* widget) {
  // Enter and leave events are sent straight to the widget, so hover handling runs on the
  // offscreen platform without a real pointer.
  QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QCoreApplication::sendEvent(widget, &event);
}

void Leave(QWidget* widget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &event);
}

TEST_F(AboutFormTest, ControlsAtTheirPlaces) {
  TAboutForm form(nullptr, m_desktop, QStringLiteral("1.1.0.1407"));
  // Sizes and places are fixed pixel values; a layout change shows here first.
  EXPECT_EQ(form.size(), QSize(512, 278));
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(form.Image1->geometry(), QRect(33, 3, 166, 44));
  EXPECT_FALSE(form.Image1->Picture().isNull());
  EXPECT_EQ(form.Version_lbl->pos(), QPoint(33, 53));
  EXPECT_EQ(form.Version_lbl->text(), QStringLiteral("1.1.0.1407"));
  EXPECT_EQ(form.ReportIssue_lbl->pos(), QPoint(272, 162));
  EXPECT_EQ(form.ReportIssue_lbl->text(), QStringLiteral("Report issue"));
  EXPECT_EQ(form.Acknowledgments_lbl->pos(), QPoint(272, 187));
  EXPECT_EQ(form.Acknowledgments_lbl->text(), QStringLiteral("Acknowledgments"));
  EXPECT_EQ(form.Label2->geometry(), QRect(272, 212, 208, 34));
  EXPECT_TRUE(form.Label2->wordWrap());
  for (QLabel* label : {form.Version_lbl, form.Label2, form.ReportIssue_lbl, form.Acknowledgments_lbl}) {
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(100, 100, 100)) << label->objectName().toStdString();
  }

  // The folder is made first because saving a picture does not make folders; the saved grab lets a
  // run's look be inspected.
  QDir().mkpath(QStringLiteral(KV_ARTIFACT_DIR));
  EXPECT_TRUE(form.grab().save(QStringLiteral(KV_ARTIFACT_DIR "/about_form.png")));
}

TEST_F(AboutFormTest, VersionLabelIsEmptyWithoutVersion) {
  TAboutForm form(nullptr, m_desktop, QString());
  EXPECT_TRUE(form.Version_lbl->text().isEmpty());
}

TEST_F(AboutFormTest, LinksGoThroughTheDesktop) {
  // MakerDomain and SupportEmail are process-wide, so both are saved and set back at the end for
  // the tests after this one.
  const std::string savedDomain = MakerDomain;
  const std::string savedMail = SupportEmail;
  MakerDomain = "www.maker.example";
  SupportEmail = "help@maker.example";
  TAboutForm form(nullptr, m_desktop, QString());
  QTest::mouseClick(form.ReportIssue_lbl, Qt::LeftButton);
  QTest::mouseClick(form.Acknowledgments_lbl, Qt::LeftButton);
  // One click on each link gives exactly one mail, built from SupportEmail, and one URL, built
  // from MakerDomain plus "/legal.html".
  ASSERT_EQ(m_desktop.Mails.size(), 1U);
  EXPECT_EQ(m_desktop.Mails[0].toString(), QStringLiteral("mailto:help@maker.example"));
  ASSERT_EQ(m_desktop.URLs.size(), 1U);
  EXPECT_EQ(m_desktop.URLs[0].toString(), QStringLiteral("https://www.maker.example/legal.html"));
  MakerDomain = savedDomain;
  SupportEmail = savedMail;
}

TEST_F(AboutFormTest, LinksStartUnderlinedThenFollowTheMouse) {
  TAboutForm form(nullptr, m_desktop, QString());
  for (QLabel* link : {form.ReportIssue_lbl, form.Acknowledgments_lbl}) {
    SCOPED_TRACE(link->objectName().toStdString());
    // A link starts underlined with no cursor of its own; entering keeps the underline and sets
    // the pointing hand, and leaving drops both. The second round shows this repeats rather than
    // happening once.
    EXPECT_TRUE(link->font().underline());
    EXPECT_FALSE(link->testAttribute(Qt::WA_SetCursor));
    Enter(link);
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    Leave(link);
    EXPECT_FALSE(link->font().underline());
    EXPECT_FALSE(link->testAttribute(Qt::WA_SetCursor));
    Enter(link);
    EXPECT_TRUE(link->font().underline());
    Leave(link);
    EXPECT_FALSE(link->font().underline());
  }
}

TEST_F(AboutFormTest, EscapeClosesIt) {
  TAboutForm form(nullptr, m_desktop, QString());
  form.show();
  // Waits for exposure so the key click reaches a shown window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(AboutFormTest, AboutMenuItemShowsItModally) {
  test::TTempXDG xdg;
  test::TFakeMainForm main;
  bool shown = false;
  // The menu item runs the box modally, so trigger() does not return until it closes; this
  // zero-delay timer fires inside that modal loop, checks the active modal widget and closes it.
  QTimer::singleShot(0, [&] {
    auto* about = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
    // The program's version text, as the settings file keeps it.
    shown = about != nullptr && about->isModal() &&
            about->Version_lbl->text() == QString::fromStdString(VersionText());
    if (about) about->close();
  });
  main.Form->About_mi->trigger();
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace kv
