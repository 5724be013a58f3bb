#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv {
namespace {

using namespace std::string_literals;

// Reads text as the string after an opening quote; the decoded text when it reads.
std::optional<std::string> Decode(const std::string& text, TJSONControlBytes controls, size_t* end = nullptr) {
  size_t pos = 0;
  std::string out;
  if (!ReadJSONString(text, pos, &out, controls)) return std::nullopt;
  if (end) *end = pos;
  return out;
}

TEST(JSONText, DecodesEveryEscape) {
  const struct {
    std::string Text;
    std::string Decoded;
  } cases[] = {
      {R"(plain")", "plain"},
      {R"(")", ""},
      {R"(\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00E9\u20ac")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"(\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"(\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},  // the last code point
      {R"(a\u0000b")", "a\0b"s},
      {"\xC3\xA9\"", "\xC3\xA9"},  // raw UTF-8 as it stands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    size_t end = 0;
    EXPECT_EQ(Decode(c.Text, jcbRefused, &end), c.Decoded);
    EXPECT_EQ(end, c.Text.size());
  }
}

TEST(JSONText, StopsJustAfterTheClosingQuoteAndAppends) {
  const std::string text = R"(ab"cd")";
  size_t pos = 0;
  std::string out = "x";
  ASSERT_TRUE(ReadJSONString(text, pos, &out, jcbRefused));
  EXPECT_EQ(out, "xab");
  EXPECT_EQ(pos, 3u);
  // Without an output the string is only checked.
  pos = 0;
  EXPECT_TRUE(ReadJSONString(text, pos, nullptr, jcbRefused));
  EXPECT_EQ(pos, 3u);
  pos = 0;
  EXPECT_FALSE(ReadJSONString(R"(\ud800")", pos, nullptr, jcbRefused));
}

TEST(JSONText, RefusesWhatNoRuleReads) {
  for (const std::string text : {
           R"(open)", R"(open\)", R"(\x")", R"(\u12")", R"(\u12g4")", R"(\u+123")",
           R"(\ud800x")", R"(\ud800")", R"(\udc00")", R"(\udfff\ud800")", R"(\ud800\u0041")",
           R"(\ud800\ud800")", R"(\ud800\n")", R"(\ud800\u")",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Decode(text, jcbRefused), std::nullopt);
    EXPECT_EQ(Decode(text, jcbKept), std::nullopt);
  }
}

TEST(JSONText, ControlBytesByTheRule) {
  const std::string text = "a\tb\x01\"";
  EXPECT_EQ(Decode(text, jcbRefused), std::nullopt);
  EXPECT_EQ(Decode(text, jcbKept), "a\tb\x01");
}

TEST(JSONText, EncodesEachLengthOfUTF8) {
  const struct {
    uint32_t CodePoint;
    std::string Bytes;
  } cases[] = {
      {0x41, "A"},           {0x7F, "\x7F"},         {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendUTF8(out, c.CodePoint);
    EXPECT_EQ(out, c.Bytes) << c.CodePoint;
  }
}

}  // namespace
}  // namespace kv
