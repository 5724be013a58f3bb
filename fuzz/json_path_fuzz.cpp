// JSONPath parser and walk, and the statistics count, on an expression and a document from the
// input: the expression is the text before the first line feed, the document the rest. (What
// the walk finds is held to the tree's rows by json_fast_paths_fuzz.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "viewer/engine_types.h"
#include "viewer/json_path.h"
#include "viewer/json_statistics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view expression = input.substr(0, split);
  const std::string_view document = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  // The walk reads only [begin, end): a copy of exactly that size lets ASan see any overread.
  char* copy = new char[document.size()];
  if (!document.empty()) std::memcpy(copy, document.data(), document.size());
  const char* begin = copy;
  const char* end = copy + document.size();

  kv::TKJSONPath path;
  kv::TStopFlag stop;
  path.StopFlag = &stop;
  size_t found = 0;
  path.OnFound = [&](const char* value) {
    if (value < begin || value >= end) __builtin_trap();
    // Descendant chains can report a value many times; bound the run, not the grammar.
    if (++found == 100000) stop.Request();
  };
  try {
    // Each descendant step after the first multiplies the walk by the document's depth, by
    // definition (every value is reached once per chain of ancestors): any number of them is
    // walked while that product stays small.
    bool parsed = path.Parse(expression);
    size_t descendants = 0;
    for (const auto& step : path.Steps()) descendants += step.Kind == kv::jptDescendant;
    int64_t depth = 0, open = 0;
    for (const char* p = begin; p < end; ++p) {
      if (*p == '[' || *p == '{') depth = std::max(depth, ++open);
      if ((*p == ']' || *p == '}') && open > 0) --open;
    }
    double work = double(document.size()) + 1;
    for (size_t i = 1; i < descendants && work <= 1e7; ++i) work *= double(depth + 1);
    if (parsed && work <= 1e7) path.Run(begin, end);
  } catch (const kv::TKException&) {
    // Refused expressions and slices with step 0 are expected failures.
  }

  kv::TKJSONInfo info;
  if (kv::TKJSONInfoThread::CountJSON(begin, end, info)) {
    const int64_t values = info.ObjectCount + info.ArrayCount + info.StringCount + info.NumberCount +
                           info.BooleanCount + info.NullCount;
    if (values != info.Count) __builtin_trap();  // every member or item has exactly one value
  }
  delete[] copy;
  return 0;
}
