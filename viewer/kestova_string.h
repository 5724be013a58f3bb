#pragma once
// The document text, the whole-file loader and the buffered UTF-8 writer with XML output.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

// Zero bytes kept after every text, so scanners may look a little ahead safely.
inline constexpr size_t TextPadding = 64;

// One loaded document text: Size() bytes followed by at least TextPadding zero bytes.
// Immutable once loaded; shared by the provider and the threads that read it.
class TKText {
 public:
  // Texts from this size on live in their own 2 MiB-aligned mapping marked for huge pages: the
  // first touch of fresh 4 KiB pages costs more than reading the file into them.
  static constexpr size_t HugePageSize = size_t{2} << 20;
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

// How a load ended: callers tell a file they silently skip from a lack of memory they report.
enum TKLoadResult : uint8_t { klrLoaded, klrRefused, klrOutOfMemory };

// Reads the named file whole, in chunks of at most 10 MiB, firing onProgress(size, 0) before the
// first read and (size, read) after every chunk. Symbolic links are followed; anything but a
// regular file is refused. A read that fails or ends early cuts the text to the bytes read.
// Never throws of its own: a missing, unreadable, empty or non-regular file gives an empty text
// (and no event), and so does running out of memory; error, when given, then receives a message
// for the user (it is cleared on success), and result, when given, which of these happened.
// Exceptions thrown by onProgress pass through.
TKTextRef LoadStringFromFile(const std::string& fileName, const TLoadStringFromFileEvent& onProgress,
                             std::string* error = nullptr, TKLoadResult* result = nullptr);
inline constexpr size_t LoadChunkSize = 10 * 1024 * 1024;

// Where a writer's bytes go. Write throws TKException when the bytes cannot be written.
class TTextSink {
 public:
  virtual ~TTextSink() = default;
  virtual void Write(const char* data, size_t size) = 0;
};

// Appends to a std::string.
class TStringSink final : public TTextSink {
 public:
  explicit TStringSink(std::string& target) : m_target(target) {}
  void Write(const char* data, size_t size) override { m_target.append(data, size); }

 private:
  std::string& m_target;
};

// Writes to an open file descriptor (not owned).
class TFileSink final : public TTextSink {
 public:
  explicit TFileSink(int fd) : m_fd(fd) {}
  void Write(const char* data, size_t size) override;

 private:
  int m_fd;
};

// Buffered UTF-8 writer through which every copy and export is written. Large writes bypass the
// buffer and go straight to the sink. One writer per output; not thread-safe.
class TTextWriter {
 public:
  static constexpr size_t StreamBufferSize = 1 << 20;  // copies and exports
  static constexpr size_t SmallBufferSize = 4096;      // node paths and other short texts

  explicit TTextWriter(TTextSink& sink, size_t bufferSize = StreamBufferSize);
  ~TTextWriter();  // flushes what is left, swallowing errors; call Flush() to see them
  TTextWriter(const TTextWriter&) = delete;
  TTextWriter& operator=(const TTextWriter&) = delete;

  void Add(char c) {
    if (m_used == m_capacity) FlushBuffer();
    m_buffer[m_used++] = c;
  }
  void Add(std::string_view text) {
    if (text.size() <= m_capacity - m_used) {
      std::memcpy(m_buffer.get() + m_used, text.data(), text.size());
      m_used += text.size();
    } else {
      AddPastBuffer(text);
    }
  }
  void AddInt(int64_t value);
  // Appends text with XML escaping: < > & " ' as entities, TAB LF CR as "&#x09;" etc.,
  // other bytes 1..31 dropped, everything else (UTF-8 included) unchanged. Stops at a NUL byte.
  void AddXMLEscaped(std::string_view text);
  // Appends the raw bytes of a JSON string (as the readers give them) decoded, XML-escaped.
  void AddXMLEscapedJSONString(std::string_view raw);
  // Appends text as the inside of a JSON string (quotes not written), escaping '"', '\' and
  // control bytes.
  void AddJSONEscaped(std::string_view text);
  void Flush();
  int64_t BytesWritten() const { return m_flushed + static_cast<int64_t>(m_used); }

  // Writes the JSON value starting at p (after blanks, before end) as XML elements. Reads the
  // text read-only and never past end (a NUL byte also ends it); nesting is walked with an
  // explicit stack, so any depth is fine. Returns the position after the separator that follows
  // the value, or null when the end was reached or the value could not be read. When
  // endOfObject is given, the separator byte is stored there. arrayName (taken as it stands)
  // names the items when the value is an array.
  const char* AddJSONAsXML(const char* p, const char* end, std::string_view arrayName = {},
                           bool hasArrayName = false, char* endOfObject = nullptr);

  // Indentation level of the XML elements being written: a tag that starts a line gets this
  // many TABs (at most XMLMaxIndent). Raised for every object but the outermost value.
  int32_t XMLLevel = 0;
  // How many values AddJSONAsXML has entered on this writer; the first one is the outermost.
  int32_t XMLCallCount = 0;
  // Beyond this depth the indentation stops growing, so deep nesting cannot blow up the output.
  static constexpr int32_t XMLMaxIndent = 64;

 private:
  struct TXMLFrame;
  void FlushBuffer();
  void AddPastBuffer(std::string_view text);
  void AddIndent(int64_t level);
  void AddXMLTagName(std::string_view name, bool escaped, bool isIndex, int64_t index, bool closing);
  bool AtLineStart() const { return m_used > 0 ? m_buffer[m_used - 1] == '\n' : m_lastFlushed == '\n'; }
  TTextSink& m_sink;
  std::unique_ptr<char[]> m_buffer;
  size_t m_capacity;
  size_t m_used = 0;
  int64_t m_flushed = 0;
  char m_lastFlushed = '\n';  // last byte handed to the sink; a new writer starts a line
};

// The prolog of every XML output, CR LF included.
inline constexpr std::string_view XMLProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

}  // namespace kv
