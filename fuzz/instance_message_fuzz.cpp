// The single-instance message codec on arbitrary bytes: splitting never crashes or reads past
// the end, and joining what was split splits back to the same list.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/instance_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught by the sanitizer.
  std::unique_ptr<char[]> text(new char[size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const std::string_view input(text.get(), size);

  const std::vector<std::string> items = kv::DecodeDelimitedText(input);
  if (kv::DecodeDelimitedText(kv::EncodeDelimitedText(items)) != items) __builtin_trap();

  // The input's lines as a parameter list of their own: any bytes in an item survive.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || input[i] == '\n') {
      lines.emplace_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  if (kv::DecodeDelimitedText(kv::EncodeDelimitedText(lines)) != lines) __builtin_trap();
  return 0;
}
