#pragma once
// Tree rows of a whole subtree in one forward pass over the JSON text, for the commands that
// open every level at once. Main thread only.

#include "platform/node_store.h"
#include "viewer/json_skip.h"

namespace kv {

// Fills node (a row below the root whose value is a container, without children yet) and
// every container row below it in one forward pass over node's value, so that opening all
// levels of a deep document reads its text once instead of once per level. Each row gets what
// expanding its parent gives it: the pass takes only plain JSON (double-quoted or simple bare
// names, strings, numbers, true, false, null, single commas), which the lenient readers read to
// the same rows and ends. A container holding anything else keeps no children, its end found
// by the lenient skip (which takes and keeps ends in ends, as the scans do), and is left to its
// own scan; when even that skip fails, node keeps no children at all. Returns whether node got
// its children here. When memory runs out node's subtree is freed again, for the
// level-by-level scans to meet the lack and tell it.
bool ScanJSONSubtree(TVNodeStore& store, TVNode* node, TKContainerEnds* ends);

}  // namespace kv
