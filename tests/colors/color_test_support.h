#pragma once
// Shared by the color tests: the library's explicit start and end around each test program, and
// the sample of 8-bit channel values that the sweeps walk.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "colors/named_colors.h"

namespace kv::test {

class TColorLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { StartColorLibrary(); }
  void TearDown() override { EndColorLibrary(); }
};

// Registered before main's RUN_ALL_TESTS; the library itself starts only in SetUp.
inline ::testing::Environment* const ColorLibraryEnvironment =
    ::testing::AddGlobalTestEnvironment(new TColorLibraryEnvironment);

// Every channel value in optimised builds; in debug (sanitizer) builds every third value plus
// the neighbours of the places where rounding and hue sectors turn.
inline std::vector<int> SweepChannelValues() {
  std::vector<int> values;
  for (int v = 0; v <= 255; ++v) {
#ifdef NDEBUG
    values.push_back(v);
#else
    if (v % 3 == 0 || v <= 2 || v == 127 || v == 128 || v >= 253) values.push_back(v);
#endif
  }
  return values;
}

template <class R>
bool SameBits(const R& a, const R& b) {
  return std::memcmp(&a, &b, sizeof(R)) == 0;
}

}  // namespace kv::test
