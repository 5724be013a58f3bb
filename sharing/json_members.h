#pragma once
// A small reader that takes a few members out of one JSON object: the envelope of an encrypted
// key, the header of a web token and the claims of a sign-in answer. It follows the rules those formats were written against:
// text before the object's opening brace is skipped, member names are compared ignoring ASCII
// letter case, the first occurrence of a name counts and other members are ignored. Any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// ASCII letters compared without their case, every other byte exactly.
[[nodiscard]] bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Reads the first JSON object of text and gives, for each of names, the value of its member of
// that name: a string unescaped to UTF-8 (a lone surrogate escape makes the object unreadable,
// see platform/json_text.h), a number, true or false as written, and empty for
// null, a nested object or array or a missing member. False, with values empty, when no
// well-formed object starts at the first "{" (text after its closing brace is not looked at).
[[nodiscard]] bool ReadJSONMembers(std::string_view text, std::span<const std::string_view> names,
                                   std::vector<std::string>& values);

enum TJSONMemberKind : uint8_t {
  jmkMissing,
  jmkString,
  jmkNumber,
  jmkLiteral,  // true or false
  jmkNull,
  jmkObject,
  jmkArray,
};

struct TJSONMember {
  TJSONMemberKind Kind = jmkMissing;
  // As the text-only reader gives it.
  std::string Text;
  // StringArray: the value is an array whose items are all strings (none included); Strings
  // then holds them unescaped, in order.
  bool StringArray = false;
  std::vector<std::string> Strings;
};

// True when the first byte of text after blanks is an object's "{", for readers that take only
// an object where ReadJSONMembers skips any text before it.
[[nodiscard]] bool StartsWithJSONObject(std::string_view text);

// The same reading, with each value's kind and its strings when it is an array of strings.
// hasOtherMembers, when given, tells whether a member's name matches none of names (a repeated
// name is not another one).
[[nodiscard]] bool ReadJSONMembers(std::string_view text, std::span<const std::string_view> names,
                                   std::vector<TJSONMember>& members,
                                   bool* hasOtherMembers = nullptr);

}  // namespace kv
