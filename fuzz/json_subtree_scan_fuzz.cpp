// Every level of arbitrary bytes opened as Uncollapse All opens them, once with the one-pass
// subtree scan first and once level by level: the two trees must be the same row for row, with
// every link leading back to its parent.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tests/viewer/open_every_level.h"
#include "viewer/json_provider.h"

namespace {

// The provider loads files; an anonymous memory file stands in without touching the disk.
bool Load(kv::TKJSONProvider& provider, kv::TKPlainNodeTree& tree, const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("json_subtree_scan_fuzz", MFD_CLOEXEC);
  if (fd < 0) return false;
  const bool written = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
  provider.SetViewer(&tree);
  const bool loaded = written && provider.LoadFromFile("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::TKPlainNodeTree byLevelTree, onePassTree;
  kv::TKJSONProvider byLevel, onePass;
  if (!Load(byLevel, byLevelTree, data, size)) return 0;
  if (!Load(onePass, onePassTree, data, size)) __builtin_trap();
  kv::test::OpenEveryLevel(byLevel, byLevelTree.Store(), false);
  kv::test::OpenEveryLevel(onePass, onePassTree.Store(), true);
  if (onePassTree.UpdateLevel() != 0 || onePass.IsBusy()) __builtin_trap();
  if (kv::test::DescribeTree(onePassTree.Store(), onePass.Text()->Data()) !=
      kv::test::DescribeTree(byLevelTree.Store(), byLevel.Text()->Data()))
    __builtin_trap();
  if (onePassTree.Store().NodeCount() != byLevelTree.Store().NodeCount()) __builtin_trap();
  return 0;
}
