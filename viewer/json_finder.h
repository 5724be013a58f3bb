#pragma once
// The finder of JSON documents: the string finder plus JSONPath searches, on a background
// thread.

#include "viewer/json_path.h"
#include "viewer/string_finder.h"

namespace kv {

// The finder of JSON documents: with ksfoPath the find value is a JSONPath expression whose
// matches are reported like text matches (the first at once, then in batches).
class TKJSONFinder : public TKStringFinder {
 public:
  using TKStringFinder::TKStringFinder;
  // FinderClasses' entry for kfJSON.
  static TKThreadHandle Create(TKStringFinderArgs args);

 protected:
  void FindAll() override;
  void FindPath();
};

// Fills and empties FinderClasses[kfJSON]; main thread, at start and end of the program.
void RegisterJSONFinder();
void UnregisterJSONFinder();

}  // namespace kv
