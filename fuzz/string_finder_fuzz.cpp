// The byte searches against a plain reference, and the finder (plain and regular expression) to
// its end: the first byte selects the options, the pattern runs to the first line feed, the
// text is the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/string_finder.h"

namespace {

const char* Reference(std::string_view text, std::string_view pattern, bool fold) {
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    bool all = true;
    for (size_t j = 0; j < pattern.size() && all; ++j) {
      const unsigned char a = text[i + j], b = pattern[j];
      all = fold ? (a | 0x20) == (b | 0x20) : a == b;
    }
    if (all) return text.data() + i;
  }
  return nullptr;
}

class TCountingSink final : public kv::TKStringFinderSink {
 public:
  bool Report(kv::TKStringFinderReport report) override {
    for (const char* p : report.Results) {
      if (p < Begin || p > End) __builtin_trap();
    }
    Count += report.Results.size();
    return true;
  }
  void Terminated(uint64_t) override {}
  const char* Begin = nullptr;
  const char* End = nullptr;
  size_t Count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const kv::TKStringFinderOptions options = data[0] & 3;  // case-sensitive, regular expression
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, split);
  std::string_view textBytes = input.substr(split + 1);
  const bool regex = kv::HasFinderOption(options, kv::ksfoRegex);
  // A regular expression may cost up to its match limit per position: keep its texts short.
  if (regex && textBytes.size() > 256) textBytes = textBytes.substr(0, 256);

  const std::string text(textBytes);
  if (!pattern.empty()) {
    if (kv::TextPosCaseInsensitive(text, pattern, 1) != Reference(text, pattern, true)) __builtin_trap();
    if (kv::TextPosCaseSensitive(text, pattern, 1) != Reference(text, pattern, false)) __builtin_trap();
  }

  auto sink = std::make_shared<TCountingSink>();
  auto shared = kv::TKText::FromString(textBytes);
  sink->Begin = shared->Data();
  sink->End = shared->End();
  kv::TKStringFinderArgs args;
  args.Text = shared;
  args.Pattern = std::string(pattern);
  args.Sink = sink;
  args.Options = options;
  args.Clock = [] { return int64_t(0); };
  kv::TKStringFinder finder(std::move(args));
  finder.Execute();

  std::unique_ptr<kv::TKRegex> compiled;
  int64_t length = 0, step = 0;
  const int64_t at = kv::FindInTextPos(text, pattern, length, step, compiled, true, 1, options);
  if (at < 0 || uint64_t(at) > text.size() + 1 || (at > 0 && step < 1)) __builtin_trap();
  return 0;
}
