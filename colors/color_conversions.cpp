/*
 * Converts colors between neighbouring spaces: the packed TColor, 8-bit and 16-bit channel
 * records, unit-float sRGB and linear channels, XYZ, Lab, LCh, HSV, HSL and CMYK. Integer edges
 * widen a byte by multiplying by 257 and narrow a word by shifting it 8 bits. Float-to-integer
 * edges go through ClampRound. The gamma edges look channels up in GammaExpansionTable and
 * GammaCompressionTable. The Lab edges divide or multiply by the white they are given.
 * EnsureRangeSingle and FloatModulo come last and are reached from the helpers above through their
 * header declarations.
 */
#include "colors/color_conversions.h"

#include <cmath>

namespace kv {

namespace {

// Clamp, then round ties to even; NaN counts as the minimum since it has no integer value.
template <class TInt>
TInt ClampRound(float value, float max) {
  // EnsureRangeSingle lets NaN through unchanged, which is why the NaN test has to come after it.
  float clamped = EnsureRangeSingle(value, 0.0f, max);
  if (std::isnan(clamped)) return 0;
  // Under the default rounding mode nearbyint rounds ties to even: 127.5 gives 128 and 126.5 gives
  // 126.
  return static_cast<TInt>(std::nearbyint(clamped));
}

// Red sits in the low byte, green in the next and blue in the third: for 0x00336699, shift 8 gives
// 0x66.
uint8_t Byte(TColor color, int shift) { return static_cast<uint8_t>((static_cast<uint32_t>(color) >> shift) & 0xFF); }

// The hue sector, chosen from the unrounded hue: the rounded one puts the half degree after each
// sector boundary into the wrong sector, swapping two channels. The range test still looks at the
// rounded hue; outside it (or for NaN) the chroma part is black.
template <class TResult>
TResult HueToRGBA(float hue, float c, float x, float m, float alpha) {
  float r = 0, g = 0, b = 0;
  // The rounding is done in double. Hue 360.4 rounds to 360, passes, and falls in the last sector.
  // Hue 360.6 rounds to 361 and gives black plus m.
  double k = std::nearbyint(static_cast<double>(hue));
  if (!(k < 0) && !(k > 360) && !std::isnan(k)) {
    // Each sector includes its upper bound, so hue exactly 60 takes the red-major branch.
    if (hue <= 60) r = c, g = x;
    else if (hue <= 120) r = x, g = c;
    else if (hue <= 180) g = c, b = x;
    else if (hue <= 240) g = x, b = c;
    else if (hue <= 300) r = x, b = c;
    else r = c, b = x;
  }
  // m is the offset that lifts every channel to the value or lightness.
  return {r + m, g + m, b + m, alpha};
}

// X of the hue formulas: H / 60 in single, the rest in double.
float HueX(float hue, float c) {
  // Worked example: hue 90 gives 1.5, and 1.5 mod 2 is 1.5, so x = c * (1 - 0.5) = 0.5c.
  return static_cast<float>(static_cast<double>(c) * (1.0 - std::fabs(FloatModulo(hue / 60.0f, 2.0) - 1.0)));
}

// The division is done in double and then narrowed: 255 gives 1.0 and 128 gives about 0.50196.
float ByteToUnit(uint8_t v) { return static_cast<float>(v / 255.0); }
float WordToUnit(uint16_t v) { return static_cast<float>(v / 65535.0); }

}  // namespace

TRGBA ColorToRGBA(TColor color, uint8_t alpha) { return {Byte(color, 0), Byte(color, 8), Byte(color, 16), alpha}; }

// Multiplying by 256 and 65536 matches shifting by 8 and 16, and nothing is set above the blue
// byte.
TColor RGBAToColor(const TRGBA& rgba) { return rgba.R + rgba.G * 256 + rgba.B * 65536; }

TFPColor ColorToFPColor(TColor color, uint16_t alpha) {
  // Multiplying by 257 copies the byte into both halves of the word: 0x80 gives 0x8080 and 255
  // gives 65535.
  return {static_cast<uint16_t>(Byte(color, 0) * 257), static_cast<uint16_t>(Byte(color, 8) * 257),
          static_cast<uint16_t>(Byte(color, 16) * 257), alpha};
}

// Only the high byte of each word is kept: 0x80FF gives 0x80.
TColor FPColorToColor(const TFPColor& color) { return (color.red >> 8) + (color.green >> 8) * 256 + (color.blue >> 8) * 65536; }

TFPColor RGBAToFPColor(const TRGBA& rgba) {
  return {static_cast<uint16_t>(rgba.R * 257), static_cast<uint16_t>(rgba.G * 257), static_cast<uint16_t>(rgba.B * 257),
          static_cast<uint16_t>(rgba.A * 257)};
}

TRGBA FPColorToRGBA(const TFPColor& color) {
  return {static_cast<uint8_t>(color.red >> 8), static_cast<uint8_t>(color.green >> 8),
          static_cast<uint8_t>(color.blue >> 8), static_cast<uint8_t>(color.alpha >> 8)};
}

TExpandedPixel GammaExpand(const TRGBA& rgba) {
  // Only the three color channels go through the table. Alpha is widened by 257, as in the FPColor
  // edges.
  return {GammaExpansionTable[rgba.R], GammaExpansionTable[rgba.G], GammaExpansionTable[rgba.B],
          static_cast<uint16_t>(rgba.A * 257)};
}

TRGBA GammaCompress(const TExpandedPixel& expanded) {
  return {GammaCompressionTable[expanded.red], GammaCompressionTable[expanded.green],
          GammaCompressionTable[expanded.blue], static_cast<uint8_t>(expanded.alpha >> 8)};
}

// These two names are aliases of the gamma pair, with identical results.
TExpandedPixel RGBAToExpandedPixel(const TRGBA& rgba) { return GammaExpand(rgba); }
TRGBA ExpandedPixelToRGBA(const TExpandedPixel& expanded) { return GammaCompress(expanded); }

TsRGBA RGBATosRGBA(const TRGBA& rgba) { return {ByteToUnit(rgba.R), ByteToUnit(rgba.G), ByteToUnit(rgba.B), ByteToUnit(rgba.A)}; }

TRGBA sRGBAToRGBA(const TsRGBA& srgba) {
  // Worked example: 0.5 gives 127.5, which rounds to 128. A channel of -0.1 gives 0 and one of 1.2
  // gives 255.
  return {ClampRound<uint8_t>(srgba.R * 255.0f, 255), ClampRound<uint8_t>(srgba.G * 255.0f, 255),
          ClampRound<uint8_t>(srgba.B * 255.0f, 255), ClampRound<uint8_t>(srgba.A * 255.0f, 255)};
}

TLinearRGBA ExpandedPixelToLinearRGBA(const TExpandedPixel& e) {
  return {WordToUnit(e.red), WordToUnit(e.green), WordToUnit(e.blue), WordToUnit(e.alpha)};
}

TExpandedPixel LinearRGBAToExpandedPixel(const TLinearRGBA& l) {
  return {ClampRound<uint16_t>(l.R * 65535.0f, 65535), ClampRound<uint16_t>(l.G * 65535.0f, 65535),
          ClampRound<uint16_t>(l.B * 65535.0f, 65535), ClampRound<uint16_t>(l.A * 65535.0f, 65535)};
}

TColorF LinearRGBAToColorF(const TLinearRGBA& l) { return {l.R, l.G, l.B, l.A}; }
TLinearRGBA ColorFToLinearRGBA(const TColorF& c) { return {c.red, c.green, c.blue, c.alpha}; }

TXYZA LinearRGBAToXYZA(const TLinearRGBA& l) {
  // The products are summed in double and each sum is narrowed to float once.
  const double r = l.R, g = l.G, b = l.B;
  // Left unbounded: the matrix keeps channels within 0-1 inside the whites' range anyway.
  return {static_cast<float>(0.4124 * r + 0.3576 * g + 0.1805 * b),
          static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b),
          static_cast<float>(0.0193 * r + 0.1192 * g + 0.9505 * b), l.A};
}

TLinearRGBA XYZAToLinearRGBA(const TXYZA& c) {
  // Each channel is clamped to 0-1 after the matrix, except NaN, which EnsureRangeSingle passes
  // through.
  const double x = c.X, y = c.Y, z = c.Z;
  // -0.969 rather than -0.9689: the inverse as this library has always used it.
  return {EnsureRangeSingle(static_cast<float>(3.2406 * x - 1.5372 * y - 0.4986 * z), 0, 1),
          EnsureRangeSingle(static_cast<float>(-0.969 * x + 1.8758 * y + 0.0415 * z), 0, 1),
          EnsureRangeSingle(static_cast<float>(0.0557 * x - 0.204 * y + 1.057 * z), 0, 1), c.A};
}

namespace {

// The cube root side of Lab, with its historical 0.138 for 16/116.
float LabF(float t) {
  const double td = t;
  // At or below 0.008856 the curve is linear instead of a cube root.
  return static_cast<float>(td > 0.008856 ? std::pow(td, 0.3333333333333333) : 7.787 * td + 0.138);
}

// LabInverseF inverts LabF on the f side: above 0.2069 it cubes, and below it undoes the linear
// segment.
double LabInverseF(double f) { return f > 0.2069 ? f * f * f : (f - 0.138) / 7.787; }

float ClampLab(float value, float min, float max) {
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

}  // namespace

TLabA XYZAToLabA(const TXYZA& c, const TXYZWhiteReferencePoint& white) {
  // Each axis is scaled by its own component of the white, so the white itself maps to f = 1 on
  // all three axes.
  const float fx = LabF(c.X / white.X), fy = LabF(c.Y / white.Y), fz = LabF(c.Z / white.Z);
  // L is clamped to 0-100, and a and b to -128 to 127.
  float l = 116.0f * fy - 16.0f;
  if (l > 100) l = 100;
  if (l < 0) l = 0;
  return {l, ClampLab(500.0f * (fx - fy), -128, 127), ClampLab(200.0f * (fy - fz), -128, 127), c.A};
}

TXYZA LabAToXYZA(const TLabA& c, const TXYZWhiteReferencePoint& white) {
  const float fy = (c.L + 16.0f) / 116.0f;
  // The a / 500 and b / 200 quotients are taken in float and the sums in double.
  const double fx = static_cast<double>(fy) + static_cast<double>(c.a / 500.0f);
  const double fz = static_cast<double>(fy) - static_cast<double>(c.b / 200.0f);
  return {static_cast<float>(static_cast<double>(white.X) * LabInverseF(fx)),
          static_cast<float>(static_cast<double>(white.Y) * LabInverseF(fy)),
          static_cast<float>(static_cast<double>(white.Z) * LabInverseF(fz)), c.Alpha};
}

namespace {
constexpr double Pi = 3.141592653589793;
}

TLChA LabAToLChA(const TLabA& c) {
  const float chroma = std::sqrt(c.a * c.a + c.b * c.b);
  const float t = static_cast<float>(std::atan2(static_cast<double>(c.b), static_cast<double>(c.a)));
  // Hue lies above 0 and up to 360: an angle of exactly 0 becomes 360.
  const double h = t > 0 ? t / Pi * 180 : 360 - std::fabs(static_cast<double>(t)) / Pi * 180;
  return {c.L, chroma, static_cast<float>(h), c.Alpha};
}

TLabA LChAToLabA(const TLChA& c) {
  // This constant is pi / 180, converting degrees to radians.
  const double r = static_cast<double>(c.h) * 0.017453292519943295;
  return {c.L, static_cast<float>(c.C * std::cos(r)), static_cast<float>(c.C * std::sin(r)), c.A};
}

THSVA sRGBAToHSVA(const TsRGBA& c) {
  const double r = c.R, g = c.G, b = c.B;
  const double max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
  const double d = max - min;
  // Black (max 0) gets saturation 0 and hue 0.
  const double s = max == 0 ? 0 : d / max;
  double h = 0;
  if (s != 0) {
    // When two channels tie for the maximum, red is tested first. Worked example: (1, 0.5, 0)
    // gives d = 1 and h = 0.5 * 60 = 30.
    if (max == r) h = (g - b) * 60 / d;
    else if (max == g) h = (b - r) * 60 / d + 120;
    else h = (r - g) * 60 / d + 240;
    // Worked example: (1, 0, 0.5) gives -30, which wraps to 330.
    if (h < 0) h += 360;
  }
  return {static_cast<float>(h), static_cast<float>(s), static_cast<float>(max), c.A};
}

TsRGBA HSVATosRGBA(const THSVA& c) {
  const float chroma = c.V * c.S;
  // HueToRGBA gets the chroma V * S and the offset V - chroma.
  return HueToRGBA<TsRGBA>(c.H, chroma, HueX(c.H, chroma), c.V - chroma, c.A);
}

THSLA sRGBAToHSLA(const TsRGBA& c) {
  const double r = c.R, g = c.G, b = c.B;
  const double max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
  const double l = (max + min) * 0.5;
  double h = 0, s = 0;
  if (max != min) {
    const double d = max - min;
    // Only channels outside 0-1 reach a zero divisor here; they get no saturation.
    const double divisor = l < 0.5 ? max + min : 2 - max - min;
    s = divisor == 0 ? 0 : d / divisor;
    if (max == r) h = (g - b) / d;
    else if (max == g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    // The hue is first counted in sixths of a turn, then wrapped into 0-1, then scaled to degrees.
    h = h / 6;
    if (h < 0) h += 1;
    h = h * 360;
  }
  return {static_cast<float>(h), static_cast<float>(s), static_cast<float>(l), c.A};
}

TsRGBA HSLATosRGBA(const THSLA& c) {
  // The chroma is largest at L = 0.5. The offset is L minus half the chroma.
  const float chroma = (1.0f - std::fabs(2.0f * c.L - 1.0f)) * c.S;
  return HueToRGBA<TsRGBA>(c.H, chroma, HueX(c.H, chroma), c.L - chroma * 0.5f, c.A);
}

TCMYKA sRGBAToCMYKA(const TsRGBA& c) {
  const float max = std::fmax(c.R, std::fmax(c.G, c.B));
  const float k = 1.0f - max;
  // K is exactly 1 only when the maximum is 0. Returning early keeps the division below off a zero
  // divisor.
  if (k == 1.0f) return {0, 0, 0, k, c.A};
  const auto part = [k](float v) {
    // Worked example: (1, 0.5, 0) gives k = 0, C = 0, M = 0.5 and Y = 1.
    return static_cast<float>((static_cast<double>(1.0f - v) - k) / (1.0 - static_cast<double>(k)));
  };
  return {part(c.R), part(c.G), part(c.B), k, c.A};
}

TsRGBA CMYKATosRGBA(const TCMYKA& c) {
  return {(1.0f - c.C) * (1.0f - c.K), (1.0f - c.M) * (1.0f - c.K), (1.0f - c.Y) * (1.0f - c.K), c.A};
}

namespace detail {

THSV HSLToHSVEdge(const THSL& c) {
  // Worked example: L = 0.5 and S = 1 give v = (1 + 1) * 0.5 = 1, and then s = 2 * (1 - 0.5) / 1 =
  // 1.
  const float v = ((1.0f - std::fabs(2.0f * c.L - 1.0f)) * c.S + 2.0f * c.L) * 0.5f;
  return {c.H, v == 0 ? 0.0f : 2.0f * (v - c.L) / v, v};
}

THSL HSVToHSLEdge(const THSV& c) {
  const float l = (2.0f - c.S) * (0.5f * c.V);
  // The divisor is zero when l is 0 or 1, and those colors get saturation 0.
  const float divisor = 1.0f - std::fabs(2.0f * l - 1.0f);
  return {c.H, divisor == 0 ? 0.0f : c.V * c.S / divisor, l};
}

}  // namespace detail

float EnsureRangeSingle(float value, float min, float max) {
  // Both comparisons are false for NaN, so NaN comes back unchanged.
  if (value < min) value = min;
  if (value > max) value = max;
  return value;
}

// Worked example: FloatModulo(-3, 2) is -3 - trunc(-1.5) * 2 = -3 + 2 = -1.
double FloatModulo(double a, double b) { return a - std::trunc(a / b) * b; }

}  // namespace kv
