// The reformatter on arbitrary bytes: no crash, no read past the end, and whatever it reads to
// the end comes out the same when its formatted output is minified again.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "viewer/json_reformat.h"

namespace {

bool Reformat(const char* p, const char* end, bool formatted, std::string& out) {
  kv::TStringSink sink(out);
  kv::TTextWriter writer(sink, kv::TTextWriter::SmallBufferSize);
  const bool complete = kv::AddJSONReformat(writer, p, end, formatted);
  writer.Flush();
  return complete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Indentation grows with the square of the depth; keep the outputs small.
  if (size > 4096) return 0;
  std::unique_ptr<char[]> text(new char[size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const char* end = text.get() + size;

  std::string minified;
  std::string formatted;
  const bool complete = Reformat(text.get(), end, false, minified);
  if (Reformat(text.get(), end, true, formatted) != complete) __builtin_trap();
  if (!complete) return 0;
  std::string again;
  if (!Reformat(formatted.data(), formatted.data() + formatted.size(), false, again)) __builtin_trap();
  if (again != minified) __builtin_trap();
  return 0;
}
