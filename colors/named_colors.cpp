/*
 * Builds the library's process-wide color state and tears it down. The VGA and CSS variables start
 * zeroed and are filled only by StartColorLibrary, which first resets the white, sets gamma,
 * registers the standard whites and selects D65/2, then builds both finished lists.
 */
#include "colors/named_colors.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "colors/reference_whites.h"

namespace kv {

#define KV_DEFINE_VGA(name, r, g, b) constinit TRGBA VGA##name{};
#define KV_DEFINE_CSS(name, r, g, b) constinit TRGBA CSS##name{};
KV_VGA_COLORS(KV_DEFINE_VGA)
KV_CSS_COLORS(KV_DEFINE_CSS)
#undef KV_DEFINE_VGA
#undef KV_DEFINE_CSS

constinit std::unique_ptr<TRGBAColorList> VGAColors;
constinit std::unique_ptr<TRGBAColorList> CSSColors;

void TRGBAColorList::Add(const std::string& name, const TRGBA& color) {
  if (m_finished) throw std::runtime_error("This list is already finished");
  // Capacities 1, 3, 7, 15, ...: eight growths for the 140 CSS colors.
  if (m_items.size() == static_cast<size_t>(m_count)) m_items.resize(static_cast<size_t>(m_count) * 2 + 1);
  m_items[m_count] = {name, color};
  ++m_count;
}

void TRGBAColorList::Finish() {
  if (m_finished) return;
  m_finished = true;
  // Trims the capacity down to the count: for 140 CSS colors the capacity of 255 becomes 140.
  m_items.resize(m_count);
  m_items.shrink_to_fit();
}

void AddNamedColor(TRGBAColorList& list, const std::string& name, TRGBA& color, uint8_t r, uint8_t g, uint8_t b) {
  color = MakeRGBA(r, g, b, 255);
  list.Add(name, color);
}

void StartColorLibrary() {
  ClearCurrentWhiteReference();
  SetGamma(2.2f);
  RegisterStandardWhiteReferences();
  SelectWhiteReference(2, "D65");

  auto vga = std::make_unique<TRGBAColorList>();
#define KV_ADD_VGA(name, r, g, b) AddNamedColor(*vga, #name, VGA##name, r, g, b);
  KV_VGA_COLORS(KV_ADD_VGA)
#undef KV_ADD_VGA
  vga->Finish();

// Every CSS variable is set before its list is built, so Add copies final colors; passing b, g, r
// in that order yields opaque r, g, b.
#define KV_SET_CSS(name, r, g, b) CSS##name = MakeOpaqueRGBAFromBGR(b, g, r);
  KV_CSS_COLORS(KV_SET_CSS)
#undef KV_SET_CSS
  auto css = std::make_unique<TRGBAColorList>();
#define KV_ADD_CSS(name, r, g, b) css->Add(#name, CSS##name);
  KV_CSS_COLORS(KV_ADD_CSS)
#undef KV_ADD_CSS
  css->Finish();

  // The globals receive the lists only after both are finished.
  VGAColors = std::move(vga);
  CSSColors = std::move(css);
}

// Undoes start in reverse order, lists before whites.
void EndColorLibrary() {
  CSSColors.reset();
  VGAColors.reset();
  ClearCurrentWhiteReference();
  WhiteReferences.clear();
  WhiteReferences.shrink_to_fit();
}

}  // namespace kv
