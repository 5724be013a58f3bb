#pragma once
// What the program start sets up before any window: the sharing endpoints, the per-user
// configuration folder and the bridge that hands worker reports to the main thread.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

#include "platform/directory_monitor.h"

namespace kv {

// The viewer's web host: the sign-in redirect page and the application manifest live there.
// Under the reserved .example domain until a real host is chosen.
extern std::string ViewerHostName;

// AppDomain := host, AppURL := "https://" + host, and the redirect and manifest URLs below it.
void SetSharingEndpoints(const std::string& host);

// The per-user configuration folder, "Kestova/Viewer/" below the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share); UTF-8, ends with '/'.
std::string ConfigurationFolder();
// Creates it with its missing parents. A failure is not reported: the files in it then fail
// to read and write on their own.
void CreateConfigurationFolder();

// Writes bytes to a temporary file beside path and renames it over path, so readers see the old
// file or the whole new one. False on any failure, which leaves the old file as it was.
[[nodiscard]] bool SaveFileAtomically(const QString& path, const QByteArray& bytes);

// Queues calls into context's thread (the main thread) from any thread. An exception leaving
// a call is caught there, as nothing may leave an event handler. Requires: context outlives
// every worker that posts through it.
TMainThreadPost MakeMainThreadPost(QObject* context);

// The main window's monitor of the open document: no subfolders (the window compares exact
// paths) and completed writes as well, so a save from an editor is seen.
std::unique_ptr<TDirectoryMonitor> CreateDocumentMonitor(QObject* context);

}  // namespace kv
