#pragma once
// The engine's lenient JSON grammar at the level of bytes, written once: which bytes are
// blanks, which end an unquoted value, what a member name may be and what must follow it.
// Every reader of the document text takes these rules from here: the lenient skips and the
// member and item readers (json_skip.cpp, json_entry.h), the scalar and name readers
// (json_value_reader.cpp), the statistics count (json_statistics.cpp), the reformatter
// (json_reformat.cpp), and the plain fast readers that must give the lenient readers' answers
// wherever they answer at all (the one-pass subtree scan of json_rows.cpp, the JSONPath tape
// of json_path.cpp and SkipPlainJSONContainer). Where one reader keeps a rule of its own, the
// rule here says so and names the reader. Constant tables and inline tests only: thread-safe.

#include <array>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kv::json_grammar {

// Blanks are the bytes 0x01 to 0x20, wherever a reader skips space. A zero byte is an
// ordinary byte, not a blank and not the end of the text; only the scalar and name readers
// of json_value_reader.cpp, and the XML output that walks by them (text_writer.cpp), stop at
// it as at the end (IsValueReaderTextEnd).
inline constexpr unsigned char FirstBlank = 0x01;
inline constexpr unsigned char LastBlank = 0x20;

enum TByteClass : uint8_t {
  bcBlank = 1 << 0,  // FirstBlank..LastBlank
  // , : ] }: the item skip and the scalar reader end a value at the first of them after it.
  // The statistics count alone passes over a ':' after a value and stops only at ',', ']' or
  // '}' (IsEntryEnd, json_statistics.cpp).
  bcSeparator = 1 << 1,
  bcIdent = 1 << 2,  // . 0-9 A-Z [ ] _ a-z: the bytes a bare name continues with
  // $ _ A-Z a-z: the bytes an identifier of the container skip starts with. A digit there
  // starts a number instead (json_skip.cpp): the skip reads a bare name such as 1a as a number
  // and a name, so the plain fast readers leave names that start with a digit to the lenient
  // readers.
  bcIdentStart = 1 << 3,
  bcNumber = 1 << 4,     // + - . E e 0-9: the bytes a number continues with
  bcNameStart = 1 << 5,  // $ _ 0-9 A-Z a-z: the first byte of a bare member name
};

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = FirstBlank; c <= LastBlank; ++c) t[c] |= bcBlank;
  for (char c : {',', ':', ']', '}'}) t[static_cast<unsigned char>(c)] |= bcSeparator;
  for (int c = '0'; c <= '9'; ++c) t[c] |= bcIdent | bcNumber | bcNameStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= bcIdent | bcIdentStart | bcNameStart;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= bcIdent | bcIdentStart | bcNameStart;
  for (char c : {'.', '[', ']', '_'}) t[static_cast<unsigned char>(c)] |= bcIdent;
  for (char c : {'$', '_'}) t[static_cast<unsigned char>(c)] |= bcIdentStart | bcNameStart;
  for (char c : {'+', '-', '.', 'E', 'e'}) t[static_cast<unsigned char>(c)] |= bcNumber;
  return t;
}
inline constexpr std::array<uint8_t, 256> ByteClasses = MakeByteClasses();

inline bool Is(char c, uint8_t cls) { return (ByteClasses[static_cast<unsigned char>(c)] & cls) != 0; }

inline bool IsBlank(char c) { return Is(c, bcBlank); }
inline bool IsSeparator(char c) { return Is(c, bcSeparator); }
inline bool IsNumberByte(char c) { return Is(c, bcNumber); }
inline bool IsNameStart(char c) { return Is(c, bcNameStart); }
inline bool IsNameByte(char c) { return Is(c, bcIdent); }

// ',' or a closer: what may follow a member's or item's value. The statistics count moves on
// to the first of them after a value; the JSONPath tape takes a value only when one follows it
// and its blanks at once.
inline bool IsEntryEnd(char c) { return c == ',' || c == ']' || c == '}'; }

// The end of the text for the scalar and name readers of json_value_reader.cpp and the XML
// output: end, or a zero byte before it. Every other reader reads a zero byte as an ordinary byte.
inline bool IsValueReaderTextEnd(const char* p, const char* end) { return p >= end || *p == 0; }

// A raw value's length runs to its last byte above 0x20 (TrimRightPos): unlike the blanks, a
// zero byte before its end is cut off with them.
inline bool IsTrimmedByte(char c) { return static_cast<unsigned char>(c) <= LastBlank; }

// A single-quoted member name has no escapes and runs to the next single quote; a byte below
// 0x20 before it (or the end of the text) fails the name. That is the rule of the member
// readers (json_entry.h), the name reader (json_value_reader.cpp) and the statistics count.
// The container skip (json_skip.cpp) is asked for a stricter one: no byte below 0x21, so a
// blank inside fails the name there too (IsSkippedQuotedNameByte).
inline bool IsQuotedNameByte(char c) { return static_cast<unsigned char>(c) >= 0x20; }
inline bool IsSkippedQuotedNameByte(char c) { return static_cast<unsigned char>(c) >= 0x21; }

// The blanks from p on, one byte at a time: the faster way over the short runs between the
// tokens of most documents, where a caller has no vector form of its own.
inline const char* SkipBlanksByByte(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// Pretty-printed documents put a line break and a run of indentation before most tokens, so
// runs are skipped sixteen bytes at a time; a token that follows at once costs one test.
inline const char* SkipBlanks(const char* p, const char* end) {
  if (p >= end || !IsBlank(*p)) return p;
  ++p;
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi8(static_cast<char>(FirstBlank));
  const __m128i span = _mm_set1_epi8(static_cast<char>(LastBlank - FirstBlank));
  while (end - p >= 16) {
    // c - FirstBlank <= span (unsigned) exactly for the blanks.
    const __m128i shifted = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first);
    const __m128i blank = _mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted);
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (other != 0) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  return SkipBlanksByByte(p, end);
}

// A member name is followed by blanks and ':', a bare name (bare) also by '='. The container
// skip knows no '=': after a bare name it takes ':' or the '(' of an ident(x) form
// (json_skip.cpp).
inline bool IsNameSeparator(char c, bool bare) { return c == ':' || (bare && c == '='); }

// A member name as ScanMemberName finds it: its bytes, inside the quotes of a quoted name, and
// the position just after its separator (Next), which is null when no name could be read.
struct TScannedMemberName {
  const char* Name = nullptr;
  const char* NameEnd = nullptr;
  const char* Next = nullptr;
};

// The member name that starts at p (p < end, no blanks before it) and its separator: a
// double-quoted name, a single-quoted one with no escapes that runs to the next single quote
// (IsQuotedNameByte), or a bare name (IsNameStart, then IsNameByte) that also takes '='.
// The member readers (json_entry.h), the name reader (json_value_reader.cpp) and the
// statistics count read names by this one scan. They differ in one rule and in one choice:
// - stringClose(q), with q just after the opening double quote, gives the closing quote or
//   null. The name reader's stops at a zero byte as at the end of the text
//   (IsValueReaderTextEnd), so "a<NUL>b":1 is a name everywhere but there; the others differ
//   only in how they find the quote (and whether they can be stopped inside a long name).
// - SkipSeparatorBlanks passes the blanks between the name and its separator; every form
//   gives the same position, and each caller keeps the one its loop was measured with.
// The JSONPath tape does not read names by this scan: it takes fewer forms (json_path.cpp).
template <const char* (*SkipSeparatorBlanks)(const char*, const char*) = SkipBlanks, class TStringClose>
inline TScannedMemberName ScanMemberName(const char* p, const char* end, TStringClose stringClose) {
  TScannedMemberName result;
  const char* name = p + 1;
  const char* nameEnd;
  const char* afterName;
  bool bare = false;
  const char c = *p;
  if (c == '"') {
    nameEnd = stringClose(name);
    if (nameEnd == nullptr) return result;
    afterName = nameEnd + 1;
  } else if (c == '\'') {
    nameEnd = name;
    while (nameEnd < end && *nameEnd != '\'') {
      if (!IsQuotedNameByte(*nameEnd)) return result;
      ++nameEnd;
    }
    if (nameEnd >= end) return result;
    afterName = nameEnd + 1;
  } else if (IsNameStart(c)) {
    name = p;
    nameEnd = p + 1;
    while (nameEnd < end && IsNameByte(*nameEnd)) ++nameEnd;
    afterName = nameEnd;
    bare = true;
  } else {
    return result;
  }
  const char* separator = SkipSeparatorBlanks(afterName, end);
  if (separator >= end || !IsNameSeparator(*separator, bare)) return result;
  result.Name = name;
  result.NameEnd = nameEnd;
  result.Next = separator + 1;
  return result;
}

}  // namespace kv::json_grammar
