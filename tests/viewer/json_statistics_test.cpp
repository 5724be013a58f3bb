#include "viewer/json_statistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/viewer/finder_sinks.h"

namespace kv {
namespace {

using test::TRecordingInfoSink;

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

}  // namespace
}  // namespace kv
