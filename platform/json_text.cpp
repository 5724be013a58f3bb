#include "platform/json_text.h"

#include <utility>
#include <vector>

namespace kv {
namespace {

// The four hex digits at text[pos], advancing pos past them; false when they are not there.
bool ReadHex4(std::string_view text, size_t& pos, uint32_t& value) {
  // Written as a subtraction so that pos + 4 cannot overflow; this requires pos <= text.size().
  if (text.size() - pos < 4) return false;
  value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const char c = text[pos + i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    // Each digit shifts the earlier ones up four bits, so "00e9" gives 0xE9 and "D83D" gives
    // 0xD83D.
    value = value << 4 | digit;
  }
  pos += 4;
  return true;
}

}  // namespace

void AppendUTF8(std::string& out, uint32_t codePoint) {
  char bytes[4];
  out.append(bytes, EncodeUTF8(codePoint, bytes));
}

bool ReadJSONString(std::string_view text, size_t& pos, std::string* out, TJSONControlBytes controls) {
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') return true;
    // Checked before the backslash test, so with jcbKept a raw control byte falls through and is
    // copied like any plain byte.
    if (static_cast<unsigned char>(c) < 0x20 && controls == jcbRefused) return false;
    if (c != '\\') {
      if (out) *out += c;
      continue;
    }
    // A backslash that is the last byte of the text leaves the string unclosed.
    if (pos >= text.size()) return false;
    char plain = 0;
    switch (text[pos++]) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        uint32_t code = 0;
        if (!ReadHex4(text, pos, code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low half with no high one before it
        if (code >= 0xD800 && code <= 0xDBFF) {
          uint32_t low = 0;
          if (text.substr(pos, 2) != "\\u") return false;
          pos += 2;
          if (!ReadHex4(text, pos, low) || low < 0xDC00 || low > 0xDFFF) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) AppendUTF8(*out, code);
        continue;
      }
      default: return false;
    }
    if (out) *out += plain;
  }
  return false;
}

bool TJSONTextCursor::SkipBlanks() {
  while (m_pos < m_text.size()) {
    const char c = m_text[m_pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++m_pos;
      continue;
    }
    // A '/' ends the skipping when comments are refused or it is the last byte, so the next read
    // meets it as an unexpected byte.
    if (c != '/' || m_comments != jcmSkipped || m_pos + 1 >= m_text.size()) break;
    if (m_text[m_pos + 1] == '/') {
      const size_t end = m_text.find('\n', m_pos);
      // A line comment with no LF after it runs to the end of the text.
      m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
    } else if (m_text[m_pos + 1] == '*') {
      const size_t end = m_text.find("*/", m_pos + 2);
      // An unclosed block comment leaves the position on its '/', so Peek returns '\0' and AtEnd
      // returns false.
      if (end == std::string_view::npos) return false;
      m_pos = end + 2;
    } else {
      break;
    }
  }
  return true;
}

bool TJSONTextCursor::Take(char c) {
  if (!SkipBlanks() || m_pos >= m_text.size() || m_text[m_pos] != c) return false;
  ++m_pos;
  return true;
}

char TJSONTextCursor::Peek() { return SkipBlanks() && m_pos < m_text.size() ? m_text[m_pos] : '\0'; }

bool TJSONTextCursor::AtEnd() { return SkipBlanks() && m_pos == m_text.size(); }

bool TJSONTextCursor::ReadString(std::string* out) {
  return Take('"') && ReadJSONString(m_text, m_pos, out, m_controls);
}

bool TJSONTextCursor::ReadScalar(TJSONScalar& out) {
  out.Text.clear();
  const char c = Peek();
  if (c == '"') {
    out.Kind = jskString;
    return ReadString(&out.Text);
  }
  if (c == '{' || c == '[') {
    out.Kind = jskContainer;
    return true;
  }
  // Peek has already skipped the blanks, so Slice(start) holds the number exactly as written.
  const size_t start = m_pos;
  if (!SkipWord(out.Kind)) return false;
  if (out.Kind == jskNumber) out.Text.assign(Slice(start));
  return true;
}

bool TJSONTextCursor::SkipValue() {
  std::vector<char> closers;  // the brackets still open
  do {
    const char c = Peek();
    if (c == '{' || c == '[') {
      ++m_pos;
      closers.push_back(c == '{' ? '}' : ']');
      // An empty container closes at once and goes straight to the after-value loop below.
      if (Take(closers.back())) {
        closers.pop_back();
      } else {
        // In an object, the first member's name and colon are read here, so the next pass of the
        // loop reads that member's value.
        if (closers.back() == '}' && (!ReadString(nullptr) || !Take(':'))) return false;
        continue;  // the first member's value or the first item follows
      }
    } else if (c == '"') {
      if (!ReadString(nullptr)) return false;
    } else {
      TJSONScalarKind kind = jskNull;
      if (!SkipWord(kind)) return false;
    }
    // After a value: a comma and the next member or item, or closing brackets.
    while (!closers.empty()) {
      // After a comma the loop returns to read the next value, so a comma just before a closing
      // bracket fails there on that bracket.
      if (Take(',')) {
        if (closers.back() == '}' && (!ReadString(nullptr) || !Take(':'))) return false;
        break;
      }
      if (!Take(closers.back())) return false;
      closers.pop_back();
    }
  } while (!closers.empty());
  return true;
}

bool TJSONTextCursor::SkipWord(TJSONScalarKind& kind) {
  for (const auto& [word, wordKind] : {std::pair{std::string_view("true"), jskTrue},
                                       std::pair{std::string_view("false"), jskFalse},
                                       std::pair{std::string_view("null"), jskNull}}) {
    if (m_text.substr(m_pos, word.size()) == word) {
      m_pos += word.size();
      kind = wordKind;
      return true;
    }
  }
  // Example: "-1.5e+3" takes the sign, "1", ".5", then "e+3"; "-" alone or "1." fails because no
  // digit follows.
  if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
  if (!SkipDigits()) return false;
  if (m_pos < m_text.size() && m_text[m_pos] == '.') {
    ++m_pos;
    if (!SkipDigits()) return false;
  }
  if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
    ++m_pos;
    if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
    if (!SkipDigits()) return false;
  }
  kind = jskNumber;
  return true;
}

bool TJSONTextCursor::SkipDigits() {
  const size_t start = m_pos;
  while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
  // True only when at least one digit was consumed.
  return m_pos > start;
}

}  // namespace kv
