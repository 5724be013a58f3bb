#pragma once
// Anonymous mappings for large blocks (document text, node blocks): 2 MiB-aligned and marked
// MADV_HUGEPAGE, since the first touch of fresh 4 KiB pages costs more than filling them.
// Growing moves pages, never bytes. Thread-safe: no state of its own.

#include <cstddef>

namespace kv {

inline constexpr size_t HugePageSize = size_t{2} << 20;

// bytes rounded up to whole huge pages.
constexpr size_t RoundUpToHugePages(size_t bytes) { return (bytes + HugePageSize - 1) / HugePageSize * HugePageSize; }

// A fresh zeroed mapping of bytes (a multiple of HugePageSize) starting on a 2 MiB boundary.
// Throws std::bad_alloc.
void* MapHugePages(size_t bytes);

// Resizes a mapping from MapHugePages (both sizes multiples of HugePageSize) and returns where it
// now starts. Shrinking stays in place; growing stays in place when the address space after the
// mapping is free, else the pages move to a new 2 MiB-aligned range without being copied. New
// bytes read as zero. Throws std::bad_alloc; the mapping is unchanged then.
void* ResizeHugePages(void* block, size_t oldBytes, size_t newBytes);

void UnmapHugePages(void* block, size_t bytes);

}  // namespace kv
