// The settings reader on arbitrary text: no crash, no hang, no read past the end; what it reads
// writes a text that reads back to the same settings, and that text is a fixed point.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught by the sanitizer.
  std::unique_ptr<char[]> text(new char[size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  kv::TKestovaViewerSettings settings;
  if (!settings.ReadJSON(std::string_view(text.get(), size))) return 0;
  // Read lists are never longer than the limit allows, however long the text's list was.
  if (settings.Recent.List.size() > size_t(std::max(settings.Recent.Limit(), kv::TKestovaViewerRecentSettings::DefaultLimit)))
    __builtin_trap();
  const std::string written = settings.ToJSON();
  kv::TKestovaViewerSettings again;
  // A fresh object has the limit 0; give it the same, so the list is trimmed alike.
  again.Recent.SetLimit(settings.Recent.Limit());
  if (!again.ReadJSON(written)) __builtin_trap();
  if (again.ToJSON() != written) __builtin_trap();
  return 0;
}
