/*
 * Turns the maker's update-status answer into an update record, and the cached record back into
 * JSON. GetUpdateInformation fetches the body and hands it to ReadUpdateInformation. That function
 * checks the whole text is one object, then takes the members in MemberNames order, parses the two
 * versions and trims the version text. ToJSON writes from the same name table, so both directions
 * share one order: slots 0 and 1 are the numbers, 2 to 5 the texts.
 */
#include "sharing/update_information.h"

#include <array>
#include <charconv>

#include "platform/json_text.h"
#include "sharing/http_client.h"
#include "sharing/json_members.h"
#include "sharing/sharing_settings.h"

namespace kv {
namespace {

// Each name's index is the slot ReadJSONMembers fills in values and the slot ToJSON walks from 2,
// so reordering this table moves fields in both.
constexpr std::array<std::string_view, 6> MemberNames = {
    "CurrentVersion", "MinVersion", "VersionString", "Message", "DownloadURL", "URL",
};

// True when text is blanks, one well-formed object and blanks.
bool IsOneObject(std::string_view text) {
  TJSONTextCursor cursor(text, jcbKept, jcmRefused);
  // Peek refuses an array or scalar even when well formed, and AtEnd after SkipValue refuses a
  // second value or trailing text, as in "{} {}".
  return cursor.Peek() == '{' && cursor.SkipValue() && cursor.AtEnd();
}

// A missing member, null and a nested value (all read as empty) leave 0.
bool ReadVersion(const std::string& text, int32_t& version) {
  // Cleared first so the empty case yields 0 rather than what the record held before.
  version = 0;
  if (text.empty()) return true;
  // from_chars takes no blanks or leading "+", and reports out of range for "2147483648"; the end
  // check refuses trailing text such as "12a".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  return error == std::errc() && end == text.data() + text.size();
}

// Cuts text to at most limit bytes, dropping a UTF-8 character the cut would split.
void CutOnCharBoundary(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte of a split character, which is
  // dropped with it: a 3-byte character at bytes 63 to 65 with limit 64 gives a 63-byte text.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

}  // namespace

std::string TVLCache::ToJSON() const {
  const TVLUpdateInformation& info = UpdateInformation;
  std::string out = R"({"ClassName":"TVLCache","UpdateInformation":{"ClassName":"TVLUpdateInformation")";
  AppendJSONMember(out, "CurrentVersion", info.CurrentVersion);
  AppendJSONMember(out, "MinVersion", info.MinVersion);
  // The pointer starts at "VersionString" and advances with each of the four texts, so this list
  // must keep the table's order.
  const std::string_view* name = &MemberNames[2];
  for (const std::string* text : {&info.VersionString, &info.Message, &info.DownloadURL, &info.URL})
    AppendJSONMember(out, *name++, *text);
  out += "}}";
  return out;
}

std::optional<TVLUpdateInformation> ReadUpdateInformation(std::string_view body) {
  std::vector<std::string> values;
  if (!IsOneObject(body) || !ReadJSONMembers(body, MemberNames, values)) return std::nullopt;
  TVLUpdateInformation info;
  // A version that is not a whole number refuses the whole answer instead of leaving 0.
  if (!ReadVersion(values[0], info.CurrentVersion) || !ReadVersion(values[1], info.MinVersion))
    return std::nullopt;
  info.VersionString = std::move(values[2]);
  CutOnCharBoundary(info.VersionString, MaxVersionStringSize);
  info.Message = std::move(values[3]);
  info.DownloadURL = std::move(values[4]);
  info.URL = std::move(values[5]);
  return info;
}

std::optional<TVLUpdateInformation> GetUpdateInformation() {
  // MakerDomain is process-wide and tests change it, so the address is built on each call.
  const std::string url = "https://" + MakerDomain + std::string(UpdateStatusPath);
  int32_t status = 0;
  std::string body;
  // A failed request gives none without any parsing.
  if (!TNetwork::Request(url, status, body, {}, "GET", {}, {})) return std::nullopt;
  return ReadUpdateInformation(body);
}

}  // namespace kv
