#pragma once
// Library-wide state behind the conversions: the registered reference whites, the current white,
// and the gamma tables between 8-bit sRGB channels and 16-bit linear channels.
// Written at library start (and by the few setters below), read by conversions on any thread
// without locking: whoever changes it later must make sure no conversion runs meanwhile.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// Tristimulus values of a white divided by 100, with its observer and illuminant.
struct TXYZWhiteReferencePoint {
  float X = 0;
  float Y = 0;
  float Z = 0;
  int32_t Observer = 0;  // standard observer in degrees: 2 or 10
  std::string Illuminant;
};

// In registration order; duplicates allowed, lookups take the first match.
extern std::vector<TXYZWhiteReferencePoint> WhiteReferences;
extern float Gamma;
extern std::array<uint16_t, 256> GammaExpansionTable;      // sRGB byte -> linear word
extern std::array<uint8_t, 65536> GammaCompressionTable;   // linear word -> sRGB byte

void RegisterWhiteReference(int32_t observer, const std::string& illuminant, float x, float y, float z);
void AddWhiteReference(const TXYZWhiteReferencePoint& point);
// The CIE illuminants A, C, D50, D55, D65, D75, F2, F7 and F11, 2-degree observer first.
void RegisterStandardWhiteReferences();
// Case-sensitive; without a match the current white stays as it was.
void SelectWhiteReference(int32_t observer, const std::string& illuminant);
// A copy of the current white; all zeros with an empty illuminant before the first selection.
[[nodiscard]] TXYZWhiteReferencePoint GetCurrentWhiteReference();
// Back to the state before the first selection (library start and end).
void ClearCurrentWhiteReference();

// Rebuilds both tables; a gamma that is not finite and positive changes nothing.
void SetGamma(float gamma);
// Gamma 1 as plain byte scaling: expansion v * 257, compression the high byte.
void ResetGammaTables();

}  // namespace kv
