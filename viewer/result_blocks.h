#pragma once
// The results of one search: addresses in the searched text, kept in fixed-size blocks that are
// appended and never moved, so a growing result set costs no copies and a reader indexes it at
// any time. Each block is its own 2 MiB-aligned mapping; from the second block on it asks for
// huge pages, so a large result set does not pay for every fresh 4 KiB page. The first block
// keeps small pages, so a search with few results touches a few pages, not 2 MiB (nor waits
// for the kernel to compact memory for a huge page), and backs them ahead of the writer in runs
// of one call each (16 KiB at first, doubling to 512 KiB), since a page at a time costs a fault
// each.
// One writer appends (the finder thread, or the view itself); readers read the entries below a
// count the writer handed them through a synchronising call (the view's queued reports).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>

namespace kv {

class TKResultBlocks {
 public:
  static constexpr int BlockShift = 20;
  static constexpr int64_t BlockEntries = int64_t{1} << BlockShift;  // 8 MiB of pointers

  // Room for up to maxEntries results; the blocks are mapped as they fill.
  explicit TKResultBlocks(int64_t maxEntries);
  ~TKResultBlocks();
  TKResultBlocks(const TKResultBlocks&) = delete;
  TKResultBlocks& operator=(const TKResultBlocks&) = delete;

  // Writer only. Throws std::bad_alloc when no block can be mapped or maxEntries is reached.
  void Append(const char* result) {
    if (m_fill == m_fillLimit) MakeRoom();
    m_blocks[m_blockCount - 1][m_fill++] = result;
    ++m_size;
  }
  void Append(std::span<const char* const> results);
  // Writer only: the entries appended so far.
  int64_t Size() const { return m_size; }

  // Any reader, for index below a count the writer handed it.
  const char* operator[](int64_t index) const { return m_blocks[index >> BlockShift][index & (BlockEntries - 1)]; }
  // The entries of block b among the first count.
  std::span<const char* const> Block(int64_t b, int64_t count) const;
  // Bytes mapped for blocks; any thread, at any time.
  int64_t MappedBytes() const { return m_mappedBytes.load(std::memory_order_relaxed); }

 private:
  // Maps a new block when the last is full, else backs the first block's next run.
  void MakeRoom();

  std::unique_ptr<const char**[]> m_blocks;  // the directory, fixed at construction
  int64_t m_maxBlocks;
  int64_t m_blockCount = 0;
  int64_t m_fill = 0;  // entries in the last block
  int64_t m_fillLimit = 0;  // entries the last block has room for now
  int64_t m_size = 0;
  std::atomic<int64_t> m_mappedBytes{0};
};

// A reader's view of the first Count entries of a result set, in the finder's order.
class TKFindResults {
 public:
  TKFindResults() = default;
  TKFindResults(const TKResultBlocks* blocks, int64_t count) : m_blocks(blocks), m_count(count) {}

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = const char*;
    using difference_type = std::ptrdiff_t;
    using pointer = const char* const*;
    using reference = const char*;
    iterator() = default;
    iterator(const TKResultBlocks* blocks, int64_t index) : m_blocks(blocks), m_index(index) {}
    const char* operator*() const { return (*m_blocks)[m_index]; }
    iterator& operator++() {
      ++m_index;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++m_index;
      return before;
    }
    bool operator==(const iterator& other) const { return m_index == other.m_index; }

   private:
    const TKResultBlocks* m_blocks = nullptr;
    int64_t m_index = 0;
  };

  size_t size() const { return size_t(m_count); }
  bool empty() const { return m_count == 0; }
  const char* operator[](size_t index) const { return (*m_blocks)[int64_t(index)]; }
  iterator begin() const { return {m_blocks, 0}; }
  iterator end() const { return {m_blocks, m_count}; }
  // The block holding entry index, cut at the count, and the index of its first entry.
  std::span<const char* const> BlockOf(int64_t index, int64_t& blockStart) const {
    blockStart = index & ~(TKResultBlocks::BlockEntries - 1);
    return m_blocks->Block(index >> TKResultBlocks::BlockShift, m_count);
  }

 private:
  const TKResultBlocks* m_blocks = nullptr;
  int64_t m_count = 0;
};

}  // namespace kv
