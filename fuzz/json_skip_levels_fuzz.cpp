// Level-by-level reading of every container of arbitrary bytes, once with the remembered ends
// of the containers that earlier levels skipped and once afresh: every member and item, every
// refusal and every cursor must be the same both ways.
#include <cstdint>
#include <cstring>
#include <vector>

#include "viewer/json_skip.h"

namespace {

struct TRange {
  const char* Begin;
  const char* End;
};

// Reads the rows of the container in range; the rows that are containers go to nested.
void ReadLevel(TRange range, kv::TKContainerEnds& ends, std::vector<TRange>& nested) {
  const char* open = kv::FindFirstBracket(range.Begin, range.End);
  if (open == nullptr) return;
  const bool isArray = *open == '[';
  const char* remembered = open + 1;
  const char* fresh = open + 1;
  bool pendingRemembered = true;
  bool pendingFresh = true;
  for (int rows = 0; rows < 256; ++rows) {
    kv::TKJSONNodeData a, b;
    bool readA, readB;
    if (isArray) {
      readA = kv::NextArrayItem(remembered, range.End, a.Value, a.ValueLen, pendingRemembered, nullptr, &ends);
      readB = kv::NextArrayItem(fresh, range.End, b.Value, b.ValueLen, pendingFresh);
    } else {
      readA = kv::ReadJSONMember(remembered, range.End, a, pendingRemembered, nullptr, &ends);
      readB = kv::ReadJSONMember(fresh, range.End, b, pendingFresh);
    }
    if (readA != readB || remembered != fresh || pendingRemembered != pendingFresh) __builtin_trap();
    if (!readA) return;
    if (a.Name != b.Name || a.NameLen != b.NameLen || a.Value != b.Value || a.ValueLen != b.ValueLen)
      __builtin_trap();
    if (kv::IsNonEmptyContainer(a.Value, a.Value + a.ValueLen)) nested.push_back({a.Value, a.Value + a.ValueLen});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  const char* begin = text.data();
  const char* end = begin + size;
  // Remember every container, however small, so short inputs exercise the shortcut.
  kv::TKContainerEnds ends(1);
  const char* root = kv::FindFirstBracket(begin, end);
  if (root == nullptr) return 0;
  // The root as the loader reads it, then each level below as its expansion would.
  std::vector<TRange> pending{{root, end}};
  for (int levels = 0; !pending.empty() && levels < 4096; ++levels) {
    const TRange range = pending.back();
    pending.pop_back();
    ReadLevel(range, ends, pending);
  }
  return 0;
}
