// The preferences window on a real X server (Xvfb): its picture as the X server shows it, its
// size and place there. The test starts its own server and skips when it cannot.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

#include "app/preferences_form.h"
#include "tests/app/app_test_support.h"
#include "tests/app/xvfb_support.h"

namespace kv {
namespace {

TEST(SettingFormUnderX, ShownAtItsSizeInTheMiddleWithItsColors) {
  test::TXApplication x("preferences_form_xvfb_test");
  if (!x.SkipReason.empty()) GTEST_SKIP() << x.SkipReason;

  // Never loaded: no file name, so closing writes nothing.
  TKestovaViewerSettings settings;
  settings.ResetSections();
  settings.Style.ContentEven = 0x3020F0;  // a red
  TSettingForm form(settings, {[] { return true; }, [] {}});
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.size(), QSize(259, 277));
  QScreen* screen = form.screen();
  ASSERT_NE(screen, nullptr);
  const QPoint offset = form.frameGeometry().center() - screen->availableGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();

  // What the server has on screen, not what the window would paint; the first frame may still
  // be on its way.
  const QColor red(0xF0, 0x20, 0x30);
  QImage shown;
  const auto swatchShown = [&] {
    shown = screen->grabWindow(form.winId()).toImage();
    if (shown.isNull()) return false;
    const QPoint middle = form.EvenColor_cb->mapTo(&form, form.EvenColor_cb->SwatchRect().center());
    return shown.pixelColor(middle * shown.devicePixelRatio()).rgb() == red.rgb();
  };
  EXPECT_TRUE(test::WaitUntil(swatchShown));
  ASSERT_FALSE(shown.isNull());

  QDir().mkpath(QStringLiteral(KV_ARTIFACT_DIR));
  EXPECT_TRUE(shown.save(QStringLiteral(KV_ARTIFACT_DIR "/preferences_form_xvfb.png")));
  form.close();
}

}  // namespace
}  // namespace kv
