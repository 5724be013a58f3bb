#pragma once
// Whole files read and replaced safely: one descriptor-owning type, regular files opened without
// blocking on a FIFO or device, private folders opened without following a link in their place,
// reads and writes that retry EINTR, and a replacement written beside its target and renamed
// over it only when complete. Failures come back as a TFileError
// (the step and errno); each caller turns them into its own words. Any thread.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Owns one file descriptor and closes it on destruction. Move-only.
class TFileDescriptor final {
 public:
  explicit TFileDescriptor(int fd = -1) : m_fd(fd) {}
  ~TFileDescriptor();
  TFileDescriptor(TFileDescriptor&& other) noexcept : m_fd(other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int Release();
  // Closes now; false when close failed, so that the last writes may not have reached the file.
  [[nodiscard]] bool Close();

 private:
  int m_fd;
};

// The step of a file operation that failed.
enum TFileStep : uint8_t {
  fsNone,         // nothing failed
  fsOpen,         // the file could not be opened (ENOENT: there is none)
  fsStatus,       // fstat failed
  fsNotRegular,   // a folder, FIFO, device or socket
  fsTooLarge,     // larger than the caller's cap
  fsRead,         // a read failed, or the file ended before its size (Number 0: it shrank)
  fsCreate,       // no temporary file could be made in the target's folder
  fsPermissions,  // the new file's mode could not be set
  fsWrite,        // a write, the sync or the close failed
  fsLink,         // the new file could not be linked in as the target
  fsReplace,      // the rename over the target failed
  fsNotFolder,    // a link, file, FIFO, device or socket where a folder belongs
  fsNotPrivate,   // a folder of another user, or one others may reach, that may not be narrowed
};

struct TFileError {
  TFileStep Step = fsNone;
  int Number = 0;  // errno of the failed call; 0 where no call failed

  bool Failed() const { return Step != fsNone; }
};

// An open regular file and its status when it was opened.
struct TRegularFile {
  TFileDescriptor Fd;
  struct stat Status {};
};

// Opens name for reading, relative to folder (AT_FDCWD: the working folder) unless absolute,
// with flags added (O_NOFOLLOW, say), and checks with fstat that it is a regular file. The open
// itself does not block (O_NONBLOCK, cleared afterwards), so a FIFO with no writer or a device
// is refused at once. Symbolic links are followed unless flags say otherwise.
[[nodiscard]] TFileError OpenRegularFile(const std::string& name, TRegularFile& file,
                                         int folder = AT_FDCWD, int flags = 0);

// An open folder and its status when it was checked.
struct TPrivateFolder {
  TFileDescriptor Fd;
  struct stat Status {};
};

enum TPrivateFolderOptions : uint8_t {
  pfoCheck = 0,       // only open and check an existing folder
  pfoCreate = 1,      // make a missing folder (the last component only), mode 0700
  pfoNarrow = 2,      // give a folder of uid's with any other mode the mode 0700
  pfoCreateAndNarrow = pfoCreate | pfoNarrow,
};

// Opens path as a folder that belongs to uid and that nobody else may reach: a real folder in
// that place, never one a link there leads to (trailing '/' are dropped, as they would make the
// kernel follow one), owned by uid with no group or other bits. With pfoNarrow an existing
// folder of uid's gets mode 0700 through the descriptor, so nothing a link names is changed.
// Work in the folder relative to folder.Fd (openat, unlinkat), so it stays the one checked
// here. On failure folder.Fd is closed; fsOpen with ENOENT: there is none, fsNotFolder: a link
// or anything but a folder is in its place, fsNotPrivate: another user's, or others may reach it.
[[nodiscard]] TFileError OpenPrivateFolder(const std::string& path, TPrivateFolder& folder,
                                           TPrivateFolderOptions options = pfoCheck, uid_t uid = ::geteuid());

// Makes a new empty file of mode 0600 in folder (a descriptor; AT_FDCWD: the working folder),
// named prefix and six random letters or digits, opened for reading and writing; name gets the
// name. Never follows a link, never takes a name that exists.
[[nodiscard]] TFileError CreateUniqueFile(int folder, std::string_view prefix, TFileDescriptor& file,
                                          std::string& name);

// One read(2) retried after EINTR: the bytes read, 0 at the end of the file, -1 with errno.
[[nodiscard]] ssize_t ReadRetrying(int fd, void* data, size_t size);
// Reads exactly size bytes; false on an error or an early end of the file.
[[nodiscard]] bool ReadExactly(int fd, void* data, size_t size);
// Reads up to size bytes at offset with pread(2), retried after EINTR and short reads: the bytes
// read (fewer than size only at the end of the file), or -1 with errno. The file offset stays.
[[nodiscard]] int64_t ReadAtRetrying(int fd, void* data, int64_t size, int64_t offset);
// The size fstat(2) reports for fd, or -1 with errno.
[[nodiscard]] int64_t FileSizeOf(int fd);
// Writes all size bytes; false, with errno set, on the first failed write.
[[nodiscard]] bool WriteAll(int fd, const void* data, size_t size);

// Reads the whole of the regular file name into out: the size fstat reports, refused with
// fsTooLarge above maxSize before anything is allocated, and fsRead when it ends early.
[[nodiscard]] TFileError ReadWholeFile(const std::string& name, int64_t maxSize, std::string& out);

// The mode a new file gets: 0666 less the process's umask, read without changing it (umask()
// would set it for every thread at once).
mode_t NewFileMode();

// What replacing path would replace, and whether it may. A link is followed to the file it
// names (the link itself stays), but not another user's link in a world-writable sticky folder
// such as /tmp, which the kernel would not follow for us either: it may have been planted to
// make us overwrite a file of ours. An existing target must be a file we may write, and one
// nobody may write (no write bit) stays even for root. It must be a regular file, unless
// special files says a FIFO, device or socket in its place may be replaced; a folder never.
struct TReplaceTarget {
  enum TRefusal : uint8_t {
    rNone,          // may be replaced
    rForeignLink,   // another user's link in a sticky folder
    rNotRegular,    // a folder, or a FIFO, device or socket that may not be replaced
    rNotWritable,   // we may not write it, or it has no write bit at all
  };
  TRefusal Refusal = rNone;
  std::string Path;         // the file to replace: path itself, or the file its link names
  bool Exists = false;      // Path exists; Status is its status
  struct stat Status {};
  mode_t Mode = 0;          // the new file's mode: the old file's (07777), or NewFileMode()
};
enum TSpecialFiles : uint8_t { sfRefuse, sfReplace };
[[nodiscard]] TReplaceTarget ResolveReplaceTarget(const std::string& path, TSpecialFiles special = sfRefuse);

// The new content of a file, written in its target's folder and put in the target's place only
// when complete. Where the file system allows, the file has no name until then (O_TMPFILE), so
// a process killed while writing leaves nothing behind; elsewhere it is a hidden file named by
// mkostemps. Either way it has mode 0600 while it is written, so no one else may read it before
// Commit gives it its own mode. Removed on destruction unless committed. One thread at a time.
class TFileReplacement final {
 public:
  TFileReplacement() = default;
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // Makes the temporary file in folder ("" is the root folder). Requires: called once.
  [[nodiscard]] TFileError Create(const std::string& folder);
  // Makes it in the folder of target.Path; when that file exists, the new one gets its owner
  // and group where we may hand a file on (root, or a group of our own), else stays ours.
  [[nodiscard]] TFileError Create(const TReplaceTarget& target);
  // The file to write the content to, from a successful Create until Commit.
  int Fd() const { return m_fd; }
  // Gives the file mode, syncs its bytes to the disk and puts it in place of target, which must
  // lie in the folder given to Create: a reader sees the old file or the whole new one.
  [[nodiscard]] TFileError Commit(mode_t mode, const std::string& target);

 private:
  [[nodiscard]] TFileError LinkUnnamed(const std::string& target);
  std::string NamePattern() const;

  std::string m_folder;
  std::string m_path;  // the named file, while it is ours to remove
  int m_fd = -1;
};

// The folder of path for TFileReplacement: "." for a bare name, "" for a file in the root.
std::string FolderOf(const std::string& path);

// Replaces the file path with bytes through a TFileReplacement; the new file gets mode.
[[nodiscard]] TFileError ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode);

// Writes bytes to a temporary file beside path and renames it over path, so readers see the old
// file or the whole new one. The target is the one ResolveReplaceTarget names with sfReplace (a
// FIFO where a settings file belongs gives way to the file), and refused where it refuses; the
// new file keeps the old one's mode and, where it may, its owner. False on any failure, which
// leaves the old file as it was.
[[nodiscard]] bool SaveFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace kv
