#include "viewer/tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kv {
namespace {

TEST(Tick, RoundsToTenMicrosecondsHalvesToEven) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 0},          {4'999, 0},      {5'000, 0},  // a half rounds to the even neighbour
      {5'001, 1},      {10'000, 1},     {15'000, 2}, {25'000, 2},
      {25'001, 3},     {-5'000, 0},     {-15'000, -2},
      {9'223'372'036'854'775'807, 922'337'203'685'478},  // exact where a double would not be
  };
  for (const auto& [nanoseconds, tick] : cases) EXPECT_EQ(NanosecondsToTick(nanoseconds), tick) << nanoseconds;
  EXPECT_DOUBLE_EQ(TickFactor * double(TickFrequency), 100'000.0);
}

TEST(Tick, CountsForward) {
  const int64_t before = GetTick();
  const int64_t beforeMs = GetMillisecondTick();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int64_t elapsed = GetTick() - before;
  EXPECT_GE(elapsed, 2'900);  // 29 ms in 10 us units
  EXPECT_LT(elapsed, 100'000'000);
  EXPECT_GE(GetMillisecondTick() - beforeMs, 20);  // the coarse clock may lag a few ms
}

}  // namespace
}  // namespace kv
