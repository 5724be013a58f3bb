#include "viewer/json_finder.h"

#include <span>

namespace kv {

TKThreadHandle TKJSONFinder::Create(TKStringFinderArgs args) {
  return Start(std::make_unique<TKJSONFinder>(std::move(args)));
}

void TKJSONFinder::FindAll() {
  if (HasFinderOption(Options(), ksfoPath)) {
    FindPath();
  } else {
    TKStringFinder::FindAll();
  }
}

void TKJSONFinder::FindPath() {
  // A parse or walk failure leaves by exception; Execute turns it into Invalid.
  TKJSONPath path;
  path.StopFlag = &StopFlag();
  bool first = true;
  // Progress stays 0 until the final report: the walk's order is not the text's.
  path.OnFoundBlock = [this, &first](std::span<const char* const> values) { AddResults(values, first, true); };
  if (!path.Parse(Pattern())) {
    Invalid = true;  // "$" alone selects nothing to search for
    return;
  }
  path.Run(Text().Data(), Text().End(), 0);
}

void RegisterJSONFinder() { FinderClasses[kfJSON] = &TKJSONFinder::Create; }

void UnregisterJSONFinder() { FinderClasses[kfJSON] = nullptr; }

}  // namespace kv
