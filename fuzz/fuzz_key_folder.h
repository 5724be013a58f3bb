#pragma once
// A key folder of a fuzz target's own, holding a fixed master key, so that blobs sealed with that
// key (the seeds among them) open in every run. It lives in a fresh temporary folder, in memory
// when the system has /dev/shm, that is removed at exit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/user_protection.h"

namespace kv::fuzz {

class TFuzzKeyFolder {
 public:
  // The fixed master key: 32 bytes 0x00 to 0x1F.
  static std::string MasterKey() {
    std::string key(32, '\0');
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i);
    return key;
  }

  TFuzzKeyFolder() {
    // In memory where there is such a folder: the account is written with an fsync.
    std::error_code error;
    const bool shared = std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0;
    const std::filesystem::path base = shared ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "kv-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    m_root = pattern;
  }
  ~TFuzzKeyFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  TFuzzKeyFolder(const TFuzzKeyFolder&) = delete;
  TFuzzKeyFolder& operator=(const TFuzzKeyFolder&) = delete;

  const std::string& Root() const { return m_root; }

  // Makes folder (below Root, its missing parents included, each 0700) with the fixed key in it.
  void WriteKey(const std::string& folder) const {
    std::filesystem::create_directories(folder);
    for (std::filesystem::path part = folder; part.string().size() > m_root.size(); part = part.parent_path())
      ::chmod(part.c_str(), S_IRWXU);
    const std::string name = folder + "/" + std::string(TUserProtection::KeyFileName);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    const std::string key = MasterKey();
    if (fd < 0 || ::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()) || ::close(fd) != 0)
      std::abort();
  }

 private:
  std::string m_root;
};

// Writes bytes as the whole content of path; aborts when it cannot.
inline void WriteWholeFile(const std::string& path, const void* bytes, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0 || (size > 0 && ::write(fd, bytes, size) != static_cast<ssize_t>(size)) || ::close(fd) != 0)
    std::abort();
}

}  // namespace kv::fuzz
