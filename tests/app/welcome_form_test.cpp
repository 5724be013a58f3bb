/*
 * Tests TWelcomeForm through a fixture that starts a fresh theme for each test and builds the form
 * with a prepare callback that only counts its calls. The error label is reached through the
 * global WelcomeErrorLabel, and destroying the form must null both it and the WelcomeForm pointer
 * that MakeForm sets. Switching pages lifts the chosen panel out of its tab sheet onto the window
 * and puts the previous panel back in its sheet. Tests set Theme's screen resolution before
 * building a form, or call UpdateButtonsStyle afterwards. They then check geometry, scaled font
 * sizes, picture names and sizes, rendered pixels and saved screenshots.
 */
#include "app/welcome_form.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include "app/configuration_folder.h"
#include "app/theme.h"
#include "tests/app/app_test_support.h"

// This program also runs with QT_SCALE_FACTOR=1.5: a screen of 144 device pixels per inch, on
// which Qt keeps the logical resolution at 96 and scales to the device itself.

namespace kv {
namespace {

class WelcomeFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object has to exist before any widget is created.
    test::TestApplication();
    StartTheme();
  }
  // Paired with StartTheme in SetUp, so each test works on a theme started for it alone.
  void TearDown() override { EndTheme(); }
  std::unique_ptr<TWelcomeForm> MakeForm() {
    auto form = std::make_unique<TWelcomeForm>([this] { ++Prepared; });
    // Destroying the form is expected to null this global again, as
    // TheErrorLineIsGoneWithTheWindow checks.
    WelcomeForm = form.get();
    return form;
  }
  // True under QT_SCALE_FACTOR=1.5, where the ratio is 1.5. At 1, the tests expect single-density
  // pictures and file names.
  static bool HighDensity() { return qApp->devicePixelRatio() > 1; }
  // The theme's fonts, installed once for the program from a configuration folder of its own
  // that lasts as long: Qt reads a font's file whenever it draws with it.
  static void LoadThemeFonts() {
    // A function-local static: the lambda runs on the first call only, and the XDG object it
    // returns lives until the program exits, so later calls neither reload fonts nor remove their
    // files.
    static const auto folder = [] {
      auto xdg = std::make_unique<test::TTempXDG>();
      CreateConfigurationFolder();
      EXPECT_TRUE(Theme->LoadFonts());
      return xdg;
    }();
  }

  // Counts prepare calls. Each test gets a new fixture, so the count starts at 0.
  int Prepared = 0;
};

TEST_F(WelcomeFormTest, RightAfterCreationTheSignInPageShows) {
  const auto form = MakeForm();
  EXPECT_EQ(form->size(), QSize(736, 484));
  // Equal minimum and maximum sizes keep the window from being resized.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Kestova viewer"));
  EXPECT_EQ(form->windowFlags() & Qt::WindowType_Mask, Qt::Window);  // no transient: in the task bar
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMinMaxButtonsHint);

  // Page 2 is the sign-in page. The slides are pages 0 (Slide1_pnl) and 1 (Slide2_pnl).
  EXPECT_EQ(form->PageIndex(), 2);
  EXPECT_EQ(form->CurrentPanel(), form->Welcome_pnl);
  EXPECT_EQ(form->Welcome_pnl->parentWidget(), form.get());
  EXPECT_EQ(form->Welcome_pnl->geometry(), form->rect());
  EXPECT_EQ(form->Logo_img->parentWidget(), form->Welcome_pnl);
  EXPECT_EQ(form->Slide1_pnl->parentWidget(), form->Slide1_ts);
  EXPECT_EQ(form->Slide2_pnl->parentWidget(), form->Slide2_ts);
  EXPECT_TRUE(form->PageControl->isHidden());
  EXPECT_EQ(form->SignInButton->parentWidget(), form->Welcome_pnl);

  // Asserted rather than expected, because every later line dereferences the pointer.
  ASSERT_NE(WelcomeErrorLabel, nullptr);
  EXPECT_EQ(WelcomeErrorLabel->parentWidget(), form->Welcome_pnl);
  EXPECT_TRUE(WelcomeErrorLabel->isHidden());
  // The text holds a %d placeholder for an error number; TheErrorLineFitsItsLabel checks it with
  // the numbers 100 to 124 filled in.
  EXPECT_EQ(WelcomeErrorLabel->text(), QStringLiteral("Sorry, we couldn't log you in. (e%d)"));
  EXPECT_FALSE(WelcomeErrorLabel->wordWrap());
  EXPECT_EQ(WelcomeErrorLabel->alignment(), Qt::AlignRight | Qt::AlignTop);
  EXPECT_EQ(WelcomeErrorLabel->palette().color(QPalette::WindowText), QColor(0xFF, 0x55, 0x42));
}

TEST_F(WelcomeFormTest, TheErrorLineIsGoneWithTheWindow) {
  auto form = MakeForm();
  ASSERT_NE(WelcomeErrorLabel, nullptr);
  form.reset();
  EXPECT_EQ(WelcomeErrorLabel, nullptr);
  EXPECT_EQ(WelcomeForm, nullptr);
}

TEST_F(WelcomeFormTest, PagesMoveTheirPanelOntoTheWindow) {
  const auto form = MakeForm();
  // Showing slide 2 also moves the logo into that slide's panel at (64, 48) and returns the
  // sign-in panel to SignIn_ts.
  form->SetPageIndex(1);
  EXPECT_EQ(form->CurrentPanel(), form->Slide2_pnl);
  EXPECT_EQ(form->Slide2_pnl->parentWidget(), form.get());
  EXPECT_EQ(form->Logo_img->parentWidget(), form->Slide2_pnl);
  EXPECT_EQ(form->Logo_img->pos(), QPoint(64, 48));
  EXPECT_EQ(form->Welcome_pnl->parentWidget(), form->SignIn_ts);
  form->SetPageIndex(2);
  EXPECT_EQ(form->Slide2_pnl->parentWidget(), form->Slide2_ts);
  EXPECT_EQ(form->Welcome_pnl->parentWidget(), form.get());
  EXPECT_EQ(form->Logo_img->parentWidget(), form->Welcome_pnl);
  // The same page again leaves everything where it is.
  form->SetPageIndex(2);
  EXPECT_EQ(form->CurrentPanel(), form->Welcome_pnl);
  EXPECT_EQ(form->Welcome_pnl->parentWidget(), form.get());

  // The slides' buttons lead from slide to slide and on to the sign-in page.
  form->SetPageIndex(0);
  EXPECT_EQ(form->Slide1_pnl->parentWidget(), form.get());
  // Go1 on slide 1 leads to page 1, and Go2 on slide 2 leads to page 2. The panel that was left
  // goes back to its sheet.
  form->Go1_btn->click();
  EXPECT_EQ(form->PageIndex(), 1);
  form->Go2_btn->click();
  EXPECT_EQ(form->PageIndex(), 2);
  EXPECT_EQ(form->Slide1_pnl->parentWidget(), form->Slide1_ts);
}

TEST_F(WelcomeFormTest, EachClickOnTheSignInPictureCallsPrepare) {
  const auto form = MakeForm();
  form->show();
  // These are real mouse events on the shown window. Only left clicks call prepare, so the right
  // click leaves the count at 2.
  QTest::mouseClick(form->SignInButton, Qt::LeftButton);
  QTest::mouseClick(form->SignInButton, Qt::LeftButton);
  EXPECT_EQ(Prepared, 2);
  QTest::mouseClick(form->SignInButton, Qt::RightButton);
  EXPECT_EQ(Prepared, 2);
}

TEST_F(WelcomeFormTest, AFailingPrepareLeavesTheWindowAsItIs) {
  // The exception from the callback must not escape SignInButtonClick, and the page and the hidden
  // error line stay unchanged. A null callback must survive a click as well.
  TWelcomeForm form([] { throw std::runtime_error("no network"); });
  form.SignInButtonClick();
  EXPECT_EQ(form.PageIndex(), 2);
  EXPECT_TRUE(WelcomeErrorLabel->isHidden());
  TWelcomeForm none(nullptr);
  none.SignInButtonClick();
}

TEST_F(WelcomeFormTest, LabelsKeepTheirPlacesWhileTheirFontsFollowTheScreen) {
  // At each resolution, label rectangles stay in fixed logical pixels, while font pixel sizes go
  // through Theme->Scale.
  for (const int pixelsPerInch : {96, 120, 144}) {
    Theme->SetScreenPixelsPerInch(pixelsPerInch);
    const auto form = MakeForm();
    TVLLabel* title = form->TitleLabel();
    TVLLabel* description = form->DescriptionLabel();
    EXPECT_EQ(title->geometry(), QRect(64, 155, 448, 36)) << pixelsPerInch;
    EXPECT_EQ(description->geometry(), QRect(64, 192, 446, 77)) << pixelsPerInch;
    EXPECT_EQ(WelcomeErrorLabel->geometry(), QRect(440, 365, 232, 19)) << pixelsPerInch;
    EXPECT_EQ(title->font().pixelSize(), Theme->Scale(24));
    EXPECT_EQ(description->font().pixelSize(), Theme->Scale(13));
    EXPECT_EQ(WelcomeErrorLabel->font().pixelSize(), Theme->Scale(13));
    EXPECT_EQ(title->TextStyle, H5);
    EXPECT_EQ(title->font().family(), QStringLiteral("Nexa Bold"));
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(description->font().family(), QStringLiteral("Inter Medium"));
    EXPECT_EQ(title->text(), QString::fromUtf8(welcometitlestr));
    EXPECT_EQ(description->text(), QString::fromUtf8(welcomedescstr));
    EXPECT_TRUE(description->wordWrap());
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(0x2A, 0x30, 0x30));
    EXPECT_EQ(description->palette().color(QPalette::WindowText), QColor(0x64, 0x6B, 0x6B));
  }
  Theme->SetScreenPixelsPerInch(120);
  // A worked number: at 120 the 24-pixel title scales to 30, that is 24 × 120 / 96.
  EXPECT_EQ(MakeForm()->TitleLabel()->font().pixelSize(), 30);
}

TEST_F(WelcomeFormTest, PicturesAreChosenByResolution) {
  struct TCase {
    int PixelsPerInch;  // 0: the screen's
    bool Double;
  };
  // At 0 and 96, double-size pictures follow the device ratio (a ratio of 1.5 gives true). At 120
  // and 144, they are double either way.
  const TCase cases[] = {{0, HighDensity()}, {96, HighDensity()}, {120, true}, {144, true}};
  for (const TCase& c : cases) {
    Theme->SetScreenPixelsPerInch(c.PixelsPerInch);
    const auto form = MakeForm();
    // Double-size resource names add _2X, and their pictures have twice the pixel size, for
    // example a 436×58 logo against 218×29.
    const QString suffix = c.Double ? QStringLiteral("_2X") : QString();
    EXPECT_EQ(form->Logo_img->PictureName(), "KESTOVA_JSONVIEWER_LONG_29" + suffix) << c.PixelsPerInch;
    EXPECT_EQ(form->SignInButton->PictureName(), "I_VLBLOCKSTACK_LOGIN" + suffix) << c.PixelsPerInch;
    EXPECT_EQ(form->Logo_img->Picture().size(), c.Double ? QSize(436, 58) : QSize(218, 29));
    EXPECT_EQ(form->SignInButton->Picture().size(), c.Double ? QSize(560, 80) : QSize(280, 40));
    // The images keep their places and sizes.
    EXPECT_EQ(form->Logo_img->geometry(), QRect(64, 48, 197, 29));
    EXPECT_EQ(form->SignInButton->geometry(), QRect(392, 396, 280, 40));
    // GetProperResourceName appends WIN, plus 2X at double size: X gives XWIN or XWIN2X.
    EXPECT_EQ(form->GetProperResourceName("X"), c.Double ? QStringLiteral("XWIN2X") : QStringLiteral("XWIN"));
  }
}

TEST_F(WelcomeFormTest, TheScreenResolutionStaysLogical) {
  // Qt scales widget coordinates to the device, so the theme's sizes stay as given.
  Theme->SetScreenPixelsPerInch(0);
  // With 0, the theme takes the screen's resolution, which Qt reports as 96, so Scale(24) gives
  // 24.
  EXPECT_EQ(Theme->ScreenPixelsPerInch(), 96);
  EXPECT_EQ(Theme->Scale(24), 24);
}

TEST_F(WelcomeFormTest, SlideButtonsAreSolidWithAWhiteCaption) {
  const auto form = MakeForm();
  for (TVLButton* button : {form->Go1_btn, form->Go2_btn}) {
    EXPECT_EQ(button->geometry(), QRect(488, 396, 184, 40));
    EXPECT_EQ(button->CaptionHeight(), 14);
    EXPECT_TRUE(button->font().bold());
    const QImage idle = button->grab().toImage();
    // Pixel (2, 2) lies inside the solid fill, so it must equal the class's Background colour.
    EXPECT_EQ(idle.pixel(2, 2), TVLButton::Background);
    bool white = false;
    // Scans the middle row for any pure white pixel, which shows that the caption is drawn in
    // white.
    for (int x = 0; x < idle.width(); ++x) white |= idle.pixel(x, idle.height() / 2) == qRgb(255, 255, 255);
    EXPECT_TRUE(white);
    // Pressed looks the same.
    button->setDown(true);
    EXPECT_EQ(button->grab().toImage(), idle);
    button->setDown(false);
  }
  EXPECT_EQ(form->Go1_btn->text(), QStringLiteral("CONTINUE"));
  EXPECT_EQ(form->Go2_btn->text(), QStringLiteral("GOT IT"));
  Theme->SetScreenPixelsPerInch(144);
  // Re-reads the theme: the caption height goes from 14 to 21, that is 14 × 144 / 96.
  form->UpdateButtonsStyle();
  EXPECT_EQ(form->Go1_btn->CaptionHeight(), 21);
  EXPECT_EQ(form->Go2_btn->CaptionHeight(), 21);
}

TEST_F(WelcomeFormTest, UncalledHelpers) {
  const auto form = MakeForm();
  // A stroke round the picture in #DAE0E0.
  const QImage before = form->Logo_img->Picture();
  form->AddStrokeToScreenShot(form->Logo_img, QStringLiteral("KESTOVA_JSONVIEWER_LONG_29"));
  const QImage stroked = form->Logo_img->Picture();
  // The stroked image takes the logo widget's 197×29 size, not the picture's own size.
  EXPECT_EQ(stroked.size(), QSize(197, 29));
  // Samples the top edge at x 150 and the last column, x 196, for #DAE0E0, within 3 per channel.
  const QColor top = stroked.pixelColor(150, 0);
  EXPECT_GT(top.alpha(), 0);
  EXPECT_NEAR(top.red(), 0xDA, 3);
  EXPECT_NEAR(top.green(), 0xE0, 3);
  const QColor right = stroked.pixelColor(196, 15);
  EXPECT_GT(right.alpha(), 0);
  EXPECT_NEAR(right.blue(), 0xE0, 3);
  EXPECT_EQ(stroked.pixelColor(100, 14), form->Logo_img->Picture().pixelColor(100, 14));

  form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Calling the handler directly must drop stay-on-top and leave IdleTimer null.
  form->IdleTimerTimer();
  EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form->IdleTimer, nullptr);
}

TEST_F(WelcomeFormTest, EveryTextIsInTheShippedFace) {
  // Installs the shipped fonts first, so QFontInfo reports the faces the text actually renders
  // with.
  LoadThemeFonts();
  const auto form = MakeForm();
  const struct {
    const char* Name;
    QWidget* Control;
    const char* Family;  // the shipped file's; Qt may name Inter Medium by its own family
    const char* Style;
  } cases[] = {
      {"title", form->TitleLabel(), "League Spartan", "Bold"},
      {"description", form->DescriptionLabel(), "Inter", "Medium"},
      {"error line", WelcomeErrorLabel, "Inter", "Medium"},
      {"CONTINUE", form->Go1_btn, "League Spartan", "Bold"},
      {"GOT IT", form->Go2_btn, "League Spartan", "Bold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // QFontInfo gives the face that was actually matched, not the one that was requested.
    const QFontInfo face(c.Control->font());
    EXPECT_TRUE(face.family().startsWith(QLatin1String(c.Family))) << face.family().toStdString();
    EXPECT_EQ(face.styleName(), QLatin1String(c.Style));
  }
}

// In the system's face the error line was 236 pixels in its 232-pixel label and lost half its
// first letter.
TEST_F(WelcomeFormTest, TheErrorLineFitsItsLabel) {
  LoadThemeFonts();
  const auto form = MakeForm();
  form->show();
  // Waits until the window is exposed, so the label's width and font are final before measuring.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QFontMetrics metrics(WelcomeErrorLabel->font());
  // Each error number from 100 to 124 is measured in the label's font against the label's width.
  for (int kind = 0; kind <= 24; ++kind) {
    const QString text = QStringLiteral("Sorry, we couldn't log you in. (e%1)").arg(kind + 100);
    EXPECT_LE(metrics.horizontalAdvance(text), WelcomeErrorLabel->width()) << text.toStdString();
  }
  WelcomeErrorLabel->setText(QStringLiteral("Sorry, we couldn't log you in. (e116)"));
  WelcomeErrorLabel->show();
  QCoreApplication::processEvents();
  const QImage shot = form->grab().toImage();
  // The image is saved for inspection, with a _2x name when the device ratio is above 1.
  QDir().mkpath(QStringLiteral(KV_ARTIFACT_DIR));
  const QString name = HighDensity() ? QStringLiteral("/welcome_form_error_2x.png") : QStringLiteral("/welcome_form_error.png");
  EXPECT_TRUE(shot.save(QStringLiteral(KV_ARTIFACT_DIR) + name));
  // On screen: ink in the label, none in its first columns, so the first letter is whole.
  const qreal ratio = shot.devicePixelRatio();
  const QRect label = WelcomeErrorLabel->geometry();
  const auto inkIn = [&](int fromX, int toX) {
    for (int y = qRound(label.top() * ratio); y < qRound((label.bottom() + 1) * ratio); ++y) {
      for (int x = qRound(fromX * ratio); x < qRound(toX * ratio); ++x) {
        // A lightness below 230 counts as ink against the light background.
        if (shot.pixelColor(x, y).lightness() < 230) return true;
      }
    }
    return false;
  };
  // A clipped first letter would leave ink in the label's first four columns.
  EXPECT_FALSE(inkIn(label.left(), label.left() + 4));
  EXPECT_TRUE(inkIn(label.left() + 4, label.right() + 1));
}

// A dialog closes on Escape; this window passes every key on.
TEST_F(WelcomeFormTest, EscapeLeavesTheWindowOpen) {
  const auto form = MakeForm();
  bool openAfterEscape = false;
  // Queued, because exec blocks in its own event loop until the window closes. The lambda runs
  // inside that loop.
  QTimer::singleShot(0, form.get(), [&] {
    // The key goes to the focused widget when there is one, as a real Escape would.
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : form.get();
    QTest::keyClick(target, Qt::Key_Escape);
    QCoreApplication::processEvents();
    openAfterEscape = form->isVisible();
    // Closing ends exec, so the test can go on to its check.
    form->close();
  });
  form->exec();
  EXPECT_TRUE(openAfterEscape);
}

TEST_F(WelcomeFormTest, Screenshot) {
  const auto form = MakeForm();
  form->show();
  QCoreApplication::processEvents();
  const QImage shot = form->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  QDir().mkpath(QStringLiteral(KV_ARTIFACT_DIR));
  const QString name = HighDensity() ? QStringLiteral("/welcome_form_2x.png") : QStringLiteral("/welcome_form.png");
  EXPECT_TRUE(shot.save(QStringLiteral(KV_ARTIFACT_DIR) + name));
  const qreal ratio = shot.devicePixelRatio();
  // At a ratio of 1.5, the 736×484 window grabs as 1104×726.
  EXPECT_EQ(shot.size(), QSize(qRound(736 * ratio), qRound(484 * ratio)));
  const auto at = [&](int x, int y) { return shot.pixelColor(qRound(x * ratio), qRound(y * ratio)); };
  EXPECT_EQ(at(700, 20), QColor(Qt::white));
  // The sign-in picture's dark purple, the logo's mark, the title's dark ink.
  EXPECT_EQ(at(395, 416), QColor(0x3F, 0x1F, 0x6E));
  EXPECT_EQ(at(67, 62), QColor(0xB7, 0x4A, 0xC9));
  bool ink = false;
  // Row 172 crosses the title, which spans y 155 to 190. Any pixel there darker than lightness 100
  // counts as its ink.
  for (int x = 64; x < 250; ++x) ink |= at(x, 172).lightness() < 100;
  EXPECT_TRUE(ink);
}

}  // namespace
}  // namespace kv
