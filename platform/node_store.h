#pragma once
// The Qt-free core of the virtual tree: nodes with a fixed-size data record, the children of
// one node in one contiguous block. Blocks of MappedBlockSize bytes and more live in mappings of
// their own (2 MiB-aligned, huge pages) that grow without copying; smaller ones on the heap.
// Owns every node; node pointers stay valid until their parent's child count changes.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace kv {

enum TVNodeState : uint32_t {
  vnsHasChildren = 1u << 0,  // shows an expand button; its children may not exist yet
  vnsExpanded = 1u << 1,
  vnsMappedChildren = 1u << 31,  // the store's own: the children block is a mapping
};

// One row. 64 bytes: links, counts, states and 32 bytes of data for the node's owner.
struct TVNode {
  static constexpr size_t DataSize = 32;

  TVNode* Parent = nullptr;
  TVNode* Children = nullptr;  // ChildCount contiguous nodes, or null
  uint32_t ChildCount = 0;
  uint32_t Index = 0;  // position among its siblings
  uint32_t States = 0;
  uint32_t Tag = 0;  // free for the tree control
  alignas(8) unsigned char Data[DataSize] = {};

  template <class T>
  T& GetData() {
    static_assert(sizeof(T) <= DataSize && std::is_trivially_copyable_v<T>);
    return *reinterpret_cast<T*>(Data);
  }
  template <class T>
  const T& GetData() const {
    static_assert(sizeof(T) <= DataSize && std::is_trivially_copyable_v<T>);
    return *reinterpret_cast<const T*>(Data);
  }
  bool HasChildren() const { return (States & vnsHasChildren) != 0; }
  bool Expanded() const { return (States & vnsExpanded) != 0; }
  void SetState(TVNodeState state, bool on) { States = on ? (States | state) : (States & ~uint32_t(state)); }
  TVNode* Child(uint32_t i) const { return Children + i; }
  TVNode* NextSibling() const { return Parent && Index + 1 < Parent->ChildCount ? Parent->Children + Index + 1 : nullptr; }
};
static_assert(sizeof(TVNode) == 64);

// The tree of nodes under one hidden root.
class TVNodeStore {
 public:
  TVNodeStore();
  ~TVNodeStore();
  TVNodeStore(const TVNodeStore&) = delete;
  TVNodeStore& operator=(const TVNodeStore&) = delete;

  TVNode* Root() { return &m_root; }
  const TVNode* Root() const { return &m_root; }

  // Sets the number of node's children and returns their block. Children beyond the new count
  // are freed with their subtrees; new children are zeroed. Growing may move the block: every
  // pointer to node's children (and below) is invalid afterwards. 0 frees the whole subtree.
  // Throws std::bad_alloc when memory runs out; the tree is unchanged then.
  // notify false skips OnChildrenChanging, for a scanner that fills a node whose children it
  // has just freed with a notice: the owner heard of the change then.
  TVNode* SetChildCount(TVNode* node, uint32_t count, bool notify = true);
  // SetChildCount(node, count, false) for a scanner that fills node with rows of its own, none
  // of which has children yet: a block that moves then needs no relinking.
  TVNode* GrowLeafRows(TVNode* node, uint32_t count) { return SetChildCount(node, count, false, true); }
  // Gives back what a heap block holds beyond the node's child count (the tail a cut leaves).
  // The block may move; the links below it are kept. Throws nothing.
  void FitChildren(TVNode* node);
  // Frees every node below the root.
  void Clear() { SetChildCount(&m_root, 0); }

  // Called before any change of a node's children (grow, cut, free), while they still exist, so
  // owners can drop references to nodes below it.
  std::function<void(TVNode* parent)> OnChildrenChanging;

  uint64_t NodeCount() const { return m_nodeCount; }
  uint64_t BytesAllocated() const { return m_nodeCount * sizeof(TVNode); }

  static constexpr size_t MappedBlockSize = 64 * 1024;
  // Memory of the blocks: heap blocks by their size, mappings by theirs; the peak since the last
  // ResetPeak; the part in mappings.
  uint64_t BlockBytes() const { return m_heapBytes + m_mappedBytes; }
  uint64_t PeakBlockBytes() const { return m_peakBytes; }
  void ResetPeak() { m_peakBytes = BlockBytes(); }
  uint64_t MappedBytes() const { return m_mappedBytes; }
  static bool IsMapped(const TVNode* node) { return (node->States & vnsMappedChildren) != 0; }

  // True when node lies below ancestor (or is it).
  static bool IsDescendantOrSelf(const TVNode* node, const TVNode* ancestor);

 private:
  TVNode* SetChildCount(TVNode* node, uint32_t count, bool notify, bool leafRows);
  void FreeSubtrees(TVNode* first, uint32_t count);
  // Frees node's block, whose first count nodes are in use (a heap block may hold more).
  void FreeBlock(TVNode* node, uint32_t count);
  TVNode* GrowBlock(TVNode* node, uint32_t count, bool leafRows);
  void Account(int64_t heapDelta, int64_t mappedDelta);
  TVNode m_root;
  uint64_t m_nodeCount = 0;
  uint64_t m_heapBytes = 0;
  uint64_t m_mappedBytes = 0;
  uint64_t m_peakBytes = 0;
};

}  // namespace kv
