#pragma once
// A color tagged with its space, convertible into any other space, with its 8-bit RGBA and packed
// ARGB views and equality. Plain values; the functions keep no state and may run on any thread
// (conversions that cross the Lab family read the current reference white without a lock).

#include <array>
#include <cstdint>
#include <cstring>

#include "colors/color_spaces.h"
#include "colors/reference_whites.h"

namespace kv {

// Room for the largest record (TCMYKA); bytes beyond the tagged space's record carry no meaning.
inline constexpr size_t ColorValuePayloadSize = 20;

struct TColorValue {
  TColorSpace ColorSpace = csColor;
  alignas(4) std::array<unsigned char, ColorValuePayloadSize> Payload{};
};

#define KV_SPACE_FITS(name, record, parent, lab) static_assert(sizeof(record) <= ColorValuePayloadSize);
KV_COLOR_SPACES(KV_SPACE_FITS)
#undef KV_SPACE_FITS
static_assert(sizeof(TCMYKA) == ColorValuePayloadSize);

// The payload read as, or written from, the record of space S.
template <TColorSpace S>
TRecordOf<S> GetColorValuePayload(const TColorValue& value) {
  TRecordOf<S> record;
  std::memcpy(&record, value.Payload.data(), sizeof record);
  return record;
}
template <TColorSpace S>
void SetColorValuePayload(TColorValue& value, const TRecordOf<S>& record) {
  std::memcpy(value.Payload.data(), &record, sizeof record);
}

// Transparent black, all four channels 0.
inline constexpr TsRGBA TransparentSRGBA = {0, 0, 0, 0};

// Store the color (all 32 bits, or the four singles unclamped), then tag; the rest of the
// payload stays as it was.
void InitColorValueFromColor(TColorValue& value, TColor color);
void InitColorValueFromSRGBA(TColorValue& value, const TsRGBA& color);
[[nodiscard]] TColorValue ColorValueFromColor(TColor color);
[[nodiscard]] TColorValue ColorValueFromSRGBA(const TsRGBA& color);
// Changes the tag only; the payload is not converted.
void SetColorSpaceTag(TColorValue& value, TColorSpace space);

// The color in the target space. Lab-family crossings use the current reference white, or the
// given one. A tag or target outside the 22 spaces gives the source back unchanged.
[[nodiscard]] TColorValue ConvertColorValue(const TColorValue& source, TColorSpace target);
[[nodiscard]] TColorValue ConvertColorValueWithWhite(const TColorValue& source, TColorSpace target,
                                                     const TXYZWhiteReferencePoint& white);

[[nodiscard]] TRGBA ColorValueToRGBA(const TColorValue& value);
// Alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
[[nodiscard]] uint32_t ColorValueToARGB(const TColorValue& value);
// Same tag and the same ARGB; values in different spaces are never the same.
[[nodiscard]] bool SameColorValue(const TColorValue& a, const TColorValue& b);

}  // namespace kv
