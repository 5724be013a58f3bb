// kv-bench: drives the engine headless. One JSON object per line on stdout, notes on stderr.
#include "bench/kv_bench.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/json_text.h"

namespace kv::bench {

namespace {

// A row of the subcommand table: main matches Name against argv[1] and calls Run with the
// remaining arguments, and PrintUsage prints Usage.
struct TBenchCommand {
  std::string_view Name;
  std::string_view Usage;
  TBenchCommandFn Run;  // null: not built yet
};

// One line per subcommand of kv-bench.md.
constexpr TBenchCommand Commands[] = {
    {"load", "load FILE", RunLoad},
    {"open", "open FILE", RunOpen},
    {"expand", "expand FILE [--depth N]", RunExpand},
    {"export", "export FILE --form simple|minified|formatted|xml --out OUT [--path NODEPATH]", RunExport},
    {"find", "find FILE TEXT [--regex] [--case-sensitive] [--offsets]", RunFind},
    {"jsonpath", "jsonpath FILE EXPR [--offsets]", RunJSONPath},
    {"stats", "stats FILE", RunStats},
    {"bench", "bench [--quick] [--suite load|provider|search|tree|view]", RunBench},
};

// A row of the suite table: RunBench runs the rows in table order, and `--suite` must name one of
// them.
struct TBenchSuite {
  std::string_view Name;
  TBenchSuiteFn Run;  // null: not built yet
};

// One line per group of figures that `kv-bench bench` prints, in the order they run.
constexpr TBenchSuite Suites[] = {
    {"load", BenchLoad},
    {"provider", BenchProvider},
    {"search", BenchSearch},
    {"tree", BenchTree},
    {"view", BenchView},
};

// Lists every row of Commands on stderr, marking rows whose Run is null.
void PrintUsage() {
  std::fprintf(stderr, "usage: kv-bench SUBCOMMAND [ARGS]\n");
  for (const TBenchCommand& command : Commands) {
    // Usage is a string_view, so it is printed with an explicit length through %.*s rather than as
    // a C string.
    std::fprintf(stderr, "  kv-bench %.*s%s\n", static_cast<int>(command.Usage.size()), command.Usage.data(),
                 command.Run ? "" : "   (not built yet)");
  }
}

}  // namespace

// m_text starts as "{", so a size above 1 means a member is already written and needs a comma
// first. For example, after Add("a", int64_t{1}) the text is {"a":1 and the next key appends a
// comma.
void TJSONLine::Key(std::string_view key) {
  if (m_text.size() > 1) m_text += ',';
  AppendJSONString(m_text, key);
  m_text += ':';
}

TJSONLine& TJSONLine::Add(std::string_view key, std::string_view value) {
  Key(key);
  AppendJSONString(m_text, value);
  return *this;
}

// JSON has no NaN or infinity, so non-finite values become null; this is how PrintFigure's NAN
// ratio prints. %.6g keeps six significant digits: 0.000123456789 prints as 0.000123457.
TJSONLine& TJSONLine::Add(std::string_view key, double value) {
  Key(key);
  if (!std::isfinite(value)) {
    m_text += "null";
  } else {
    char number[32];
    std::snprintf(number, sizeof number, "%.6g", value);
    m_text += number;
  }
  return *this;
}

TJSONLine& TJSONLine::Add(std::string_view key, int64_t value) {
  Key(key);
  m_text += std::to_string(value);
  return *this;
}

TJSONLine& TJSONLine::Add(std::string_view key, bool value) {
  Key(key);
  m_text += value ? "true" : "false";
  return *this;
}

TJSONLine& TJSONLine::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  m_text += json;
  return *this;
}

// Flushing after each line keeps these lines ahead of anything a spawned bench program then writes
// to the same stdout. resize(1) leaves "{" so the object can be filled again for another line.
void TJSONLine::Print() {
  m_text += '}';
  std::printf("%s\n", m_text.c_str());
  std::fflush(stdout);
  m_text.resize(1);  // back to "{"
}

void PrintFigure(std::string_view name, double seconds, std::string_view reference, double referenceSeconds,
                 int64_t bytes) {
  TJSONLine line;
  line.Add("name", name).Add("seconds", seconds).Add("reference", reference);
  // With no positive reference time the ratio is NAN, printed as null.
  line.Add("reference_seconds", referenceSeconds).Add("ratio", referenceSeconds > 0 ? seconds / referenceSeconds : NAN);
  // The default bytes of -1 leaves the key out.
  if (bytes >= 0) line.Add("bytes", bytes);
  line.Print();
}

// An empty text counts as a failure too, and the message falls back to "File not found" when the
// loader gave none.
TKTextRef LoadText(const std::string& fileName, std::string& error) {
  TKTextRef text = LoadStringFromFile(fileName, nullptr, &error);
  if (!text || text->Size() == 0) {
    if (error.empty()) error = "File not found";
    return nullptr;
  }
  return text;
}

bool WriteGeneratedJSON(const std::filesystem::path& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string chunk;
  chunk.reserve(1 << 20);
  bool ok = true;
  // Writes the whole chunk, going on after short writes. A zero or failed write clears ok, so
  // later flushes write nothing. The chunk is cleared either way.
  auto flush = [&] {
    const char* p = chunk.data();
    size_t left = chunk.size();
    while (ok && left > 0) {
      const ssize_t count = ::write(fd, p, left);
      if (count <= 0) {
        ok = false;
        break;
      }
      p += count;
      left -= static_cast<size_t>(count);
    }
    chunk.clear();
  };
  constexpr int64_t MaxRecord = 256;
  // 10^15 plus a small id gives the 16-digit ids of one record in eight (id % 8 == 3).
  constexpr int64_t LongIdBase = 1'000'000'000'000'000;
  int64_t written = 0;
  chunk += "[\n";
  written += 2;
  char record[MaxRecord];
  // Stops while a further record of up to MaxRecord bytes plus the closing "{}" still fits.
  // written is then at least size - 258, so the padding below makes the file exactly size bytes.
  for (int64_t id = 0; size - written > MaxRecord + 2; ++id) {
    const int length = std::snprintf(record, sizeof record,
                                     "{\"id\":%lld,\"user\":\"user%lld\",\"text\":\"Line %lld of the feed, "
                                     "with \\\"quotes\\\" and \\u00e9\",\"tags\":[\"a\",\"b\"],\"score\":%lld.25},\n",
                                     // One record in eight has an id of 16 digits, for the
                                     // regular expressions with many hits.
                                     static_cast<long long>(id % 8 == 3 ? LongIdBase + id : id),
                                     static_cast<long long>(id % 9973),
                                     static_cast<long long>(id), static_cast<long long>(id % 100));
    chunk.append(record, static_cast<size_t>(length));
    written += length;
    // Flushes before the next record could grow the chunk past its 1 MiB reserve.
    if (chunk.size() > (1 << 20) - MaxRecord) flush();
  }
  // A last record without a comma, blanks up to the size, and the closing bracket.
  chunk += "{}";
  written += 2;
  while (written < size - 1) {
    chunk += ' ';
    ++written;
  }
  chunk += ']';
  flush();
  // Both the close result and every write must have succeeded.
  return ::close(fd) == 0 && ok;
}

// /proc/self/exe resolves symlinks, so the helper must sit beside the real binary, not beside a
// link to it.
bool RunBenchProgram(const char* program, const std::vector<std::string>& args) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path path = self.parent_path() / program;
  if (error || !std::filesystem::is_regular_file(path, error)) {
    std::fprintf(stderr, "kv-bench bench: %s is not beside kv-bench (it is built with the Qt parts)\n", program);
    return false;
  }
  // posix_spawn needs mutable char pointers, so argv points into copies of the const arguments,
  // with the full path as argv[0].
  std::vector<char*> argv;
  std::string name = path.string();
  argv.push_back(name.data());
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(stdout);  // its lines come after ours
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno. The child inherits this
  // process's environment.
  if (const int failed = ::posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ)) {
    std::fprintf(stderr, "kv-bench bench: cannot start %s: %s\n", program, std::strerror(failed));
    return false;
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it. A child killed by a signal counts as failed.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool BenchTree(const TBenchSuiteOptions& options) {
  // Quick: a tenth of the rows.
  if (options.Quick) return RunBenchProgram("kv-tree-bench", {"--rows", "1000000", "--big", "100000"});
  return RunBenchProgram("kv-tree-bench", {});
}

bool BenchView(const TBenchSuiteOptions& options) {
  if (options.Quick) return RunBenchProgram("kv-view-bench", {"--quick"});
  return RunBenchProgram("kv-view-bench", {});
}

int RunBench(const TBenchArgs& args) {
  TBenchSuiteOptions options;
  std::string only;  // one group of figures, by its name
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--quick") {
      options.Quick = true;
    } else if (arg == "--suite" && i + 1 < args.size()) {
      only = args[++i];
      if (std::none_of(std::begin(Suites), std::end(Suites), [&](const TBenchSuite& s) { return s.Name == only; })) {
        std::fprintf(stderr, "kv-bench bench: unknown suite '%s'\n", only.c_str());
        return ExitUsage;
      }
    } else {
      std::fprintf(stderr, "kv-bench bench: unknown option '%s'\n", arg.c_str());
      return ExitUsage;
    }
  }
  // mkdtemp makes a fresh 0700 folder that every suite shares as WorkDir. It is removed after the
  // last suite.
  std::string pattern = (std::filesystem::temp_directory_path() / "kv-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "kv-bench bench: cannot create a folder in %s\n",
                 std::filesystem::temp_directory_path().c_str());
    return ExitRefused;
  }
  options.WorkDir = pattern;
  bool ok = true;
  for (const TBenchSuite& suite : Suites) {
    // With `--suite`, every other row is skipped.
    if (!only.empty() && suite.Name != only) continue;
    if (suite.Run == nullptr) {
      std::fprintf(stderr, "kv-bench bench: %.*s figures not built yet\n", static_cast<int>(suite.Name.size()),
                   suite.Name.data());
      continue;
    }
    if (!suite.Run(options)) {
      std::fprintf(stderr, "kv-bench bench: %.*s failed\n", static_cast<int>(suite.Name.size()), suite.Name.data());
      ok = false;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(options.WorkDir, ignored);
  // Suites that are not built yet are skipped with a note and do not make the run fail.
  return ok ? ExitOk : ExitRefused;
}

}  // namespace kv::bench

int main(int argc, char** argv) {
  using namespace kv::bench;
  if (argc < 2) {
    PrintUsage();
    return ExitUsage;
  }
  const std::string_view name = argv[1];
  for (const TBenchCommand& command : Commands) {
    if (command.Name != name) continue;
    if (command.Run == nullptr) {
      std::fprintf(stderr, "kv-bench: subcommand '%s' is not built yet\n", argv[1]);
      return ExitUsage;
    }
    // The first matching name wins. Its arguments are everything after the subcommand name,
    // possibly none.
    return command.Run(TBenchArgs(argv + 2, argv + argc));
  }
  // No row matched, so the usage list follows the error.
  std::fprintf(stderr, "kv-bench: unknown subcommand '%s'\n", argv[1]);
  PrintUsage();
  return ExitUsage;
}
