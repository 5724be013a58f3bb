#pragma once
// Watches one folder with inotify on a worker thread and hands each change whose file name
// passes the filter to the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/main_thread_call.h"

namespace kv {

enum TDirectoryAction : uint8_t {
  daNone = 0,
  daNew = 1,
  daRemoved = 2,
  daModified = 3,
  daRenamedOld = 4,
  daRenamedNew = 5,
};
inline constexpr const char* DirectoryActionTexts[] = {"None", "New", "Removed", "Modified", "Old Name", "Rename"};

// One reported change. FullPath is the watched folder, a '/' unless the folder already ends
// with one, and the item's path relative to the folder, all UTF-8 bytes as the system gave them.
struct TDirectoryItemInfo {
  std::string FullPath;
  TDirectoryAction Action = daNone;
};

// Bits of TDirectoryMonitor::Events: the kinds of change to watch.
enum TDirectoryMonitorEvent : uint8_t {
  dmeFileName = 0,
  dmeDirName = 1,
  dmeAttributes = 2,
  dmeSize = 3,
  dmeLastWrite = 4,
  dmeLastAccess = 5,
  dmeCreation = 6,
  dmeSecurity = 7,
};
using TDirectoryMonitorEvents = uint32_t;
constexpr TDirectoryMonitorEvents DirectoryMonitorEventBit(TDirectoryMonitorEvent event) { return 1u << event; }
// File and folder names, attributes and creation: no plain write is reported.
inline constexpr TDirectoryMonitorEvents DefaultDirectoryMonitorEvents =
    DirectoryMonitorEventBit(dmeFileName) | DirectoryMonitorEventBit(dmeDirName) |
    DirectoryMonitorEventBit(dmeAttributes) | DirectoryMonitorEventBit(dmeCreation);

// The inotify mask that watches the kinds in events (bits above 7 are ignored).
uint32_t InotifyMaskForEvents(TDirectoryMonitorEvents events);
// The action of one inotify event mask; daNone for masks that are no change of an item.
TDirectoryAction DirectoryActionForMask(uint32_t mask);

class TDirectoryMonitor;

// Raised by Activate, SetDirectory and the notifier with the texts users may see.
class TDirectoryMonitorException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The worker of one activation. Owned by its monitor; takes copies of the monitor's settings
// when created, so the worker never reads the monitor. Destroying it wakes the worker through
// an eventfd and waits for it to end, which is prompt: the worker never waits for the main thread.
class TDirectoryMonitorNotifier {
 public:
  // Throws TDirectoryMonitorException when monitor is null. Opens the inotify watches at once,
  // so a change made after Activate returns is seen.
  explicit TDirectoryMonitorNotifier(TDirectoryMonitor* monitor);
  ~TDirectoryMonitorNotifier();
  TDirectoryMonitorNotifier(const TDirectoryMonitorNotifier&) = delete;
  TDirectoryMonitorNotifier& operator=(const TDirectoryMonitorNotifier&) = delete;

  // Main thread: no report of this notifier reaches the monitor any more, also none already queued.
  void Detach();
  // True once the worker has ended (its folder went away, a read failed, or it was stopped).
  bool HasEnded() const;

 private:
  struct TState;
  std::shared_ptr<TState> m_state;
};

// Owned by its user (the main window); all members are for the main thread only.
// OnDirectoryChange runs on the main thread through the post function given at creation,
// which the worker calls; it must not wait for the main thread.
class TDirectoryMonitor {
 public:
  explicit TDirectoryMonitor(TMainThreadPost post);
  ~TDirectoryMonitor();
  TDirectoryMonitor(const TDirectoryMonitor&) = delete;
  TDirectoryMonitor& operator=(const TDirectoryMonitor&) = delete;

  // Starts watching; does nothing while active. Throws "Please specify event(s) to be monitored"
  // when Events is empty and "Please supply valid Directory" when Directory is no existing folder.
  void Activate();
  // Stops watching and ends the worker; does nothing while inactive.
  void Deactivate();
  bool IsActive() const { return m_notifier != nullptr; }

  const std::string& Directory() const { return m_directory; }
  // Throws "Currently still actively monitoring a Directory. Please deactivate first" when the
  // value differs while active. Paths are compared exactly: Linux names are case-sensitive.
  void SetDirectory(const std::string& directory);
  const std::string& FileNameFilter() const { return m_fileNameFilter; }
  void SetFileNameFilter(const std::string& fileName) { m_fileNameFilter = fileName; }

  // Take effect at the next Activate.
  TDirectoryMonitorEvents Events = DefaultDirectoryMonitorEvents;
  bool WatchSubTree = true;
  std::vector<std::string> ExcludeList;  // path prefixes whose changes are not reported

  std::function<void(TDirectoryMonitor& sender, const TDirectoryItemInfo& item)> OnDirectoryChange;
  std::function<void(TDirectoryMonitor& sender)> OnActivate;
  std::function<void(TDirectoryMonitor& sender)> OnDeactivate;

  // The post function, for the notifier.
  const TMainThreadPost& Post() const { return m_post; }

 private:
  TMainThreadPost m_post;
  std::string m_directory;
  std::string m_fileNameFilter;
  std::unique_ptr<TDirectoryMonitorNotifier> m_notifier;
};

}  // namespace kv
