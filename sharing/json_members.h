#pragma once
// A small reader that takes a few members out of one JSON object: the envelope of an encrypted
// key and the header of a web token. It follows the rules those formats were written against:
// text before the object's opening brace is skipped, member names are compared ignoring ASCII
// letter case, the first occurrence of a name counts and other members are ignored. Any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Reads the first JSON object of text and gives, for each of names, the value of its member of
// that name: a string unescaped to UTF-8, a number, true, false or null as written, and empty
// for a nested object or array or a missing member. False, with values empty, when no
// well-formed object starts at the first "{" (text after its closing brace is not looked at).
[[nodiscard]] bool ReadJSONMembers(std::string_view text, std::span<const std::string_view> names,
                                   std::vector<std::string>& values);

}  // namespace kv
