/*
 * A single X-macro row list drives everything about a space: the enumerators, the record type
 * behind each one, and the per-space lookup arrays. Alpha support is not written in the rows; it
 * comes from each record, by probing for a member named A, alpha or Alpha. The resulting flags
 * feed SpaceHasAlpha, TAlphaOf, OpaqueAlpha and SetAlpha. Static checks then prove several
 * properties: the parent column forms a tree rooted at RGBA, each alpha-less space is followed by
 * a larger alpha record, and the name tables match channel counts taken from the record sizes.
 */
#pragma once
// The 22 color spaces, one plain value record each, and what is known about every space.
// Records hold any value of their channel type; nothing here checks or clamps.
// Everything in this header is constant or a pure function, usable from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace kv {

// 32-bit color integer: red in bits 0-7, green 8-15, blue 16-23 (sRGB bytes).
// Bits 24-31 are ignored when read and 0 when made by this library.
using TColor = int32_t;

// Channels in record order, alpha always last, nothing between them.
struct TColorF { float red, green, blue, alpha; };               // linear light
// Full scale is 255 * 257 = 65535, the same value OpaqueAlpha gives a 16-bit alpha.
struct TFPColor { uint16_t red, green, blue, alpha; };           // sRGB byte * 257
struct TRGB { uint8_t R, G, B; };
struct TRGBA { uint8_t R, G, B, A; };                            // R lowest byte, A highest
struct TExpandedPixel { uint16_t red, green, blue, alpha; };     // linear light 0-65535
struct TsRGB { float R, G, B; };
struct TsRGBA { float R, G, B, A; };
struct TLinearRGB { float R, G, B; };
struct TLinearRGBA { float R, G, B, A; };
struct TXYZ { float X, Y, Z; };
struct TXYZA { float X, Y, Z, A; };
struct TLab { float L, a, b; };
struct TLabA { float L, a, b, Alpha; };
struct THSL { float H, S, L; };
struct THSLA { float H, S, L, A; };
struct THSV { float H, S, V; };
struct THSVA { float H, S, V, A; };
struct TCMYK { float C, M, Y, K; };
struct TCMYKA { float C, M, Y, K, A; };
struct TLCh { float L, c, h; };
// Chroma is C here but c in TLCh, and LChToLChA, LChAToLCh and the LChSym and LChASym tables
// follow that difference.
struct TLChA { float L, C, h, A; };

// The one table of spaces, in enumeration order:
// X(name, record, neighbour towards the RGBA hub in the conversion tree, in the Lab family).
// The hub names itself.
#define KV_COLOR_SPACES(X)                         \
  X(Color, TColor, RGBA, false)                    \
  X(ColorF, TColorF, LinearRGBA, false)            \
  X(FPColor, TFPColor, RGBA, false)                \
  X(RGB, TRGB, RGBA, false)                        \
  X(RGBA, TRGBA, RGBA, false)                      \
  X(ExpandedPixel, TExpandedPixel, RGBA, false)    \
  X(sRGB, TsRGB, sRGBA, false)                     \
  X(sRGBA, TsRGBA, RGBA, false)                    \
  X(LinearRGB, TLinearRGB, LinearRGBA, false)      \
  X(LinearRGBA, TLinearRGBA, ExpandedPixel, false) \
  X(XYZ, TXYZ, XYZA, false)                        \
  X(XYZA, TXYZA, LinearRGBA, false)                \
  X(Lab, TLab, LabA, true)                         \
  X(LabA, TLabA, XYZA, true)                       \
  X(HSL, THSL, HSLA, false)                        \
  X(HSLA, THSLA, sRGBA, false)                     \
  X(HSV, THSV, HSVA, false)                        \
  X(HSVA, THSVA, sRGBA, false)                     \
  X(CMYK, TCMYK, CMYKA, false)                     \
  X(CMYKA, TCMYKA, sRGBA, false)                   \
  X(LCh, TLCh, LChA, true)                         \
  X(LChA, TLChA, LabA, true)

// Enumerators are numbered from 0 in row order, so csColor is 0 and csRGBA is 4. Every table
// indexed by space depends on that order.
#define KV_SPACE_ENUMERATOR(name, record, parent, lab) cs##name,
enum TColorSpace : int32_t { KV_COLOR_SPACES(KV_SPACE_ENUMERATOR) };
#undef KV_SPACE_ENUMERATOR

#define KV_SPACE_COUNT(name, record, parent, lab) +1
// Each row expands to +1, so the initializer reads 0 +1 +1 ... and sums to the row count.
inline constexpr int ColorSpaceCount = 0 KV_COLOR_SPACES(KV_SPACE_COUNT);
#undef KV_SPACE_COUNT

// Accepts 0 through ColorSpaceCount - 1; for example -1 and 22 are both rejected.
constexpr bool IsColorSpace(int value) { return value >= 0 && value < ColorSpaceCount; }

// The alpha channel of a record type, found by its name (A, alpha or Alpha); none for TColor.
template <class R>
constexpr auto AlphaMember() {
  // The requires-expression is true only if &R::A is well-formed. The probes run in the order A,
  // alpha, Alpha and the first match wins. For TColor, an int, none of them can form, so the
  // result is nullptr.
  if constexpr (requires { &R::A; }) return &R::A;
  else if constexpr (requires { &R::alpha; }) return &R::alpha;
  else if constexpr (requires { &R::Alpha; }) return &R::Alpha;
  else return nullptr;
}

// A member pointer was found exactly when the returned type is not std::nullptr_t.
template <class R>
inline constexpr bool RecordHasAlpha = !std::is_null_pointer_v<decltype(AlphaMember<R>())>;

// The primary template is left undefined, so naming a space that has no row fails to compile.
template <TColorSpace S>
struct TSpaceTraits;

#define KV_SPACE_TRAITS(name, record, parent, lab) \
  template <>                                      \
  struct TSpaceTraits<cs##name> {                  \
    using Record = record;                         \
  };
KV_COLOR_SPACES(KV_SPACE_TRAITS)
#undef KV_SPACE_TRAITS

template <TColorSpace S>
using TRecordOf = typename TSpaceTraits<S>::Record;

// Derived from the record type rather than kept as a separate table column.
template <TColorSpace S>
inline constexpr bool SpaceHasAlpha = RecordHasAlpha<TRecordOf<S>>;

// The alpha channel's type; a placeholder for spaces without alpha.
template <class R, bool HasAlpha = RecordHasAlpha<R>>
struct TRecordAlpha { using Type = std::remove_cvref_t<decltype(R{}.*AlphaMember<R>())>; };
// Spaces without alpha get uint8_t, so a parameter of type TAlphaOf<S> is well-formed for every
// space.
template <class R>
struct TRecordAlpha<R, false> { using Type = uint8_t; };
template <TColorSpace S>
using TAlphaOf = typename TRecordAlpha<TRecordOf<S>>::Type;

// Full opacity in a space's alpha channel: 1.0, 255 or 65535.
template <TColorSpace S>
constexpr TAlphaOf<S> OpaqueAlpha() {
  // For the integral case, ~ promotes to int, giving -1, and the cast back truncates it: 255 for
  // uint8_t and 65535 for uint16_t.
  if constexpr (std::is_floating_point_v<TAlphaOf<S>>) return 1.0f;
  else return static_cast<TAlphaOf<S>>(~TAlphaOf<S>{});
}

template <TColorSpace S>
constexpr void SetAlpha(TRecordOf<S>& record, TAlphaOf<S> alpha) {
  // Does nothing for alpha-less spaces; otherwise stores the value as given, with no scaling.
  if constexpr (SpaceHasAlpha<S>) record.*AlphaMember<TRecordOf<S>>() = alpha;
}

// The traits as tables indexed by space, for code that holds the space as a value.
#define KV_SPACE_FIELD_NAME(name, record, parent, lab) #name,
// cs##parent means each parent entry must itself be a row name, or the table fails to compile.
#define KV_SPACE_FIELD_PARENT(name, record, parent, lab) cs##parent,
#define KV_SPACE_FIELD_LAB(name, record, parent, lab) lab,
// Like SpaceHasAlpha, this comes from the record, so the table cannot disagree with the type.
#define KV_SPACE_FIELD_ALPHA(name, record, parent, lab) RecordHasAlpha<record>,
#define KV_SPACE_FIELD_SIZE(name, record, parent, lab) sizeof(record),
// Each name is the stringized row name, for example "sRGBA" for cssRGBA.
inline constexpr std::array<std::string_view, ColorSpaceCount> ColorSpaceNames = {
    KV_COLOR_SPACES(KV_SPACE_FIELD_NAME)};
inline constexpr std::array<TColorSpace, ColorSpaceCount> ColorSpaceParent = {
    KV_COLOR_SPACES(KV_SPACE_FIELD_PARENT)};
inline constexpr std::array<bool, ColorSpaceCount> ColorSpaceInLabFamily = {
    KV_COLOR_SPACES(KV_SPACE_FIELD_LAB)};
inline constexpr std::array<bool, ColorSpaceCount> ColorSpaceHasAlpha = {
    KV_COLOR_SPACES(KV_SPACE_FIELD_ALPHA)};
inline constexpr std::array<size_t, ColorSpaceCount> ColorSpaceRecordSize = {
    KV_COLOR_SPACES(KV_SPACE_FIELD_SIZE)};
#undef KV_SPACE_FIELD_NAME
#undef KV_SPACE_FIELD_PARENT
#undef KV_SPACE_FIELD_LAB
#undef KV_SPACE_FIELD_ALPHA
#undef KV_SPACE_FIELD_SIZE

constexpr int CountSpaces(const std::array<bool, ColorSpaceCount>& flags) {
  int count = 0;
  for (bool flag : flags) count += flag ? 1 : 0;
  return count;
}
static_assert(ColorSpaceCount == 22);
// The ten without alpha are Color, RGB, sRGB, LinearRGB, XYZ, Lab, HSL, HSV, CMYK and LCh.
static_assert(CountSpaces(ColorSpaceHasAlpha) == 12, "ten spaces have no alpha");
// The four are Lab, LabA, LCh and LChA, the rows whose last column is true.
static_assert(CountSpaces(ColorSpaceInLabFamily) == 4);
// Holds because the enumeration's underlying type is fixed as int32_t.
static_assert(sizeof(TColorSpace) == 4);

// The conversion tree: RGBA is its only root, and every space reaches it.
constexpr bool EverySpaceReachesTheHub() {
  // Walks every space up its parent chain until it reaches RGBA. A second self-parent root, or a
  // cycle that exhausts the ColorSpaceCount step budget, makes the check fail. For example, LCh
  // reaches the hub in six steps: LChA, LabA, XYZA, LinearRGBA, ExpandedPixel, RGBA.
  for (int s = 0; s < ColorSpaceCount; ++s) {
    TColorSpace space = static_cast<TColorSpace>(s);
    for (int steps = 0; space != csRGBA; ++steps) {
      if (steps == ColorSpaceCount || ColorSpaceParent[space] == space) return false;
      space = ColorSpaceParent[space];
    }
  }
  // The loop stops on reaching RGBA and never reads RGBA's own parent, so this line checks
  // separately that the hub is its own root.
  return ColorSpaceParent[csRGBA] == csRGBA;
}
static_assert(EverySpaceReachesTheHub());

// Every alpha-less space but Color is directly followed by its twin with alpha.
constexpr bool TwinsFollow() {
  // Starting at 1 leaves Color, index 0, unchecked. WithoutAlpha in the route code relies on this
  // ordering when it steps back by one to find an alpha-less twin.
  for (int s = 1; s < ColorSpaceCount; ++s) {
    if (ColorSpaceHasAlpha[s]) continue;
    // Only the neighbour's alpha and its larger size are tested, for example RGB (3 bytes)
    // followed by RGBA (4 bytes), or sRGB (12) followed by sRGBA (16).
    if (s + 1 >= ColorSpaceCount || !ColorSpaceHasAlpha[s + 1] ||
        ColorSpaceRecordSize[s + 1] <= ColorSpaceRecordSize[s])
      return false;
  }
  return true;
}
static_assert(TwinsFollow());

namespace detail {
inline constexpr std::string_view ColorSym[] = {"red", "green", "blue", "alpha"};
inline constexpr std::string_view ColorName[] = {"Red", "Green", "Blue", "Alpha"};
inline constexpr std::string_view RGBSym[] = {"R", "G", "B", "A"};
inline constexpr std::string_view XYZSym[] = {"X", "Y", "Z", "A"};
inline constexpr std::string_view LabSym[] = {"L", "a", "b", "Alpha"};
inline constexpr std::string_view LabName[] = {"Lightness", "a", "b", "Alpha"};
inline constexpr std::string_view HSLSym[] = {"H", "S", "L", "A"};
inline constexpr std::string_view HSLName[] = {"Hue", "Saturation", "Lightness", "Alpha"};
inline constexpr std::string_view HSVSym[] = {"H", "S", "V", "A"};
inline constexpr std::string_view HSVName[] = {"Hue", "Saturation", "Value", "Alpha"};
inline constexpr std::string_view CMYKSym[] = {"C", "M", "Y", "K", "A"};
inline constexpr std::string_view CMYKName[] = {"Cyan", "Magenta", "Yellow", "Black", "Alpha"};
inline constexpr std::string_view LChSym[] = {"L", "c", "h"};
inline constexpr std::string_view LChASym[] = {"L", "C", "h", "A"};
inline constexpr std::string_view LChName[] = {"Lightness", "Chroma", "Hue", "Alpha"};
// Returns a view of the first count entries; count must not exceed the array's length.
constexpr std::span<const std::string_view> First(std::span<const std::string_view> names, size_t count) {
  return names.first(count);
}
}  // namespace detail

// Short and long channel names per space, one entry per channel in record order.
inline constexpr std::array<std::span<const std::string_view>, ColorSpaceCount> ChannelSymbols = {
    detail::First(detail::ColorSym, 3), detail::ColorSym, detail::ColorSym,
    detail::First(detail::RGBSym, 3), detail::RGBSym, detail::ColorSym,
    detail::First(detail::RGBSym, 3), detail::RGBSym,
    detail::First(detail::RGBSym, 3), detail::RGBSym,
    detail::First(detail::XYZSym, 3), detail::XYZSym,
    detail::First(detail::LabSym, 3), detail::LabSym,
    detail::First(detail::HSLSym, 3), detail::HSLSym,
    detail::First(detail::HSVSym, 3), detail::HSVSym,
    detail::First(detail::CMYKSym, 4), detail::CMYKSym,
    detail::LChSym, detail::LChASym};
// Entries are matched to spaces by position only. NameTablesFitRecords catches a wrong count, but
// not two same-length entries swapped. The XYZ rows reuse the symbols as long names.
inline constexpr std::array<std::span<const std::string_view>, ColorSpaceCount> ChannelNames = {
    detail::First(detail::ColorName, 3), detail::ColorName, detail::ColorName,
    detail::First(detail::ColorName, 3), detail::ColorName, detail::ColorName,
    detail::First(detail::ColorName, 3), detail::ColorName,
    detail::First(detail::ColorName, 3), detail::ColorName,
    detail::First(detail::XYZSym, 3), detail::XYZSym,
    detail::First(detail::LabName, 3), detail::LabName,
    detail::First(detail::HSLName, 3), detail::HSLName,
    detail::First(detail::HSVName, 3), detail::HSVName,
    detail::First(detail::CMYKName, 4), detail::CMYKName,
    detail::First(detail::LChName, 3), detail::LChName};

// Channel count of each record, from the record types themselves (channels of one record
// share one type; TColor packs three bytes).
template <class R>
constexpr size_t ChannelCountOf() {
  // TColor counts 3 despite being 4 bytes. TRGB is 3 one-byte channels with no padding. Alpha
  // records divide by the alpha's size, for example TFPColor 8 / 2 = 4 and TCMYKA 20 / 4 = 5. The
  // rest are all-float, for example TCMYK 16 / 4 = 4.
  if constexpr (std::is_integral_v<R>) return 3;
  else if constexpr (std::is_same_v<R, TRGB>) return sizeof(R);
  else if constexpr (RecordHasAlpha<R>) return sizeof(R) / sizeof(R{}.*AlphaMember<R>());
  else return sizeof(R) / sizeof(float);
}
#define KV_SPACE_CHANNELS(name, record, parent, lab) ChannelCountOf<record>(),
// Each entry holds a space's channel count, taken from its record type.
inline constexpr std::array<size_t, ColorSpaceCount> ColorSpaceChannelCount = {
    KV_COLOR_SPACES(KV_SPACE_CHANNELS)};
#undef KV_SPACE_CHANNELS

// Fails if any symbol or long-name span differs from the record's channel count. For example,
// CMYK's First(CMYKSym, 4) must match 16 / 4 = 4.
constexpr bool NameTablesFitRecords() {
  for (int s = 0; s < ColorSpaceCount; ++s)
    if (ChannelSymbols[s].size() != ColorSpaceChannelCount[s] ||
        ChannelNames[s].size() != ColorSpaceChannelCount[s])
      return false;
  return true;
}
static_assert(NameTablesFitRecords());

// Record builders: the channels in record order, copied unchanged.
constexpr TColorF MakeColorF(float red, float green, float blue, float alpha) { return {red, green, blue, alpha}; }
// Builders return brace-initialised records of the parameter types, with no range checks; a float
// record keeps, for example, a negative channel as given.
constexpr TRGB MakeRGB(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b}; }
constexpr TRGBA MakeRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }
constexpr TsRGB MakeSRGB(float r, float g, float b) { return {r, g, b}; }
constexpr TsRGBA MakeSRGBA(float r, float g, float b, float a) { return {r, g, b, a}; }
constexpr TLinearRGB MakeLinearRGB(float r, float g, float b) { return {r, g, b}; }
constexpr TLinearRGBA MakeLinearRGBA(float r, float g, float b, float a) { return {r, g, b, a}; }
constexpr TXYZ MakeXYZ(float x, float y, float z) { return {x, y, z}; }
constexpr TXYZA MakeXYZA(float x, float y, float z, float a) { return {x, y, z, a}; }
constexpr TLab MakeLab(float l, float a, float b) { return {l, a, b}; }
constexpr TLabA MakeLabA(float l, float a, float b, float alpha) { return {l, a, b, alpha}; }
constexpr THSL MakeHSL(float h, float s, float l) { return {h, s, l}; }
constexpr THSLA MakeHSLA(float h, float s, float l, float a) { return {h, s, l, a}; }
constexpr THSV MakeHSV(float h, float s, float v) { return {h, s, v}; }
constexpr THSVA MakeHSVA(float h, float s, float v, float a) { return {h, s, v, a}; }
constexpr TCMYK MakeCMYK(float c, float m, float y, float k) { return {c, m, y, k}; }
constexpr TCMYKA MakeCMYKA(float c, float m, float y, float k, float a) { return {c, m, y, k, a}; }
constexpr TLCh MakeLCh(float l, float c, float h) { return {l, c, h}; }
constexpr TLChA MakeLChA(float l, float c, float h, float a) { return {l, c, h, a}; }

// Alpha add and drop between each alpha-less space and its twin.
constexpr TRGBA RGBToRGBA(const TRGB& s, uint8_t a) { return {s.R, s.G, s.B, a}; }
// Alpha is discarded. A round trip back through RGBToRGBA(s, 255) turns an alpha of 128 into 255.
constexpr TRGB RGBAToRGB(const TRGBA& s) { return {s.R, s.G, s.B}; }
constexpr TsRGBA sRGBTosRGBA(const TsRGB& s, float a) { return {s.R, s.G, s.B, a}; }
constexpr TsRGB sRGBATosRGB(const TsRGBA& s) { return {s.R, s.G, s.B}; }
constexpr TLinearRGBA LinearRGBToLinearRGBA(const TLinearRGB& s, float a) { return {s.R, s.G, s.B, a}; }
constexpr TLinearRGB LinearRGBAToLinearRGB(const TLinearRGBA& s) { return {s.R, s.G, s.B}; }
constexpr TXYZA XYZToXYZA(const TXYZ& s, float a) { return {s.X, s.Y, s.Z, a}; }
constexpr TXYZ XYZAToXYZ(const TXYZA& s) { return {s.X, s.Y, s.Z}; }
// The Lab records name their alpha Alpha, which AlphaMember finds with its third probe.
constexpr TLabA LabToLabA(const TLab& s, float a) { return {s.L, s.a, s.b, a}; }
constexpr TLab LabAToLab(const TLabA& s) { return {s.L, s.a, s.b}; }
constexpr THSLA HSLToHSLA(const THSL& s, float a) { return {s.H, s.S, s.L, a}; }
constexpr THSL HSLAToHSL(const THSLA& s) { return {s.H, s.S, s.L}; }
constexpr THSVA HSVToHSVA(const THSV& s, float a) { return {s.H, s.S, s.V, a}; }
constexpr THSV HSVAToHSV(const THSVA& s) { return {s.H, s.S, s.V}; }
// All four ink channels are copied; only the fifth, alpha, is added or dropped.
constexpr TCMYKA CMYKToCMYKA(const TCMYK& s, float a) { return {s.C, s.M, s.Y, s.K, a}; }
constexpr TCMYK CMYKAToCMYK(const TCMYKA& s) { return {s.C, s.M, s.Y, s.K}; }
// Maps lowercase c to uppercase C, so chroma keeps its position while the member name changes.
constexpr TLChA LChToLChA(const TLCh& s, float a) { return {s.L, s.c, s.h, a}; }
constexpr TLCh LChAToLCh(const TLChA& s) { return {s.L, s.C, s.h}; }

}  // namespace kv
