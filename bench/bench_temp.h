#pragma once
// A private folder for a benchmark's generated document: made by mkdtemp (0700, a fresh name),
// so no other user can plant a link where the document is written.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kv {

// The folder and the document in it; both are removed when this goes.
class TBenchTempFile {
 public:
  // Exits the program when the folder cannot be made.
  TBenchTempFile(const char* prefix, const char* fileName) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "%s: cannot create a folder in %s\n", prefix,
                   std::filesystem::temp_directory_path().c_str());
      std::exit(1);
    }
    m_folder = pattern;
    m_path = (m_folder / fileName).string();
  }
  ~TBenchTempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  TBenchTempFile(const TBenchTempFile&) = delete;
  TBenchTempFile& operator=(const TBenchTempFile&) = delete;

  const std::string& Path() const { return m_path; }

 private:
  std::filesystem::path m_folder;
  std::string m_path;
};

}  // namespace kv
