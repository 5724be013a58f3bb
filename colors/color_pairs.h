/*
 * Declares one function per ordered pair whose cell is r, h, R, H, w or W, named by joining source
 * and target with To, as in RGBToHSL. KV_COLOR_PAIRS is the one list of pairs and cells. This
 * header expands it into declarations, and color_pairs.cpp expands it again into definitions and
 * compile-time checks. TSourceOf fixes the source parameter type for every routine. The cell
 * letter alone decides whether a white parameter, an alpha parameter, both or neither follow the
 * source.
 */
#pragma once
// A conversion routine for every ordered pair of color spaces that is not a single edge: the one
// route between the two spaces through the conversion tree, edge by edge. Pure functions; those
// that cross the RGBA - ExpandedPixel edge read the gamma tables as they stand.

#include <type_traits>

#include "colors/color_conversions.h"
#include "colors/color_spaces.h"
#include "colors/reference_whites.h"

namespace kv {

// How a routine takes its source: a TColor by value, a record by constant reference.
template <TColorSpace S>
using TSourceOf = std::conditional_t<std::is_integral_v<TRecordOf<S>>, TRecordOf<S>, const TRecordOf<S>&>;

// Every ordered pair of distinct spaces, rows by source, with its cell of the conversion matrix:
//   r  a routine on the tree route;   w  the same, taking the reference white;
//   h  a routine using the direct HSL - HSV edge instead;
//   R, W, H  as the small letter, also taking the alpha of an alpha-less source's result;
//   s  no routine: the pair is one edge;   d  no routine: the tagged-value dispatch converts it.
// Each cell is checked at compile time against the rules (color_routes.h, color_pairs.cpp).
#define KV_COLOR_PAIRS(X) \
  /* Color */ \
  X(Color, ColorF, R) X(Color, FPColor, s) X(Color, RGB, r) X(Color, RGBA, s) \
  X(Color, ExpandedPixel, R) X(Color, sRGB, r) X(Color, sRGBA, R) X(Color, LinearRGB, r) \
  X(Color, LinearRGBA, R) X(Color, XYZ, r) X(Color, XYZA, R) X(Color, Lab, w) X(Color, LabA, W) \
  X(Color, HSL, r) X(Color, HSLA, R) X(Color, HSV, r) X(Color, HSVA, R) X(Color, CMYK, r) \
  X(Color, CMYKA, R) X(Color, LCh, w) X(Color, LChA, W) \
  /* ColorF */ \
  X(ColorF, Color, r) X(ColorF, FPColor, r) X(ColorF, RGB, r) X(ColorF, RGBA, r) \
  X(ColorF, ExpandedPixel, r) X(ColorF, sRGB, r) X(ColorF, sRGBA, r) X(ColorF, LinearRGB, r) \
  X(ColorF, LinearRGBA, s) X(ColorF, XYZ, r) X(ColorF, XYZA, r) X(ColorF, Lab, w) X(ColorF, LabA, w) \
  X(ColorF, HSL, r) X(ColorF, HSLA, r) X(ColorF, HSV, r) X(ColorF, HSVA, r) X(ColorF, CMYK, r) \
  X(ColorF, CMYKA, r) X(ColorF, LCh, w) X(ColorF, LChA, w) \
  /* FPColor */ \
  X(FPColor, Color, s) X(FPColor, ColorF, r) X(FPColor, RGB, r) X(FPColor, RGBA, s) \
  X(FPColor, ExpandedPixel, r) X(FPColor, sRGB, r) X(FPColor, sRGBA, r) X(FPColor, LinearRGB, r) \
  X(FPColor, LinearRGBA, r) X(FPColor, XYZ, r) X(FPColor, XYZA, r) X(FPColor, Lab, w) \
  X(FPColor, LabA, w) X(FPColor, HSL, r) X(FPColor, HSLA, r) X(FPColor, HSV, r) X(FPColor, HSVA, r) \
  X(FPColor, CMYK, r) X(FPColor, CMYKA, r) X(FPColor, LCh, w) X(FPColor, LChA, w) \
  /* RGB */ \
  X(RGB, Color, r) X(RGB, ColorF, R) X(RGB, FPColor, R) X(RGB, RGBA, s) X(RGB, ExpandedPixel, R) \
  X(RGB, sRGB, r) X(RGB, sRGBA, R) X(RGB, LinearRGB, r) X(RGB, LinearRGBA, R) X(RGB, XYZ, r) \
  X(RGB, XYZA, R) X(RGB, Lab, w) X(RGB, LabA, W) X(RGB, HSL, r) X(RGB, HSLA, R) X(RGB, HSV, r) \
  X(RGB, HSVA, R) X(RGB, CMYK, r) X(RGB, CMYKA, R) X(RGB, LCh, w) X(RGB, LChA, W) \
  /* RGBA */ \
  X(RGBA, Color, s) X(RGBA, ColorF, r) X(RGBA, FPColor, s) X(RGBA, RGB, s) X(RGBA, ExpandedPixel, s) \
  X(RGBA, sRGB, r) X(RGBA, sRGBA, s) X(RGBA, LinearRGB, r) X(RGBA, LinearRGBA, r) X(RGBA, XYZ, r) \
  X(RGBA, XYZA, r) X(RGBA, Lab, w) X(RGBA, LabA, w) X(RGBA, HSL, r) X(RGBA, HSLA, r) X(RGBA, HSV, r) \
  X(RGBA, HSVA, r) X(RGBA, CMYK, r) X(RGBA, CMYKA, r) X(RGBA, LCh, w) X(RGBA, LChA, w) \
  /* ExpandedPixel */ \
  X(ExpandedPixel, Color, r) X(ExpandedPixel, ColorF, r) X(ExpandedPixel, FPColor, r) \
  X(ExpandedPixel, RGB, r) X(ExpandedPixel, RGBA, s) X(ExpandedPixel, sRGB, r) \
  X(ExpandedPixel, sRGBA, r) X(ExpandedPixel, LinearRGB, r) X(ExpandedPixel, LinearRGBA, s) \
  X(ExpandedPixel, XYZ, r) X(ExpandedPixel, XYZA, r) X(ExpandedPixel, Lab, w) X(ExpandedPixel, LabA, d) \
  X(ExpandedPixel, HSL, r) X(ExpandedPixel, HSLA, r) X(ExpandedPixel, HSV, r) X(ExpandedPixel, HSVA, r) \
  X(ExpandedPixel, CMYK, r) X(ExpandedPixel, CMYKA, r) X(ExpandedPixel, LCh, w) \
  X(ExpandedPixel, LChA, w) \
  /* sRGB */ \
  X(sRGB, Color, r) X(sRGB, ColorF, R) X(sRGB, FPColor, R) X(sRGB, RGB, r) X(sRGB, RGBA, R) \
  X(sRGB, ExpandedPixel, R) X(sRGB, sRGBA, s) X(sRGB, LinearRGB, r) X(sRGB, LinearRGBA, R) \
  X(sRGB, XYZ, r) X(sRGB, XYZA, R) X(sRGB, Lab, w) X(sRGB, LabA, W) X(sRGB, HSL, r) X(sRGB, HSLA, R) \
  X(sRGB, HSV, r) X(sRGB, HSVA, R) X(sRGB, CMYK, r) X(sRGB, CMYKA, R) X(sRGB, LCh, w) X(sRGB, LChA, W) \
  /* sRGBA */ \
  X(sRGBA, Color, r) X(sRGBA, ColorF, r) X(sRGBA, FPColor, r) X(sRGBA, RGB, d) X(sRGBA, RGBA, s) \
  X(sRGBA, ExpandedPixel, r) X(sRGBA, sRGB, s) X(sRGBA, LinearRGB, r) X(sRGBA, LinearRGBA, r) \
  X(sRGBA, XYZ, r) X(sRGBA, XYZA, r) X(sRGBA, Lab, w) X(sRGBA, LabA, w) X(sRGBA, HSL, r) \
  X(sRGBA, HSLA, s) X(sRGBA, HSV, r) X(sRGBA, HSVA, s) X(sRGBA, CMYK, r) X(sRGBA, CMYKA, s) \
  X(sRGBA, LCh, w) X(sRGBA, LChA, w) \
  /* LinearRGB */ \
  X(LinearRGB, Color, r) X(LinearRGB, ColorF, R) X(LinearRGB, FPColor, R) X(LinearRGB, RGB, r) \
  X(LinearRGB, RGBA, R) X(LinearRGB, ExpandedPixel, R) X(LinearRGB, sRGB, r) X(LinearRGB, sRGBA, R) \
  X(LinearRGB, LinearRGBA, s) X(LinearRGB, XYZ, r) X(LinearRGB, XYZA, R) X(LinearRGB, Lab, w) \
  X(LinearRGB, LabA, W) X(LinearRGB, HSL, r) X(LinearRGB, HSLA, R) X(LinearRGB, HSV, r) \
  X(LinearRGB, HSVA, R) X(LinearRGB, CMYK, r) X(LinearRGB, CMYKA, R) X(LinearRGB, LCh, w) \
  X(LinearRGB, LChA, W) \
  /* LinearRGBA */ \
  X(LinearRGBA, Color, r) X(LinearRGBA, ColorF, s) X(LinearRGBA, FPColor, r) X(LinearRGBA, RGB, d) \
  X(LinearRGBA, RGBA, r) X(LinearRGBA, ExpandedPixel, s) X(LinearRGBA, sRGB, r) X(LinearRGBA, sRGBA, r) \
  X(LinearRGBA, LinearRGB, s) X(LinearRGBA, XYZ, r) X(LinearRGBA, XYZA, s) X(LinearRGBA, Lab, w) \
  X(LinearRGBA, LabA, w) X(LinearRGBA, HSL, r) X(LinearRGBA, HSLA, r) X(LinearRGBA, HSV, r) \
  X(LinearRGBA, HSVA, r) X(LinearRGBA, CMYK, r) X(LinearRGBA, CMYKA, r) X(LinearRGBA, LCh, w) \
  X(LinearRGBA, LChA, w) \
  /* XYZ */ \
  X(XYZ, Color, r) X(XYZ, ColorF, R) X(XYZ, FPColor, R) X(XYZ, RGB, r) X(XYZ, RGBA, R) \
  X(XYZ, ExpandedPixel, R) X(XYZ, sRGB, r) X(XYZ, sRGBA, R) X(XYZ, LinearRGB, r) X(XYZ, LinearRGBA, R) \
  X(XYZ, XYZA, s) X(XYZ, Lab, w) X(XYZ, LabA, W) X(XYZ, HSL, r) X(XYZ, HSLA, R) X(XYZ, HSV, r) \
  X(XYZ, HSVA, R) X(XYZ, CMYK, r) X(XYZ, CMYKA, R) X(XYZ, LCh, w) X(XYZ, LChA, W) \
  /* XYZA */ \
  X(XYZA, Color, r) X(XYZA, ColorF, r) X(XYZA, FPColor, r) X(XYZA, RGB, r) X(XYZA, RGBA, r) \
  X(XYZA, ExpandedPixel, r) X(XYZA, sRGB, r) X(XYZA, sRGBA, r) X(XYZA, LinearRGB, r) \
  X(XYZA, LinearRGBA, s) X(XYZA, XYZ, s) X(XYZA, Lab, w) X(XYZA, LabA, s) X(XYZA, HSL, r) \
  X(XYZA, HSLA, r) X(XYZA, HSV, r) X(XYZA, HSVA, r) X(XYZA, CMYK, r) X(XYZA, CMYKA, r) X(XYZA, LCh, w) \
  X(XYZA, LChA, w) \
  /* Lab */ \
  X(Lab, Color, w) X(Lab, ColorF, W) X(Lab, FPColor, W) X(Lab, RGB, w) X(Lab, RGBA, W) \
  X(Lab, ExpandedPixel, W) X(Lab, sRGB, w) X(Lab, sRGBA, W) X(Lab, LinearRGB, w) X(Lab, LinearRGBA, W) \
  X(Lab, XYZ, w) X(Lab, XYZA, W) X(Lab, LabA, s) X(Lab, HSL, w) X(Lab, HSLA, W) X(Lab, HSV, w) \
  X(Lab, HSVA, W) X(Lab, CMYK, w) X(Lab, CMYKA, W) X(Lab, LCh, r) X(Lab, LChA, R) \
  /* LabA */ \
  X(LabA, Color, w) X(LabA, ColorF, w) X(LabA, FPColor, w) X(LabA, RGB, w) X(LabA, RGBA, w) \
  X(LabA, ExpandedPixel, w) X(LabA, sRGB, w) X(LabA, sRGBA, w) X(LabA, LinearRGB, w) \
  X(LabA, LinearRGBA, w) X(LabA, XYZ, w) X(LabA, XYZA, s) X(LabA, Lab, s) X(LabA, HSL, w) \
  X(LabA, HSLA, w) X(LabA, HSV, w) X(LabA, HSVA, w) X(LabA, CMYK, w) X(LabA, CMYKA, w) X(LabA, LCh, r) \
  X(LabA, LChA, s) \
  /* HSL */ \
  X(HSL, Color, r) X(HSL, ColorF, R) X(HSL, FPColor, R) X(HSL, RGB, r) X(HSL, RGBA, R) \
  X(HSL, ExpandedPixel, R) X(HSL, sRGB, r) X(HSL, sRGBA, R) X(HSL, LinearRGB, r) X(HSL, LinearRGBA, R) \
  X(HSL, XYZ, r) X(HSL, XYZA, R) X(HSL, Lab, w) X(HSL, LabA, W) X(HSL, HSLA, s) X(HSL, HSV, h) \
  X(HSL, HSVA, H) X(HSL, CMYK, r) X(HSL, CMYKA, R) X(HSL, LCh, w) X(HSL, LChA, W) \
  /* HSLA */ \
  X(HSLA, Color, r) X(HSLA, ColorF, r) X(HSLA, FPColor, r) X(HSLA, RGB, r) X(HSLA, RGBA, r) \
  X(HSLA, ExpandedPixel, r) X(HSLA, sRGB, r) X(HSLA, sRGBA, s) X(HSLA, LinearRGB, r) \
  X(HSLA, LinearRGBA, r) X(HSLA, XYZ, r) X(HSLA, XYZA, r) X(HSLA, Lab, w) X(HSLA, LabA, w) \
  X(HSLA, HSL, s) X(HSLA, HSV, h) X(HSLA, HSVA, d) X(HSLA, CMYK, r) X(HSLA, CMYKA, r) X(HSLA, LCh, w) \
  X(HSLA, LChA, w) \
  /* HSV */ \
  X(HSV, Color, r) X(HSV, ColorF, R) X(HSV, FPColor, R) X(HSV, RGB, r) X(HSV, RGBA, R) \
  X(HSV, ExpandedPixel, R) X(HSV, sRGB, r) X(HSV, sRGBA, R) X(HSV, LinearRGB, r) X(HSV, LinearRGBA, R) \
  X(HSV, XYZ, r) X(HSV, XYZA, R) X(HSV, Lab, w) X(HSV, LabA, W) X(HSV, HSL, h) X(HSV, HSLA, H) \
  X(HSV, HSVA, s) X(HSV, CMYK, r) X(HSV, CMYKA, R) X(HSV, LCh, w) X(HSV, LChA, W) \
  /* HSVA */ \
  X(HSVA, Color, r) X(HSVA, ColorF, r) X(HSVA, FPColor, r) X(HSVA, RGB, r) X(HSVA, RGBA, r) \
  X(HSVA, ExpandedPixel, r) X(HSVA, sRGB, r) X(HSVA, sRGBA, s) X(HSVA, LinearRGB, r) \
  X(HSVA, LinearRGBA, r) X(HSVA, XYZ, r) X(HSVA, XYZA, r) X(HSVA, Lab, w) X(HSVA, LabA, w) \
  X(HSVA, HSL, h) X(HSVA, HSLA, d) X(HSVA, HSV, s) X(HSVA, CMYK, r) X(HSVA, CMYKA, r) X(HSVA, LCh, w) \
  X(HSVA, LChA, w) \
  /* CMYK */ \
  X(CMYK, Color, r) X(CMYK, ColorF, R) X(CMYK, FPColor, R) X(CMYK, RGB, r) X(CMYK, RGBA, R) \
  X(CMYK, ExpandedPixel, R) X(CMYK, sRGB, r) X(CMYK, sRGBA, R) X(CMYK, LinearRGB, r) \
  X(CMYK, LinearRGBA, R) X(CMYK, XYZ, r) X(CMYK, XYZA, R) X(CMYK, Lab, w) X(CMYK, LabA, W) \
  X(CMYK, HSL, r) X(CMYK, HSLA, R) X(CMYK, HSV, r) X(CMYK, HSVA, R) X(CMYK, CMYKA, s) X(CMYK, LCh, w) \
  X(CMYK, LChA, W) \
  /* CMYKA */ \
  X(CMYKA, Color, r) X(CMYKA, ColorF, r) X(CMYKA, FPColor, r) X(CMYKA, RGB, r) X(CMYKA, RGBA, r) \
  X(CMYKA, ExpandedPixel, r) X(CMYKA, sRGB, r) X(CMYKA, sRGBA, s) X(CMYKA, LinearRGB, r) \
  X(CMYKA, LinearRGBA, r) X(CMYKA, XYZ, r) X(CMYKA, XYZA, r) X(CMYKA, Lab, w) X(CMYKA, LabA, w) \
  X(CMYKA, HSL, r) X(CMYKA, HSLA, r) X(CMYKA, HSV, r) X(CMYKA, HSVA, r) X(CMYKA, CMYK, s) \
  X(CMYKA, LCh, w) X(CMYKA, LChA, w) \
  /* LCh */ \
  X(LCh, Color, w) X(LCh, ColorF, W) X(LCh, FPColor, W) X(LCh, RGB, w) X(LCh, RGBA, W) \
  X(LCh, ExpandedPixel, W) X(LCh, sRGB, w) X(LCh, sRGBA, W) X(LCh, LinearRGB, w) X(LCh, LinearRGBA, W) \
  X(LCh, XYZ, w) X(LCh, XYZA, W) X(LCh, Lab, r) X(LCh, LabA, R) X(LCh, HSL, w) X(LCh, HSLA, W) \
  X(LCh, HSV, w) X(LCh, HSVA, W) X(LCh, CMYK, w) X(LCh, CMYKA, W) X(LCh, LChA, s) \
  /* LChA */ \
  X(LChA, Color, w) X(LChA, ColorF, w) X(LChA, FPColor, w) X(LChA, RGB, w) X(LChA, RGBA, w) \
  X(LChA, ExpandedPixel, w) X(LChA, sRGB, w) X(LChA, sRGBA, w) X(LChA, LinearRGB, w) \
  X(LChA, LinearRGBA, w) X(LChA, XYZ, w) X(LChA, XYZA, w) X(LChA, Lab, r) X(LChA, LabA, s) \
  X(LChA, HSL, w) X(LChA, HSLA, w) X(LChA, HSV, w) X(LChA, HSVA, w) X(LChA, CMYK, w) X(LChA, CMYKA, w) \
  X(LChA, LCh, s)

// The routines' parameters: the source, the white (w, W), the target's alpha (R, W, H).
#define KV_PAIR_DECLARE_r(S, T) TRecordOf<cs##T> S##To##T(TSourceOf<cs##S> source);
// An h routine has the same parameters as an r routine; only the route RunRoute takes differs.
#define KV_PAIR_DECLARE_h(S, T) KV_PAIR_DECLARE_r(S, T)
// An R routine adds a trailing alpha of the target's alpha type. Under it, X(Color, ColorF, R)
// declares ColorToColorF(TSourceOf<csColor> source, TAlphaOf<csColorF> alpha).
#define KV_PAIR_DECLARE_R(S, T) TRecordOf<cs##T> S##To##T(TSourceOf<cs##S> source, TAlphaOf<cs##T> alpha);
// An H routine has the same parameters as an R routine. This covers the HSL to HSVA and HSV to
// HSLA pairs.
#define KV_PAIR_DECLARE_H(S, T) KV_PAIR_DECLARE_R(S, T)
// A w routine takes the white as its second parameter, by value, so the caller's white is never
// touched.
#define KV_PAIR_DECLARE_w(S, T) TRecordOf<cs##T> S##To##T(TSourceOf<cs##S> source, TXYZWhiteReferencePoint white);
// In a W routine the white comes before the alpha. Under it, X(RGB, LabA, W) declares
// RGBToLabA(source, white, alpha).
#define KV_PAIR_DECLARE_W(S, T) \
  TRecordOf<cs##T> S##To##T(TSourceOf<cs##S> source, TXYZWhiteReferencePoint white, TAlphaOf<cs##T> alpha);
// An s cell declares nothing. Its pair is one of the edge functions in color_conversions.h, such
// as ColorToRGBA.
#define KV_PAIR_DECLARE_s(S, T)
// A d cell declares nothing either, for example for ExpandedPixel to LabA or sRGBA to RGB.
#define KV_PAIR_DECLARE_d(S, T)
// Token pasting picks the macro for the cell letter: X(Color, RGB, r) becomes
// KV_PAIR_DECLARE_r(Color, RGB). A letter with no matching macro leaves an undefined name and
// fails to compile.
#define KV_PAIR_DECLARE(S, T, code) KV_PAIR_DECLARE_##code(S, T)
// After the expansion the helper macros are undefined, so includers keep only KV_COLOR_PAIRS,
// which color_pairs.cpp expands with its own KV_PAIR_DEFINE family.
KV_COLOR_PAIRS(KV_PAIR_DECLARE)
#undef KV_PAIR_DECLARE
#undef KV_PAIR_DECLARE_r
#undef KV_PAIR_DECLARE_h
#undef KV_PAIR_DECLARE_R
#undef KV_PAIR_DECLARE_H
#undef KV_PAIR_DECLARE_w
#undef KV_PAIR_DECLARE_W
#undef KV_PAIR_DECLARE_s
#undef KV_PAIR_DECLARE_d

}  // namespace kv
