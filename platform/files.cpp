/*
 * Reads and replaces files on Linux with checks on what is actually opened. TFileDescriptor owns
 * one descriptor, and OpenRegularFile and OpenPrivateFolder fill it only after checking kind,
 * owner and mode. The read and write helpers loop over short and interrupted calls. A replacement
 * writes into an unnamed O_TMPFILE, or a named temporary when that fails, in the target's folder,
 * then syncs it and links or renames it over the target, so the target is either old or whole.
 * SaveFileAtomically runs ResolveReplaceTarget, TFileReplacement::Create, WriteAll and Commit in
 * that order.
 */
#include "platform/files.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kv {

// ---------------------------------------------------------------------------------------------
// TFileDescriptor

TFileDescriptor::~TFileDescriptor() {
  // -1 marks an empty holder; Release and Close both leave that value, so a descriptor is closed
  // at most once.
  if (m_fd >= 0) ::close(m_fd);
}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
  // Without this guard a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.Release();
  }
  return *this;
}

int TFileDescriptor::Release() { return std::exchange(m_fd, -1); }

bool TFileDescriptor::Close() {
  const int fd = std::exchange(m_fd, -1);
  // The descriptor is dropped before close, so even a failing close leaves the holder empty; an
  // empty holder reports success.
  return fd < 0 || ::close(fd) == 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

TFileError OpenRegularFile(const std::string& name, TRegularFile& file, int folder, int flags) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is cleared below once the
  // file is known to be regular.
  file.Fd = TFileDescriptor(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
  if (!file.Fd.Valid()) return {fsOpen, errno};
  if (::fstat(file.Fd.Get(), &file.Status) != 0) return {fsStatus, errno};
  if (!S_ISREG(file.Status.st_mode)) return {fsNotRegular, 0};
  const int status = ::fcntl(file.Fd.Get(), F_GETFL);
  // If F_GETFL fails, the descriptor simply stays non-blocking.
  if (status >= 0) ::fcntl(file.Fd.Get(), F_SETFL, status & ~O_NONBLOCK);
  return {};
}

namespace {

TFileError CheckPrivateFolder(const std::string& name, TPrivateFolder& folder, TPrivateFolderOptions options,
                              uid_t uid) {
  // An existing entry is accepted here and then checked like any other.
  if ((options & pfoCreate) != 0 && ::mkdir(name.c_str(), S_IRWXU) != 0 && errno != EEXIST) return {fsCreate, errno};
  // O_NOFOLLOW refuses a link in the folder's place and O_DIRECTORY anything else but a folder
  // (ENOTDIR or ELOOP), both before a FIFO could be opened.
  folder.Fd = TFileDescriptor(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!folder.Fd.Valid()) {
    const int error = errno;
    return error == ELOOP || error == ENOTDIR ? TFileError{fsNotFolder, error} : TFileError{fsOpen, error};
  }
  if (::fstat(folder.Fd.Get(), &folder.Status) != 0) return {fsStatus, errno};
  if (!S_ISDIR(folder.Status.st_mode)) return {fsNotFolder, 0};
  // Example with the right owner: mode 0755 with pfoNarrow is changed to 0700; without it, the
  // group and other bits 055 give fsNotPrivate; 0700 passes either way.
  if (folder.Status.st_uid != uid) return {fsNotPrivate, 0};
  const mode_t mode = folder.Status.st_mode & 07777;
  if ((options & pfoNarrow) != 0 && mode != S_IRWXU) {
    if (::fchmod(folder.Fd.Get(), S_IRWXU) != 0) return {fsPermissions, errno};
    // Keeps Status in step with the change, so callers see 0700 without a second fstat.
    folder.Status.st_mode = (folder.Status.st_mode & ~07777) | S_IRWXU;
  } else if ((mode & (S_IRWXG | S_IRWXO)) != 0) {
    return {fsNotPrivate, 0};
  }
  return {};
}

}  // namespace

TFileError OpenPrivateFolder(const std::string& path, TPrivateFolder& folder, TPrivateFolderOptions options,
                             uid_t uid) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // Trailing slashes are cut but a lone "/" is kept: "a//" becomes "a", while an empty path fails
  // as ENOENT.
  if (name.empty()) return {fsOpen, ENOENT};
  const TFileError error = CheckPrivateFolder(name, folder, options, uid);
  // A caller never keeps a descriptor to a folder that failed a check.
  if (error.Failed()) (void)folder.Fd.Close();
  return error;
}

TFileError CreateUniqueFile(int folder, std::string_view prefix, TFileDescriptor& file, std::string& name) {
  static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int Attempts = 100;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {fsCreate, errno};
    name.assign(prefix);
    // Six random letters follow the prefix; O_EXCL makes a taken name fail with EEXIST and draws
    // another, up to 100 times.
    for (const unsigned char r : random) name += Letters[r % (sizeof Letters - 1)];
    file = TFileDescriptor(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (file.Valid()) return {};
    if (errno != EEXIST) return {fsCreate, errno};
  }
  return {fsCreate, EEXIST};
}

// Retries only EINTR; a short count and 0 at end of file are returned as they are.
ssize_t ReadRetrying(int fd, void* data, size_t size) {
  ssize_t count = 0;
  do {
    count = ::read(fd, data, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

bool ReadExactly(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t count = ReadRetrying(fd, p, size);
    // End of file before size bytes counts as failure; the bytes already read stay in data.
    if (count <= 0) return false;
    p += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

int64_t ReadAtRetrying(int fd, void* data, int64_t size, int64_t offset) {
  auto* p = static_cast<char*>(data);
  int64_t done = 0;
  while (done < size) {
    // pread leaves the file position alone. Example: asking 100 bytes where 60 remain returns 60
    // after the zero read.
    const ssize_t count = ::pread(fd, p + done, static_cast<size_t>(size - done), offset + done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    if (count == 0) break;
    done += count;
  }
  return done;
}

int64_t FileSizeOf(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t count = ::write(fd, p, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    // A zero count would loop forever; EIO gives callers an errno to report.
    if (count == 0) {
      errno = EIO;
      return false;
    }
    p += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

TFileError ReadWholeFile(const std::string& name, int64_t maxSize, std::string& out) {
  TRegularFile file;
  if (const TFileError error = OpenRegularFile(name, file); error.Failed()) return error;
  // The size comes from fstat; if the file shrinks meanwhile, the read hits end of file and fails
  // with error 0.
  if (file.Status.st_size > maxSize) return {fsTooLarge, 0};
  out.resize(static_cast<size_t>(file.Status.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t count = ReadRetrying(file.Fd.Get(), out.data() + done, out.size() - done);
    if (count <= 0) return {fsRead, count < 0 ? errno : 0};
    done += static_cast<size_t>(count);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Replacing

mode_t NewFileMode() {
  // umask can only be read by setting it, so the mask is read from /proc; 022 is used when that
  // fails.
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned int value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  // Example: a mask of 027 gives 0640.
  return 0666 & ~mask;
}

namespace {
constexpr char TempSuffix[] = ".tmp";
constexpr int TempSuffixSize = static_cast<int>(sizeof TempSuffix - 1);
}  // namespace

// mkostemps replaces the six X's and keeps the ".tmp" suffix, whose length is TempSuffixSize.
std::string TFileReplacement::NamePattern() const { return m_folder + "/.kv-XXXXXX" + TempSuffix; }

TFileReplacement::~TFileReplacement() {
  if (m_fd >= 0) ::close(m_fd);
  // An uncommitted named temporary is removed; an unnamed one disappears when closed.
  if (!m_path.empty()) ::unlink(m_path.c_str());
}

TFileError TFileReplacement::Create(const std::string& folder) {
  m_folder = folder;
  // An empty folder stands for the root, as FolderOf returns "" for "/x".
  m_fd = ::open(folder.empty() ? "/" : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (m_fd >= 0) return {};
  m_path = NamePattern();
  m_fd = ::mkostemps(m_path.data(), TempSuffixSize, O_CLOEXEC);  // mode 0600
  if (m_fd >= 0) return {};
  const int error = errno;
  // Cleared so the destructor does not unlink the unfilled pattern.
  m_path.clear();
  return {fsCreate, error};
}

TFileError TFileReplacement::Create(const TReplaceTarget& target) {
  if (const TFileError error = Create(FolderOf(target.Path)); error.Failed()) return error;
  if (target.Exists && ::fchown(m_fd, target.Status.st_uid, target.Status.st_gid) != 0) {
    // Only root, or the owner handing the file to a group of its own, may; then it is ours.
  }
  return {};
}

TFileError TFileReplacement::Commit(mode_t mode, const std::string& target) {
  // The mode is set on the temporary before it becomes the target.
  if (::fchmod(m_fd, mode) != 0) return {fsPermissions, errno};
  // The bytes reach the disk before the rename makes them the target, so a power cut leaves
  // the old file or the new one, never an empty one. Some file systems cannot sync: EINVAL.
  if (::fdatasync(m_fd) != 0 && errno != EINVAL) return {fsWrite, errno};
  if (m_path.empty()) {
    // Linking goes through /proc/self/fd, so it must happen while the descriptor is still open.
    if (const TFileError error = LinkUnnamed(target); error.Failed()) return error;
  }
  const int fd = std::exchange(m_fd, -1);
  if (::close(fd) != 0) return {fsWrite, errno};
  if (m_path.empty()) return {};  // linked straight in as the target
  // On failure m_path is kept, so the destructor removes the temporary.
  if (::rename(m_path.c_str(), target.c_str()) != 0) return {fsReplace, errno};
  // Cleared so the destructor does not unlink what is now the target.
  m_path.clear();
  return {};
}

// Gives the unnamed file a name: the target itself when it does not exist, else a fresh hidden
// name that the rename then moves over the target.
TFileError TFileReplacement::LinkUnnamed(const std::string& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
  // AT_SYMLINK_FOLLOW makes linkat follow the /proc link to the open file; linkat never
  // overwrites, so an existing target gives EEXIST.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  if (errno != EEXIST) return {fsLink, errno};
  for (int attempt = 0; attempt < 16; ++attempt) {
    // mkostemps picks a name nobody holds; it is given up at once for the link to take.
    std::string name = NamePattern();
    const int placeholder = ::mkostemps(name.data(), TempSuffixSize, O_CLOEXEC);
    if (placeholder < 0) return {fsCreate, errno};
    ::close(placeholder);
    ::unlink(name.c_str());
    // Another process may take the name between unlink and link; EEXIST then tries a new name, 16
    // times at most.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      m_path = std::move(name);
      return {};
    }
    if (errno != EEXIST) return {fsCreate, errno};
  }
  return {fsCreate, EEXIST};
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Examples: "a/b" gives "a", "/b" gives "", "b" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "" : path.substr(0, slash);
}

TFileError ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  TFileReplacement file;
  // The path is used as given: links are not resolved and nothing is refused.
  if (const TFileError error = file.Create(FolderOf(path)); error.Failed()) return error;
  if (!WriteAll(file.Fd(), bytes.data(), bytes.size())) return {fsWrite, errno};
  return file.Commit(mode, path);
}

namespace {

bool IsForeignLinkInStickyFolder(const std::string& link, const struct stat& linkStatus) {
  const std::string folder = FolderOf(link);
  struct stat folderStatus {};
  // A folder that cannot be examined counts as foreign, so the link is refused.
  if (::stat(folder.empty() ? "/" : folder.c_str(), &folderStatus) != 0) return true;
  const bool sticky = (folderStatus.st_mode & S_ISVTX) != 0 && (folderStatus.st_mode & S_IWOTH) != 0;
  // Example: in a world-writable sticky folder such as /tmp, a link owned neither by us nor by the
  // folder's owner is refused.
  return sticky && linkStatus.st_uid != ::geteuid() && linkStatus.st_uid != folderStatus.st_uid;
}

}  // namespace

TReplaceTarget ResolveReplaceTarget(const std::string& path, TSpecialFiles special) {
  TReplaceTarget target;
  target.Path = path;
  target.Exists = ::lstat(path.c_str(), &target.Status) == 0;
  if (target.Exists && S_ISLNK(target.Status.st_mode)) {
    if (IsForeignLinkInStickyFolder(path, target.Status)) {
      target.Refusal = TReplaceTarget::rForeignLink;
      return target;
    }
    // Replace the file the link names and keep the link, as an editor saves.
    char resolved[PATH_MAX];
    // If realpath fails, for example on a dangling link, the path stays the link's own and the
    // link itself is replaced.
    if (::realpath(path.c_str(), resolved) != nullptr) target.Path = resolved;
    target.Exists = ::stat(target.Path.c_str(), &target.Status) == 0;
  }
  if (target.Exists) {
    const mode_t kind = target.Status.st_mode;
    // Folders are always refused; with sfReplace, FIFOs and devices pass.
    if (S_ISDIR(kind) || (!S_ISREG(kind) && special == sfRefuse)) {
      target.Refusal = TReplaceTarget::rNotRegular;
    } else if (::access(target.Path.c_str(), W_OK) != 0 || (kind & 0222) == 0) {
      target.Refusal = TReplaceTarget::rNotWritable;
    }
  }
  // An existing file keeps its permission bits; a new one gets 0666 minus the umask.
  target.Mode = target.Exists ? target.Status.st_mode & 07777 : NewFileMode();
  return target;
}

bool SaveFileAtomically(const std::string& path, std::string_view bytes) {
  const TReplaceTarget target = ResolveReplaceTarget(path, sfReplace);
  if (target.Refusal != TReplaceTarget::rNone) return false;
  TFileReplacement file;
  // Create(target) also tries to give the temporary the target's owner and group.
  if (file.Create(target).Failed()) return false;
  if (!WriteAll(file.Fd(), bytes.data(), bytes.size())) return false;
  return !file.Commit(target.Mode, target.Path).Failed();
}

}  // namespace kv
