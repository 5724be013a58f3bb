/*
 * Tests the JSON text helpers from both sides. ReadJSONString decodes a string body that starts
 * just after its opening quote. The Append functions write strings, names, members and UTF-8, and
 * TJSONTextCursor walks a whole text by blanks, scalars and values. Each reader takes a
 * control-byte rule (jcbRefused or jcbKept), and the cursor also takes a comment rule; the tables
 * check both outcomes. Reads append to their output and advance a position, so most tests check
 * the position left behind as well as the text, and a round trip over every byte ties the writer
 * to the strict reader.
 */
#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/secret.h"

namespace kv {
namespace {

using namespace std::string_literals;

// Reads text as the string after an opening quote; the decoded text when it reads.
std::optional<std::string> Decode(const std::string& text, TJSONControlBytes controls, size_t* end = nullptr) {
  // Starting at 0 treats text as already past the opening quote; on success pos ends just past the
  // closing quote.
  size_t pos = 0;
  std::string out;
  // A failed read gives nullopt, so tests compare against std::nullopt without looking at what out
  // was left holding.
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
  // out starts as "x" to show the decoded text is appended, not assigned; 3 is the index just
  // after the first quote in ab"cd".
  std::string out = "x";
  ASSERT_TRUE(ReadJSONString(text, pos, &out, jcbRefused));
  EXPECT_EQ(out, "xab");
  EXPECT_EQ(pos, 3u);
  // Without an output the string is only checked.
  pos = 0;
  EXPECT_TRUE(ReadJSONString(text, pos, nullptr, jcbRefused));
  EXPECT_EQ(pos, 3u);
  // A lone high surrogate fails even with no output to write to, so a check-only read still
  // validates escapes.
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
  // The raw tab and 0x01 inside the string make the strict rule fail; jcbKept copies both through
  // unchanged.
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
  // The code points sit on each boundary where UTF-8 grows a byte: the last one-byte point, the
  // first and last two- and three-byte points, and the first four-byte point.
  for (const auto& c : cases) {
    std::string out;
    AppendUTF8(out, c.CodePoint);
    EXPECT_EQ(out, c.Bytes) << c.CodePoint;
  }
}

TEST(JSONText, StringEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain é", "\"plain é\""},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
  };
  for (const auto& [text, json] : cases) {
    std::string out = "[";
    AppendJSONString(out, text);
    EXPECT_EQ(out.substr(1), json);
    EXPECT_EQ(out[0], '[') << "text before is kept";
  }
}

// Tokens are signed over these bytes: a comma only between members, names escaped like values,
// numbers in plain decimal, and the same bytes into wiped storage.
TEST(JSONText, ObjectMembers) {
  std::string out = "{";
  AppendJSONMember(out, "a", "x\"y");
  // The most negative int64 is written as minus the max minus 1 because 9223372036854775808 does
  // not fit an int64 literal; the output must still spell it in full.
  AppendJSONMember(out, "n", int64_t{-9223372036854775807 - 1});
  // AppendJSONName writes only the name and colon so a hand-built array can follow; the member
  // after it still gets its leading comma.
  AppendJSONName(out, "list");
  out += "[1,{}]";
  AppendJSONMember(out, "q\"", int64_t{0});
  out += '}';
  EXPECT_EQ(out, R"({"a":"x\"y","n":-9223372036854775808,"list":[1,{}],"q\"":0})");

  std::string nested = R"({"outer":{)";
  AppendJSONMember(nested, "inner", int64_t{8});
  EXPECT_EQ(nested, R"({"outer":{"inner":8)") << "no comma right after an opening brace";

  // TSecretString takes the same appends, so the secret's JSON comes out byte for byte as a plain
  // string would, with the newline escaped.
  TSecretString secret = "{";
  AppendJSONMember(secret, "Version", int64_t{8});
  AppendJSONMember(secret, "Key", "00ff\n");
  secret += '}';
  EXPECT_EQ(std::string(secret.data(), secret.size()), R"({"Version":8,"Key":"00ff\n"})");
}

// Whatever bytes a string holds, the strict decoder reads back what the writer wrote.
TEST(JSONText, EveryByteReadsBackAsWritten) {
  std::string text;
  // All 256 byte values, then a quote, a backslash and more text, so every escape path and every
  // raw high byte passes through the writer.
  for (int c = 0; c < 256; ++c) text += static_cast<char>(c);
  text += "\"\\ end";
  std::string json;
  AppendJSONString(json, text);
  // Position 1 skips the writer's opening quote; the read must end exactly at the closing quote,
  // which is the last byte of json.
  size_t pos = 1;
  std::string decoded;
  ASSERT_TRUE(ReadJSONString(json, pos, &decoded, jcbRefused));
  EXPECT_EQ(pos, json.size());
  EXPECT_EQ(decoded, text);
}

TEST(JSONTextCursor, SkipsBlanksAndCommentsByTheRule) {
  const struct {
    std::string Text;
    TJSONComments Comments;
    bool Skipped;  // what SkipBlanks returns
    char Next;     // what Peek gives after it
  } cases[] = {
      {" \t\r\n x", jcmRefused, true, 'x'},
      {"\fx", jcmSkipped, true, '\f'},  // no other byte is a blank
      {"// line\n x", jcmSkipped, true, 'x'},
      {"// line\n x", jcmRefused, true, '/'},
      {"/* a */ /**/x", jcmSkipped, true, 'x'},
      {"/* a\n * b */\n// c", jcmSkipped, true, '\0'},
      {"/ x", jcmSkipped, true, '/'},
      {" /* never closed", jcmSkipped, false, '\0'},
      {" /* never closed", jcmRefused, true, '/'},
      {"", jcmSkipped, true, '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // SkipBlanks returns false only for a block comment never closed under jcmSkipped; with
    // comments refused, '/' stays as the next byte. AtEnd holds only after a successful skip with
    // nothing left, which Peek reports as '\0'.
    TJSONTextCursor cursor(c.Text, jcbRefused, c.Comments);
    EXPECT_EQ(cursor.SkipBlanks(), c.Skipped);
    EXPECT_EQ(cursor.Peek(), c.Next);
    EXPECT_EQ(cursor.AtEnd(), c.Skipped && c.Next == '\0');
  }
}

TEST(JSONTextCursor, ReadsScalars) {
  const struct {
    std::string Text;
    std::optional<TJSONScalarKind> Kind;  // none: the read fails
    std::string Scalar;
    size_t End;  // the position after a read that succeeds
  } cases[] = {
      {" 0,", jskNumber, "0", 2},
      {"-12.50e+3}", jskNumber, "-12.50e+3", 9},
      {"1E-7]", jskNumber, "1E-7", 4},
      {"2e5", jskNumber, "2e5", 3},
      {"true,", jskTrue, "", 4},
      {"false", jskFalse, "", 5},
      {"\tnull", jskNull, "", 5},
      {R"( "a\tb\u00e9" ,)", jskString, "a\tb\xC3\xA9", 13},
      {" [1]", jskContainer, "", 1},  // reported, not consumed
      {"{}", jskContainer, "", 0},
      {"-", std::nullopt, "", 0},
      {"1.", std::nullopt, "", 0},
      {".5", std::nullopt, "", 0},
      {"1e", std::nullopt, "", 0},
      {"1e+", std::nullopt, "", 0},
      {"+1", std::nullopt, "", 0},
      {"tru", std::nullopt, "", 0},
      {"Null", std::nullopt, "", 0},
      {"'a'", std::nullopt, "", 0},
      {R"("open)", std::nullopt, "", 0},
      {"", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // The preset "stale" shows that a read replaces Text: numbers and strings expect exactly their
    // own text, and keywords and containers expect it empty.
    TJSONTextCursor cursor(c.Text, jcbRefused, jcmRefused);
    TJSONScalar scalar;
    scalar.Text = "stale";
    const bool read = cursor.ReadScalar(scalar);
    EXPECT_EQ(read, c.Kind.has_value());
    // A container is reported with the position left on its bracket, past only the blanks before
    // it; numbers need a digit on both sides of '.' and after an exponent, and take no leading '+'
    // or '.'.
    if (!read || !c.Kind) continue;
    EXPECT_EQ(scalar.Kind, *c.Kind);
    EXPECT_EQ(scalar.Text, c.Scalar);
    EXPECT_EQ(cursor.Position(), c.End);
  }
}

TEST(JSONTextCursor, StringsHoldControlBytesByTheRule) {
  const std::string text = "\"a\x01\"";
  TJSONTextCursor refusing(text, jcbRefused, jcmRefused);
  std::string out;
  // Unlike ReadJSONString, the cursor's ReadString starts at the opening quote itself; under
  // jcbKept it appends the raw 0x01 after the existing "x".
  EXPECT_FALSE(refusing.ReadString(&out));
  TJSONTextCursor keeping(text, jcbKept, jcmRefused);
  out = "x";
  ASSERT_TRUE(keeping.ReadString(&out));
  EXPECT_EQ(out, "xa\x01");
  EXPECT_TRUE(keeping.AtEnd());
}

TEST(JSONTextCursor, SkipsOneWholeValue) {
  const struct {
    std::string Text;
    bool Skipped;
    size_t End = 0;  // the position after a value skipped
  } cases[] = {
      {R"({"a":[1,{"b":"]}"}],"c":{}, "d" : [ [ ] , { } ] } ,)", true, 49},
      {R"("s\"]" 1)", true, 6},
      {"-1.5e3,", true, 6},
      {"[] ]", true, 2},
      {"{ } }", true, 3},
      {"[null,true,false,\"x\"]", true, 21},
      {"[1,]", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"{\"a\"}", false},
      {"{\"a\":1,}", false},
      {"{\"a\":}", false},
      {"{1:2}", false},
      {"{'a':1}", false},
      {"[}", false},
      {"{\"a\":1]", false},
      {"]", false},
      {"[\"a\x01\"]", false},
      {"[1.]", false},
      {"[[[", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Brackets inside a string must not count, and End is just past the value, before any blanks
    // or comma that follow; the failures cover stray commas, missing colons or values, non-string
    // names, mismatched brackets, raw control bytes and nesting left open.
    TJSONTextCursor cursor(c.Text, jcbRefused, jcmRefused);
    EXPECT_EQ(cursor.SkipValue(), c.Skipped);
    if (c.Skipped) {
      EXPECT_EQ(cursor.Position(), c.End);
    }
  }
}

TEST(JSONTextCursor, SkipsCommentsInsideAValueByTheRule) {
  const std::string text = "[1, /* two */ 2 // three\n, {\"a\" /**/ : 3}]";
  TJSONTextCursor skipping(text, jcbRefused, jcmSkipped);
  // Comments may sit between any two tokens, even between a member name and its colon; under
  // jcmSkipped the whole array is skipped to the end, and a comment never closed fails the value.
  EXPECT_TRUE(skipping.SkipValue());
  EXPECT_TRUE(skipping.AtEnd());
  TJSONTextCursor refusing(text, jcbRefused, jcmRefused);
  EXPECT_FALSE(refusing.SkipValue());
  TJSONTextCursor unclosed("[1, /* two", jcbRefused, jcmSkipped);
  EXPECT_FALSE(unclosed.SkipValue());
}

// The brackets still open are counted on the heap: nesting far deeper than a thread's stack
// could recurse is skipped, and a deep value left open or closed by the wrong bracket fails.
TEST(JSONTextCursor, SkipsDeepNestingWithoutRecursion) {
  // With 2^20 levels on each side of the inner member, the skipped value must end just before the
  // trailing comma; the second bad text closes the outermost '[' with '}'.
  const size_t depth = 1 << 20;
  std::string text = std::string(depth, '[') + "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}" +
                     std::string(depth, ']') + ",";
  TJSONTextCursor cursor(text, jcbRefused, jcmRefused);
  ASSERT_TRUE(cursor.SkipValue());
  EXPECT_EQ(cursor.Position(), text.size() - 1);
  const std::string open(depth, '[');
  for (const std::string& bad : {open, open + std::string(depth - 1, ']') + "}"}) {
    TJSONTextCursor unclosed(bad, jcbRefused, jcmRefused);
    EXPECT_FALSE(unclosed.SkipValue());
  }
}

// A failed read leaves nothing behind: set back, the same text reads another way.
TEST(JSONTextCursor, ReadsAgainAfterAFailure) {
  const std::string text = R"(["x", 1])";
  TJSONTextCursor cursor(text, jcbKept, jcmRefused);
  ASSERT_TRUE(cursor.Take('['));
  ASSERT_TRUE(cursor.ReadString(nullptr));
  ASSERT_TRUE(cursor.Take(','));
  // ReadString fails at the number 1; after SetPosition(0) nothing of that failure remains, so
  // SkipValue reads the whole array to the end.
  EXPECT_FALSE(cursor.ReadString(nullptr));
  cursor.SetPosition(0);
  EXPECT_TRUE(cursor.SkipValue());
  EXPECT_TRUE(cursor.AtEnd());
}

}  // namespace
}  // namespace kv
