#pragma once
// What "$..*" must report below a container, found with "$.*" alone: the container's members or
// items, then for each of them that is a container the same below it. No test framework here:
// the fuzz targets use it too.

#include <vector>

#include "viewer/json_path.h"
#include "viewer/json_skip.h"

namespace kv::test {

// A value "$.*" found, and where it ends: where the reading of its container put its end.
struct TFoundValue {
  const char* Value;
  const char* End;
};

// The values "$.*" finds in the container at container, which ends before end.
inline std::vector<TFoundValue> MembersAndItems(const char* container, const char* end) {
  std::vector<TFoundValue> values;
  TKJSONPath wildcard;
  wildcard.OnFound = [&values, end](const char* value) {
    const char* after = SkipJSONItem(value, end);
    values.push_back({value, after != nullptr ? TrimRightPos(value, after) : end});
  };
  wildcard.Parse("$.*");
  wildcard.Run(container, end);
  return values;
}

// Each container below is read only to its own end, as its expansion in the tree reads it.
inline std::vector<const char*> EverythingBelow(const char* container, const char* end) {
  std::vector<std::vector<TFoundValue>> levels{MembersAndItems(container, end)};
  std::vector<size_t> next{0};
  std::vector<const char*> all;
  for (const TFoundValue& found : levels.back()) all.push_back(found.Value);
  while (!levels.empty()) {
    if (next.back() == levels.back().size()) {
      levels.pop_back();
      next.pop_back();
      continue;
    }
    const TFoundValue found = levels.back()[next.back()++];
    if (*found.Value != '[' && *found.Value != '{') continue;
    levels.push_back(MembersAndItems(found.Value, found.End));
    next.push_back(0);
    for (const TFoundValue& below : levels.back()) all.push_back(below.Value);
  }
  return all;
}

}  // namespace kv::test
