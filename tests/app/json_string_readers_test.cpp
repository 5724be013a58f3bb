// The same string escapes through every JSON string reader of the program, with the one answer
// each gives. The settings and sharing readers share one cursor and decoder and refuse a lone
// surrogate; the engine's value output writes '?' for it and for \u0000. None produces invalid
// UTF-8.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/json_text.h"
#include "sharing/json_members.h"
#include "viewer/json_value_reader.h"

namespace kv {
namespace {

// The settings reader, on the one free text member of the settings.
std::optional<std::string> ThroughSettings(const std::string& escaped) {
  TKestovaViewerSettings settings;
  if (!settings.ReadJSON("{\"Version\":\"" + escaped + "\"}")) return std::nullopt;
  return settings.Version;
}

// The sharing layer's member reader (sign-in answers, update records, hub information).
std::optional<std::string> ThroughSharing(const std::string& escaped) {
  constexpr std::string_view names[] = {"iv"};
  std::vector<std::string> values;
  if (!ReadJSONMembers("{\"iv\":\"" + escaped + "\"}", names, values)) return std::nullopt;
  return values[0];
}

std::optional<std::string> ThroughSharedDecoder(const std::string& escaped) {
  const std::string text = escaped + "\"";
  size_t pos = 0;
  std::string out;
  if (!ReadJSONString(text, pos, &out, jcbRefused) || pos != text.size()) return std::nullopt;
  return out;
}

// The shared cursor both strict readers build on, by either rule for control bytes.
std::optional<std::string> ThroughCursor(const std::string& escaped, TJSONControlBytes controls) {
  const std::string text = " \"" + escaped + "\" ";
  TJSONTextCursor cursor(text, controls, jcmRefused);
  std::string out;
  if (!cursor.ReadString(&out) || !cursor.AtEnd()) return std::nullopt;
  return out;
}

// The engine's value output.
std::string ThroughEngine(const std::string& escaped) {
  std::string out;
  AppendDecodedJSONString(escaped, out);
  return out;
}

TEST(JSONStringReaders, EveryReaderGivesItsOneAnswer) {
  using namespace std::string_literals;
  struct TCase {
    std::string Escaped;
    std::optional<std::string> Strict;  // the settings and sharing readers and their decoder
    std::string Engine;
  };
  const TCase cases[] = {
      {R"(\ud800x)", std::nullopt, "?x"},                   // a lone high surrogate
      {R"(\udc00x)", std::nullopt, "?x"},                   // a lone low surrogate
      {R"(\ud800\u0041)", std::nullopt, "?A"},              // a high one followed by no low one
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a proper pair
      {R"(a\u0000b)", "a\0b"s, "a?b"},
      {R"(\u00e9\u20ac)", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Escaped);
    EXPECT_EQ(ThroughSharedDecoder(c.Escaped), c.Strict);
    EXPECT_EQ(ThroughCursor(c.Escaped, jcbRefused), c.Strict);
    EXPECT_EQ(ThroughCursor(c.Escaped, jcbKept), c.Strict);
    EXPECT_EQ(ThroughSettings(c.Escaped), c.Strict);
    EXPECT_EQ(ThroughSharing(c.Escaped), c.Strict);
    EXPECT_EQ(ThroughEngine(c.Escaped), c.Engine);
  }
}

// The engine's lossless rule, for output that escapes the text again, keeps the lone surrogate
// as it stands instead of encoding it.
TEST(JSONStringReaders, EngineLosslessRuleHandsBackTheLoneSurrogate) {
  const std::string raw = R"(\ud800x)";
  TKJSONStringDecoder decoder(raw, jerLossless);
  char buffer[16];
  EXPECT_EQ(decoder.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(decoder.TakeLoneSurrogate(), R"(\ud800)");
  const size_t used = decoder.Read(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, used), "x");
  EXPECT_TRUE(decoder.AtEnd());
}

}  // namespace
}  // namespace kv
