#include "viewer/json_value_reader.h"

#include <cstring>

#include "platform/json_text.h"
#include "viewer/json_grammar.h"

namespace kv {

namespace {

using json_grammar::IsBlank;
using json_grammar::IsNumberByte;
using json_grammar::IsSeparator;
using json_grammar::IsValueReaderTextEnd;
using json_grammar::SkipBlanksByByte;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u" at p (p at the backslash), or -1.
int32_t ReadUnicodeEscape(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int32_t value = 0;
  for (int i = 2; i < 6; ++i) {
    const int digit = HexValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The closing quote of the string whose first byte after the opening quote is p, or null when
// the text ends first. A backslash hides the byte after it.
const char* FindClosingQuote(const char* p, const char* end, char quote, bool& hasEscape) {
  while (p < end) {
    const char c = *p;
    if (c == quote) return p;
    if (c == 0) return nullptr;
    if (c == '\\') {
      hasEscape = true;
      if (IsValueReaderTextEnd(p + 1, end)) return nullptr;
      p += 2;
    } else {
      ++p;
    }
  }
  return nullptr;
}

// A literal word counts only when a blank, a separator or the end follows it.
bool MatchWord(const char* p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
  const char* after = p + word.size();
  return IsValueReaderTextEnd(after, end) || IsBlank(*after) || IsSeparator(*after);
}

}  // namespace

TKJSONScalar ReadJSONScalar(const char* p, const char* end) {
  TKJSONScalar result;
  p = SkipBlanksByByte(p, end);
  if (IsValueReaderTextEnd(p, end)) return result;
  const char* after = nullptr;
  TKJSONValueKind kind = jvkUnknown;
  switch (*p) {
    case '"': {
      bool hasEscape = false;
      const char* quote = FindClosingQuote(p + 1, end, '"', hasEscape);
      if (quote == nullptr) return result;
      kind = jvkString;
      result.Raw = std::string_view(p + 1, static_cast<size_t>(quote - p - 1));
      after = quote + 1;
      break;
    }
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const char* digits = *p == '-' ? p + 1 : p;
      if (digits + 1 < end && digits[0] == '0' && IsDigit(digits[1])) return result;
      after = p + 1;
      while (after < end && IsNumberByte(*after)) ++after;
      kind = jvkNumber;
      result.Raw = std::string_view(p, static_cast<size_t>(after - p));
      break;
    }
    case 't':
    case 'f': {
      const std::string_view word = *p == 't' ? std::string_view("true") : std::string_view("false");
      if (!MatchWord(p, end, word)) return result;
      kind = jvkBoolean;
      result.Raw = std::string_view(p, word.size());
      after = p + word.size();
      break;
    }
    case 'n':
      if (!MatchWord(p, end, "null")) return result;
      kind = jvkNull;
      after = p + 4;
      break;
    default:
      return result;
  }
  result.Kind = kind;
  const char* separator = after;
  while (!IsValueReaderTextEnd(separator, end) && !IsSeparator(*separator)) ++separator;
  if (IsValueReaderTextEnd(separator, end)) return result;
  result.Separator = *separator;
  if (!IsValueReaderTextEnd(separator + 1, end)) result.Next = separator + 1;
  return result;
}

TKJSONMemberName ReadJSONMemberName(const char* p, const char* end) {
  TKJSONMemberName result;
  p = SkipBlanksByByte(p, end);
  if (IsValueReaderTextEnd(p, end)) return result;
  bool escaped = false;
  const json_grammar::TScannedMemberName name = json_grammar::ScanMemberName<SkipBlanksByByte>(
      p, end, [end, &escaped](const char* q) { return FindClosingQuote(q, end, '"', escaped); });
  if (name.Next == nullptr) return result;
  result.Raw = std::string_view(name.Name, static_cast<size_t>(name.NameEnd - name.Name));
  result.Escaped = escaped;
  result.Next = name.Next;
  return result;
}

size_t TKJSONStringDecoder::Read(char* buffer, size_t capacity) {
  size_t used = 0;
  while (m_p < m_end && capacity - used >= MinCapacity) {
    if (*m_p != '\\') {
      const size_t room = capacity - used;
      const size_t left = static_cast<size_t>(m_end - m_p);
      const size_t span = left < room ? left : room;
      const void* slash = std::memchr(m_p, '\\', span);
      const size_t run = slash ? static_cast<size_t>(static_cast<const char*>(slash) - m_p) : span;
      std::memcpy(buffer + used, m_p, run);
      used += run;
      m_p += run;
      continue;
    }
    if (m_end - m_p < 2) {  // a lone backslash at the very end stays as it is
      buffer[used++] = *m_p++;
      continue;
    }
    const char escaped = m_p[1];
    switch (escaped) {
      case 'b': buffer[used++] = '\b'; m_p += 2; continue;
      case 'f': buffer[used++] = '\f'; m_p += 2; continue;
      case 'n': buffer[used++] = '\n'; m_p += 2; continue;
      case 'r': buffer[used++] = '\r'; m_p += 2; continue;
      case 't': buffer[used++] = '\t'; m_p += 2; continue;
      case 'u': break;
      default: buffer[used++] = escaped; m_p += 2; continue;
    }
    const int32_t unit = ReadUnicodeEscape(m_p, m_end);
    if (unit < 0) {  // "\u" without four hex digits: '?' and the bytes after it kept
      buffer[used++] = '?';
      m_p += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int32_t low = ReadUnicodeEscape(m_p + 6, m_end);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        const uint32_t codePoint = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
                                   (static_cast<uint32_t>(low) - 0xDC00);
        used += EncodeUTF8(codePoint, buffer + used);
        m_p += 12;
        continue;
      }
    }
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    if (surrogate && m_rule == jerLossless) {
      m_atLoneSurrogate = true;
      break;
    }
    m_p += 6;
    if (unit == 0 && m_rule == jerLossless) {
      buffer[used++] = '\0';
    } else if (unit == 0 || surrogate) {
      // The engine's own rule for value output: \u0000 and a lone surrogate become '?' (the
      // strict readers of platform/json_text.h refuse a string with a lone surrogate).
      buffer[used++] = '?';
    } else {
      used += EncodeUTF8(static_cast<uint32_t>(unit), buffer + used);
    }
  }
  return used;
}

std::string_view TKJSONStringDecoder::TakeLoneSurrogate() {
  if (!m_atLoneSurrogate) return {};
  m_atLoneSurrogate = false;
  const std::string_view escape(m_p, 6);
  m_p += 6;
  return escape;
}

void AppendDecodedJSONString(std::string_view raw, std::string& out) {
  TKJSONStringDecoder decoder(raw);
  char piece[256];
  while (size_t count = decoder.Read(piece, sizeof piece)) out.append(piece, count);
}

}  // namespace kv
