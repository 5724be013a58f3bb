/*
 * Turns enumeration values into their display names: each GetEnumText overload keeps a table of
 * the spelled names in ordinal order, and NameOf picks the entry and strips its lower-case prefix,
 * giving an empty string for an ordinal past the table.
 */
#include "viewer/engine_types.h"

namespace kv {

namespace {

template <size_t N>
std::string NameOf(const std::array<std::string_view, N>& names, size_t ordinal) {
  return ordinal < N ? StripEnumPrefix(names[ordinal]) : std::string();
}

}  // namespace

// Cuts at the first byte outside 'a'..'z': for "kfJSON" the loop stops at i = 2 and returns
// "JSON", and a name of lower-case letters only gives an empty string.
std::string StripEnumPrefix(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && name[i] >= 'a' && name[i] <= 'z') ++i;
  return std::string(name.substr(i));
}

std::string GetEnumText(TKFormat value) {
  static constexpr std::array<std::string_view, 4> Names{"kfNone", "kfUnknown", "kfJSON", "kfXML"};
  return NameOf(Names, value);
}

std::string GetEnumText(TKTextFormat value) {
  static constexpr std::array<std::string_view, 3> Names{"ktfSimple", "ktfMinified", "ktfFormatted"};
  return NameOf(Names, value);
}

std::string GetEnumText(TKViewMode value) {
  static constexpr std::array<std::string_view, 3> Names{"kvmSimple", "kvmSimpleColored", "kvmNameValue"};
  return NameOf(Names, value);
}

std::string GetEnumText(TKStringFinderOption value) {
  static constexpr std::array<std::string_view, 4> Names{"ksfoCaseSensitive", "ksfoRegex", "ksfoWholeWord",
                                                         "ksfoPath"};
  return NameOf(Names, value);
}

std::string GetEnumText(TKJSONValueKind value) {
  static constexpr std::array<std::string_view, 7> Names{"jvkUnknown", "jvkObject", "jvkArray", "jvkString",
                                                         "jvkNumber",  "jvkBoolean", "jvkNull"};
  return NameOf(Names, value);
}

}  // namespace kv
