#pragma once
// The document text and the whole-file loader.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/huge_pages.h"

namespace kv {

// Zero bytes kept after every text, so scanners may look a little ahead safely.
inline constexpr size_t TextPadding = 64;

// One loaded document text: Size() bytes followed by at least TextPadding zero bytes.
// Immutable once loaded; shared by the provider and the threads that read it.
class TKText {
 public:
  // Texts from this size on live in their own 2 MiB-aligned mapping marked for huge pages: the
  // first touch of fresh 4 KiB pages costs more than reading the file into them.
  static constexpr size_t HugePageSize = kv::HugePageSize;
  static constexpr size_t MappedTextSize = HugePageSize;

  // Allocates size bytes (not zeroed) plus the padding (zeroed). Throws std::bad_alloc.
  static std::shared_ptr<TKText> Allocate(size_t size);
  // A text holding a copy of the bytes (tests, the clipboard, small documents).
  static std::shared_ptr<TKText> FromString(std::string_view bytes);
  ~TKText();
  TKText(const TKText&) = delete;
  TKText& operator=(const TKText&) = delete;

  const char* Data() const { return m_data; }
  const char* End() const { return m_data + m_size; }
  size_t Size() const { return m_size; }
  std::string_view View() const { return {m_data, m_size}; }
  char* MutableData() { return m_data; }
  // Cuts the text to its first size bytes and zeroes the padding after them.
  void Truncate(size_t size);

 private:
  TKText() = default;
  char* m_data = nullptr;
  size_t m_size = 0;
  size_t m_mapped = 0;  // bytes of the mapping, 0 for a heap block
};
using TKTextRef = std::shared_ptr<const TKText>;

// Progress of a load: the file's size and the bytes read so far.
using TLoadStringFromFileEvent = std::function<void(int64_t size, int64_t read)>;

// How a load ended: a missing or empty file is silently skipped, a refused one and a lack of
// memory are reported with the loader's message.
enum TKLoadResult : uint8_t { klrLoaded, klrRefused, klrOutOfMemory, klrEmpty, klrMissing };

// Reads the named file whole, in chunks of at most 10 MiB, firing onProgress(size, 0) before the
// first read and (size, read) after every chunk. Symbolic links are followed; anything but a
// regular file is refused without blocking. A read that fails or ends early (the file shrank)
// cuts the text to the bytes read and fires a last onProgress(read, read), so the progress ends
// at what the text holds. Never throws of its own: a missing, unreadable, empty or non-regular
// file gives an empty text (and no event), and so does running out of memory; error, when
// given, then receives a message for the user (it is cleared on success), and result, when
// given, which of these happened. Exceptions thrown by onProgress pass through.
TKTextRef LoadStringFromFile(const std::string& fileName, const TLoadStringFromFileEvent& onProgress,
                             std::string* error = nullptr, TKLoadResult* result = nullptr);
// What the user is told when a document does not fit in memory, while loading or scanning.
inline constexpr std::string_view OutOfMemoryMessage = "Not enough memory to load the file";
inline constexpr size_t LoadChunkSize = 10 * 1024 * 1024;

}  // namespace kv
