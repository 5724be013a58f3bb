#include "viewer/string_finder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "tests/viewer/finder_sinks.h"

namespace kv {
namespace {

using test::Offsets;
using test::TRecordingFinderSink;

constexpr TKStringFinderOptions CaseSensitive = FinderOptionBit(ksfoCaseSensitive);
constexpr TKStringFinderOptions Regex = FinderOptionBit(ksfoRegex);

struct TRun {
  std::vector<TKStringFinderReport> Reports;
  std::vector<int64_t> Offsets;
  bool Invalid = false;
};

// Runs a finder to its end on this thread.
TRun RunFinder(const TKTextRef& text, const std::string& pattern, TKStringFinderOptions options,
               TKMillisecondClock clock = [] { return int64_t(0); }) {
  auto sink = std::make_shared<TRecordingFinderSink>();
  TKStringFinderArgs args;
  args.Text = text;
  args.Pattern = pattern;
  args.Sink = sink;
  args.Options = options;
  args.Clock = std::move(clock);
  TKStringFinder finder(std::move(args));
  finder.Execute();
  TRun run;
  run.Reports = sink->Reports();
  run.Offsets = Offsets(run.Reports, *text);
  run.Invalid = !run.Reports.empty() && run.Reports.back().Invalid;
  EXPECT_EQ(sink->TerminatedIds().size(), 1u);
  EXPECT_EQ(sink->ReportsBeforeTermination(), run.Reports.size()) << "the end notice comes after the last report";
  return run;
}

TRun RunFinder(const std::string& text, const std::string& pattern, TKStringFinderOptions options) {
  return RunFinder(TKText::FromString(text), pattern, options);
}

// The searches' reference: the first start at or after from where every byte matches.
const char* NaiveFind(std::string_view text, std::string_view pattern, size_t from, bool fold) {
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    bool all = true;
    for (size_t j = 0; j < pattern.size() && all; ++j) {
      const unsigned char a = text[i + j], b = pattern[j];
      all = fold ? (a | 0x20) == (b | 0x20) : a == b;
    }
    if (all) return text.data() + i;
  }
  return nullptr;
}

struct TFinderCase {
  const char* Text;
  const char* Pattern;
  TKStringFinderOptions Options;
  std::vector<int64_t> Offsets;
};

template <size_t N>
void ExpectOffsets(const TFinderCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " / " + c.Pattern);
    const TRun run = RunFinder(c.Text, c.Pattern, c.Options);
    EXPECT_EQ(run.Offsets, c.Offsets);
    EXPECT_FALSE(run.Invalid);
  }
}

TEST(StringFinder, PlainSearchesFindOverlappingMatches) {
  const TFinderCase cases[] = {
      {"aaaa", "aa", 0, {0, 1, 2}},
      {"aaaa", "aa", CaseSensitive, {0, 1, 2}},
      {"aaaa", "aa", FinderOptionBit(ksfoWholeWord), {0, 1, 2}},  // carried along, changes nothing
      {"BOOK", "ok", 0, {2}},
      {"BOOK", "ok", CaseSensitive, {}},
      {"book", "ok", 0, {2}},
      {"[x] {X}", "[x", 0, {0, 4}},                 // '[' and '{' differ only in bit 0x20
      {"[1] {1}", "[1]", 0, {0}},                   // no letter: searched exactly
      {"[a] {A}", "[a]", 0, {0, 4}},
      {"@a `A", "@a", 0, {0, 3}},
      {"^a ~A", "^a", 0, {0, 3}},
      {"abcde", "abcde", 0, {0}},                   // ends at the last byte
      {"xabcde", "bcdef", 0, {}},                   // would need one byte more
      {"xxABCDE", "abcde", 0, {2}},
      {"", "a", 0, {}},
  };
  ExpectOffsets(cases);
}

TEST(StringFinder, FoldPairsIncludeHighBytes) {
  // 0xC3 and 0xE3 differ only in bit 0x20, so the case-blind search pairs them too.
  EXPECT_NE(TextPosCaseInsensitive("x\xE3\xA9", "\xC3\xA9", 1), nullptr);
  EXPECT_EQ(TextPosCaseSensitive("x\xE3\xA9", "\xC3\xA9", 1), nullptr);
  EXPECT_NE(TextPosCaseInsensitive("x\xC3\xA9", "\xC3\x89", 1), nullptr);
  EXPECT_EQ(TextPosCaseInsensitive("x\xC3\xA9", "\xC3\xA8", 1), nullptr);
}

TEST(StringFinder, ByteSearchesAgreeWithTheReference) {
  // Long enough texts for the sixteen-at-a-time filter, from an alphabet full of fold pairs.
  std::mt19937 random(7);
  const char alphabet[] = {'a', 'A', 'b', 'B', '[', '{', '@', '`', '\xC3', '\xE3'};
  for (int round = 0; round < 400; ++round) {
    std::string text(random() % 300, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    std::string pattern(1 + random() % 12, ' ');
    for (char& c : pattern) c = alphabet[random() % 4];
    if (round % 3 == 0 && text.size() > pattern.size()) text.replace(text.size() - pattern.size(), pattern.size(), pattern);
    const size_t from = text.empty() ? 0 : random() % text.size();
    SCOPED_TRACE("text " + text + " pattern " + pattern + " from " + std::to_string(from));
    EXPECT_EQ(TextPosCaseInsensitive(text, pattern, int64_t(from) + 1), NaiveFind(text, pattern, from, true));
    EXPECT_EQ(TextPosCaseSensitive(text, pattern, int64_t(from) + 1), NaiveFind(text, pattern, from, false));
  }
}

TEST(StringFinder, FinderFindsEveryMatchOfDenseTexts) {
  // The finder tests sixty-four starts at a time and batches what it finds: every start where
  // the pattern matches comes out once and in order, also at the ends of chunks and batches.
  std::mt19937 random(11);
  const char alphabet[] = {'a', 'A', 'b', '[', '{', '\xC3', '\xE3'};
  auto naiveAll = [](std::string_view text, std::string_view pattern, bool fold) {
    std::vector<int64_t> offsets;
    for (const char* p = NaiveFind(text, pattern, 0, fold); p; p = NaiveFind(text, pattern, p - text.data() + 1, fold))
      offsets.push_back(p - text.data());
    return offsets;
  };
  for (int round = 0; round < 120; ++round) {
    // A few texts reach over a chunk edge; the rest are short.
    const size_t size = round == 0 || round == 61 ? TKStringFinder::ChunkSize + random() % 5000 : random() % 3000;
    std::string text(size, ' ');
    for (char& c : text) c = alphabet[random() % (round % 2 ? 3 : sizeof alphabet)];
    std::string pattern(1 + random() % 4, ' ');
    for (char& c : pattern) c = alphabet[random() % 4];
    for (TKStringFinderOptions options : {TKStringFinderOptions(0), CaseSensitive}) {
      SCOPED_TRACE("size " + std::to_string(size) + " pattern " + pattern + " options " + std::to_string(options));
      const bool fold = options == 0 && HasASCIILetter(pattern);
      EXPECT_EQ(RunFinder(text, pattern, options).Offsets, naiveAll(text, pattern, fold));
    }
  }
}

TEST(StringFinder, ByteSearchesRefuseBadArguments) {
  EXPECT_EQ(TextPosCaseSensitive("abc", "", 1), nullptr);
  EXPECT_EQ(TextPosCaseSensitive("", "a", 1), nullptr);
  EXPECT_EQ(TextPosCaseSensitive("abc", "a", 0), nullptr);
  EXPECT_EQ(TextPosCaseSensitive("abc", "c", 4), nullptr);
  EXPECT_EQ(TextPosCaseInsensitive("abc", "A", 0), nullptr);
  EXPECT_EQ(TextPosCaseInsensitive("abc", "cd", 3), nullptr);
}

TEST(StringFinder, MatchesAcrossChunkEdgesAreFound) {
  // Matches that straddle the edges where the search tests its stop request.
  const size_t chunk = TKStringFinder::ChunkSize;
  std::string text(3 * chunk + 100, '.');
  const std::vector<size_t> at = {chunk - 3, 2 * chunk - 1, 3 * chunk + 95};
  for (size_t offset : at) text.replace(offset, 5, "NeEdL");
  for (TKStringFinderOptions options : {TKStringFinderOptions(0), CaseSensitive}) {
    const TRun run = RunFinder(text, options ? "NeEdL" : "needl", options);
    EXPECT_EQ(run.Offsets, std::vector<int64_t>(at.begin(), at.end()));
  }
  // The regular-expression search looks for match starts in windows of the same size; a match
  // over an edge and one longer than several windows come out as from a search of the whole text.
  std::string tags = text;
  tags.replace(2 * chunk - 2, 4, "<ab>");
  const TRun run = RunFinder(tags, "<[a-z]+>", Regex);
  EXPECT_EQ(run.Offsets, std::vector<int64_t>{int64_t(2 * chunk - 2)});
  std::string longMatch = "x<" + std::string(2 * chunk + 7, 'q') + ">y";
  const TRun longRun = RunFinder(longMatch, "<q+>", Regex);
  EXPECT_EQ(longRun.Offsets, std::vector<int64_t>{1});
}

TEST(StringFinder, ReportsStartBatchesAndEnd) {
  const TRun run = RunFinder("a-a-a", "a", 0);
  ASSERT_EQ(run.Reports.size(), 3u);  // start, the first match at once, the rest at the end
  EXPECT_TRUE(run.Reports[0].Results.empty());
  EXPECT_EQ(run.Reports[0].Progress, 0.0f);
  EXPECT_EQ(run.Reports[1].Results.size(), 1u);
  EXPECT_EQ(run.Reports[2].Results.size(), 2u);
  EXPECT_EQ(run.Reports[2].Progress, 1.0f);
  for (const auto& report : run.Reports) EXPECT_EQ(report.SearchId, run.Reports[0].SearchId);
}

TEST(StringFinder, BatchesFollowTheInjectedClock) {
  // The clock moves 40 ms at every reading. The finder reads it once when it starts, once per
  // match and once after each report, so a batch goes out when more than 100 ms have passed.
  const std::string text = "a.a.a.a.a.a.a";  // 7 matches
  int64_t now = 0;
  TKMillisecondClock clock = [&now] { return now += 40; };
  const TRun plain = RunFinder(TKText::FromString(text), "a", 0, clock);
  std::vector<size_t> sizes;
  for (const auto& report : plain.Reports) sizes.push_back(report.Results.size());
  // Start (reads 40); match 1 at once (reads 80, then 120); 2 (160), 3 (200), 4 (240, more
  // than 100 after 120: report, reads 280); 5 (320), 6 (360), 7 (400: report); the final
  // report is empty.
  EXPECT_EQ(sizes, (std::vector<size_t>{0, 1, 3, 3, 0}));
  EXPECT_FLOAT_EQ(plain.Reports[2].Progress, 6.0f / 13.0f);  // at match 4's offset

  // The regular-expression search does not send its first match at once.
  now = 0;
  const TRun regex = RunFinder(TKText::FromString(text), "a", Regex, clock);
  sizes.clear();
  for (const auto& report : regex.Reports) sizes.push_back(report.Results.size());
  // start (reads 40); matches 1 (80), 2 (120), 3 (160 > 140: report, reads 200); 4 (240), 5
  // (280), 6 (320 > 300: report, reads 360); 7 (400) waits for the end.
  EXPECT_EQ(sizes, (std::vector<size_t>{0, 3, 3, 1}));
}

TEST(StringFinder, RegularExpressions) {
  const TFinderCase cases[] = {
      {"aaaa", "aa", Regex, {0, 1, 2}},                    // restarts one byte after the start
      {"Ab ab", "ab", Regex, {0, 3}},                      // case-blind by default
      {"Ab ab", "ab", Regex | CaseSensitive, {3}},
      {"xxy", "x.*(y)", Regex, {0}},                       // restarts after the last group's start
      {"xxy", "x.*y", Regex, {0, 1}},
      {"abab", "a(b)", Regex, {0, 2}},
      {"aaa", "a(x)?", Regex, {0, 1, 2}},                  // an absent last group still advances
      {"aaa", "(x?)", Regex, {0, 1, 2, 3}},                // empty matches, one per position
      {"a\xFF\xFE" "b\xC3", "b", Regex, {3}},              // invalid UTF-8 in the text
      {"\xFF\xC3\xA9\xE9", "\xC3\xA9", Regex, {1}},
      {"\xFF" "a\xFF", "a.", Regex, {}},                   // '.' takes no invalid byte
      {"x\xE2\x82\xAC" "y", "x.y", Regex, {0}},            // but a whole character
  };
  ExpectOffsets(cases);
}

TEST(StringFinder, InvalidExpressionGivesTheStartAndEndReportsOnly) {
  const TRun run = RunFinder("abc(", "(", Regex);
  ASSERT_EQ(run.Reports.size(), 2u);
  EXPECT_FALSE(run.Reports[0].Invalid);
  EXPECT_TRUE(run.Reports[1].Invalid);
  EXPECT_EQ(run.Reports[1].Progress, 1.0f);
  EXPECT_TRUE(run.Offsets.empty());
}

TEST(StringFinder, CatastrophicPatternEndsAtTheMatchLimit) {
  const std::string text = std::string(40, 'a') + "b";
  const auto started = std::chrono::steady_clock::now();
  const TRun run = RunFinder(text, "(a|aa)+$", Regex);
  EXPECT_TRUE(run.Invalid);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The painter's one-shot search gives up the same way.
  std::unique_ptr<TKRegex> regex;
  int64_t length = 0;
  const char* end = nullptr;
  EXPECT_EQ(RegexFind(text, "(a|aa)+$", length, end, regex, true, 1, false), nullptr);
  // The kept expression remembers it, so the next painted row does not pay again: it fails at
  // once even on a row it would match.
  ASSERT_NE(regex, nullptr);
  EXPECT_EQ(RegexFind("aa", "(a|aa)+$", length, end, regex, true, 1, false), nullptr);
  std::unique_ptr<TKRegex> fresh;
  EXPECT_NE(RegexFind("aa", "(a|aa)+$", length, end, fresh, true, 1, false), nullptr);
}

// The restart rule as one search of the whole text per match, the reference of the finder's
// regular-expression search: starts in order, and whether the engine gave up on its limit.
struct TRegexStarts {
  std::vector<int64_t> Offsets;
  bool Invalid = false;
};

TRegexStarts ReferenceRegexStarts(std::string_view text, const std::string& pattern, bool caseSensitive) {
  TRegexStarts starts;
  std::unique_ptr<TKRegex> regex = TKRegex::Compile(pattern, caseSensitive);
  if (!regex) return {{}, true};
  for (size_t from = 0; from <= text.size();) {
    const TKRegex::TKRegexResult result = regex->Match(text.data(), text.size(), from);
    if (result == TKRegex::krrNoMatch) break;
    if (result != TKRegex::krrMatch) {
      starts.Invalid = true;
      break;
    }
    starts.Offsets.push_back(int64_t(regex->MatchStart()));
    from = std::max(regex->LastGroupStart() + 1, regex->MatchStart() + 1);
  }
  return starts;
}

TEST(StringFinder, OrderFreeStartsAreRecognized) {
  // True only where the order the matcher tries its choices in cannot decide whether a start
  // has a match; a false for a harmless pattern only costs speed, a true for one of the
  // others would change results.
  const struct {
    const char* Pattern;
    bool OrderFree;
  } cases[] = {
      {"\\w+", true},
      {"[0-9]+", true},
      {"[A-Za-z0-9+/]+=*", true},
      {".+", true},
      {"(?i)[a-z]+?", true},
      {"(?:ab|a)+(?-i:x)?", true},
      {"(?<=a)\\w+(?=\\d)(?!x)(?<!y)", true},
      {"[[:alpha:]]+\\p{L}+\\x{41}+", true},
      {"[]+]+[^]a]", true},            // a first ']' is a member of its class
      {"\\Q(?>a++\\E\\d+", true},       // quoted bytes are literal
      {"[(?>]+[\\]+]", true},
      {"a(?#(?>)+", true},
      {"(?|a|b)(?^)(?mnsJU)", true},
      {"\\++", true},                   // an escaped '+' is repeated, not made possessive
      {"\\\\++", false},                // an escaped '\' is
      {"(?>a+)b", false},
      {"a++", false},
      {"a*+", false},
      {"a?+", false},
      {"a{2}+", false},
      {"[a-z]++", false},
      {"(?:ab)++", false},
      {"a\\Kb", false},
      {"(*COMMIT)a", false},
      {"(*atomic:a+)", false},
      {"(*UTF)a", false},
      {"(?C1)a", false},
      {"(?R)?a", false},
      {"(?(?=a)a|b)", false},
      {"(?*a)b", false},
      {"(?<*a)b", false},
      {"\\R+", false},
      {"\\X+", false},
      {"\\g{-1}", false},
      {"(?x)a+ +", false},
      {"(?-x)a", false},
      {"(?<name>a)", false},
      {"[(?#](?>a)", false},            // the class holds "(?#": no comment starts there
      {"(?#\\Q)(?>a)", false},          // a comment ends at its ')', whatever it holds
      {"\\c\\(?>a)", false},            // \c takes the backslash
      {"[[:alpha](?>a):]]", false},     // a class this scan cannot be sure of
      {"[\\Q]\\E]", false},
      {"a\\", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasOrderFreeStarts(c.Pattern), c.OrderFree) << c.Pattern;
}

TEST(StringFinder, RunsOfMatchesGiveEveryStart) {
  // Each start of a long run has a match running to the run's end; the finder gives every
  // start where a match begins, as one search per start would, including starts inside
  // characters that no match takes and empty matches.
  std::string eAcute;
  for (int i = 0; i < 50; ++i) eAcute += "\xC3\xA9";
  std::vector<int64_t> everyOther;
  for (int64_t i = 0; i < 100; i += 2) everyOther.push_back(i);
  std::vector<int64_t> digits(1000);
  for (int64_t i = 0; i < 1000; ++i) digits[size_t(i)] = i + 1;
  std::vector<int64_t> emptyToo(digits);
  emptyToo.insert(emptyToo.begin(), 0);
  emptyToo.push_back(1001);
  emptyToo.push_back(1002);
  const std::string number = "x" + std::string(1000, '7') + "y";
  const struct {
    std::string Text;
    const char* Pattern;
    TKStringFinderOptions Options;
    std::vector<int64_t> Offsets;
  } cases[] = {
      {number, "[0-9]+", Regex, digits},
      {number, "\\d+(?=y)", Regex, digits},
      {number, "(?<=[x7])7+", Regex, digits},
      {number, "7*", Regex, emptyToo},  // an empty match at every other start, and at the end
      {eAcute, ".+", Regex, everyOther},
      {eAcute, "\xC3\x89+", Regex, everyOther},  // folded
      {eAcute, "\xC3\x89+", Regex | CaseSensitive, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pattern);
    const TRun run = RunFinder(c.Text, c.Pattern, c.Options);
    EXPECT_EQ(run.Offsets, c.Offsets);
    EXPECT_FALSE(run.Invalid);
  }
}

TEST(StringFinder, RegexStartsAgreeWithOneSearchPerStart) {
  // Random expressions (runs, groups, alternations, lookarounds, case and UTF-8) over texts
  // with long runs: the finder gives the starts, in order, that one search per next start
  // gives, and gives up where that does.
  std::mt19937 random(23);
  const char* const atoms[] = {"a", "b", "A", "\\w", "\\d", "\\s", ".", "[a-c]", "[^b]", "\xC3\xA9", "(?i:B)",
                               "[[:alpha:]]", "\\p{L}", "1"};
  const char* const quantifiers[] = {"", "", "+", "*", "?", "{2,}", "+?", "*?", "{1,3}"};
  // Repeated groups of repetitions reach the match limit soon: groups repeat a bounded number
  // of times.
  const char* const groupQuantifiers[] = {"", "", "?", "??", "{1,3}", "{2}"};
  const char* const runs[] = {"a", "b", "A", "1", " ", "\xC3\xA9", "ab", "\xFF"};
  auto piece = [&](int depth, auto&& self) -> std::string {
    switch (random() % (depth > 1 ? 2 : 7)) {
      case 0:
      case 1: return std::string(atoms[random() % std::size(atoms)]) + quantifiers[random() % std::size(quantifiers)];
      case 2:
        return "(?:" + self(depth + 1, self) + "|" + self(depth + 1, self) + ")" +
               groupQuantifiers[random() % std::size(groupQuantifiers)];
      case 3: return "(" + self(depth + 1, self) + ")" + groupQuantifiers[random() % std::size(groupQuantifiers)];
      case 4: return std::string(random() % 2 ? "(?=" : "(?!") + self(depth + 1, self) + ")";
      case 5: return std::string(random() % 2 ? "(?<=" : "(?<!") + atoms[random() % std::size(atoms)] + ")";
      default: return std::string(random() % 2 ? "\\b" : "$");
    }
  };
  int gaveUp = 0;
  for (int round = 0; round < 300; ++round) {
    std::string pattern;
    for (uint32_t n = 1 + random() % 3; n > 0; --n) pattern += piece(0, piece);
    if (random() % 5 == 0) pattern = "(?i)" + pattern;
    std::string text;
    while (text.size() < 200 + random() % 400) {
      const std::string run = runs[random() % std::size(runs)];
      for (uint32_t n = random() % 3 ? 1 + random() % 4 : 20 + random() % 80; n > 0; --n) text += run;
    }
    for (TKStringFinderOptions options : {Regex, Regex | CaseSensitive}) {
      SCOPED_TRACE("pattern " + pattern + " options " + std::to_string(options) + " text " + text);
      const TRegexStarts expected = ReferenceRegexStarts(text, pattern, HasFinderOption(options, ksfoCaseSensitive));
      const TRun run = RunFinder(text, pattern, options);
      if (expected.Invalid) {
        // Repeated groups of repetitions can reach the match limit. The finder's windows of
        // starts split such a search into calls that may each stay within it: it then finds
        // at least what the reference found before giving up.
        ++gaveUp;
        ASSERT_GE(run.Offsets.size(), expected.Offsets.size());
        EXPECT_TRUE(std::equal(expected.Offsets.begin(), expected.Offsets.end(), run.Offsets.begin()));
        continue;
      }
      EXPECT_EQ(run.Offsets, expected.Offsets);
      EXPECT_FALSE(run.Invalid);
    }
  }
  EXPECT_LT(gaveUp, 30) << "most expressions are compared in full";
}

TEST(StringFinder, StopInARunOfMatchesEndsTheSearch) {
  // Every byte starts a match, and the clock makes a report due at every reading (one per
  // match): a sink that refuses a batch inside the run ends the search at the next start.
  constexpr int64_t Size = 20'000;
  auto found = [](int64_t refusedFrom) {
    auto sink = std::make_shared<TRecordingFinderSink>();
    TKStringFinderArgs args;
    args.Text = TKText::FromString(std::string(size_t(Size), '5'));
    args.Pattern = "[0-9]+";
    args.Sink = sink;
    args.Options = Regex;
    int64_t readings = 0;
    args.Clock = [&] {
      if (++readings >= refusedFrom) sink->SetAccept(false);
      return readings * 1000;
    };
    TKStringFinder finder(std::move(args));
    finder.Execute();
    int64_t results = 0;
    for (const auto& report : sink->Reports()) results += int64_t(report.Results.size());
    return results;
  };
  EXPECT_EQ(found(INT64_MAX), Size) << "all found while reports are accepted";
  // The start's reading, then two per match (the report's and the one after it).
  const int64_t stopped = found(2 * 100 + 2);
  EXPECT_GE(stopped, 100);
  EXPECT_LE(stopped, 101) << "the refused batch, and at most the start tried with it";
}

TEST(StringFinder, FindInTextForPainting) {
  std::unique_ptr<TKRegex> regex;
  int64_t length = -1, step = -1;
  EXPECT_EQ(FindInTextPos("abc", "b", length, step, regex, false, 1, 0), 2);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(FindInTextPos("abc", "x", length, step, regex, false, 1, 0), 0);
  EXPECT_EQ(step, 0);
  // The finder's case rule: a letter-free pattern is exact in both, so "[1]" never boxes "{1}".
  EXPECT_EQ(FindInTextPos("{1}", "[1]", length, step, regex, false, 1, 0), 0);
  EXPECT_EQ(FindInTextPos("{A}", "[a]", length, step, regex, false, 1, 0), 1);
  EXPECT_EQ(FindInTextPos("BOOK", "ok", length, step, regex, false, 1, CaseSensitive), 0);

  EXPECT_EQ(FindInTextPos("xabcd", "a(b)c", length, step, regex, true, 1, Regex), 2);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(step, 2);  // the last group starts one byte into the match
  ASSERT_NE(regex, nullptr) << "kept for the next call";
  // A kept expression is used as compiled, whatever pattern the call names.
  EXPECT_EQ(FindInTextPos("zzabc", "zz", length, step, regex, true, 1, Regex), 3);
  regex.reset();
  EXPECT_EQ(FindInTextPos("xaby", "a(y)?", length, step, regex, false, 1, Regex), 2);
  EXPECT_EQ(step, 1);  // no group in the match: never below 1
  EXPECT_EQ(regex, nullptr) << "not kept";
  EXPECT_EQ(FindInTextPos("abc", "(", length, step, regex, true, 1, Regex), 0);
  EXPECT_EQ(FindInTextPos("abab", "ab", length, step, regex, false, 2, Regex), 3);  // from is 1-based
}

TEST(StringFinder, ThreadReportsCarryTheSearchIdAndKeepTheText) {
  auto sink = std::make_shared<TRecordingFinderSink>();
  TKTextRef text = TKText::FromString("one two one two one");
  std::weak_ptr<const TKText> watch = text;
  TKStringFinderArgs args;
  args.Text = std::move(text);
  args.Pattern = "one";
  args.Sink = sink;
  const TKThreadHandle handle = TKStringFinder::Create(std::move(args));
  ASSERT_TRUE(sink->WaitTerminated());
  EXPECT_TRUE(watch.expired()) << "the finder released the only reference before its end notice";
  const auto reports = sink->Reports();
  size_t count = 0;
  for (const auto& report : reports) {
    EXPECT_EQ(report.SearchId, handle.Id);
    count += report.Results.size();
  }
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(reports.back().Progress, 1.0f);
  EXPECT_EQ(sink->TerminatedIds(), std::vector<uint64_t>{handle.Id});

  auto otherSink = std::make_shared<TRecordingFinderSink>();
  TKStringFinderArgs other;
  other.Text = TKText::FromString("x");
  other.Pattern = "x";
  other.Sink = otherSink;
  EXPECT_NE(TKStringFinder::Create(std::move(other)).Id, handle.Id);
  ASSERT_TRUE(otherSink->WaitTerminated());
}

// Holds the start report until the test lets it go, so a stop arrives at a known point.
class TGateSink final : public TKStringFinderSink {
 public:
  bool Report(TKStringFinderReport report) override {
    if (m_reports++ == 0) {
      m_started.store(true);
      while (!m_open.load()) std::this_thread::yield();
    }
    m_results += report.Results.size();
    m_lastProgress = report.Progress;
    return true;
  }
  void Terminated(uint64_t) override { m_ended.store(true); }
  std::atomic<bool> m_started{false}, m_open{false}, m_ended{false};
  int m_reports = 0;
  size_t m_results = 0;
  float m_lastProgress = 0;
};

TEST(StringFinder, StoppedSearchEndsWithItsFinalReport) {
  for (TKStringFinderOptions options : {TKStringFinderOptions(0), Regex}) {
    auto sink = std::make_shared<TGateSink>();
    TKStringFinderArgs args;
    args.Text = TKText::FromString(std::string(1 << 20, 'e'));
    args.Pattern = "e";
    args.Sink = sink;
    args.Options = options;
    const TKThreadHandle handle = TKStringFinder::Create(std::move(args));
    while (!sink->m_started.load()) std::this_thread::yield();
    handle.Terminate();
    sink->m_open.store(true);
    while (!sink->m_ended.load()) std::this_thread::yield();
    EXPECT_EQ(sink->m_reports, 2);  // start and final
    EXPECT_EQ(sink->m_results, 0u);
    EXPECT_EQ(sink->m_lastProgress, 1.0f);
  }
}

TEST(StringFinder, SinkRefusingReportsStopsTheSearch) {
  auto sink = std::make_shared<TRecordingFinderSink>();
  sink->SetAccept(false);
  TKStringFinderArgs args;
  args.Text = TKText::FromString(std::string(1000, 'e'));
  args.Pattern = "e";
  args.Sink = sink;
  args.Clock = [] { return int64_t(0); };
  TKStringFinder finder(std::move(args));
  finder.Execute();
  const auto reports = sink->Reports();
  ASSERT_EQ(reports.size(), 2u) << "start refused: no match is looked for, the final report still comes";
  EXPECT_TRUE(reports[1].Results.empty());
}


TEST(StringFinder, ResultsGoToTheStoreWithTheClockReadEverLessOften) {
  // 200,000 matches and a clock that never moves: a reading per match would be wasted work.
  const TKTextRef text = TKText::FromString(std::string(200'000, 'e'));
  auto sink = std::make_shared<TRecordingFinderSink>();
  auto store = std::make_shared<TKResultBlocks>(int64_t(text->Size()) + 1);
  int64_t readings = 0;
  TKStringFinderArgs args;
  args.Text = text;
  args.Pattern = "e";
  args.Sink = sink;
  args.Store = store;
  args.Clock = [&readings] { return ++readings, int64_t(0); };
  TKStringFinder finder(std::move(args));
  finder.Execute();
  int64_t stored = 0;
  for (const auto& report : sink->Reports()) {
    EXPECT_TRUE(report.Results.empty()) << "the results are in the store";
    stored += report.Stored;
  }
  ASSERT_EQ(stored, 200'000);
  ASSERT_EQ(store->Size(), 200'000);
  for (int64_t i = 0; i < stored; i += 997) ASSERT_EQ((*store)[i], text->Data() + i);
  EXPECT_LT(readings, 200'000 / 100);
}

TEST(StringFinder, PolledExpressionMatchesAsThePlainOneAndStops) {
  struct Case {
    const char* pattern;
    std::string text;
  } cases[] = {
      {"a(b+)c", "xxabbbc abc ac"},
      {"(?:\\w|\\s)+y", "some words and a key"},
      {"[0-9]{3,}", "1 22 333 4444"},
      {"^$", ""},
  };
  for (const Case& c : cases) {
    auto plain = TKRegex::Compile(c.pattern, false);
    TStopFlag stop;
    auto polled = TKRegex::Compile(c.pattern, false, nullptr, &stop);
    ASSERT_TRUE(plain && polled) << c.pattern;
    for (size_t from = 0; from <= c.text.size(); ++from) {
      const auto expected = plain->Match(c.text.data(), c.text.size(), from);
      ASSERT_EQ(polled->Match(c.text.data(), c.text.size(), from), expected) << c.pattern << " from " << from;
      if (expected == TKRegex::krrMatch) {
        EXPECT_EQ(polled->MatchStart(), plain->MatchStart());
        EXPECT_EQ(polled->MatchEnd(), plain->MatchEnd());
        EXPECT_EQ(polled->LastGroupStart(), plain->LastGroupStart());
      }
    }
  }
  // One long attempt: the repetition runs over all the words before it reaches the "y" at the
  // end. A stop ends the call from inside, not after the attempt.
  std::string words;
  while (words.size() < 200'000) words += "alpha beta gamma ";
  words += 'y';
  TStopFlag stop;
  auto polled = TKRegex::Compile("(?:\\w|\\s)+y", false, nullptr, &stop);
  stop.Request();
  EXPECT_EQ(polled->Match(words.data(), words.size(), 0), TKRegex::krrStopped);
}

TEST(StringFinder, CallsDeeperThanTheFastStackFindWhatTheFullStackFinds) {
  // Each match runs over 20,000 bytes of words, more than the finder's fast expression has
  // stack for: the finder repeats those calls with the full stack and finds the same matches.
  std::string text;
  for (int segment = 0; segment < 3; ++segment) {
    text += "x";
    const size_t end = text.size() + 20'000;
    while (text.size() < end) text += "alpha beta gamma ";
    text += "y.";
  }
  const std::string pattern = "x(?:\\w|\\s)+y";
  auto fast = TKRegex::Compile(pattern, false, nullptr, nullptr, TKStringFinder::FastJITStackSize);
  ASSERT_TRUE(fast);
  ASSERT_EQ(fast->Match(text.data(), text.size(), 0), TKRegex::krrOutOfStack) << "the case must need more stack";
  EXPECT_EQ(fast->Match("x y", 3, 0), TKRegex::krrMatch) << "running out of stack leaves the expression usable";
  std::vector<int64_t> expected;
  std::unique_ptr<TKRegex> full;
  int64_t length = 0;
  const char* end = nullptr;
  for (int64_t from = 1; const char* match = RegexFind(text, pattern, length, end, full, true, from, false);)
    expected.push_back(match - text.data()), from = match - text.data() + 2;
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(RunFinder(text, pattern, Regex).Offsets, expected);
}

TEST(StringFinder, StopInsideAChunkOfDenseMatchesEndsTheChunk) {
  // One chunk of matches only: the sink refuses the first batch, and the search must not run
  // on to the chunk's end before it looks at the stop request.
  class TRefusingSink final : public TKStringFinderSink {
   public:
    bool Report(TKStringFinderReport report) override {
      Results += int64_t(report.Results.size());
      return ++Reports < 2;
    }
    void Terminated(uint64_t) override {}
    int Reports = 0;
    int64_t Results = 0;
  };
  auto sink = std::make_shared<TRefusingSink>();
  TKStringFinderArgs args;
  args.Text = TKText::FromString(std::string(TKStringFinder::ChunkSize, 'e'));
  args.Pattern = "e";
  args.Sink = sink;
  args.Clock = [] { return int64_t(0); };
  TKStringFinder finder(std::move(args));
  finder.Execute();
  EXPECT_EQ(sink->Reports, 3);  // start, the refused first match, the final report
  EXPECT_LE(sink->Results, 1 + 1024);
}

}  // namespace
}  // namespace kv
