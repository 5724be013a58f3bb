#include "viewer/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/viewer/provider_fixture.h"
#include "viewer/engine_types.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The document text

bool PaddingIsZero(const TKText& text) {
  for (size_t i = 0; i < TextPadding; ++i) {
    if (text.End()[i] != 0) return false;
  }
  return true;
}

TEST(TKText, PaddingAfterHeapAndMappedTexts) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, TKText::MappedTextSize - 1, TKText::MappedTextSize,
                      TKText::MappedTextSize * 3 + 5}) {
    std::shared_ptr<TKText> text = TKText::Allocate(size);
    ASSERT_EQ(text->Size(), size);
    std::memset(text->MutableData(), 'x', size);
    EXPECT_TRUE(PaddingIsZero(*text)) << size;
    if (size >= TKText::MappedTextSize) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(text->Data()) % TKText::HugePageSize, 0u);
    }
    if (size > 0) {
      text->Truncate(size / 2);
      EXPECT_EQ(text->Size(), size / 2);
      EXPECT_TRUE(PaddingIsZero(*text)) << size;
    }
  }
}

TEST(TKText, FromStringCopiesTheBytes) {
  const TKTextRef text = TKText::FromString(std::string("a\0b", 3));
  EXPECT_EQ(text->View(), std::string_view("a\0b", 3));
  EXPECT_TRUE(PaddingIsZero(*text));
}

TEST(TKText, AnImpossibleSizeIsBadAlloc) {
  EXPECT_THROW(TKText::Allocate(std::numeric_limits<size_t>::max() - 10), std::bad_alloc);
}

// ---------------------------------------------------------------------------------------------
// The loader

class LoadStringFromFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv-load-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = m_dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  struct TLoad {
    TKTextRef Text;
    std::vector<std::pair<int64_t, int64_t>> Events;
    std::string Error;
  };
  static TLoad Load(const fs::path& path) {
    TLoad load;
    load.Text = LoadStringFromFile(
        path.string(), [&](int64_t size, int64_t read) { load.Events.emplace_back(size, read); }, &load.Error);
    return load;
  }
  static void ExpectRefused(const TLoad& load) {
    ASSERT_NE(load.Text, nullptr);
    EXPECT_EQ(load.Text->Size(), 0u);
    EXPECT_TRUE(load.Events.empty());
    EXPECT_FALSE(load.Error.empty());
  }

  fs::path m_dir;
};

std::string Pattern(size_t size) {
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST_F(LoadStringFromFileTest, EventsPerChunk) {
  const int64_t chunk = static_cast<int64_t>(LoadChunkSize);
  ASSERT_EQ(chunk, 10 * 1024 * 1024);
  struct Case {
    int64_t size;
    std::vector<std::pair<int64_t, int64_t>> events;
  };
  const Case cases[] = {
      {1, {{1, 0}, {1, 1}}},
      {chunk, {{chunk, 0}, {chunk, chunk}}},
      {chunk + 1, {{chunk + 1, 0}, {chunk + 1, chunk}, {chunk + 1, chunk + 1}}},
  };
  for (const Case& c : cases) {
    const std::string bytes = Pattern(static_cast<size_t>(c.size));
    const TLoad load = Load(Write("data.json", bytes));
    EXPECT_EQ(load.Events, c.events) << c.size;
    ASSERT_EQ(load.Text->Size(), bytes.size());
    EXPECT_TRUE(load.Text->View() == bytes) << c.size;
    EXPECT_TRUE(PaddingIsZero(*load.Text));
    EXPECT_TRUE(load.Error.empty());
  }
}

TEST_F(LoadStringFromFileTest, BytesAreTakenAsTheyAre) {
  const std::string bytes = "\xEF\xBB\xBF{\"a\":\"\xFF\xFE\"}\0x";
  const TLoad load = Load(Write("bom.json", std::string(bytes.data(), bytes.size())));
  EXPECT_EQ(load.Text->View(), bytes);
}

TEST_F(LoadStringFromFileTest, NoEventWithoutAProgressHandler) {
  const fs::path path = Write("a.json", "[1]");
  EXPECT_EQ(LoadStringFromFile(path.string(), nullptr)->View(), "[1]");
}

TEST_F(LoadStringFromFileTest, RefusedFiles) {
  ExpectRefused(Load(m_dir / "missing.json"));
  ExpectRefused(Load(Write("empty.json", "")));
  ExpectRefused(Load(m_dir));  // a directory opens for reading on Linux
  EXPECT_NE(Load(m_dir).Error.find("not a regular file"), std::string::npos);
  ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
  ExpectRefused(Load(m_dir / "fifo"));  // and does not wait for a writer
  fs::create_directory_symlink(m_dir, m_dir / "dir-link");
  ExpectRefused(Load(m_dir / "dir-link"));
  fs::create_symlink(m_dir / "nowhere", m_dir / "dangling");
  ExpectRefused(Load(m_dir / "dangling"));
  ExpectRefused(Load("/dev/zero"));
  // A kernel file reports no size; it is refused with a message, not taken for an empty file.
  const std::pair<fs::path, TKLoadResult> sizeless[] = {
      {Write("empty.json", ""), klrEmpty}, {"/proc/self/mem", klrRefused}, {"/proc/self/status", klrRefused}};
  for (const auto& [path, expected] : sizeless) {
    TKLoadResult outcome = klrLoaded;
    std::string error;
    EXPECT_EQ(LoadStringFromFile(path.string(), nullptr, &error, &outcome)->Size(), 0u);
    EXPECT_EQ(outcome, expected) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

TEST_F(LoadStringFromFileTest, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path path = Write("locked.json", "[1]");
  fs::permissions(path, fs::perms::none);
  ExpectRefused(Load(path));
}

TEST_F(LoadStringFromFileTest, FollowsASymbolicLink) {
  Write("target.json", "{\"a\":1}");
  fs::create_symlink(m_dir / "target.json", m_dir / "link.json");
  const TLoad load = Load(m_dir / "link.json");
  EXPECT_EQ(load.Text->View(), "{\"a\":1}");
  EXPECT_EQ(load.Events.size(), 2u);
}

TEST_F(LoadStringFromFileTest, AFileThatShrinksIsCutToTheBytesRead) {
  struct Case {
    uintmax_t shrinkTo;
    size_t expectedSize;
    std::vector<std::pair<int64_t, int64_t>> events;
  };
  const Case cases[] = {
      {40, 40, {{100, 0}, {100, 40}, {40, 40}}},  // the progress ends at the bytes read
      {0, 0, {{100, 0}}},
  };
  for (const Case& c : cases) {
    const fs::path path = Write("shrinks.json", Pattern(100));
    std::vector<std::pair<int64_t, int64_t>> events;
    std::string error;
    // The first event comes after the size was taken and before the first read.
    const TKTextRef text = LoadStringFromFile(
        path.string(),
        [&](int64_t size, int64_t read) {
          events.emplace_back(size, read);
          if (read == 0) fs::resize_file(path, c.shrinkTo);
        },
        &error);
    EXPECT_EQ(events, c.events);
    ASSERT_EQ(text->Size(), c.expectedSize);
    EXPECT_EQ(text->View(), Pattern(100).substr(0, c.expectedSize));
    EXPECT_TRUE(PaddingIsZero(*text));
    EXPECT_EQ(error.empty(), c.expectedSize > 0);
  }
}

TEST_F(LoadStringFromFileTest, ResultTellsALackOfMemoryFromARefusal) {
  const auto result = [](const fs::path& path) {
    TKLoadResult outcome = klrLoaded;
    LoadStringFromFile(path.string(), nullptr, nullptr, &outcome);
    return outcome;
  };
  EXPECT_EQ(result(Write("a.json", "[1]")), klrLoaded);
  EXPECT_EQ(result(m_dir / "missing.json"), klrMissing);
  EXPECT_EQ(result(Write("empty.json", "")), klrEmpty);
  EXPECT_EQ(result(m_dir), klrRefused);
  const fs::path huge = m_dir / "huge.json";
  if (!test::MakeFileLargerThanMemory(huge.string())) GTEST_SKIP() << "memory is overcommitted without limit";
  EXPECT_EQ(result(huge), klrOutOfMemory);
}

TEST_F(LoadStringFromFileTest, ErrorIsClearedOnSuccess) {
  std::string error = "old";
  EXPECT_EQ(LoadStringFromFile(Write("a.json", "1").string(), nullptr, &error)->View(), "1");
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace kv
