#include "platform/directory_monitor.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

namespace kv {

namespace {

// One read takes every change that fits; more between two reads are lost, as the kernel's own
// queue overflow would lose them.
constexpr size_t ChangeBufferSize = 65536;
// inotify is not recursive, so a subtree costs one watch per folder; a home folder's tree
// must not exhaust the user's watch quota.
constexpr size_t MaxSubTreeWatches = 8192;
constexpr uint32_t NameChangeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowerCase(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

bool IsExistingFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

uint32_t InotifyMaskForEvents(TDirectoryMonitorEvents events) {
  static constexpr uint32_t Masks[8] = {
      NameChangeMask,  // file names
      NameChangeMask,  // folder names
      IN_ATTRIB,       // attributes
      IN_MODIFY,       // size
      IN_CLOSE_WRITE,  // last write: the completed write, not every chunk of it
      IN_ACCESS,       // last access
      IN_CREATE,       // creation
      IN_ATTRIB,       // security (owner and mode are attributes here)
  };
  uint32_t mask = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if ((events & (1u << bit)) != 0) mask |= Masks[bit];
  }
  return mask;
}

TDirectoryAction DirectoryActionForMask(uint32_t mask) {
  if ((mask & IN_CREATE) != 0) return daNew;
  if ((mask & IN_DELETE) != 0) return daRemoved;
  if ((mask & IN_MOVED_FROM) != 0) return daRenamedOld;
  if ((mask & IN_MOVED_TO) != 0) return daRenamedNew;
  if ((mask & (IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_ACCESS)) != 0) return daModified;
  return daNone;
}

struct TDirectoryMonitorNotifier::TState {
  // Copies taken at creation; the worker reads only these.
  std::string Folder;  // ends with '/'
  std::string LowerFilter;
  std::vector<std::string> ExcludeList;
  bool WatchSubTree = false;
  uint32_t ReportMask = 0;
  uint32_t WatchMask = 0;
  TMainThreadPost Post;

  int InotifyFd = -1;
  int WakeFd = -1;
  int RootWatch = -1;
  std::map<int, std::string> Watches;  // watch descriptor -> folder relative to Folder, ends with '/'; worker only after start
  std::thread Worker;
  std::atomic<bool> Ended{false};

  // Main thread only: read by the queued deliveries and cleared by Detach.
  TDirectoryMonitor* Owner = nullptr;

  void AddWatches(const std::string& relative);
  void ForgetWatches(const std::string& relative);
  bool HandleEvent(const inotify_event& event, const std::shared_ptr<TState>& self);
  void Run(const std::shared_ptr<TState>& self);
};

// Watches the folder relative and, with WatchSubTree, every folder below it. Walks with an
// explicit stack and never follows a link into another tree.
void TDirectoryMonitorNotifier::TState::AddWatches(const std::string& relative) {
  std::vector<std::string> pending{relative};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    if (Watches.size() >= MaxSubTreeWatches) return;
    const std::string path = Folder + current;
    const uint32_t flags = WatchMask | IN_ONLYDIR | (current.empty() ? 0u : IN_DONT_FOLLOW);
    const int watch = inotify_add_watch(InotifyFd, path.c_str(), flags);
    if (watch < 0) continue;
    Watches[watch] = current;
    if (current.empty()) RootWatch = watch;
    if (!WatchSubTree) continue;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        isFolder = ::lstat((path + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      }
      if (isFolder) pending.push_back(current + name + "/");
    }
    ::closedir(dir);
  }
}

// A subfolder that went away or moved: its watches would report under a stale path.
void TDirectoryMonitorNotifier::TState::ForgetWatches(const std::string& relative) {
  for (auto it = Watches.begin(); it != Watches.end();) {
    if (it->first != RootWatch && it->second.starts_with(relative)) {
      inotify_rm_watch(InotifyFd, it->first);
      it = Watches.erase(it);
    } else {
      ++it;
    }
  }
}

// Returns false when the worker must end (the watched folder itself is gone).
bool TDirectoryMonitorNotifier::TState::HandleEvent(const inotify_event& event,
                                                    const std::shared_ptr<TState>& self) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) return true;
  if ((event.mask & IN_IGNORED) != 0) {
    Watches.erase(event.wd);
    return event.wd != RootWatch;
  }
  const auto watch = Watches.find(event.wd);
  if (watch == Watches.end() || event.len == 0) return true;  // no item named: the folder itself
  const std::string name(event.name, ::strnlen(event.name, event.len));
  if (name.empty()) return true;
  const std::string relative = watch->second + name;

  if (WatchSubTree && (event.mask & IN_ISDIR) != 0) {
    if ((event.mask & (IN_MOVED_FROM | IN_DELETE)) != 0) ForgetWatches(relative + "/");
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) AddWatches(relative + "/");
  }
  if ((event.mask & ReportMask) == 0) return true;
  const TDirectoryAction action = DirectoryActionForMask(event.mask & ReportMask);
  if (action == daNone) return true;
  if (LowerFilter.empty() || AsciiLowerCase(name) != LowerFilter) return true;

  TDirectoryItemInfo item{Folder + relative, action};
  for (const std::string& prefix : ExcludeList) {
    if (item.FullPath.starts_with(prefix)) return true;
  }
  Post([self, item = std::move(item)] {
    TDirectoryMonitor* owner = self->Owner;
    if (owner != nullptr && owner->OnDirectoryChange) owner->OnDirectoryChange(*owner, item);
  });
  return true;
}

void TDirectoryMonitorNotifier::TState::Run(const std::shared_ptr<TState>& self) {
  if (RootWatch >= 0) {
    // inotify_event needs its own alignment; the names follow the fixed part.
    auto buffer = std::make_unique<uint64_t[]>(ChangeBufferSize / sizeof(uint64_t));
    char* bytes = reinterpret_cast<char*>(buffer.get());
    pollfd fds[2] = {{InotifyFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
    bool running = true;
    while (running) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t size = ::read(InotifyFd, bytes, ChangeBufferSize);
      if (size < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      for (ssize_t offset = 0; running && offset + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(bytes + offset);
        running = HandleEvent(*event, self);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  Ended.store(true, std::memory_order_release);
}

TDirectoryMonitorNotifier::TDirectoryMonitorNotifier(TDirectoryMonitor* monitor) {
  if (monitor == nullptr) throw TDirectoryMonitorException("Reference to TDirectoryMonitor instance must be specified");
  m_state = std::make_shared<TState>();
  TState& state = *m_state;
  state.Owner = monitor;
  state.Folder = monitor->Directory();
  if (!state.Folder.ends_with('/')) state.Folder += '/';
  state.LowerFilter = AsciiLowerCase(monitor->FileNameFilter());
  state.ExcludeList = monitor->ExcludeList;
  state.WatchSubTree = monitor->WatchSubTree;
  state.ReportMask = InotifyMaskForEvents(monitor->Events);
  state.WatchMask = state.ReportMask | (state.WatchSubTree ? NameChangeMask : 0u);
  state.Post = monitor->Post();
  state.InotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  state.WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state.InotifyFd >= 0 && state.WakeFd >= 0 && state.Post) state.AddWatches("");
  // Without a watch the worker ends at once: it must neither spin nor report.
  state.Worker = std::thread([self = m_state] { self->Run(self); });
}

TDirectoryMonitorNotifier::~TDirectoryMonitorNotifier() {
  Detach();
  if (m_state->WakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_state->WakeFd, &one, sizeof one);
  }
  m_state->Worker.join();
  if (m_state->InotifyFd >= 0) ::close(m_state->InotifyFd);
  if (m_state->WakeFd >= 0) ::close(m_state->WakeFd);
}

void TDirectoryMonitorNotifier::Detach() { m_state->Owner = nullptr; }

bool TDirectoryMonitorNotifier::HasEnded() const { return m_state->Ended.load(std::memory_order_acquire); }

TDirectoryMonitor::TDirectoryMonitor(TMainThreadPost post) : m_post(std::move(post)) {}

TDirectoryMonitor::~TDirectoryMonitor() { Deactivate(); }

void TDirectoryMonitor::Activate() {
  if (m_notifier) return;
  if ((Events & 0xFFu) == 0) throw TDirectoryMonitorException("Please specify event(s) to be monitored");
  if (!IsExistingFolder(m_directory)) throw TDirectoryMonitorException("Please supply valid Directory");
  m_notifier = std::make_unique<TDirectoryMonitorNotifier>(this);
  if (OnActivate) OnActivate(*this);
}

void TDirectoryMonitor::Deactivate() {
  if (!m_notifier) return;
  m_notifier->Detach();
  m_notifier.reset();
  if (OnDeactivate) OnDeactivate(*this);
}

void TDirectoryMonitor::SetDirectory(const std::string& directory) {
  if (directory == m_directory) return;
  if (m_notifier) {
    throw TDirectoryMonitorException("Currently still actively monitoring a Directory. Please deactivate first");
  }
  m_directory = directory;
}

}  // namespace kv
