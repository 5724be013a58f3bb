#include "viewer/json_skip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/worker_thread.h"

namespace kv {
namespace {

// The text in a heap block of exactly its size, so the sanitizer catches any read past the end.
class TExactText {
 public:
  explicit TExactText(const std::string& s) : m_size(s.size()), m_bytes(new char[s.size() ? s.size() : 1]) {
    if (!s.empty()) std::memcpy(m_bytes.get(), s.data(), s.size());
  }
  const char* Begin() const { return m_bytes.get(); }
  const char* End() const { return m_bytes.get() + m_size; }

 private:
  size_t m_size;
  std::unique_ptr<char[]> m_bytes;
};

// Also checks that the form polling a stop flag (never requested) and every byte-run form
// read the same way.
int64_t ItemEnd(const std::string& s) {
  TExactText t(s);
  const char* r = SkipJSONItem(t.Begin(), t.End());
  const TStopFlag idle;
  EXPECT_EQ(SkipJSONItem(t.Begin(), t.End(), &idle), r) << "polled form, input: " << s.substr(0, 40);
  for (const TKSkipForm form : {ksfScalar, ksfSSE2, ksfAVX2})
    EXPECT_EQ(SkipJSONItemIn(form, t.Begin(), t.End()), r) << "form " << int(form) << ", input: " << s.substr(0, 40);
  return r == nullptr ? -1 : r - t.Begin();
}

// The parts joined (GCC 12 gives a false -Wrestrict on chains of literal + string).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const std::string_view part : parts) s += part;
  return s;
}

struct TItemCase {
  const char* Input;
  int64_t End;  // offset of the byte that ends the item, -1 for none
};

TEST(SkipJSONItem, AcceptanceRules) {
  const TItemCase cases[] = {
      // scalars run to the next separator; the first byte is never the answer
      {"1,", 1},
      {"  12 ,", 5},
      {"-1.5e3]", 6},
      {"true}", 4},
      {",,", 1},
      {"abc def:", 7},
      {"1", -1},
      {"", -1},
      {"   ", -1},
      // strings: escapes pass as pairs, then on to the next separator
      {"\"a,b\"x,", 6},
      {"\"a\\\"b\",", 6},
      {"\"a\\\\\",", 5},
      {"\"abc", -1},
      {"\"abc\"", -1},
      {"\"abc\\", -1},
      // containers: the first non-blank byte after the closer, whatever it is
      {"[1,2] ,", 6},
      {"[1,2]x", 5},
      {"[1,2]", -1},
      {"[1,2]   ", -1},
      {"{}}", 2},
      {"[ ]]", 3},
      {"{\"a\":1}}", 7},
      {"{\"a\":[1,{\"b\":[]}]},", 18},
      {"[1}", -1},
      {"{1]", -1},
      {"[[[[", -1},
      // quoted and bare names inside containers
      {"{'a':1}}", 7},
      {"{'a' :1}}", 8},
      {"{'a b':1}}", -1},
      {"{'a'1}}", -1},
      {"['a':1]]", -1},
      {"[1:2]]", -1},
      {"{a:1}}", 5},
      {"{$a.b[0]:1}}", 11},
      {"{a=1}}", -1},
      {"{a 1}}", -1},
      // literals: true/null by four bytes, "fals" takes five without a look at the fifth
      {"[true,null,false]]", 17},
      {"[falsy]]", 7},
      {"[fals]],", 7},
      {"[fals", -1},
      {"[truex]]", -1},
      {"[nul]]", -1},
      // ident(x) forms and comments
      {"[ObjectId(\"ab)c\")],", 18},
      {"[Date( 1 )],", 11},
      {"[f()],", -1},
      {"[f())],", 6},
      {"[new Date(1)],", -1},
      {"[/*c*/1],", 8},
      {"[//1],", 5},
      {"[/ 1],", -1},
      // bytes the grammar does not know
      {"[#],", -1},
      {"[.5],", -1},
      {"[\x01]],", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ItemEnd(c.Input), c.End) << "input: " << c.Input;
}

// Strings, blanks and numbers long enough for the 16- and 32-byte steps, with the bytes that
// matter on and around the block edges.
TEST(SkipJSONItem, LongRunsReadAsByteByByte) {
  const std::string x15(15, 'x'), x30(30, 'x'), x31(31, 'x'), x32(32, 'x');
  const std::string backslashes(64, '\\');
  const std::string blanks(40, ' ');
  const std::string digits(40, '7');
  const struct {
    std::string Input;
    int64_t End;
  } cases[] = {
      {Cat({"\"", x32, "\","}), 34},
      {Cat({"\"", x15, "\\\"", x32, "\","}), 51},  // an escaped quote at a block edge
      {Cat({"\"", x31, "\\\"", x32, "\","}), 67},
      {Cat({"\"", x31, "\\\\\","}), 35},  // an escaped backslash across the edge
      {Cat({"\"", x30, "\\\\\\\"", x32, "\","}), 68},  // three backslashes, then the quote
      {Cat({"\"", x32, "\\"}), -1},  // a backslash in the last byte
      {Cat({"\"", x32, "\\\""}), -1},
      {Cat({"\"", backslashes, "\","}), 66},
      {Cat({"[", blanks, "1", blanks, "]", blanks, ","}), 123},
      {Cat({"[", digits, ",", digits, "]]"}), 83},
      {Cat({"[-", digits, "e+", digits, ".5]]"}), 87},
      {Cat({"[", digits, "x", digits, "]]"}), -1},
      {Cat({"[", digits, ",", blanks}), -1},
      {Cat({"[", blanks, "\"", x32, "\"", blanks, ":1]]"}), -1},  // a colon inside an array
      {Cat({"{", blanks, "\"", x32, "\"", blanks, ":", digits, "}}"}), 157},
  };
  for (const auto& c : cases) EXPECT_EQ(ItemEnd(c.Input), c.End) << "input: " << c.Input;
}

TEST(SkipJSONItem, DeepNestingNeedsNoRecursion) {
  const size_t depth = 1000000;
  std::string deep(depth, '[');
  deep += std::string(depth, ']') + ",";
  EXPECT_EQ(ItemEnd(deep), int64_t(2 * depth));

  std::string mixed;
  for (size_t i = 0; i < depth; ++i) mixed += i % 2 ? "[" : "{a:";
  for (size_t i = depth; i-- > 0;) mixed += i % 2 ? "]" : "}";
  mixed += ",";
  EXPECT_EQ(ItemEnd(mixed), int64_t(mixed.size() - 1));

  std::string unclosed(depth, '[');
  EXPECT_EQ(ItemEnd(unclosed), -1);
  std::string wrong(depth, '{');
  wrong += std::string(depth, ']');
  EXPECT_EQ(ItemEnd(wrong + ","), -1);
}

TEST(SkipJSONItem, StopEndsALongSkipWithNone) {
  // Each value is several poll steps long; the polled form gives none once stop is requested,
  // the plain form still reads it.
  const std::string many = [] {
    std::string s = "{\"a\":[";
    for (int i = 0; i < 100000; ++i) s += "{\"k\":\"v\",\"n\":12},";
    return s + "0]},";
  }();
  const std::string values[] = {
      many,
      Cat({"[\"", std::string(3 << 20, 'x'), "\"],"}),  // one long string inside a container
      Cat({"\"", std::string(3 << 20, 'x'), "\","}),    // a long string alone
      std::string(3 << 20, '7') + ",",            // a long scalar
  };
  TStopFlag stop;
  stop.Request();
  for (const std::string& value : values) {
    TExactText t(value);
    EXPECT_EQ(SkipJSONItem(t.Begin(), t.End()), t.End() - 1) << value.substr(0, 20);
    EXPECT_EQ(SkipJSONItem(t.Begin(), t.End(), &stop), nullptr) << value.substr(0, 20);
  }
  TExactText t("[" + many + "0]");
  EXPECT_EQ(SkipJSONContainer(t.Begin(), t.End(), &stop), nullptr);
  const char* cursor = t.Begin() + 1;
  const char* value = nullptr;
  int64_t valueLen = 0;
  bool pending = false;
  EXPECT_FALSE(NextArrayItem(cursor, t.End(), value, valueLen, pending, &stop));
  EXPECT_TRUE(pending) << "a stopped skip is no clean end";
}

TEST(SkipJSONContainer, ReturnsPositionAfterCloser) {
  TExactText t("{\"a\":[1,2]} tail");
  EXPECT_EQ(SkipJSONContainer(t.Begin(), t.End()) - t.Begin(), 11);
  EXPECT_EQ(SkipJSONContainer(t.Begin() + 1, t.End()), nullptr);  // not at a bracket
  EXPECT_EQ(SkipJSONContainer(nullptr, nullptr), nullptr);
}

// The plain skip's end, checked against the token skip wherever it gives one; -1 for none.
int64_t PlainEnd(const std::string& s) {
  TExactText t(s);
  const char* r = SkipPlainJSONContainer(t.Begin(), t.End());
  if (r != nullptr) {
    EXPECT_EQ(r, SkipJSONContainer(t.Begin(), t.End())) << "input: " << s.substr(0, 80);
  }
  return r == nullptr ? -1 : r - t.Begin();
}

TEST(SkipPlainJSONContainer, EndsWhereTheTokenSkipEndsOrLeavesItToIt) {
  struct TCase {
    std::string Input;
    bool Plain;  // the plain skip finds the end
  } cases[] = {
      {R"({"a":[1,-2.5e+3,true,false,null],"b":{"c":"]}"}} tail)", true},
      {"[ \n\t[] , {} ,\"\\\"]\" , \"\\\\\" ]", true},
      {"[\"a\"\"b\"1 2[3]]", true},    // missing commas: the token skip reads it to the same closer
      {"{::,,}", true},
      {"[-,+]", true},
      {"[1e,.5]", false},              // '.' starts no number
      {"['a']", false},
      {"[1 /* ] */]", false},
      {"{a:1}", false},                // bare names
      {"{\"o\":ObjectId(\"5\")}", false},
      {"[fals]]", false},              // the token skip takes any fifth byte after "fals"
      {"[tru]", false},
      {"[nul]", false},
      {"[truex]", false},
      {"[1x]", false},
      {"[\"a\":1]", false},            // ':' in an array
      {"{\"a\":[1:2]}", false},
      {"{\"a\":1]", false},            // closers that do not match
      {"[1,2", false},                 // unclosed
      {"[\"a]", false},
      {std::string("[1,\0,2]", 7), false},
      {"[\\\"]\"]", false},            // a backslash outside strings
      {"[\"\xC3\xA9\",\xC3\xA9]", false},
  };
  for (const TCase& c : cases) {
    const int64_t end = PlainEnd(c.Input);
    EXPECT_EQ(end >= 0, c.Plain) << c.Input;
  }
  EXPECT_EQ(PlainEnd("{\"a\":[1,2]} tail"), 11);
}

TEST(SkipPlainJSONContainer, StringsEscapesAndScalarsAcrossBlocks) {
  // Every piece at every offset from the opening bracket, so each string, escape run, scalar
  // and bracket falls on and across the edges of the 64-byte blocks.
  const std::string plain[] = {
      R"("a\\")", R"("\"]\\\"}")", R"("\\\\\\\\")", "[]", "{}", R"({"k":[1,-2.5e3,true,false,null]})",
      "12345678901234567890", "true", " \n ", R"("[{")",
  };
  const std::string lenient[] = {"'a'", "/*]*/", "x", "fals]", "1:2", "tru", "\\", "1x"};
  for (size_t shift = 0; shift < 130; ++shift) {
    const std::string filler = Cat({"\"", std::string(shift, 'f'), "\""});
    for (const std::string& piece : plain) {
      const std::string doc = Cat({"[", filler, ",", piece, ",", piece, "]"});
      EXPECT_EQ(PlainEnd(doc), int64_t(doc.size())) << doc;
    }
    for (const std::string& piece : lenient) EXPECT_EQ(PlainEnd(Cat({"[", filler, ",", piece, ",[1]]"})), -1) << piece;
    // An escaped quote right at a block edge must not close the string.
    const std::string escaped = Cat({"[\"", std::string(shift, 'e'), "\\\"],\"]"});
    EXPECT_EQ(PlainEnd(escaped), int64_t(escaped.size())) << escaped;
    const std::string unclosed = Cat({"[\"", std::string(shift, 'u'), "\\\"]"});
    EXPECT_EQ(PlainEnd(unclosed), -1) << unclosed;
  }
}

TEST(SkipPlainJSONContainer, DeepNestingGoesToTheTokenSkip) {
  for (const size_t depth : {size_t(4095), size_t(4096), size_t(4097), size_t(100000)}) {
    std::string doc;
    for (size_t i = 0; i < depth; ++i) doc += i % 2 ? "[" : "{\"a\":";
    for (size_t i = depth; i-- > 0;) doc += i % 2 ? "]" : "}";
    EXPECT_EQ(PlainEnd(doc), depth <= 4096 ? int64_t(doc.size()) : -1) << depth;
  }
}

TEST(SkipPlainJSONContainer, StopGivesNone) {
  std::string doc = "[";
  for (int i = 0; i < 100000; ++i) doc += "{\"k\":\"v\",\"n\":12},";
  doc += "0]";
  TExactText t(doc);
  TStopFlag stop;
  EXPECT_EQ(SkipPlainJSONContainer(t.Begin(), t.End(), &stop), t.End());
  stop.Request();
  EXPECT_EQ(SkipPlainJSONContainer(t.Begin(), t.End(), &stop), nullptr);
  EXPECT_EQ(SkipPlainJSONContainer(t.Begin() + 2, t.End()), nullptr);  // not at a bracket
}

TEST(JSONSkipHelpers, BracketsTrimAndContainers) {
  TExactText t("\xEF\xBB\xBF  x\"[\"{ ");
  EXPECT_EQ(FindFirstBracket(t.Begin(), t.End()) - t.Begin(), 7);
  TExactText none("abc\"def\"");
  EXPECT_EQ(FindFirstBracket(none.Begin(), none.End()), nullptr);
  EXPECT_EQ(FindFirstBracket(nullptr, nullptr), nullptr);

  TExactText v("12 \t\r\n,");
  EXPECT_EQ(TrimRightPos(v.Begin(), v.Begin() + 6) - v.Begin(), 2);
  TExactText blanks("   ");
  EXPECT_EQ(TrimRightPos(blanks.Begin(), blanks.End()), blanks.Begin());

  struct {
    const char* Value;
    bool NonEmpty;
  } containers[] = {{"{}", false}, {"[]", false}, {"[}", false}, {"[ ]", true},
                    {"{\"a\":1}", true}, {"[1]", true}, {"1", false}, {"\"[1]\"", false}, {"[", false}};
  for (const auto& c : containers) {
    TExactText s(c.Value);
    EXPECT_EQ(IsNonEmptyContainer(s.Begin(), s.End()), c.NonEmpty) << c.Value;
  }
}

// Reads every member or item after the first bracket the way the scanner does.
struct TReadResult {
  std::vector<std::string> Items;  // "name=value", or "value" for items
  bool Complete = false;           // the closing bracket followed the last one read
};

TReadResult ReadAll(const std::string& s) {
  TExactText t(s);
  TReadResult result;
  const char* p = FindFirstBracket(t.Begin(), t.End());
  const bool isArray = *p == '[';
  ++p;
  bool pending = true;
  for (;;) {
    if (isArray) {
      const char* value = nullptr;
      int64_t len = 0;
      if (!NextArrayItem(p, t.End(), value, len, pending)) break;
      result.Items.emplace_back(value, len);
    } else {
      TKJSONNodeData data;
      if (!ReadJSONMember(p, t.End(), data, pending)) break;
      result.Items.push_back(std::string(data.Name, data.NameLen) + "=" + std::string(data.Value, data.ValueLen));
    }
  }
  result.Complete = !pending;
  return result;
}

struct TReadCase {
  const char* Input;
  std::vector<std::string> Items;
  bool Complete;
};

TEST(ReadJSONMember, MembersAndItems) {
  const TReadCase cases[] = {
      {"{\"a\":1,\"b\":\"x\"}", {"a=1", "b=\"x\""}, true},
      {"{'a':1, 'b c' : 2}", {"a=1", "b c=2"}, true},
      {"{a:1, b=2, $c.d[0] : 3, 7:4}", {"a=1", "b=2", "$c.d[0]=3", "7=4"}, true},
      {"{\"a\\\"b\":1}", {"a\\\"b=1"}, true},
      {"{\"a\":1   ,\"b\":2\r\n}", {"a=1", "b=2"}, true},
      {"{,\"a\":1}", {"a=1"}, true},
      {"{\"a\":{} \"b\":2}", {"a={}", "b=2"}, true},
      {"{\"a\":1 \"b\":2}", {"a=1 \"b\""}, false},
      {"{\"a\":1,}", {"a=1"}, false},
      {"{\"a\":1,,\"b\":2}", {"a=1"}, false},
      {"{\"a\" 1}", {}, false},
      {"{a b:1}", {}, false},
      {"{'a\tb':1}", {}, false},
      {"{'a':1", {}, false},
      {"{\"a\":", {}, false},
      {"{\"a", {}, false},
      {"{}", {}, false},
      {"{ }", {}, false},
      {"[1,2]", {"1", "2"}, true},
      {"[ 1 , [2] , \"x\" ]", {"1", "[2]", "\"x\""}, true},
      {"[,1]", {"1"}, true},
      {"[1 2]", {"1 2"}, true},
      {"[1,]", {"1"}, false},
      {"[1,2", {"1"}, false},
      {"[ ]", {}, false},
      {"[]", {}, false},
  };
  for (const auto& c : cases) {
    const TReadResult r = ReadAll(c.Input);
    EXPECT_EQ(r.Items, c.Items) << "input: " << c.Input;
    EXPECT_EQ(r.Complete, c.Complete) << "input: " << c.Input;
  }
}

TEST(ReadJSONMember, NullCursorFails) {
  const char* p = nullptr;
  bool pending = false;
  TKJSONNodeData data;
  EXPECT_FALSE(ReadJSONMember(p, p, data, pending));
  const char* value = nullptr;
  int64_t len = 0;
  EXPECT_FALSE(NextArrayItem(p, p, value, len, pending));
  EXPECT_TRUE(pending);
}

}  // namespace
}  // namespace kv
