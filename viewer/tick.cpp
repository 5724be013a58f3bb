#include "viewer/tick.h"

#include <time.h>

#include "viewer/engine_types.h"

namespace kv {

namespace {

int64_t ReadTickFrequency() {
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) throw TKException("Problem in getting frequency value.");
  return 1'000'000'000;
}

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// Read while the program starts: a system without a monotonic clock stops it there.
const int64_t TickFrequency = ReadTickFrequency();
const double TickFactor = 100'000.0 / double(TickFrequency);

int64_t NanosecondsToTick(int64_t nanoseconds) {
  // Integer rounding is exact where a double product would lose the low digits of large counts.
  constexpr int64_t Unit = 10'000;
  int64_t quotient = nanoseconds / Unit;
  int64_t remainder = nanoseconds % Unit;
  if (remainder < 0) {
    remainder += Unit;
    --quotient;
  }
  if (remainder > Unit / 2 || (remainder == Unit / 2 && (quotient & 1) != 0)) ++quotient;
  return quotient;
}

int64_t GetTick() { return NanosecondsToTick(MonotonicNanoseconds()); }

int64_t GetMillisecondTick() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace kv
