// The update-status answer on arbitrary bytes: no crash, no hang, no read past the end. A record
// that reads has a version text within its bound, and the update cache's text of it holds an
// answer that reads back as the same record.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sharing/update_information.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught by the sanitizer.
  std::unique_ptr<char[]> text(new char[size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const std::optional<kv::TVLUpdateInformation> info = kv::ReadUpdateInformation(std::string_view(text.get(), size));
  if (!info) return 0;
  if (info->VersionString.size() > kv::MaxVersionStringSize) __builtin_trap();

  kv::TVLCache cache;
  cache.UpdateInformation = *info;
  const std::string json = cache.ToJSON();
  constexpr std::string_view Inner = "{\"ClassName\":\"TVLUpdateInformation\"";
  const size_t inner = json.find(Inner);
  if (inner == std::string::npos) __builtin_trap();
  const std::optional<kv::TVLUpdateInformation> back =
      kv::ReadUpdateInformation(std::string_view(json).substr(inner, json.size() - inner - 1));
  if (!back || back->CurrentVersion != info->CurrentVersion || back->MinVersion != info->MinVersion ||
      back->VersionString != info->VersionString || back->Message != info->Message ||
      back->DownloadURL != info->DownloadURL || back->URL != info->URL)
    __builtin_trap();
  return 0;
}
