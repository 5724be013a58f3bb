#pragma once
// Anonymous mappings for large blocks (document text, node blocks): 2 MiB-aligned and marked
// MADV_HUGEPAGE, since the first touch of fresh 4 KiB pages costs more than filling them.
// Growing moves pages, never bytes. Thread-safe: no state of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace kv {

inline constexpr size_t HugePageSize = size_t{2} << 20;

// bytes rounded up to whole huge pages.
constexpr size_t RoundUpToHugePages(size_t bytes) { return (bytes + HugePageSize - 1) / HugePageSize * HugePageSize; }

// A fresh zeroed mapping of bytes (a multiple of HugePageSize) starting on a 2 MiB boundary,
// huge pages asked for unless hugePages is false (a block that may stay nearly empty then touches
// a small page, not 2 MiB). Throws std::bad_alloc.
void* MapHugePages(size_t bytes, bool hugePages = true);

// Resizes a mapping from MapHugePages (both sizes multiples of HugePageSize) and returns where it
// now starts. Shrinking stays in place; growing stays in place when the address space after the
// mapping is free, else the pages move to a new 2 MiB-aligned range without being copied. New
// bytes read as zero. Throws std::bad_alloc; the mapping is unchanged then.
void* ResizeHugePages(void* block, size_t oldBytes, size_t newBytes);

void UnmapHugePages(void* block, size_t bytes);

// Backs [block, block + bytes) of a mapping with written pages in one call, where a page at a
// time would fault once per page. Only a hint: the pages fault in as usual without it.
void PopulatePages(void* block, size_t bytes);

// An allocator for containers that grow large (the stacks of deep documents): blocks of 1 MiB
// and more come from huge-page mappings, smaller ones from the heap.
template <class T>
class THugePageAllocator {
 public:
  using value_type = T;
  static constexpr size_t MappedFrom = size_t{1} << 20;

  THugePageAllocator() = default;
  template <class U>
  THugePageAllocator(const THugePageAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < MappedFrom) return std::allocator<T>().allocate(n);
    return static_cast<T*>(MapHugePages(RoundUpToHugePages(bytes)));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < MappedFrom) {
      std::allocator<T>().deallocate(p, n);
    } else {
      UnmapHugePages(p, RoundUpToHugePages(bytes));
    }
  }
  template <class U>
  bool operator==(const THugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace kv
