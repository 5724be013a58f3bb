// The regular-expression finder's match starts against a plain loop of searches, one per next
// start by the restart rule, and the shortest form of an order-free expression against the
// pattern as written at every start. The first byte selects the case, the second how many times
// the text repeats (so that runs of matches grow long), the pattern runs to the first line feed,
// the text is the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/string_finder.h"

namespace {

// The restart rule with one search of the whole text per match: after a match, the next search
// starts one byte after the start of the last group (of the match without groups), and never
// before one byte after the match start.
struct TReference {
  std::vector<size_t> Starts;
  bool Invalid = false;
};

TReference ReferenceLoop(kv::TKRegex& regex, std::string_view text) {
  TReference reference;
  for (size_t from = 0; from <= text.size();) {
    const kv::TKRegex::TKRegexResult result = regex.Match(text.data(), text.size(), from);
    if (result == kv::TKRegex::krrNoMatch) break;
    if (result != kv::TKRegex::krrMatch) {
      reference.Invalid = true;
      break;
    }
    reference.Starts.push_back(regex.MatchStart());
    from = std::max(regex.LastGroupStart() + 1, regex.MatchStart() + 1);
  }
  return reference;
}

class TStartsSink final : public kv::TKStringFinderSink {
 public:
  bool Report(kv::TKStringFinderReport report) override {
    for (const char* p : report.Results) {
      if (p < Begin || p > Begin + Size) __builtin_trap();
      Starts.push_back(size_t(p - Begin));
    }
    Invalid = report.Invalid;
    return true;
  }
  void Terminated(uint64_t) override {}
  const char* Begin = nullptr;
  size_t Size = 0;
  std::vector<size_t> Starts;
  bool Invalid = false;
};

// The search's texts stay short: a start may cost up to the match limit.
constexpr size_t MaxText = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool caseSensitive = (data[0] & 1) != 0;
  const size_t repeats = 1 + data[1] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string pattern(input.substr(0, split));
  const std::string_view piece = input.substr(split + 1);
  std::string text;
  for (size_t i = 0; i < repeats && text.size() < MaxText; ++i) text += piece;
  if (text.size() > MaxText) text.resize(MaxText);

  std::unique_ptr<kv::TKRegex> regex = kv::TKRegex::Compile(pattern, caseSensitive);
  const TReference reference = regex ? ReferenceLoop(*regex, text) : TReference{{}, true};

  // Wherever the finder would try the shortest form, it must match at exactly the starts where
  // the pattern does (a start where either gives up on a limit proves nothing).
  if (regex && regex->GroupCount() == 0 && kv::HasOrderFreeStarts(pattern)) {
    std::unique_ptr<kv::TKRegex> full = kv::TKRegex::Compile(pattern, caseSensitive);
    std::unique_ptr<kv::TKRegex> shortest = kv::TKRegex::Compile(pattern, caseSensitive, nullptr, nullptr,
                                                                 kv::TKRegex::JITStackSize, true);
    if (!full || !shortest) __builtin_trap();
    for (size_t at = 0; at <= text.size(); ++at) {
      const auto a = full->Match(text.data(), text.size(), at, at);
      const auto b = shortest->Match(text.data(), text.size(), at, at);
      if (a == kv::TKRegex::krrFailed || b == kv::TKRegex::krrFailed) break;
      if (a != b) __builtin_trap();
      if (a == kv::TKRegex::krrMatch && (full->MatchStart() != at || shortest->MatchStart() != at)) __builtin_trap();
    }
  }

  auto sink = std::make_shared<TStartsSink>();
  auto shared = kv::TKText::FromString(text);
  sink->Begin = shared->Data();
  sink->Size = shared->Size();
  kv::TKStringFinderArgs args;
  args.Text = shared;
  args.Pattern = pattern;
  args.Sink = sink;
  args.Options = kv::FinderOptionBit(kv::ksfoRegex) | (caseSensitive ? kv::FinderOptionBit(kv::ksfoCaseSensitive) : 0);
  args.Clock = [] { return int64_t(0); };
  kv::TKStringFinder finder(std::move(args));
  finder.Execute();

  if (!regex) {
    if (!sink->Invalid || !sink->Starts.empty()) __builtin_trap();
  } else if (!reference.Invalid) {
    if (sink->Invalid || sink->Starts != reference.Starts) __builtin_trap();
  } else {
    // The loop gave up on its match limit. The finder searches its starts in windows that
    // follow the time a call takes, and a call over fewer starts may stay within the limit: it
    // finds at least what the loop found before it gave up, in the same order.
    if (sink->Starts.size() < reference.Starts.size() ||
        !std::equal(reference.Starts.begin(), reference.Starts.end(), sink->Starts.begin()))
      __builtin_trap();
  }
  return 0;
}
