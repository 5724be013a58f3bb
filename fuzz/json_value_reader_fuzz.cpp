// The scalar and member-name readers and the string decoder on arbitrary bytes: results stay
// inside the text, decoding piece by piece gives the same bytes as decoding at once, and the
// lossless decoding keeps just what the other one turns into '?'.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "viewer/json_value_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Inside(std::string_view raw, const char* begin, const char* end) {
  return raw.empty() || (raw.data() >= begin && raw.data() + raw.size() <= end);
}

// Returns the decoded text.
std::string CheckDecoding(std::string_view raw) {
  std::string whole;
  kv::AppendDecodedJSONString(raw, whole);
  std::string pieces;
  kv::TKJSONStringDecoder decoder(raw);
  char buffer[kv::TKJSONStringDecoder::MinCapacity];
  while (size_t count = decoder.Read(buffer, sizeof buffer)) {
    Check(count <= sizeof buffer);
    pieces.append(buffer, count);
  }
  Check(pieces == whole);

  // The lossless rule differs only where the other one writes '?' for \u0000 or a lone
  // surrogate (raw NUL bytes would blur the comparison).
  if (raw.find('\0') == std::string_view::npos) {
    std::string lossless;
    kv::TKJSONStringDecoder keeping(raw, kv::jerLossless);
    for (;;) {
      if (const size_t count = keeping.Read(buffer, sizeof buffer)) {
        for (size_t i = 0; i < count; ++i) lossless += buffer[i] == '\0' ? '?' : buffer[i];
        continue;
      }
      const std::string_view escape = keeping.TakeLoneSurrogate();
      if (escape.empty()) break;
      Check(escape.size() == 6 && escape[0] == '\\' && escape[1] == 'u');
      Check(Inside(escape, raw.data(), raw.data() + raw.size()));
      lossless += '?';
    }
    Check(keeping.AtEnd());
    Check(lossless == whole);
  }
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> text(new char[size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  const char* begin = text.get();
  const char* end = begin + size;

  const kv::TKJSONScalar value = kv::ReadJSONScalar(begin, end);
  Check(Inside(value.Raw, begin, end));
  Check(value.Next == nullptr || (value.Next > begin && value.Next < end));
  Check(value.Next == nullptr || value.Next[-1] == value.Separator);
  // The readers stop at a NUL byte and the decoder never makes one.
  if (value.Kind == kv::jvkString) Check(CheckDecoding(value.Raw).find('\0') == std::string::npos);
  if (value.Kind == kv::jvkUnknown) Check(value.Next == nullptr && value.Raw.empty());

  const kv::TKJSONMemberName name = kv::ReadJSONMemberName(begin, end);
  Check(Inside(name.Raw, begin, end));
  Check(name.Next == nullptr || (name.Next > begin && name.Next <= end));
  if (name.Escaped) Check(CheckDecoding(name.Raw).find('\0') == std::string::npos);

  // Any bytes at all through the decoder, lone trailing backslash included.
  CheckDecoding(std::string_view(begin, size));
  return 0;
}
