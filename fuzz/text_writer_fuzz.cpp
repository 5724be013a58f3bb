// The XML writer on arbitrary bytes: no crash, no read past the value's end, any nesting depth.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "viewer/text_writer.h"

namespace {

// Keeps only a count, so huge outputs of deep inputs cost no memory.
class TCountingSink final : public kv::TTextSink {
 public:
  void Write(const char*, size_t size) override { Bytes += size; }
  size_t Bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught by the sanitizer.
  std::unique_ptr<char[]> text(new char[size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const char* end = text.get() + size;
  TCountingSink sink;
  kv::TTextWriter writer(sink, kv::TTextWriter::SmallBufferSize);
  writer.Add(kv::XMLProlog);
  char separator = 0;
  const char* next = writer.AddJSONAsXML(text.get(), end, {}, false, &separator);
  if (next != nullptr && (next < text.get() || next > end)) __builtin_trap();
  // Once more as a node value with an array name, on the first half only.
  writer.AddJSONAsXML(text.get(), text.get() + size / 2, "item", true, nullptr);
  writer.Flush();
  return 0;
}
