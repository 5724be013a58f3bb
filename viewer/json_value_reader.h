#pragma once
// Readers of one JSON scalar value and of one member name, on the read-only document text.
// They never write into the text and never read at or past `end`; a NUL byte ends the text
// just as `end` does. Decoding of string escapes is done piece by piece into a caller's small
// buffer (TKJSONStringDecoder), so no reader needs a copy of the source.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/engine_types.h"

namespace kv {

// One scalar value as the value reader finds it.
struct TKJSONScalar {
  // jvkString, jvkNumber, jvkBoolean or jvkNull; jvkUnknown when the value cannot be read
  // (a number with a leading zero followed by a digit, an unknown word, a truncated string).
  TKJSONValueKind Kind = jvkUnknown;
  // A string: the bytes between its quotes, escapes as they stand (decode with
  // TKJSONStringDecoder). A number: its text. A boolean: its word. Empty otherwise.
  std::string_view Raw;
  // The first of ',' ':' ']' '}' after the value; 0 when none was found before the end.
  char Separator = 0;
  // Just after the separator; null when that is the end of the text, when no separator was
  // found, or when the value cannot be read.
  const char* Next = nullptr;

  // The value has a text to write: null and unreadable values have none.
  bool HasText() const { return Kind == jvkString || Kind == jvkNumber || Kind == jvkBoolean; }
};

// Reads the scalar value at p (blanks before it skipped) and the separator after it; whatever
// stands between the value and the separator is passed over. Requires: p <= end.
TKJSONScalar ReadJSONScalar(const char* p, const char* end);

// One member name as the name reader finds it.
struct TKJSONMemberName {
  std::string_view Raw;  // the name's bytes, quotes excluded
  bool Escaped = false;  // a double-quoted name: Raw holds escapes still to decode
  const char* Next = nullptr;  // just after the ':' (or '=' after a bare name); null on failure
};

// Reads the member name at p (blanks before it skipped) and moves past it and its ':'.
// Accepted: a double-quoted name; a single-quoted name taken as it stands (a byte below 32
// inside fails), each followed by blanks and ':'; a bare name (first byte '$', '_', a letter or
// a digit, then letters, digits, '_', '.', '[' and ']') followed by blanks and ':' or '='.
// Requires: p <= end.
TKJSONMemberName ReadJSONMemberName(const char* p, const char* end);

// What the decoder makes of the two escapes that stand for no character of UTF-8.
enum TKJSONEscapeRule : uint8_t {
  // \u0000 and a lone surrogate become '?' (the XML output's rule).
  jerQuestionMark,
  // Nothing is lost, for output that escapes the text again: \u0000 becomes a NUL byte, and a
  // lone surrogate is left to the caller (Read stops in front of it; TakeLoneSurrogate).
  jerLossless,
};

// Decodes the escapes of a string's raw bytes (as ReadJSONScalar or ReadJSONMemberName give
// them) into UTF-8: \b \f \n \r \t as their control bytes, \uXXXX as the code point (a surrogate
// pair of two escapes as one 4-byte character; \u0000 and a lone surrogate by the rule; a \u
// without four hex digits as '?' with the bytes after it kept), any other escaped byte as
// itself. Raw bytes are copied unchanged. Holds a view of raw, which must outlive it.
class TKJSONStringDecoder {
 public:
  // Never splits a character between two reads.
  static constexpr size_t MinCapacity = 4;

  explicit TKJSONStringDecoder(std::string_view raw, TKJSONEscapeRule rule = jerQuestionMark)
      : m_p(raw.data()), m_end(raw.data() + raw.size()), m_rule(rule) {}
  // Decodes the next piece into buffer; returns the bytes stored, 0 once everything is decoded
  // (jerLossless: also in front of a lone surrogate, see TakeLoneSurrogate).
  // Requires: capacity >= MinCapacity.
  size_t Read(char* buffer, size_t capacity);
  // jerLossless: when Read stopped in front of a lone surrogate, its six bytes as they stand in
  // raw, and decoding goes on after them; else empty.
  std::string_view TakeLoneSurrogate();
  bool AtEnd() const { return m_p == m_end; }

 private:
  const char* m_p;
  const char* m_end;
  TKJSONEscapeRule m_rule;
  bool m_atLoneSurrogate = false;
};

// Appends the decoded form of raw to out (short texts: names, find values, tests).
void AppendDecodedJSONString(std::string_view raw, std::string& out);

}  // namespace kv
