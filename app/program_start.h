#pragma once
// What the program start sets up before any window: the sharing endpoints, the per-user
// configuration folder and the bridge that hands worker reports to the main thread.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "platform/directory_monitor.h"

class QSocketNotifier;

namespace kv {

// The viewer's web host: the sign-in redirect page and the application manifest live there.
// Under the reserved .example domain until a real host is chosen.
extern std::string ViewerHostName;
// Where "Report issue" writes to. Under .example like the hosts until a real one is chosen.
extern std::string SupportEmail;

// AppDomain := host, AppURL := "https://" + host, and the redirect and manifest URLs below it.
void SetSharingEndpoints(const std::string& host);

// The application's names: organization "Kestova" and application "Viewer", which name the
// configuration folder and the windows' class. No display name: Qt's X11 windows would add it to
// every title that does not end with it, and each window shows exactly its own caption.
void NameApplication();

// The per-user configuration folder, "Kestova/Viewer/" below the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share); UTF-8, ends with '/'.
std::string ConfigurationFolder();
// Creates it with its missing parents. A failure is not reported: the files in it then fail
// to read and write on their own.
void CreateConfigurationFolder();

// Writes bytes to a temporary file beside path and renames it over path, so readers see the old
// file or the whole new one. A link is followed to the file it names, whose permissions the new
// file keeps. False on any failure, which leaves the old file as it was.
[[nodiscard]] bool SaveFileAtomically(const QString& path, const QByteArray& bytes);

struct TMainThreadGateState;
// What a worker keeps of the main thread's call gate; it may outlive the gate's owner.
using TMainThreadGate = std::shared_ptr<TMainThreadGateState>;

// The main thread's end of runOnMain: made and destroyed on the main thread by the object whose
// life bounds the calls (the main window). Closing it (at the latest in its destructor) cancels
// every waiting call and every later one, so that no worker reaches what is then gone.
class TMainThreadCalls final {
 public:
  TMainThreadCalls();
  ~TMainThreadCalls();
  TMainThreadCalls(const TMainThreadCalls&) = delete;
  TMainThreadCalls& operator=(const TMainThreadCalls&) = delete;

  const TMainThreadGate& Gate() const { return m_gate; }
  void Close();

 private:
  void RunPending();

  TMainThreadGate m_gate;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

// Runs call on the main thread while the calling thread waits; on the main thread itself it
// runs inline. An exception leaving call is raised again in the caller. False, without running
// call, when the gate is closed or closes before call has started. Any thread.
[[nodiscard]] bool runOnMain(const TMainThreadGate& gate, const std::function<void()>& call);

// The main window's monitor of the open document: no subfolders (the window compares exact
// paths) and completed writes as well, so a save from an editor is seen.
std::unique_ptr<TDirectoryMonitor> CreateDocumentMonitor(QObject* context);

}  // namespace kv
