#include "colors/color_values.h"

#include <cassert>
#include <utility>

#include "colors/color_pairs.h"
#include "colors/color_routes.h"

namespace kv {

namespace {

// What one table entry does to a record: the pair's route (a single edge, a pair routine's
// chain or the direct HSL - HSV edge) with the target's opaque alpha for an alpha-less source,
// except for the five pairs assembled below.
template <TColorSpace S, TColorSpace T>
TRecordOf<T> ConvertRecord(TSourceOf<S> source, const TXYZWhiteReferencePoint* white) {
  return detail::RunRoute<S, T>(source, white, OpaqueAlpha<T>());
}

// Through 8-bit RGBA, so the result carries its quantisation.
template <>
TLabA ConvertRecord<csExpandedPixel, csLabA>(const TExpandedPixel& source, const TXYZWhiteReferencePoint* white) {
  return RGBAToLabA(ExpandedPixelToRGBA(source), *white);
}
template <>
TRGB ConvertRecord<cssRGBA, csRGB>(const TsRGBA& source, const TXYZWhiteReferencePoint*) {
  return sRGBToRGB(sRGBATosRGB(source));
}
template <>
TRGB ConvertRecord<csLinearRGBA, csRGB>(const TLinearRGBA& source, const TXYZWhiteReferencePoint*) {
  return LinearRGBToRGB(LinearRGBAToLinearRGB(source));
}
// The HSL - HSV edge has no alpha; the source's alpha is put back.
template <>
THSVA ConvertRecord<csHSLA, csHSVA>(const THSLA& source, const TXYZWhiteReferencePoint*) {
  return HSVToHSVA(HSLToHSV(HSLAToHSL(source)), source.A);
}
template <>
THSLA ConvertRecord<csHSVA, csHSLA>(const THSVA& source, const TXYZWhiteReferencePoint*) {
  return HSLToHSLA(HSVToHSL(HSVAToHSV(source)), source.A);
}

using TEntry = void (*)(const TColorValue& source, TColorValue& target, const TXYZWhiteReferencePoint* white);

template <TColorSpace S, TColorSpace T>
void ConvertEntry(const TColorValue& source, TColorValue& target, const TXYZWhiteReferencePoint* white) {
  SetColorValuePayload<T>(target, ConvertRecord<S, T>(GetColorValuePayload<S>(source), white));
}

template <int S, int... T>
constexpr std::array<TEntry, ColorSpaceCount> MakeRow(std::integer_sequence<int, T...>) {
  return {&ConvertEntry<static_cast<TColorSpace>(S), static_cast<TColorSpace>(T)>...};
}

template <int... S>
constexpr std::array<std::array<TEntry, ColorSpaceCount>, ColorSpaceCount> MakeTable(std::integer_sequence<int, S...>) {
  return {MakeRow<S>(std::make_integer_sequence<int, ColorSpaceCount>())...};
}

// Selected by source, then by target. Diagonal entries exist but are never used: a value
// converted to its own space is copied whole.
constexpr auto ConversionTable = MakeTable(std::make_integer_sequence<int, ColorSpaceCount>());

bool ValidSpaces(const TColorValue& source, TColorSpace target) {
  bool valid = IsColorSpace(source.ColorSpace) && IsColorSpace(target);
  assert(valid && "color space outside the 22 spaces");
  return valid;
}

}  // namespace

void InitColorValueFromColor(TColorValue& value, TColor color) {
  SetColorValuePayload<csColor>(value, color);
  SetColorSpaceTag(value, csColor);
}

void InitColorValueFromSRGBA(TColorValue& value, const TsRGBA& color) {
  SetColorValuePayload<cssRGBA>(value, color);
  SetColorSpaceTag(value, cssRGBA);
}

TColorValue ColorValueFromColor(TColor color) {
  TColorValue value;
  InitColorValueFromColor(value, color);
  return value;
}

TColorValue ColorValueFromSRGBA(const TsRGBA& color) {
  TColorValue value;
  InitColorValueFromSRGBA(value, color);
  return value;
}

void SetColorSpaceTag(TColorValue& value, TColorSpace space) { value.ColorSpace = space; }

TColorValue ConvertColorValue(const TColorValue& source, TColorSpace target) {
  if (!ValidSpaces(source, target)) return source;
  if (source.ColorSpace == target) return source;
  if (detail::CrossesLabFamily(source.ColorSpace, target))
    return ConvertColorValueWithWhite(source, target, GetCurrentWhiteReference());
  // RGBA to RGB is its entry's plain three-byte copy.
  TColorValue result;
  ConversionTable[source.ColorSpace][target](source, result, nullptr);
  result.ColorSpace = target;
  return result;
}

TColorValue ConvertColorValueWithWhite(const TColorValue& source, TColorSpace target,
                                       const TXYZWhiteReferencePoint& white) {
  if (!ValidSpaces(source, target)) return source;
  if (!detail::CrossesLabFamily(source.ColorSpace, target)) return ConvertColorValue(source, target);
  TColorValue result;
  ConversionTable[source.ColorSpace][target](source, result, &white);
  result.ColorSpace = target;
  return result;
}

TRGBA ColorValueToRGBA(const TColorValue& value) {
  return GetColorValuePayload<csRGBA>(ConvertColorValue(value, csRGBA));
}

uint32_t ColorValueToARGB(const TColorValue& value) {
  const TRGBA c = ColorValueToRGBA(value);
  return (static_cast<uint32_t>(c.A) << 24) | (static_cast<uint32_t>(c.R) << 16) | (static_cast<uint32_t>(c.G) << 8) | c.B;
}

bool SameColorValue(const TColorValue& a, const TColorValue& b) {
  if (a.ColorSpace != b.ColorSpace) return false;
  return ColorValueToARGB(a) == ColorValueToARGB(b);
}

}  // namespace kv
