/*
 * Expands the KV_COLOR_PAIRS table twice. The first expansion builds a constexpr array of cells
 * that static_asserts check against the counts and against DerivePairCode. The second defines the
 * routines, each forwarding to detail::RunRoute with a pointer to its white (nullptr when it takes
 * none) and the target alpha ({} when it takes none). The s and d cells define nothing.
 */
#include "colors/color_pairs.h"

#include <string_view>

#include "colors/color_routes.h"

namespace kv {

namespace {

using detail::DerivePairCode;

struct TPairCell {
  TColorSpace Source;
  TColorSpace Target;
  char Code;
};

// #code[0] turns the cell letter into a string and takes its single char.
#define KV_PAIR_CELL(S, T, code) TPairCell{cs##S, cs##T, #code[0]},
constexpr TPairCell PairCells[] = {KV_COLOR_PAIRS(KV_PAIR_CELL)};
#undef KV_PAIR_CELL

constexpr int CountCells(char code) {
  int count = 0;
  for (const TPairCell& cell : PairCells) count += cell.Code == code ? 1 : 0;
  return count;
}

// The list holds each ordered pair of distinct spaces exactly once.
constexpr bool CoversEveryPairOnce() {
  // seen is zero-initialized, and each cell adds one to its source-target slot.
  std::array<std::array<int, ColorSpaceCount>, ColorSpaceCount> seen{};
  for (const TPairCell& cell : PairCells) {
    if (cell.Source == cell.Target) return false;
    ++seen[cell.Source][cell.Target];
  }
  for (int s = 0; s < ColorSpaceCount; ++s)
    for (int t = 0; t < ColorSpaceCount; ++t)
      if (seen[s][t] != (s == t ? 0 : 1)) return false;
  return true;
}

constexpr int CountTakingWhite() {
  int count = 0;
  for (const TPairCell& cell : PairCells)
    count += (cell.Code == 'w' || cell.Code == 'W') ? 1 : 0;
  return count;
}

// A route needs the white exactly when it joins the Lab family to a space outside it.
constexpr bool WhiteMeansCrossing() {
  for (const TPairCell& cell : PairCells) {
    if (cell.Code == 's' || cell.Code == 'd') continue;
    // A cell takes the white when its code is w or W.
    bool takesWhite = cell.Code == 'w' || cell.Code == 'W';
    if (takesWhite != detail::CrossesLabFamily(cell.Source, cell.Target)) return false;
  }
  return true;
}

static_assert(CoversEveryPairOnce());
// 22 spaces give 22 * 21 = 462 ordered pairs. The letter counts add up to 462, and 413 of them are
// cells that get routines. Editing a cell means updating these counts alongside it.
static_assert(std::size(PairCells) == 462);
static_assert(CountCells('r') == 195 && CountCells('R') == 71 && CountCells('w') == 105 && CountCells('W') == 36);
static_assert(CountCells('h') == 4 && CountCells('H') == 2 && CountCells('s') == 44 && CountCells('d') == 5);
static_assert(std::size(PairCells) - CountCells('s') - CountCells('d') == 413);
static_assert(CountTakingWhite() == 141);
static_assert(CountCells('R') + CountCells('W') + CountCells('H') == 109);
static_assert(WhiteMeansCrossing());

// The message names the offending cell, so a table edit that breaks a rule fails to compile at
// that cell.
#define KV_PAIR_CHECK(S, T, code) \
  static_assert(DerivePairCode(cs##S, cs##T) == #code[0], "matrix cell " #S " to " #T " breaks the rules");
KV_COLOR_PAIRS(KV_PAIR_CHECK)
#undef KV_PAIR_CHECK

}  // namespace

#define KV_PAIR_DEFINE_r(S, T) \
  TRecordOf<cs##T> S##To##T(TSourceOf<cs##S> source) { return detail::RunRoute<cs##S, cs##T>(source, nullptr, {}); }
#define KV_PAIR_DEFINE_h(S, T) KV_PAIR_DEFINE_r(S, T)
#define KV_PAIR_DEFINE_R(S, T)                                          \
  TRecordOf<cs##T> S##To##T(TSourceOf<cs##S> source, TAlphaOf<cs##T> alpha) { \
    return detail::RunRoute<cs##S, cs##T>(source, nullptr, alpha);      \
  }
#define KV_PAIR_DEFINE_H(S, T) KV_PAIR_DEFINE_R(S, T)
// The white arrives by value: the routine works on its own copy.
#define KV_PAIR_DEFINE_w(S, T)                                                     \
  TRecordOf<cs##T> S##To##T(TSourceOf<cs##S> source, TXYZWhiteReferencePoint white) { \
    return detail::RunRoute<cs##S, cs##T>(source, &white, {});                     \
  }
#define KV_PAIR_DEFINE_W(S, T)                                                                            \
  TRecordOf<cs##T> S##To##T(TSourceOf<cs##S> source, TXYZWhiteReferencePoint white, TAlphaOf<cs##T> alpha) { \
    return detail::RunRoute<cs##S, cs##T>(source, &white, alpha);                                         \
  }
// s and d cells expand to nothing, so no routine exists for them here.
#define KV_PAIR_DEFINE_s(S, T)
#define KV_PAIR_DEFINE_d(S, T)
#define KV_PAIR_DEFINE(S, T, code) KV_PAIR_DEFINE_##code(S, T)
KV_COLOR_PAIRS(KV_PAIR_DEFINE)

}  // namespace kv
