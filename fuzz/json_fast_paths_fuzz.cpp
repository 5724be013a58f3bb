// Every plain fast reader of the engine against the lenient readers, on the same arbitrary
// bytes. A fast reader may leave text to the lenient ones, but where it answers, it must give
// their answer:
// - the one-pass subtree scan (Uncollapse All): every level opened with it first and every
//   level opened by expansion alone must give the same tree row for row, with every link
//   leading back to its parent; released and opened again, and with every container expanded
//   twice in a row after the scans before (with the container ends they remembered), the rows
//   of the first opening;
// - the JSONPath walk (its tape, the plain container skip it tries and the remembered ends):
//   "$..*" must report what "$.*" reports container by container, and "$.*" of every
//   container and "$..*" of the text exactly the rows the tree's scans give;
// - SkipPlainJSONContainer, from the start and from the brackets of the input, ends where the
//   lenient container skip ends, or not at all.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/viewer/everything_below.h"
#include "tests/viewer/load_bytes.h"
#include "tests/viewer/open_every_level.h"
#include "tests/viewer/path_and_rows.h"
#include "viewer/json_path.h"
#include "viewer/json_provider.h"
#include "viewer/json_skip.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The one-pass subtree scan against expansion level by level.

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

void CheckSubtreeScan(const uint8_t* data, size_t size) {
  kv::TKPlainNodeTree byLevelTree, onePassTree;
  kv::TKJSONProvider byLevel, onePass;
  if (!kv::test::LoadBytes(byLevel, byLevelTree, data, size)) return;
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
}

// ---------------------------------------------------------------------------------------------
// The JSONPath walk against "$.*" container by container and against the tree's rows.

// Each comparison walks every container once per level above it: bounded by the input's size.
constexpr size_t MaxPathBytes = 2048;

void CheckPathWalk(const char* begin, const char* end) {
  const char* root = kv::FindFirstBracket(begin, end);
  std::vector<const char*> all;
  kv::TKJSONPath everything;
  everything.OnFound = [&all](const char* value) { all.push_back(value); };
  everything.Parse("$..*");
  everything.Run(begin, end);
  if (all != (root == nullptr ? std::vector<const char*>() : kv::test::EverythingBelow(root, end))) __builtin_trap();

  // Every container gives the walk exactly the rows the tree's scan of it gives.
  kv::TKPlainNodeTree tree;
  kv::TKJSONProvider provider;
  if (kv::test::LoadBytes(provider, tree, reinterpret_cast<const uint8_t*>(begin), size_t(end - begin)) &&
      !kv::test::ComparePathsWithRows(provider, tree.Store()).empty())
    __builtin_trap();
}

// ---------------------------------------------------------------------------------------------
// The plain container skip against the lenient one.

void CheckPlainSkipFrom(const char* p, const char* end) {
  const char* plain = kv::SkipPlainJSONContainer(p, end);
  if (plain != nullptr && plain != kv::SkipJSONContainer(p, end)) __builtin_trap();
}

// From the start and from each of the first 64 brackets, nested ones too.
void CheckPlainSkip(const char* begin, const char* end) {
  CheckPlainSkipFrom(begin, end);
  const char* open = begin;
  for (int starts = 0; starts < 64 && (open = kv::FindFirstBracket(open, end)) != nullptr; ++starts, ++open)
    CheckPlainSkipFrom(open, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block of exactly the input's size, so a read past the end shows under the sanitizer.
  const std::unique_ptr<char[]> text(new char[size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const char* begin = text.get();
  const char* end = begin + size;
  CheckPlainSkip(begin, end);
  if (size <= MaxPathBytes) CheckPathWalk(begin, end);
  CheckSubtreeScan(data, size);
  return 0;
}
