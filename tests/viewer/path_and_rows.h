#pragma once
// What JSONPath finds in a document beside the rows of its tree: "$.*" of every container, and
// "$..*" of the whole text, must give exactly the rows the tree's scans give, in tree order.
// No test framework here: the fuzz targets use it too.

#include <string>
#include <vector>

#include "viewer/json_path.h"
#include "viewer/json_provider.h"

namespace kv::test {

// The values the walk reports for expression over [begin, end), in report order.
inline std::vector<const char*> PathValues(const char* begin, const char* end, const char* expression) {
  std::vector<const char*> values;
  TKJSONPath path;
  path.OnFound = [&values](const char* value) { values.push_back(value); };
  path.Parse(expression);
  path.Run(begin, end);
  return values;
}

inline std::vector<const char*> ChildValues(const TVNode* node) {
  std::vector<const char*> values;
  for (uint32_t i = 0; i < node->ChildCount; ++i) values.push_back(node->Child(i)->GetData<TKJSONNodeData>().Value);
  return values;
}

// Scans every container row of the loaded document that has no rows yet, level by level, and
// compares: "$.*" of the text with the root's rows, "$.*" of each container row's own value
// with the rows its scan gave (also when the scan stopped early), "$..*" of the text with every
// row, in the walk's order (a container's rows, then the same below each of them in turn).
// Empty when all agree; otherwise which comparison failed, with the offset of the container.
inline std::string ComparePathsWithRows(TKJSONProvider& provider, TVNodeStore& store) {
  const char* begin = provider.Text()->Data();
  const char* end = provider.Text()->End();
  if (PathValues(begin, end, "$.*") != ChildValues(store.Root())) return "$.* of the root";
  std::vector<const char*> below = ChildValues(store.Root());
  struct TAt {
    TVNode* Node;
    uint32_t Next;  // the next row whose own rows come next
  };
  std::vector<TAt> pending{{store.Root(), 0}};
  while (!pending.empty()) {
    TAt& at = pending.back();
    if (at.Next == at.Node->ChildCount) {
      pending.pop_back();
      continue;
    }
    TVNode* node = at.Node->Child(at.Next++);
    if (node->HasChildren() && node->ChildCount == 0) provider.ScanNode(node);
    const auto& data = node->GetData<TKJSONNodeData>();
    if (*data.Value != '[' && *data.Value != '{') continue;
    // Every container, also one without rows (empty, blank inside, or unreadable from its
    // first member on): the walk must find nothing in it either.
    const std::vector<const char*> rows = ChildValues(node);
    if (PathValues(data.Value, data.Value + data.ValueLen, "$.*") != rows)
      return "$.* of the container at " + std::to_string(data.Value - begin);
    below.insert(below.end(), rows.begin(), rows.end());
    pending.push_back({node, 0});
  }
  if (PathValues(begin, end, "$..*") != below) return "$..* of the root";
  return "";
}

}  // namespace kv::test
