#pragma once
// Our colors (TColor, red in the low byte) as Qt's and back, for whatever paints or picks them.
// The byte layout is the color library's; Qt sees opaque RGB. Pure functions, any thread.

#include <QColor>
#include <cstdint>

#include "colors/color_conversions.h"
#include "colors/color_spaces.h"

namespace kv {

// The top byte of color is ignored, as everywhere a TColor is read.
inline QColor ToQColor(TColor color) {
  const TRGBA rgba = ColorToRGBA(color, 255);
  return QColor(rgba.R, rgba.G, rgba.B);
}
// The reverse, from any of Qt's color specs; alpha is dropped.
inline TColor ToTColor(const QColor& color) {
  const QColor rgb = color.toRgb();
  return RGBAToColor({static_cast<uint8_t>(rgb.red()), static_cast<uint8_t>(rgb.green()),
                      static_cast<uint8_t>(rgb.blue()), 255});
}

}  // namespace kv
