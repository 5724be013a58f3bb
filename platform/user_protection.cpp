#include "platform/user_protection.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/secret.h"

namespace kv {
namespace {

constexpr size_t MasterKeySize = 32;
constexpr size_t SaltSize = 16;
constexpr size_t NonceSize = 12;
constexpr size_t TagSize = 16;
// Names the format and its version; the associated data of every blob.
constexpr std::string_view Header = "KVUP\x01";
constexpr size_t Overhead = Header.size() + SaltSize + NonceSize + TagSize;
// The context of the key derivation, followed by the uid and the application secret.
constexpr std::string_view DerivationLabel = "Kestova user protection 1";

using TMasterKey = TSecret<MasterKeySize>;

// The user's own and no one else's: owned by uid, with no group or other bits.
bool IsPrivateTo(const struct stat& st, uid_t uid) {
  return st.st_uid == uid && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Makes folder and its missing parents, each new one with mode 0700.
void MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty()) (void)::mkdir(part.c_str(), S_IRWXU);
    if (slash == std::string::npos) break;
  }
}

// The key folder, opened when it is a real folder private to uid; -1 otherwise.
int OpenKeyFolder(const std::string& folder, uid_t uid, bool create) {
  if (create) MakeFolders(folder);
  TPrivateFolder opened;
  if (OpenPrivateFolder(folder, opened, pfoCheck, uid).Failed()) return -1;
  return opened.Fd.Release();
}

enum TKeyState { ksLoaded, ksMissing, ksRefused };

// Reads the key file, which must be a regular file private to uid holding exactly the key.
TKeyState ReadMasterKey(int folder, uid_t uid, TMasterKey& key) {
  const std::string name(TUserProtection::KeyFileName);
  TRegularFile file;
  const TFileError error = OpenRegularFile(name, file, folder, O_NOFOLLOW);
  if (error.Failed()) return error.Step == fsOpen && error.Number == ENOENT ? ksMissing : ksRefused;
  if (!IsPrivateTo(file.Status, uid) || file.Status.st_size != static_cast<off_t>(MasterKeySize) ||
      !ReadExactly(file.Fd.Get(), key.data(), MasterKeySize))
    return ksRefused;
  return ksLoaded;
}

std::string RandomName(std::string_view prefix) {
  std::array<uint8_t, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  static constexpr char Digits[] = "0123456789abcdef";
  std::string name(prefix);
  for (const uint8_t b : bytes) {
    name += Digits[b >> 4];
    name += Digits[b & 0xF];
  }
  return name;
}

// Writes a new key to a temporary file and links it into place, so that the key file is never
// seen short. Of two creators the one whose link comes second reads the first one's key.
TKeyState CreateMasterKey(int folder, uid_t uid, TMasterKey& key) {
  const std::string temp = RandomName(".master.key.");
  if (temp.empty() || RAND_bytes(key.data(), static_cast<int>(MasterKeySize)) != 1)
    return ksRefused;
  TFileDescriptor fd(::openat(folder, temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd.Valid()) return ksRefused;
  const bool written = WriteAll(fd.Get(), key.data(), MasterKeySize) && ::fsync(fd.Get()) == 0;
  const bool closed = fd.Close();
  const std::string name(TUserProtection::KeyFileName);
  const bool linked =
      written && closed && ::linkat(folder, temp.c_str(), folder, name.c_str(), 0) == 0;
  const int linkError = errno;
  (void)::unlinkat(folder, temp.c_str(), 0);
  if (linked) {
    (void)::fsync(folder);
    return ksLoaded;
  }
  if (written && closed && linkError == EEXIST) return ReadMasterKey(folder, uid, key);
  return ksRefused;
}

// The master key of folder for uid; with create, a missing key (and folder) is made.
bool LoadMasterKey(const std::string& folderPath, uid_t uid, bool create, TMasterKey& key) {
  TFileDescriptor folder(OpenKeyFolder(folderPath, uid, create));
  if (!folder.Valid()) return false;
  const TKeyState state = ReadMasterKey(folder.Get(), uid, key);
  if (state == ksMissing && create) return CreateMasterKey(folder.Get(), uid, key) == ksLoaded;
  return state == ksLoaded;
}

// HKDF-SHA256 of the master key with the blob's salt, bound to the uid and the secret.
bool DeriveKey(TMasterKey& master, const uint8_t* salt, uid_t uid, std::string_view secret,
               TSecret<32>& key) {
  std::string info(DerivationLabel);
  const uint64_t id = uid;
  for (int shift = 56; shift >= 0; shift -= 8) info += static_cast<char>(id >> shift & 0xFF);
  info += secret;
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, master.data(), MasterKeySize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), SaltSize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end()};
  const bool ok = ctx && EVP_KDF_derive(ctx, key.data(), key.bytes.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  CleanseMemory(info.data(), info.size());
  return ok;
}

class TCipher {
 public:
  TCipher() : m_ctx(EVP_CIPHER_CTX_new()) {}
  ~TCipher() { EVP_CIPHER_CTX_free(m_ctx); }
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;
  EVP_CIPHER_CTX* Get() const { return m_ctx; }

 private:
  EVP_CIPHER_CTX* m_ctx;
};

// AES-256-GCM over in, with the header as associated data; in and out have the same size and
// tag holds TagSize bytes (written when encrypting, checked when decrypting).
bool SealOrOpen(bool encrypt, TSecret<32>& key, const uint8_t* nonce, std::string_view in,
                uint8_t* out, uint8_t* tag) {
  TCipher cipher;
  int n = 0;
  const auto* header = reinterpret_cast<const unsigned char*>(Header.data());
  if (!cipher.Get() ||
      EVP_CipherInit_ex(cipher.Get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(cipher.Get(), nullptr, &n, header, static_cast<int>(Header.size())) != 1)
    return false;
  // EVP counts in int: large texts go through in slices.
  constexpr size_t Slice = size_t{1} << 30;
  for (size_t done = 0; done < in.size();) {
    const size_t chunk = std::min(in.size() - done, Slice);
    if (EVP_CipherUpdate(cipher.Get(), out + done, &n,
                         reinterpret_cast<const unsigned char*>(in.data()) + done,
                         static_cast<int>(chunk)) != 1)
      return false;
    done += chunk;
  }
  if (!encrypt &&
      EVP_CIPHER_CTX_ctrl(cipher.Get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize), tag) != 1)
    return false;
  if (EVP_CipherFinal_ex(cipher.Get(), out + in.size(), &n) != 1) return false;
  return !encrypt ||
         EVP_CIPHER_CTX_ctrl(cipher.Get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize), tag) == 1;
}

// The current user's entry in the user database: its login name or its home folder.
std::string UserEntryField(bool homeFolder) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  for (;;) {
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    const char* field = error == 0 && found ? (homeFolder ? found->pw_dir : found->pw_name) : nullptr;
    return field ? field : std::string();
  }
}

}  // namespace

TUserProtection::TUserProtection(std::string keyFolder, uid_t uid)
    : m_keyFolder(std::move(keyFolder)), m_uid(uid) {}

TUserProtection TUserProtection::ForCurrentUser(std::string_view vendor,
                                                std::string_view application) {
  return TUserProtection(DefaultKeyFolder(vendor, application), ::getuid());
}

std::string TUserProtection::DefaultKeyFolder(std::string_view vendor,
                                              std::string_view application) {
  std::string folder = UserDataHome();
  folder += '/';
  folder += vendor;
  folder += "/Keys/";
  folder += application;
  return folder;
}

bool TUserProtection::Protect(std::string_view plain, std::string_view secret,
                              std::string& blob) const {
  blob.clear();
  TMasterKey master;
  if (!LoadMasterKey(m_keyFolder, m_uid, true, master)) return false;
  std::string out(Overhead + plain.size(), '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  std::memcpy(bytes, Header.data(), Header.size());
  uint8_t* salt = bytes + Header.size();
  uint8_t* nonce = salt + SaltSize;
  uint8_t* body = nonce + NonceSize;
  uint8_t* tag = body + plain.size();
  TSecret<32> key;
  if (RAND_bytes(salt, static_cast<int>(SaltSize + NonceSize)) != 1 ||
      !DeriveKey(master, salt, m_uid, secret, key) ||
      !SealOrOpen(true, key, nonce, plain, body, tag))
    return false;
  blob = std::move(out);
  return true;
}

bool TUserProtection::Unprotect(std::string_view blob, std::string_view secret,
                                std::string& plain) const {
  plain.clear();
  if (blob.size() < Overhead || blob.substr(0, Header.size()) != Header) return false;
  TMasterKey master;
  if (!LoadMasterKey(m_keyFolder, m_uid, false, master)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(blob.data());
  const uint8_t* salt = bytes + Header.size();
  const uint8_t* nonce = salt + SaltSize;
  const std::string_view body = blob.substr(Header.size() + SaltSize + NonceSize,
                                            blob.size() - Overhead);
  std::array<uint8_t, TagSize> tag{};
  std::memcpy(tag.data(), bytes + blob.size() - TagSize, TagSize);
  TSecret<32> key;
  plain.assign(body.size(), '\0');
  if (DeriveKey(master, salt, m_uid, secret, key) &&
      SealOrOpen(false, key, nonce, body, reinterpret_cast<uint8_t*>(plain.data()), tag.data()))
    return true;
  CleanseMemory(plain.data(), plain.size());
  plain.clear();
  return false;
}

bool TUserProtection::ProtectToFile(const std::string& path, std::string_view plain,
                                    std::string_view secret) const {
  if (plain.size() > static_cast<size_t>(MaxFileSize) - Overhead) return false;
  std::string blob;
  if (!Protect(plain, secret, blob)) return false;
  // Created 0600 and kept so: the sealed file is never readable by another user, not even
  // while it is written.
  return !ReplaceFile(path, blob, S_IRUSR | S_IWUSR).Failed();
}

bool TUserProtection::UnprotectFile(const std::string& path, std::string_view secret,
                                    std::string& plain) const {
  plain.clear();
  std::string blob;
  if (ReadWholeFile(path, MaxFileSize, blob).Failed()) return false;
  return Unprotect(blob, secret, plain);
}

std::string UserDataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  return (home && *home ? std::string(home) : UserEntryField(true)) + "/.local/share";
}

std::string CurrentLoginName() { return UserEntryField(false); }

}  // namespace kv
