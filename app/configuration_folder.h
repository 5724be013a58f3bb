#pragma once
// The per-user configuration folder and the application's names that name it. Main thread.

#include <string>

namespace kv {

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

}  // namespace kv
