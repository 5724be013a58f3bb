#pragma once
// The buffered UTF-8 writer through which copies and exports go, with JSON escaping and XML output.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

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

  // With writeBehind, a full buffer goes to the sink on a thread of the writer's own while the
  // caller fills a second one, so producing and writing overlap; the sink is then called from
  // that thread (one call at a time, in order). A failed write surfaces at the next buffer
  // handed on or at Flush, and every one after it fails the same way.
  explicit TTextWriter(TTextSink& sink, size_t bufferSize = StreamBufferSize, bool writeBehind = false);
  ~TTextWriter();  // flushes what is left, swallowing errors; call Flush() to see them
  TTextWriter(const TTextWriter&) = delete;
  TTextWriter& operator=(const TTextWriter&) = delete;

  void Add(char c) {
    if (m_used == m_capacity) FlushBuffer();
    m_buffer[m_used++] = c;
  }
  void Add(std::string_view text) {
    if (text.size() <= m_capacity - m_used) {
      CopyBytes(m_buffer.get() + m_used, text.data(), text.size());
      m_used += text.size();
    } else {
      AddPastBuffer(text);
    }
  }
  // Add for bytes of a text that may be read up to readable (past the bytes themselves): a
  // piece of at most 16 bytes then goes in as one 16-byte move, whatever its length.
  void AddFromText(std::string_view text, const char* readable) {
    if (text.size() <= 16 && readable - text.data() >= 16 && m_capacity - m_used >= 16) {
      std::memcpy(m_buffer.get() + m_used, text.data(), 16);
      m_used += text.size();
    } else {
      Add(text);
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
  // Appends the raw bytes of a JSON string decoded and then JSON-escaped again, losing nothing:
  // \u0000 comes out as "\u0000" and a lone surrogate as its own escape.
  void AddJSONStringEscapedAgain(std::string_view raw);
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
  // Set when AddJSONAsXML met a member name or a value it cannot read, or a container the text
  // ends inside: its output was cut short there (every element opened so far is closed).
  bool XMLCut = false;
  // Beyond this depth the indentation stops growing, so deep nesting cannot blow up the output.
  static constexpr int32_t XMLMaxIndent = 64;

 private:
  struct TXMLFrame;
  struct TWriteBehind;
  // memcpy, with the short texts of reformatting (numbers, names, separators) copied in at
  // most two moves of their own rather than a call.
  static void CopyBytes(char* to, const char* from, size_t n) {
    if (n >= 8 && n <= 16) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n < 4) {
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
  }
  // inLine: written on the caller's thread even with writeBehind.
  void FlushBuffer(bool inLine = false);
  // Gives the full buffer (count bytes) to the write-behind thread and takes the spare one.
  void HandOn(size_t count);
  // Until the write-behind thread has written all it was given; rethrows its failure.
  void WaitWritten();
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
  const bool m_writeBehind;
  std::unique_ptr<TWriteBehind> m_behind;  // from the first buffer handed on
};

// The prolog of every XML output, CR LF included.
inline constexpr std::string_view XMLProlog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

}  // namespace kv
