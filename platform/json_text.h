#pragma once
// Decoding of JSON string text for the small strict readers (the settings file, the sharing
// layer's answers and records). One rule for every escape: a surrogate pair of two \u escapes is
// one character, and a lone surrogate refuses the string, so no reader loses text silently or
// produces invalid UTF-8. The document engine decodes with its own lenient rules. Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Appends codePoint encoded as UTF-8.
// Requires: codePoint <= 0x10FFFF and not a surrogate (0xD800 to 0xDFFF).
void AppendUTF8(std::string& out, uint32_t codePoint);

// What a string may hold unescaped below 0x20.
enum TJSONControlBytes : uint8_t {
  jcbRefused,  // as JSON says: such a byte refuses the string
  jcbKept,     // copied as they stand
};

// Reads the string whose opening quote is just before text[pos], unescaping it into out (when
// out is given; the text is appended). On success pos is just after the closing quote. False,
// with pos somewhere inside the string, for a missing closing quote, an unknown escape, a \u
// without four hex digits, a lone surrogate, or a control byte the rule refuses.
[[nodiscard]] bool ReadJSONString(std::string_view text, size_t& pos, std::string* out,
                                  TJSONControlBytes controls);

}  // namespace kv
