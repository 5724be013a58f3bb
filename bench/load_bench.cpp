// `kv-bench load FILE` and the load figures of `kv-bench bench`: LoadStringFromFile against a
// plain read() of the same file into a fresh buffer, and into a huge-page buffer, in one run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bench/kv_bench.h"
#include "platform/huge_pages.h"
#include "viewer/text.h"

namespace kv::bench {

namespace {

constexpr int Rounds = 3;  // each figure is the best of this many, taken in turn

// A cheap fingerprint, to check that every way of reading got the same bytes.
uint64_t Fingerprint(const char* data, size_t size) {
  uint64_t hash = 1469598103934665603ull;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
  }
  for (; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return hash;
}

struct TTiming {
  double Seconds = 0;
  int64_t Bytes = -1;  // -1: the read failed
  uint64_t Print = 0;
};

TTiming TimeLoadStringFromFile(const std::string& path, std::string& error) {
  TTiming timing;
  TStopwatch watch;
  const TKTextRef text = LoadStringFromFile(path, nullptr, &error);
  timing.Seconds = watch.Seconds();
  if (text->Size() > 0) {
    timing.Bytes = static_cast<int64_t>(text->Size());
    timing.Print = Fingerprint(text->Data(), text->Size());
  }
  return timing;
}

// The reference: open, a fresh buffer of the file's size, read() until done. With hugePages the
// buffer is 2 MiB-aligned and marked MADV_HUGEPAGE first.
TTiming TimePlainRead(const std::string& path, bool hugePages) {
  TTiming timing;
  TStopwatch watch;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return timing;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size <= 0) {
    ::close(fd);
    return timing;
  }
  const size_t size = static_cast<size_t>(status.st_size);
  char* buffer = nullptr;
  size_t mapped = 0;
  if (hugePages) {
    // The loader's own kind of buffer: an aligned mapping marked for huge pages.
    mapped = RoundUpToHugePages(size);
    try {
      buffer = static_cast<char*>(MapHugePages(mapped));
    } catch (const std::bad_alloc&) {
      buffer = nullptr;
    }
  } else {
    buffer = static_cast<char*>(std::malloc(size));
  }
  if (buffer == nullptr) {
    ::close(fd);
    return timing;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t count = ::read(fd, buffer + done, size - done);
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  timing.Seconds = watch.Seconds();
  ::close(fd);
  if (done == size) {
    timing.Bytes = static_cast<int64_t>(size);
    timing.Print = Fingerprint(buffer, size);
  }
  if (hugePages)
    UnmapHugePages(buffer, mapped);
  else
    std::free(buffer);
  return timing;
}

struct TLoadFigures {
  TTiming Load, Read, HugeRead;
  std::string Error;
  bool Same() const {
    return Load.Bytes == Read.Bytes && Load.Bytes == HugeRead.Bytes && Load.Print == Read.Print &&
           Load.Print == HugeRead.Print;
  }
};

TLoadFigures MeasureLoad(const std::string& path) {
  TLoadFigures best;
  auto keepBest = [](TTiming& best, const TTiming& timing, int round) {
    if (round == 0 || timing.Seconds < best.Seconds) best = timing;
  };
  for (int round = 0; round < Rounds; ++round) {
    keepBest(best.Load, TimeLoadStringFromFile(path, best.Error), round);
    if (best.Load.Bytes < 0) break;
    keepBest(best.Read, TimePlainRead(path, false), round);
    keepBest(best.HugeRead, TimePlainRead(path, true), round);
  }
  return best;
}

}  // namespace

int RunLoad(const TBenchArgs& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kv-bench load FILE\n");
    return ExitUsage;
  }
  const TLoadFigures figures = MeasureLoad(args[0]);
  TJSONLine line;
  line.Add("op", "load");
  if (figures.Load.Bytes < 0) {
    line.Add("error", figures.Error).Print();
    return ExitRefused;
  }
  if (!figures.Same()) std::fprintf(stderr, "kv-bench load: the references read other bytes\n");
  line.Add("bytes", figures.Load.Bytes).Add("seconds", figures.Load.Seconds);
  line.Add("ref_read_seconds", figures.Read.Seconds).Add("ref_thp_read_seconds", figures.HugeRead.Seconds);
  line.Print();
  std::fprintf(stderr, "kv-bench load: best of %d rounds, file in the page cache as it was\n", Rounds);
  return ExitOk;
}

bool BenchLoad(const TBenchSuiteOptions& options) {
  const int64_t size = (options.Quick ? int64_t{64} : int64_t{512}) << 20;
  const std::filesystem::path path = options.WorkDir / "load.json";
  if (!WriteGeneratedJSON(path, size)) {
    std::fprintf(stderr, "kv-bench bench: cannot write %s\n", path.c_str());
    return false;
  }
  const TLoadFigures figures = MeasureLoad(path.string());
  std::filesystem::remove(path);
  if (figures.Load.Bytes != size || !figures.Same()) return false;
  const std::string name = "load_" + std::to_string(size >> 20) + "MiB";
  PrintFigure(name, figures.Load.Seconds, "read() into a fresh malloc buffer", figures.Read.Seconds, size);
  PrintFigure(name, figures.Load.Seconds, "read() into a fresh huge-page mapping like the loader's", figures.HugeRead.Seconds, size);
  return true;
}

}  // namespace kv::bench
