/*
 * Pins the color space records and tables. Sizes and the offsets of the alpha fields are fixed at
 * compile time. Record sizes, names and alpha flags are compared at runtime against lists in
 * enumeration order. The channel symbol and name tables, including their irregular spellings, are
 * checked too. Last come the builders and the helpers that add or drop alpha.
 */
#include "colors/color_spaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <cstring>
#include <string_view>
#include <vector>

#include "tests/colors/color_test_support.h"

namespace kv {
namespace {

TEST(ColorSpacesTest, RecordLayoutsAreThePlainChannelsWithAlphaLast) {
  // A broken layout fails the build rather than the test run.
  static_assert(sizeof(TColor) == 4 && sizeof(TRGB) == 3 && sizeof(TRGBA) == 4);
  static_assert(sizeof(TFPColor) == 8 && sizeof(TExpandedPixel) == 8);
  static_assert(sizeof(TColorF) == 16 && sizeof(TsRGB) == 12 && sizeof(TLabA) == 16 && sizeof(TCMYKA) == 20);
  static_assert(offsetof(TColorF, alpha) == 12 && offsetof(TFPColor, alpha) == 6 && offsetof(TLabA, Alpha) == 12);
  static_assert(offsetof(TCMYKA, K) == 12 && offsetof(TCMYKA, A) == 16 && offsetof(TLChA, A) == 12);
  // Indexed by enumeration order, following the names list below: Color 4, ColorF 16, FPColor 8,
  // RGB 3, and so on up to LChA 16.
  const std::vector<size_t> expectedSizes = {4, 16, 8, 3, 4, 8, 12, 16, 12, 16, 12, 16, 12, 16, 12, 16, 12, 16, 16, 20, 12, 16};
  for (int s = 0; s < ColorSpaceCount; ++s) EXPECT_EQ(ColorSpaceRecordSize[s], expectedSizes[s]) << ColorSpaceNames[s];
}

// The bytes 1, 2, 3, 4 read as 0x04030201 only with R at the lowest address on a little-endian
// host, which Channels in the conversion tests also assumes when it reads bytes in order.
TEST(ColorSpacesTest, RGBAReadsAsLittleEndianWithRedLowest) {
  TRGBA rgba = MakeRGBA(1, 2, 3, 4);
  uint32_t packed = 0;
  std::memcpy(&packed, &rgba, sizeof packed);
  EXPECT_EQ(packed, 0x04030201u);
}

TEST(ColorSpacesTest, EnumerationAndNamesFollowTheTable) {
  const std::vector<std::string_view> names = {
      "Color", "ColorF", "FPColor", "RGB", "RGBA", "ExpandedPixel", "sRGB", "sRGBA", "LinearRGB", "LinearRGBA", "XYZ",
      "XYZA", "Lab", "LabA", "HSL", "HSLA", "HSV", "HSVA", "CMYK", "CMYKA", "LCh", "LChA"};
  ASSERT_EQ(names.size(), static_cast<size_t>(ColorSpaceCount));
  for (int s = 0; s < ColorSpaceCount; ++s) EXPECT_EQ(ColorSpaceNames[s], names[s]);
  // Beyond the order of the names, three enumerators are pinned to their integer values.
  EXPECT_EQ(csColor, 0);
  EXPECT_EQ(cssRGBA, 7);
  EXPECT_EQ(csLChA, 21);
  // Ten spaces without alpha; each but Color directly followed by its twin.
  const std::vector<TColorSpace> alphaLess = {csColor, csRGB, cssRGB, csLinearRGB, csXYZ, csLab, csHSL, csHSV, csCMYK, csLCh};
  // Every space not in the ten-entry list must report alpha, and every listed space must not.
  for (int s = 0; s < ColorSpaceCount; ++s) {
    bool listed = std::find(alphaLess.begin(), alphaLess.end(), s) != alphaLess.end();
    EXPECT_EQ(ColorSpaceHasAlpha[s], !listed) << ColorSpaceNames[s];
  }
}

// Copies the table's span into a vector, so EXPECT_EQ can compare it with the expected list and
// print both on failure.
std::vector<std::string_view> Names(std::span<const std::string_view> names) { return {names.begin(), names.end()}; }

// csColor uses lowercase words like ColorF although it has no alpha. XYZA's alpha name is "A"
// while LabA's is "Alpha". LCh's chroma symbol is lowercase "c" but LChA's is "C", matching the
// record fields c and C used in AlphaAddAndDrop.
TEST(ColorSpacesTest, ChannelNameQuirks) {
  using V = std::vector<std::string_view>;
  struct TCase { TColorSpace Space; V Symbols; V Names; };
  const TCase cases[] = {
      {csColor, {"red", "green", "blue"}, {"Red", "Green", "Blue"}},
      {csColorF, {"red", "green", "blue", "alpha"}, {"Red", "Green", "Blue", "Alpha"}},
      {csFPColor, {"red", "green", "blue", "alpha"}, {"Red", "Green", "Blue", "Alpha"}},
      {csExpandedPixel, {"red", "green", "blue", "alpha"}, {"Red", "Green", "Blue", "Alpha"}},
      {csRGB, {"R", "G", "B"}, {"Red", "Green", "Blue"}},
      {cssRGBA, {"R", "G", "B", "A"}, {"Red", "Green", "Blue", "Alpha"}},
      {csXYZA, {"X", "Y", "Z", "A"}, {"X", "Y", "Z", "A"}},
      {csLab, {"L", "a", "b"}, {"Lightness", "a", "b"}},
      {csLabA, {"L", "a", "b", "Alpha"}, {"Lightness", "a", "b", "Alpha"}},
      {csHSLA, {"H", "S", "L", "A"}, {"Hue", "Saturation", "Lightness", "Alpha"}},
      {csHSV, {"H", "S", "V"}, {"Hue", "Saturation", "Value"}},
      {csCMYK, {"C", "M", "Y", "K"}, {"Cyan", "Magenta", "Yellow", "Black"}},
      {csCMYKA, {"C", "M", "Y", "K", "A"}, {"Cyan", "Magenta", "Yellow", "Black", "Alpha"}},
      {csLCh, {"L", "c", "h"}, {"Lightness", "Chroma", "Hue"}},
      {csLChA, {"L", "C", "h", "A"}, {"Lightness", "Chroma", "Hue", "Alpha"}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Names(ChannelSymbols[c.Space]), c.Symbols) << ColorSpaceNames[c.Space];
    EXPECT_EQ(Names(ChannelNames[c.Space]), c.Names) << ColorSpaceNames[c.Space];
  }
}

TEST(ColorSpacesTest, BuildersCopyChannelsInOrder) {
  TCMYKA cmyka = MakeCMYKA(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
  EXPECT_EQ(cmyka.K, 0.4f);
  EXPECT_EQ(cmyka.A, 0.5f);
  TCMYK cmyk = MakeCMYK(0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(cmyk.K, 0.4f);
  static_assert(!SpaceHasAlpha<csCMYK>);
  // Nothing is clamped.
  TsRGBA srgba = MakeSRGBA(-1.5f, 2.5f, 0, 7);
  EXPECT_EQ(srgba.R, -1.5f);
  EXPECT_EQ(srgba.A, 7);
}

TEST(ColorSpacesTest, AlphaAddAndDrop) {
  TLChA lcha = LChToLChA(MakeLCh(50, 20, 300), 0.25f);
  EXPECT_EQ(lcha.L, 50);
  EXPECT_EQ(lcha.C, 20);
  EXPECT_EQ(lcha.h, 300);
  EXPECT_EQ(lcha.A, 0.25f);
  TLCh back = LChAToLCh(lcha);
  EXPECT_EQ(back.L, 50);
  EXPECT_EQ(back.c, 20);
  EXPECT_EQ(back.h, 300);
  // Dropping and adding gives the channels with the new alpha.
  TRGBA rgba = RGBToRGBA(RGBAToRGB(MakeRGBA(1, 2, 3, 4)), 200);
  EXPECT_TRUE(rgba.R == 1 && rgba.G == 2 && rgba.B == 3 && rgba.A == 200);
  TCMYKA cmyka = CMYKToCMYKA(CMYKAToCMYK(MakeCMYKA(0.1f, 0.2f, 0.3f, 0.4f, 0.5f)), 0.9f);
  EXPECT_TRUE(cmyka.C == 0.1f && cmyka.K == 0.4f && cmyka.A == 0.9f);
}

}  // namespace
}  // namespace kv
