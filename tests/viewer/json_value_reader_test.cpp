#include "viewer/json_value_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

// The input in a block of exactly its size, so a read past the end is a sanitizer error.
class TExactText {
 public:
  explicit TExactText(std::string_view text) : m_size(text.size()), m_data(new char[text.size() ? text.size() : 1]) {
    std::copy(text.begin(), text.end(), m_data.get());
  }
  const char* Begin() const { return m_data.get(); }
  const char* End() const { return m_data.get() + m_size; }

 private:
  size_t m_size;
  std::unique_ptr<char[]> m_data;
};

std::string Decoded(std::string_view raw) {
  std::string out;
  AppendDecodedJSONString(raw, out);
  return out;
}

TEST(ReadJSONScalar, Cases) {
  struct Case {
    std::string input;
    TKJSONValueKind kind;
    std::string raw;
    char separator;
    int next;  // offset of Next, -1 for none
  };
  const Case cases[] = {
      {"\"abc\",1", jvkString, "abc", ',', 6},
      {"  12 ]", jvkNumber, "12", ']', -1},
      {"-0.5e+3}x", jvkNumber, "-0.5e+3", '}', 8},
      {"0,", jvkNumber, "0", ',', -1},
      {"1 2,3", jvkNumber, "1", ',', 4},  // bytes before the separator are passed over
      {"true ,x", jvkBoolean, "true", ',', 6},
      {"false}", jvkBoolean, "false", '}', -1},
      {"null,x", jvkNull, "", ',', 5},
      {"\"a\\\"b\" : 1", jvkString, "a\\\"b", ':', 8},
      {"\"x\"", jvkString, "x", 0, -1},  // no separator before the end
      {"7", jvkNumber, "7", 0, -1},
      // Values that cannot be read.
      {"012,", jvkUnknown, "", 0, -1},
      {"-012,", jvkUnknown, "", 0, -1},
      {"tru,", jvkUnknown, "", 0, -1},
      {"truex,", jvkUnknown, "", 0, -1},
      {"nul", jvkUnknown, "", 0, -1},
      {"\"abc", jvkUnknown, "", 0, -1},
      {"\"ab\\\"", jvkUnknown, "", 0, -1},
      {"\"ab\\", jvkUnknown, "", 0, -1},
      {"+1,", jvkUnknown, "", 0, -1},
      {".5,", jvkUnknown, "", 0, -1},
      {"'a',", jvkUnknown, "", 0, -1},
      {"", jvkUnknown, "", 0, -1},
      {"   ", jvkUnknown, "", 0, -1},
      {std::string("\"ab\0cd\",", 8), jvkUnknown, "", 0, -1},  // a NUL byte ends the text
  };
  for (const Case& c : cases) {
    const TExactText text(c.input);
    const TKJSONScalar value = ReadJSONScalar(text.Begin(), text.End());
    SCOPED_TRACE(c.input);
    EXPECT_EQ(value.Kind, c.kind);
    EXPECT_EQ(value.Raw, c.raw);
    EXPECT_EQ(value.Separator, c.separator);
    EXPECT_EQ(value.Next == nullptr ? -1 : value.Next - text.Begin(), c.next);
  }
}

TEST(ReadJSONScalar, StopsAtTheValueEnd) {
  const std::string document = "[\"abc\",2]";
  // The string cut before its closing quote by the end of the range.
  EXPECT_EQ(ReadJSONScalar(document.data() + 1, document.data() + 5).Kind, jvkUnknown);
  const TKJSONScalar number = ReadJSONScalar(document.data() + 7, document.data() + 8);
  EXPECT_EQ(number.Raw, "2");
  EXPECT_EQ(number.Separator, 0);
}

TEST(JSONStringDecoder, Escapes) {
  struct Case {
    std::string raw;
    std::string decoded;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\\bb\\fc\\nd\\re\\tf", "a\bb\fc\nd\re\tf"},
      {"\\/\\\\\\\"\\x\\'", "/\\\"x'"},
      {"\\u0041\\u00e9\\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
      {"\\udbff\\udfff", "\xF4\x8F\xBF\xBF"},
      {"a\\u0000b", "a?b"},
      {"\\uD800", "?"},
      {"\\uD800x", "?x"},
      {"\\uD800\\u0041", "?A"},
      {"\\uDC00", "?"},
      {"\\uDE00\\uD83D", "??"},
      {"\\uD83D\\u12", "??12"},
      {"\\u12G4", "?12G4"},
      {"\\u12", "?12"},
      {"\\u", "?"},
      {"\\u0001\\u001F", "\x01\x1F"},
      {"\xC3\xA9\xFF raw", "\xC3\xA9\xFF raw"},  // raw bytes are not validated
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.raw), c.decoded) << c.raw;
}

TEST(JSONStringDecoder, SmallPiecesGiveTheSameText) {
  std::string raw;
  for (int i = 0; i < 200; ++i) raw += "ab\\uD83D\\uDE00\\u20AC\\n\xC3\xA9";
  std::string pieces;
  TKJSONStringDecoder decoder(raw);
  char buffer[TKJSONStringDecoder::MinCapacity + 1];
  for (size_t capacity : {TKJSONStringDecoder::MinCapacity, TKJSONStringDecoder::MinCapacity + 1}) {
    pieces.clear();
    decoder = TKJSONStringDecoder(raw);
    while (size_t count = decoder.Read(buffer, capacity)) {
      ASSERT_LE(count, capacity);
      pieces.append(buffer, count);
    }
    EXPECT_TRUE(decoder.AtEnd());
    EXPECT_EQ(pieces, Decoded(raw));
  }
}

// The lossless decoding of raw read with pieces of the given size, each lone surrogate kept in
// angle brackets.
std::string DecodedLossless(std::string_view raw, size_t capacity) {
  TKJSONStringDecoder decoder(raw, jerLossless);
  std::string out;
  std::vector<char> buffer(capacity);
  for (;;) {
    if (const size_t count = decoder.Read(buffer.data(), capacity)) {
      EXPECT_LE(count, capacity);
      out.append(buffer.data(), count);
      continue;
    }
    const std::string_view escape = decoder.TakeLoneSurrogate();
    if (escape.empty()) break;
    out += '<';
    out += escape;
    out += '>';
  }
  EXPECT_TRUE(decoder.AtEnd()) << raw;
  EXPECT_TRUE(decoder.TakeLoneSurrogate().empty()) << raw;
  return out;
}

TEST(JSONStringDecoder, LosslessKeepsNulAndLoneSurrogates) {
  struct Case {
    std::string raw;
    std::string decoded;
  };
  const Case cases[] = {
      {"a\\u0000b", std::string("a\0b", 3)},
      {"\\uD800", "<\\uD800>"},
      {"lone\\ud800", "lone<\\ud800>"},
      {"\\uD800x", "<\\uD800>x"},
      {"\\uD800\\u0041", "<\\uD800>A"},
      {"\\uDC00", "<\\uDC00>"},
      {"\\uDE00\\uD83D", "<\\uDE00><\\uD83D>"},
      {"\\uD800\\uD83D\\uDE00", "<\\uD800>\xF0\x9F\x98\x80"},
      {"\\uD83D\\uDE00\\u0000", std::string("\xF0\x9F\x98\x80\0", 5)},
      // Everything else as the default rule decodes it.
      {"a\\bb\\fc\\nd\\re\\tf\\/\\\"\\\\", "a\bb\fc\nd\re\tf/\"\\"},
      {"\\u0041\\u00e9\\u20AC\\u0001", "A\xC3\xA9\xE2\x82\xAC\x01"},
      {"\\uD83D\\u12", "<\\uD83D>?12"},
      {"\\u", "?"},
  };
  for (const Case& c : cases) {
    for (size_t capacity : {TKJSONStringDecoder::MinCapacity, TKJSONStringDecoder::MinCapacity + 1, size_t{256}})
      EXPECT_EQ(DecodedLossless(c.raw, capacity), c.decoded) << c.raw << " in pieces of " << capacity;
  }
}

TEST(ReadJSONMemberName, Cases) {
  struct Case {
    std::string input;
    bool ok;
    std::string raw;
    bool escaped;
    int next;
  };
  const Case cases[] = {
      {"\"a\":1", true, "a", false, 4},
      {" \"a\\\"b\" :1", true, "a\\\"b", true, 9},
      {"\"\":1", true, "", false, 3},
      {"'a b':1", true, "a b", false, 6},
      {"'a\"b' :", true, "a\"b", false, 7},
      {"$x.y[0] =1", true, "$x.y[0]", false, 9},
      {"_a:", true, "_a", false, 3},
      {"9a:", true, "9a", false, 3},
      {"\"a\":", true, "a", false, 4},
      {"'a\tb':1", false, "", false, -1},  // a control byte inside single quotes
      {"'a':", true, "a", false, 4},
      {"'a'=1", false, "", false, -1},  // '=' only after a bare name
      {"\"a\"=1", false, "", false, -1},
      {"a b:1", false, "", false, -1},
      {"-a:1", false, "", false, -1},
      {"\"a\"", false, "", false, -1},
      {"\"a\" 1", false, "", false, -1},
      {"\"a", false, "", false, -1},
      {"'a", false, "", false, -1},
      {"a", false, "", false, -1},
      {"}", false, "", false, -1},
      {"", false, "", false, -1},
  };
  for (const Case& c : cases) {
    const TExactText text(c.input);
    const TKJSONMemberName name = ReadJSONMemberName(text.Begin(), text.End());
    SCOPED_TRACE(c.input);
    EXPECT_EQ(name.Next != nullptr, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(name.Raw, c.raw);
    EXPECT_EQ(name.Escaped, c.escaped);
    EXPECT_EQ(name.Next - text.Begin(), c.next);
  }
}

}  // namespace
}  // namespace kv
