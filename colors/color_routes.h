#pragma once
// How a pair of spaces is converted: its route through the conversion tree, the edge routine that
// crosses each step, and the matrix code the route implies. Shared by the pair routines and the
// tagged-value dispatch; everything about a route is settled at compile time.

#include <array>
#include <cassert>

#include "colors/color_conversions.h"
#include "colors/color_pairs.h"
#include "colors/color_spaces.h"

namespace kv::detail {

// The spaces a conversion passes, source first and target last.
struct TRoute {
  std::array<TColorSpace, ColorSpaceCount> Spaces{};
  int Length = 0;

  constexpr void Push(TColorSpace space) { Spaces[Length++] = space; }
  constexpr bool Uses(TColorSpace a, TColorSpace b) const {
    for (int i = 0; i + 1 < Length; ++i)
      if ((Spaces[i] == a && Spaces[i + 1] == b) || (Spaces[i] == b && Spaces[i + 1] == a)) return true;
    return false;
  }
};

constexpr bool IsHSLSide(TColorSpace s) { return s == csHSL || s == csHSLA; }
constexpr bool IsHSVSide(TColorSpace s) { return s == csHSV || s == csHSVA; }
// The alpha-less twin directly precedes its space with alpha.
constexpr TColorSpace WithoutAlpha(TColorSpace s) {
  return ColorSpaceHasAlpha[s] ? static_cast<TColorSpace>(s - 1) : s;
}

// The one path between two spaces in the tree. Two extra edges serve only their own pairs:
// Color - FPColor directly, and HSL - HSV between the HSL and HSV pairs of spaces.
constexpr TRoute MakeRoute(TColorSpace source, TColorSpace target) {
  TRoute route;
  if ((source == csColor && target == csFPColor) || (source == csFPColor && target == csColor)) {
    route.Push(source);
    route.Push(target);
    return route;
  }
  if ((IsHSLSide(source) && IsHSVSide(target)) || (IsHSVSide(source) && IsHSLSide(target))) {
    route.Push(source);
    if (WithoutAlpha(source) != source) route.Push(WithoutAlpha(source));
    route.Push(WithoutAlpha(target));
    if (WithoutAlpha(target) != target) route.Push(target);
    return route;
  }
  // Both paths up to the hub; the route turns at the first space they share.
  TRoute up, down;
  for (TColorSpace s = source;; s = ColorSpaceParent[s]) {
    up.Push(s);
    if (ColorSpaceParent[s] == s) break;
  }
  for (TColorSpace s = target;; s = ColorSpaceParent[s]) {
    down.Push(s);
    if (ColorSpaceParent[s] == s) break;
  }
  int i = up.Length - 1, j = down.Length - 1;
  while (i > 0 && j > 0 && up.Spaces[i - 1] == down.Spaces[j - 1]) --i, --j;
  for (int k = 0; k <= i; ++k) route.Push(up.Spaces[k]);
  for (int k = j - 1; k >= 0; --k) route.Push(down.Spaces[k]);
  return route;
}

// The five pairs that have no routine of their own and are assembled by the dispatch.
constexpr bool IsDispatchOnlyPair(TColorSpace s, TColorSpace t) {
  return (s == csExpandedPixel && t == csLabA) || (s == cssRGBA && t == csRGB) ||
         (s == csLinearRGBA && t == csRGB) || (s == csHSLA && t == csHSVA) || (s == csHSVA && t == csHSLA);
}

constexpr bool CrossesLabFamily(TColorSpace s, TColorSpace t) {
  return ColorSpaceInLabFamily[s] != ColorSpaceInLabFamily[t];
}

// The matrix cell that the rules give a pair.
constexpr char DerivePairCode(TColorSpace s, TColorSpace t) {
  if (s == t) return '=';
  if (IsDispatchOnlyPair(s, t)) return 'd';
  const TRoute route = MakeRoute(s, t);
  // HSLToHSV and HSVToHSL are single edges but also the routines of their pairs.
  const bool hslHsv = route.Uses(csHSL, csHSV);
  if (route.Length == 2 && !hslHsv) return 's';
  char code = hslHsv ? 'h' : route.Uses(csXYZA, csLabA) ? 'w' : 'r';
  if (!ColorSpaceHasAlpha[s] && ColorSpaceHasAlpha[t]) code = static_cast<char>(code - 'a' + 'A');
  return code;
}

template <TColorSpace S, TColorSpace T>
inline constexpr TRoute RouteOf = MakeRoute(S, T);

// Crossing one edge in its direction of travel. An alpha-less space gains an opaque alpha on
// its first edge; whoever asked for a route with an alpha argument overwrites it at the end.
template <TColorSpace A, TColorSpace B>
struct TEdge;

#define KV_EDGE(A, B, call)                                                                      \
  template <>                                                                                    \
  struct TEdge<cs##A, cs##B> {                                                                   \
    static TRecordOf<cs##B> Apply(TSourceOf<cs##A> s, [[maybe_unused]] const TXYZWhiteReferencePoint* white) { \
      return call;                                                                               \
    }                                                                                            \
  };
KV_EDGE(Color, RGBA, ColorToRGBA(s, 255))
KV_EDGE(RGBA, Color, RGBAToColor(s))
KV_EDGE(Color, FPColor, ColorToFPColor(s, 65535))
KV_EDGE(FPColor, Color, FPColorToColor(s))
KV_EDGE(FPColor, RGBA, FPColorToRGBA(s))
KV_EDGE(RGBA, FPColor, RGBAToFPColor(s))
KV_EDGE(RGB, RGBA, RGBToRGBA(s, 255))
KV_EDGE(RGBA, RGB, RGBAToRGB(s))
KV_EDGE(RGBA, sRGBA, RGBATosRGBA(s))
KV_EDGE(sRGBA, RGBA, sRGBAToRGBA(s))
KV_EDGE(sRGB, sRGBA, sRGBTosRGBA(s, 1.0f))
KV_EDGE(sRGBA, sRGB, sRGBATosRGB(s))
KV_EDGE(sRGBA, HSVA, sRGBAToHSVA(s))
KV_EDGE(HSVA, sRGBA, HSVATosRGBA(s))
KV_EDGE(sRGBA, HSLA, sRGBAToHSLA(s))
KV_EDGE(HSLA, sRGBA, HSLATosRGBA(s))
KV_EDGE(sRGBA, CMYKA, sRGBAToCMYKA(s))
KV_EDGE(CMYKA, sRGBA, CMYKATosRGBA(s))
KV_EDGE(HSV, HSVA, HSVToHSVA(s, 1.0f))
KV_EDGE(HSVA, HSV, HSVAToHSV(s))
KV_EDGE(HSL, HSLA, HSLToHSLA(s, 1.0f))
KV_EDGE(HSLA, HSL, HSLAToHSL(s))
KV_EDGE(CMYK, CMYKA, CMYKToCMYKA(s, 1.0f))
KV_EDGE(CMYKA, CMYK, CMYKAToCMYK(s))
KV_EDGE(HSL, HSV, HSLToHSVEdge(s))
KV_EDGE(HSV, HSL, HSVToHSLEdge(s))
KV_EDGE(RGBA, ExpandedPixel, RGBAToExpandedPixel(s))
KV_EDGE(ExpandedPixel, RGBA, ExpandedPixelToRGBA(s))
KV_EDGE(ExpandedPixel, LinearRGBA, ExpandedPixelToLinearRGBA(s))
KV_EDGE(LinearRGBA, ExpandedPixel, LinearRGBAToExpandedPixel(s))
KV_EDGE(LinearRGB, LinearRGBA, LinearRGBToLinearRGBA(s, 1.0f))
KV_EDGE(LinearRGBA, LinearRGB, LinearRGBAToLinearRGB(s))
KV_EDGE(LinearRGBA, ColorF, LinearRGBAToColorF(s))
KV_EDGE(ColorF, LinearRGBA, ColorFToLinearRGBA(s))
KV_EDGE(LinearRGBA, XYZA, LinearRGBAToXYZA(s))
KV_EDGE(XYZA, LinearRGBA, XYZAToLinearRGBA(s))
KV_EDGE(XYZ, XYZA, XYZToXYZA(s, 1.0f))
KV_EDGE(XYZA, XYZ, XYZAToXYZ(s))
KV_EDGE(XYZA, LabA, (assert(white), XYZAToLabA(s, *white)))
KV_EDGE(LabA, XYZA, (assert(white), LabAToXYZA(s, *white)))
KV_EDGE(Lab, LabA, LabToLabA(s, 1.0f))
KV_EDGE(LabA, Lab, LabAToLab(s))
KV_EDGE(LabA, LChA, LabAToLChA(s))
KV_EDGE(LChA, LabA, LChAToLabA(s))
KV_EDGE(LCh, LChA, LChToLChA(s, 1.0f))
KV_EDGE(LChA, LCh, LChAToLCh(s))
#undef KV_EDGE

template <TColorSpace S, TColorSpace T, int I>
TRecordOf<T> Walk(TSourceOf<RouteOf<S, T>.Spaces[I]> value, const TXYZWhiteReferencePoint* white) {
  constexpr TRoute route = RouteOf<S, T>;
  if constexpr (I + 1 == route.Length) {
    return value;
  } else {
    return Walk<S, T, I + 1>(TEdge<route.Spaces[I], route.Spaces[I + 1]>::Apply(value, white), white);
  }
}

// The chain of edges from S to T. The white is read only where the route crosses XYZA - LabA;
// the alpha is written last when S has none and T has one, unchanged and unrounded.
template <TColorSpace S, TColorSpace T>
TRecordOf<T> RunRoute(TSourceOf<S> source, const TXYZWhiteReferencePoint* white, TAlphaOf<T> alpha) {
  TRecordOf<T> result = Walk<S, T, 0>(source, white);
  if constexpr (!SpaceHasAlpha<S> && SpaceHasAlpha<T>) SetAlpha<T>(result, alpha);
  return result;
}

}  // namespace kv::detail
