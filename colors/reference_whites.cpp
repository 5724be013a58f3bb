#include "colors/reference_whites.h"

#include <cmath>
#include <optional>

namespace kv {

// Constant-initialised so that nothing runs before the explicit library start.
constinit std::vector<TXYZWhiteReferencePoint> WhiteReferences;
constinit float Gamma = 0;
constinit std::array<uint16_t, 256> GammaExpansionTable{};
constinit std::array<uint8_t, 65536> GammaCompressionTable{};

namespace {
// Empty until the first selection and after library end; read as all zeros then.
constinit std::optional<TXYZWhiteReferencePoint> CurrentWhiteReference;
}  // namespace

void RegisterWhiteReference(int32_t observer, const std::string& illuminant, float x, float y, float z) {
  AddWhiteReference({x / 100.0f, y / 100.0f, z / 100.0f, observer, illuminant});
}

void AddWhiteReference(const TXYZWhiteReferencePoint& point) { WhiteReferences.push_back(point); }

void RegisterStandardWhiteReferences() {
  struct TStandardWhite { const char* Illuminant; int32_t Observer; float X, Y, Z; };
  static constexpr TStandardWhite Standard[] = {
      {"A", 2, 109.85f, 100, 35.585f},    {"A", 10, 111.144f, 100, 35.2f},
      {"C", 2, 98.074f, 100, 118.232f},   {"C", 10, 97.285f, 100, 116.145f},
      {"D50", 2, 96.422f, 100, 82.521f},  {"D50", 10, 96.72f, 100, 81.427f},
      {"D55", 2, 95.682f, 100, 92.149f},  {"D55", 10, 95.799f, 100, 90.926f},
      {"D65", 2, 95.047f, 100, 108.883f}, {"D65", 10, 94.811f, 100, 107.304f},
      {"D75", 2, 94.972f, 100, 122.638f}, {"D75", 10, 94.416f, 100, 120.641f},
      {"F2", 2, 99.187f, 100, 67.395f},   {"F2", 10, 103.28f, 100, 69.026f},
      {"F7", 2, 95.044f, 100, 108.755f},  {"F7", 10, 95.792f, 100, 107.687f},
      {"F11", 2, 100.966f, 100, 64.37f},  {"F11", 10, 103.866f, 100, 65.627f},
  };
  for (const TStandardWhite& white : Standard)
    RegisterWhiteReference(white.Observer, white.Illuminant, white.X, white.Y, white.Z);
}

void SelectWhiteReference(int32_t observer, const std::string& illuminant) {
  for (const TXYZWhiteReferencePoint& point : WhiteReferences) {
    if (point.Observer == observer && point.Illuminant == illuminant) {
      CurrentWhiteReference = point;
      return;
    }
  }
}

TXYZWhiteReferencePoint GetCurrentWhiteReference() {
  return CurrentWhiteReference.value_or(TXYZWhiteReferencePoint{});
}

void ClearCurrentWhiteReference() { CurrentWhiteReference.reset(); }

namespace {

// Nearest even on ties; the argument is already within 0-65536.
int64_t RoundBounded(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

}  // namespace

void SetGamma(float gamma) {
  // A zero, negative or non-finite gamma would fill the tables with garbage or overflow
  // the integer conversions; keep the tables as they are.
  if (!std::isfinite(gamma) || gamma <= 0) return;
  if (gamma == 1.0f) {
    ResetGammaTables();
    return;
  }
  Gamma = gamma;
  const double g = Gamma;
  const float f = static_cast<float>(65535.0 / std::pow(255.0, g));
  GammaExpansionTable[0] = 0;
  GammaCompressionTable[0] = 0;
  int64_t lo = 0;
  for (int v = 0; v <= 255; ++v) {
    double expanded = static_cast<double>(f) * std::pow(static_cast<double>(v), g);
    GammaExpansionTable[v] = static_cast<uint16_t>(RoundBounded(std::fmin(expanded, 65535.0)));
    int64_t hi = 65536;
    if (v < 255) {
      float upper = static_cast<float>(v) + 0.5f;
      hi = RoundBounded(std::fmin(static_cast<double>(f) * std::pow(static_cast<double>(upper), g), 65536.0));
    }
    for (int64_t w = lo; w < hi; ++w) GammaCompressionTable[w] = static_cast<uint8_t>(v);
    lo = hi;
  }
  // The first interval can start above 0; a linear 0 must stay 0.
  GammaCompressionTable[0] = 0;
}

void ResetGammaTables() {
  Gamma = 1.0f;
  for (int v = 0; v <= 255; ++v) GammaExpansionTable[v] = static_cast<uint16_t>(v * 257);
  for (int w = 0; w <= 65535; ++w) GammaCompressionTable[w] = static_cast<uint8_t>(w >> 8);
}

}  // namespace kv
