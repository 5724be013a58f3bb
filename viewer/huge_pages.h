#pragma once
// Large working memory that does not pay for every fresh 4 KiB page: 2 MiB-aligned anonymous
// mappings that ask for transparent huge pages. Thread-safe (no state of its own).

#include <cstddef>
#include <memory>
#include <new>

namespace kv {

inline constexpr size_t HugePageSize = size_t{2} << 20;

// A 2 MiB-aligned mapping of bytes (a multiple of 4 KiB), huge pages asked for when hugePages;
// null when none can be had.
void* MapAlignedPages(size_t bytes, bool hugePages);
void UnmapPages(void* p, size_t bytes);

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
    const size_t bytes = n * sizeof(T);
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (bytes < MappedFrom) return std::allocator<T>().allocate(n);
    void* p = MapAlignedPages(Rounded(bytes), true);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < MappedFrom) {
      std::allocator<T>().deallocate(p, n);
    } else {
      UnmapPages(p, Rounded(bytes));
    }
  }
  template <class U>
  bool operator==(const THugePageAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static size_t Rounded(size_t bytes) { return (bytes + HugePageSize - 1) / HugePageSize * HugePageSize; }
};

}  // namespace kv
