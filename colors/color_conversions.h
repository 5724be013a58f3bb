#pragma once
// The edges of the conversion tree: direct routines between neighbouring spaces.
// Pure functions of their arguments, except that the RGBA - ExpandedPixel edge reads the gamma
// tables as they stand. None allocates, fails or raises.

#include "colors/color_spaces.h"
#include "colors/reference_whites.h"

namespace kv {

TRGBA ColorToRGBA(TColor color, uint8_t alpha);
TColor RGBAToColor(const TRGBA& rgba);
TFPColor ColorToFPColor(TColor color, uint16_t alpha);
TColor FPColorToColor(const TFPColor& color);
TFPColor RGBAToFPColor(const TRGBA& rgba);
TRGBA FPColorToRGBA(const TFPColor& color);

TExpandedPixel GammaExpand(const TRGBA& rgba);
TRGBA GammaCompress(const TExpandedPixel& expanded);
TExpandedPixel RGBAToExpandedPixel(const TRGBA& rgba);
TRGBA ExpandedPixelToRGBA(const TExpandedPixel& expanded);

TsRGBA RGBATosRGBA(const TRGBA& rgba);
TRGBA sRGBAToRGBA(const TsRGBA& srgba);
TLinearRGBA ExpandedPixelToLinearRGBA(const TExpandedPixel& expanded);
TExpandedPixel LinearRGBAToExpandedPixel(const TLinearRGBA& linear);
TColorF LinearRGBAToColorF(const TLinearRGBA& linear);
TLinearRGBA ColorFToLinearRGBA(const TColorF& color);
TXYZA LinearRGBAToXYZA(const TLinearRGBA& linear);
TLinearRGBA XYZAToLinearRGBA(const TXYZA& xyza);
// Both take the white explicitly and never read the current one.
TLabA XYZAToLabA(const TXYZA& xyza, const TXYZWhiteReferencePoint& white);
TXYZA LabAToXYZA(const TLabA& laba, const TXYZWhiteReferencePoint& white);
TLChA LabAToLChA(const TLabA& laba);
TLabA LChAToLabA(const TLChA& lcha);

TsRGBA HSVATosRGBA(const THSVA& hsva);
THSVA sRGBAToHSVA(const TsRGBA& srgba);
TsRGBA HSLATosRGBA(const THSLA& hsla);
THSLA sRGBAToHSLA(const TsRGBA& srgba);
TCMYKA sRGBAToCMYKA(const TsRGBA& srgba);
TsRGBA CMYKATosRGBA(const TCMYKA& cmyka);
// The one edge between two alpha-less spaces. Each is also the pair routine of its pair and is
// defined with the pair routines, on top of the edge below.
THSV HSLToHSV(const THSL& hsl);
THSL HSVToHSL(const THSV& hsv);
namespace detail {
THSV HSLToHSVEdge(const THSL& hsl);
THSL HSVToHSLEdge(const THSV& hsv);
}  // namespace detail

// Below the minimum gives the minimum, then above the maximum the maximum; NaN passes.
float EnsureRangeSingle(float value, float min, float max);
// A - trunc(A / B) * B: the sign of A.
double FloatModulo(double a, double b);

}  // namespace kv
