#include "colors/reference_whites.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/colors/color_test_support.h"

namespace kv {
namespace {

void ExpectWhite(const TXYZWhiteReferencePoint& point, int observer, const std::string& illuminant, float x, float z) {
  EXPECT_EQ(point.Observer, observer);
  EXPECT_EQ(point.Illuminant, illuminant);
  EXPECT_EQ(point.X, x / 100.0f) << illuminant << "/" << observer;
  EXPECT_EQ(point.Y, 1.0f) << illuminant << "/" << observer;
  EXPECT_EQ(point.Z, z / 100.0f) << illuminant << "/" << observer;
}

// Restores the state these tests change, so that test order does not matter.
class ReferenceWhitesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    WhiteReferences.resize(18);
    SetGamma(2.2f);
    SelectWhiteReference(2, "D65");
  }
};

TEST_F(ReferenceWhitesTest, StandardWhitesInRegistrationOrder) {
  struct TRow { const char* Illuminant; int Observer; float X, Z; };
  // CIE tristimulus values of the standard illuminants, Y = 100.
  const TRow rows[] = {
      {"A", 2, 109.85f, 35.585f},    {"A", 10, 111.144f, 35.2f},     {"C", 2, 98.074f, 118.232f},
      {"C", 10, 97.285f, 116.145f},  {"D50", 2, 96.422f, 82.521f},   {"D50", 10, 96.72f, 81.427f},
      {"D55", 2, 95.682f, 92.149f},  {"D55", 10, 95.799f, 90.926f},  {"D65", 2, 95.047f, 108.883f},
      {"D65", 10, 94.811f, 107.304f}, {"D75", 2, 94.972f, 122.638f}, {"D75", 10, 94.416f, 120.641f},
      {"F2", 2, 99.187f, 67.395f},   {"F2", 10, 103.28f, 69.026f},   {"F7", 2, 95.044f, 108.755f},
      {"F7", 10, 95.792f, 107.687f}, {"F11", 2, 100.966f, 64.37f},   {"F11", 10, 103.866f, 65.627f},
  };
  ASSERT_EQ(WhiteReferences.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i)
    ExpectWhite(WhiteReferences[i], rows[i].Observer, rows[i].Illuminant, rows[i].X, rows[i].Z);
  ExpectWhite(GetCurrentWhiteReference(), 2, "D65", 95.047f, 108.883f);
  EXPECT_EQ(GetCurrentWhiteReference().X, 0.95047f);
  EXPECT_EQ(GetCurrentWhiteReference().Z, 1.08883f);
}

TEST_F(ReferenceWhitesTest, SelectionIsExactAndTakesTheFirstMatch) {
  SelectWhiteReference(10, "d65");
  ExpectWhite(GetCurrentWhiteReference(), 2, "D65", 95.047f, 108.883f);
  SelectWhiteReference(3, "D65");
  ExpectWhite(GetCurrentWhiteReference(), 2, "D65", 95.047f, 108.883f);
  SelectWhiteReference(10, "D65");
  ExpectWhite(GetCurrentWhiteReference(), 10, "D65", 94.811f, 107.304f);
  RegisterWhiteReference(2, "D65", 50, 100, 50);
  ASSERT_EQ(WhiteReferences.size(), 19u);
  SelectWhiteReference(2, "D65");
  ExpectWhite(GetCurrentWhiteReference(), 2, "D65", 95.047f, 108.883f);
  // The current white is a copy, not a view into the list.
  WhiteReferences[8].X = 0;
  EXPECT_EQ(GetCurrentWhiteReference().X, 0.95047f);
}

TEST_F(ReferenceWhitesTest, GammaTablesForGamma22) {
  ASSERT_EQ(Gamma, 2.2f);
  // The expansion is the pure 2.2 power (not the sRGB curve).
  for (int v = 0; v <= 255; ++v)
    EXPECT_EQ(GammaExpansionTable[v], std::nearbyint(65535.0 * std::pow(v / 255.0, 2.2))) << v;
  const int expansions[][2] = {{0, 0}, {1, 0}, {2, 2}, {3, 4}, {128, 14386}, {255, 65535}};
  for (const auto& e : expansions) EXPECT_EQ(GammaExpansionTable[e[0]], e[1]) << e[0];
  EXPECT_EQ(GammaCompressionTable[0], 0);
  EXPECT_EQ(GammaCompressionTable[1], 2);
  for (int w = 2; w <= 4; ++w) EXPECT_EQ(GammaCompressionTable[w], 3) << w;
  EXPECT_EQ(GammaCompressionTable[65252], 254);
  for (int w = 65253; w <= 65535; ++w) ASSERT_EQ(GammaCompressionTable[w], 255) << w;
  // Each word compresses to the byte nearest to it in the gamma domain: monotone, never to 1.
  for (int w = 1; w <= 65535; ++w) {
    ASSERT_GE(GammaCompressionTable[w], GammaCompressionTable[w - 1]) << w;
    ASSERT_NE(GammaCompressionTable[w], 1) << w;
  }
  // Bytes from 3 on survive expansion and compression; 2 expands to word 2, which is nearer 3.
  for (int v = 3; v <= 255; ++v) EXPECT_EQ(GammaCompressionTable[GammaExpansionTable[v]], v) << v;
}

TEST_F(ReferenceWhitesTest, GammaOneIsPlainByteScaling) {
  SetGamma(1.0f);
  EXPECT_EQ(Gamma, 1.0f);
  for (int v = 0; v <= 255; ++v) {
    EXPECT_EQ(GammaExpansionTable[v], v * 257);
    EXPECT_EQ(GammaCompressionTable[256 * v], v);
    EXPECT_EQ(GammaCompressionTable[256 * v + 255], v);
  }
}

TEST_F(ReferenceWhitesTest, UnusableGammaChangesNothing) {
  const auto expansion = GammaExpansionTable;
  const auto compression = GammaCompressionTable;
  for (float gamma : {0.0f, -2.2f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SetGamma(gamma);
    EXPECT_EQ(Gamma, 2.2f) << gamma;
    EXPECT_EQ(GammaExpansionTable, expansion) << gamma;
    EXPECT_EQ(GammaCompressionTable, compression) << gamma;
  }
  // Extreme but valid gammas stay within the tables.
  for (float gamma : {1e-30f, 0.5f, 3.0f}) {
    SetGamma(gamma);
    EXPECT_EQ(GammaExpansionTable[255], 65535) << gamma;
    EXPECT_EQ(GammaCompressionTable[0], 0) << gamma;
    EXPECT_EQ(GammaCompressionTable[65535], 255) << gamma;
  }
  // The scale factor underflows to 0 as a single; the fills must still stay bounded.
  for (float gamma : {100.0f, 1e30f}) {
    SetGamma(gamma);
    EXPECT_EQ(GammaCompressionTable[0], 0) << gamma;
  }
}

}  // namespace
}  // namespace kv
