/*
 * Tests ReadJSONMembers through tables of cases. Each case gives an input text, whether the read
 * succeeds, and what each asked-for member reads back as. The first test uses the string-vector
 * form, which fills one value per asked name in the order of Names. The second uses the
 * TJSONMember form, which reports each member's kind, raw text and string-array contents, and can
 * also report whether the object held any member that was not asked for. The third shows that very
 * deep nesting is read and that unclosed nesting fails.
 */
#include "sharing/json_members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

// One case for the string form: the input, the expected return, and the expected value for each of
// "iv" and "mac".
struct TCase {
  std::string text;
  bool ok;
  std::vector<std::string> values;  // of "iv" and "mac"
};

TEST(ReadJSONMembers, FollowsTheEnvelopeRules) {
  static constexpr std::string_view Names[] = {"iv", "mac"};
  // Names match without regard to case, and text outside the object is skipped. The first
  // top-level occurrence of a name wins even when it is not a string (an array or null reads as
  // empty), and members nested deeper are never taken. Numbers keep their text, and escapes are
  // decoded to UTF-8, surrogate pairs included. Any syntax fault anywhere, nested or not, fails
  // the whole read and leaves every value empty.
  const TCase cases[] = {
      {R"({"iv":"01","mac":"02"})", true, {"01", "02"}},
      {R"(  {"MAC" : "02" , "Iv":"01"} )", true, {"01", "02"}},
      {R"(garbage before {"iv":"01"} and after)", true, {"01", ""}},
      {R"({"iv":"first","iv":"second","mac":"m"})", true, {"first", "m"}},
      {R"({"x":{"iv":"inner","a":[1,{"b":"]"}]},"iv":"outer"})", true, {"outer", ""}},
      {R"({"iv":[1,2],"mac":"m","iv":"late"})", true, {"", "m"}},
      {R"({"iv":12.5e3,"mac":null})", true, {"12.5e3", ""}},
      {R"({"iv":null,"mac":"null"})", true, {"", "null"}},
      {R"({"iv":"a\"b\\c\/d\u00e9\ud83d\ude00\n"})", true, {"a\"b\\c/d\xc3\xa9\xf0\x9f\x98\x80\n", ""}},
      {R"({})", true, {"", ""}},
      {"", false, {"", ""}},
      {"no object here", false, {"", ""}},
      {R"({"iv":"01")", false, {"", ""}},
      {R"({"iv":"01",})", false, {"", ""}},
      {R"({"iv" "01"})", false, {"", ""}},
      {R"({iv:"01"})", false, {"", ""}},
      {R"({"iv":"01\x"})", false, {"", ""}},
      {R"({"iv":"unterminated})", false, {"", ""}},
      {R"({"x":[1,2,}],"iv":"01"})", false, {"", ""}},
      {R"({"x":{"a"},"iv":"01"})", false, {"", ""}},
      {R"({"iv":tru})", false, {"", ""}},
      {R"({"iv":-})", false, {"", ""}},
      {R"({"iv":1.,"mac":"m"})", false, {"", ""}},
      {R"({"iv":1e5e5})", false, {"", ""}},
      {R"({"x":[1-2],"iv":"01"})", false, {"", ""}},
  };
  for (const auto& c : cases) {
    // The vector is seeded with a stale entry, so the checks show that every read resizes and
    // overwrites it, even when the read fails.
    std::vector<std::string> values{"stale"};
    EXPECT_EQ(ReadJSONMembers(c.text, Names, values), c.ok) << c.text;
    EXPECT_EQ(values, c.values) << c.text;
  }
}

TEST(ReadJSONMembers, TellsKindsStringArraysAndOtherMembers) {
  static constexpr std::string_view Names[] = {"a", "b"};
  struct TExpected {
    TJSONMemberKind kind;
    std::string text;
    bool stringArray;
    std::vector<std::string> strings;
  };
  const struct {
    std::string text;
    bool ok, other;
    TExpected a, b;
  } cases[] = {
      {R"({"a":null,"b":-1.5e2})", true, false, {jmkNull, "", false, {}}, {jmkNumber, "-1.5e2", false, {}}},
      {R"({"a":true,"b":false})", true, false, {jmkLiteral, "true", false, {}}, {jmkLiteral, "false", false, {}}},
      {R"({"a":{"x":[1,{"y":"}"}]},"b":"t"})", true, false, {jmkObject, "", false, {}}, {jmkString, "t", false, {}}},
      {R"({"a":[ "x" , "yé" ],"b":[]})", true, false, {jmkArray, "", true, {"x", "y\xc3\xa9"}}, {jmkArray, "", true, {}}},
      {R"({"a":["x",1],"b":[["x"]]})", true, false, {jmkArray, "", false, {}}, {jmkArray, "", false, {}}},
      {R"({"a":"first","A":["second"]})", true, false, {jmkString, "first", false, {}}, {jmkMissing, "", false, {}}},
      {R"({"a":"1","c":{"b":2}})", true, true, {jmkString, "1", false, {}}, {jmkMissing, "", false, {}}},
      {R"({"B":"x"})", true, false, {jmkMissing, "", false, {}}, {jmkString, "x", false, {}}},
      {R"({"c":1,"a":["x",]})", false, false, {jmkMissing, "", false, {}}, {jmkMissing, "", false, {}}},
      {R"({"a":["x"})", false, false, {jmkMissing, "", false, {}}, {jmkMissing, "", false, {}}},
  };
  for (const auto& c : cases) {
    std::vector<TJSONMember> members;
    // The flag starts as the opposite of the expected value, so the check proves the call sets it
    // instead of leaving it.
    bool other = !c.other;
    EXPECT_EQ(ReadJSONMembers(c.text, Names, members, &other), c.ok) << c.text;
    EXPECT_EQ(other, c.other) << c.text;
    // The checks below index two members, so they only run when both are present. Even on failure
    // there must be one entry per name.
    ASSERT_EQ(members.size(), 2u);
    const TExpected* expected[] = {&c.a, &c.b};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(members[i].Kind, expected[i]->kind) << c.text << " " << i;
      EXPECT_EQ(members[i].Text, expected[i]->text) << c.text << " " << i;
      EXPECT_EQ(members[i].StringArray, expected[i]->stringArray) << c.text << " " << i;
      EXPECT_EQ(members[i].Strings, expected[i]->strings) << c.text << " " << i;
    }
  }
}

TEST(ReadJSONMembers, DeepNestingNeedsNoRecursion) {
  static constexpr std::string_view Names[] = {"iv"};
  // 200,000 levels of arrays. A reader that recursed once per level would be at risk of running
  // out of stack at this depth.
  const size_t depth = 200000;
  std::string text = R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') +
                     R"(,"iv":"ok"})";
  std::vector<std::string> values;
  ASSERT_TRUE(ReadJSONMembers(text, Names, values));
  EXPECT_EQ(values[0], "ok");
  // The same depth left unclosed must fail instead of reading past the end.
  text = R"({"deep":)" + std::string(depth, '[');
  EXPECT_FALSE(ReadJSONMembers(text, Names, values));
}

}  // namespace
}  // namespace kv
