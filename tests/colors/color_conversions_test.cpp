#include "colors/color_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/colors/color_test_support.h"

namespace kv {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

std::string Show(const TRGBA& c) {
  char text[32];
  std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", c.R, c.G, c.B, c.A);
  return text;
}

bool Equal(const TRGBA& a, const TRGBA& b) { return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A; }

// The integer edges and the byte rounding.
TEST(ColorConversionsTest, IntegerEdges) {
  TRGBA fromColor = ColorToRGBA(static_cast<TColor>(0xFF123456), 255);
  EXPECT_TRUE(Equal(fromColor, MakeRGBA(0x56, 0x34, 0x12, 255))) << Show(fromColor);
  EXPECT_EQ(RGBAToColor(MakeRGBA(0x56, 0x34, 0x12, 7)), 0x123456);
  TFPColor fp = RGBAToFPColor(MakeRGBA(255, 0, 128, 255));
  EXPECT_TRUE(fp.red == 65535 && fp.green == 0 && fp.blue == 32896 && fp.alpha == 65535);
  TRGBA fromFP = FPColorToRGBA({65535, 257, 256, 255});
  EXPECT_TRUE(Equal(fromFP, MakeRGBA(255, 1, 1, 0))) << Show(fromFP);
  TFPColor fromColorFP = ColorToFPColor(static_cast<TColor>(0x7F0180FF), 1234);
  EXPECT_TRUE(fromColorFP.red == 0xFFFF && fromColorFP.green == 0x8080 && fromColorFP.blue == 0x0101 && fromColorFP.alpha == 1234);
  EXPECT_EQ(FPColorToColor({0x12FF, 0x3400, 0x56AB, 0}), 0x563412);
}

TEST(ColorConversionsTest, SRGBToBytesClampsAndRoundsTiesToEven) {
  struct TCase { float In; uint8_t Out; };
  const TCase cases[] = {
      {1.2f, 255}, {-0.1f, 0}, {0.5f, 128},  // 127.5 rounds to the even 128
      {0x1.414142p-7f, 2},                   // the product in single is exactly 2.5
      {NaN, 0}, {Inf, 255}, {-Inf, 0}, {1.0f, 255}, {0.0f, 0},
  };
  for (const TCase& c : cases) {
    TRGBA rgba = sRGBAToRGBA({c.In, c.In, c.In, c.In});
    EXPECT_TRUE(Equal(rgba, MakeRGBA(c.Out, c.Out, c.Out, c.Out))) << c.In << " gave " << Show(rgba);
  }
  // In double the same product would be above 2.5 and round up.
  EXPECT_EQ(std::nearbyint(static_cast<double>(0x1.414142p-7f) * 255.0), 3.0);
  TExpandedPixel e = LinearRGBAToExpandedPixel({NaN, 2.0f, -1.0f, 0.5f});
  EXPECT_TRUE(e.red == 0 && e.green == 65535 && e.blue == 0 && e.alpha == 32768);  // 32767.5 to even
}

struct THueCase {
  float H, S, V;
  float R, G, B;
};

TEST(ColorConversionsTest, HueEdgeCases) {
  const THueCase cases[] = {
      {360, 1, 1, 1, 0, 0},     // the last sector reaches 360
      {361, 1, 1, 0, 0, 0},     // rounded hue above 360: grey V - C
      {-0.6f, 1, 1, 0, 0, 0},   // rounded hue below 0
      {-0.4f, 1, 1, 1, -0.0066667f, 0},  // rounds to 0: first sector, X below 0
      {360.4f, 1, 1, 1, 0, 0.0066667f},  // rounds to 360: still in range
      {NaN, 1, 1, 0, 0, 0},     // no hue at all
      {Inf, 1, 1, 0, 0, 0},
      {361, 0.5f, 1, 0.5f, 0.5f, 0.5f},
  };
  for (const THueCase& c : cases) {
    TsRGBA rgb = HSVATosRGBA({c.H, c.S, c.V, 0.75f});
    EXPECT_NEAR(rgb.R, c.R, 1e-6) << c.H;
    EXPECT_NEAR(rgb.G, c.G, 1e-6) << c.H;
    EXPECT_NEAR(rgb.B, c.B, 1e-6) << c.H;
    EXPECT_EQ(rgb.A, 0.75f);
  }
  THSVA magenta = sRGBAToHSVA({1, 0, 1, 1});
  EXPECT_EQ(magenta.H, 300);  // red wins the tie: -60 + 360
  THSVA white = sRGBAToHSVA({1, 1, 1, 0.5f});
  EXPECT_TRUE(white.H == 0 && white.S == 0 && white.V == 1 && white.A == 0.5f);
  THSVA black = sRGBAToHSVA({0, 0, 0, 1});
  EXPECT_TRUE(black.H == 0 && black.S == 0 && black.V == 0);
  THSLA red = sRGBAToHSLA({1, 0, 0, 1});
  EXPECT_TRUE(red.H == 0 && red.S == 1 && red.L == 0.5f);  // L is not below 0.5
  // Out-of-range channels that would divide by zero get no saturation.
  THSLA odd = sRGBAToHSLA({0.5f, -0.5f, 0, 1});
  EXPECT_EQ(odd.S, 0);
}

TEST(ColorConversionsTest, HSLAndHSVBetweenEachOther) {
  THSL fromWhite = HSVToHSL({0, 0, 1});
  EXPECT_TRUE(fromWhite.L == 1 && fromWhite.S == 0);
  THSV fromBlack = HSLToHSV({0, 0.5f, 0});
  EXPECT_TRUE(fromBlack.V == 0 && fromBlack.S == 0);
  THSV v = HSLToHSV({200, 0.5f, 0.25f});
  EXPECT_EQ(v.H, 200);
  EXPECT_FLOAT_EQ(v.S, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(v.V, 0.375f);
  THSL l = HSVToHSL(v);
  EXPECT_FLOAT_EQ(l.S, 0.5f);
  EXPECT_FLOAT_EQ(l.L, 0.25f);
}

TEST(ColorConversionsTest, LabAndLChEdges) {
  const TXYZWhiteReferencePoint white = GetCurrentWhiteReference();
  TLabA lab = XYZAToLabA({white.X, white.Y, white.Z, 0.5f}, white);
  EXPECT_FLOAT_EQ(lab.L, 100);
  EXPECT_NEAR(lab.a, 0, 1e-5);
  EXPECT_NEAR(lab.b, 0, 1e-5);
  EXPECT_EQ(lab.Alpha, 0.5f);
  TXYZA xyz = LabAToXYZA({100, 0, 0, 1}, white);
  EXPECT_FLOAT_EQ(xyz.X, white.X);
  EXPECT_FLOAT_EQ(xyz.Y, white.Y);
  EXPECT_FLOAT_EQ(xyz.Z, white.Z);
  // The clamps: L within 0-100, a and b within -128 to 127.
  TLabA clamped = XYZAToLabA({5, -0.1f, 5, 1}, white);
  EXPECT_EQ(clamped.L, 0);
  EXPECT_EQ(clamped.a, 127);
  EXPECT_EQ(clamped.b, -128);
  TLabA bright = XYZAToLabA({0, 2, 0, 1}, white);
  EXPECT_EQ(bright.L, 100);
  EXPECT_EQ(bright.a, -128);
  EXPECT_EQ(bright.b, 127);
  // 0.138 instead of 16/116: black is not quite L 0.
  EXPECT_NEAR(XYZAToLabA({0, 0, 0, 1}, white).L, 0.008, 1e-5);
  struct TCase { float A, B, C, H; };
  const TCase cases[] = {{0, 0, 0, 360}, {-1, 0, 1, 180}, {0, -1, 1, 270}, {1, 0, 1, 360}, {0, 1, 1, 90}};
  for (const TCase& c : cases) {
    TLChA lch = LabAToLChA({50, c.A, c.B, 1});
    EXPECT_EQ(lch.C, c.C) << c.A << "," << c.B;
    EXPECT_FLOAT_EQ(lch.h, c.H) << c.A << "," << c.B;
  }
  TLabA back = LChAToLabA({50, 10, 90, 0.5f});
  EXPECT_NEAR(back.a, 0, 1e-5);
  EXPECT_FLOAT_EQ(back.b, 10);
  EXPECT_EQ(back.L, 50);
}

TEST(ColorConversionsTest, HelpersAndCMYK) {
  EXPECT_TRUE(std::isnan(EnsureRangeSingle(NaN, 0, 1)));
  EXPECT_EQ(EnsureRangeSingle(-2, 0, 1), 0);
  EXPECT_EQ(EnsureRangeSingle(2, 0, 1), 1);
  EXPECT_EQ(FloatModulo(-7, 2), -1);
  EXPECT_EQ(FloatModulo(7.5, 2), 1.5);
  EXPECT_TRUE(std::isnan(FloatModulo(std::numeric_limits<double>::infinity(), 2)));
  EXPECT_EQ(FloatModulo(1e300, 2), 0);  // beyond any 64-bit integer, still defined
  TCMYKA black = sRGBAToCMYKA({0, 0, 0, 1});
  EXPECT_TRUE(black.C == 0 && black.M == 0 && black.Y == 0 && black.K == 1);
  TCMYKA orange = sRGBAToCMYKA({1, 0.5f, 0, 0.25f});
  EXPECT_TRUE(orange.C == 0 && orange.M == 0.5f && orange.Y == 1 && orange.K == 0 && orange.A == 0.25f);
  TsRGBA rgb = CMYKATosRGBA({0, 0.5f, 1, 0.5f, 0.25f});
  EXPECT_TRUE(rgb.R == 0.5f && rgb.G == 0.25f && rgb.B == 0 && rgb.A == 0.25f);
}

// Example rows of the common HSL and HSV table (inputs as the table gives them, to three places).
TEST(ColorConversionsTest, TextbookHSVAndHSLRows) {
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
  for (const TRow& row : rows) {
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
  struct TRow { float R, G, B, L, A, Bb, C, H; };
  const TRow rows[] = {
      {1, 0, 0, 53.2408f, 80.0925f, 67.2032f, 104.5518f, 39.9990f},
      {0, 1, 0, 87.7347f, -86.1827f, 83.1793f, 119.7759f, 136.0160f},
      {0, 0, 1, 32.2970f, 79.1875f, -107.8602f, 133.8076f, 306.2849f},
      {0, 1, 1, 91.1132f, -48.0875f, -14.1312f, 50.1209f, 196.3762f},
      {1, 0, 1, 60.3242f, 98.2343f, -60.8249f, 115.5407f, 328.2350f},
      {1, 1, 0, 97.1393f, -21.5537f, 94.4780f, 96.9054f, 102.8512f},
  };
  const TXYZWhiteReferencePoint white = GetCurrentWhiteReference();
  for (const TRow& row : rows) {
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
  const TRGBA colors[] = {MakeRGBA(254, 255, 0, 255), MakeRGBA(0, 255, 254, 255), MakeRGBA(254, 0, 255, 255),
                          MakeRGBA(255, 0, 254, 10)};
  for (const TRGBA& color : colors) {
    TRGBA viaHSV = sRGBAToRGBA(HSVATosRGBA(sRGBAToHSVA(RGBATosRGBA(color))));
    TRGBA viaHSL = sRGBAToRGBA(HSLATosRGBA(sRGBAToHSLA(RGBATosRGBA(color))));
    EXPECT_TRUE(Equal(viaHSV, color)) << Show(color) << " came back as " << Show(viaHSV);
    EXPECT_TRUE(Equal(viaHSL, color)) << Show(color) << " came back as " << Show(viaHSL);
  }
}

// Every 8-bit color (a dense sample in debug builds) survives the float sRGB family exactly.
TEST(ColorConversionsTest, SweepThroughHSVHSLAndCMYKIsExact) {
  const std::vector<int> values = test::SweepChannelValues();
  int64_t failures = 0;
  for (int r : values)
    for (int g : values)
      for (int b : values) {
        const TRGBA color = MakeRGBA(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                                     static_cast<uint8_t>(r ^ g ^ b));
        const TsRGBA srgba = RGBATosRGBA(color);
        const TRGBA viaHSV = sRGBAToRGBA(HSVATosRGBA(sRGBAToHSVA(srgba)));
        const TRGBA viaHSL = sRGBAToRGBA(HSLATosRGBA(sRGBAToHSLA(srgba)));
        const TRGBA viaCMYK = sRGBAToRGBA(CMYKATosRGBA(sRGBAToCMYKA(srgba)));
        if (!Equal(viaHSV, color) || !Equal(viaHSL, color) || !Equal(viaCMYK, color)) {
          if (++failures <= 5)
            ADD_FAILURE() << Show(color) << ": HSV " << Show(viaHSV) << ", HSL " << Show(viaHSL) << ", CMYK " << Show(viaCMYK);
        }
      }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kv
