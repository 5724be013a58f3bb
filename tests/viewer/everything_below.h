#pragma once
// What "$..*" must report below a container, found with "$.*" alone: the container's members or
// items, then for each of them that is a container the same below it. No test framework here:
// the fuzz targets use it too.

#include <vector>

#include "viewer/json_path.h"

namespace kv::test {

// The values "$.*" finds in the container at container.
inline std::vector<const char*> MembersAndItems(const char* container, const char* end) {
  std::vector<const char*> values;
  TKJSONPath wildcard;
  wildcard.OnFound = [&values](const char* value) { values.push_back(value); };
  wildcard.Parse("$.*");
  wildcard.Run(container, end);
  return values;
}

inline std::vector<const char*> EverythingBelow(const char* container, const char* end) {
  std::vector<std::vector<const char*>> levels{MembersAndItems(container, end)};
  std::vector<size_t> next{0};
  std::vector<const char*> all = levels.back();
  while (!levels.empty()) {
    if (next.back() == levels.back().size()) {
      levels.pop_back();
      next.pop_back();
      continue;
    }
    const char* value = levels.back()[next.back()++];
    if (*value != '[' && *value != '{') continue;
    levels.push_back(MembersAndItems(value, end));
    next.push_back(0);
    all.insert(all.end(), levels.back().begin(), levels.back().end());
  }
  return all;
}

}  // namespace kv::test
