#pragma once
// Shared pieces of kv-bench: the subcommand and suite entry points, one JSON object per line on
// stdout, timing, and a scratch folder for generated files.
//
// Adding a subcommand: write bench/<name>_bench.cpp defining the Run... function declared below
// (declare it here if it is not yet), then put it in its line of the Commands table in
// kv_bench.cpp. Adding figures to `kv-bench bench`: define the Bench... suite function and put it
// in its line of the Suites table. A line whose function is null says "not built yet".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/text.h"

namespace kv::bench {

// Exit codes of every subcommand.
inline constexpr int ExitOk = 0;        // the operation ran, whatever it found
inline constexpr int ExitRefused = 1;   // the document or expression was refused ("error" printed)
inline constexpr int ExitUsage = 2;     // a usage error, or a subcommand not built yet

// The arguments after the subcommand's name.
using TBenchArgs = std::vector<std::string>;
using TBenchCommandFn = int (*)(const TBenchArgs& args);

// Subcommands (see kv-bench.md); each is defined in its own bench/<name>_bench.cpp.
int RunLoad(const TBenchArgs& args);
int RunBench(const TBenchArgs& args);
int RunOpen(const TBenchArgs& args);
int RunExpand(const TBenchArgs& args);
int RunExport(const TBenchArgs& args);
int RunFind(const TBenchArgs& args);
int RunJSONPath(const TBenchArgs& args);
int RunStats(const TBenchArgs& args);

// What every suite of `kv-bench bench` gets: the size class and a folder for generated files,
// removed when the run ends.
struct TBenchSuiteOptions {
  bool Quick = false;
  std::filesystem::path WorkDir;
};
// Prints its figures with PrintFigure; returns false when a result it checked was wrong or it
// could not run (saying why on stderr).
using TBenchSuiteFn = bool (*)(const TBenchSuiteOptions& options);

bool BenchLoad(const TBenchSuiteOptions& options);
bool BenchProvider(const TBenchSuiteOptions& options);
bool BenchSearch(const TBenchSuiteOptions& options);
// The tree control's and the document view's figures come from programs of their own, which
// link Qt (kv-tree-bench, kv-view-bench); these run them from kv-bench's folder.
bool BenchTree(const TBenchSuiteOptions& options);
bool BenchView(const TBenchSuiteOptions& options);

// Runs the program of that name in kv-bench's own folder with args, its lines going to the same
// stdout; true when it exited with 0. Says on stderr why when it cannot run.
bool RunBenchProgram(const char* program, const std::vector<std::string>& args);

// One JSON object, printed on one line of stdout by Print.
class TJSONLine {
 public:
  TJSONLine& Add(std::string_view key, std::string_view value);
  TJSONLine& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  TJSONLine& Add(std::string_view key, double value);
  TJSONLine& Add(std::string_view key, int64_t value);
  TJSONLine& Add(std::string_view key, bool value);
  TJSONLine& AddRaw(std::string_view key, std::string_view json);  // an array or object as it stands
  void Print();

 private:
  void Key(std::string_view key);
  std::string m_text = "{";
};

// One figure of `bench`: ratio is seconds / referenceSeconds, so below 1 is faster.
void PrintFigure(std::string_view name, double seconds, std::string_view reference, double referenceSeconds,
                 int64_t bytes = -1);

// The file's text through the loader, or null with the loader's own message in error.
TKTextRef LoadText(const std::string& fileName, std::string& error);

// Opens the file as the viewer does (load and root scan); empty when it opens, else the
// viewer's message.
std::string OpenRefusal(const std::string& path);

// Seconds on the monotonic clock since construction.
class TStopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  }

 private:
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Writes size bytes of valid JSON (a root array of small feed-like records, one in eight with
// an id of 16 digits) to path.
// Returns false when the file cannot be written.
bool WriteGeneratedJSON(const std::filesystem::path& path, int64_t size);

}  // namespace kv::bench
