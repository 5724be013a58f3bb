#pragma once
// The update information the maker's web host gives about the newest and the oldest supported
// release, and the JSON text of the update cache that keeps the last one. Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The update record; its members are also those of the update-status answer.
struct TVLUpdateInformation {
  int32_t CurrentVersion = 0;  // the newest release
  int32_t MinVersion = 0;      // the oldest release still supported
  std::string VersionString;   // the newest release's version text
  std::string Message;
  std::string DownloadURL;
  std::string URL;  // the page the update prompts open
};

// The update cache record: the last update information received.
struct TVLCache {
  TVLUpdateInformation UpdateInformation;

  // The record as JSON, each object's "ClassName" before its members. UTF-8 as received.
  [[nodiscard]] std::string ToJSON() const;
};

// The update-status path on the maker's host.
inline constexpr std::string_view UpdateStatusPath = "/update-status/viewer-win64";

// The longest version text kept: it is shown whole in the "new version" box, and a real one is
// a few characters long.
inline constexpr size_t MaxVersionStringSize = 64;

// Reads an update-status answer: exactly one JSON object (blanks around it allowed), members
// named like the record's fields ignoring letter case, the first of a repeated name counting,
// other members ignored. None for any other text, or a version that is no 32-bit integer. A
// longer VersionString is cut to MaxVersionStringSize bytes, never inside a UTF-8 character.
[[nodiscard]] std::optional<TVLUpdateInformation> ReadUpdateInformation(std::string_view body);

// Asks "https://" + MakerDomain + UpdateStatusPath. None without an answer, for a status above
// 299 or an answer ReadUpdateInformation refuses. Blocks; called from a worker thread.
[[nodiscard]] std::optional<TVLUpdateInformation> GetUpdateInformation();

}  // namespace kv
