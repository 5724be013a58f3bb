#pragma once
// The JSON reformatter behind minified and formatted output: reads one value from the
// read-only text and writes it compact, or indented with CR LF and one TAB per level.

#include <cstdint>

#include "viewer/text_writer.h"

namespace kv {

// From this nesting level on the indented form writes no more line breaks, so deep nesting
// cannot turn a small input into an enormous output.
inline constexpr int64_t ReformatMaxBreakLevel = 16384;

// Writes the JSON value that starts at p (after blanks) into writer; reads [p, end) only and
// walks nesting with an explicit stack. Member names are written in double quotes with JSON
// escaping (double-quoted names decoded first, nothing lost: \\u0000 and lone surrogates keep
// their escapes); strings, numbers and literals as they stand.
// Returns false when the value could not be read to its end: the output then stops there.
// A large root array may be reformatted in two halves on two threads, the second half's output
// held in memory up to secondHalfMaxBytes (past that the first half takes over again; 0: one
// pass throughout). The output is the same either way.
inline constexpr int64_t ReformatSecondHalfMaxBytes = int64_t{128} << 20;
bool AddJSONReformat(TTextWriter& writer, const char* p, const char* end, bool formatted,
                     int64_t secondHalfMaxBytes = ReformatSecondHalfMaxBytes);

}  // namespace kv
