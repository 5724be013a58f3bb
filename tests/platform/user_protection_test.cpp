/*
 * Exercises TUserProtection, which seals text into blobs and opens them again using a secret and a
 * key file that the first seal creates in a per-protection folder. Each fixture test works under
 * its own root from the TFolderTest base. The tests check the key's permissions and size, and that
 * every blob is fresh, authenticated and bound to its key, secret and uid. They also check that
 * key files which are not private regular files are refused and never replaced. Further tests
 * cover the size cap on protected files, FIFOs found in place of files, concurrent first seals,
 * and how the data home folder follows the environment.
 */
#include "platform/user_protection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/file_test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Fixture whose Folder maps a name to a path under the test's own root, so cases that need
// separate key folders simply pick separate names.
class UserProtection : public test::TFolderTest {
 protected:
  std::string Folder(const std::string& name) const { return Path(name); }
  // Where a protection built on folder keeps its key: the folder joined with
  // TUserProtection::KeyFileName.
  static std::string KeyPath(const std::string& folder) {
    return folder + "/" + std::string(TUserProtection::KeyFileName);
  }
};

TEST_F(UserProtection, RoundTripMakesAPrivateKeyOnce) {
  const std::string folder = Folder("data/Kestova/Keys/Viewer");
  const TUserProtection protection(folder, ::getuid());
  std::string plain;
  // Nothing to open before the first seal, and opening makes no key.
  EXPECT_FALSE(protection.Unprotect(std::string(64, 'x'), "user", plain));
  EXPECT_FALSE(fs::exists(folder));

  // The three texts cover an empty one, a short JSON one and 100000 NUL bytes, which std::string
  // holds because the length is given explicitly.
  for (const std::string& text : {std::string(), std::string("{\"Version\":8}"),
                                 std::string(100000, '\0')}) {
    std::string blob, again;
    ASSERT_TRUE(protection.Protect(text, "user", blob));
    ASSERT_TRUE(protection.Protect(text, "user", again));
    EXPECT_NE(blob, again);  // a fresh salt and nonce each time
    // Skipped for the empty text because find of an empty string returns 0 and would fail the
    // check; any other text must not appear verbatim in its blob.
    if (!text.empty()) {
      EXPECT_EQ(blob.find(text), std::string::npos);
    }
    ASSERT_TRUE(protection.Unprotect(blob, "user", plain));
    EXPECT_EQ(plain, text);
  }
  // After the seals the key folder is open to its owner only, the key file is readable and
  // writable by its owner only, and the key is 32 bytes.
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(KeyPath(folder)), 0600u);
  EXPECT_EQ(fs::file_size(KeyPath(folder)), 32u);
  // The key stays the one first made, and no temporary file is left behind.
  const std::string key = ReadFile(KeyPath(folder));
  std::string blob;
  ASSERT_TRUE(protection.Protect("x", "user", blob));
  EXPECT_EQ(ReadFile(KeyPath(folder)), key);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A protected file: written through a private temporary file, read back whole.
  const std::string file = Folder("account");
  // The second write lands on an existing file and must replace it, so the read below sees only
  // the second text.
  ASSERT_TRUE(protection.ProtectToFile(file, "first", "user"));
  ASSERT_TRUE(protection.ProtectToFile(file, "the account", "user"));
  EXPECT_EQ(ModeOf(file), 0600u);
  ASSERT_TRUE(protection.UnprotectFile(file, "user", plain));
  EXPECT_EQ(plain, "the account");
  // A missing file fails rather than reading as empty.
  EXPECT_FALSE(protection.UnprotectFile(Folder("missing"), "user", plain));
  // The root now holds only the data tree and account, so a temporary file left by either write
  // would show up as a third entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 2);
}

TEST_F(UserProtection, OnlyTheSameKeySecretAndBytesOpen) {
  const TUserProtection protection(Folder("keys"), ::getuid());
  std::string blob, other, plain;
  ASSERT_TRUE(protection.Protect("the account", "user", blob));
  // The other protection seals once so that its own key exists; without that, its Unprotect below
  // would fail for lack of a key rather than for holding a different one.
  const TUserProtection otherKey(Folder("other"), ::getuid());
  ASSERT_TRUE(otherKey.Protect("y", "user", other));

  const struct {
    std::string name;
    const TUserProtection* protection;
    std::string blob, secret;
  } cases[] = {
      {"another secret", &protection, blob, "User"},
      {"an empty secret", &protection, blob, ""},
      {"another master key", &otherKey, blob, "user"},
      {"cut short", &protection, blob.substr(0, blob.size() - 1), "user"},
      {"too short for a blob", &protection, blob.substr(0, 20), "user"},
      {"lengthened", &protection, blob + "x", "user"},
  };
  // Each refusal must also clear the output, which is set to stale first so that a left-over value
  // would show.
  for (const auto& c : cases) {
    plain = "stale";
    EXPECT_FALSE(c.protection->Unprotect(c.blob, c.secret, plain)) << c.name;
    EXPECT_TRUE(plain.empty()) << c.name;
  }
  // Flips the lowest bit of each byte in turn, so every byte of the blob must be covered by the
  // check: a blob of n bytes gives n refused opens.
  for (size_t i = 0; i < blob.size(); ++i) {
    std::string flipped = blob;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    EXPECT_FALSE(protection.Unprotect(flipped, "user", plain)) << i;
  }
  // The untouched blob still opens, so none of the failures above disturbed the key.
  ASSERT_TRUE(protection.Unprotect(blob, "user", plain));
  EXPECT_EQ(plain, "the account");
}

// The uid is part of every blob's key: the same key file handed to another user opens none of
// the first user's blobs. Changing a file's owner needs root, which CI is.
TEST_F(UserProtection, AnotherUidDoesNotOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const std::string folder = Folder("keys");
  std::string blob, plain;
  ASSERT_TRUE(TUserProtection(folder, ::getuid()).Protect("the account", "user", blob));
  // 4242 is added only to get a uid that differs from the caller's.
  const uid_t other = ::getuid() + 4242;
  // A gid of -1 leaves the group as it is. Both the folder and the key file must belong to the
  // other uid, or that protection would refuse the key as not its own.
  ASSERT_EQ(::chown(folder.c_str(), other, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(KeyPath(folder).c_str(), other, static_cast<gid_t>(-1)), 0);
  // Same folder and same key bytes, now owned by the uid this protection runs as, so the key is
  // accepted and only the uid differs.
  const TUserProtection theirs(folder, other);
  EXPECT_FALSE(theirs.Unprotect(blob, "user", plain));
  // Their own blobs open for them with that same key.
  std::string own;
  ASSERT_TRUE(theirs.Protect("theirs", "user", own));
  ASSERT_TRUE(theirs.Unprotect(own, "user", plain));
  EXPECT_EQ(plain, "theirs");
}

TEST_F(UserProtection, RefusesKeyFilesNotPrivateToTheUserAndNeverReplacesThem) {
  const struct {
    std::string name;
    // Changes the key folder made by a first seal; the uid the second protection runs as.
    std::function<void(const std::string& folder)> change;
    bool otherUid;
  } cases[] = {
      {"a 0644 key file", [](const std::string& f) { fs::permissions(KeyPath(f), fs::perms(0644)); }, false},
      {"a 0640 key file", [](const std::string& f) { fs::permissions(KeyPath(f), fs::perms(0640)); }, false},
      {"a key folder open to others", [](const std::string& f) { fs::permissions(f, fs::perms(0755)); }, false},
      {"a key file of another owner", [](const std::string&) {}, true},
      {"a symlinked key file",
       [](const std::string& f) {
         // The key moves to real.key, which keeps its good mode, and a symlink to it takes the
         // key's name.
         fs::rename(KeyPath(f), f + "/real.key");
         fs::create_symlink(f + "/real.key", KeyPath(f));
       },
       false},
      {"a symlinked key folder",
       [](const std::string& f) {
         // The whole folder is renamed and a symlink to it takes its place, so only the folder
         // path is indirect.
         fs::rename(f, f + "-real");
         fs::create_directory_symlink(f + "-real", f);
       },
       false},
      {"a short key file", [](const std::string& f) { fs::resize_file(KeyPath(f), 31); }, false},
      {"a key folder that is a file",
       [](const std::string& f) {
         // A regular file with mode 0600 stands where the key folder was.
         fs::remove_all(f);
         std::ofstream(f) << "x";
         ::chmod(f.c_str(), 0600);
       },
       false},
  };
  // Each case gets its own folder: the first seal writes a good key, the change spoils it, and
  // then opening and sealing must both fail.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string folder = Folder("keys" + std::to_string(i));
    std::string blob, plain;
    ASSERT_TRUE(TUserProtection(folder, ::getuid()).Protect("the account", "user", blob));
    cases[i].change(folder);
    // Read after the change, so the comparison at the end asks only whether the refused calls
    // wrote to the key path.
    const std::string before = ReadFile(KeyPath(folder));
    // The other-owner case needs no chown: the key file stays owned by the caller while the
    // protection runs as uid + 4242.
    const TUserProtection protection(folder, cases[i].otherUid ? ::getuid() + 4242 : ::getuid());
    EXPECT_FALSE(protection.Unprotect(blob, "user", plain)) << cases[i].name;
    std::string again;
    EXPECT_FALSE(protection.Protect("x", "user", again)) << cases[i].name;
    // A refused Protect leaves its output empty.
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(ReadFile(KeyPath(folder)), before) << cases[i].name;
  }
}

using test::WithinDeadline;

// Uses lstat, so a symlink to a FIFO does not count; tests use it to show that a refused FIFO was
// left in place.
bool IsFIFO(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

TEST_F(UserProtection, ProtectedFilesAreCappedAndOnlyRegularFilesAreRead) {
  const TUserProtection protection(Folder("keys"), ::getuid());
  std::string empty, plain;
  // Sealing empty text gives the fixed overhead of a blob, and room is what remains of
  // MaxFileSize. This assumes a blob grows by one byte per byte of text, which the file size check
  // below confirms.
  ASSERT_TRUE(protection.Protect("", "user", empty));
  const size_t room = static_cast<size_t>(TUserProtection::MaxFileSize) - empty.size();
  // The largest text that fits is written and read back; one byte more is not written at all.
  const std::string file = Folder("account");
  ASSERT_TRUE(protection.ProtectToFile(file, std::string(room, 'a'), "user"));
  EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(TUserProtection::MaxFileSize));
  ASSERT_TRUE(protection.UnprotectFile(file, "user", plain));
  EXPECT_EQ(plain, std::string(room, 'a'));
  // One byte over the cap: the call fails and no file is created at that path.
  EXPECT_FALSE(protection.ProtectToFile(Folder("larger"), std::string(room + 1, 'a'), "user"));
  EXPECT_FALSE(fs::exists(Folder("larger")));

  // A sealed file followed by a hole; the largest one is refused before anything is allocated.
  for (const uintmax_t size : {uintmax_t(TUserProtection::MaxFileSize) + 1, uintmax_t{64} << 30}) {
    const std::string sparse = Folder("sparse");
    ASSERT_TRUE(protection.ProtectToFile(sparse, "the account", "user"));
    // resize_file extends the sealed file to size with a hole; at 64 GiB that is far beyond
    // MaxFileSize.
    fs::resize_file(sparse, size);
    plain = "stale";
    // Both sizes are refused with the output cleared, and the file keeps the size it was given.
    EXPECT_FALSE(protection.UnprotectFile(sparse, "user", plain)) << size;
    EXPECT_TRUE(plain.empty()) << size;
    EXPECT_EQ(fs::file_size(sparse), size);
  }

  const std::string fifo = Folder("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO must be refused rather than read. The call runs under WithinDeadline with the FIFO's
  // path, and the FIFO must still exist afterwards.
  EXPECT_FALSE(WithinDeadline(fifo, [&] { return protection.UnprotectFile(fifo, "user", plain); }));
  EXPECT_TRUE(IsFIFO(fifo));
  EXPECT_FALSE(protection.UnprotectFile(m_root.string(), "user", plain));  // a folder
}

TEST_F(UserProtection, AFIFOAsTheKeyFileIsRefusedWithoutWaiting) {
  const std::string folder = Folder("keys");
  const TUserProtection protection(folder, ::getuid());
  const std::string file = Folder("account");
  ASSERT_TRUE(protection.ProtectToFile(file, "the account", "user"));
  const std::string blob = ReadFile(file);
  // After a file was sealed with the real key, that key file is replaced by a FIFO of the same
  // name and mode 0600.
  ASSERT_TRUE(fs::remove(KeyPath(folder)));
  ASSERT_EQ(::mkfifo(KeyPath(folder).c_str(), 0600), 0);
  std::string plain, sealed;
  const struct {
    const char* name;
    std::function<bool()> call;
  } cases[] = {
      {"Unprotect", [&] { return protection.Unprotect(blob, "user", plain); }},
      {"UnprotectFile", [&] { return protection.UnprotectFile(file, "user", plain); }},
      {"Protect", [&] { return protection.Protect("x", "user", sealed); }},
      {"ProtectToFile", [&] { return protection.ProtectToFile(Folder("other"), "x", "user"); }},
  };
  // All four entry points need the key, so each must refuse the FIFO in the same way.
  for (const auto& c : cases) {
    EXPECT_FALSE(WithinDeadline(KeyPath(folder), c.call)) << c.name;
    EXPECT_TRUE(IsFIFO(KeyPath(folder))) << c.name;  // refused, never replaced
  }
  // The sealed file keeps its bytes, and the failed ProtectToFile creates nothing.
  EXPECT_EQ(ReadFile(file), blob);
  EXPECT_FALSE(fs::exists(Folder("other")));
}

TEST_F(UserProtection, ThreadsAtFirstUseEndWithOneKey) {
  constexpr int Rounds = 10;
  constexpr int Threads = 6;
  for (int round = 0; round < Rounds; ++round) {
    // A fresh folder each round, so all threads race to create the key on their first seal.
    const TUserProtection protection(Folder("keys" + std::to_string(round)), ::getuid());
    std::vector<std::string> blobs(Threads);
    // char rather than bool, because std::vector<bool> packs elements into shared bits and threads
    // writing neighbouring flags would race.
    std::vector<char> sealed(Threads, 0);
    // The latch releases all six threads together, which makes a race on key creation likely.
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        sealed[t] = protection.Protect("text " + std::to_string(t), "user", blobs[t]);
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < Threads; ++t) {
      std::string plain;
      ASSERT_TRUE(sealed[t]) << round << " " << t;
      // Every blob opens with the one protection, so all threads sealed with the same key,
      // whichever thread created it.
      ASSERT_TRUE(protection.Unprotect(blobs[t], "user", plain)) << round << " " << t;
      EXPECT_EQ(plain, "text " + std::to_string(t));
    }
    // Exactly one entry, the key file, so threads that lost the race left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(protection.KeyFolder()), fs::directory_iterator()), 1);
  }
}

// Saves an environment variable on construction and restores it on destruction, unsetting it if it
// had no value, so a test can change it freely. It keeps only the name pointer, so the name must
// outlive the object.
class TEnvironment {
 public:
  explicit TEnvironment(const char* name) : m_name(name) {
    if (const char* value = std::getenv(name)) m_saved = value;
  }
  ~TEnvironment() {
    if (m_saved)
      ::setenv(m_name, m_saved->c_str(), 1);
    else
      ::unsetenv(m_name);
  }
  void Set(const char* value) const { ::setenv(m_name, value, 1); }

 private:
  const char* m_name;
  std::optional<std::string> m_saved;
};

// XDG_DATA_HOME is used only when it is absolute. Empty or relative values fall back to HOME with
// .local/share appended, and DefaultKeyFolder adds the application, Keys and the name beneath
// that.
TEST(UserDataHome, FollowsXDGDataHomeWhenAbsolute) {
  const TEnvironment data("XDG_DATA_HOME");
  const TEnvironment home("HOME");
  home.Set("/home/someone");
  data.Set("/tmp/xdg data");
  EXPECT_EQ(UserDataHome(), "/tmp/xdg data");
  EXPECT_EQ(TUserProtection::DefaultKeyFolder("Kestova", "Viewer"), "/tmp/xdg data/Kestova/Keys/Viewer");
  for (const char* unusable : {"", "relative/data"}) {
    data.Set(unusable);
    EXPECT_EQ(UserDataHome(), "/home/someone/.local/share") << unusable;
  }
  // The login name is empty exactly when the password database has no entry for the real uid.
  EXPECT_EQ(CurrentLoginName().empty(), ::getpwuid(::getuid()) == nullptr);
}

}  // namespace
}  // namespace kv
