#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/file_test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class Files : public test::TFolderTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
    return Path(name);
  }
  static std::string Read(const std::string& path) { return ReadFile(path); }
  size_t EntryCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(m_root), {})); }
};

using test::WithinDeadline;

TEST_F(Files, ReadWholeFileReadsRegularFilesUpToTheCapAndRefusesTheRest) {
  Write("small", "{\"a\": 1}");
  Write("empty", "");
  Write("cap", std::string(100, 'c'));
  Write("over", std::string(101, 'c'));
  fs::create_symlink(Path("small"), Path("link"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  {
    std::ofstream sparse(Path("sparse"), std::ios::binary);
  }
  fs::resize_file(Path("sparse"), uintmax_t{64} << 30);  // refused before anything is allocated
  const struct {
    const char* name;
    TFileStep step;
    int number;
    std::string content;
  } cases[] = {
      {"small", fsNone, 0, "{\"a\": 1}"},
      {"empty", fsNone, 0, ""},
      {"cap", fsNone, 0, std::string(100, 'c')},
      {"link", fsNone, 0, "{\"a\": 1}"},
      {"over", fsTooLarge, 0, ""},
      {"sparse", fsTooLarge, 0, ""},
      {"missing", fsOpen, ENOENT, ""},
      {"fifo", fsNotRegular, 0, ""},
      {".", fsNotRegular, 0, ""},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    const std::string path = Path(c.name);
    const TFileError error = WithinDeadline(path, [&] { return ReadWholeFile(path, 100, out); });
    EXPECT_EQ(error.Step, c.step) << c.name;
    EXPECT_EQ(error.Number, c.number) << c.name;
    EXPECT_EQ(error.Failed(), c.step != fsNone) << c.name;
    if (c.step == fsNone) {
      EXPECT_EQ(out, c.content) << c.name;
    }
  }
  std::string out;
  EXPECT_EQ(ReadWholeFile("/dev/null", 100, out).Step, fsNotRegular);
}

TEST_F(Files, OpenRegularFileHonoursItsFolderAndFlagsAndLeavesTheFileBlocking) {
  Write("data", "1234");
  fs::create_symlink(Path("data"), Path("link"));
  TFileDescriptor folder(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.Valid());

  TRegularFile file;
  ASSERT_FALSE(OpenRegularFile("data", file, folder.Get()).Failed());
  EXPECT_EQ(file.Status.st_size, 4);
  // The open does not block, the reads after it do: O_NONBLOCK is gone.
  EXPECT_EQ(::fcntl(file.Fd.Get(), F_GETFL) & O_NONBLOCK, 0);
  char bytes[4] = {};
  EXPECT_TRUE(ReadExactly(file.Fd.Get(), bytes, 4));
  EXPECT_EQ(std::string(bytes, 4), "1234");
  EXPECT_FALSE(ReadExactly(file.Fd.Get(), bytes, 1));  // at the end of the file

  TRegularFile viaLink;
  EXPECT_FALSE(OpenRegularFile("link", viaLink, folder.Get()).Failed());
  const TFileError refused = OpenRegularFile("link", viaLink, folder.Get(), O_NOFOLLOW);
  EXPECT_EQ(refused.Step, fsOpen);
  EXPECT_EQ(refused.Number, ELOOP);
  EXPECT_FALSE(viaLink.Fd.Valid());
}

TEST_F(Files, TheDescriptorIsClosedExactlyOnce) {
  const int first = ::open(m_root.c_str(), O_RDONLY | O_CLOEXEC);
  const int second = ::open(m_root.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    TFileDescriptor a(first);
    TFileDescriptor b(second);
    b = std::move(a);  // closes second, takes first
    EXPECT_EQ(::fcntl(second, F_GETFD), -1);
    EXPECT_EQ(b.Get(), first);
    EXPECT_FALSE(a.Valid());
    TFileDescriptor c(std::move(b));
    EXPECT_EQ(c.Get(), first);
    EXPECT_TRUE(c.Close());
    EXPECT_EQ(::fcntl(first, F_GETFD), -1);
    EXPECT_TRUE(c.Close());  // nothing left to close
  }
  const int third = ::open(m_root.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(third, 0);
  TFileDescriptor released(third);
  EXPECT_EQ(released.Release(), third);
  EXPECT_NE(::fcntl(third, F_GETFD), -1);  // the caller's now
  ::close(third);
}

std::atomic<int> Interruptions{0};
void CountInterruption(int) { ++Interruptions; }

// A signal that lands in a blocked read or write makes it fail with EINTR (no SA_RESTART);
// the transfer goes on and delivers every byte.
TEST_F(Files, InterruptedReadsAndWritesAreRetried) {
  struct sigaction action {};
  struct sigaction saved {};
  action.sa_handler = CountInterruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
  for (const bool reading : {true, false}) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    TFileDescriptor readEnd(pipe[0]);
    TFileDescriptor writeEnd(pipe[1]);
    const int pipeSize = ::fcntl(writeEnd.Get(), F_GETPIPE_SZ);
    ASSERT_GT(pipeSize, 0);
    // The writer blocks once the pipe is full; the reader blocks on the empty pipe.
    const std::string payload(static_cast<size_t>(pipeSize) * 3, 'p');
    std::string received(payload.size(), '\0');
    Interruptions = 0;
    std::atomic<bool> done{false};
    std::thread blocked([&] {
      if (reading) {
        EXPECT_TRUE(ReadExactly(readEnd.Get(), received.data(), received.size()));
      } else {
        EXPECT_TRUE(WriteAll(writeEnd.Get(), payload.data(), payload.size()));
      }
      done = true;
    });
    for (int i = 0; i < 20; ++i) {
      ::pthread_kill(blocked.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reading) {
      ASSERT_TRUE(WriteAll(writeEnd.Get(), payload.data(), payload.size()));
    } else {
      ASSERT_TRUE(ReadExactly(readEnd.Get(), received.data(), received.size()));
    }
    blocked.join();
    EXPECT_TRUE(done);
    EXPECT_GT(Interruptions.load(), 0) << reading;
    EXPECT_EQ(received, payload) << reading;
  }
  ASSERT_EQ(::sigaction(SIGUSR1, &saved, nullptr), 0);
}

// The mode of every regular file under folder that this process holds open, named or not (an
// unnamed O_TMPFILE shows as "folder/#inode (deleted)").
std::vector<mode_t> ModesOfOpenFilesIn(const fs::path& folder) {
  const std::string prefix = fs::canonical(folder).string() + "/";
  std::vector<mode_t> modes;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || target.rfind(prefix, 0) != 0) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) modes.push_back(st.st_mode & 07777);
  }
  return modes;
}

TEST_F(Files, AReplacementIsPrivateWhileWrittenAndAppearsWholeWithItsMode) {
  const std::string existing = Write("existing", "old");
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  for (const std::string& target : {existing, Path("new")}) {
    TFileReplacement file;
    ASSERT_FALSE(file.Create(m_root.string()).Failed()) << target;
    ASSERT_TRUE(WriteAll(file.Fd(), "secret", 6));
    EXPECT_EQ(ModesOfOpenFilesIn(m_root), std::vector<mode_t>{0600}) << target;
    if (target == existing) {
      EXPECT_EQ(Read(existing), "old");  // untouched until the commit
    }
    ASSERT_FALSE(file.Commit(0640, target).Failed()) << target;
    EXPECT_EQ(Read(target), "secret") << target;
    EXPECT_EQ(ModeOf(target), 0640u) << target;
  }
  EXPECT_EQ(EntryCount(), 2u);

  // ReplaceFile does the same for a whole buffer; a bare name lies in the working folder.
  ASSERT_FALSE(ReplaceFile(existing, "whole", 0600).Failed());
  EXPECT_EQ(Read(existing), "whole");
  EXPECT_EQ(ModeOf(existing), 0600u);
  const fs::path saved = fs::current_path();
  fs::current_path(m_root);
  EXPECT_FALSE(ReplaceFile("here", "bare", 0600).Failed());
  fs::current_path(saved);
  EXPECT_EQ(Read(Path("here")), "bare");
  EXPECT_EQ(EntryCount(), 3u);
}

TEST_F(Files, AReplacementNotCommittedOrFailingLeavesTheOldFileAndNoTrace) {
  const std::string target = Write("target", "old");
  {
    TFileReplacement file;
    ASSERT_FALSE(file.Create(m_root.string()).Failed());
    ASSERT_TRUE(WriteAll(file.Fd(), "partial", 7));
  }
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(EntryCount(), 1u);

  // A link is replaced itself, not followed: the file it names keeps its content.
  fs::create_symlink(target, Path("link"));
  ASSERT_FALSE(ReplaceFile(Path("link"), "new", 0600).Failed());
  EXPECT_FALSE(fs::is_symlink(Path("link")));
  EXPECT_EQ(Read(Path("link")), "new");
  EXPECT_EQ(Read(target), "old");

  fs::create_directory(Path("folder"));
  const struct {
    const char* name;
    std::string path;
    TFileStep step;
    int number;
  } cases[] = {
      {"no such folder", Path("none/file"), fsCreate, ENOENT},
      {"a folder in the way", Path("folder"), fsReplace, EISDIR},
  };
  for (const auto& c : cases) {
    const TFileError error = ReplaceFile(c.path, "x", 0600);
    EXPECT_EQ(error.Step, c.step) << c.name;
    EXPECT_EQ(error.Number, c.number) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(Path("folder")));
  EXPECT_EQ(EntryCount(), 3u);
}

// Saving goes through a link to the file it names and keeps that file's mode; a new file gets
// the umask's mode; a folder in the way is left alone.
TEST_F(Files, SaveFileAtomicallyWritesThroughLinksAndKeepsTheMode) {
  const std::string folder = m_root.string();
  const std::string real = folder + "/real.list";
  const std::string link = folder + "/link.list";
  std::ofstream(real) << "old";
  ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
  fs::create_symlink(real, link);
  ASSERT_TRUE(SaveFileAtomically(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(real), "new");
  EXPECT_EQ(ModeOf(real), 0604u);

  const mode_t saved = ::umask(027);
  EXPECT_TRUE(SaveFileAtomically(folder + "/fresh.list", "fresh"));
  ::umask(saved);
  EXPECT_EQ(Read(folder + "/fresh.list"), "fresh");
  EXPECT_EQ(ModeOf(folder + "/fresh.list"), 0640u);

  fs::create_directory(folder + "/taken");
  EXPECT_FALSE(SaveFileAtomically(folder + "/taken", "x"));
  EXPECT_TRUE(fs::is_directory(folder + "/taken"));
  EXPECT_FALSE(SaveFileAtomically(folder + "/none/file", "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 4);
}

// Settings and lists are saved by the export's rules: a file nobody may write is left alone,
// another user's link in a world-writable sticky folder is not followed, and the new file keeps
// the old one's owner. Only a FIFO in the file's place the export refuses and saving replaces.
TEST_F(Files, SaveFileAtomicallyRefusesWhatItMustNotReplaceAndKeepsTheOwner) {
  constexpr uid_t Other = 65534;
  const bool root = ::geteuid() == 0;
  const std::string mine = Write("mine", "private");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const std::string readOnly = Write("read-only", "kept");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);  // root may write it, but nobody is meant to
  const std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);  // as /tmp
  const std::string foreign = shared + "/foreign";
  ASSERT_EQ(::symlink(mine.c_str(), foreign.c_str()), 0);
  if (root) {
    ASSERT_EQ(::lchown(foreign.c_str(), Other, Other), 0);
  }
  const struct {
    const char* name;
    std::string path;
    bool needsRoot;
    TReplaceTarget::TRefusal refusal;  // for the export
    bool saved;
  } cases[] = {
      {"a file nobody may write", readOnly, false, TReplaceTarget::rNotWritable, false},
      {"another user's link in a sticky folder", foreign, true, TReplaceTarget::rForeignLink, false},
      {"a folder", shared, false, TReplaceTarget::rNotRegular, false},
      {"a FIFO", Path("fifo"), false, TReplaceTarget::rNotRegular, true},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && !root) continue;
    EXPECT_EQ(ResolveReplaceTarget(c.path).Refusal, c.refusal) << c.name;
    EXPECT_EQ(WithinDeadline(c.path, [&] { return SaveFileAtomically(c.path, "x"); }), c.saved) << c.name;
  }
  EXPECT_EQ(Read(mine), "private");
  EXPECT_EQ(Read(readOnly), "kept");
  EXPECT_EQ(Read(Path("fifo")), "x");
  EXPECT_TRUE(fs::is_directory(shared));

  if (!root) return;
  // My own link in the same folder is followed; the file keeps its owner and its special bits.
  ASSERT_EQ(::chown(mine.c_str(), Other, Other), 0);
  ASSERT_EQ(::chmod(mine.c_str(), 02640), 0);
  ASSERT_EQ(::symlink(mine.c_str(), (shared + "/own").c_str()), 0);
  ASSERT_TRUE(SaveFileAtomically(shared + "/own", "saved"));
  EXPECT_EQ(Read(mine), "saved");
  struct stat st {};
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, Other);
  EXPECT_EQ(st.st_gid, Other);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_TRUE(fs::is_symlink(shared + "/own"));
}

TEST_F(Files, ReadAtRetryingReadsAtTheOffsetUpToTheEnd) {
  const std::string path = Write("data", "0123456789");
  TRegularFile file;
  ASSERT_FALSE(OpenRegularFile(path, file).Failed());
  char buffer[8] = {};
  EXPECT_EQ(ReadAtRetrying(file.Fd.Get(), buffer, 4, 3), 4);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(ReadAtRetrying(file.Fd.Get(), buffer, 8, 7), 3);  // the end of the file
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(ReadAtRetrying(file.Fd.Get(), buffer, 8, 10), 0);
  EXPECT_EQ(FileSizeOf(file.Fd.Get()), 10);
  char first = 0;
  EXPECT_EQ(ReadRetrying(file.Fd.Get(), &first, 1), 1);  // reading at an offset leaves the file's own
  EXPECT_EQ(first, '0');
  EXPECT_EQ(ReadAtRetrying(-1, buffer, 1, 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(FileSizeOf(-1), -1);
}

// A private folder is the folder at its path and nothing a link there leads to; the folder a
// link names keeps its mode whatever the options.
TEST_F(Files, OpenPrivateFolderTakesOnlyARealFolderOfTheUsersOwn) {
  const uid_t me = ::geteuid();
  const auto folder = [&](const char* name, mode_t mode) {
    ASSERT_EQ(::mkdir(Path(name).c_str(), 0700), 0);
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
  };
  const struct {
    const char* name;
    std::function<void()> make;
    std::string path;  // relative to the test's folder
    TPrivateFolderOptions options;
    uid_t uid;
    TFileStep step;
    int number;
    mode_t mode;  // of what is at path afterwards (0: nothing there)
  } cases[] = {
      {"a private folder", [&] { folder("a", 0700); }, "a", pfoCheck, me, fsNone, 0, 0700},
      {"with a trailing slash", [&] { folder("b", 0700); }, "b//", pfoCheck, me, fsNone, 0, 0700},
      {"others may enter", [&] { folder("c", 0750); }, "c", pfoCheck, me, fsNotPrivate, 0, 0750},
      {"others may enter, narrowed", [&] { folder("d", 0755); }, "d", pfoNarrow, me, fsNone, 0, 0700},
      {"no write bit, narrowed", [&] { folder("e", 0500); }, "e", pfoNarrow, me, fsNone, 0, 0700},
      {"another user's", [&] { folder("f", 0700); }, "f", pfoCheck, me + 1, fsNotPrivate, 0, 0700},
      {"another user's, not narrowed", [&] { folder("g", 0755); }, "g", pfoNarrow, me + 1, fsNotPrivate, 0, 0755},
      {"missing", [] {}, "h", pfoCheck, me, fsOpen, ENOENT, 0},
      {"missing, made", [] {}, "i", pfoCreateAndNarrow, me, fsNone, 0, 0700},
      {"a file", [&] { Write("j", "x"); }, "j", pfoCreateAndNarrow, me, fsNotFolder, ENOTDIR, 0644},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(Path("k").c_str(), 0600), 0); }, "k", pfoCreateAndNarrow, me, fsNotFolder,
       ENOTDIR, 0600},
  };
  const mode_t savedMask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const std::string path = Path(c.path);
    TPrivateFolder opened;
    const TFileError error = WithinDeadline(path, [&] { return OpenPrivateFolder(path, opened, c.options, c.uid); });
    EXPECT_EQ(error.Step, c.step);
    EXPECT_EQ(error.Number, c.number);
    EXPECT_EQ(opened.Fd.Valid(), !error.Failed());
    struct stat st {};
    const bool there = ::lstat(path.c_str(), &st) == 0;
    EXPECT_EQ(there ? st.st_mode & 07777 : 0, c.mode);
    if (!error.Failed()) {
      EXPECT_TRUE(S_ISDIR(opened.Status.st_mode));
      EXPECT_EQ(opened.Status.st_mode & 07777, 0700u);
      EXPECT_EQ(opened.Status.st_ino, st.st_ino) << "the folder at the path itself";
    }
  }
  ::umask(savedMask);

  // Links in a private folder's place, to a folder of ours, to nothing, with and without a
  // trailing slash: refused, and what they name is neither made nor changed.
  folder("elsewhere", 0755);
  Write("elsewhere/kept", "x");
  fs::create_directory_symlink(Path("elsewhere"), Path("link"));
  fs::create_symlink(Path("nothing"), Path("dangling"));
  for (const char* link : {"link", "link/", "dangling", "dangling/"}) {
    for (const TPrivateFolderOptions options : {pfoCheck, pfoCreateAndNarrow}) {
      SCOPED_TRACE(std::string(link) + (options == pfoCheck ? " checked" : " made and narrowed"));
      TPrivateFolder opened;
      const TFileError error = OpenPrivateFolder(Path(link), opened, options);
      EXPECT_EQ(error.Step, fsNotFolder);
      EXPECT_FALSE(opened.Fd.Valid());
    }
  }
  EXPECT_EQ(ModeOf(Path("elsewhere")), 0755u);
  EXPECT_EQ(Read(Path("elsewhere/kept")), "x");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("nothing"))));
}

TEST_F(Files, CreateUniqueFileMakesAFreshPrivateFileInTheFolderItIsGiven) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  TFileDescriptor folder(::open(Path("folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.Valid());
  // The folder is reached through its descriptor, whatever comes to its path afterwards.
  fs::rename(Path("folder"), Path("moved"));
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    TFileDescriptor file;
    std::string name;
    ASSERT_FALSE(CreateUniqueFile(folder.Get(), "share-", file, name).Failed());
    ASSERT_TRUE(file.Valid());
    EXPECT_TRUE(WriteAll(file.Get(), "abc", 3));
    EXPECT_EQ(name.size(), 12u);
    EXPECT_EQ(name.rfind("share-", 0), 0u) << name;
    EXPECT_EQ(ModeOf(Path("moved/" + name)), 0600u) << name;
    EXPECT_EQ(Read(Path("moved/" + name)), "abc");
    names.push_back(name);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_FALSE(fs::exists(Path("folder")));
}

TEST(FolderOf, NamesTheFolderATemporaryFileGoesIn) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {{"/a/b/c.json", "/a/b"}, {"/c.json", ""}, {"c.json", "."}, {"a/c.json", "a"}};
  for (const auto& c : cases) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

TEST(NewFileMode, IsTheUsualModeLessTheUmask) {
  const mode_t saved = ::umask(027);
  EXPECT_EQ(NewFileMode(), 0640u);
  ::umask(saved);
  EXPECT_EQ(NewFileMode(), 0666u & ~saved);
}

}  // namespace
}  // namespace kv
