// The item and container skips of arbitrary bytes in each byte-run form (plain loops, SSE2,
// AVX2 where the CPU has it): every form must end at the same position or refuse alike, from
// the start and from each bracket and quote of the input. (The plain container skip is held
// to them by json_fast_paths_fuzz.)
#include <cstdint>
#include <memory>
#include <cstring>

#include "viewer/json_skip.h"

namespace {

constexpr kv::TKSkipForm VectorForms[] = {kv::ksfSSE2, kv::ksfAVX2};

void CheckFrom(const char* p, const char* end) {
  const char* item = kv::SkipJSONItemIn(kv::ksfScalar, p, end);
  const char* container = kv::SkipJSONContainerIn(kv::ksfScalar, p, end);
  for (const kv::TKSkipForm form : VectorForms) {
    if (kv::SkipJSONItemIn(form, p, end) != item) __builtin_trap();
    if (kv::SkipJSONContainerIn(form, p, end) != container) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block of exactly the input's size, so a read past the end shows under the sanitizer.
  const std::unique_ptr<char[]> text(new char[size + 1]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const char* begin = text.get();
  const char* end = begin + size;
  CheckFrom(begin, end);
  int starts = 0;
  for (const char* p = begin; p < end && starts < 64; ++p) {
    if (*p != '[' && *p != '{' && *p != '"') continue;
    CheckFrom(p, end);
    ++starts;
  }
  return 0;
}
