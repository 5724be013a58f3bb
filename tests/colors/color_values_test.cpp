/*
 * Tests the tagged color value, which is a fixed byte payload plus a color-space tag, and its
 * conversion between spaces through ConvertColorValue and ConvertColorValueWithWhite. Values are
 * built in one of two ways: by copying raw floats into the payload (Tagged) or through the typed
 * payload setter (FromRGBA). They are read back with GetColorValuePayload for the target space.
 * The tests cover the target tag and default alpha, routes the dispatch builds from other routes,
 * where the white reference enters, bad tags, and a round trip over every source and target pair
 * with per-family tolerances.
 */
#include "colors/color_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "colors/color_pairs.h"
#include "tests/colors/color_test_support.h"

namespace kv {
namespace {

using test::SameBits;

// Because a NaN never compares equal to itself as a float, OwnSpaceIsABitCopy compares payload
// bytes rather than channel values.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Copies the listed floats to the start of the payload in order and leaves the remaining bytes as
// default-constructed. The list must fit the payload, so Tagged(csLab, {50, 10, 10}) writes 12
// bytes. Unlike FromRGBA, it skips the typed setter.
TColorValue Tagged(TColorSpace space, std::initializer_list<float> channels) {
  TColorValue value;
  std::memcpy(value.Payload.data(), channels.begin(), channels.size() * sizeof(float));
  value.ColorSpace = space;
  return value;
}

// Every sweep trip starts here: the RGBA bytes go through the typed setter and are then tagged as
// RGBA.
TColorValue FromRGBA(const TRGBA& rgba) {
  TColorValue value;
  SetColorValuePayload<csRGBA>(value, rgba);
  value.ColorSpace = csRGBA;
  return value;
}

TEST(ColorValuesTest, OwnSpaceIsABitCopy) {
  for (int s = 0; s < ColorSpaceCount; ++s) {
    TColorValue value;
    // Fills every byte with a distinct pattern: 0x5A, 0x61, 0x68 and so on. Bytes past a space's
    // channels are compared too, so converting to the own space must copy the whole payload.
    for (size_t i = 0; i < value.Payload.size(); ++i) value.Payload[i] = static_cast<unsigned char>(0x5A + 7 * i);
    std::memcpy(value.Payload.data(), &NaN, sizeof NaN);
    value.ColorSpace = static_cast<TColorSpace>(s);
    TColorValue same = ConvertColorValue(value, value.ColorSpace);
    EXPECT_EQ(same.ColorSpace, s);
    EXPECT_EQ(same.Payload, value.Payload) << ColorSpaceNames[s];
  }
}

TEST(ColorValuesTest, TargetTagAndDefaultAlpha) {
  const TColorValue color = ColorValueFromColor(0x336699);
  for (int t = 0; t < ColorSpaceCount; ++t)
    EXPECT_EQ(ConvertColorValue(color, static_cast<TColorSpace>(t)).ColorSpace, t);
  // A TColor carries no alpha because its top byte is ignored, so an 8-bit target gets full alpha
  // 255. Sixteen-bit targets get 65535 and float targets get 1.0.
  EXPECT_EQ(GetColorValuePayload<csRGBA>(ConvertColorValue(color, csRGBA)).A, 255);
  TColorValue rgb;
  SetColorValuePayload<csRGB>(rgb, MakeRGB(1, 2, 3));
  rgb.ColorSpace = csRGB;
  EXPECT_EQ(GetColorValuePayload<csFPColor>(ConvertColorValue(rgb, csFPColor)).alpha, 65535);
  EXPECT_EQ(GetColorValuePayload<csExpandedPixel>(ConvertColorValue(rgb, csExpandedPixel)).alpha, 65535);
  EXPECT_EQ(GetColorValuePayload<csColorF>(ConvertColorValue(Tagged(csLab, {50, 10, 10}), csColorF)).alpha, 1.0f);
  EXPECT_EQ(GetColorValuePayload<csHSVA>(ConvertColorValue(Tagged(csHSL, {10, 0.5f, 0.5f}), csHSVA)).A, 1.0f);
  // RGBA to RGB keeps the color bytes exactly.
  TRGB bytes = GetColorValuePayload<csRGB>(ConvertColorValue(FromRGBA(MakeRGBA(7, 8, 9, 10)), csRGB));
  EXPECT_TRUE(bytes.R == 7 && bytes.G == 8 && bytes.B == 9);
}

TEST(ColorValuesTest, PairsAssembledByTheDispatch) {
  const TColorValue hsla = Tagged(csHSLA, {200, 0.5f, 0.25f, 0.4f});
  TColorValue hsva = ConvertColorValue(hsla, csHSVA);
  EXPECT_EQ(GetColorValuePayload<csHSVA>(hsva).A, 0.4f);
  // HSL to HSV gives V = L + S·min(L, 1−L) = 0.25 + 0.5·0.25 = 0.375. The alpha of 0.4 is copied
  // across exactly.
  EXPECT_FLOAT_EQ(GetColorValuePayload<csHSVA>(hsva).V, 0.375f);
  // Going back recovers L = 0.25 within float tolerance, while alpha stays bit-exact in both
  // directions.
  TColorValue back = ConvertColorValue(hsva, csHSLA);
  EXPECT_EQ(GetColorValuePayload<csHSLA>(back).A, 0.4f);
  EXPECT_FLOAT_EQ(GetColorValuePayload<csHSLA>(back).L, 0.25f);

  // ExpandedPixel to LabA goes through 8-bit RGBA; to Lab it keeps all 16 bits.
  TColorValue expanded;
  SetColorValuePayload<csExpandedPixel>(expanded, TExpandedPixel{1000, 20000, 40000, 30000});
  expanded.ColorSpace = csExpandedPixel;
  TLabA viaDispatch = GetColorValuePayload<csLabA>(ConvertColorValue(expanded, csLabA));
  TLabA viaRGBA = GetColorValuePayload<csLabA>(ConvertColorValue(ConvertColorValue(expanded, csRGBA), csLabA));
  // Bit equality with the explicit two-step route shows that the dispatch uses RGBA as its middle
  // step and not a nearby path.
  EXPECT_TRUE(SameBits(viaDispatch, viaRGBA));
  TLab direct = GetColorValuePayload<csLab>(ConvertColorValue(expanded, csLab));
  EXPECT_NE(direct.L, viaDispatch.L);

  const TsRGBA srgba = {0.2f, 0.4f, 0.6f, 0.1f};
  TRGB fromSRGBA = GetColorValuePayload<csRGB>(ConvertColorValue(ColorValueFromSRGBA(srgba), csRGB));
  // Only the three color channels matter here; the alpha of 0.1 has no place in RGB.
  EXPECT_TRUE(SameBits(fromSRGBA, sRGBToRGB({0.2f, 0.4f, 0.6f})));
  TRGB fromLinear = GetColorValuePayload<csRGB>(ConvertColorValue(Tagged(csLinearRGBA, {0.2f, 0.4f, 0.6f, 0.1f}), csRGB));
  EXPECT_TRUE(SameBits(fromLinear, LinearRGBToRGB({0.2f, 0.4f, 0.6f})));
}

TEST(ColorValuesTest, WhiteOnlyForLabFamilyCrossings) {
  // Finds D50 for the 2° observer in the registered whites. A default-constructed point is used if
  // none matches.
  const TXYZWhiteReferencePoint d50 = [] {
    for (const auto& point : WhiteReferences)
      if (point.Illuminant == "D50" && point.Observer == 2) return point;
    return TXYZWhiteReferencePoint{};
  }();
  const TColorValue color = ColorValueFromColor(0x2060A0);
  const TColorValue lab = Tagged(csLab, {40, 20, -30});
  const TColorValue crossing = ConvertColorValue(color, csLabA);
  // The plain conversion uses the current white: it gives the same bits as passing that white
  // explicitly and different bits from D50.
  EXPECT_TRUE(SameBits(crossing, ConvertColorValueWithWhite(color, csLabA, GetCurrentWhiteReference())));
  EXPECT_FALSE(SameBits(crossing, ConvertColorValueWithWhite(color, csLabA, d50)));
  // Matches the pair routine called with the default alpha.
  EXPECT_TRUE(SameBits(GetColorValuePayload<csLabA>(crossing), ColorToLabA(0x2060A0, GetCurrentWhiteReference(), 1.0f)));
  // Captured under the starting white. Lab to LChA stays inside the Lab family, and RGB to HSV
  // never enters it.
  const TColorValue inside = ConvertColorValue(lab, csLChA), outside = ConvertColorValue(color, csHSV);
  SelectWhiteReference(2, "D50");
  EXPECT_TRUE(SameBits(ConvertColorValue(lab, csLChA), inside));
  EXPECT_TRUE(SameBits(ConvertColorValue(color, csHSV), outside));
  EXPECT_TRUE(SameBits(ConvertColorValue(color, csLabA), ConvertColorValueWithWhite(color, csLabA, d50)));
  SelectWhiteReference(2, "D65");
  // An explicit white has no effect on conversions that do not cross into the Lab family.
  EXPECT_TRUE(SameBits(ConvertColorValueWithWhite(lab, csLChA, d50), inside));
  EXPECT_TRUE(SameBits(ConvertColorValueWithWhite(color, csHSV, d50), outside));
}

TEST(ColorValuesTest, ARGBAndSameness) {
  const TColorValue color = ColorValueFromColor(static_cast<TColor>(0x12336699));
  // 0x12336699 becomes 0xFF996633: the top byte 0x12 is dropped, alpha becomes 0xFF, and the three
  // lower bytes come out in reverse order.
  EXPECT_EQ(ColorValueToARGB(color), 0xFF996633u);
  EXPECT_TRUE(SameColorValue(color, ColorValueFromColor(0x336699)));  // top byte ignored
  EXPECT_EQ(ColorValueToARGB(ColorValueFromSRGBA(TransparentSRGBA)), 0u);
  // Both give ARGB 0, yet they are not the same value, because opaque black and transparent differ
  // in alpha.
  EXPECT_FALSE(SameColorValue(ColorValueFromColor(0), ColorValueFromSRGBA(TransparentSRGBA)));
  EXPECT_FALSE(SameColorValue(ColorValueFromColor(0x0000FF), ColorValueFromSRGBA({1, 0, 0, 1})));
  // Sameness tolerates a channel difference of 0.001 but not 0.01, so it is coarser than float
  // equality.
  EXPECT_TRUE(SameColorValue(ColorValueFromSRGBA({1, 0, 0, 1}), ColorValueFromSRGBA({0.999f, 0, 0, 1})));
  EXPECT_FALSE(SameColorValue(ColorValueFromSRGBA({1, 0, 0, 1}), ColorValueFromSRGBA({0.99f, 0, 0, 1})));
  // Building a value leaves the rest of the payload as it was and stores floats unclamped.
  TColorValue reused = Tagged(csCMYKA, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
  // Writes four unclamped floats and the sRGBA tag. The fifth float, which is the CMYKA alpha 0.5,
  // stays untouched.
  InitColorValueFromSRGBA(reused, {-1, 2, 0, 0.5f});
  EXPECT_EQ(reused.ColorSpace, cssRGBA);
  EXPECT_EQ(GetColorValuePayload<cssRGBA>(reused).R, -1);
  EXPECT_EQ(GetColorValuePayload<csCMYKA>(reused).A, 0.5f);
  // Retagging changes no bytes: C reads the −1 that was written as sRGBA red.
  SetColorSpaceTag(reused, csCMYKA);
  EXPECT_EQ(GetColorValuePayload<csCMYKA>(reused).C, -1);
}

TEST(ColorValuesTest, SpaceOutsideTheTwentyTwo) {
  const TColorValue color = ColorValueFromColor(0x336699);
  TColorValue bad = color;
  bad.ColorSpace = static_cast<TColorSpace>(22);
#ifdef NDEBUG
  EXPECT_TRUE(SameBits(ConvertColorValue(color, static_cast<TColorSpace>(-1)), color));
  EXPECT_TRUE(SameBits(ConvertColorValue(bad, csRGBA), bad));
  EXPECT_TRUE(SameBits(ConvertColorValueWithWhite(bad, csLab, GetCurrentWhiteReference()), bad));
#else
  // With assertions compiled in, each bad tag ends a child process with a message containing
  // "outside".
  EXPECT_DEATH((void)ConvertColorValue(color, static_cast<TColorSpace>(-1)), "outside");
  EXPECT_DEATH((void)ConvertColorValue(bad, csRGBA), "outside");
#endif
}

// Tolerances of the tree's two families. Within the gamma-encoded side (and the integer spaces)
// an 8-bit color comes back exactly. A trip through the linear side passes 16-bit linear words and
// the XYZ matrices, whose inverse is rounded: a channel may move by one byte, or, near black where
// one byte step is a few linear words, by a few words of linear light (ExpandedPixel to LabA
// crosses the 8-bit step twice).
bool InLinearFamily(TColorSpace s) {
  switch (s) {
    case csColorF: case csExpandedPixel: case csLinearRGB: case csLinearRGBA: case csXYZ: case csXYZA:
    case csLab: case csLabA: case csLCh: case csLChA:
      return true;
    default:
      return false;
  }
}

// Near black, bytes map to very few linear words. At gamma 2.2, bytes 0 and 2 expand to 0 and 2
// words, so a trip returning 0 for 2 is two bytes off but passes within 8 words.
constexpr int LinearWordTolerance = 8;

// Outside the linear family only an exact byte match passes. Inside it, one byte of drift or a gap
// of up to LinearWordTolerance in linear words also passes.
bool ChannelClose(uint8_t back, uint8_t original, bool linear) {
  if (back == original) return true;
  if (!linear) return false;
  // The uint8_t operands promote to int, so the subtraction cannot wrap.
  return std::abs(back - original) <= 1 ||
         std::abs(GammaExpansionTable[back] - GammaExpansionTable[original]) <= LinearWordTolerance;
}

TEST(ColorValuesTest, AllPairsSweepThroughTheDispatch) {
  std::vector<TRGBA> colors;
  const uint8_t levels[] = {0, 2, 64, 128, 200, 255};
  for (uint8_t r : levels)
    for (uint8_t b : levels) colors.push_back(MakeRGBA(r, static_cast<uint8_t>(255 - r / 2), b, static_cast<uint8_t>(r ^ b)));
  colors.push_back(MakeRGBA(254, 255, 0, 255));
  colors.push_back(MakeRGBA(37, 91, 173, 17));
  for (const TRGBA& color : colors) {
    for (int s = 0; s < ColorSpaceCount; ++s) {
      const auto source = static_cast<TColorSpace>(s);
      // Each trip is RGBA to source, source to target, then target back to RGBA.
      const TColorValue inSource = ConvertColorValue(FromRGBA(color), source);
      for (int t = 0; t < ColorSpaceCount; ++t) {
        const auto target = static_cast<TColorSpace>(t);
        const TRGBA back = ColorValueToRGBA(ConvertColorValue(inSource, target));
        // The looser tolerance applies when either end of the trip is in the linear family.
        const bool linear = InLinearFamily(source) || InLinearFamily(target);
        // Alpha can survive only when both spaces carry it; otherwise the trip yields full alpha,
        // 255.
        const uint8_t alpha = ColorSpaceHasAlpha[s] && ColorSpaceHasAlpha[t] ? color.A : 255;
        char where[96];
        std::snprintf(where, sizeof where, "%s to %s of %d,%d,%d", ColorSpaceNames[s].data(), ColorSpaceNames[t].data(),
                      color.R, color.G, color.B);
        EXPECT_TRUE(ChannelClose(back.R, color.R, linear)) << where << ": red " << int(back.R);
        EXPECT_TRUE(ChannelClose(back.G, color.G, linear)) << where << ": green " << int(back.G);
        EXPECT_TRUE(ChannelClose(back.B, color.B, linear)) << where << ": blue " << int(back.B);
        EXPECT_EQ(back.A, alpha) << where;
      }
    }
  }
}

}  // namespace
}  // namespace kv
