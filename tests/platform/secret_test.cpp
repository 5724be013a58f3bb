#include "platform/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

// Whether freed storage was wiped can only be seen on its way back to the heap: this program's
// global operator delete keeps a copy of one watched block as it was when it was freed.
namespace {

constexpr size_t MaxWatched = 256;
const void* g_watched = nullptr;
size_t g_watchedSize = 0;
bool g_watchedFreed = false;
unsigned char g_freedBytes[MaxWatched];

void NoteFree(void* p) noexcept {
  if (!p || p != g_watched) return;
  std::memcpy(g_freedBytes, p, g_watchedSize);
  g_watchedFreed = true;
  g_watched = nullptr;
}

void* Allocate(size_t size) noexcept { return std::malloc(size ? size : 1); }

}  // namespace

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept {
  NoteFree(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace kv {
namespace {

// Watches the block at p, of size bytes, until it is freed or the watch ends.
class TFreeWatch {
 public:
  TFreeWatch(const void* p, size_t size) {
    EXPECT_LE(size, MaxWatched);
    g_watched = p;
    g_watchedSize = std::min(size, MaxWatched);
    g_watchedFreed = false;
  }
  ~TFreeWatch() { g_watched = nullptr; }
  TFreeWatch(const TFreeWatch&) = delete;
  TFreeWatch& operator=(const TFreeWatch&) = delete;

  bool Freed() const { return g_watchedFreed; }
  // Whether every watched byte was zero when the block was freed.
  bool FreedWiped() const {
    const auto zero = [](unsigned char b) { return b == 0; };
    return g_watchedFreed && std::all_of(g_freedBytes, g_freedBytes + g_watchedSize, zero);
  }
};

TEST(CleanseMemory, ZerosExactlyTheGivenBytes) {
  char bytes[] = "abcdefgh";
  CleanseMemory(bytes + 2, 4);
  EXPECT_EQ(std::string(bytes, 8), std::string("ab\0\0\0\0gh", 8));
  CleanseMemory(nullptr, 0);  // an empty string's data may be null
  CleanseMemory(bytes, 0);
  EXPECT_EQ(bytes[0], 'a');
}

// The watch itself: a plain string hands its bytes back as they were, so a wiped block below is
// the secret type's doing.
TEST(FreeWatch, SeesWhatAPlainStringLeavesBehind) {
  auto plain = std::make_unique<std::string>(64, 'k');
  const TFreeWatch watch(plain->data(), plain->size());
  plain.reset();
  ASSERT_TRUE(watch.Freed());
  EXPECT_FALSE(watch.FreedWiped());
}

TEST(TSecret, StartsZeroAndIsWipedWhenItDies) {
  auto secret = std::make_unique<TSecret<32>>();
  EXPECT_EQ(secret->bytes, (std::array<uint8_t, 32>{}));
  std::fill(secret->bytes.begin(), secret->bytes.end(), 0xa5);
  EXPECT_EQ(secret->data(), secret->bytes.data());
  const TFreeWatch watch(secret.get(), sizeof(TSecret<32>));
  secret.reset();
  EXPECT_TRUE(watch.FreedWiped());
}

// Every block a growable secret frees is wiped: when it dies, when it grows out of its storage
// and when a copy of it dies.
TEST(TSecretStorage, EveryFreedBlockIsWiped) {
  const std::string key(64, 'k');
  const struct {
    const char* name;
    void (*run)(const std::string& key, bool& wiped);
  } cases[] = {
      {"a string that dies",
       [](const std::string& key, bool& wiped) {
         auto text = std::make_unique<TSecretString>(key);
         const TFreeWatch watch(text->data(), text->size());
         text.reset();
         wiped = watch.FreedWiped();
       }},
      {"a string that grows",
       [](const std::string& key, bool& wiped) {
         TSecretString text(key);
         const TFreeWatch watch(text.data(), text.size());
         text.append(text.capacity() + 1, 'x');
         wiped = watch.FreedWiped();
       }},
      {"a copy of a string that dies",
       [](const std::string& key, bool& wiped) {
         const TSecretString text(key);
         auto copy = std::make_unique<TSecretString>(text);
         EXPECT_EQ(*copy, text);
         const TFreeWatch watch(copy->data(), copy->size());
         copy.reset();
         wiped = watch.FreedWiped();
       }},
      {"bytes that die",
       [](const std::string& key, bool& wiped) {
         auto bytes = std::make_unique<TSecretBytes>(key.begin(), key.end());
         const TFreeWatch watch(bytes->data(), bytes->size());
         bytes.reset();
         wiped = watch.FreedWiped();
       }},
      {"bytes that grow",
       [](const std::string& key, bool& wiped) {
         TSecretBytes bytes(key.begin(), key.end());
         const TFreeWatch watch(bytes.data(), bytes.size());
         bytes.resize(bytes.capacity() + 1, 7);
         wiped = watch.FreedWiped();
       }},
  };
  for (const auto& c : cases) {
    bool wiped = false;
    c.run(key, wiped);
    EXPECT_TRUE(wiped) << c.name;
  }
}

TEST(TWipeOnExit, WipesTheStringHoweverTheScopeEnds) {
  std::string normal(40, 's');
  { const TWipeOnExit wipe(normal); }
  EXPECT_EQ(normal, std::string(40, '\0'));

  std::string thrown(40, 's');
  try {
    const TWipeOnExit wipe(thrown);
    throw std::runtime_error("failed while holding the secret");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(thrown, std::string(40, '\0'));

  std::string empty;
  { const TWipeOnExit wipe(empty); }
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace kv
