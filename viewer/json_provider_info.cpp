// The statistics operations of the JSON provider; the statistics thread comes with the search
// engine, which replaces these.
#include "viewer/json_provider.h"

namespace kv {

void TKJSONProvider::StartMoreInfo() {}

void TKJSONProvider::StopMoreInfo() {}

}  // namespace kv
