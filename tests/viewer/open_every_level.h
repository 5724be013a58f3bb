#pragma once
// Opening every level of a document as Uncollapse All does, and the whole tree of rows that
// results, for comparing the one-pass subtree scan with level-by-level scans. No test framework
// here: the fuzz targets use it too.

#include <string>
#include <vector>

#include "viewer/json_provider.h"

namespace kv::test {

// Opens every level below the store's root as the tree control's ExpandSubtree does: a node
// without children is scanned, and one whose scan gives no rows is not entered (one whose scan
// stops early shows the rows read before, as the control's expansion does). With onePass the
// provider first creates what it can of the subtree at once, as it does for the control.
inline void OpenEveryLevel(TKJSONProvider& provider, TVNodeStore& store, bool onePass) {
  if (onePass) provider.ScanSubtree(store.Root());
  std::vector<TVNode*> pending{store.Root()};
  while (!pending.empty()) {
    TVNode* node = pending.back();
    pending.pop_back();
    if (node != store.Root()) {
      if (!node->HasChildren()) continue;
      if (node->ChildCount == 0) provider.ScanNode(node);
      if (node->ChildCount == 0) continue;
    }
    for (uint32_t i = node->ChildCount; i-- > 0;)
      if (node->Child(i)->HasChildren()) pending.push_back(node->Child(i));
  }
}

// Every row below the root in tree order, one line each: depth, name and value as offsets and
// lengths into the text, the flag and the child count; a row whose links do not lead back to
// its parent and place says so.
inline std::vector<std::string> DescribeTree(const TVNodeStore& store, const char* text) {
  std::vector<std::string> lines;
  struct TAt {
    const TVNode* Node;
    int Depth;
  };
  std::vector<TAt> pending;
  const TVNode* root = store.Root();
  for (uint32_t i = root->ChildCount; i-- > 0;) pending.push_back({root->Child(i), 1});
  const auto offset = [text](const char* p) { return p == nullptr ? std::string("-") : std::to_string(p - text); };
  while (!pending.empty()) {
    const TAt at = pending.back();
    pending.pop_back();
    const TVNode& node = *at.Node;
    const auto& data = node.GetData<TKJSONNodeData>();
    std::string line = std::to_string(at.Depth) + " " + offset(data.Name) + "/" + std::to_string(data.NameLen) + " " +
                       offset(data.Value) + "/" + std::to_string(data.ValueLen) + (node.HasChildren() ? " +" : " .") +
                       " " + std::to_string(node.ChildCount);
    if (node.Parent == nullptr || node.Parent->Children + node.Index != &node) line += " bad link";
    lines.push_back(line);
    for (uint32_t i = node.ChildCount; i-- > 0;) pending.push_back({node.Child(i), at.Depth + 1});
  }
  return lines;
}

}  // namespace kv::test
