#include "viewer/json_grammar.h"

#include <gtest/gtest.h>

#include <string>

#include "viewer/json_skip.h"
#include "viewer/json_statistics.h"
#include "viewer/json_value_reader.h"

namespace kv {
namespace {

// How each reader of member names takes one member "{<member>}": the member reader of the
// scans, the name reader of the copy and export paths, the statistics count, and the container
// skip, whose token grammar differs where the grammar says so.
struct TMemberCase {
  std::string member;
  bool members;     // ReadJSONMember reads it
  bool names;       // ReadJSONMemberName reads the name
  bool statistics;  // CountJSON counts the object
  bool skip;        // SkipJSONContainer passes the object
};

TEST(JSONGrammar, EveryReaderTakesTheSameMemberNames) {
  const TMemberCase cases[] = {
      {"\"a b\":1", true, true, true, true},
      {"\"a\\\"b\" :1", true, true, true, true},
      {"a.b[0]_c:1", true, true, true, true},
      {"$a:1", true, true, true, true},
      {"_a :1", true, true, true, true},
      {"'a\x7f':1", true, true, true, true},
      {"\x01\x20'a':1", true, true, true, true},   // blanks before the name
      {std::string("\0'a':1", 6), false, false, false, false},  // a zero byte is no blank
      {"'a\x1f':1", false, false, false, false},   // a control byte inside single quotes
      // A zero byte is the end of the text for the name reader alone.
      {std::string("\"a\0b\":1", 7), true, false, true, true},
      {"a b:1", false, false, false, false},
      {"'a'=1", false, false, false, false},       // '=' only after a bare name
      {"\"a\"=1", false, false, false, false},
      // The container skip's own rules: a blank inside single quotes fails the name, and a
      // bare name takes ':' only.
      {"'a b':1", true, true, true, false},
      {"a=1", true, true, true, false},
  };
  for (const TMemberCase& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string text = "{" + c.member + "}";
    const char* begin = text.data();
    const char* end = begin + text.size();

    const char* cursor = begin + 1;
    TKJSONNodeData data;
    bool pending = true;
    EXPECT_EQ(ReadJSONMember(cursor, end, data, pending), c.members);
    EXPECT_EQ(ReadJSONMemberName(begin + 1, end).Next != nullptr, c.names);
    TKJSONInfo info;
    EXPECT_EQ(TKJSONInfoThread::CountJSON(begin, end, info), c.statistics);
    EXPECT_EQ(SkipJSONContainer(begin, end) == end, c.skip);
  }
}

}  // namespace
}  // namespace kv
