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
using test::TRecordingInfoSink;

constexpr TKStringFinderOptions PathOption = FinderOptionBit(ksfoPath);

bool Count(const std::string& text, TKJSONInfo& info) {
  return TKJSONInfoThread::CountJSON(text.data(), text.data() + text.size(), info);
}

TKJSONInfo Info(int64_t count, int64_t objects, int64_t arrays, int64_t strings, int64_t numbers,
                int64_t booleans, int64_t nulls) {
  return TKJSONInfo{count, objects, arrays, strings, numbers, booleans, nulls};
}

TEST(JSONInfo, CountsMembersItemsAndValues) {
  const std::pair<const char*, TKJSONInfo> cases[] = {
      {R"({"a":1,"b":[true,null]})", Info(4, 0, 1, 0, 1, 1, 1)},
      {"[{},{}]", Info(2, 2, 0, 0, 0, 0, 0)},
      {"{}", Info(0, 0, 0, 0, 0, 0, 0)},
      {" [ \r\n] ", Info(0, 0, 0, 0, 0, 0, 0)},
      {R"(  x [ "s", -1, .5, False, Null, [], {"k": "v\"]"} ] trailing)", Info(8, 1, 1, 2, 2, 1, 1)},
      {"{'single': 1, bare = 2, $d: T}", Info(3, 0, 0, 0, 2, 1, 0)},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    TKJSONInfo info;
    ASSERT_TRUE(Count(text, info));
    EXPECT_EQ(info, expected);
  }
}

TEST(JSONInfo, UnreadableTextGivesNoCount) {
  const char* cases[] = {
      "no bracket",
      R"({"a":{"b" 1}})",   // a nested name without its colon
      R"({"a":1)",          // never closed
      "[1,]",               // nothing after the comma
      R"(["open)",
      "[1}",                // the other closer
      "[?]",
      "{\"a\":[1,2}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TKJSONInfo info;
    EXPECT_FALSE(Count(text, info));
  }
}

TEST(JSONInfo, DeepNestingOnTheThread) {
  // Far deeper than any recursion on a 4 MiB stack could go.
  const size_t depth = 2'000'000;
  auto text = TKText::FromString(std::string(depth, '[') + std::string(depth, ']'));
  auto sink = std::make_shared<TRecordingInfoSink>();
  const TKThreadHandle handle = TKJSONInfoThread::Create(text, sink);
  ASSERT_TRUE(sink->WaitTerminated());
  const auto done = sink->Done();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Id, handle.Id);
  EXPECT_EQ(done[0].Info, Info(depth - 1, 0, depth - 1, 0, 0, 0, 0));
  EXPECT_EQ(sink->TerminatedIds(), std::vector<uint64_t>{handle.Id});
}

TEST(JSONInfo, StoppedCountMakesNoReport) {
  std::string big = "[";
  for (int i = 0; i < 2'000'000; ++i) big += "{\"a\":[1,\"x\"]},";
  big += "0]";
  TStopFlag stop;
  stop.Request();
  TKJSONInfo info;
  EXPECT_FALSE(TKJSONInfoThread::CountJSON(big.data(), big.data() + big.size(), info, &stop));

  // On the thread: told to stop right after it starts, long before it could finish. A machine
  // busy enough to let the whole count run before the stop arrives may report once; then the
  // report must be the complete count, and some later try must end without one.
  const TKTextRef text = TKText::FromString(big);
  bool stoppedSilently = false;
  for (int attempt = 0; attempt < 5 && !stoppedSilently; ++attempt) {
    auto sink = std::make_shared<TRecordingInfoSink>();
    const TKThreadHandle handle = TKJSONInfoThread::Create(text, sink);
    handle.Terminate();
    ASSERT_TRUE(sink->WaitTerminated());
    EXPECT_EQ(sink->TerminatedIds(), std::vector<uint64_t>{handle.Id});
    const auto done = sink->Done();
    if (done.empty()) {
      stoppedSilently = true;
    } else {
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].Info.ObjectCount, 2'000'000);
    }
  }
  EXPECT_TRUE(stoppedSilently);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(JSONInfo, StopInsideOneHugeMemberEndsPromptly) {
  // Each document is one member whose name or value is nearly all of it; the count reads that
  // in one go, which must still see a stop that comes in the middle of it.
  const std::pair<const char*, std::string> cases[] = {
      {"name", "{\"" + std::string(size_t(96) << 20, 'n') + "\":1}"},
      {"number", "{\"n\":" + std::string(size_t(24) << 20, '7') + "}"},
      {"string", "{\"s\":\"" + std::string(size_t(96) << 20, 's') + "\"}"},
  };
  for (const auto& [what, doc] : cases) {
    SCOPED_TRACE(what);
    TKJSONInfo info;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Count(doc, info));
    const double full = SecondsSince(start);

    // Told to stop an eighth of the way in, the thread must end silently in well under the rest
    // of the count. A machine too busy to keep to that once gets a few more tries.
    const TKTextRef text = TKText::FromString(doc);
    bool stoppedPromptly = false;
    double latency = 0;
    for (int attempt = 0; attempt < 5 && !stoppedPromptly; ++attempt) {
      auto sink = std::make_shared<TRecordingInfoSink>();
      const TKThreadHandle handle = TKJSONInfoThread::Create(text, sink);
      std::this_thread::sleep_for(std::chrono::duration<double>(full / 8));
      start = std::chrono::steady_clock::now();
      handle.Terminate();
      ASSERT_TRUE(sink->WaitTerminated());
      latency = SecondsSince(start);
      stoppedPromptly = sink->Done().empty() && latency < full / 2;
    }
    EXPECT_TRUE(stoppedPromptly) << "stopped after " << latency << " s; a full count takes " << full << " s";
  }
}

TEST(JSONInfo, MalformedTextOnTheThreadOnlyTerminates) {
  auto sink = std::make_shared<TRecordingInfoSink>();
  TKJSONInfoThread::Create(TKText::FromString(R"({"a":{"b" 1}})"), sink);
  ASSERT_TRUE(sink->WaitTerminated());
  EXPECT_TRUE(sink->Done().empty());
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
  args.Clock = clock ? clock : [] { return int64_t(0); };
  TKJSONFinder finder(std::move(args));
  finder.Execute();
  return {sink->Reports(), Offsets(sink->Reports(), *text)};
}

TEST(JSONFinder, PathMatchesAreReportedFirstAtOnceThenInBatches) {
  const std::string doc = R"({"id":1,"x":{"id":2},"y":[{"id":3}]})";
  const TPathRun run = RunPath(doc, "$..id");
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
    start = std::chrono::steady_clock::now();
    handle.Terminate();
    ASSERT_TRUE(sink->WaitTerminated());
    latency = SecondsSince(start);
    // The final report still comes, as after any stop, with the one match found before it.
    const auto reports = sink->Reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.back().Progress, 1.0f);
    EXPECT_FALSE(reports.back().Invalid);
    stoppedPromptly = Offsets(reports, *text) == std::vector<int64_t>{1} && latency < full / 2;
  }
  EXPECT_TRUE(stoppedPromptly) << "stopped after " << latency << " s; the whole walk takes " << full << " s";
}

TEST(JSONFinder, RejectedPathsMarkTheSearchInvalid) {
  for (const char* expression : {"$.a b", "$", "abc", "$[0:3:0]"}) {
    SCOPED_TRACE(expression);
    const TPathRun run = RunPath("[1,2,3]", expression);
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
  args.Pattern = "$.a";
  args.Sink = sink;
  TKJSONFinder finder(std::move(args));
  finder.Execute();
  EXPECT_EQ(Offsets(sink->Reports(), *text), std::vector<int64_t>{6});
}

TEST(JSONFinder, RegisteredForJSONOnly) {
  RegisterJSONFinder();
  EXPECT_NE(FinderClasses[kfJSON], nullptr);
  for (TKFormat format : {kfNone, kfUnknown, kfXML}) EXPECT_EQ(FinderClasses[format], nullptr);

  auto sink = std::make_shared<TRecordingFinderSink>();
  TKStringFinderArgs args;
  args.Text = TKText::FromString(R"([{"u":{"name":"a"}},{"u":{"name":"b"}}])");
  args.Pattern = "$[*].u.name";
  args.Sink = sink;
  args.Options = PathOption;
  const TKThreadHandle handle = FinderClasses[kfJSON](std::move(args));
  ASSERT_TRUE(sink->WaitTerminated());
  size_t count = 0;
  for (const auto& report : sink->Reports()) {
    EXPECT_EQ(report.SearchId, handle.Id);
    count += report.Results.size();
  }
  EXPECT_EQ(count, 2u);

  UnregisterJSONFinder();
  EXPECT_EQ(FinderClasses[kfJSON], nullptr);
}

}  // namespace
}  // namespace kv
