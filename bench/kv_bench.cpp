// kv-bench: drives the engine headless. One JSON object per line on stdout, notes on stderr.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kv-bench SUBCOMMAND [ARGS]\n");
    return 2;
  }
  std::fprintf(stderr, "kv-bench: subcommand '%s' is not built yet\n", argv[1]);
  return 2;
}
