#include "viewer/text_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/files.h"
#include "platform/json_text.h"
#include "viewer/engine_types.h"
#include "viewer/json_grammar.h"
#include "viewer/json_value_reader.h"

namespace kv {

using json_grammar::IsValueReaderTextEnd;
using json_grammar::SkipBlanksByByte;

// ---------------------------------------------------------------------------------------------
// Sinks and the writer

void TFileSink::Write(const char* data, size_t size) {
  if (!WriteAll(m_fd, data, size)) throw TKException(std::string("Cannot write the output: ") + std::strerror(errno));
}

// The write-behind thread and the buffer it owns while it writes. Buffer is the thread's while
// Busy, the spare the caller takes next otherwise.
struct TTextWriter::TWriteBehind {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::unique_ptr<char[]> Buffer;
  size_t Size = 0;
  bool Busy = false;
  bool Quit = false;
  std::exception_ptr Error;  // the sink's failure; nothing is written after it
  std::thread Thread;

  void Run(TTextSink& sink) {
    std::unique_lock<std::mutex> lock(Mutex);
    for (;;) {
      Changed.wait(lock, [this] { return Busy || Quit; });
      if (!Busy) return;
      lock.unlock();
      std::exception_ptr error;
      try {
        sink.Write(Buffer.get(), Size);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) Error = error;
      Busy = false;
      Changed.notify_all();
    }
  }
};

TTextWriter::TTextWriter(TTextSink& sink, size_t bufferSize, bool writeBehind)
    : m_sink(sink), m_capacity(std::max<size_t>(bufferSize, 64)), m_writeBehind(writeBehind) {
  m_buffer.reset(new char[m_capacity]);
}

TTextWriter::~TTextWriter() {
  try {
    FlushBuffer();
  } catch (...) {
  }
  if (m_behind && m_behind->Thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m_behind->Mutex);
      m_behind->Quit = true;
    }
    m_behind->Changed.notify_all();
    m_behind->Thread.join();  // after the write it may be doing
  }
}

void TTextWriter::FlushBuffer(bool inLine) {
  if (m_used == 0) return;
  // After a failing sink the buffered bytes are dropped: the output is broken anyway, and a
  // second attempt would repeat what a partial write already delivered.
  const size_t count = m_used;
  m_used = 0;
  m_lastFlushed = m_buffer[count - 1];
  if (m_writeBehind && !inLine) {
    HandOn(count);
  } else {
    m_sink.Write(m_buffer.get(), count);
  }
  m_flushed += static_cast<int64_t>(count);
}

void TTextWriter::HandOn(size_t count) {
  if (!m_behind) {
    m_behind = std::make_unique<TWriteBehind>();
    m_behind->Buffer.reset(new char[m_capacity]);
    try {
      m_behind->Thread = std::thread([b = m_behind.get(), &sink = m_sink] { b->Run(sink); });
    } catch (const std::system_error&) {
      // No thread to be had: this writer writes in line.
    }
  }
  if (!m_behind->Thread.joinable()) {
    m_sink.Write(m_buffer.get(), count);
    return;
  }
  TWriteBehind& behind = *m_behind;
  {
    std::unique_lock<std::mutex> lock(behind.Mutex);
    behind.Changed.wait(lock, [&behind] { return !behind.Busy; });
    if (behind.Error) std::rethrow_exception(behind.Error);
    std::swap(m_buffer, behind.Buffer);
    behind.Size = count;
    behind.Busy = true;
  }
  behind.Changed.notify_all();
}

void TTextWriter::WaitWritten() {
  if (!m_behind) return;
  TWriteBehind& behind = *m_behind;
  std::unique_lock<std::mutex> lock(behind.Mutex);
  behind.Changed.wait(lock, [&behind] { return !behind.Busy; });
  if (behind.Error) std::rethrow_exception(behind.Error);
}

void TTextWriter::Flush() {
  // A text that fits one buffer is written without a thread.
  FlushBuffer(!m_behind);
  WaitWritten();
}

void TTextWriter::AddPastBuffer(std::string_view text) {
  FlushBuffer();
  if (text.size() >= m_capacity) {
    WaitWritten();  // the sink takes the bytes in order
    m_lastFlushed = text.back();
    m_sink.Write(text.data(), text.size());
    m_flushed += static_cast<int64_t>(text.size());
    return;
  }
  std::memcpy(m_buffer.get(), text.data(), text.size());
  m_used = text.size();
}

void TTextWriter::AddInt(int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  Add(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

namespace {

// What the XML escape does with each byte.
enum TXMLByteAction : uint8_t { xbaCopy, xbaDrop, xbaEntity, xbaStop };

constexpr std::array<TXMLByteAction, 256> MakeXMLByteActions() {
  std::array<TXMLByteAction, 256> actions{};
  for (auto& action : actions) action = xbaCopy;
  for (int c = 1; c < 32; ++c) actions[c] = xbaDrop;
  actions[0] = xbaStop;
  for (unsigned char c : {'\t', '\n', '\r', '<', '>', '&', '"', '\''}) actions[c] = xbaEntity;
  return actions;
}
constexpr std::array<TXMLByteAction, 256> XMLByteActions = MakeXMLByteActions();

std::string_view XMLEntity(char c) {
  switch (c) {
    case '\t': return "&#x09;";
    case '\n': return "&#x0A;";
    case '\r': return "&#x0D;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    default: return "&apos;";
  }
}

// Three-byte UTF-8 forms of U+FFF0 and U+FFF1, which mark a value's text and are not written
// when they open it.
bool StartsWithValueMark(const char* text, size_t size) {
  return size >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBF &&
         (static_cast<unsigned char>(text[2]) == 0xB0 || static_cast<unsigned char>(text[2]) == 0xB1);
}

}  // namespace

void TTextWriter::AddXMLEscaped(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && XMLByteActions[static_cast<unsigned char>(*p)] == xbaCopy) ++p;
    if (p > run) Add(std::string_view(run, static_cast<size_t>(p - run)));
    if (p == end) break;
    switch (XMLByteActions[static_cast<unsigned char>(*p)]) {
      case xbaStop: return;
      case xbaEntity: Add(XMLEntity(*p)); break;
      default: break;
    }
    ++p;
  }
}

void TTextWriter::AddXMLEscapedJSONString(std::string_view raw) {
  TKJSONStringDecoder decoder(raw);
  char piece[4096];
  while (size_t count = decoder.Read(piece, sizeof piece)) AddXMLEscaped(std::string_view(piece, count));
}

void TTextWriter::AddJSONStringEscapedAgain(std::string_view raw) {
  TKJSONStringDecoder decoder(raw, jerLossless);
  char piece[256];
  for (;;) {
    if (const size_t count = decoder.Read(piece, sizeof piece)) {
      AddJSONEscaped(std::string_view(piece, count));
      continue;
    }
    const std::string_view escape = decoder.TakeLoneSurrogate();
    if (escape.empty()) break;
    Add(escape);
  }
}

void TTextWriter::AddJSONEscaped(std::string_view text) {
  ForEachJSONEscapedPiece(text, [this](std::string_view piece) { Add(piece); });
}

// ---------------------------------------------------------------------------------------------
// XML output

// One open array or object of AddJSONAsXML's walk.
struct TTextWriter::TXMLFrame {
  const char* Name;   // array: the name its items take; object: the current member's name
  size_t NameLen;
  int64_t Index;      // array: number of the current item
  int64_t Level;      // indentation level of the elements inside
  bool IsObject;
  bool NameEscaped;   // Name holds JSON escapes still to decode
  bool NamedItems;    // array: items are named by Name instead of their number
  bool MemberOpen;    // object: an element is open for the current member
  char End;           // the separator after the current item or member value
};

void TTextWriter::AddIndent(int64_t level) {
  static const std::string Tabs(XMLMaxIndent, '\t');
  if (level > 0) Add(std::string_view(Tabs.data(), static_cast<size_t>(std::min<int64_t>(level, XMLMaxIndent))));
}

void TTextWriter::AddXMLTagName(std::string_view name, bool escaped, bool isIndex, int64_t index, bool closing) {
  Add(closing ? std::string_view("</") : std::string_view("<"));
  if (isIndex) {
    AddInt(index);
  } else if (escaped) {
    AddXMLEscapedJSONString(name);
  } else {
    AddXMLEscaped(name);
  }
  Add('>');
}

const char* TTextWriter::AddJSONAsXML(const char* p, const char* end, std::string_view arrayName,
                                      bool hasArrayName, char* endOfObject) {
  std::vector<TXMLFrame> stack;
  const int32_t baseLevel = XMLLevel;
  auto level = [&]() -> int64_t { return stack.empty() ? baseLevel : stack.back().Level; };
  auto separatorSlot = [&]() -> char* { return stack.empty() ? endOfObject : &stack.back().End; };
  auto setLevel = [&]() {
    XMLLevel = static_cast<int32_t>(std::min<int64_t>(level(), std::numeric_limits<int32_t>::max()));
  };
  // After a container: take the separator that follows it, as a scalar's reader does.
  auto afterContainer = [&](const char* q) -> const char* {
    q = SkipBlanksByByte(q, end);
    char* slot = separatorSlot();
    if (IsValueReaderTextEnd(q, end)) {
      if (slot != nullptr) *slot = 0;
      return q;
    }
    if (slot != nullptr) *slot = *q;
    return SkipBlanksByByte(q + 1, end);
  };
  auto writeTag = [&](const TXMLFrame& frame, bool closing) {
    if (AtLineStart()) AddIndent(frame.Level);
    const bool named = frame.IsObject || frame.NamedItems;
    AddXMLTagName(std::string_view(frame.Name, frame.NameLen), frame.NameEscaped, !named, frame.Index, closing);
  };

  // The value about to be entered, and the name its items take if it is an array.
  const char* itemName = arrayName.data();
  size_t itemNameLen = arrayName.size();
  bool itemNameEscaped = false;
  bool itemsNamed = hasArrayName;
  bool entering = true;
  for (;;) {
    if (entering) {
      entering = false;
      if (XMLCallCount < std::numeric_limits<int32_t>::max()) ++XMLCallCount;
      if (p == nullptr) continue;
      p = SkipBlanksByByte(p, end);
      const char first = IsValueReaderTextEnd(p, end) ? 0 : *p;
      if (first == '[') {
        p = SkipBlanksByByte(p + 1, end);
        if (!IsValueReaderTextEnd(p, end) && *p == ']') {
          p = afterContainer(p + 1);
          continue;
        }
        stack.push_back({itemName, itemNameLen, 0, level(), false, itemNameEscaped, itemsNamed, false, 0});
        setLevel();
        writeTag(stack.back(), false);
        itemsNamed = false;
        entering = true;
        continue;
      }
      if (first == '{') {
        int64_t inner = level();
        if (XMLCallCount > 1) {
          Add("\r\n");
          ++inner;
        }
        p = SkipBlanksByByte(p + 1, end);
        if (!IsValueReaderTextEnd(p, end) && *p == '}') {
          p = afterContainer(p + 1);
          continue;
        }
        stack.push_back({nullptr, 0, 0, inner, true, false, false, false, 0});
        setLevel();
      } else {
        const TKJSONScalar value = ReadJSONScalar(p, end);
        // A value that cannot be read, or one inside a container the text ends in, cuts the
        // output; a separator is missing only after the outermost value.
        if (value.Kind == jvkUnknown || (value.Separator == 0 && !stack.empty())) XMLCut = true;
        if (!value.HasText()) {
          Add("null");
        } else if (value.Kind == jvkString) {
          TKJSONStringDecoder decoder(value.Raw);
          char piece[4096];
          size_t count = decoder.Read(piece, sizeof piece);
          const size_t skip = StartsWithValueMark(piece, count) ? 3 : 0;
          AddXMLEscaped(std::string_view(piece + skip, count - skip));
          while ((count = decoder.Read(piece, sizeof piece)) > 0) AddXMLEscaped(std::string_view(piece, count));
        } else {
          AddXMLEscaped(value.Raw);
        }
        if (value.Separator != 0) {
          if (char* slot = separatorSlot()) *slot = value.Separator;
        }
        p = value.Next;
        continue;
      }
    } else {
      // The value inside the top frame has ended at p.
      if (stack.empty()) break;
      TXMLFrame& top = stack.back();
      if (!top.IsObject) {
        writeTag(top, true);
        Add("\r\n");
        ++top.Index;
        if (p == nullptr || top.End == ']') {
          stack.pop_back();
          setLevel();
          if (p != nullptr) p = afterContainer(p);
          continue;
        }
        top.End = 0;
        writeTag(top, false);
        itemsNamed = false;
        entering = true;
        continue;
      }
      if (top.MemberOpen) {
        writeTag(top, true);
        Add("\r\n");
        top.MemberOpen = false;
      }
      if (p == nullptr || top.End == '}') {
        stack.pop_back();
        setLevel();
        if (p != nullptr) p = afterContainer(p);
        continue;
      }
    }
    // Next member of the object on top.
    TXMLFrame& object = stack.back();
    const TKJSONMemberName name = ReadJSONMemberName(p, end);
    if (name.Next == nullptr) {
      XMLCut = true;
      stack.pop_back();
      setLevel();
      p = nullptr;
      continue;
    }
    object.Name = name.Raw.data();
    object.NameLen = name.Raw.size();
    object.NameEscaped = name.Escaped;
    object.End = 0;
    p = SkipBlanksByByte(name.Next, end);
    object.MemberOpen = IsValueReaderTextEnd(p, end) || *p != '[';
    if (object.MemberOpen) writeTag(object, false);
    itemName = object.Name;
    itemNameLen = object.NameLen;
    itemNameEscaped = object.NameEscaped;
    itemsNamed = true;
    entering = true;
  }
  XMLLevel = baseLevel;
  return p;
}

}  // namespace kv
