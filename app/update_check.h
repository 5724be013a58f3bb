#pragma once
// The update check: a worker fetches the update record, the main thread compares it with the
// program's own update number and says nothing, offers the newer version, or tells the user
// this one is no longer supported and ends the program. A record that offers or demands an
// update is kept sealed in the update cache.
// Owned by the main window, which it reaches only through TUpdateCheckHost. Owns the last record
// received. A worker that outlives the check reaches the main thread only through the window's
// call gate, closed by then.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/main_thread_gate.h"
#include "sharing/update_information.h"

class QWidget;

namespace kv {

class TMainFormDesktop;

// Where the update check gets its record; called on a worker thread.
using TUpdateSource = std::function<std::optional<TVLUpdateInformation>()>;

// The program's own update number, compared with the update record's.
inline constexpr int32_t UpdateNumber = 13;
inline constexpr char LatestVersionCaption[] = "Kestova Viewer update";
inline constexpr char LatestVersionText[] = "You have the latest version of Kestova Viewer.";
inline constexpr char NewVersionCaption[] = "A new version of Kestova Viewer is available";
inline constexpr char OutOfDateCaption[] = "Version is out of date!";
inline constexpr char OutOfDateText[] =
    "Sorry, your version of Kestova Viewer is no longer supported. Please update to the latest version.";

// True for an absolute http or https URL with a host: the only ones an update record may open.
bool IsWebURL(const std::string& url);
// The update cache: the configuration folder followed by ".cache".
std::string GetCacheFileName();

// What the check needs of the main window. Every call comes on the main thread.
struct TUpdateCheckHost {
  QWidget* Window = nullptr;            // the parent of the boxes
  TMainFormDesktop* Desktop = nullptr;  // the boxes, the browser and the program's end; outlives the check
  TMainThreadGate Gate;                 // how the workers reach the main thread
  TUpdateSource Source;                 // none: GetUpdateInformation
  std::function<void()> OfferUpdate;    // Help > "Update Available" shown
  std::function<void()> OnEnd;          // right before the program is told to end
};

class TUpdateCheck final {
 public:
  explicit TUpdateCheck(TUpdateCheckHost host);
  TUpdateCheck(const TUpdateCheck&) = delete;
  TUpdateCheck& operator=(const TUpdateCheck&) = delete;

  // A worker fetches the record; the result is shown on the main thread. Without a record the
  // worker ends without a word.
  void Check();
  // Help > "Check For Update": a check whose every result is told.
  void CheckByUser();
  // Takes the record a check received, freeing the previous one, and acts on it.
  void ShowUpdateResult(std::unique_ptr<TVLUpdateInformation> information);
  // Help > "Update Available": the record's page, when it is a web page.
  void OpenUpdateURL();

  // The last record received; none before the first.
  const TVLUpdateInformation* UpdateInformation() const { return m_updateInformation.get(); }
  // Set by the user's check until a result that depends on it is shown.
  bool ManualUpdateCheck() const { return m_manualUpdateCheck; }

 private:
  void ShowLatestVersion();
  void ShowNewVersionAvailable();
  void ShowVersionOutOfDate();
  void SaveUpdateCache();

  TUpdateCheckHost m_host;
  std::unique_ptr<TVLUpdateInformation> m_updateInformation;
  bool m_manualUpdateCheck = false;
};

}  // namespace kv
