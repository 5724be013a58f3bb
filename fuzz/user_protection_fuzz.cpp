// The per-user protection on arbitrary blobs: opening never crashes, reads out of bounds or
// opens a blob it did not seal; and taken as a text, the input seals to a blob that opens to the
// same text, while the same blob with one byte changed, cut or lengthened opens to nothing.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_key_folder.h"
#include "platform/user_protection.h"

namespace {

constexpr std::string_view Secret = "fuzz";

const kv::TUserProtection& Protection() {
  static const kv::fuzz::TFuzzKeyFolder folder;
  static const kv::TUserProtection protection = [] {
    const std::string keys = folder.Root() + "/Keys";
    folder.WriteKey(keys);
    return kv::TUserProtection(keys, ::getuid());
  }();
  return protection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught by the sanitizer.
  std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const std::string_view input(bytes.get(), size);
  const kv::TUserProtection& protection = Protection();

  std::string plain, blob, again;
  if (protection.Unprotect(input, Secret, plain)) {
    // Only a blob sealed with this key and secret opens; whatever it held seals again.
    if (protection.Unprotect(input, "another secret", again)) __builtin_trap();
    if (!protection.Protect(plain, Secret, blob) || !protection.Unprotect(blob, Secret, again) || again != plain)
      __builtin_trap();
  } else if (!plain.empty()) {
    __builtin_trap();
  }

  if (!protection.Protect(input, Secret, blob)) __builtin_trap();
  if (!protection.Unprotect(blob, Secret, plain) || plain != input) __builtin_trap();
  // One byte changed where the input points, the blob cut by one byte or lengthened by one.
  size_t at = 0;
  for (const char c : input) at = at * 131 + static_cast<unsigned char>(c);
  std::string changed = blob;
  char& flipped = changed[at % changed.size()];
  flipped = static_cast<char>(flipped ^ (1 << (at % 8)));
  for (const std::string& broken : {changed, blob.substr(0, blob.size() - 1), blob + '\0'}) {
    if (protection.Unprotect(broken, Secret, plain) || !plain.empty()) __builtin_trap();
  }
  return 0;
}
