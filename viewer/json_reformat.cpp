#include "viewer/json_reformat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/huge_pages.h"
#include "platform/json_text.h"
#include "viewer/json_grammar.h"
#include "viewer/json_skip.h"
#include "viewer/json_value_reader.h"

namespace kv {

namespace {

using json_grammar::IsNumberByte;
using json_grammar::SkipBlanks;

// A literal counts only when one of these (or the end) follows it.
bool IsLiteralEnd(const char* p, const char* end) {
  if (p >= end) return true;
  switch (*p) {
    case '\t': case '\n': case '\r': case ' ': case ',': case ']': case '}': return true;
    default: return false;
  }
}

// CR LF and the TABs of the deepest levels a line break writes in one piece.
constexpr size_t BreakTabs = 1024;
constexpr std::array<char, 2 + BreakTabs> MakeBreak() {
  std::array<char, 2 + BreakTabs> text{};
  text[0] = '\r';
  text[1] = '\n';
  for (size_t i = 2; i < text.size(); ++i) text[i] = '\t';
  return text;
}
constexpr std::array<char, 2 + BreakTabs> BreakText = MakeBreak();
constexpr std::string_view Break(BreakText.data(), BreakText.size());

// A large root array is reformatted in two halves at once. The second starts at an item found by
// the bytes that stand between the first two items (a pretty-printed array repeats them before
// every item of its own); the first half's reformatter takes the second's output only when it
// reaches that very byte at the start of an item of the root, in the state the second half
// started from, so the output is the same byte for byte as from one pass. Elsewhere (the bytes
// were inside a string or a deeper value) the second half is dropped and the first goes on.
constexpr int64_t TwoHalvesFromBytes = int64_t{4} << 20;

// Collects output in huge-page blocks; throws once told to stop.
class TBlockSink final : public TTextSink {
 public:
  struct TBlock {
    char* Data;
    size_t Size;
  };
  explicit TBlockSink(const std::atomic<bool>& cancelled) : m_cancelled(cancelled) {}
  ~TBlockSink() override {
    for (const TBlock& block : Blocks) UnmapHugePages(block.Data, HugePageSize);
  }
  TBlockSink(const TBlockSink&) = delete;
  TBlockSink& operator=(const TBlockSink&) = delete;

  void Write(const char* data, size_t size) override {
    if (m_cancelled.load(std::memory_order_relaxed)) throw TKException("cancelled");
    while (size > 0) {
      if (Blocks.empty() || Blocks.back().Size == HugePageSize) {
        // Room first, so that nothing can throw once the block is mapped.
        if (Blocks.size() == Blocks.capacity()) Blocks.reserve(std::max<size_t>(8, 2 * Blocks.size()));
        Blocks.push_back({static_cast<char*>(MapHugePages(HugePageSize)), 0});
      }
      TBlock& block = Blocks.back();
      const size_t n = std::min(size, HugePageSize - block.Size);
      std::memcpy(block.Data + block.Size, data, n);
      block.Size += n;
      data += n;
      size -= n;
    }
  }
  std::vector<TBlock> Blocks;

 private:
  const std::atomic<bool>& m_cancelled;
};

// What the second half's thread leaves for the first half; read only after the thread ended.
struct TSecondHalf {
  explicit TSecondHalf(const char* start) : Start(start), Sink(Cancelled) {}
  ~TSecondHalf() { End(); }
  void End() {
    Cancelled.store(true, std::memory_order_relaxed);
    if (Thread.joinable()) Thread.join();
  }
  void Wait() {
    if (Thread.joinable()) Thread.join();
  }

  const char* const Start;  // the item the second half starts at
  std::atomic<bool> Cancelled{false};
  TBlockSink Sink;
  bool Complete = false;     // the thread ran to an end: the output in Sink is whole
  bool Result = false;       // when it reached the value's end or a fault, what a pass returns
  const char* Stop = nullptr;  // else the item of the root where it stopped
  std::thread Thread;
};

class TReformatter {
 public:
  TReformatter(TTextWriter& writer, bool formatted) : m_writer(writer), m_formatted(formatted) {}

  bool Run(const char* p, const char* end, int64_t secondHalfMaxBytes) {
    m_end = end;
    if (secondHalfMaxBytes > 0) StartSecondHalf(p, end, secondHalfMaxBytes);
    const bool done = Reformat(p, end);
    FlushRun();
    m_second.reset();
    return done;
  }

 private:
  // The second half's pass: from an item of the root array at p, in the state the first half
  // has there. Stops at an item of the root once maxBytes are written.
  void RunSecondHalf(TSecondHalf& half, const char* end, int64_t maxBytes) {
    m_end = end;
    m_level = 1;
    m_closers.push_back(']');
    m_afterTabs = m_formatted;
    m_stopBytes = maxBytes;
    half.Result = Reformat(half.Start, end);
    FlushRun();
    half.Stop = m_stoppedAt;
  }

  void StartSecondHalf(const char* p, const char* end, int64_t maxBytes) {
    if (end - p < TwoHalvesFromBytes || *p != '[') return;
    // The bytes from the end of the first item to the start of the second, with a line break
    // among them: what stands before each item of a pretty-printed array of containers.
    const char* first = SkipBlanks(p + 1, end);
    if (first >= end || (*first != '{' && *first != '[')) return;
    const char* comma = SkipJSONItem(first, first + std::min<int64_t>(end - first, int64_t{1} << 20));
    if (comma == nullptr || *comma != ',') return;
    const char* second = SkipBlanks(comma + 1, end);
    if (second >= end || second - comma > 256 || (*second != '{' && *second != '[') ||
        std::memchr(comma, '\n', static_cast<size_t>(second - comma)) == nullptr)
      return;
    const size_t length = static_cast<size_t>(second - comma) + 1;
    const char* middle = p + (end - p) / 2;
    const auto* found = static_cast<const char*>(
        memmem(middle, static_cast<size_t>(std::min<int64_t>(end - middle, int64_t{1} << 20)), comma, length));
    if (found == nullptr) return;
    auto half = std::make_unique<TSecondHalf>(found + length - 1);
    const bool formatted = m_formatted;
    TSecondHalf* const h = half.get();
    try {
      half->Thread = std::thread([h, end, formatted, maxBytes] {
        try {
          TTextWriter writer(h->Sink);
          TReformatter reformatter(writer, formatted);
          reformatter.RunSecondHalf(*h, end, maxBytes);
          writer.Flush();
          h->Complete = true;
        } catch (...) {
          // Told to stop, or out of memory: the first half does it all.
        }
      });
    } catch (const std::system_error&) {
      return;
    }
    m_second = std::move(half);
  }

  // At the first value at or past the second half's start: takes its output when p is that
  // start in the state the second half began with. Returns 1 or 0 for what the pass returns
  // when the second half went to the end, else -1 to go on at p.
  int JoinSecondHalf(const char*& p) {
    std::unique_ptr<TSecondHalf> half = std::move(m_second);
    if (p != half->Start || m_closers.size() != 1 || m_closers[0] != ']' || m_afterTabs != m_formatted) return -1;
    half->Wait();
    if (!half->Complete) return -1;
    FlushRun();
    for (const TBlockSink::TBlock& block : half->Sink.Blocks) m_writer.Add(std::string_view(block.Data, block.Size));
    if (half->Stop == nullptr) return half->Result ? 1 : 0;
    p = half->Stop;
    return -1;
  }

  bool Reformat(const char* p, const char* end) {
    for (;;) {
      // A value.
      p = SkipBlanks(p, end);
      if (m_second != nullptr && p >= m_second->Start) {
        const int joined = JoinSecondHalf(p);
        if (joined >= 0) return joined == 1;
      }
      if (m_stopBytes >= 0 && m_closers.size() == 1 && m_afterTabs == m_formatted &&
          m_writer.BytesWritten() + (m_runEnd - m_runStart) >= m_stopBytes) {
        m_stoppedAt = p;
        return false;
      }
      if (p >= end) return false;
      const char c = *p;
      if (c == '"') {
        const char* q = FindJSONStringEnd(p + 1, end);
        if (q == nullptr) return false;
        Copy(p, q + 1);
        p = q + 1;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const char* q = p + 1;
        while (q < end && IsNumberByte(*q)) ++q;
        Copy(p, q);
        p = q;
      } else if (c == 't' || c == 'f' || c == 'n') {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0 ||
            !IsLiteralEnd(p + word.size(), end))
          return false;
        Copy(p, p + word.size());
        p += word.size();
      } else if (c == '{') {
        Copy(p, p + 1);
        ++m_level;
        LineBreak();
        p = SkipBlanks(p + 1, end);
        if (p < end && *p == '}') {
          --m_level;
          LineBreak();
          Copy(p, p + 1);
          ++p;
        } else {
          m_closers.push_back('}');
          p = Member(p, end);
          if (p == nullptr) return false;
          continue;
        }
      } else if (c == '[') {
        const char* q = SkipBlanks(p + 1, end);
        if (q < end && *q == ']') {
          Copy(p, p + 1);
          Copy(q, q + 1);
          p = q + 1;
        } else {
          LineBreak();
          Copy(p, p + 1);
          ++m_level;
          m_closers.push_back(']');
          LineBreak();
          p = q;
          continue;
        }
      } else {
        return false;
      }

      // After a value: the separator to the next member or item, or the closers.
      for (;;) {
        if (m_closers.empty()) return true;
        p = SkipBlanks(p, end);
        if (p >= end) return false;
        if (*p == ',') {
          Copy(p, p + 1);
          ++p;
          LineBreak();
          if (m_closers.back() == '}') {
            p = Member(p, end);
            if (p == nullptr) return false;
          }
          break;
        }
        if (*p != m_closers.back()) return false;
        --m_level;
        LineBreak();
        Copy(p, p + 1);
        ++p;
        m_closers.pop_back();
      }
    }
  }

  // Writes a member's name and colon; returns the position of its value, or null.
  const char* Member(const char* p, const char* end) {
    const std::string_view separator = m_formatted ? std::string_view("\": ") : std::string_view("\":");
    p = SkipBlanks(p, end);
    if (p < end && *p == '"') {
      // A double-quoted name without escapes or control bytes reads as it is written: the
      // quotes and name go on in the run, and the colon too where the input has the same bytes.
      const char* q = p + 1;
      while (q < end && IsPlainJSONStringByte(*q)) ++q;
      if (q < end && *q == '"') {
        const char* colon = SkipBlanks(q + 1, end);
        if (colon >= end || *colon != ':') return nullptr;
        if (colon == q + 1 && (!m_formatted || (colon + 1 < end && colon[1] == ' '))) {
          Copy(p, q + separator.size());
        } else {
          Copy(p, q);
          Out(separator);
        }
        return colon + 1;
      }
    }
    const TKJSONMemberName name = ReadJSONMemberName(p, end);
    if (name.Next == nullptr) return nullptr;
    // Escaped, single-quoted, bare, or with control bytes: written with JSON escaping.
    Out('"');
    if (name.Escaped) {
      m_writer.AddJSONStringEscapedAgain(name.Raw);
    } else {
      m_writer.AddJSONEscaped(name.Raw);
    }
    Out(separator);
    return name.Next;
  }

  // The input bytes [p, q) go to the output unchanged: they join the run when they follow it
  // in the input, so text that needs no change is written in long pieces.
  void Copy(const char* p, const char* q) {
    if (p != m_runEnd) {
      FlushRun();
      m_runStart = p;
    }
    m_runEnd = q;
    m_afterTabs = false;
  }
  void FlushRun() {
    if (m_runEnd != m_runStart)
      m_writer.AddFromText(std::string_view(m_runStart, static_cast<size_t>(m_runEnd - m_runStart)), m_end);
    m_runStart = m_runEnd = nullptr;
  }
  void Out(char c) {
    FlushRun();
    m_writer.Add(c);
    m_afterTabs = false;
  }
  void Out(std::string_view text) {
    FlushRun();
    m_writer.Add(text);
    m_afterTabs = false;
  }

  // CR LF and one TAB per level; none right after TABs (so "{" then "}" share the indented
  // line) and none from ReformatMaxBreakLevel on. The test is in line, as minified output
  // passes here at every comma.
  void LineBreak() {
    if (m_formatted && !m_afterTabs && m_level < ReformatMaxBreakLevel) WriteLineBreak();
  }
  void WriteLineBreak() {
    FlushRun();
    // The break and the first TABs in one piece.
    const std::string_view tabs = Break.substr(2);
    int64_t left = m_level;
    const int64_t first = std::min<int64_t>(left, static_cast<int64_t>(tabs.size()));
    m_writer.Add(Break.substr(0, static_cast<size_t>(2 + first)));
    for (left -= first; left > 0;) {
      const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(tabs.size()));
      m_writer.Add(tabs.substr(0, static_cast<size_t>(n)));
      left -= n;
    }
    m_afterTabs = m_level > 0;
  }

  TTextWriter& m_writer;
  const bool m_formatted;
  int64_t m_level = 0;
  bool m_afterTabs = false;
  std::vector<char> m_closers;
  const char* m_runStart = nullptr;  // the input bytes written unchanged and not yet handed on
  const char* m_runEnd = nullptr;
  const char* m_end = nullptr;  // the input's end
  std::unique_ptr<TSecondHalf> m_second;  // the first half's: the second, until joined
  int64_t m_stopBytes = -1;               // the second half's: its output limit
  const char* m_stoppedAt = nullptr;      // and the item of the root it stopped at
};

}  // namespace

bool AddJSONReformat(TTextWriter& writer, const char* p, const char* end, bool formatted,
                     int64_t secondHalfMaxBytes) {
  if (p == nullptr) return false;
  TReformatter reformatter(writer, formatted);
  return reformatter.Run(p, end, secondHalfMaxBytes);
}

}  // namespace kv
