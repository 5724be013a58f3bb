/*
 * Escapes text byte by byte into a quoted JSON string; bytes from 0x20 up, including 0x7F and
 * UTF-8 sequences, are copied unchanged.
 */
#include "sharing/json_writer.h"

namespace kv {

void AppendJSONString(std::string& out, std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += Hex[(c >> 4) & 0xF];
          out += Hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace kv
