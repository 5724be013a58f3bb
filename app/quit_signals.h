#pragma once
// SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C, the end of a session) close the program's windows
// the normal way, so the main window saves its settings and the single-instance channel is
// removed as at any other end.

class QObject;

namespace kv {

// Installs the handlers; the windows close from context's thread (the main thread) once the
// event loop runs. Call once, from the main thread. False when they could not be installed
// (the signals then end the program as before).
bool CloseWindowsOnQuitSignals(QObject* context);

}  // namespace kv
