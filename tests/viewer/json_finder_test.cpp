/*
 * Tests for TKJSONFinder, checking which reports it sends and how it behaves when stopped. With
 * the path option set it selects JSON values by a path expression, and without it it searches
 * plain text. RunPath runs one search synchronously through Execute on a single recording sink. It
 * returns the reports and the byte offsets of their results. The stop test and the registration
 * test instead start a thread and wait on the sink's Terminated.
 */
#include "viewer/json_finder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/viewer/finder_sinks.h"

namespace kv {
namespace {

using test::Offsets;
using test::TRecordingFinderSink;

// Sets the option bit that makes the pattern a path expression rather than literal text.
constexpr TKStringFinderOptions PathOption = FinderOptionBit(ksfoPath);

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TPathRun {
  std::vector<TKStringFinderReport> Reports;
  std::vector<int64_t> Offsets;
};

TPathRun RunPath(const std::string& document, const std::string& expression, TKMillisecondClock clock = {}) {
  auto text = TKText::FromString(document);
  auto sink = std::make_shared<TRecordingFinderSink>();
  TKStringFinderArgs args;
  args.Text = text;
  args.Pattern = expression;
  args.Sink = sink;
  args.Options = PathOption;
  // With no clock from the caller, the finder sees a time fixed at 0, so the reports a test counts
  // do not depend on how long the walk takes.
  args.Clock = clock ? clock : [] { return int64_t(0); };
  TKJSONFinder finder(std::move(args));
  finder.Execute();
  return {sink->Reports(), Offsets(sink->Reports(), *text)};
}

TEST(JSONFinder, PathMatchesAreReportedFirstAtOnceThenInBatches) {
  const std::string doc = R"({"id":1,"x":{"id":2},"y":[{"id":3}]})";
  const TPathRun run = RunPath(doc, "$..id");
  // The offsets are of the values, not the names: in {"id":1,... the value 1 sits at byte 6, after
  // {"id": takes bytes 0 to 5.
  EXPECT_EQ(run.Offsets, (std::vector<int64_t>{6, 18, 32}));
  ASSERT_EQ(run.Reports.size(), 3u);  // start, first match, the rest with the final report
  EXPECT_EQ(run.Reports[1].Results.size(), 1u);
  EXPECT_EQ(run.Reports[1].Progress, 0.0f) << "progress stays 0 until the end";
  EXPECT_EQ(run.Reports[2].Results.size(), 2u);
  EXPECT_EQ(run.Reports[2].Progress, 1.0f);
  EXPECT_FALSE(run.Reports[2].Invalid);
}

TEST(JSONFinder, StopWhileSkippingOneHugeItemEndsPromptly) {
  // The second item is nearly the whole document: the walk skips it in one go right after the
  // first match, and the stop comes while it does.
  std::string doc = "[1, [";
  while (doc.size() < (24u << 20)) doc += "{\"k\":\"value\",\"n\":[1,2]},";
  // Ends the inner array with a last item 0 after the trailing comma, then adds the third
  // top-level item 2. "$[*]" therefore yields three items: 1 at offset 1, the huge array at offset
  // 4, and 2 at the very end.
  doc += "0], 2]";
  const TKTextRef text = TKText::FromString(doc);
  auto args = [&text](std::shared_ptr<TRecordingFinderSink> sink) {
    TKStringFinderArgs a;
    a.Text = text;
    a.Pattern = "$[*]";
    a.Sink = std::move(sink);
    a.Options = PathOption;
    return a;
  };
  auto whole = std::make_shared<TRecordingFinderSink>();
  auto start = std::chrono::steady_clock::now();
  TKJSONFinder(args(whole)).Execute();
  // The time of an uninterrupted walk, used as the baseline that the stop latency is measured
  // against.
  const double full = SecondsSince(start);
  EXPECT_EQ(Offsets(whole->Reports(), *text).size(), 3u);

  // A machine too busy to keep to the bound once gets a few more tries.
  bool stoppedPromptly = false;
  double latency = 0;
  for (int attempt = 0; attempt < 5 && !stoppedPromptly; ++attempt) {
    auto sink = std::make_shared<TRecordingFinderSink>();
    const TKThreadHandle handle = TKJSONFinder::Create(args(sink));
    auto matched = [&sink] {
      for (const auto& report : sink->Reports())
        if (!report.Results.empty()) return true;
      return false;
    };
    while (!matched()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Timing starts only once a result has been seen, so the latency covers just the stop itself.
    start = std::chrono::steady_clock::now();
    handle.Terminate();
    ASSERT_TRUE(sink->WaitTerminated());
    latency = SecondsSince(start);
    // The final report still comes, as after any stop, with the one match found before it.
    const auto reports = sink->Reports();
    // At least the start report, the first match and the final report.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.back().Progress, 1.0f);
    EXPECT_FALSE(reports.back().Invalid);
    // A prompt stop means that only item 1 at offset 1 was reported, and that the stop took under
    // half a full walk. For example, a full walk of 2 s needs a latency below 1 s.
    stoppedPromptly = Offsets(reports, *text) == std::vector<int64_t>{1} && latency < full / 2;
  }
  EXPECT_TRUE(stoppedPromptly) << "stopped after " << latency << " s; the whole walk takes " << full << " s";
}

TEST(JSONFinder, RejectedPathsMarkTheSearchInvalid) {
  // These fail at different stages: bad syntax throws while parsing, "$" parses to no steps, and a
  // zero slice step throws only when the walk reaches the range. Each case still ends as an
  // invalid search.
  for (const char* expression : {"$.a b", "$", "abc", "$[0:3:0]"}) {
    SCOPED_TRACE(expression);
    const TPathRun run = RunPath("[1,2,3]", expression);
    // The start report, then the final one marked Invalid.
    ASSERT_EQ(run.Reports.size(), 2u);
    EXPECT_TRUE(run.Reports[1].Invalid);
    EXPECT_TRUE(run.Offsets.empty());
  }
}

TEST(JSONFinder, WithoutThePathOptionItSearchesText) {
  auto text = TKText::FromString(R"({"a":"$.a"})");
  auto sink = std::make_shared<TRecordingFinderSink>();
  TKStringFinderArgs args;
  args.Text = text;
  // Without PathOption the pattern is literal text, found inside the string value: {"a":" takes
  // bytes 0 to 5, so "$.a" starts at 6.
  args.Pattern = "$.a";
  args.Sink = sink;
  TKJSONFinder finder(std::move(args));
  finder.Execute();
  EXPECT_EQ(Offsets(sink->Reports(), *text), std::vector<int64_t>{6});
}

TEST(JSONFinder, RegisteredForJSONOnly) {
  // Registration fills the kfJSON slot of FinderClasses, and the loop below checks that the other
  // formats stay empty.
  RegisterJSONFinder();
  EXPECT_NE(FinderClasses[kfJSON], nullptr);
  for (TKFormat format : {kfNone, kfUnknown, kfXML}) EXPECT_EQ(FinderClasses[format], nullptr);

  auto sink = std::make_shared<TRecordingFinderSink>();
  TKStringFinderArgs args;
  args.Text = TKText::FromString(R"([{"u":{"name":"a"}},{"u":{"name":"b"}}])");
  args.Pattern = "$[*].u.name";
  args.Sink = sink;
  args.Options = PathOption;
  // The registered factory starts a thread and returns its handle; every report carries the
  // handle's Id as its SearchId.
  const TKThreadHandle handle = FinderClasses[kfJSON](std::move(args));
  ASSERT_TRUE(sink->WaitTerminated());
  size_t count = 0;
  for (const auto& report : sink->Reports()) {
    EXPECT_EQ(report.SearchId, handle.Id);
    count += report.Results.size();
  }
  EXPECT_EQ(count, 2u);

  // Unregistering empties the slot again, so later tests see no JSON finder.
  UnregisterJSONFinder();
  EXPECT_EQ(FinderClasses[kfJSON], nullptr);
}

}  // namespace
}  // namespace kv
