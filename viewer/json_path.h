#pragma once
// JSONPath over the raw document text: the parser of an expression into steps, and the walk
// that reports the address of every matching value. Nothing of the text is decoded or copied.
// One object per search, used by one thread; the caller keeps the text alive during Run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/worker_thread.h"

namespace kv {

enum TKJSONPathTokenKind : uint32_t {
  jptIndex = 0,
  jptSlice = 1,
  jptIndexList = 2,
  jptName = 3,
  jptWildcard = 4,
  jptDescendant = 5,
};

// One parsed step. Numbers are 64-bit: a number that does not fit is refused by the parser.
struct TKJSONPathToken {
  TKJSONPathTokenKind Kind = jptWildcard;
  int64_t Index = 0;                  // jptIndex
  int64_t Start = 0;                  // jptSlice: first item, inclusive
  int64_t Stop = -1;                  // jptSlice: last item, inclusive
  int64_t Step = 1;                   // jptSlice
  std::vector<int64_t> List;          // jptIndexList
  bool HasNegative = false;           // jptIndexList: some element is negative
  std::string Name;                   // jptName: raw bytes, kept whole
};

class TKJSONPath {
 public:
  // Fired on the thread that calls Run with the first byte of every matched value.
  std::function<void(const char* value)> OnFound;
  // Takes the place of OnFound when set: the matches in the walk's order, in blocks of a few
  // thousand, the first one at once.
  std::function<void(std::span<const char* const> values)> OnFoundBlock;
  // Polled while walking; a requested stop ends Run promptly without an error.
  const TStopFlag* StopFlag = nullptr;

  // Parses path into steps, appending to those already parsed. Throws TKException
  // "Error in %: %" with the 1-based byte position of the fault and its message. Returns false
  // only for "$" alone (no steps).
  bool Parse(std::string_view path);
  // Walks the text [text, end) from its first '[' or '{' with the steps from firstStep on and
  // fires OnFound for each match of the last step, in the walk's order. Throws TKException when
  // there is no such step, and for a slice with step 0 as soon as an item in its range is tested.
  void Run(const char* text, const char* end, size_t firstStep = 0);

  const std::vector<TKJSONPathToken>& Steps() const { return m_steps; }

 private:
  std::vector<TKJSONPathToken> m_steps;
};

}  // namespace kv
