#include "platform/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace kv {

namespace {

// An inaccessible 2 MiB-aligned range of bytes: over-maps by one huge page, then gives back the
// unaligned head and the tail.
void* ReserveAligned(size_t bytes, int protection) {
  const size_t reserved = bytes + HugePageSize;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (protection == PROT_NONE ? MAP_NORESERVE : 0);
  void* base = ::mmap(nullptr, reserved, protection, flags, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t baseAddress = reinterpret_cast<uintptr_t>(base);
  const uintptr_t start = (baseAddress + HugePageSize - 1) / HugePageSize * HugePageSize;
  const size_t head = start - baseAddress;
  const size_t tail = reserved - head - bytes;
  if (head > 0) ::munmap(base, head);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(start + bytes), tail);
  return reinterpret_cast<void*>(start);
}

}  // namespace

void* MapHugePages(size_t bytes, bool hugePages) {
  void* block = ReserveAligned(bytes, PROT_READ | PROT_WRITE);
  // Only a hint: without transparent huge pages the block simply uses small pages.
  if (hugePages) ::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

void* ResizeHugePages(void* block, size_t oldBytes, size_t newBytes) {
  if (newBytes == oldBytes) return block;
  if (newBytes < oldBytes) {
    ::munmap(static_cast<char*>(block) + newBytes, oldBytes - newBytes);
    return block;
  }
  if (::mremap(block, oldBytes, newBytes, 0) != MAP_FAILED) {
    ::madvise(block, newBytes, MADV_HUGEPAGE);
    return block;
  }
  // A move lets the kernel pick any address; a fixed aligned target keeps the pages huge.
  void* target = ReserveAligned(newBytes, PROT_NONE);
  void* moved = ::mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (moved == MAP_FAILED) {
    ::munmap(target, newBytes);
    throw std::bad_alloc();
  }
  ::madvise(moved, newBytes, MADV_HUGEPAGE);
  return moved;
}

void UnmapHugePages(void* block, size_t bytes) {
  if (block != nullptr && bytes > 0) ::munmap(block, bytes);
}

void PopulatePages(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (block != nullptr && bytes > 0) ::madvise(block, bytes, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace kv
