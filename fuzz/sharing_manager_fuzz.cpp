// The account file as the manager reads it: the input as the sealed file itself, and the input
// as the record sealed inside it. Neither crashes, throws or reads out of bounds; a sealed record
// loads exactly when it reads and meets the account rules, and an account that loads is written
// back as one that loads again.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_key_folder.h"
#include "platform/user_protection.h"
#include "sharing/sharing_manager.h"
#include "sharing/sharing_settings.h"

namespace {

// The manager's own folders, in a temporary folder: the configuration folder and the current
// user's key folder with the fixed key.
kv::TVLManager& Manager() {
  static const kv::fuzz::TFuzzKeyFolder folder;
  static kv::TVLManager* manager = [] {
    ::setenv("XDG_DATA_HOME", (folder.Root() + "/data").c_str(), 1);
    folder.WriteKey(kv::TUserProtection::DefaultKeyFolder(kv::GetVendorName(), kv::GetApplicationName()));
    kv::UserConfigurationFolder = folder.Root() + "/";
    return new kv::TVLManager();
  }();
  return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::TVLManager& manager = Manager();
  // An exact-size copy, so a read past the end is caught by the sanitizer.
  std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const std::string_view input(bytes.get(), size);
  const std::string file = manager.InfoStorageName();

  // The input as the file: refused or read, never more; a file beyond the cap is refused.
  kv::fuzz::WriteWholeFile(file, input.data(), input.size());
  const bool loads = manager.LoadInfoStorage(true);
  if (loads && size > static_cast<size_t>(kv::TUserProtection::MaxFileSize)) __builtin_trap();
  (void)manager.IsStorageValid();

  // The input as the record in the file.
  bool valid = false;
  {
    kv::TVLManagerInfoStorage record;
    valid = record.ReadJSON(input) && record.IsValid();
  }
  const kv::TUserProtection protection =
      kv::TUserProtection::ForCurrentUser(kv::GetVendorName(), kv::GetApplicationName());
  std::string sealed;
  if (!protection.Protect(input, kv::CurrentLoginName(), sealed)) __builtin_trap();
  if (sealed.size() > static_cast<size_t>(kv::TUserProtection::MaxFileSize)) return 0;
  kv::fuzz::WriteWholeFile(file, sealed.data(), sealed.size());
  if (manager.LoadInfoStorage(true) != valid || manager.LoadInfoStorage(false) != valid) __builtin_trap();
  if (valid && (!manager.SaveInfoStorage() || !manager.LoadInfoStorage(true))) __builtin_trap();
  return 0;
}
