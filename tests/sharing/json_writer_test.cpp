#include "sharing/json_writer.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(JSONWriter, StringEscapes) {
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

}  // namespace
}  // namespace kv
