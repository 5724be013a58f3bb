#include "platform/node_store.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

struct TPayload {
  int64_t A;
  int64_t B;
};

TEST(NodeStore, ChildrenLiveInOneBlockWithLinks) {
  TVNodeStore store;
  TVNode* children = store.SetChildCount(store.Root(), 3);
  ASSERT_NE(children, nullptr);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(children[i].Parent, store.Root());
    EXPECT_EQ(children[i].Index, i);
    EXPECT_EQ(children[i].ChildCount, 0u);
  }
  EXPECT_EQ(children[0].NextSibling(), &children[1]);
  EXPECT_EQ(children[2].NextSibling(), nullptr);
  EXPECT_EQ(store.NodeCount(), 3u);
}

TEST(NodeStore, GrowingKeepsDataAndRelinksGrandchildren) {
  TVNodeStore store;
  TVNode* children = store.SetChildCount(store.Root(), 2);
  children[1].GetData<TPayload>() = {7, 8};
  store.SetChildCount(&children[1], 4);
  children = store.SetChildCount(store.Root(), 40);
  EXPECT_EQ(children[1].GetData<TPayload>().A, 7);
  EXPECT_EQ(children[1].Child(3)->Parent, &children[1]);
  EXPECT_EQ(children[39].Parent, store.Root());
  EXPECT_EQ(children[39].Index, 39u);
  EXPECT_EQ(children[39].GetData<TPayload>().A, 0);
  EXPECT_EQ(store.NodeCount(), 44u);
}

TEST(NodeStore, CuttingFreesSubtreesAndTellsTheOwnerFirst) {
  TVNodeStore store;
  std::vector<TVNode*> changing;
  store.OnChildrenChanging = [&](TVNode* parent) { changing.push_back(parent); };
  TVNode* children = store.SetChildCount(store.Root(), 5);
  store.SetChildCount(&children[4], 10);
  children[4].SetState(vnsExpanded, true);
  changing.clear();

  store.SetChildCount(store.Root(), 2);
  EXPECT_EQ(store.NodeCount(), 2u);
  ASSERT_EQ(changing.size(), 1u);
  EXPECT_EQ(changing[0], store.Root());

  store.SetChildCount(&children[0], 3);
  store.SetChildCount(&children[0], 0);
  EXPECT_EQ(children[0].Children, nullptr);
  EXPECT_FALSE(children[0].Expanded());
  EXPECT_EQ(store.NodeCount(), 2u);
}

TEST(NodeStore, DeepChainIsFreedWithoutRecursion) {
  TVNodeStore store;
  TVNode* node = store.Root();
  for (int i = 0; i < 1000000; ++i) node = store.SetChildCount(node, 1);
  EXPECT_EQ(store.NodeCount(), 1000000u);
  EXPECT_TRUE(TVNodeStore::IsDescendantOrSelf(node, store.Root()->Children));
  store.Clear();
  EXPECT_EQ(store.NodeCount(), 0u);
}

}  // namespace
}  // namespace kv
