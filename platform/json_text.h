#pragma once
// JSON text for the small strict readers and writers (the settings file, the sharing layer's
// answers and records, the benchmarks' lines): a cursor that reads blanks, strings, scalars and
// whole values, the one string decoder, the UTF-8 encoder, the one string escape, which the
// engine's copy and export write with too, and the writer of an object's members. One rule for every escape read: a surrogate pair of
// two \u escapes is one character, and a lone surrogate refuses the string, so no reader loses
// text silently or produces invalid UTF-8. The document engine reads with its own lenient rules.
// Any thread; a cursor is used by one thread at a time.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Stores codePoint encoded as UTF-8 at out (room for 4 bytes) and returns the bytes stored.
// Requires: codePoint <= 0x10FFFF and not a surrogate (0xD800 to 0xDFFF).
inline size_t EncodeUTF8(uint32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | codePoint >> 6);
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | codePoint >> 12);
    out[1] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | codePoint >> 18);
  out[1] = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

// Appends codePoint encoded as UTF-8. Requires: as EncodeUTF8.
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

// Whether the blanks between tokens may hold comments: // to the end of the line, /* to */.
enum TJSONComments : uint8_t {
  jcmRefused,
  jcmSkipped,
};

enum TJSONScalarKind : uint8_t { jskString, jskNumber, jskTrue, jskFalse, jskNull, jskContainer };

struct TJSONScalar {
  TJSONScalarKind Kind = jskNull;
  std::string Text;  // a string unescaped, a number as written; empty for the other kinds
};

// A position in the text of one small JSON document, moved on by reading it. Blanks are space,
// TAB, LF and CR (and comments by the rule) and are skipped before every token. A number is
// written as -?D+(.D+)?([eE][+-]?D+)? (D a digit); true, false and null are their words.
// A read that fails returns false, leaving the position at the fault or inside the token that
// has it; the cursor holds no failure state, so a caller may set the position back and read the
// same text another way. Holds a view of the text, which must outlive it.
class TJSONTextCursor {
 public:
  // The settings file is written with comments and read with its strings held to JSON; the
  // sharing layer's answers and records have no comments and keep any byte their strings hold.
  TJSONTextCursor(std::string_view text, TJSONControlBytes controls, TJSONComments comments)
      : m_text(text), m_controls(controls), m_comments(comments) {}

  size_t Position() const { return m_pos; }
  void SetPosition(size_t pos) { m_pos = pos; }
  // The text from from up to the position.
  std::string_view Slice(size_t from) const { return m_text.substr(from, m_pos - from); }

  // False only in front of a /* comment that is never closed.
  bool SkipBlanks();
  // Skips blanks, then consumes c when it comes next.
  bool Take(char c);
  // Skips blanks; the next byte, '\0' at the end of the text or in front of an unclosed comment.
  char Peek();
  // Skips blanks; true when nothing else follows.
  bool AtEnd();
  // Skips blanks and reads a string; its unescaped text is appended to out when out is given.
  bool ReadString(std::string* out);
  // Skips blanks and reads a string, a number, true, false or null. An object or array is
  // reported as jskContainer and not consumed.
  bool ReadScalar(TJSONScalar& out);
  // Skips one value of any kind and depth. The brackets still open are kept one byte each on the
  // heap, never by recursion, so the depth is bounded only by the text.
  bool SkipValue();

 private:
  // A number, true, false or null at the position (no blanks before it).
  bool SkipWord(TJSONScalarKind& kind);
  bool SkipDigits();

  std::string_view m_text;
  size_t m_pos = 0;
  TJSONControlBytes m_controls;
  TJSONComments m_comments;
};

// True for a byte a JSON string holds as it stands: every one but '"', '\' and those below 0x20.
inline bool IsPlainJSONStringByte(char c) {
  return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
}

// The escape of a byte that is not plain: \" \\ \b \f \n \r \t, or \u00xx (lower-case hex digits)
// for another control byte, which is formed in buffer.
inline std::string_view JSONEscapeOf(char c, char (&buffer)[6]) {
  static constexpr char Hex[] = "0123456789abcdef";
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default:
      buffer[0] = '\\';
      buffer[1] = 'u';
      buffer[2] = '0';
      buffer[3] = '0';
      buffer[4] = Hex[(c >> 4) & 0x0F];
      buffer[5] = Hex[c & 0x0F];
      return std::string_view(buffer, sizeof buffer);
  }
}

// Hands the inside of text written as a JSON string (quotes not included) to add, a
// std::string_view at a time: each run of plain bytes as one piece (UTF-8 and every byte from
// 0x7F up as they are), each other byte as its escape. A template, so that a buffered writer's
// add is inlined into the loop.
template <typename TAdd>
void ForEachJSONEscapedPiece(std::string_view text, TAdd&& add) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && IsPlainJSONStringByte(*p)) ++p;
    if (p > run) add(std::string_view(run, static_cast<size_t>(p - run)));
    if (p == end) break;
    char buffer[6];
    add(JSONEscapeOf(*p++, buffer));
  }
}

// Appends text as a JSON string, quotes included, escaped as ForEachJSONEscapedPiece does. out is
// a std::string or a string type of the same interface (a wiped TSecretString).
template <class TString>
void AppendJSONString(TString& out, std::string_view text) {
  out += '"';
  ForEachJSONEscapedPiece(text, [&out](std::string_view piece) { out.append(piece.data(), piece.size()); });
  out += '"';
}

// Writing the members of an object at the end of out, whose "{" the caller has written (and,
// after the last member, its "}"). Each member comes after a comma unless the "{" is the last
// byte of out; its name and a string value are written as AppendJSONString writes them, a
// number in decimal. AppendJSONName writes only `"name":`, for a value the caller writes.
template <class TString>
void AppendJSONName(TString& out, std::string_view name) {
  if (!out.empty() && out.back() != '{') out += ',';
  AppendJSONString(out, name);
  out += ':';
}

template <class TString>
void AppendJSONMember(TString& out, std::string_view name, std::string_view value) {
  AppendJSONName(out, name);
  AppendJSONString(out, value);
}

template <class TString>
void AppendJSONMember(TString& out, std::string_view name, int64_t value) {
  AppendJSONName(out, name);
  char digits[24];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<size_t>(written.ptr - digits));
}

}  // namespace kv
