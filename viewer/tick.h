#pragma once
// High-resolution ticks for timing, and the millisecond tick the finder threads batch by.
// Any thread.

#include <cstdint>

namespace kv {

// Counts of the monotonic clock per second (its nanoseconds).
extern const int64_t TickFrequency;
// Ticks of 10 microseconds per count of the monotonic clock.
extern const double TickFactor;

// The monotonic clock in units of 10 microseconds, rounded to the nearest unit (halves to even).
int64_t GetTick();
// Nanoseconds to ticks of 10 microseconds with GetTick's rounding.
int64_t NanosecondsToTick(int64_t nanoseconds);
// The system's monotonic millisecond tick; coarse (a few ms) and cheap enough to read per match.
int64_t GetMillisecondTick();

}  // namespace kv
