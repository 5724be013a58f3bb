#include "platform/node_store.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/huge_pages.h"

namespace kv {

namespace {

// A mapping always covers its nodes rounded up to whole huge pages, no more.
size_t MappingBytes(uint32_t count) { return RoundUpToHugePages(size_t(count) * sizeof(TVNode)); }

// After a block moved: the children of its first count nodes point back at their new place.
void Relink(TVNode* block, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = 0; j < block[i].ChildCount; ++j) block[i].Children[j].Parent = &block[i];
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

void TVNodeStore::Account(int64_t heapDelta, int64_t mappedDelta) {
  m_heapBytes = uint64_t(int64_t(m_heapBytes) + heapDelta);
  m_mappedBytes = uint64_t(int64_t(m_mappedBytes) + mappedDelta);
  m_peakBytes = std::max(m_peakBytes, BlockBytes());
}

void TVNodeStore::FreeBlock(TVNode* node, uint32_t count) {
  if (IsMapped(node)) {
    UnmapHugePages(node->Children, MappingBytes(count));
    Account(0, -int64_t(MappingBytes(count)));
  } else {
    Account(-int64_t(malloc_usable_size(node->Children)), 0);
    std::free(node->Children);
  }
  node->SetState(vnsMappedChildren, false);
}

// Frees the children blocks of count nodes starting at first, and everything below them, with
// an explicit stack: trees may be nested a million levels deep.
void TVNodeStore::FreeSubtrees(TVNode* first, uint32_t count) {
  struct TPending {
    TVNode* Block;
    uint32_t Count;
    bool Mapped;
  };
  // Rows without children (the tail a scan cuts, leaf rows) need no stack.
  if (std::all_of(first, first + count, [](const TVNode& node) { return node.Children == nullptr; })) return;
  std::vector<TPending> stack;
  stack.push_back({first, count, false});
  while (!stack.empty()) {
    const TPending pending = stack.back();
    stack.pop_back();
    for (uint32_t i = 0; i < pending.Count; ++i) {
      const TVNode& node = pending.Block[i];
      // The block itself is freed after its children were pushed; they hold no link back.
      if (node.Children != nullptr) stack.push_back({node.Children, node.ChildCount, IsMapped(&node)});
    }
    if (pending.Block == first) continue;
    m_nodeCount -= pending.Count;
    if (pending.Mapped) {
      UnmapHugePages(pending.Block, MappingBytes(pending.Count));
      Account(0, -int64_t(MappingBytes(pending.Count)));
    } else {
      Account(-int64_t(malloc_usable_size(pending.Block)), 0);
      std::free(pending.Block);
    }
  }
}

// Makes room for count nodes (more than now) and returns the block; the first ChildCount nodes
// keep their contents and, unless they are leaf rows (none has children), the links below them.
TVNode* TVNodeStore::GrowBlock(TVNode* node, uint32_t count, bool leafRows) {
  TVNode* old = node->Children;
  const uint32_t oldCount = node->ChildCount;
  const size_t bytes = size_t(count) * sizeof(TVNode);
  TVNode* block;
  if (IsMapped(node)) {
    const size_t before = MappingBytes(oldCount);
    block = static_cast<TVNode*>(ResizeHugePages(old, before, MappingBytes(count)));
    Account(0, int64_t(MappingBytes(count)) - int64_t(before));
  } else if (bytes < MappedBlockSize) {
    const size_t before = old != nullptr ? malloc_usable_size(old) : 0;
    block = static_cast<TVNode*>(std::realloc(old, bytes));
    if (block == nullptr) throw std::bad_alloc();
    Account(int64_t(malloc_usable_size(block)) - int64_t(before), 0);
  } else {
    block = static_cast<TVNode*>(MapHugePages(MappingBytes(count)));
    Account(0, int64_t(MappingBytes(count)));
    if (old != nullptr) {
      std::memcpy(static_cast<void*>(block), old, size_t(oldCount) * sizeof(TVNode));
      FreeBlock(node, oldCount);
    }
    node->SetState(vnsMappedChildren, true);
  }
  if (block != old && !leafRows) Relink(block, oldCount);
  return block;
}

TVNode* TVNodeStore::SetChildCount(TVNode* node, uint32_t count, bool notify) {
  return SetChildCount(node, count, notify, false);
}

TVNode* TVNodeStore::SetChildCount(TVNode* node, uint32_t count, bool notify, bool leafRows) {
  const uint32_t old = node->ChildCount;
  if (count == old) return node->Children;
  if (notify && OnChildrenChanging) OnChildrenChanging(node);

  if (count == 0) {
    FreeSubtrees(node->Children, old);
    FreeBlock(node, old);
    m_nodeCount -= old;
    node->Children = nullptr;
    node->ChildCount = 0;
    node->SetState(vnsExpanded, false);
    return nullptr;
  }
  if (count < old) {
    FreeSubtrees(node->Children + count, old - count);
    m_nodeCount -= old - count;
    if (IsMapped(node)) {
      // Shrinking a mapping never moves it.
      ResizeHugePages(node->Children, MappingBytes(old), MappingBytes(count));
      Account(0, int64_t(MappingBytes(count)) - int64_t(MappingBytes(old)));
    }
    node->ChildCount = count;
    return node->Children;  // cutting never moves nodes
  }

  TVNode* block = GrowBlock(node, count, leafRows);
  // A mapping cut earlier, or a heap block grown in place, may hold old nodes past the count.
  std::memset(static_cast<void*>(block + old), 0, size_t(count - old) * sizeof(TVNode));
  for (uint32_t i = old; i < count; ++i) {
    block[i].Parent = node;
    block[i].Index = i;
  }
  m_nodeCount += count - old;
  node->Children = block;
  node->ChildCount = count;
  return block;
}

void TVNodeStore::FitChildren(TVNode* node) {
  if (IsMapped(node) || node->Children == nullptr) return;
  TVNode* old = node->Children;
  const size_t before = malloc_usable_size(old);
  const size_t bytes = size_t(node->ChildCount) * sizeof(TVNode);
  if (before < bytes + sizeof(TVNode)) return;
  auto* block = static_cast<TVNode*>(std::realloc(old, bytes));
  if (block == nullptr) return;  // the larger block stays
  Account(int64_t(malloc_usable_size(block)) - int64_t(before), 0);
  if (block != old) Relink(block, node->ChildCount);
  node->Children = block;
}

}  // namespace kv
