#include "app/fonts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/configuration_folder.h"
#include "tests/app/app_test_support.h"
#include "viewer/engine_types.h"

namespace kv {
namespace {

using test::Backdate;
using test::ModificationTime;
using test::ReadFileBytes;

class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateConfigurationFolder(); }

  test::TTempXDG m_xdg;
};

TEST_F(FontsTest, FontsAreExtractedOnceAndRegisteredEveryTime) {
  const QString target = FontFolder() + "DejaVuSansMono-Oblique.ttf";
  EXPECT_TRUE(FontFolder().endsWith("/Kestova/Viewer/Res/Fonts/"));
  ASSERT_TRUE(InstallFontFromResource("DejaVuSansMono-Oblique.ttf", ":/test_fonts"));
  EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(":/test_fonts/DejaVuSansMono-Oblique"));

  ASSERT_TRUE(Backdate(target));
  EXPECT_TRUE(InstallFontFromResource("DejaVuSansMono-Oblique.ttf", ":/test_fonts"));
  EXPECT_EQ(ModificationTime(target), 1000000000);  // present: not extracted again

  // A name without an extension looks up the resource of the same name.
  EXPECT_TRUE(InstallFontFromResource("DejaVuSansMono-Oblique", ":/test_fonts"));
  EXPECT_TRUE(QFileInfo::exists(FontFolder() + "DejaVuSansMono-Oblique"));

  EXPECT_THROW(InstallFontFromResource("Missing.ttf", ":/test_fonts"), TKException);
  EXPECT_FALSE(QFileInfo::exists(FontFolder() + "Missing.ttf"));
  EXPECT_FALSE(InstallFontFromResource("NotAFont.ttf", ":/test_fonts"));  // Qt refuses it
  EXPECT_FALSE(InstallFontFromResource("../escape.ttf", ":/test_fonts"));
}

// Should the call still wait at a generous deadline, the FIFO at fifo is opened from the other
// end, which frees it, and the test fails.
class TFIFOWatchdog {
 public:
  explicit TFIFOWatchdog(std::string fifo)
      : m_thread([this, fifo = std::move(fifo)] {
          std::unique_lock lock(m_mutex);
          if (m_done.wait_for(lock, std::chrono::seconds(30), [this] { return m_finished; })) return;
          m_fired = true;
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
        }) {}
  ~TFIFOWatchdog() {
    {
      const std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_one();
    m_thread.join();
    EXPECT_FALSE(m_fired) << "the install waited on the FIFO";
  }
  TFIFOWatchdog(const TFIFOWatchdog&) = delete;
  TFIFOWatchdog& operator=(const TFIFOWatchdog&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;  // guarded by m_mutex
  bool m_fired = false;     // guarded by m_mutex until the thread is joined
  std::thread m_thread;
};

// What a backup tool, another program or a mistake may leave at a font's place. Qt is never
// given the path, so nothing there is opened blocking; what no font file is, is replaced.
TEST_F(FontsTest, WhatIsNoFontFileAtItsPlaceIsReplacedOrRefusedWithoutWaiting) {
  namespace fs = std::filesystem;
  const QString name = "DejaVuSansMono-Oblique.ttf";
  const std::string target = QFile::encodeName(FontFolder() + name).toStdString();
  const QByteArray resource = ReadFileBytes(":/test_fonts/DejaVuSansMono-Oblique");
  const struct {
    const char* name;
    std::function<void()> make;
    bool throws;
    bool replaced;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }, false, true},
      {"a sparse file larger than any font",
       [&] {
         std::ofstream(target).close();
         fs::resize_file(target, uintmax_t{MaxFontFileSize} + 1);
       },
       false, true},
      {"a link to a FIFO",
       [&] {
         const std::string fifo = QFile::encodeName(FontFolder() + "fifo").toStdString();
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, target);
       },
       false, true},
      {"a folder, which cannot be replaced", [&] { fs::create_directory(target); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(QFile::encodeName(FontFolder()).toStdString());
    ASSERT_TRUE(QDir().mkpath(FontFolder()));
    c.make();
    ASSERT_FALSE(HasFatalFailure());
    const TFIFOWatchdog watchdog(target);
    if (c.throws) {
      EXPECT_THROW(InstallFontFromResource(name, ":/test_fonts"), TKException);
    } else {
      EXPECT_TRUE(InstallFontFromResource(name, ":/test_fonts"));
    }
    if (c.replaced) {
      EXPECT_TRUE(fs::is_regular_file(target));
      EXPECT_EQ(ReadFileBytes(FontFolder() + name), resource);
    }
  }
}

}  // namespace
}  // namespace kv
