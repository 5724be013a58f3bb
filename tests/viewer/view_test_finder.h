#pragma once
// A small threaded finder for the view's tests: exact matches in batches of BatchSize, a start
// report, a final report at progress 1, then Terminated, as the finder contract says. It holds
// its own text reference and stops when asked or when the sink refuses a report.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "viewer/string_finder.h"

namespace kv::test {

class TTestFinders {
 public:
  static TTestFinders& Get() {
    static TTestFinders finders;
    return finders;
  }
  // Matches per report, and a pause before each report so searches stay running for a while.
  std::atomic<size_t> BatchSize{50};
  std::atomic<int> PauseMicroseconds{200};

  static TKThreadHandle Create(TKStringFinderArgs args) { return Get().Start(std::move(args)); }

  // Waits until every started finder has ended; false after the timeout.
  bool WaitAllEnded(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_running == 0; });
  }
  int Started() const { return m_started.load(); }

 private:
  TKThreadHandle Start(TKStringFinderArgs args) {
    auto stop = std::make_shared<TStopFlag>();
    const uint64_t id = NewThreadId();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_running;
    }
    ++m_started;
    std::thread([this, args = std::move(args), stop, id]() mutable {
      Run(args, *stop, id);
      // The finder's text and sink go before it says it has ended.
      auto sink = std::move(args.Sink);
      args.Text.reset();
      sink->Terminated(id);
      sink.reset();
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_running;
      m_changed.notify_all();
    }).detach();
    return {id, TWorkerHandle(stop)};
  }

  void Run(TKStringFinderArgs& args, TStopFlag& stop, uint64_t id) {
    const std::string_view text = args.Text->View();
    const size_t batchSize = BatchSize.load();
    const auto pause = std::chrono::microseconds(PauseMicroseconds.load());
    auto report = [&](TKStringFinderReport& batch, float progress) {
      batch.SearchId = id;
      batch.Progress = progress;
      std::this_thread::sleep_for(pause);
      bool go = args.Sink->Report(std::move(batch));
      batch = {};
      if (!go) stop.Request();
    };
    TKStringFinderReport batch;
    report(batch, 0);
    size_t from = 0;
    while (!stop.Requested() && !args.Pattern.empty()) {
      const size_t at = text.find(args.Pattern, from);
      if (at == std::string_view::npos) break;
      batch.Results.push_back(text.data() + at);
      if (batch.Results.size() == batchSize) report(batch, float(at) / float(text.size()));
      from = at + 1;
    }
    report(batch, 1.0f);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_running = 0;  // guarded by m_mutex
  std::atomic<int> m_started{0};
};

// A document of count members, every value holding the find text once: {"k0":"x needle",...}.
inline std::string NeedleDocument(int count, const std::string& word = "needle") {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",\n";
    text += "\"k" + std::to_string(i) + "\":\"x " + word + "\"";
  }
  return text + "}";
}

// Writes text to a file of the test artifacts and returns its path.
inline std::string WriteArtifact(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(KV_ARTIFACT_DIR);
  const std::string path = std::string(KV_ARTIFACT_DIR) + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace kv::test
