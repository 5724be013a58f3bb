// Replays every file of the folders (or files) named on the command line through the fuzz target.
// A folder that is missing or holds no file fails the replay (exit 1): a target whose corpus was
// renamed or lost would otherwise pass without testing anything.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      size_t inFolder = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) {
          Replay(entry.path());
          ++inFolder;
        }
      }
      if (inFolder == 0) {
        std::fprintf(stderr, "replay: the corpus folder %s holds no input\n", argv[i]);
        return 1;
      }
      count += inFolder;
    } else if (std::filesystem::is_regular_file(arg, error)) {
      Replay(arg);
      ++count;
    } else {
      std::fprintf(stderr, "replay: the corpus %s is missing\n", argv[i]);
      return 1;
    }
  }
  LLVMFuzzerTestOneInput(nullptr, 0);
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
