#include "viewer/json_skip.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kv {
namespace {

// An array after an object at the same depth was taken for an object: its ']' did not match.
TEST(SkipJSONContainer, ArrayAfterObjectAtTheSameDepth) {
  for (std::string_view text : {R"([{"b":1},[1]])", R"({"a":{"b":1},"c":[1]})", R"([[{}],[[]],{"x":[{}]}])"}) {
    const char* end = text.data() + text.size();
    EXPECT_EQ(SkipJSONContainer(text.data(), end), end) << text;
  }
  // The matching still fails for a wrong closer after that history.
  const std::string_view wrong = R"([{"b":1},[1}])";
  EXPECT_EQ(SkipJSONContainer(wrong.data(), wrong.data() + wrong.size()), nullptr);
}

}  // namespace
}  // namespace kv
