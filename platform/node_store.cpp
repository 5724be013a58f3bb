#include "platform/node_store.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace kv {

namespace {

TVNode* AllocateBlock(uint32_t count) {
  void* block = std::calloc(count, sizeof(TVNode));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<TVNode*>(block);
}

}  // namespace

TVNodeStore::TVNodeStore() = default;

TVNodeStore::~TVNodeStore() {
  OnChildrenChanging = nullptr;
  Clear();
}

bool TVNodeStore::IsDescendantOrSelf(const TVNode* node, const TVNode* ancestor) {
  for (; node != nullptr; node = node->Parent)
    if (node == ancestor) return true;
  return false;
}

// Frees the children blocks of count nodes starting at first, and everything below them, with
// an explicit stack: trees may be nested a million levels deep.
void TVNodeStore::FreeSubtrees(TVNode* first, uint32_t count) {
  std::vector<std::pair<TVNode*, uint32_t>> stack;
  stack.emplace_back(first, count);
  while (!stack.empty()) {
    auto [block, n] = stack.back();
    stack.pop_back();
    for (uint32_t i = 0; i < n; ++i) {
      TVNode& node = block[i];
      if (node.Children != nullptr) {
        stack.emplace_back(node.Children, node.ChildCount);
        // The block itself is freed after its children were pushed; they hold no link back.
      }
    }
    if (block != first) {
      m_nodeCount -= n;
      std::free(block);
    }
  }
}

TVNode* TVNodeStore::SetChildCount(TVNode* node, uint32_t count) {
  const uint32_t old = node->ChildCount;
  if (count == old) return node->Children;
  if (OnChildrenChanging) OnChildrenChanging(node);

  if (count == 0) {
    FreeSubtrees(node->Children, old);
    std::free(node->Children);
    m_nodeCount -= old;
    node->Children = nullptr;
    node->ChildCount = 0;
    node->SetState(vnsExpanded, false);
    return nullptr;
  }
  if (count < old) {
    FreeSubtrees(node->Children + count, old - count);
    m_nodeCount -= old - count;
    node->ChildCount = count;
    return node->Children;  // the block keeps its size; cutting never moves nodes
  }

  TVNode* block = AllocateBlock(count);
  if (old > 0) {
    std::memcpy(static_cast<void*>(block), node->Children, size_t(old) * sizeof(TVNode));
    std::free(node->Children);
    for (uint32_t i = 0; i < old; ++i)
      for (uint32_t j = 0; j < block[i].ChildCount; ++j) block[i].Children[j].Parent = &block[i];
  }
  for (uint32_t i = old; i < count; ++i) {
    block[i].Parent = node;
    block[i].Index = i;
  }
  m_nodeCount += count - old;
  node->Children = block;
  node->ChildCount = count;
  return block;
}

}  // namespace kv
