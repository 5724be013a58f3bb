/*
 * Builds document texts that keep TextPadding zero bytes after their end, and loads a whole file
 * into one. Allocate picks a huge-page mapping or a heap block by size, and records in m_mapped
 * which one it chose, so the destructor frees it the matching way. FromString copies bytes in, and
 * Truncate shortens a text while zeroing the padding again. LoadStringFromFile opens the file,
 * checks its size, reads it in chunks and reports the outcome through error and result; every
 * failure returns the one shared empty text.
 */
#include "viewer/text.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/files.h"
#include "platform/huge_pages.h"
#include "viewer/engine_types.h"

namespace kv {

// ---------------------------------------------------------------------------------------------
// TKText

std::shared_ptr<TKText> TKText::Allocate(size_t size) {
  // Rejecting sizes above half the range keeps size + TextPadding from wrapping around.
  if (size > std::numeric_limits<size_t>::max() / 2) throw std::bad_alloc();
  std::shared_ptr<TKText> text(new TKText());
  const size_t total = size + TextPadding;
  if (size >= MappedTextSize) {
    // Anonymous pages read as zero, so the padding needs no write.
    const size_t mapped = RoundUpToHugePages(total);
    text->m_data = static_cast<char*>(MapHugePages(mapped));
    text->m_mapped = mapped;
  } else {
    text->m_data = static_cast<char*>(std::malloc(total));
    if (text->m_data == nullptr) throw std::bad_alloc();
    // A heap block is not zeroed, so only the padding is cleared; the caller fills the text bytes.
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
    UnmapHugePages(m_data, m_mapped);
  } else {
    std::free(m_data);
  }
}

void TKText::Truncate(size_t size) {
  // A size at or above the current one leaves the text unchanged.
  if (size >= m_size) return;
  m_size = size;
  // The TextPadding bytes after the new end are zeroed, so scanners stop at the cut as they would
  // at the end of the file.
  std::memset(m_data + size, 0, TextPadding);
}

// ---------------------------------------------------------------------------------------------
// LoadStringFromFile

namespace {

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
  // Created on the first call and shared by every failed load afterwards.
  static const TKTextRef empty = TKText::Allocate(0);
  return empty;
}

}  // namespace

TKTextRef LoadStringFromFile(const std::string& fileName, const TLoadStringFromFileEvent& onProgress,
                             std::string* error, TKLoadResult* result) {
  const TKTextRef& empty = EmptyText();
  if (error != nullptr) error->clear();
  TKLoadResult ignored;
  // Lets the code below set outcome without checking whether the caller asked for a result.
  TKLoadResult& outcome = result != nullptr ? *result : ignored;
  // Any early return that sets no other value reports the load as refused.
  outcome = klrRefused;
  TRegularFile file;
  const TFileError opened = OpenRegularFile(fileName, file);
  switch (opened.Step) {
    case fsNone:
      break;
    case fsOpen:
      // Only a missing entry counts as klrMissing; every other open error stays klrRefused.
      if (opened.Number == ENOENT) outcome = klrMissing;
      SetError(error, "Cannot open the file", opened.Number);
      return empty;
    case fsNotRegular:
      SetError(error, "The file is not a regular file");
      return empty;
    default:
      SetError(error, "Cannot read the file", opened.Number);
      return empty;
  }
  const int fd = file.Fd.Get();
  if (file.Status.st_size <= 0) {
    // Files of the kernel's own (/proc) report no size: one byte tells them from an empty file.
    char probe = 0;
    const ssize_t count = ReadRetrying(fd, &probe, 1);
    if (count < 0) {
      SetError(error, "Cannot read the file", errno);
    } else if (count > 0) {
      SetError(error, "Cannot read the file: its size is unknown");
    } else {
      SetError(error, "The file is empty");
      outcome = klrEmpty;
    }
    return empty;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  const int64_t size = file.Status.st_size;
  std::shared_ptr<TKText> text;
  try {
    text = TKText::Allocate(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    SetError(error, OutOfMemoryMessage.data());
    outcome = klrOutOfMemory;
    return empty;
  }
  if (onProgress) onProgress(size, 0);
  int64_t done = 0;
  int readError = 0;
  while (done < size) {
    // Worked example: a 25 MiB file is read as 10 MiB, 10 MiB and then 5 MiB.
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - done, LoadChunkSize));
    const ssize_t count = ReadRetrying(fd, text->MutableData() + done, want);
    if (count <= 0) {
      // A count of 0 means the file ended before its recorded size, so no error number is kept; a
      // negative count takes errno at once.
      readError = count < 0 ? errno : 0;
      break;
    }
    done += count;
    if (onProgress) onProgress(size, done);
  }
  if (done < size) {
    // The file shrank or a read failed: keep what was read and never show unread memory.
    if (done == 0) {
      if (readError == 0) {
        SetError(error, "The file is empty");
        outcome = klrEmpty;
      } else {
        SetError(error, "Cannot read the file", readError);
      }
      return empty;
    }
    text->Truncate(static_cast<size_t>(done));
    // Reports done as the size, so a progress display ends at full.
    if (onProgress) onProgress(done, done);
  }
  outcome = klrLoaded;
  return text;
}

}  // namespace kv
