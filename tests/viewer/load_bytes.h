#pragma once
// Loads bytes into a provider with a headless tree, as a file of exactly those bytes. No test
// framework here: the fuzz targets use it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "viewer/json_provider.h"
#include "viewer/node_tree.h"

namespace kv::test {

// The provider loads files; an anonymous memory file stands in without touching the disk.
// True when the bytes load as a document.
inline bool LoadBytes(TKJSONProvider& provider, TKPlainNodeTree& tree, const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("kv_load_bytes", MFD_CLOEXEC);
  if (fd < 0) return false;
  const bool written = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
  provider.SetViewer(&tree);
  const bool loaded = written && provider.LoadFromFile("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  return loaded;
}

}  // namespace kv::test
