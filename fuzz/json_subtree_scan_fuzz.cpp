// Every level of arbitrary bytes opened as Uncollapse All opens them, once with the one-pass
// subtree scan first and once level by level: the two trees must be the same row for row, with
// every link leading back to its parent. Expanding again gives the same rows: the tree released
// and opened again, and every container expanded twice in a row, after all the scans before
// (with the container ends they remembered), must give the rows of the first opening.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/viewer/load_bytes.h"
#include "tests/viewer/open_every_level.h"
#include "viewer/json_provider.h"

namespace {

std::vector<std::string> Described(const kv::TKJSONProvider& provider, kv::TKPlainNodeTree& tree) {
  return kv::test::DescribeTree(tree.Store(), provider.Text()->Data());
}

// The rows of node: name and value as offsets and lengths, and the flag.
std::vector<std::string> RowsOf(const kv::TVNode* node, const char* text) {
  std::vector<std::string> rows;
  for (uint32_t i = 0; i < node->ChildCount; ++i) {
    const auto& data = node->Child(i)->GetData<kv::TKJSONNodeData>();
    rows.push_back(std::to_string(data.Name == nullptr ? -1 : data.Name - text) + "/" + std::to_string(data.NameLen) +
                   " " + std::to_string(data.Value - text) + "/" + std::to_string(data.ValueLen) +
                   (node->Child(i)->HasChildren() ? " +" : " ."));
  }
  return rows;
}

// Expands every container top down as the tree does, each one twice: scanned, released and
// scanned again, with the ends every scan before remembered. Both scans must give the same
// rows and the same answer.
void ExpandEachTwice(kv::TKJSONProvider& provider, kv::TVNodeStore& store) {
  const char* text = provider.Text()->Data();
  std::vector<kv::TVNode*> pending;
  for (uint32_t i = store.Root()->ChildCount; i-- > 0;) pending.push_back(store.Root()->Child(i));
  while (!pending.empty()) {
    kv::TVNode* node = pending.back();
    pending.pop_back();
    if (!node->HasChildren()) continue;
    const bool complete = provider.ScanNode(node);
    const std::vector<std::string> rows = RowsOf(node, text);
    store.SetChildCount(node, 0);
    if (provider.ScanNode(node) != complete || RowsOf(node, text) != rows) __builtin_trap();
    for (uint32_t i = node->ChildCount; i-- > 0;) pending.push_back(node->Child(i));
  }
}

void ReleaseTopRows(kv::TVNodeStore& store) {
  kv::TVNode* root = store.Root();
  for (uint32_t i = 0; i < root->ChildCount; ++i) store.SetChildCount(root->Child(i), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::TKPlainNodeTree byLevelTree, onePassTree;
  kv::TKJSONProvider byLevel, onePass;
  if (!kv::test::LoadBytes(byLevel, byLevelTree, data, size)) return 0;
  if (!kv::test::LoadBytes(onePass, onePassTree, data, size)) __builtin_trap();
  kv::test::OpenEveryLevel(byLevel, byLevelTree.Store(), false);
  kv::test::OpenEveryLevel(onePass, onePassTree.Store(), true);
  if (onePassTree.UpdateLevel() != 0 || onePass.IsBusy()) __builtin_trap();
  const std::vector<std::string> tree = Described(byLevel, byLevelTree);
  if (Described(onePass, onePassTree) != tree) __builtin_trap();
  if (onePassTree.Store().NodeCount() != byLevelTree.Store().NodeCount()) __builtin_trap();

  // Released (as collapsing frees a subtree) and opened again, level by level and in one pass,
  // after the scans before have remembered what they skipped.
  ReleaseTopRows(byLevelTree.Store());
  kv::test::OpenEveryLevel(byLevel, byLevelTree.Store(), false);
  if (Described(byLevel, byLevelTree) != tree) __builtin_trap();
  ReleaseTopRows(onePassTree.Store());
  kv::test::OpenEveryLevel(onePass, onePassTree.Store(), true);
  if (Described(onePass, onePassTree) != tree) __builtin_trap();
  // Every container expanded twice in a row.
  ReleaseTopRows(byLevelTree.Store());
  ExpandEachTwice(byLevel, byLevelTree.Store());
  if (Described(byLevel, byLevelTree) != tree) __builtin_trap();
  return 0;
}
