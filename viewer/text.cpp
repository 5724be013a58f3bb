#include "viewer/text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "viewer/huge_pages.h"
#include "viewer/kestova_types.h"

namespace kv {

// ---------------------------------------------------------------------------------------------
// TKText

std::shared_ptr<TKText> TKText::Allocate(size_t size) {
  if (size > std::numeric_limits<size_t>::max() / 2) throw std::bad_alloc();
  std::shared_ptr<TKText> text(new TKText());
  const size_t total = size + TextPadding;
  if (size >= MappedTextSize) {
    // A 2 MiB-aligned mapping; anonymous pages read as zero, so the padding needs no write.
    const size_t mapped = (total + HugePageSize - 1) / HugePageSize * HugePageSize;
    void* start = MapAlignedPages(mapped, true);
    if (start == nullptr) throw std::bad_alloc();
    text->m_data = static_cast<char*>(start);
    text->m_mapped = mapped;
  } else {
    text->m_data = static_cast<char*>(std::malloc(total));
    if (text->m_data == nullptr) throw std::bad_alloc();
    std::memset(text->m_data + size, 0, TextPadding);
  }
  text->m_size = size;
  return text;
}

std::shared_ptr<TKText> TKText::FromString(std::string_view bytes) {
  std::shared_ptr<TKText> text = Allocate(bytes.size());
  if (!bytes.empty()) std::memcpy(text->m_data, bytes.data(), bytes.size());
  return text;
}

TKText::~TKText() {
  if (m_mapped > 0) {
    UnmapPages(m_data, m_mapped);
  } else {
    std::free(m_data);
  }
}

void TKText::Truncate(size_t size) {
  if (size >= m_size) return;
  m_size = size;
  std::memset(m_data + size, 0, TextPadding);
}

// ---------------------------------------------------------------------------------------------
// LoadStringFromFile

namespace {

class TFileCloser {
 public:
  explicit TFileCloser(int fd) : m_fd(fd) {}
  ~TFileCloser() { ::close(m_fd); }
  TFileCloser(const TFileCloser&) = delete;
  TFileCloser& operator=(const TFileCloser&) = delete;

 private:
  int m_fd;
};

// Stores a message for the user; the message itself must not be what fails the load.
void SetError(std::string* error, const char* what, int errorNumber = 0) noexcept {
  if (error == nullptr) return;
  try {
    *error = what;
    if (errorNumber != 0) {
      *error += ": ";
      *error += std::strerror(errorNumber);
    }
  } catch (...) {
    error->clear();
  }
}

const TKTextRef& EmptyText() {
  static const TKTextRef empty = TKText::Allocate(0);
  return empty;
}

}  // namespace

TKTextRef LoadStringFromFile(const std::string& fileName, const TLoadStringFromFileEvent& onProgress,
                             std::string* error, TKLoadResult* result) {
  const TKTextRef& empty = EmptyText();
  if (error != nullptr) error->clear();
  TKLoadResult ignored;
  TKLoadResult& outcome = result != nullptr ? *result : ignored;
  outcome = klrRefused;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused right after as not regular.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetError(error, "Cannot open the file", errno);
    return empty;
  }
  TFileCloser closer(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    SetError(error, "Cannot read the file", errno);
    return empty;
  }
  if (!S_ISREG(status.st_mode)) {
    SetError(error, "The file is not a regular file");
    return empty;
  }
  if (status.st_size <= 0) {
    SetError(error, "The file is empty");
    return empty;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  const int64_t size = status.st_size;
  std::shared_ptr<TKText> text;
  try {
    text = TKText::Allocate(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    SetError(error, "Not enough memory to load the file");
    outcome = klrOutOfMemory;
    return empty;
  }
  if (onProgress) onProgress(size, 0);
  int64_t done = 0;
  int readError = 0;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - done, LoadChunkSize));
    const ssize_t count = ::read(fd, text->MutableData() + done, want);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      readError = count < 0 ? errno : 0;
      break;
    }
    done += count;
    if (onProgress) onProgress(size, done);
  }
  if (done < size) {
    // The file shrank or a read failed: keep what was read and never show unread memory.
    if (done == 0) {
      SetError(error, "Cannot read the file", readError);
      return empty;
    }
    text->Truncate(static_cast<size_t>(done));
  }
  outcome = klrLoaded;
  return text;
}

}  // namespace kv
