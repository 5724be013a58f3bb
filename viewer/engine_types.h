#pragma once
// The small types the whole engine and the shell are written against.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// Document format; indexes the format class tables.
enum TKFormat : uint8_t { kfNone = 0, kfUnknown = 1, kfJSON = 2, kfXML = 3 };
inline constexpr size_t TKFormatCount = 4;

// Form of copied or exported JSON text.
enum TKTextFormat : uint8_t { ktfSimple = 0, ktfMinified = 1, ktfFormatted = 2 };

// How the JSON tree-view control draws a row's text.
enum TKViewMode : uint8_t { kvmSimple = 0, kvmSimpleColored = 1, kvmNameValue = 2 };

// Search options, held and passed as a bit mask: bit n stands for the option with ordinal n.
enum TKStringFinderOption : uint8_t {
  ksfoCaseSensitive = 0,
  ksfoRegex = 1,
  ksfoWholeWord = 2,  // carried along; no search or painting step looks at it
  ksfoPath = 3,
};
using TKStringFinderOptions = uint32_t;
constexpr TKStringFinderOptions FinderOptionBit(TKStringFinderOption option) { return 1u << option; }
constexpr bool HasFinderOption(TKStringFinderOptions options, TKStringFinderOption option) {
  return (options & FinderOptionBit(option)) != 0;
}

// Kind of a raw JSON value, told by its first byte.
enum TKJSONValueKind : uint8_t {
  jvkUnknown = 0,
  jvkObject = 1,
  jvkArray = 2,
  jvkString = 3,
  jvkNumber = 4,
  jvkBoolean = 5,
  jvkNull = 6,
};

// The record of every JSON tree row. Points into the provider's document text and is valid
// only while that text is held; written only by the provider's scanner.
struct TKJSONNodeData {
  const char* Name = nullptr;  // first byte of the raw member name; null for an array item
  int64_t NameLen = 0;         // raw name length, quotes excluded, escapes as they stand
  const char* Value = nullptr; // first non-blank byte of the raw value
  int64_t ValueLen = 0;        // raw value length, trailing blanks cut
};
static_assert(sizeof(TKJSONNodeData) == 32);

inline TKJSONValueKind GetJSONValueKind(const char* value) {
  if (value == nullptr) return jvkUnknown;
  switch (*value) {
    case '{': return jvkObject;
    case '[': return jvkArray;
    case '"': return jvkString;
    case '-': case '.':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return jvkNumber;
    case 'T': case 't': case 'F': case 'f': return jvkBoolean;
    case 'N': case 'n': return jvkNull;
    default: return jvkUnknown;
  }
}

// The name of an enumeration value without its leading lower-case letters ("JSON", "Minified").
std::string GetEnumText(TKFormat value);
std::string GetEnumText(TKTextFormat value);
std::string GetEnumText(TKViewMode value);
std::string GetEnumText(TKStringFinderOption value);
std::string GetEnumText(TKJSONValueKind value);
// The rule itself, for any spelled name: drops the leading 'a'..'z'.
std::string StripEnumPrefix(std::string_view name);

// A class table indexed by TKFormat, holding one factory per format; empty entries are null.
template <class Factory>
using TKClassTable = std::array<Factory, TKFormatCount>;

// The entry of a format, or an empty one for a value outside TKFormat.
template <class Factory>
Factory LookupClass(const TKClassTable<Factory>& table, TKFormat format) {
  return static_cast<size_t>(format) < table.size() ? table[format] : Factory{};
}

// The engine's failure with a message for the user (never a secret).
class TKException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kv
