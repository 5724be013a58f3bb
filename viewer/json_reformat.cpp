#include "viewer/json_reformat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/json_entry.h"
#include "viewer/json_skip.h"
#include "viewer/json_value_reader.h"

namespace kv {

namespace {

constexpr std::array<bool, 256> MakeNumberBytes() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (char c : {'+', '-', '.', 'e', 'E'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> NumberBytes = MakeNumberBytes();
bool IsNumberByte(char c) { return NumberBytes[static_cast<unsigned char>(c)]; }

using json_entry::SkipBlanks;

// A literal counts only when one of these (or the end) follows it.
bool IsLiteralEnd(const char* p, const char* end) {
  if (p >= end) return true;
  switch (*p) {
    case '\t': case '\n': case '\r': case ' ': case ',': case ']': case '}': return true;
    default: return false;
  }
}

// CR LF and the TABs of the deepest levels a line break writes in one piece.
constexpr size_t BreakTabs = 1024;
constexpr std::array<char, 2 + BreakTabs> MakeBreak() {
  std::array<char, 2 + BreakTabs> text{};
  text[0] = '\r';
  text[1] = '\n';
  for (size_t i = 2; i < text.size(); ++i) text[i] = '\t';
  return text;
}
constexpr std::array<char, 2 + BreakTabs> BreakText = MakeBreak();
constexpr std::string_view Break(BreakText.data(), BreakText.size());

class TReformatter {
 public:
  TReformatter(TTextWriter& writer, bool formatted) : m_writer(writer), m_formatted(formatted) {}

  bool Run(const char* p, const char* end) {
    m_end = end;
    const bool done = Reformat(p, end);
    FlushRun();
    return done;
  }

 private:
  bool Reformat(const char* p, const char* end) {
    for (;;) {
      // A value.
      p = SkipBlanks(p, end);
      if (p >= end) return false;
      const char c = *p;
      if (c == '"') {
        const char* q = FindJSONStringEnd(p + 1, end);
        if (q == nullptr) return false;
        Copy(p, q + 1);
        p = q + 1;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const char* q = p + 1;
        while (q < end && IsNumberByte(*q)) ++q;
        Copy(p, q);
        p = q;
      } else if (c == 't' || c == 'f' || c == 'n') {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0 ||
            !IsLiteralEnd(p + word.size(), end))
          return false;
        Copy(p, p + word.size());
        p += word.size();
      } else if (c == '{') {
        Copy(p, p + 1);
        ++m_level;
        LineBreak();
        p = SkipBlanks(p + 1, end);
        if (p < end && *p == '}') {
          --m_level;
          LineBreak();
          Copy(p, p + 1);
          ++p;
        } else {
          m_closers.push_back('}');
          p = Member(p, end);
          if (p == nullptr) return false;
          continue;
        }
      } else if (c == '[') {
        const char* q = SkipBlanks(p + 1, end);
        if (q < end && *q == ']') {
          Copy(p, p + 1);
          Copy(q, q + 1);
          p = q + 1;
        } else {
          LineBreak();
          Copy(p, p + 1);
          ++m_level;
          m_closers.push_back(']');
          LineBreak();
          p = q;
          continue;
        }
      } else {
        return false;
      }

      // After a value: the separator to the next member or item, or the closers.
      for (;;) {
        if (m_closers.empty()) return true;
        p = SkipBlanks(p, end);
        if (p >= end) return false;
        if (*p == ',') {
          Copy(p, p + 1);
          ++p;
          LineBreak();
          if (m_closers.back() == '}') {
            p = Member(p, end);
            if (p == nullptr) return false;
          }
          break;
        }
        if (*p != m_closers.back()) return false;
        --m_level;
        LineBreak();
        Copy(p, p + 1);
        ++p;
        m_closers.pop_back();
      }
    }
  }

  // Writes a member's name and colon; returns the position of its value, or null.
  const char* Member(const char* p, const char* end) {
    const std::string_view separator = m_formatted ? std::string_view("\": ") : std::string_view("\":");
    p = SkipBlanks(p, end);
    if (p < end && *p == '"') {
      // A double-quoted name without escapes or control bytes reads as it is written: the
      // quotes and name go on in the run, and the colon too where the input has the same bytes.
      const char* q = p + 1;
      while (q < end && static_cast<unsigned char>(*q) >= 0x20 && *q != '"' && *q != '\\') ++q;
      if (q < end && *q == '"') {
        const char* colon = SkipBlanks(q + 1, end);
        if (colon >= end || *colon != ':') return nullptr;
        if (colon == q + 1 && (!m_formatted || (colon + 1 < end && colon[1] == ' '))) {
          Copy(p, q + separator.size());
        } else {
          Copy(p, q);
          Out(separator);
        }
        return colon + 1;
      }
    }
    const TKJSONMemberName name = ReadJSONMemberName(p, end);
    if (name.Next == nullptr) return nullptr;
    // Escaped, single-quoted, bare, or with control bytes: written with JSON escaping.
    Out('"');
    if (name.Escaped) {
      TKJSONStringDecoder decoder(name.Raw);
      char piece[256];
      while (size_t count = decoder.Read(piece, sizeof piece)) m_writer.AddJSONEscaped(std::string_view(piece, count));
    } else {
      m_writer.AddJSONEscaped(name.Raw);
    }
    Out(separator);
    return name.Next;
  }

  // The input bytes [p, q) go to the output unchanged: they join the run when they follow it
  // in the input, so text that needs no change is written in long pieces.
  void Copy(const char* p, const char* q) {
    if (p != m_runEnd) {
      FlushRun();
      m_runStart = p;
    }
    m_runEnd = q;
    m_afterTabs = false;
  }
  void FlushRun() {
    if (m_runEnd != m_runStart)
      m_writer.AddFromText(std::string_view(m_runStart, static_cast<size_t>(m_runEnd - m_runStart)), m_end);
    m_runStart = m_runEnd = nullptr;
  }
  void Out(char c) {
    FlushRun();
    m_writer.Add(c);
    m_afterTabs = false;
  }
  void Out(std::string_view text) {
    FlushRun();
    m_writer.Add(text);
    m_afterTabs = false;
  }

  // CR LF and one TAB per level; none right after TABs (so "{" then "}" share the indented
  // line) and none from ReformatMaxBreakLevel on. The test is in line, as minified output
  // passes here at every comma.
  void LineBreak() {
    if (m_formatted && !m_afterTabs && m_level < ReformatMaxBreakLevel) WriteLineBreak();
  }
  void WriteLineBreak() {
    FlushRun();
    // The break and the first TABs in one piece.
    const std::string_view tabs = Break.substr(2);
    int64_t left = m_level;
    const int64_t first = std::min<int64_t>(left, static_cast<int64_t>(tabs.size()));
    m_writer.Add(Break.substr(0, static_cast<size_t>(2 + first)));
    for (left -= first; left > 0;) {
      const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(tabs.size()));
      m_writer.Add(tabs.substr(0, static_cast<size_t>(n)));
      left -= n;
    }
    m_afterTabs = m_level > 0;
  }

  TTextWriter& m_writer;
  const bool m_formatted;
  int64_t m_level = 0;
  bool m_afterTabs = false;
  std::vector<char> m_closers;
  const char* m_runStart = nullptr;  // the input bytes written unchanged and not yet handed on
  const char* m_runEnd = nullptr;
  const char* m_end = nullptr;  // the input's end
};

}  // namespace

bool AddJSONReformat(TTextWriter& writer, const char* p, const char* end, bool formatted) {
  if (p == nullptr) return false;
  TReformatter reformatter(writer, formatted);
  return reformatter.Run(p, end);
}

}  // namespace kv
