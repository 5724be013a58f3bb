/*
 * Tests TKestovaViewerSettings and its recent-file section against Config.json in the
 * configuration folder: the exact text a save writes, what a load accepts or rejects, how a
 * rejected file falls back to defaults and is kept as a backup, and when a save writes nothing.
 * The fixture holds a TTempXDG for the whole test and creates the folder before each one. Its
 * helpers read and write the file as raw bytes, so comparisons see the CRLF line ends and tabs
 * byte for byte. A failed Load leaves defaults where the file gave nothing, and a settings object
 * that was never loaded has no file to save to.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/configuration_folder.h"
#include "tests/app/app_test_support.h"

namespace kv {
namespace {

// The exact text that a default save produces: CRLF line ends, tab indents, no final newline, and
// a // comment after WindowState that lists the allowed names, which the reader has to skip.
const char GoldenDefaults[] =
    "{\r\n"
    "\t\"Version\": \"\",\r\n"
    "\t\"Window\": {\r\n"
    "\t\t\"Left\": 0,\r\n"
    "\t\t\"Top\": 0,\r\n"
    "\t\t\"Width\": 600,\r\n"
    "\t\t\"Height\": 800,\r\n"
    "\t\t\"WindowState\": \"wsNormal\" // \"wsNormal\",\"wsMinimized\",\"wsMaximized\",\"wsFullScreen\"\r\n"
    "\t},\r\n"
    "\t\"View\": {\r\n"
    "\t\t\"StatusBar\": true,\r\n"
    "\t\t\"NodePathStatusBar\": true\r\n"
    "\t},\r\n"
    "\t\"Style\": {\r\n"
    "\t\t\"ContentOdd\": 16448250,\r\n"
    "\t\t\"ContentEven\": 536870911\r\n"
    "\t},\r\n"
    "\t\"AutoRefresh\": {\r\n"
    "\t\t\"Active\": true,\r\n"
    "\t\t\"Silent\": true,\r\n"
    "\t\t\"Instant\": false\r\n"
    "\t},\r\n"
    "\t\"Recent\": {\r\n"
    "\t\t\"List\": [],\r\n"
    "\t\t\"Limit\": 10\r\n"
    "\t}\r\n"
    "}";

class SettingsTest : public ::testing::Test {
 protected:
  // m_xdg is built with the fixture, before SetUp runs, so the folder is created under this test's
  // own data home.
  void SetUp() override { CreateConfigurationFolder(); }  // as the program start does
  std::string FileName() const { return ConfigurationFolder() + "Config.json"; }
  void WriteFile(const std::string& text) {
    CreateConfigurationFolder();
    // Binary mode with truncation, so the bytes land unchanged and replace any longer earlier
    // content.
    std::ofstream(FileName(), std::ios::binary | std::ios::trunc) << text;
  }
  // A missing file reads as an empty string, because nothing is extracted from a buffer that was
  // never opened.
  std::string ReadFile() const {
    std::ifstream file(FileName(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Dates the file back, so a rewrite shows in its modification time.
  void Backdate() const {
    // Sets both times to a fixed past value, so a rewrite changes st_mtime even when it happens
    // within the same second.
    utimbuf times{1000000000, 1000000000};
    ASSERT_EQ(::utime(FileName().c_str(), &times), 0);
  }
  time_t ModificationTime() const {
    struct stat info {};
    // A file that cannot be stat'ed gives 0, which never equals the backdated time.
    return ::stat(FileName().c_str(), &info) == 0 ? info.st_mtime : 0;
  }

  test::TTempXDG m_xdg;
};

TEST_F(SettingsTest, FirstStartGivesDefaultsAndWritesTheGoldenFile) {
  TKestovaViewerSettings settings;
  // Load fails because there is no file yet, but it still sets FileName, and that is what lets the
  // Save below write.
  EXPECT_FALSE(settings.Load());
  EXPECT_EQ(settings.FileName(), FileName());
  EXPECT_TRUE(FileName().ends_with("/data/Kestova/Viewer/Config.json")) << FileName();
  settings.Save();
  EXPECT_EQ(ReadFile(), GoldenDefaults);

  // The golden file reads back and serialises byte for byte, so reading and writing are exact
  // inverses on the defaults.
  TKestovaViewerSettings again;
  EXPECT_TRUE(again.Load());
  EXPECT_EQ(again.ToJSON(), GoldenDefaults);
}

TEST_F(SettingsTest, RoundTripOfEveryFieldAndAwkwardText) {
  TKestovaViewerSettings settings;
  settings.ResetSections();
  settings.Version = "1.1.0.1407";
  // Clearing the section writes zeros for Width and Height as well, so fields that are not
  // defaults are round-tripped too.
  settings.Window = {};
  settings.Window.Left = -1920;
  settings.Window.Top = 2147483647;
  settings.Window.WindowState = wsMaximized;
  settings.View.NodePathStatusBar = false;
  // A value with the high bit set is stored as a negative int32 and has to survive as such.
  settings.Style.ContentEven = static_cast<int32_t>(0x8000000F);  // a system color constant
  settings.AutoRefresh.Instant = true;
  // The names contain a space, a quote, a backslash, non-ASCII UTF-8 bytes, a tab and a control
  // byte, so every escaping rule of the writer is exercised.
  settings.Recent.List = {"/home/u/a b.json", "/q\"uote\\back/\xC3\xA9t\xC3\xA9\t.json", "/x\x01y"};
  const std::string text = settings.ToJSON();
  EXPECT_NE(text.find("\t\t\"WindowState\": \"wsMaximized\" // \"wsNormal\",\"wsMinimized\",\"wsMaximized\","
                      "\"wsFullScreen\"\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\t\t\"List\": [\r\n\t\t\t\"/home/u/a b.json\",\r\n\t\t\t\"/q\\\"uote\\\\back/"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"/x\\u0001y\"\r\n\t\t],\r\n"), std::string::npos) << text;

  TKestovaViewerSettings copy;
  ASSERT_TRUE(copy.ReadJSON(text));
  EXPECT_EQ(copy.ToJSON(), text);
  EXPECT_EQ(copy.Recent.List, settings.Recent.List);
}

TEST_F(SettingsTest, ReadingSkipsCommentsAndUnknownMembersAndAcceptsLooseForms) {
  WriteFile(
      "/* written by hand */ {\r\n"
      "  \"Unknown\": {\"deep\": [1, {\"x\": [[], {}]}, \"s\"], \"n\": null},\n"
      "  \"Version\": 7, // a number for a string\n"
      "  \"Window\": {\"Left\": \"12\", \"Top\": -3, \"Width\": 1000, \"Extra\": [true],\n"
      "             \"WindowState\": 3},\n"
      "  \"View\": {\"StatusBar\": false /* inline */, \"NodePathStatusBar\": true},\n"
      "  \"AutoRefresh\": {\"Active\": false},\n"
      "  \"Recent\": {\"List\": [\"a\", \"b\", 5], \"Limit\": 2}\n"
      "}\n// the end\n");
  TKestovaViewerSettings settings;
  ASSERT_TRUE(settings.Load());
  EXPECT_EQ(settings.Version, "7");
  EXPECT_EQ(settings.Window.Left, 12);
  EXPECT_EQ(settings.Window.Top, -3);
  EXPECT_EQ(settings.Window.Width, 1000);
  EXPECT_EQ(settings.Window.Height, 0);  // missing: a file that reads gets no defaults
  // The number is taken as a position in the list the golden comment gives: 0 is wsNormal, so 3 is
  // wsFullScreen.
  EXPECT_EQ(settings.Window.WindowState, wsFullScreen);
  EXPECT_FALSE(settings.View.StatusBar);
  EXPECT_TRUE(settings.View.NodePathStatusBar);
  // No Style section in the file and no defaults for a file that reads, so ContentOdd stays 0.
  EXPECT_EQ(settings.Style.ContentOdd, 0);
  EXPECT_FALSE(settings.AutoRefresh.Active);
  // The list is read before its limit, so the file's list is cut to the file's limit.
  EXPECT_EQ(settings.Recent.List, (std::vector<std::string>{"b", "5"}));
  EXPECT_EQ(settings.Recent.Limit(), 2);

  TKestovaViewerSettings states;
  ASSERT_TRUE(states.ReadJSON(R"({"Window": {"WindowState": "wsMinimized"}})"));
  EXPECT_EQ(states.Window.WindowState, wsMinimized);
  // A name or number that is no state is passed over.
  ASSERT_TRUE(states.ReadJSON(R"({"Window": {"WindowState": "wsHuge"}})"));
  ASSERT_TRUE(states.ReadJSON(R"({"Window": {"WindowState": 9}})"));
  // Both rejected values leave the state read before them.
  EXPECT_EQ(states.Window.WindowState, wsMinimized);
}

TEST_F(SettingsTest, AFileThatCannotBeReadGivesDefaultsAndIsWrittenNextTime) {
  // Each text is rejected for a different reason: empty text, an array root, unclosed text, a
  // section that is not an object, a bool, a fraction or an overflowing number for an integer, an
  // unclosed comment, trailing text, a bad escape, a trailing comma and a missing comma.
  const char* cases[] = {
      "",
      "[]",
      "{",
      "{\"Window\": 5}",
      "{\"Window\": {\"Left\": 40, \"Top\": true}}",
      "{\"Window\": {\"Left\": 40, \"Top\": 1.5}}",
      "{\"Window\": {\"Left\": 40, \"Top\": 99999999999}}",
      "{\"Window\": {\"Left\": 40}} /* open comment",
      "{\"Window\": {\"Left\": 40}} trailing",
      "{\"Window\": {\"Left\": 40}, \"Version\": \"bad \\q escape\"}",
      "{\"Window\": {\"Left\": 40}, \"Recent\": {\"List\": [\"a\",]}}",
      "{\"Window\": {\"Left\": 40}, \"X\": [1 2]}",
  };
  for (const char* text : cases) {
    WriteFile(text);
    TKestovaViewerSettings settings;
    EXPECT_FALSE(settings.Load()) << text;
    EXPECT_EQ(settings.Window.Width, 600) << text;
    EXPECT_EQ(settings.Window.Height, 800) << text;
    EXPECT_TRUE(settings.AutoRefresh.Active) << text;
    EXPECT_EQ(settings.Recent.Limit(), 10) << text;
    // What was read before the fault stays where the defaults do not reach.
    if (std::string_view(text).find("\"Left\": 40") != std::string_view::npos) {
      EXPECT_EQ(settings.Window.Left, 40) << text;
    }
    settings.Save();
    // The next save replaces the rejected file with the program's own form, whatever the file
    // held.
    EXPECT_EQ(ReadFile().substr(0, 5), "{\r\n\t\"") << text;
  }
}

TEST_F(SettingsTest, AByteOrderMarkIsSkipped) {
  std::string text = GoldenDefaults;
  // The 9 characters replaced are exactly "\"Left\": 0", so a read of 40 proves the values came
  // from the file and not from defaults.
  text.replace(text.find("\"Left\": 0"), 9, "\"Left\": 40");
  WriteFile("\xEF\xBB\xBF" + text);
  TKestovaViewerSettings settings;
  ASSERT_TRUE(settings.Load());
  EXPECT_EQ(settings.Window.Left, 40);
  settings.Save();  // written again in the program's own form, without the mark
  EXPECT_EQ(ReadFile(), text);
}

TEST_F(SettingsTest, AnUnreadableFileIsKeptAsBakBeforeTheFirstSaveOverIt) {
  const std::string backup = ConfigurationFolder() + "Config.json.bak";
  const auto readBackup = [&] {
    std::ifstream file(backup, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return file ? text.str() : std::string("<none>");
  };
  std::ofstream(backup, std::ios::binary) << "an older backup";
  // The trailing comma inside Window makes the file unreadable, while the rest of it looks valid.
  const std::string broken = "{\"Window\": {\"Left\": 40,}, \"Recent\": {\"List\": [\"/a.json\"]}}";
  WriteFile(broken);
  TKestovaViewerSettings settings;
  ASSERT_FALSE(settings.Load());
  EXPECT_EQ(readBackup(), "an older backup");  // nothing happens before a save
  settings.Save();
  // The first save after a failed load copies the unreadable text over the older backup before
  // writing.
  EXPECT_EQ(readBackup(), broken);
  EXPECT_EQ(ReadFile().substr(0, 5), "{\r\n\t\"");
  settings.Window.Left = 7;
  settings.Save();  // only the first save keeps a copy
  EXPECT_EQ(readBackup(), broken);

  // A file that reads, or none at all, leaves the backup alone.
  for (const bool present : {true, false}) {
    // On the true pass the file is the readable one written by the saves above; on the false pass
    // there is none.
    if (!present) std::filesystem::remove(FileName());
    std::ofstream(backup, std::ios::binary) << "untouched";
    TKestovaViewerSettings other;
    EXPECT_EQ(other.Load(), present);
    other.Window.Left = 9;
    other.Save();
    EXPECT_EQ(readBackup(), "untouched");
  }
}

TEST_F(SettingsTest, AHugeRecentListIsReadOnlyToItsLimit) {
  for (const char* limit : {"", ", \"Limit\": 3"}) {
    std::string text = "{\"Recent\": {\"List\": [";
    for (int i = 0; i < 100000; ++i) text += (i > 0 ? ",\"/docs/" : "\"/docs/") + std::to_string(i) + ".json\"";
    text += std::string("]") + limit + "}}";
    WriteFile(text);
    TKestovaViewerSettings settings;
    ASSERT_TRUE(settings.Load());
    // Without a Limit member the list is still cut to 10 names; for example 100000 names keep
    // "/docs/99990.json" to "/docs/99999.json", and a limit of 3 keeps 99997 to 99999.
    const size_t kept = limit[0] == '\0' ? 10 : 3;
    ASSERT_EQ(settings.Recent.List.size(), kept) << limit;
    EXPECT_EQ(settings.Recent.List.front(), "/docs/" + std::to_string(100000 - kept) + ".json");
    EXPECT_EQ(settings.Recent.List.back(), "/docs/99999.json");
  }
}

// The list is cut by the section's own limit once the whole section is read, whichever member
// comes first, and no limit reaches beyond MaxLimit.
TEST_F(SettingsTest, TheRecentLimitIsBoundedAndCutsTheListAfterTheWholeSection) {
  const auto names = [](int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.push_back("/docs/" + std::to_string(i) + ".json");
    return list;
  };
  const auto listMember = [](const std::vector<std::string>& list) {
    std::string text = "\"List\": [";
    for (size_t i = 0; i < list.size(); ++i) text += (i > 0 ? ", \"" : "\"") + list[i] + "\"";
    return text + "]";
  };
  const struct {
    int names;
    const char* limit;  // the member's value, or none
    int32_t expectedLimit;
    size_t kept;  // the newest names kept
  } cases[] = {
      {15, "12", 12, 12},   {5, "3", 3, 3},          {15, nullptr, 0, 10},
      {150, "100000", 100, 100}, {150, "2147483647", 100, 100}, {150, "100", 100, 100},
      {5, "-1", -1, 0},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> list = names(c.names);
    // Each limit is tried both before and after the list, which shows the cut waits until the
    // whole section has been read.
    for (const bool limitFirst : {false, true}) {
      std::string section = listMember(list);
      if (c.limit) {
        const std::string limit = std::string("\"Limit\": ") + c.limit;
        section = limitFirst ? limit + ", " + section : section + ", " + limit;
      }
      const std::string text = "{\"Recent\": {" + section + "}}";
      TKestovaViewerSettings settings;
      ASSERT_TRUE(settings.ReadJSON(text)) << text;
      EXPECT_EQ(settings.Recent.Limit(), c.expectedLimit) << text;
      EXPECT_EQ(settings.Recent.List, std::vector<std::string>(list.end() - static_cast<std::ptrdiff_t>(c.kept), list.end()))
          << text;
      // Without a Limit member the order of members makes no difference, so one pass is enough.
      if (!c.limit) break;
    }
  }
}

TEST_F(SettingsTest, AFIFOIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(FileName().c_str(), 0600), 0);
  TKestovaViewerSettings settings;
  EXPECT_FALSE(settings.Load());  // returns at once, with no writer on the other end
  EXPECT_EQ(settings.Window.Width, 600);
  // The save replaces the FIFO with a regular file, lstat confirms it is not a link, and no backup
  // is made of it.
  settings.Save();
  struct stat info {};
  ASSERT_EQ(::lstat(FileName().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadFile(), GoldenDefaults);
  EXPECT_FALSE(std::filesystem::exists(ConfigurationFolder() + "Config.json.bak"));
}

TEST_F(SettingsTest, NothingIsWrittenWhenNothingChanged) {
  TKestovaViewerSettings first;
  ASSERT_FALSE(first.Load());
  first.Save();
  // Backdated before the load, so any later write would move the time.
  Backdate();
  const time_t before = ModificationTime();

  TKestovaViewerSettings settings;
  ASSERT_TRUE(settings.Load());
  settings.Save();
  // The file already holds this exact text, so neither save touches it.
  settings.Save();
  EXPECT_EQ(ModificationTime(), before);
  EXPECT_EQ(ReadFile(), GoldenDefaults);

  settings.Window.Left = 5;
  settings.Save();
  EXPECT_NE(ModificationTime(), before);
  EXPECT_NE(ReadFile().find("\"Left\": 5,"), std::string::npos);

  TKestovaViewerSettings unloaded;  // never loaded: no file name, nothing to write to
  unloaded.Window.Left = 99;
  unloaded.Save();
  EXPECT_NE(ReadFile().find("\"Left\": 5,"), std::string::npos);
}

TEST_F(SettingsTest, RecentListAddAndLimitRules) {
  TKestovaViewerRecentSettings recent;
  recent.SetLimit(3);
  for (const char* name : {"a", "b", "c"}) recent.AddFile(name);
  recent.AddFile("a");  // already there: moves to the end
  EXPECT_EQ(recent.List, (std::vector<std::string>{"b", "c", "a"}));
  recent.AddFile("A");  // letter case counts; the list is full, so the oldest goes
  EXPECT_EQ(recent.List, (std::vector<std::string>{"c", "a", "A"}));
  // Lowering the limit drops the oldest names at once: "c", "a", "A" keeps "a", "A".
  recent.SetLimit(2);
  EXPECT_EQ(recent.List, (std::vector<std::string>{"a", "A"}));
  recent.SetLimit(0);
  EXPECT_TRUE(recent.List.empty());
  recent.AddFile("x");
  recent.AddFile("y");  // a limit of 0 still leaves the newest one
  EXPECT_EQ(recent.List, (std::vector<std::string>{"y"}));
  // AddFile treats a negative limit as it treats 0: only the newest name remains.
  recent.SetLimit(-4);
  recent.AddFile("z");
  EXPECT_EQ(recent.List, (std::vector<std::string>{"z"}));

  TKestovaViewerSettings settings;
  ASSERT_TRUE(settings.ReadJSON(R"({"Recent": {"List": ["1", "2", "3", "4", "5"], "Limit": 3}})"));
  EXPECT_EQ(settings.Recent.List, (std::vector<std::string>{"3", "4", "5"}));
  TKestovaViewerSettings noLimit;
  ASSERT_TRUE(noLimit.ReadJSON(R"({"Recent": {"List": ["1", "2"]}})"));
  // Without a Limit member ReadJSON leaves the limit at 0, so the next AddFile keeps only the new
  // name.
  EXPECT_EQ(noLimit.Recent.Limit(), 0);
  noLimit.Recent.AddFile("3");
  EXPECT_EQ(noLimit.Recent.List, (std::vector<std::string>{"3"}));
  // SetDefaults sets the limit and keeps the list.
  settings.Recent.SetDefaults();
  EXPECT_EQ(settings.Recent.Limit(), 10);
  EXPECT_EQ(settings.Recent.List.size(), 3u);
}

TEST_F(SettingsTest, AFailedWriteKeepsTheOldFileAndIsRetried) {
  TKestovaViewerSettings settings;
  ASSERT_FALSE(settings.Load());
  settings.Save();
  const std::string old = ReadFile();
  ASSERT_EQ(old, GoldenDefaults);

  // 20 names of 200 bytes make more than 4000 bytes of text, well above the 1024-byte limit set
  // below.
  settings.Recent.List.assign(20, std::string(200, 'x'));
  // A file size limit makes the write fail whoever runs the test (root ignores permissions).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, going past the file size limit makes the write fail with an error
  // instead of ending the process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  settings.Save();
  // The old limit and handler are put back right after the save, so later writes in this process
  // are not cut short.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(ReadFile(), old);
  const QStringList leftovers = QDir(QString::fromStdString(ConfigurationFolder())).entryList(QDir::Files);
  // The failed save leaves no other file in the folder beside the intact old one.
  EXPECT_EQ(leftovers, QStringList{"Config.json"});

  settings.Save();  // nothing changed since, but the text never reached the file
  EXPECT_EQ(ReadFile(), settings.ToJSON());
}

}  // namespace
}  // namespace kv
