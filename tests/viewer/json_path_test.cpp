#include "viewer/json_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/viewer/everything_below.h"
#include "tests/viewer/path_and_rows.h"
#include "tests/viewer/provider_fixture.h"
#include "viewer/engine_types.h"
#include "viewer/json_skip.h"

namespace kv {
namespace {

// The raw text of every reported value, in report order.
std::vector<std::string> Select(const std::string& document, const std::string& expression) {
  TKJSONPath path;
  std::vector<std::string> values;
  const char* end = document.data() + document.size();
  path.OnFound = [&](const char* value) {
    const char* stop = SkipJSONItem(value, end);
    values.emplace_back(value, stop ? TrimRightPos(value, stop) : end);
  };
  path.Parse(expression);
  path.Run(document.data(), end);
  return values;
}

std::string ParseError(const std::string& expression) {
  try {
    TKJSONPath path;
    path.Parse(expression);
  } catch (const TKException& e) {
    return e.what();
  }
  return "";
}

using TValues = std::vector<std::string>;

TEST(JSONPath, ParseErrorsCarryTheirPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "Error in 1: $ not found"},
      {"", "Error in 1: $ not found"},
      {"$.", "Error in 3: Invalid Token"},
      {"$.a b", "Error in 4: Invalid Token"},
      {"$[ 1]", "Error in 3: Invalid Token"},
      {"$[\"\"]", "Error in 3: Invalid Token"},
      {"$[1", "Error in 4: ] token not found"},
      {"$.a[1x]", "Error in 6: ] token not found"},
      {"$[a]", "Error in 5: ] token not found"},  // a bare name runs over the ']'
      {"$[*", "Error in 4: ] token not found"},
      {"$[1:2x]", "Error in 6: : not found"},
      {"$[-]", "Error in 4: Invalid Number"},
      {"$[1,]", "Error in 5: Invalid Number"},
      {"$[1:x]", "Error in 5: Invalid Number"},
      {"$[1, 2]", "Error in 5: Invalid Number"},
      {"$[+-5]", "Error in 4: Invalid Number"},
      {"$[1:2:y]", "Error in 7: Invalid Number"},
      // Numbers are 64-bit; one that does not fit is refused where it starts.
      {"$[99999999999999999999]", "Error in 3: Invalid Token"},
      {"$[9223372036854775808]", "Error in 3: Invalid Token"},
      {"$[1,-9223372036854775809]", "Error in 5: Invalid Token"},
  };
  for (const auto& [expression, message] : cases) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(ParseError(expression), message);
  }
}

TEST(JSONPath, GrammarGivesTheSteps) {
  struct TCase {
    const char* Expression;
    std::vector<TKJSONPathTokenKind> Kinds;
  };
  const TCase cases[] = {
      {"$", {}},
      {"$.a.b", {jptName, jptName}},
      {"$a", {jptName}},
      {"$..name", {jptDescendant, jptName}},
      {"$...name", {jptDescendant, jptName}},
      {"$..[0]", {jptDescendant, jptIndex}},
      {"$..*", {jptDescendant, jptWildcard}},
      {"$..", {jptDescendant}},
      {"$....name", {jptDescendant, jptName}},  // repeated ".." is one step
      {"$..[0]..[0]", {jptDescendant, jptIndex, jptDescendant, jptIndex}},
      {"$.*[*]", {jptWildcard, jptWildcard}},
      {"$.[1]", {jptIndex}},
      {"$[1:2:3][0,1][\"x\"]", {jptSlice, jptIndexList, jptName}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expression);
    TKJSONPath path;
    EXPECT_EQ(path.Parse(c.Expression), !c.Kinds.empty());
    std::vector<TKJSONPathTokenKind> kinds;
    for (const auto& step : path.Steps()) kinds.push_back(step.Kind);
    EXPECT_EQ(kinds, c.Kinds);
  }

  TKJSONPath path;
  path.Parse("$[-+5][:][::][3::-2][\"a\"\"b\"]");
  const auto& steps = path.Steps();
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].Index, -5);
  EXPECT_EQ(steps[1].Start, 0);
  EXPECT_EQ(steps[1].Stop, -1);
  EXPECT_EQ(steps[1].Step, 1);
  EXPECT_EQ(steps[2].Step, 1);
  EXPECT_EQ(steps[3].Start, 3);
  EXPECT_EQ(steps[3].Step, -2);
  EXPECT_EQ(steps[4].Name, "a\"\"b");  // a doubled quote stays two quotes
  EXPECT_EQ(ParseError("$[\"open"), "Error in 8: ] token not found");  // runs to the end

  TKJSONPath wide;
  wide.Parse("$[4294967297,-1]");
  EXPECT_EQ(wide.Steps()[0].List, (std::vector<int64_t>{4294967297, -1}));
  EXPECT_TRUE(wide.Steps()[0].HasNegative);

  TKJSONPath lowest;
  lowest.Parse("$[-9223372036854775808][::-9223372036854775808]");
  EXPECT_EQ(lowest.Steps()[0].Index, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(lowest.Steps()[1].Step, -std::numeric_limits<int64_t>::max());  // it has no positive counterpart
}

TEST(JSONPath, SelectsItems) {
  const std::string items = "[10,11,12,13,14]";
  const std::pair<const char*, TValues> cases[] = {
      {"$[1]", {"11"}},
      {"$[-1]", {"14"}},
      {"$[-5]", {"10"}},
      {"$[-6]", {}},
      {"$[7]", {}},
      {"$[1:3]", {"11", "12", "13"}},
      {"$[:2]", {"10", "11", "12"}},
      {"$[3:]", {"13", "14"}},
      {"$[:]", {"10", "11", "12", "13", "14"}},
      {"$[*]", {"10", "11", "12", "13", "14"}},
      {"$[::2]", {"10", "12", "14"}},
      {"$[1,3]", {"11", "13"}},
      {"$[3,1]", {"11", "13"}},
      {"$[0,-1]", {"10", "14"}},
      {"$[7:-1]", {"12", "13", "14"}},   // with a negative number 7 folds onto item 2
      // A slice start below -n starts at the first item; a stop below -n selects nothing.
      {"$[-10:2]", {"10", "11", "12"}},
      {"$[-10:]", {"10", "11", "12", "13", "14"}},
      {"$[-10:-7]", {}},
      {"$[0:-6]", {}},
      // The lowest 64-bit number is a number like any other.
      {"$[-9223372036854775808]", {}},
      {"$[-9223372036854775808:]", {"10", "11", "12", "13", "14"}},
      {"$[:-9223372036854775808]", {}},
      {"$[::-9223372036854775808]", {}},
      {"$[1,-9223372036854775808]", {"11"}},
      {"$[-10,1]", {"11"}},
      {"$[3:1]", {}},
      {"$[0:4:-1]", {"10", "11", "12", "13", "14"}},
      {"$[0:4:-2]", {"11", "13"}},       // counted back from the stop, reported in text order
      {"$[4294967297]", {}},             // no 32-bit wrap onto item 1
      {"$[2147483647]", {}},             // used as it stands, not folded onto item 0
      {"$.a", {}},                       // names match no item
  };
  for (const auto& [expression, values] : cases) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(Select(items, expression), values);
  }
}

TEST(JSONPath, NegativeNumbersOnSmallArrays) {
  EXPECT_EQ(Select("[]", "$[-1]"), TValues{});    // n = 0: nothing, no division by zero
  EXPECT_EQ(Select("[]", "$[0,-1]"), TValues{});
  EXPECT_EQ(Select("[]", "$[:]"), TValues{});
  EXPECT_EQ(Select("[5]", "$[-2]"), TValues{});   // below -n, not folded onto item 0
  EXPECT_EQ(Select("[5]", "$[-1]"), TValues{"5"});
  EXPECT_EQ(Select("[1,2,3]", "$[-4:]"), (TValues{"1", "2", "3"}));  // selected nothing once
  EXPECT_EQ(Select("[1,2", "$[-1]"), TValues{});  // an unclosed array cannot be counted
}

TEST(JSONPath, SliceWithStepZeroFailsInItsRange) {
  EXPECT_THROW(Select("[1,2,3]", "$[0:2:0]"), TKException);
  EXPECT_EQ(Select("[1,2,3]", "$[5:6:0]"), TValues{}) << "no item in the range is tested";
}

TEST(JSONPath, SelectsMembers) {
  const std::pair<const char*, TValues> cases[] = {
      {"$.name", {"1", "3", "4"}},      // first byte exact, the rest case-blind
      {"$[\"a b\"]", {"5"}},
      {"$.\"a b\"", {"5"}},
      {"$.*", {"1", "2", "3", "4", "5", "6"}},
      {"$[0]", {}},                     // positions match no member
  };
  for (const auto& [expression, values] : cases) {
    SCOPED_TRACE(expression);
    std::vector<std::string> all;
    for (const char* doc : {R"({"name":1})", R"({"Name":2})", R"({"nAME":3})", R"({"naMe":4})",
                            R"({"a b":5})", R"({'x':6})"}) {
      for (auto& v : Select(doc, expression)) all.push_back(v);
    }
    EXPECT_EQ(all, values);
  }
  EXPECT_EQ(Select(R"({"a":1,"a":2})", "$.a"), TValues{"1"}) << "one member per object";
  EXPECT_EQ(Select(R"({"a":{"b":[1,{"c":true}]}})", "$.a.b[1].c"), TValues{"true"});
  EXPECT_EQ(Select("{'q':1, bare=2, 3x: 4}", "$.bare"), TValues{"2"});
  EXPECT_EQ(Select("  \r\n {\"a\":7}", "$.a"), TValues{"7"});
  EXPECT_EQ(Select(R"({"a\"b":1})", R"($.a\"b)"), TValues{"1"}) << "raw bytes, escapes undecoded";
  EXPECT_EQ(Select("no brackets", "$.a"), TValues{});
}

TEST(JSONPath, NamesAreKeptWhole) {
  const std::string longName(300, 'k');
  const std::string other = std::string(255, 'k') + std::string(45, 'z');
  const std::string doc = "{\"" + other + "\":1,\"" + longName + "\":2}";
  EXPECT_EQ(Select(doc, "$." + longName), TValues{"2"});
  EXPECT_EQ(Select(doc, "$." + std::string(255, 'k')), TValues{});
}

TEST(JSONPath, DescendantOrder) {
  EXPECT_EQ(Select(R"({"id":1,"x":{"id":2}})", "$..id"), (TValues{"1", "2"}));
  // The step after ".." is applied to a value before ".." goes into its children.
  EXPECT_EQ(Select(R"({"x":{"id":2},"id":1})", "$..id"), (TValues{"1", "2"}));
  EXPECT_EQ(Select(R"({"a":[1,{"b":2}],"c":3})", "$..*"),
            (TValues{R"([1,{"b":2}])", "3", "1", R"({"b":2})", "2"}));
  // ".." as the last step reports each value, then the values nested in it.
  EXPECT_EQ(Select(R"({"a":[1,{"b":2}],"c":3})", "$.."),
            (TValues{R"([1,{"b":2}])", "1", R"({"b":2})", "2", "3"}));
  EXPECT_EQ(Select(R"([[1,2],[3,[4]]])", "$..[0]"), (TValues{"[1,2]", "1", "3", "4"}));
  EXPECT_EQ(Select(R"({"a":{"id":1}})", "$......id"), TValues{"1"}) << "once, not once per split";
  EXPECT_EQ(Select(R"([{"u":{"name":"a"}},{"u":{"name":"b"}},{"v":1}])", "$[*].u.name"),
            (TValues{"\"a\"", "\"b\""}));
}

TEST(JSONPath, MalformedTextEndsItsContainerQuietly) {
  EXPECT_EQ(Select(R"({"a":1,"b" 2,"c":3})", "$.*"), TValues{"1"});
  EXPECT_EQ(Select(R"({"a":1,"b":"open)", "$.*"), TValues{"1"});
  EXPECT_EQ(Select(R"([1,2,{"x":)", "$..*"), (TValues{"1", "2"}));
}

TEST(JSONPath, RunRefusesAPathWithoutSteps) {
  TKJSONPath path;
  EXPECT_FALSE(path.Parse("$"));
  const std::string doc = "[1]";
  EXPECT_THROW(path.Run(doc.data(), doc.data() + doc.size()), TKException);
}

TEST(JSONPath, StoppedWalkEndsAtOnce) {
  std::string records = "[";
  for (int i = 0; i < 10000; ++i) records += "{\"id\":1},";
  records += "0]";
  std::string items = "[[";
  for (int i = 0; i < 100000; ++i) items += "1,";
  items += "0]]";
  for (const auto& [doc, expression] : {std::pair{&records, "$..id"}, std::pair{&items, "$..*"}}) {
    TStopFlag stop;
    TKJSONPath path;
    int found = 0;
    path.OnFound = [&](const char*) {
      if (++found == 3) stop.Request();
    };
    path.StopFlag = &stop;
    path.Parse(expression);
    path.Run(doc->data(), doc->data() + doc->size());
    EXPECT_EQ(found, 3) << expression;
  }
}

// The offset of every reported value, in report order.
std::vector<int64_t> Offsets(const std::string& document, const std::string& expression) {
  TKJSONPath path;
  std::vector<int64_t> offsets;
  path.OnFound = [&](const char* value) { offsets.push_back(value - document.data()); };
  path.Parse(expression);
  path.Run(document.data(), document.data() + document.size());
  return offsets;
}

TEST(JSONPath, DescendantsOfAMillionLevelsAreEachReadOnce) {
  // Every step of a descendant chain passes over the values below it: read again at each
  // level, a million levels would take hours.
  const int64_t depth = 1'000'000;
  std::string objects;
  objects.reserve(size_t(depth) * 6 + 1);
  for (int64_t i = 0; i < depth; ++i) objects += "{\"x\":";
  objects += '7';
  objects.append(size_t(depth), '}');
  const std::string arrays = std::string(size_t(depth), '[') + "7" + std::string(size_t(depth), ']');
  struct Case {
    const std::string* document;
    const char* expression;
    int64_t stride;  // bytes from one reported value to the next, outermost first
  } cases[] = {
      {&objects, "$..x", 5},
      {&objects, "$..*", 5},
      {&arrays, "$..*", 1},
      {&arrays, "$..x", 0},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> offsets = Offsets(*c.document, c.expression);
    ASSERT_EQ(int64_t(offsets.size()), c.stride == 0 ? 0 : depth) << c.expression;
    for (size_t i = 0; i < offsets.size(); ++i) ASSERT_EQ(offsets[i], c.stride * int64_t(i + 1)) << c.expression << " " << i;
  }
  // Not plain at the bottom: no level is read ahead, and none is read again for each level
  // above it.
  const std::string lenient = std::string(size_t(depth), '[') + "/**/7" + std::string(size_t(depth), ']');
  const std::vector<int64_t> offsets = Offsets(lenient, "$..*");
  ASSERT_EQ(int64_t(offsets.size()), depth);
  for (size_t i = 0; i + 1 < offsets.size(); ++i) ASSERT_EQ(offsets[i], int64_t(i + 1)) << i;
}

TEST(JSONPath, ContainersOutsidePlainJSONAreSteppedOverAsBefore) {
  // Comments, bare values, a doubled comma: the lenient reading decides where such a container
  // ends and what can be read of it, also on the second pass of a descendant step.
  struct Case {
    const char* document;
    TValues expected;
  } cases[] = {
      {R"([{"a":[1 /* ] */, {"x":1}]}, {"x":2}])", {"2"}},
      {R"({"a":[x, {"x":1}], "b":{'q':{"x":2}}, "x":3})", {}},
      {R"([{"x":1}, {"o":ObjectId("5")}, {"y":[{"x":2}]}, ["}", {"x":3}], [1,,{"x":4}]])", {"1", "2", "3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Select(c.document, "$..x"), c.expected) << c.document;
}

TEST(JSONPath, LastStepsOverContainersEndWhereTheLenientReadingEnds) {
  // A last step only needs where each value ends; plain and lenient containers, and ones that
  // cannot be read at all, must end at the same places as when they are walked into.
  struct Case {
    const char* document;
    const char* expression;
    TValues expected;
  } cases[] = {
      {R"([{"a":[1,2]},[3,"]"],{"b":"x\"}"}])", "$[*]", {R"({"a":[1,2]})", R"([3,"]"])", R"({"b":"x\"}"})"}},
      {R"([{"a":1 /* ] */},{'q':[2]},[x:1],{"o":ObjectId("5")},7])", "$[*]",
       {R"({"a":1 /* ] */})", R"({'q':[2]})"}},
      {R"({"a":[1,,2],"b":{"c":[true,null,false]},"d":3})", "$.*", {"[1,,2]", R"({"c":[true,null,false]})", "3"}},
      {R"({"a":[[1],{"x":2}],"b":[3]})", "$..*",
       {R"([[1],{"x":2}])", "[3]", "[1]", R"({"x":2})", "1", "2", "3"}},
      {R"([{"x":{"y":1}},{"x":[2,{"x":3}]}])", "$..x", {R"({"y":1})", R"([2,{"x":3}])", "3"}},
      {R"([[1,{"a":2}],[3,{"a":4]],5])", "$[0:1]", {R"([1,{"a":2}])"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Select(c.document, c.expression), c.expected) << c.document << " " << c.expression;
}

// EverythingBelow as offsets into document, for the container at offset at.
std::vector<int64_t> EverythingBelow(const std::string& document, int64_t at = 0) {
  std::vector<int64_t> offsets;
  const char* begin = document.data();
  for (const char* value : test::EverythingBelow(begin + at, begin + document.size())) offsets.push_back(value - begin);
  return offsets;
}

TEST(JSONPath, EverythingBelowComesInTheOrderOfItsSteps) {
  const std::string documents[] = {
      R"({"a":[1,{"b":2,"c":[[],{},[3,[4,[5]]]]}],"d":{"e":{"f":6}},"g":[{"h":7},8]})",
      R"([[[[1]]],[[2],[3,[4]]],{},[],{"x":{"y":{"z":[9,{"w":0}]}}}])",
      R"([{"a":[1 /* ] */, {"x":1}]}, {'q':{"x":[2,3]}}, {"o":ObjectId("5"),"p":[4]}, [1,,{"x":4}]])",
      R"({"s":"a\"]}\\","t":["\\\"",{"u":"[{"}],"v":[true,false,null,-1.5e3]})",
      R"([{"a":[1,2]},{"b":[3,)",
  };
  for (const std::string& doc : documents) {
    EXPECT_EQ(Offsets(doc, "$..*"), EverythingBelow(doc)) << doc;
    // Below a step before it, each value it reaches is walked the same way.
    const std::vector<int64_t> first = Offsets(doc, "$[0]");
    if (!first.empty() && (doc[size_t(first[0])] == '[' || doc[size_t(first[0])] == '{')) {
      EXPECT_EQ(Offsets(doc, "$[0]..*"), EverythingBelow(doc, first[0])) << doc;
    }
  }
}

TEST(JSONPath, ContainersTooLargeToReadAheadAreWalkedOnTheText) {
  // A container of more entries than the walk reads ahead in one piece, the nested ones inside
  // it included, still gives every value in order.
  const int64_t items = 720'000;  // with the nested items, more than a million entries
  std::string doc = "{\"a\":[";
  for (int64_t i = 0; i < items; ++i) doc += i % 2 ? "7," : "[7],";
  doc += "8],\"b\":{\"b\":9}}";
  const std::vector<int64_t> all = Offsets(doc, "$..*");
  // The members a and b, then a's items, each [7]'s 7, and b's member.
  ASSERT_EQ(int64_t(all.size()), 2 + (items + 1) + items / 2 + 1);
  EXPECT_EQ(all[0], 5);
  EXPECT_EQ(all[2], 6);
  EXPECT_EQ(all[3], 10);
  EXPECT_EQ(doc[size_t(all[2 + items])], '8');
  EXPECT_EQ(all[2 + items + 1], 7);
  EXPECT_EQ(Select(doc, "$.a[-1]"), TValues{"8"});
  EXPECT_EQ(Select(doc, "$..b"), (TValues{"{\"b\":9}", "9"}));
}

TEST(JSONPath, AContainerIsReadOnlyToItsOwnEnd) {
  // Lenient containers whose reading stops early, or whose lenient reading would run on into
  // the bytes after their closer: every step below the root reads a container only to the end
  // its own container's reading found, as the tree's expansion of it does, so each container
  // gives the walk exactly the tree's rows.
  const std::string longComment(5000, 'z');  // makes the container too long to go unremembered
  struct Case {
    const char* Name;
    std::string Document;
    const char* Expression;
    TValues Expected;
  } cases[] = {
      {"trailing comma in an array", R"({"a":[1,2,],"b":{"c":5}})", "$.a[*]", {"1", "2"}},
      {"trailing comma in an object", R"({"x":{"p":1,},"b":[7,8]})", "$.x.*", {"1"}},
      {"missing commas after containers", R"({"x":[[1] [2] {"k":3}],"y":4})", "$.x[*]",
       {"[1]", "[2]", R"({"k":3})"}},
      {"a trailing comma one level down", R"({"x":{"a":{"k":1} "b":[2,],"c":3},"y":[9]})", "$.x.b[*]", {"2"}},
      {"a comment inside a skipped value", R"({"x":[{"k":"v" /* ] */}, 2,], "y":[3]})", "$.x[*]",
       {R"({"k":"v" /* ] */})", "2"}},
      // The array's own reading takes "/, [/" as a comment and ends at the blank and ']'; its
      // second item, read alone, runs past that end.
      {"an item that runs past its container", R"({"x":[1 /, [/ ], "y":"/]"})", "$.x[*]", {"1 /"}},
      {"the same, remembered as a long container", R"({"x":[1 /, [/ ], "y":")" + longComment + R"(/]"})", "$.x[*]",
       {"1 /"}},
      // Plain JSON from the second item's bracket on: read ahead whole, it would end after the
      // quote that its container's comment hides.
      {"a plain item that runs past its container", R"([[0 /, ["/ ]", 2]], "x"])", "$[0][*]", {"0 /"}},
      {"the same, walked into", R"([[0 /, ["/ ]", 2]], "x"])", "$[0][*][*]", {}},
  };
  test::TScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Select(c.Document, c.Expression), c.Expected) << c.Expression;
    test::TDocument<> doc;
    ASSERT_TRUE(doc.Json.LoadFromFile(folder.Write("lenient.json", c.Document)));
    EXPECT_EQ(test::ComparePathsWithRows(doc.Json, doc.Tree.Store()), "");
  }
}

// A document the test writes itself, with the offset at which it wrote every value: the
// reference below works out what an expression selects on these values alone, without the walk,
// its tape or the provider.
class TMadeDocument {
 public:
  // Adds a value below parent (-1 for the root) and returns its number; kind is '[', '{' or
  // '0' (a scalar).
  int Add(int parent, char kind) {
    m_values.push_back({kind, 0, {}});
    const int id = int(m_values.size()) - 1;
    if (parent >= 0) m_values[size_t(parent)].Children.push_back(id);
    return id;
  }
  // Writes the text; trailingCommas puts a comma after the last member of every object that has
  // one, which the lenient readers pass over and the read-ahead does not take, so the walk reads
  // the containers before the first such comma on the text. (Not in arrays: an array with a
  // trailing comma cannot be counted, and a negative number selects nothing in it.)
  std::string Write(bool trailingCommas) {
    std::string text;
    struct TAt {
      int Id;
      size_t Next;
    };
    std::vector<TAt> open;
    auto begin = [&](int id) {
      TValue& value = m_values[size_t(id)];
      value.Offset = int64_t(text.size());
      if (value.Kind == '0') {
        text += std::to_string(id);
      } else {
        text += value.Kind;
        open.push_back({id, 0});
      }
    };
    begin(0);
    while (!open.empty()) {
      TAt& at = open.back();
      const TValue& value = m_values[size_t(at.Id)];
      if (at.Next == value.Children.size()) {
        if (trailingCommas && value.Kind == '{' && !value.Children.empty()) text += ',';
        text += value.Kind == '[' ? ']' : '}';
        open.pop_back();
        continue;
      }
      if (at.Next > 0) text += ',';
      if (value.Kind == '{') text += "\"m" + std::to_string(at.Next) + "\":";
      const int child = value.Children[at.Next++];
      begin(child);  // may grow open, and so move at
    }
    return text;
  }

  enum TRefKind { rkDescendant, rkWildcard, rkIndex, rkSlice };
  struct TRefStep {
    TRefKind Kind;
    int64_t A = 0;   // rkIndex: the index; rkSlice: the start
    int64_t B = -1;  // rkSlice: the stop, inclusive
  };
  // The offsets the steps select, in the walk's order: a descendant step applies the rest to a
  // value first and then itself to each of the value's members or items. An explicit stack,
  // taken last in first out, keeps that order.
  std::vector<int64_t> Select(const std::vector<TRefStep>& steps) const {
    std::vector<int64_t> found;
    std::vector<std::pair<int, size_t>> pending{{0, 0}};
    while (!pending.empty()) {
      const auto [id, step] = pending.back();
      pending.pop_back();
      const TValue& value = m_values[size_t(id)];
      if (step == steps.size()) {
        found.push_back(value.Offset);
        continue;
      }
      const std::vector<int>& children = value.Children;
      const int64_t n = int64_t(children.size());
      const TRefStep& s = steps[step];
      std::vector<std::pair<int, size_t>> next;  // in the order they are to be taken
      switch (s.Kind) {
        case rkDescendant:
          next.push_back({id, step + 1});
          for (int child : children) next.push_back({child, step});
          break;
        case rkWildcard:
          for (int child : children) next.push_back({child, step + 1});
          break;
        case rkIndex:
        case rkSlice: {
          if (value.Kind != '[') break;
          // With a negative number in the step, numbers count from the end (one below -n selects
          // nothing, but for a slice's start, which then starts at the first item) and the others
          // fold onto the items: k mod n.
          const bool fromEnd = s.A < 0 || (s.Kind == rkSlice && s.B < 0);
          if (fromEnd && n == 0) break;
          auto item = [&](int64_t k) { return !fromEnd ? k : k < 0 ? (k < -n ? -1 : k + n) : k % n; };
          const int64_t first = s.Kind == rkSlice && s.A < -n ? 0 : item(s.A);
          const int64_t last = std::min(s.Kind == rkSlice ? item(s.B) : first, n - 1);
          for (int64_t i = first; first >= 0 && i <= last; ++i) next.push_back({children[size_t(i)], step + 1});
          break;
        }
      }
      pending.insert(pending.end(), next.rbegin(), next.rend());
    }
    return found;
  }

 private:
  struct TValue {
    char Kind;
    int64_t Offset;
    std::vector<int> Children;
  };
  std::vector<TValue> m_values;
};

// Documents deep and full of empty containers: each level of the walk pushes frames for values
// that select nothing and pops them again, and the frames it holds grow past every size the
// walk's stack takes.
std::vector<std::pair<std::string, TMadeDocument>> DeepDocuments() {
  std::vector<std::pair<std::string, TMadeDocument>> documents;
  {
    // {"a":{"b":[[]]}}
    TMadeDocument doc;
    doc.Add(doc.Add(doc.Add(doc.Add(-1, '{'), '{'), '['), '[');
    documents.emplace_back("an empty array two objects down", std::move(doc));
  }
  {
    TMadeDocument doc;
    int at = doc.Add(-1, '[');
    for (int level = 0; level < 40; ++level) at = doc.Add(at, '[');
    documents.emplace_back("40 arrays around an empty one", std::move(doc));
  }
  {
    TMadeDocument doc;
    int at = doc.Add(-1, '{');
    for (int level = 0; level < 40; ++level) at = doc.Add(at, level % 2 ? '{' : '[');
    documents.emplace_back("40 arrays and objects in turn around an empty one", std::move(doc));
  }
  {
    // Each of 40 levels, arrays and objects in turn: an empty array, a scalar, an empty object,
    // the next level, an array of two empty arrays and another empty array.
    TMadeDocument doc;
    int at = doc.Add(-1, '{');
    for (int level = 0; level < 40; ++level) {
      doc.Add(at, '[');
      doc.Add(at, '0');
      doc.Add(at, '{');
      const int inner = doc.Add(at, level % 2 ? '{' : '[');
      const int pair = doc.Add(at, '[');
      doc.Add(pair, '[');
      doc.Add(pair, '[');
      doc.Add(at, '[');
      at = inner;
    }
    documents.emplace_back("40 levels with empty containers beside", std::move(doc));
  }
  {
    // The same mix, drawn at random (with a fixed seed): up to 40 levels, up to four members or
    // items each, most of the leaves empty arrays.
    TMadeDocument doc;
    uint32_t seed = 12345;
    auto draw = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    std::vector<std::pair<int, int>> pending{{doc.Add(-1, '['), 0}};
    while (!pending.empty()) {
      const auto [id, depth] = pending.back();
      pending.pop_back();
      const uint32_t count = depth == 0 ? 4 : draw(5);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t kind = depth >= 40 ? 0 : draw(6);
        const int child = doc.Add(id, kind == 0 ? '[' : kind == 1 ? '0' : kind == 2 ? '{' : kind % 2 ? '[' : '{');
        if (kind >= 3) pending.push_back({child, depth + 1});
      }
    }
    documents.emplace_back("a random mix", std::move(doc));
  }
  return documents;
}

TEST(JSONPath, StepsAfterDescendantsOverDeepDocumentsWithEmptyArrays) {
  using TStep = TMadeDocument::TRefStep;
  constexpr auto desc = TMadeDocument::rkDescendant, any = TMadeDocument::rkWildcard,
                 index = TMadeDocument::rkIndex, slice = TMadeDocument::rkSlice;
  const std::pair<const char*, std::vector<TStep>> expressions[] = {
      {"$..*[-1]", {{desc}, {any}, {index, -1}}},
      {"$..*[0]", {{desc}, {any}, {index, 0}}},
      {"$..[-1]", {{desc}, {index, -1}}},
      {"$..*[*]", {{desc}, {any}, {any}}},
      {"$..*[1:]", {{desc}, {any}, {slice, 1, -1}}},
      {"$..*[-2:]", {{desc}, {any}, {slice, -2, -1}}},
      {"$..*.*", {{desc}, {any}, {any}}},
      {"$..[0][-1]", {{desc}, {index, 0}, {index, -1}}},
  };
  for (auto& [name, doc] : DeepDocuments()) {
    for (const bool trailingCommas : {false, true}) {
      const std::string text = doc.Write(trailingCommas);
      size_t found = 0;
      for (const auto& [expression, steps] : expressions) {
        SCOPED_TRACE(name + (trailingCommas ? ", with trailing commas: " : ": ") + expression);
        const std::vector<int64_t> expected = doc.Select(steps);
        EXPECT_EQ(Offsets(text, expression), expected);
        found += expected.size();
      }
      EXPECT_GT(found, 0u) << name;
    }
  }
  // The reference on the smallest of them, by hand: "$..*[-1]" finds the inner empty array.
  EXPECT_EQ(Offsets(R"({"a":{"b":[[]]}})", "$..*[-1]"), std::vector<int64_t>{11});
}

}  // namespace
}  // namespace kv
