#include "platform/qt/qt_color.h"

#include <gtest/gtest.h>

#include <QColor>

namespace kv {
namespace {

// The settings keep colors as $BBGGRR; Qt must see the same red, green and blue, opaque.
TEST(QtColorTest, ToQColorReadsRedFromTheLowByteAndIgnoresTheTopByte) {
  struct TCase {
    const char* Name;
    TColor Color;
    QColor Expected;
  };
  const TCase cases[] = {
      {"black", 0x000000, QColor(0, 0, 0)},
      {"white", 0xFFFFFF, QColor(255, 255, 255)},
      {"selection blue", 0xFFCF9E, QColor(0x9E, 0xCF, 0xFF)},
      {"red only", 0x0000FF, QColor(255, 0, 0)},
      {"blue only", 0xFF0000, QColor(0, 0, 255)},
      {"top byte set", static_cast<TColor>(0xFF123456), QColor(0x56, 0x34, 0x12)},
      {"top byte only", 0x20000000, QColor(0, 0, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QColor color = ToQColor(c.Color);
    EXPECT_EQ(color, c.Expected);
    EXPECT_EQ(color.alpha(), 255);
  }
}

// A color dialog may answer in any of Qt's specs, and with alpha: the value kept is the RGB
// bytes, red low, top byte 0.
TEST(QtColorTest, ToTColorTakesAnySpecAsRGBBytesAndDropsAlpha) {
  struct TCase {
    const char* Name;
    QColor Color;
    TColor Expected;
  };
  const TCase cases[] = {
      {"rgb", QColor(0x11, 0x22, 0x33), 0x332211},
      {"rgb with alpha", QColor(0x11, 0x22, 0x33, 0x40), 0x332211},
      {"white", QColor(255, 255, 255), 0xFFFFFF},
      {"hsv red", QColor::fromHsv(0, 255, 255), 0x0000FF},
      {"hsv blue", QColor::fromHsv(240, 255, 255), 0xFF0000},
      {"cmyk red", QColor::fromCmyk(0, 255, 255, 0), 0x0000FF},
      {"named", QColor(QStringLiteral("#9ecfff")), 0xFFCF9E},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ToTColor(c.Color), c.Expected);
  }
}

TEST(QtColorTest, EveryByteSurvivesTheRoundTrip) {
  for (int value = 0; value < 256; ++value) {
    const TColor color = value | ((255 - value) << 8) | (((value * 7) & 0xFF) << 16);
    EXPECT_EQ(ToTColor(ToQColor(color)), color) << value;
  }
}

}  // namespace
}  // namespace kv
