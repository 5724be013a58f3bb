#pragma once
// The 16 VGA and 140 CSS named colors, each also in a variable of its own, and the start and end
// of the color library's process-wide state.
// StartColorLibrary runs once on the main thread before any other code uses the library, and
// EndColorLibrary once after all of it; in between the lists and variables are read-only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colors/color_spaces.h"

namespace kv {

struct TRGBAColorDefinition {
  std::string Name;
  TRGBA Color{};  // alpha 255 in both library lists
};

// A list built once and then read-only: Add until Finish, after which Add throws.
// Readers walk Items() from 0 to Count() - 1; there is no lookup.
class TRGBAColorList {
 public:
  // Throws std::runtime_error "This list is already finished" after Finish, changing nothing.
  void Add(const std::string& name, const TRGBA& color);
  // Trims Items to Count; a second call does nothing.
  void Finish();

  [[nodiscard]] bool Finished() const { return m_finished; }
  [[nodiscard]] int32_t Count() const { return m_count; }
  // Its length is the capacity, at least Count.
  [[nodiscard]] const std::vector<TRGBAColorDefinition>& Items() const { return m_items; }

 private:
  bool m_finished = false;
  int32_t m_count = 0;
  std::vector<TRGBAColorDefinition> m_items;
};

// Sets the variable to the opaque color, then adds it under the name.
void AddNamedColor(TRGBAColorList& list, const std::string& name, TRGBA& color, uint8_t r, uint8_t g, uint8_t b);
// Blue, green, red in that order.
constexpr TRGBA MakeOpaqueRGBAFromBGR(uint8_t b, uint8_t g, uint8_t r) { return MakeRGBA(r, g, b, 255); }

// The VGA colors in list order: X(name, R, G, B).
#define KV_VGA_COLORS(X)                                                                          \
  X(Black, 0, 0, 0) X(Gray, 128, 128, 128) X(Silver, 192, 192, 192) X(White, 255, 255, 255)       \
  X(Maroon, 128, 0, 0) X(Red, 255, 0, 0) X(Purple, 128, 0, 128) X(Fuchsia, 255, 0, 255)           \
  X(Green, 0, 128, 0) X(Lime, 0, 255, 0) X(Olive, 128, 128, 0) X(Yellow, 255, 255, 0)             \
  X(Navy, 0, 0, 128) X(Blue, 0, 0, 255) X(Teal, 0, 128, 128) X(Aqua, 0, 255, 255)

// The CSS Color Module Level 3 named colors without the grey spellings, in alphabetical order.
#define KV_CSS_COLORS(X)                                                                          \
  X(AliceBlue, 240, 248, 255) X(AntiqueWhite, 250, 235, 215) X(Aqua, 0, 255, 255)                 \
  X(Aquamarine, 127, 255, 212) X(Azure, 240, 255, 255) X(Beige, 245, 245, 220)                    \
  X(Bisque, 255, 228, 196) X(Black, 0, 0, 0) X(BlanchedAlmond, 255, 235, 205)                     \
  X(Blue, 0, 0, 255) X(BlueViolet, 138, 43, 226) X(Brown, 165, 42, 42)                            \
  X(BurlyWood, 222, 184, 135) X(CadetBlue, 95, 158, 160) X(Chartreuse, 127, 255, 0)               \
  X(Chocolate, 210, 105, 30) X(Coral, 255, 127, 80) X(CornflowerBlue, 100, 149, 237)              \
  X(Cornsilk, 255, 248, 220) X(Crimson, 220, 20, 60) X(Cyan, 0, 255, 255)                         \
  X(DarkBlue, 0, 0, 139) X(DarkCyan, 0, 139, 139) X(DarkGoldenrod, 184, 134, 11)                  \
  X(DarkGray, 169, 169, 169) X(DarkGreen, 0, 100, 0) X(DarkKhaki, 189, 183, 107)                  \
  X(DarkMagenta, 139, 0, 139) X(DarkOliveGreen, 85, 107, 47) X(DarkOrange, 255, 140, 0)           \
  X(DarkOrchid, 153, 50, 204) X(DarkRed, 139, 0, 0) X(DarkSalmon, 233, 150, 122)                  \
  X(DarkSeaGreen, 143, 188, 143) X(DarkSlateBlue, 72, 61, 139) X(DarkSlateGray, 47, 79, 79)       \
  X(DarkTurquoise, 0, 206, 209) X(DarkViolet, 148, 0, 211) X(DeepPink, 255, 20, 147)              \
  X(DeepSkyBlue, 0, 191, 255) X(DimGray, 105, 105, 105) X(DodgerBlue, 30, 144, 255)               \
  X(FireBrick, 178, 34, 34) X(FloralWhite, 255, 250, 240) X(ForestGreen, 34, 139, 34)             \
  X(Fuchsia, 255, 0, 255) X(Gainsboro, 220, 220, 220) X(GhostWhite, 248, 248, 255)                \
  X(Gold, 255, 215, 0) X(Goldenrod, 218, 165, 32) X(Gray, 128, 128, 128)                          \
  X(Green, 0, 128, 0) X(GreenYellow, 173, 255, 47) X(Honeydew, 240, 255, 240)                     \
  X(HotPink, 255, 105, 180) X(IndianRed, 205, 92, 92) X(Indigo, 75, 0, 130)                       \
  X(Ivory, 255, 255, 240) X(Khaki, 240, 230, 140) X(Lavender, 230, 230, 250)                      \
  X(LavenderBlush, 255, 240, 245) X(LawnGreen, 124, 252, 0) X(LemonChiffon, 255, 250, 205)        \
  X(LightBlue, 173, 216, 230) X(LightCoral, 240, 128, 128) X(LightCyan, 224, 255, 255)            \
  X(LightGoldenrodYellow, 250, 250, 210) X(LightGray, 211, 211, 211) X(LightGreen, 144, 238, 144) \
  X(LightPink, 255, 182, 193) X(LightSalmon, 255, 160, 122) X(LightSeaGreen, 32, 178, 170)        \
  X(LightSkyBlue, 135, 206, 250) X(LightSlateGray, 119, 136, 153) X(LightSteelBlue, 176, 196, 222) \
  X(LightYellow, 255, 255, 224) X(Lime, 0, 255, 0) X(LimeGreen, 50, 205, 50)                      \
  X(Linen, 250, 240, 230) X(Magenta, 255, 0, 255) X(Maroon, 128, 0, 0)                            \
  X(MediumAquamarine, 102, 205, 170) X(MediumBlue, 0, 0, 205) X(MediumOrchid, 186, 85, 211)       \
  X(MediumPurple, 147, 112, 219) X(MediumSeaGreen, 60, 179, 113) X(MediumSlateBlue, 123, 104, 238) \
  X(MediumSpringGreen, 0, 250, 154) X(MediumTurquoise, 72, 209, 204)                              \
  X(MediumVioletRed, 199, 21, 133) X(MidnightBlue, 25, 25, 112) X(MintCream, 245, 255, 250)       \
  X(MistyRose, 255, 228, 225) X(Moccasin, 255, 228, 181) X(NavajoWhite, 255, 222, 173)            \
  X(Navy, 0, 0, 128) X(OldLace, 253, 245, 230) X(Olive, 128, 128, 0)                              \
  X(OliveDrab, 107, 142, 35) X(Orange, 255, 165, 0) X(OrangeRed, 255, 69, 0)                      \
  X(Orchid, 218, 112, 214) X(PaleGoldenrod, 238, 232, 170) X(PaleGreen, 152, 251, 152)            \
  X(PaleTurquoise, 175, 238, 238) X(PaleVioletRed, 219, 112, 147) X(PapayaWhip, 255, 239, 213)    \
  X(PeachPuff, 255, 218, 185) X(Peru, 205, 133, 63) X(Pink, 255, 192, 203)                        \
  X(Plum, 221, 160, 221) X(PowderBlue, 176, 224, 230) X(Purple, 128, 0, 128)                      \
  X(Red, 255, 0, 0) X(RosyBrown, 188, 143, 143) X(RoyalBlue, 65, 105, 225)                        \
  X(SaddleBrown, 139, 69, 19) X(Salmon, 250, 128, 114) X(SandyBrown, 244, 164, 96)                \
  X(SeaGreen, 46, 139, 87) X(Seashell, 255, 245, 238) X(Sienna, 160, 82, 45)                      \
  X(Silver, 192, 192, 192) X(SkyBlue, 135, 206, 235) X(SlateBlue, 106, 90, 205)                   \
  X(SlateGray, 112, 128, 144) X(Snow, 255, 250, 250) X(SpringGreen, 0, 255, 127)                  \
  X(SteelBlue, 70, 130, 180) X(Tan, 210, 180, 140) X(Teal, 0, 128, 128)                           \
  X(Thistle, 216, 191, 216) X(Tomato, 255, 99, 71) X(Turquoise, 64, 224, 208)                     \
  X(Violet, 238, 130, 238) X(Wheat, 245, 222, 179) X(White, 255, 255, 255)                        \
  X(WhiteSmoke, 245, 245, 245) X(Yellow, 255, 255, 0) X(YellowGreen, 154, 205, 50)

// One variable per color, set at library start: VGABlack ... VGAAqua, CSSAliceBlue ... CSSYellowGreen.
#define KV_DECLARE_VGA(name, r, g, b) extern TRGBA VGA##name;
#define KV_DECLARE_CSS(name, r, g, b) extern TRGBA CSS##name;
KV_VGA_COLORS(KV_DECLARE_VGA)
KV_CSS_COLORS(KV_DECLARE_CSS)
#undef KV_DECLARE_VGA
#undef KV_DECLARE_CSS

// Finished lists, alive from library start to library end (null outside).
extern std::unique_ptr<TRGBAColorList> VGAColors;
extern std::unique_ptr<TRGBAColorList> CSSColors;

// Gamma 2.2, the standard whites with D65/2 selected, and both lists.
void StartColorLibrary();
// Frees the lists and the whites.
void EndColorLibrary();

}  // namespace kv
