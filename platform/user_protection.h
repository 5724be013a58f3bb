#pragma once
// Per-user data protection: byte strings sealed so that only the same operating-system user,
// with the same application secret, can open them. A random 32-byte master key lives in a key
// file of the user's own (a 0700 folder outside the configuration folder, a 0600 regular file);
// each blob's key is derived from the master key, the application secret and the uid with
// HKDF-SHA256, and the data is sealed with AES-256-GCM. Opening costs one small file read and
// one HKDF, no slow key derivation. Any thread, several at once, first use included.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class TUserProtection final {
 public:
  // keyFolder: the key file's folder; uid: the user who must own it and whose data it seals.
  TUserProtection(std::string keyFolder, uid_t uid);
  // The current user's key, in DefaultKeyFolder.
  static TUserProtection ForCurrentUser(std::string_view vendor, std::string_view application);
  // <UserDataHome>/<vendor>/Keys/<application>, beside the configuration folder rather than in
  // it, so that a copy of that folder carries no key.
  static std::string DefaultKeyFolder(std::string_view vendor, std::string_view application);

  const std::string& KeyFolder() const { return m_keyFolder; }
  static constexpr std::string_view KeyFileName = "master.key";
  // The largest protected file written or read: every file sealed here holds a small record,
  // and a larger one (a sparse file of any size, say) is refused before anything is allocated.
  static constexpr int64_t MaxFileSize = 64 * 1024;

  // Seals plain. Makes the key folder and the key on first use; false when an existing key is
  // refused (it is never replaced) or a new one cannot be made.
  [[nodiscard]] bool Protect(std::string_view plain, std::string_view secret,
                             std::string& blob) const;
  // Opens a blob of Protect. False, with plain empty, when the blob was changed or made for
  // another user, secret or key, or the key is missing or refused; never makes a key. The
  // caller wipes plain after use.
  [[nodiscard]] bool Unprotect(std::string_view blob, std::string_view secret,
                               std::string& plain) const;

  // Seals plain and writes it as the whole content of path, through a 0600 temporary file
  // beside it renamed over it: readers see the old file or the whole new one. False, writing
  // nothing, when the sealed text would be larger than MaxFileSize.
  [[nodiscard]] bool ProtectToFile(const std::string& path, std::string_view plain,
                                   std::string_view secret) const;
  // Reads path's whole content and opens it; false as Unprotect, or when it cannot be read, is
  // no regular file (a FIFO is refused without waiting for a writer) or is larger than
  // MaxFileSize.
  [[nodiscard]] bool UnprotectFile(const std::string& path, std::string_view secret,
                                   std::string& plain) const;

 private:
  std::string m_keyFolder;
  uid_t m_uid;
};

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; no trailing '/'.
std::string UserDataHome();
// The current user's login name from the user database (the application secret of the
// protected files); empty when the user has no entry.
std::string CurrentLoginName();

}  // namespace kv
