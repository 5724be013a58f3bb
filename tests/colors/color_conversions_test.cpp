/*
 * Tests the color conversions in several ways. A table of edge cases goes through
 * ConvertColorValue: Of builds each tagged source, and Channels reads the result back as plain
 * numbers. Single routines are checked against textbook HSV and HSL rows and against published Lab
 * and LCh values of the sRGB primaries. 8-bit colors make exact round trips, both near hue sector
 * boundaries and in a sweep through HSV, HSL and CMYK. Show and Equal format and compare TRGBA
 * results. The library is started by the environment that color_test_support.h registers, which
 * GetCurrentWhiteReference needs.
 */
#include "colors/color_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "colors/color_values.h"
#include "tests/colors/color_test_support.h"

namespace kv {
namespace {

// Both are used inside the case table, as inputs and, for NaN, as the expected value that means
// "expect NaN".
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// Formats the four channels for failure messages, e.g. "(254, 255, 0, 255)". 32 bytes hold the
// longest text, "(255, 255, 255, 255)", with its terminator.
std::string Show(const TRGBA& c) {
  char text[32];
  std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", c.R, c.G, c.B, c.A);
  return text;
}

// Round trips pass only when all four bytes, alpha included, come back unchanged.
bool Equal(const TRGBA& a, const TRGBA& b) { return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A; }

// Writes the record bytes first and then the tag, so the value's payload is laid out the way
// Channels reads it for S.
template <TColorSpace S>
TColorValue Of(const TRecordOf<S>& record) {
  TColorValue value;
  SetColorValuePayload<S>(value, record);
  value.ColorSpace = S;
  return value;
}

// The channels of a tagged value as numbers; a TColor as its four bytes, the top one included.
std::vector<double> Channels(const TColorValue& value) {
  // Reads the payload back by the tag's layout, copying each channel with memcpy at offset i times
  // its size, so neither alignment nor type punning matters.
  std::vector<double> channels;
  const auto add = [&](auto type, size_t count) {
    using TChannel = decltype(type);
    for (size_t i = 0; i < count; ++i) {
      TChannel channel;
      std::memcpy(&channel, value.Payload.data() + i * sizeof(TChannel), sizeof channel);
      channels.push_back(static_cast<double>(channel));
    }
  };
  switch (value.ColorSpace) {
    // csColor and csRGBA read four bytes and csRGB three. For a TColor the fourth is its top byte,
    // so the "TColor made with top byte 0" case can check that byte is written as 0.
    case csColor: case csRGB: case csRGBA: add(uint8_t{}, value.ColorSpace == csRGB ? 3 : 4); break;
    // FPColor and ExpandedPixel are four 16-bit channels. Every other space is float, with its
    // count from ColorSpaceChannelCount.
    case csFPColor: case csExpandedPixel: add(uint16_t{}, 4); break;
    default: add(float{}, ColorSpaceChannelCount[value.ColorSpace]); break;
  }
  return channels;
}

using V = std::vector<double>;

// One conversion, checked channel by channel. A Tolerance of 0 makes EXPECT_NEAR an exact
// comparison, which most cases use.
struct TEdgeCase {
  const char* What;
  TColorValue Source;
  TColorSpace Target;
  V Expected;  // NaN: expect NaN
  double Tolerance = 0;
};

// The edge cases of the conversions, each through the dispatch, which calls the edge itself
// where a pair is one edge.
TEST(ColorConversionsTest, EdgeCases) {
  // Taken once, so the XYZ of the white and the expected XYZ of Lab 100 use the same reference the
  // dispatch converts with.
  const TXYZWhiteReferencePoint white = GetCurrentWhiteReference();
  // Worked numbers: 128 times 257 is 32896. FPColor keeps the high byte, so 65535, 257, 256 and
  // 255 give 255, 1, 1 and 0. In float, 0.5 times 255 is 127.5, which rounds to the even 128. Red,
  // green and blue all 1 ties between red and blue, and 300 shows red was taken as the maximum.
  // For HSL 200, 0.5, 0.25, the chroma is 0.25 and V is 0.375, giving S 0.25 / 0.375 = 2/3.
  const TEdgeCase cases[] = {
      {"top byte of a TColor ignored", Of<csColor>(static_cast<TColor>(0xFF123456)), csRGBA, {0x56, 0x34, 0x12, 255}},
      {"TColor made with top byte 0", Of<csRGBA>({0x56, 0x34, 0x12, 7}), csColor, {0x56, 0x34, 0x12, 0}},
      {"RGBA to FPColor times 257", Of<csRGBA>({255, 0, 128, 255}), csFPColor, {65535, 0, 32896, 65535}},
      {"FPColor to RGBA high bytes", Of<csFPColor>({65535, 257, 256, 255}), csRGBA, {255, 1, 1, 0}},
      {"Color to FPColor direct", Of<csColor>(static_cast<TColor>(0x7F0180FF)), csFPColor, {0xFFFF, 0x8080, 0x0101, 0xFFFF}},
      {"FPColor to Color high bytes", Of<csFPColor>({0x12FF, 0x3400, 0x56AB, 0}), csColor, {0x12, 0x34, 0x56, 0}},
      {"sRGBA clamps; 127.5 and 2.5 round to even", Of<cssRGBA>({1.2f, -0.1f, 0.5f, 0x1.414142p-7f}), csRGBA, {255, 0, 128, 2}},
      {"sRGBA NaN and infinities", Of<cssRGBA>({NaN, Inf, -Inf, 1}), csRGBA, {0, 255, 0, 255}},
      {"linear to 16 bits clamps and rounds", Of<csLinearRGBA>({NaN, 2, -1, 0.5f}), csExpandedPixel, {0, 65535, 0, 32768}},
      {"pure 2.2 expansion", Of<csRGBA>({3, 128, 255, 128}), csExpandedPixel, {4, 14386, 65535, 32896}},
      {"dark bytes expand to 0", Of<csRGBA>({0, 1, 2, 0}), csExpandedPixel, {0, 0, 2, 0}},
      {"compression to the nearest byte", Of<csExpandedPixel>({1, 4, 65253, 0x80FF}), csRGBA, {2, 3, 255, 0x80}},
      {"HSV: red wins the tie", Of<cssRGBA>({1, 0, 1, 1}), csHSVA, {300, 1, 1, 1}},
      {"HSV of white", Of<cssRGBA>({1, 1, 1, 0.5f}), csHSVA, {0, 0, 1, 0.5f}},
      {"HSV of black", Of<cssRGBA>({0, 0, 0, 1}), csHSVA, {0, 0, 0, 1}},
      {"hue 360 is red", Of<csHSVA>({360, 1, 1, 0.75f}), cssRGBA, {1, 0, 0, 0.75f}},
      {"hue rounding above 360 is grey", Of<csHSVA>({361, 1, 1, 1}), cssRGBA, {0, 0, 0, 1}},
      {"grey is V - C", Of<csHSVA>({361, 0.5f, 1, 1}), cssRGBA, {0.5, 0.5, 0.5, 1}},
      {"hue rounding below 0 is grey", Of<csHSVA>({-0.6f, 1, 1, 1}), cssRGBA, {0, 0, 0, 1}},
      {"hue -0.4 rounds into the first sector", Of<csHSVA>({-0.4f, 1, 1, 1}), cssRGBA, {1, -0.0066667, 0, 1}, 1e-6},
      {"hue 360.4 rounds into range", Of<csHSVA>({360.4f, 1, 1, 1}), cssRGBA, {1, 0, 0.0066667, 1}, 1e-6},
      {"NaN hue is grey", Of<csHSVA>({NaN, 1, 1, 1}), cssRGBA, {0, 0, 0, 1}},
      {"infinite hue is grey", Of<csHSLA>({Inf, 1, 0.5f, 1}), cssRGBA, {0, 0, 0, 1}},
      {"HSL of red: L not below 0.5", Of<cssRGBA>({1, 0, 0, 1}), csHSLA, {0, 1, 0.5, 1}},
      {"HSL: zero divisor gives no saturation", Of<cssRGBA>({0.5f, -0.5f, 0, 1}), csHSLA, {330, 0, 0, 1}},
      {"HSV to HSL of white", Of<csHSV>({0, 0, 1}), csHSL, {0, 0, 1}},
      {"HSL to HSV of black", Of<csHSL>({0, 0.5f, 0}), csHSV, {0, 0, 0}},
      {"HSL to HSV", Of<csHSL>({200, 0.5f, 0.25f}), csHSV, {200, 2.0 / 3, 0.375}, 1e-6},
      {"HSLA to HSVA keeps alpha", Of<csHSLA>({200, 0.5f, 0.25f, 0.4f}), csHSVA, {200, 2.0 / 3, 0.375, 0.4f}, 1e-6},
      {"HSVA to HSLA keeps alpha", Of<csHSVA>({200, 2.0f / 3, 0.375f, 0.4f}), csHSLA, {200, 0.5, 0.25, 0.4f}, 1e-6},
      {"CMYK of black", Of<cssRGBA>({0, 0, 0, 1}), csCMYKA, {0, 0, 0, 1, 1}},
      {"CMYK", Of<cssRGBA>({1, 0.5f, 0, 0.25f}), csCMYKA, {0, 0.5, 1, 0, 0.25}},
      {"CMYK back", Of<csCMYKA>({0, 0.5f, 1, 0.5f, 0.25f}), cssRGBA, {0.5, 0.25, 0, 0.25}},
      {"LCh of grey: hue 360", Of<csLabA>({50, 0, 0, 1}), csLChA, {50, 0, 360, 1}},
      {"LCh hue 180", Of<csLabA>({50, -1, 0, 1}), csLChA, {50, 1, 180, 1}, 1e-4},
      {"LCh hue 270", Of<csLabA>({50, 0, -1, 1}), csLChA, {50, 1, 270, 1}, 1e-4},
      {"LCh of a positive a: 360", Of<csLabA>({50, 1, 0, 1}), csLChA, {50, 1, 360, 1}},
      {"LCh back", Of<csLChA>({50, 10, 90, 0.5f}), csLabA, {50, 0, 10, 0.5}, 1e-5},
      {"Lab of the white", Of<csXYZA>({white.X, white.Y, white.Z, 0.5f}), csLabA, {100, 0, 0, 0.5}, 1e-4},
      {"XYZ of Lab 100", Of<csLabA>({100, 0, 0, 1}), csXYZA, {white.X, white.Y, white.Z, 1}, 1e-6},
      {"0.138: black is L 0.008", Of<csXYZA>({0, 0, 0, 1}), csLabA, {0.008, 0, 0, 1}, 1e-5},
      {"Lab clamps below", Of<csXYZA>({5, -0.1f, 5, 1}), csLabA, {0, 127, -128, 1}},
      {"Lab clamps above", Of<csXYZA>({0, 2, 0, 1}), csLabA, {100, -128, 127, 1}},
      {"-0.969 in the inverse matrix", Of<csXYZA>({0.1f, 0.2f, 0.1f, 1}), csLinearRGBA, {0, 0.28241, 0.07047, 1}, 2e-7},
      {"Color to RGBA: alpha 255", Of<csColor>(0x336699), csRGBA, {0x99, 0x66, 0x33, 255}},
      {"RGB to FPColor: alpha 65535", Of<csRGB>({1, 2, 3}), csFPColor, {257, 514, 771, 65535}},
      {"Lab to ColorF: alpha 1", Of<csLab>({100, 0, 0}), csColorF, {1, 1, 1, 1}, 2e-4},
      {"carried alpha quantised between families", Of<cssRGBA>({0.5f, 0.5f, 0.5f, 0.5f}), csLinearRGBA,
       {14386 / 65535.0, 14386 / 65535.0, 14386 / 65535.0, 32896 / 65535.0}, 1e-7},
      {"carried alpha kept within a family", Of<csHSLA>({100, 0.5f, 0.5f, 0.5f}), csCMYKA, {4.0 / 9, 0, 2.0 / 3, 0.25, 0.5}, 1e-6},
  };
  // Each case converts, then must carry the target tag and the right channel count before any
  // channel is compared.
  for (const TEdgeCase& c : cases) {
    const TColorValue result = ConvertColorValue(c.Source, c.Target);
    // On a wrong tag, Channels would read the payload by the wrong layout, so the test stops here.
    ASSERT_EQ(result.ColorSpace, c.Target) << c.What;
    const V channels = Channels(result);
    // A fatal check, because the loop below indexes both vectors by the result's size.
    ASSERT_EQ(channels.size(), c.Expected.size()) << c.What;
    for (size_t i = 0; i < channels.size(); ++i) {
      // NaN equals nothing, not even a NaN tolerance check, so an expected NaN is tested with
      // isnan instead.
      if (std::isnan(c.Expected[i])) EXPECT_TRUE(std::isnan(channels[i])) << c.What << ", channel " << i;
      else EXPECT_NEAR(channels[i], c.Expected[i], c.Tolerance) << c.What << ", channel " << i;
    }
  }
  // In double the tie case's product lies above 2.5 and would round up.
  EXPECT_EQ(std::nearbyint(static_cast<double>(0x1.414142p-7f) * 255.0), 3.0);
}

// EnsureRangeSingle passes NaN through and clamps the rest. FloatModulo takes the sign of the
// dividend: -7 is -3 times 2 plus -1. Infinity has no remainder and gives NaN.
TEST(ColorConversionsTest, FloatHelpers) {
  EXPECT_TRUE(std::isnan(EnsureRangeSingle(NaN, 0, 1)));
  EXPECT_EQ(EnsureRangeSingle(-2, 0, 1), 0);
  EXPECT_EQ(EnsureRangeSingle(2, 0, 1), 1);
  EXPECT_EQ(EnsureRangeSingle(2, 3, 1), 1);  // minimum first, then maximum
  EXPECT_EQ(FloatModulo(-7, 2), -1);
  EXPECT_EQ(FloatModulo(7.5, 2), 1.5);
  EXPECT_TRUE(std::isnan(FloatModulo(std::numeric_limits<double>::infinity(), 2)));
  EXPECT_EQ(FloatModulo(1e300, 2), 0);  // beyond any 64-bit integer, still defined
}

// Example rows of the common HSL and HSV table (inputs as the table gives them, to three places).
TEST(ColorConversionsTest, TextbookHSVAndHSLRows) {
  // V and L are HSV value and HSL lightness. SV and SL are the two different saturations of the
  // same color.
  struct TRow { float R, G, B, H, V, L, SV, SL; };
  const TRow rows[] = {
      {1, 0, 0, 0, 1, 0.5f, 1, 1},
      {0.75f, 0.75f, 0, 60, 0.75f, 0.375f, 1, 1},
      {0, 0.5f, 0, 120, 0.5f, 0.25f, 1, 1},
      {0.5f, 1, 1, 180, 1, 0.75f, 0.5f, 1},
      {0.5f, 0.5f, 1, 240, 1, 0.75f, 0.5f, 1},
      {0.75f, 0.25f, 0.75f, 300, 0.75f, 0.5f, 0.667f, 0.5f},
      {0.628f, 0.643f, 0.142f, 61.8f, 0.643f, 0.393f, 0.779f, 0.638f},
      {0.255f, 0.104f, 0.918f, 251.1f, 0.918f, 0.511f, 0.887f, 0.832f},
      {0.116f, 0.675f, 0.255f, 134.9f, 0.675f, 0.396f, 0.828f, 0.707f},
      {0.941f, 0.785f, 0.053f, 49.5f, 0.941f, 0.497f, 0.944f, 0.893f},
      {0.704f, 0.187f, 0.897f, 283.7f, 0.897f, 0.542f, 0.792f, 0.775f},
      {0.931f, 0.463f, 0.316f, 14.3f, 0.931f, 0.624f, 0.661f, 0.817f},
      {0.998f, 0.974f, 0.532f, 56.9f, 0.998f, 0.765f, 0.467f, 0.991f},
      {0.099f, 0.795f, 0.591f, 162.4f, 0.795f, 0.447f, 0.875f, 0.779f},
      {0.211f, 0.149f, 0.597f, 248.3f, 0.597f, 0.373f, 0.75f, 0.601f},
      {0.495f, 0.493f, 0.721f, 240.5f, 0.721f, 0.607f, 0.316f, 0.29f},
  };
  // For the row 0.75, 0.25, 0.75: max 0.75 and min 0.25 give chroma 0.5, so V is 0.75, L is 0.5,
  // SV is 0.5 / 0.75 = 0.667 and SL is 0.5 / (1 - |2L - 1|) = 0.5. Magenta is the maximum with
  // blue, which gives hue 300. The tolerances match the table's one decimal for hue and three
  // places for the rest.
  for (const TRow& row : rows) {
    // Alpha 1 is a placeholder here; only the color channels are checked.
    const TsRGBA rgb = {row.R, row.G, row.B, 1};
    THSVA hsv = sRGBAToHSVA(rgb);
    THSLA hsl = sRGBAToHSLA(rgb);
    EXPECT_NEAR(hsv.H, row.H, 0.1) << row.R << "," << row.G << "," << row.B;
    EXPECT_NEAR(hsl.H, row.H, 0.1) << row.R << "," << row.G << "," << row.B;
    EXPECT_NEAR(hsv.V, row.V, 0.002);
    EXPECT_NEAR(hsl.L, row.L, 0.002);
    EXPECT_NEAR(hsv.S, row.SV, 0.002);
    EXPECT_NEAR(hsl.S, row.SL, 0.002);
    // And back to the channels.
    TsRGBA fromHSV = HSVATosRGBA(hsv), fromHSL = HSLATosRGBA(hsl);
    EXPECT_NEAR(fromHSV.R, row.R, 1e-5);
    EXPECT_NEAR(fromHSV.G, row.G, 1e-5);
    EXPECT_NEAR(fromHSV.B, row.B, 1e-5);
    EXPECT_NEAR(fromHSL.R, row.R, 1e-5);
    EXPECT_NEAR(fromHSL.G, row.G, 1e-5);
    EXPECT_NEAR(fromHSL.B, row.B, 1e-5);
  }
}

// Published CIE L*a*b* and LCh(ab) of the sRGB primaries and secondaries, D65 white, 2 degrees.
TEST(ColorConversionsTest, LabOfPrimariesMatchesPublishedValues) {
  // A and Bb are a* and b*, named so Bb does not clash with blue. C and H are chroma and hue in
  // degrees.
  struct TRow { float R, G, B, L, A, Bb, C, H; };
  const TRow rows[] = {
      {1, 0, 0, 53.2408f, 80.0925f, 67.2032f, 104.5518f, 39.9990f},
      {0, 1, 0, 87.7347f, -86.1827f, 83.1793f, 119.7759f, 136.0160f},
      {0, 0, 1, 32.2970f, 79.1875f, -107.8602f, 133.8076f, 306.2849f},
      {0, 1, 1, 91.1132f, -48.0875f, -14.1312f, 50.1209f, 196.3762f},
      {1, 0, 1, 60.3242f, 98.2343f, -60.8249f, 115.5407f, 328.2350f},
      {1, 1, 0, 97.1393f, -21.5537f, 94.4780f, 96.9054f, 102.8512f},
  };
  // The expected numbers are the D65 values, so this test relies on the current white being D65, 2
  // degrees.
  const TXYZWhiteReferencePoint white = GetCurrentWhiteReference();
  for (const TRow& row : rows) {
    // The sRGB transfer curve leaves 0 and 1 unchanged, so the primaries go straight into
    // LinearRGBAToXYZA as linear values.
    TLabA lab = XYZAToLabA(LinearRGBAToXYZA({row.R, row.G, row.B, 1}), white);
    EXPECT_NEAR(lab.L, row.L, 0.05) << row.R << row.G << row.B;
    EXPECT_NEAR(lab.a, row.A, 0.05) << row.R << row.G << row.B;
    EXPECT_NEAR(lab.b, row.Bb, 0.05) << row.R << row.G << row.B;
    TLChA lch = LabAToLChA(lab);
    EXPECT_NEAR(lch.C, row.C, 0.05) << row.R << row.G << row.B;
    EXPECT_NEAR(lch.h, row.H, 0.05) << row.R << row.G << row.B;
  }
}

// Regression: the sector was chosen from the rounded hue, so hues just past a sector boundary
// (60.235 here) took the previous sector and swapped red and green.
TEST(ColorConversionsTest, HueJustPastASectorBoundaryKeepsItsChannels) {
  // Computed hues are 60.235, 179.765, 299.765 and 300.235, each within a quarter degree of a
  // sector boundary, on both sides. The last color also carries a non-opaque alpha through.
  const TRGBA colors[] = {MakeRGBA(254, 255, 0, 255), MakeRGBA(0, 255, 254, 255), MakeRGBA(254, 0, 255, 255),
                          MakeRGBA(255, 0, 254, 10)};
  for (const TRGBA& color : colors) {
    // Bytes to float sRGBA, into HSV and back, then to bytes. Every channel must be identical, not
    // merely close.
    TRGBA viaHSV = sRGBAToRGBA(HSVATosRGBA(sRGBAToHSVA(RGBATosRGBA(color))));
    TRGBA viaHSL = sRGBAToRGBA(HSLATosRGBA(sRGBAToHSLA(RGBATosRGBA(color))));
    EXPECT_TRUE(Equal(viaHSV, color)) << Show(color) << " came back as " << Show(viaHSV);
    EXPECT_TRUE(Equal(viaHSL, color)) << Show(color) << " came back as " << Show(viaHSL);
  }
}

// Every 8-bit color (a dense sample in debug builds) survives the float sRGB family exactly.
TEST(ColorConversionsTest, SweepThroughHSVHSLAndCMYKIsExact) {
  // In optimised builds this is all 256 values, so the loops visit 16,777,216 colors.
  const std::vector<int> values = test::SweepChannelValues();
  int64_t failures = 0;
  for (int r : values)
    for (int g : values)
      for (int b : values) {
        // Alpha is r ^ g ^ b, so alpha values vary across the sweep without a fourth loop.
        const TRGBA color = MakeRGBA(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                                     static_cast<uint8_t>(r ^ g ^ b));
        const TsRGBA srgba = RGBATosRGBA(color);
        const TRGBA viaHSV = sRGBAToRGBA(HSVATosRGBA(sRGBAToHSVA(srgba)));
        const TRGBA viaHSL = sRGBAToRGBA(HSLATosRGBA(sRGBAToHSLA(srgba)));
        const TRGBA viaCMYK = sRGBAToRGBA(CMYKATosRGBA(sRGBAToCMYKA(srgba)));
        if (!Equal(viaHSV, color) || !Equal(viaHSL, color) || !Equal(viaCMYK, color)) {
          // At most five colors are reported, so a broken route cannot flood the output. The final
          // check still sees the full count.
          if (++failures <= 5)
            ADD_FAILURE() << Show(color) << ": HSV " << Show(viaHSV) << ", HSL " << Show(viaHSL) << ", CMYK " << Show(viaCMYK);
        }
      }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kv
