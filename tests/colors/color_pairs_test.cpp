#include "colors/color_pairs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/colors/color_test_support.h"

namespace kv {
namespace {

using test::SameBits;

TXYZWhiteReferencePoint FindWhite(int observer, const std::string& illuminant) {
  for (const TXYZWhiteReferencePoint& point : WhiteReferences)
    if (point.Observer == observer && point.Illuminant == illuminant) return point;
  ADD_FAILURE() << "no white " << illuminant;
  return {};
}

// A few routines against their chains written out edge by edge.
TEST(ColorPairsTest, RoutinesAreTheirChainsOfEdges) {
  const TXYZWhiteReferencePoint white = FindWhite(2, "D50");
  const TColor color = 0x2080C0;
  TLabA labA = ColorToLabA(color, white, 0.3f);
  TLabA byHand = XYZAToLabA(LinearRGBAToXYZA(ExpandedPixelToLinearRGBA(RGBAToExpandedPixel(ColorToRGBA(color, 255)))), white);
  byHand.Alpha = 0.3f;
  EXPECT_TRUE(SameBits(labA, byHand));

  const TLChA lcha = {60, 40, 200, 0.7f};
  TColor back = LChAToColor(lcha, white);
  TColor backByHand = RGBAToColor(ExpandedPixelToRGBA(
      LinearRGBAToExpandedPixel(XYZAToLinearRGBA(LabAToXYZA(LChAToLabA(lcha), white)))));
  EXPECT_EQ(back, backByHand);

  const THSL hsl = {30, 0.6f, 0.4f};
  TCMYK cmyk = HSLToCMYK(hsl);
  TCMYK cmykByHand = CMYKAToCMYK(sRGBAToCMYKA(HSLATosRGBA(HSLToHSLA(hsl, 1.0f))));
  EXPECT_TRUE(SameBits(cmyk, cmykByHand));

  // The longest route, from one end of the tree to the other.
  const TLCh lch = {70, 30, 100};
  THSV hsv = LChToHSV(lch, white);
  THSV hsvByHand = HSVAToHSV(sRGBAToHSVA(RGBATosRGBA(ExpandedPixelToRGBA(LinearRGBAToExpandedPixel(
      XYZAToLinearRGBA(LabAToXYZA(LChAToLabA(LChToLChA(lch, 1.0f)), white)))))));
  EXPECT_TRUE(SameBits(hsv, hsvByHand));
}

TEST(ColorPairsTest, AlphaOnTheWay) {
  // An alpha argument is written last, unrounded, although the color passes RGBA.
  EXPECT_EQ(sRGBToLabA({0.2f, 0.4f, 0.6f}, GetCurrentWhiteReference(), 0.3f).Alpha, 0.3f);
  EXPECT_EQ(ColorToExpandedPixel(0x123456, 1000).alpha, 1000);
  // A carried alpha is quantised where the route crosses between the two float families...
  EXPECT_FLOAT_EQ(sRGBAToLinearRGBA({0.5f, 0.5f, 0.5f, 0.5f}).A, 32896.0f / 65535.0f);
  // ...and kept within one family.
  EXPECT_EQ(HSLAToCMYKA({100, 0.5f, 0.5f, 0.5f}).A, 0.5f);
  EXPECT_EQ(LabAToLChA({50, 10, 10, 0.123f}).A, 0.123f);
}

TEST(ColorPairsTest, PrecisionAlongTheRoutes) {
  TLinearRGB mid = sRGBToLinearRGB({0.5f, 0.5f, 0.5f});
  TLinearRGB nearMid = sRGBToLinearRGB({0.501f, 0.501f, 0.501f});
  TLinearRGB darker = sRGBToLinearRGB({0.499f, 0.499f, 0.499f});
  EXPECT_TRUE(SameBits(mid, nearMid));  // both byte 128
  EXPECT_LT(darker.R, mid.R);           // byte 127
  EXPECT_EQ(sRGBToHSV({0.5f, 0.5f, 0.5f}).V, 0.5f);
  EXPECT_EQ(sRGBToHSV({0.501f, 0.501f, 0.501f}).V, 0.501f);
  // FPColor keeps only the high byte on its way.
  TExpandedPixel a = FPColorToExpandedPixel({0x12FF, 0x12FF, 0x12FF, 0xFFFF});
  TExpandedPixel b = FPColorToExpandedPixel({0x1200, 0x1200, 0x1200, 0xFF00});
  EXPECT_TRUE(SameBits(a, b));
  // From ExpandedPixel into the linear spaces nothing is lost.
  EXPECT_EQ(ExpandedPixelToLinearRGB({1, 2, 65534, 0}).G, static_cast<float>(2 / 65535.0));
}

TEST(ColorPairsTest, HSLAndHSVRoutinesUseTheirDirectEdge) {
  THSVA hsva = HSLToHSVA({200, 0.5f, 0.25f}, 0.25f);
  EXPECT_EQ(hsva.H, 200);
  EXPECT_FLOAT_EQ(hsva.S, 0.6666667f);
  EXPECT_FLOAT_EQ(hsva.V, 0.375f);
  EXPECT_EQ(hsva.A, 0.25f);
  for (float alpha : {0.0f, 0.5f, 1.0f}) {
    THSV hsv = HSLAToHSV({200, 0.5f, 0.25f, alpha});
    EXPECT_TRUE(SameBits(hsv, HSLToHSV({200, 0.5f, 0.25f})));
  }
  THSLA hsla = HSVToHSLA({200, 0.6666667f, 0.375f}, 0.5f);
  EXPECT_FLOAT_EQ(hsla.S, 0.5f);
  EXPECT_FLOAT_EQ(hsla.L, 0.25f);
  EXPECT_EQ(hsla.A, 0.5f);
  EXPECT_TRUE(SameBits(HSVAToHSL({10, 0.5f, 0.5f, 0.1f}), HSVToHSL({10, 0.5f, 0.5f})));
}

TEST(ColorPairsTest, WhiteIsTheCallersAndOnlyTheCallers) {
  const TXYZWhiteReferencePoint d65 = FindWhite(2, "D65"), d50 = FindWhite(2, "D50");
  const TColor gray = 0x808080;
  TLab withD65 = ColorToLab(gray, d65), withD50 = ColorToLab(gray, d50);
  EXPECT_EQ(withD65.L, withD50.L);  // every registered white has Y 1
  EXPECT_NE(withD65.a, withD50.a);
  EXPECT_NE(withD65.b, withD50.b);
  SelectWhiteReference(2, "D50");
  TLab afterSelect = ColorToLab(gray, d65);
  SelectWhiteReference(2, "D65");
  EXPECT_TRUE(SameBits(afterSelect, withD65));
  EXPECT_EQ(d65.Illuminant, "D65");
  EXPECT_EQ(d65.X, 0.95047f);
}

}  // namespace
}  // namespace kv
