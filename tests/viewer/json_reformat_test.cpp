#include "viewer/json_reformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace kv {
namespace {

struct TReformatResult {
  std::string Text;
  bool Complete;
};

// Reformats a copy of input held in a block of exactly its size, so reads past the end show.
TReformatResult Reformat(const std::string& input, bool formatted,
                         int64_t secondHalfMaxBytes = ReformatSecondHalfMaxBytes) {
  std::unique_ptr<char[]> exact(new char[input.size() + 1]);
  std::memcpy(exact.get(), input.data(), input.size());
  TReformatResult result;
  TStringSink sink(result.Text);
  TTextWriter writer(sink);
  result.Complete = AddJSONReformat(writer, exact.get(), exact.get() + input.size(), formatted, secondHalfMaxBytes);
  writer.Flush();
  return result;
}

TEST(JSONReformat, WorkedExample) {
  const std::string value = "{\"a\":1,\"b\":[1,2]}";
  EXPECT_EQ(Reformat(value, true).Text,
            "{\r\n"
            "\t\"a\": 1,\r\n"
            "\t\"b\": \r\n"
            "\t[\r\n"
            "\t\t1,\r\n"
            "\t\t2\r\n"
            "\t]\r\n"
            "}");
  EXPECT_EQ(Reformat(" {\n  \"a\" : 1 ,\r\n  \"b\" : [ 1 , 2 ]\n}\n", false).Text, value);
}

struct TLayoutCase {
  const char* Input;
  const char* Minified;
  const char* Formatted;
  bool Complete;
};

TEST(JSONReformat, Layouts) {
  const TLayoutCase cases[] = {
      // empty containers at the top and nested
      {"{}", "{}", "{\r\n\t}", true},
      {"{ \n }", "{}", "{\r\n\t}", true},
      {"[]", "[]", "[]", true},
      {"[ ]", "[]", "[]", true},
      {"{\"a\":{},\"b\":[]}", "{\"a\":{},\"b\":[]}", "{\r\n\t\"a\": {\r\n\t\t},\r\n\t\"b\": []\r\n}", true},
      // a formatted array begins on a new line, also at the very start
      {"[1,[2],{}]", "[1,[2],{}]", "\r\n[\r\n\t1,\r\n\t[\r\n\t\t2\r\n\t],\r\n\t{\r\n\t\t}\r\n]", true},
      {"[{\"a\":[]}]", "[{\"a\":[]}]", "\r\n[\r\n\t{\r\n\t\t\"a\": []\r\n\t}\r\n]", true},
      // scalars as they stand
      {"\"a\\\"b\\\\\"", "\"a\\\"b\\\\\"", "\"a\\\"b\\\\\"", true},
      {"  -1.5e+3  ", "-1.5e+3", "-1.5e+3", true},
      {"[true,false ,null\t]", "[true,false,null]", "\r\n[\r\n\ttrue,\r\n\tfalse,\r\n\tnull\r\n]", true},
      {"true", "true", "true", true},
      // names: double-quoted decoded and escaped again, others escaped from their raw bytes
      {"{\"a\\u0041\\n\\/\\\"\":1}", "{\"aA\\n/\\\"\":1}", "{\r\n\t\"aA\\n/\\\"\": 1\r\n}", true},
      {"{\"\\u0001\\t\":1}", "{\"\\u0001\\t\":1}", "{\r\n\t\"\\u0001\\t\": 1\r\n}", true},
      // names that decode to no character keep their escapes (the XML form's '?' would name
      // another member)
      {"{\"foo\\u0000bar\":1}", "{\"foo\\u0000bar\":1}", "{\r\n\t\"foo\\u0000bar\": 1\r\n}", true},
      {"{\"lone\\ud800\":1}", "{\"lone\\ud800\":1}", "{\r\n\t\"lone\\ud800\": 1\r\n}", true},
      {"{\"\\uDC00\\uD83D\\uDE00\" : [2]}", "{\"\\uDC00\xF0\x9F\x98\x80\":[2]}",
       "{\r\n\t\"\\uDC00\xF0\x9F\x98\x80\": \r\n\t[\r\n\t\t2\r\n\t]\r\n}", true},
      {"{'a\\b\"':1, $x.y[0] : 2, z=3}", "{\"a\\\\b\\\"\":1,\"$x.y[0]\":2,\"z\":3}",
       "{\r\n\t\"a\\\\b\\\"\": 1,\r\n\t\"$x.y[0]\": 2,\r\n\t\"z\": 3\r\n}", true},
      // literal boundaries and what cannot be read: the output stops there
      {"[truex]", "[", "\r\n[\r\n\t", false},
      {"[nul]", "[", "\r\n[\r\n\t", false},
      {"[true/]", "[", "\r\n[\r\n\t", false},
      {"{\"a\":1,}", "{\"a\":1,", "{\r\n\t\"a\": 1,\r\n\t", false},
      {"{\"a\":1 \"b\":2}", "{\"a\":1", "{\r\n\t\"a\": 1", false},
      {"[1,2", "[1,2", "\r\n[\r\n\t1,\r\n\t2", false},
      {"['x']", "[", "\r\n[\r\n\t", false},
      {"{\"a\" 1}", "{", "{\r\n\t", false},
      {"[1}", "[1", "\r\n[\r\n\t1", false},
      {"\"abc", "", "", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    const TReformatResult minified = Reformat(c.Input, false);
    EXPECT_EQ(minified.Text, c.Minified) << "input: " << c.Input;
    EXPECT_EQ(minified.Complete, c.Complete) << "input: " << c.Input;
    EXPECT_EQ(Reformat(c.Input, true).Text, c.Formatted) << "input: " << c.Input;
  }
}

TEST(JSONReformat, NamesAreCopiedAsTheyStandOnlyWhenUnchanged) {
  const TLayoutCase cases[] = {
      {"{\"a\":1}", "{\"a\":1}", "{\r\n\t\"a\": 1\r\n}", true},
      {"{\"a\": 1}", "{\"a\":1}", "{\r\n\t\"a\": 1\r\n}", true},
      {"{\"a\" :1}", "{\"a\":1}", "{\r\n\t\"a\": 1\r\n}", true},
      {"{\"a\x01\":1}", "{\"a\\u0001\":1}", "{\r\n\t\"a\\u0001\": 1\r\n}", true},  // a raw control byte
      {"{\"\":[]}", "{\"\":[]}", "{\r\n\t\"\": []\r\n}", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Reformat(c.Input, false).Text, c.Minified) << "input: " << c.Input;
    EXPECT_EQ(Reformat(c.Input, true).Text, c.Formatted) << "input: " << c.Input;
  }
  // Minified text longer than the writer's buffer comes out byte for byte.
  std::string large = "[";
  for (int i = 0; i < 40'000; ++i) {
    if (i > 0) large += ',';
    large += "{\"id\":";
    large += std::to_string(i);
    large += ",\"s\":\"text of the item\"}";
  }
  large += "]";
  EXPECT_EQ(Reformat(large, false).Text, large);
}

// Keeps what a writer sends with every run of TABs as "\t<count>;", so outputs of hundreds of
// megabytes compare as a few hundred kilobytes.
class TTabRunSink final : public TTextSink {
 public:
  void Write(const char* data, size_t size) override {
    static const std::string block(256, '\t');
    size_t i = 0;
    while (i < size) {
      if (data[i] != '\t') {
        EndRun();
        m_shape += data[i++];
        continue;
      }
      while (size - i >= block.size() && std::memcmp(data + i, block.data(), block.size()) == 0) {
        m_run += block.size();
        i += block.size();
      }
      for (; i < size && data[i] == '\t'; ++i) ++m_run;
    }
  }
  const std::string& Shape() {
    EndRun();
    return m_shape;
  }

 private:
  void EndRun() {
    if (m_run == 0) return;
    m_shape += '\t';
    m_shape += std::to_string(m_run);
    m_shape += ';';
    m_run = 0;
  }
  std::string m_shape;
  size_t m_run = 0;
};

TEST(JSONReformat, NoLineBreaksFromLevel16384On) {
  const size_t depth = ReformatMaxBreakLevel + 3;
  std::string input(depth, '[');
  input += '1';
  input.append(depth, ']');

  TTabRunSink actual;
  {
    TTextWriter writer(actual);
    ASSERT_TRUE(AddJSONReformat(writer, input.data(), input.data() + input.size(), true));
  }
  // Opening: every array at a level below the limit starts its own line, the deeper ones and
  // the innermost item follow without a break; closing mirrors it.
  TTabRunSink expected;
  {
    TTextWriter writer(expected);
    const std::string tabs(size_t(ReformatMaxBreakLevel), '\t');
    const auto line = [&](size_t level, char bracket) {
      writer.Add("\r\n");
      writer.Add(std::string_view(tabs).substr(0, level));
      writer.Add(bracket);
    };
    for (size_t level = 0; level < size_t(ReformatMaxBreakLevel); ++level) line(level, '[');
    for (size_t level = ReformatMaxBreakLevel; level < depth; ++level) writer.Add('[');
    writer.Add('1');
    for (size_t level = depth; level-- > size_t(ReformatMaxBreakLevel);) writer.Add(']');
    for (size_t level = ReformatMaxBreakLevel; level-- > 0;) line(level, ']');
  }
  EXPECT_EQ(actual.Shape(), expected.Shape());
}

TEST(JSONReformat, DeepNestingNeedsNoRecursion) {
  const size_t depth = 1000000;
  std::string input;
  for (size_t i = 0; i < depth; ++i) input += i % 2 ? "[" : "{\"k\":";
  for (size_t i = depth; i-- > 0;) input += i % 2 ? "]" : "}";
  const TReformatResult minified = Reformat(input, false);
  EXPECT_TRUE(minified.Complete);
  EXPECT_EQ(minified.Text, input);  // already compact
}

// A pretty-printed root array of objects of about size bytes, as exports meet them: nested
// arrays and objects, escapes, empty containers, and strings holding the escaped forms of the
// bytes that stand between two items.
std::string PrettyArray(size_t size) {
  std::string text = "[\n";
  for (int64_t i = 0; text.size() < size; ++i) {
    if (i > 0) text += ",\n";
    text += "  {\n    \"id\": " + std::to_string(i) + ",\n    \"x\": -" + std::to_string(i % 977) + ".25e-3,\n";
    text += "    \"text\": \"line " + std::to_string(i) + " \\\"quoted\\\" },\\n  {\",\n";
    text += "    \"na\\u006de\": \"\\u007d,\\n  {\",\n";
    text += "    \"values\": [\n      [],\n      {},\n      {\n        \"k\": [\n          1,\n          true\n        ]\n      },\n";
    text += "      null\n    ]\n  }";
  }
  return text + "\n]\n";
}

// The reformatted text and the answer of both halves at once against one pass.
void ExpectSameAsOnePass(const std::string& input, int64_t secondHalfMaxBytes = ReformatSecondHalfMaxBytes) {
  for (const bool formatted : {false, true}) {
    const TReformatResult onePass = Reformat(input, formatted, 0);
    const TReformatResult halves = Reformat(input, formatted, secondHalfMaxBytes);
    EXPECT_EQ(halves.Complete, onePass.Complete) << formatted;
    EXPECT_EQ(halves.Text.size(), onePass.Text.size()) << formatted;
    EXPECT_TRUE(halves.Text == onePass.Text) << formatted;
  }
}

TEST(JSONReformat, TwoHalvesWriteWhatOnePassWrites) {
  const std::string input = PrettyArray(size_t{6} << 20);
  ExpectSameAsOnePass(input);
  const TReformatResult minified = Reformat(input, false);
  EXPECT_TRUE(minified.Complete);
  EXPECT_EQ(minified.Text.find("\n"), std::string::npos);
  // The second half ends early when its output passes the limit; the first goes on from there.
  ExpectSameAsOnePass(input, 64 * 1024);
}

TEST(JSONReformat, TwoHalvesStopWhereOnePassStops) {
  const std::string input = PrettyArray(size_t{6} << 20);
  // A fault in the second half, in the first, and a text cut short.
  for (const size_t at : {input.size() * 3 / 4, input.size() / 4}) {
    std::string broken = input;
    const size_t brace = broken.find("{}", at);
    ASSERT_NE(brace, std::string::npos);
    broken[brace + 1] = '#';
    ExpectSameAsOnePass(broken);
  }
  ExpectSameAsOnePass(input.substr(0, input.size() - 100));
}

TEST(JSONReformat, TwoHalvesWhereTheMiddleIsInsideAString) {
  // The bytes between items also stand inside a string that spans the middle: the second half
  // found there is not taken.
  std::string input = "[\n  {\n    \"a\": 1\n  },\n  {\n    \"long\": \"";
  while (input.size() < (size_t{6} << 20)) input += "},\n  {\n    b: 2";
  input += "\"\n  },\n  {\n    \"c\": [\n      3\n    ]\n  }\n]";
  ExpectSameAsOnePass(input);
  // Inside a deeper value the same.
  std::string nested = "[\n  {\n    \"a\": 1\n  },\n  {\n    \"z\": 0\n  },\n  [\n";
  for (int i = 0; nested.size() < (size_t{6} << 20); ++i) nested += "  {\n    \"b\": " + std::to_string(i) + "\n  },\n";
  nested += "  {}\n  ]\n]";
  ExpectSameAsOnePass(nested);
}

}  // namespace
}  // namespace kv
