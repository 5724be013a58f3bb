#include "platform/json_text.h"

namespace kv {
namespace {

// The four hex digits at text[pos], advancing pos past them; false when they are not there.
bool ReadHex4(std::string_view text, size_t& pos, uint32_t& value) {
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
    value = value << 4 | digit;
  }
  pos += 4;
  return true;
}

}  // namespace

void AppendUTF8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | codePoint >> 6);
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | codePoint >> 12);
    out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | codePoint >> 18);
    out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

bool ReadJSONString(std::string_view text, size_t& pos, std::string* out, TJSONControlBytes controls) {
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '"') return true;
    if (static_cast<unsigned char>(c) < 0x20 && controls == jcbRefused) return false;
    if (c != '\\') {
      if (out) *out += c;
      continue;
    }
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

}  // namespace kv
