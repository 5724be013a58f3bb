/*
 * Maps one huge page more than asked, then unmaps the bytes before the first 2 MiB boundary and
 * those past the requested length, leaving an aligned block of exactly bytes.
 */
#include "viewer/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kv {

void* MapAlignedPages(size_t bytes, bool hugePages) {
  const size_t reserved = bytes + HugePageSize;
  void* base = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const uintptr_t baseAddress = reinterpret_cast<uintptr_t>(base);
  // Rounds up to the boundary: a base of 0x201000 gives start 0x400000 and head 0x1FF000.
  const uintptr_t start = (baseAddress + HugePageSize - 1) / HugePageSize * HugePageSize;
  const size_t head = start - baseAddress;
  const size_t tail = reserved - head - bytes;
  if (head > 0) ::munmap(base, head);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(start + bytes), tail);
  // Only a hint: without transparent huge pages the mapping simply uses small pages.
  if (hugePages) ::madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void UnmapPages(void* p, size_t bytes) { ::munmap(p, bytes); }

}  // namespace kv
