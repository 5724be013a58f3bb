#include "viewer/result_blocks.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace kv {
namespace {

TEST(ResultBlocks, AppendsAcrossBlocksWithoutMovingEarlierEntries) {
  const std::string text(8, 'x');
  const int64_t total = TKResultBlocks::BlockEntries * 2 + 5;
  TKResultBlocks blocks(total);
  blocks.Append(text.data());
  const char* const* first = blocks.Block(0, 1).data();
  // A batch that fills the first block and runs on into two more.
  std::vector<const char*> batch(size_t(total - 1));
  for (size_t i = 0; i < batch.size(); ++i) batch[i] = text.data() + (i + 1) % text.size();
  blocks.Append(batch);
  ASSERT_EQ(blocks.Size(), total);
  EXPECT_EQ(blocks.Block(0, total).data(), first) << "the first block stays where it was";
  EXPECT_EQ(blocks.MappedBytes(), 3 * TKResultBlocks::BlockEntries * int64_t(sizeof(const char*)));

  const TKFindResults results(&blocks, total);
  int64_t index = 0;
  for (const char* result : results) {
    ASSERT_EQ(result, text.data() + index % int64_t(text.size())) << index;
    ++index;
  }
  EXPECT_EQ(index, total);
  // Blocks as a reader sees them: cut at its count.
  struct Case {
    int64_t index, count, start;
    size_t size;
  } cases[] = {
      {0, total, 0, size_t(TKResultBlocks::BlockEntries)},
      {TKResultBlocks::BlockEntries, total, TKResultBlocks::BlockEntries, size_t(TKResultBlocks::BlockEntries)},
      {total - 1, total, 2 * TKResultBlocks::BlockEntries, 5},
      {3, 10, 0, 10},
  };
  for (const Case& c : cases) {
    int64_t start = -1;
    const auto block = TKFindResults(&blocks, c.count).BlockOf(c.index, start);
    EXPECT_EQ(start, c.start) << c.index;
    EXPECT_EQ(block.size(), c.size) << c.index;
    EXPECT_EQ(block[size_t(c.index - start)], results[size_t(c.index)]) << c.index;
  }
}

TEST(ResultBlocks, SingleAppendsRunThroughTheFirstBlocksBackedParts) {
  // The first block is backed in runs as it fills: every entry lands where a reader looks,
  // also at the edges of the runs and of the blocks.
  const std::string text(97, 'x');
  const int64_t total = TKResultBlocks::BlockEntries + 3;
  TKResultBlocks blocks(total);
  for (int64_t i = 0; i < total; ++i) blocks.Append(text.data() + i % 97);
  ASSERT_EQ(blocks.Size(), total);
  for (int64_t i = 0; i < total; ++i) {
    if (blocks[i] != text.data() + i % 97) FAIL() << "entry " << i;
  }
  EXPECT_EQ(blocks.MappedBytes(), 2 * TKResultBlocks::BlockEntries * int64_t(sizeof(const char*)));
}

TEST(ResultBlocks, RefusesMoreThanItsRoom) {
  TKResultBlocks blocks(3);
  std::vector<const char*> batch(size_t(TKResultBlocks::BlockEntries), nullptr);
  blocks.Append(batch);  // the room is counted in whole blocks
  EXPECT_THROW(blocks.Append(nullptr), std::bad_alloc);
  EXPECT_EQ(blocks.Size(), TKResultBlocks::BlockEntries);
  EXPECT_TRUE(TKFindResults().empty());
}

}  // namespace
}  // namespace kv
