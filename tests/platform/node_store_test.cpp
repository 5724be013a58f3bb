/*
 * Checks TVNodeStore, which keeps each node's children in one contiguous block linked by Parent,
 * Index and sibling pointers. When a block grows, shrinks or moves, payload data must be kept and
 * grandchildren relinked to the new addresses. Blocks past a size threshold live in mappings
 * aligned to HugePageSize, whose rounded size MappedBytes reports. Cuts free whole subtrees after
 * one OnChildrenChanging call, and Clear must release everything, including a chain a million
 * levels deep.
 */
#include "platform/node_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/huge_pages.h"

namespace kv {
namespace {

// Node payload of two 64-bit values, used to see that data survives moves and that fresh nodes
// start zeroed.
struct TPayload {
  int64_t A;
  int64_t B;
};

TEST(NodeStore, ChildrenLiveInOneBlockWithLinks) {
  TVNodeStore store;
  // SetChildCount returns the first node of the child block; NodeCount counts these children but
  // not the root, so three children give 3.
  TVNode* children = store.SetChildCount(store.Root(), 3);
  ASSERT_NE(children, nullptr);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(children[i].Parent, store.Root());
    EXPECT_EQ(children[i].Index, i);
    EXPECT_EQ(children[i].ChildCount, 0u);
  }
  // Siblings sit next to each other in the block, and the last one has no next sibling.
  EXPECT_EQ(children[0].NextSibling(), &children[1]);
  EXPECT_EQ(children[2].NextSibling(), nullptr);
  EXPECT_EQ(store.NodeCount(), 3u);
}

TEST(NodeStore, GrowingKeepsDataAndRelinksGrandchildren) {
  TVNodeStore store;
  TVNode* children = store.SetChildCount(store.Root(), 2);
  children[1].GetData<TPayload>() = {7, 8};
  // Gives children[1] four grandchildren whose Parent pointers must follow it when the root's
  // block moves.
  store.SetChildCount(&children[1], 4);
  // Growing from 2 to 40 may reallocate, so the returned pointer replaces the old one.
  children = store.SetChildCount(store.Root(), 40);
  EXPECT_EQ(children[1].GetData<TPayload>().A, 7);
  EXPECT_EQ(children[1].Child(3)->Parent, &children[1]);
  EXPECT_EQ(children[39].Parent, store.Root());
  EXPECT_EQ(children[39].Index, 39u);
  EXPECT_EQ(children[39].GetData<TPayload>().A, 0);
  // 40 children of the root plus the 4 grandchildren of children[1] give 44.
  EXPECT_EQ(store.NodeCount(), 44u);
}

TEST(NodeStore, CuttingFreesSubtreesAndTellsTheOwnerFirst) {
  TVNodeStore store;
  std::vector<TVNode*> changing;
  store.OnChildrenChanging = [&](TVNode* parent) { changing.push_back(parent); };
  TVNode* children = store.SetChildCount(store.Root(), 5);
  store.SetChildCount(&children[4], 10);
  children[4].SetState(vnsExpanded, true);
  // Drops the notifications from the setup so only the cut below is counted.
  changing.clear();

  // Cutting 5 children to 2 frees children[2..4] and the ten below children[4]: 15 nodes drop to
  // 2, with one notification, for the root.
  store.SetChildCount(store.Root(), 2);
  EXPECT_EQ(store.NodeCount(), 2u);
  ASSERT_EQ(changing.size(), 1u);
  EXPECT_EQ(changing[0], store.Root());

  store.SetChildCount(&children[0], 3);
  // Going to zero frees the block, leaves Children null and the node no longer reports expanded.
  store.SetChildCount(&children[0], 0);
  EXPECT_EQ(children[0].Children, nullptr);
  EXPECT_FALSE(children[0].Expanded());
  EXPECT_EQ(store.NodeCount(), 2u);
}

TEST(NodeStore, LargeBlocksLiveInMappingsThatGrowKeepingLinks) {
  TVNodeStore store;
  // One node short of the mapping threshold, so this block stays on the heap.
  const uint32_t small = TVNodeStore::MappedBlockSize / sizeof(TVNode) - 1;
  TVNode* children = store.SetChildCount(store.Root(), small);
  EXPECT_FALSE(TVNodeStore::IsMapped(store.Root()));
  EXPECT_EQ(store.MappedBytes(), 0u);
  children[5].GetData<TPayload>() = {5, 6};
  store.SetChildCount(&children[5], 3);
  // Past the threshold, then far past one huge page: the block becomes a mapping and moves.
  for (const uint32_t count : {small + 1, 100000u, 400000u}) {
    children = store.SetChildCount(store.Root(), count);
    ASSERT_TRUE(TVNodeStore::IsMapped(store.Root()));
    // MappedBytes is the node bytes rounded up to whole huge pages, recomputed on each growth
    // step.
    EXPECT_EQ(store.MappedBytes(), RoundUpToHugePages(size_t(count) * sizeof(TVNode)));
    EXPECT_EQ(children[5].GetData<TPayload>().B, 6);
    EXPECT_EQ(children[5].Child(2)->Parent, &children[5]);
    EXPECT_EQ(children[count - 1].Parent, store.Root());
    // The mapped block starts on a huge-page boundary even after it moves.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(children) % HugePageSize, 0u);
  }
  // A cut gives back the pages past the count; growing again finds zeroed nodes.
  children[350000].GetData<TPayload>() = {1, 1};
  // Cutting to 300000 shrinks MappedBytes; growing back must show node 350000 zeroed, not holding
  // its old {1, 1}.
  store.SetChildCount(store.Root(), 300000);
  EXPECT_EQ(store.MappedBytes(), RoundUpToHugePages(size_t(300000) * sizeof(TVNode)));
  children = store.SetChildCount(store.Root(), 400000);
  EXPECT_EQ(children[350000].GetData<TPayload>().A, 0);
  // Clear gives back heap and mapped blocks alike and leaves no nodes.
  store.Clear();
  EXPECT_EQ(store.MappedBytes(), 0u);
  EXPECT_EQ(store.BlockBytes(), 0u);
  EXPECT_EQ(store.NodeCount(), 0u);
}

TEST(NodeStore, LeafRowsGrowThirtyTwoAtATimeKeepingTheirData) {
  TVNodeStore store;
  TVNode* other = store.SetChildCount(store.Root(), 2);
  TVNode* node = &other[0];
  // The sibling's own children check that growing node's rows leaves other links intact.
  store.SetChildCount(&other[1], 3);  // a sibling with children of its own
  // From a heap block into a mapping and far past one huge page, moving now and then.
  constexpr uint32_t Rows = 200000;
  TVNode* rows = nullptr;
  for (uint32_t count = 0; count < Rows; count += 32) {
    // Each call adds 32 zeroed rows to the leaf node; the block may move, so rows is re-read every
    // time.
    rows = store.GrowLeafRows(node, count + 32);
    for (uint32_t i = count; i < count + 32; ++i) {
      EXPECT_EQ(rows[i].Parent, node);
      EXPECT_EQ(rows[i].Index, i);
      EXPECT_EQ(rows[i].GetData<TPayload>().A, 0);
      rows[i].GetData<TPayload>() = {int64_t(i), -int64_t(i)};
    }
  }
  ASSERT_TRUE(TVNodeStore::IsMapped(node));
  EXPECT_EQ(store.MappedBytes(), RoundUpToHugePages(size_t(Rows) * sizeof(TVNode)));
  uint32_t wrong = 0;
  // Counts mismatches instead of one expectation per row, so a failure gives one number rather
  // than 200000 messages.
  for (uint32_t i = 0; i < Rows; ++i)
    if (rows[i].Parent != node || rows[i].Index != i || rows[i].GetData<TPayload>().A != int64_t(i) ||
        rows[i].GetData<TPayload>().B != -int64_t(i))
      ++wrong;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(other[1].Child(2)->Parent, &other[1]);
  // Two root children, three under other[1], plus the 200000 rows.
  EXPECT_EQ(store.NodeCount(), 2u + 3u + Rows);
}

TEST(NodeStore, FitChildrenGivesBackTheTailOfAHeapBlock) {
  TVNodeStore store;
  TVNode* children = store.SetChildCount(store.Root(), 64);
  store.SetChildCount(&children[1], 2);
  const uint64_t full = store.BlockBytes();
  store.SetChildCount(store.Root(), 2);
  // FitChildren shrinks the root's 64-slot heap block to its 2 children; BlockBytes drops and the
  // block may move, so children is re-read from the root.
  store.FitChildren(store.Root());
  EXPECT_LT(store.BlockBytes(), full);
  children = store.Root()->Children;
  EXPECT_EQ(children[1].Child(1)->Parent, &children[1]);
  // Two children plus the two grandchildren of children[1].
  EXPECT_EQ(store.NodeCount(), 4u);
}

TEST(NodeStore, DeepChainIsFreedWithoutRecursion) {
  TVNodeStore store;
  TVNode* node = store.Root();
  // Each pass gives node one child and descends into it, building a chain a million levels deep
  // that Clear must free without exhausting the call stack.
  for (int i = 0; i < 1000000; ++i) node = store.SetChildCount(node, 1);
  EXPECT_EQ(store.NodeCount(), 1000000u);
  EXPECT_TRUE(TVNodeStore::IsDescendantOrSelf(node, store.Root()->Children));
  store.Clear();
  EXPECT_EQ(store.NodeCount(), 0u);
}

}  // namespace
}  // namespace kv
