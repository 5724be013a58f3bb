/*
 * Checks the viewer's engine type helpers: GetJSONValueKind against an independent table for every
 * first byte, enum text with its prefix stripped, finder option bits, and lookups in a per-format
 * class table. Each test uses only the header's functions, with no shared state.
 */
#include "viewer/engine_types.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace kv {
namespace {

// The kind table, written out independently of the switch in the header.
TKJSONValueKind ReferenceKind(unsigned char c) {
  // Only the first byte counts: capitals count as well, and '+' or a single quote gives
  // jvkUnknown.
  if (c == '{') return jvkObject;
  if (c == '[') return jvkArray;
  if (c == '"') return jvkString;
  if (c == '-' || c == '.' || (c >= '0' && c <= '9')) return jvkNumber;
  if (c == 'T' || c == 't' || c == 'F' || c == 'f') return jvkBoolean;
  if (c == 'N' || c == 'n') return jvkNull;
  return jvkUnknown;
}

TEST(GetJSONValueKind, EveryFirstByte) {
  for (int c = 0; c < 256; ++c) {
    // A one-byte string ending in NUL, so c = 0 gives empty text, for which jvkUnknown is
    // expected.
    const char value[2] = {static_cast<char>(c), 0};
    EXPECT_EQ(GetJSONValueKind(value), ReferenceKind(static_cast<unsigned char>(c))) << "byte " << c;
  }
}

TEST(GetJSONValueKind, OnlyTheFirstByteCounts) {
  EXPECT_EQ(GetJSONValueKind("txyz"), jvkBoolean);
  EXPECT_EQ(GetJSONValueKind("nope"), jvkNull);
  EXPECT_EQ(GetJSONValueKind(".5"), jvkNumber);
  EXPECT_EQ(GetJSONValueKind("+1"), jvkUnknown);
  EXPECT_EQ(GetJSONValueKind("'a'"), jvkUnknown);
  // A null pointer gives jvkUnknown.
  EXPECT_EQ(GetJSONValueKind(nullptr), jvkUnknown);
}

TEST(GetEnumText, NamesWithoutTheirPrefix) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {GetEnumText(kfNone), "None"},
      {GetEnumText(kfUnknown), "Unknown"},
      {GetEnumText(kfJSON), "JSON"},
      {GetEnumText(kfXML), "XML"},
      {GetEnumText(ktfSimple), "Simple"},
      {GetEnumText(ktfMinified), "Minified"},
      {GetEnumText(ktfFormatted), "Formatted"},
      {GetEnumText(kvmSimple), "Simple"},
      {GetEnumText(kvmSimpleColored), "SimpleColored"},
      {GetEnumText(kvmNameValue), "NameValue"},
      {GetEnumText(ksfoCaseSensitive), "CaseSensitive"},
      {GetEnumText(ksfoRegex), "Regex"},
      {GetEnumText(ksfoWholeWord), "WholeWord"},
      {GetEnumText(ksfoPath), "Path"},
      {GetEnumText(jvkUnknown), "Unknown"},
      {GetEnumText(jvkObject), "Object"},
      {GetEnumText(jvkArray), "Array"},
      {GetEnumText(jvkString), "String"},
      {GetEnumText(jvkNumber), "Number"},
      {GetEnumText(jvkBoolean), "Boolean"},
      {GetEnumText(jvkNull), "Null"},
      // An ordinal the type does not name has no text.
      {GetEnumText(static_cast<TKFormat>(9)), ""},
      {StripEnumPrefix("lowercase"), ""},
      {StripEnumPrefix("ABC"), "ABC"},
  };
  // GetEnumText drops leading lowercase letters: an all-lowercase name gives "", one starting with
  // a capital comes back whole.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(FinderOptions, BitNStandsForOrdinalN) {
  const TKStringFinderOptions options = FinderOptionBit(ksfoRegex) | FinderOptionBit(ksfoPath);
  // ksfoRegex is ordinal 1 and ksfoPath ordinal 3, so bits 1 and 3 give 0b1010.
  EXPECT_EQ(options, 0b1010u);
  EXPECT_TRUE(HasFinderOption(options, ksfoRegex));
  EXPECT_TRUE(HasFinderOption(options, ksfoPath));
  EXPECT_FALSE(HasFinderOption(options, ksfoCaseSensitive));
  EXPECT_FALSE(HasFinderOption(options, ksfoWholeWord));
}

TEST(ClassTable, OnlyTheRegisteredFormatHasAClass) {
  struct TProduct {
    virtual ~TProduct() = default;
  };
  using TFactory = std::function<std::unique_ptr<TProduct>()>;
  // Value-initialised, so every entry starts as an empty function.
  TKClassTable<TFactory> table{};
  for (TKFormat format : {kfNone, kfUnknown, kfJSON, kfXML}) EXPECT_FALSE(LookupClass(table, format));
  table[kfJSON] = [] { return std::make_unique<TProduct>(); };
  EXPECT_TRUE(LookupClass(table, kfJSON));
  EXPECT_NE(LookupClass(table, kfJSON)(), nullptr);
  EXPECT_FALSE(LookupClass(table, kfXML));
  EXPECT_FALSE(LookupClass(table, kfUnknown));
  EXPECT_FALSE(LookupClass(table, kfNone));
  // Ordinal 200 lies outside the table and gives an empty function.
  EXPECT_FALSE(LookupClass(table, static_cast<TKFormat>(200)));
  // Assigning nullptr empties the entry again.
  table[kfJSON] = nullptr;
  EXPECT_FALSE(LookupClass(table, kfJSON));
}

}  // namespace
}  // namespace kv
