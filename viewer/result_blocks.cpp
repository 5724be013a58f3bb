/*
 * Keeps a fixed directory of block pointers, maps blocks only as appends reach them, and backs the
 * first block's small pages in growing runs; readers index through the directory, and Block cuts a
 * block at a caller's count.
 */
#include "viewer/result_blocks.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/huge_pages.h"

namespace kv {

namespace {

constexpr size_t BlockBytes = size_t(TKResultBlocks::BlockEntries) * sizeof(const char*);
static_assert(BlockBytes % HugePageSize == 0 && BlockBytes > HugePageSize);

}  // namespace

TKResultBlocks::TKResultBlocks(int64_t maxEntries)
    : m_maxBlocks(std::max<int64_t>(maxEntries, 1) / BlockEntries + 1) {
  m_blocks = std::make_unique<const char**[]>(size_t(m_maxBlocks));
}

TKResultBlocks::~TKResultBlocks() {
  for (int64_t b = 0; b < m_blockCount; ++b) UnmapHugePages(m_blocks[b], BlockBytes);
}

void TKResultBlocks::MakeRoom() {
  if (m_blockCount == 0 || m_fill == BlockEntries) {
    if (m_blockCount == m_maxBlocks) throw std::bad_alloc();
    const bool first = m_blockCount == 0;
    auto* block = static_cast<const char**>(MapHugePages(BlockBytes, !first));
    m_blocks[m_blockCount++] = block;
    m_fill = 0;
    // A limit of 0 makes the first block fall through to the backing step below at once.
    m_fillLimit = first ? 0 : BlockEntries;
    m_mappedBytes.store(m_blockCount * int64_t(BlockBytes), std::memory_order_relaxed);
  }
  if (m_fill < m_fillLimit) return;
  // The first block's small pages: backed in runs that double from 16 KiB to 512 KiB.
  const int64_t run = std::clamp<int64_t>(m_fillLimit, 2048, 65536);
  PopulatePages(m_blocks[0] + m_fillLimit, size_t(run) * sizeof(const char*));
  m_fillLimit += run;
}

void TKResultBlocks::Append(std::span<const char* const> results) {
  while (!results.empty()) {
    if (m_fill == m_fillLimit) MakeRoom();
    // Copies at most what the last block has room for now, then loops for the rest.
    const size_t n = std::min<size_t>(results.size(), size_t(m_fillLimit - m_fill));
    std::copy_n(results.data(), n, m_blocks[m_blockCount - 1] + m_fill);
    m_fill += int64_t(n);
    m_size += int64_t(n);
    results = results.subspan(n);
  }
}

std::span<const char* const> TKResultBlocks::Block(int64_t b, int64_t count) const {
  const int64_t first = b * BlockEntries;
  // A block at or past count yields an empty span.
  if (b < 0 || first >= count) return {};
  return {m_blocks[b], size_t(std::min(count - first, BlockEntries))};
}

}  // namespace kv
