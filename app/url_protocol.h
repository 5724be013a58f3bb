#pragma once
// Makes the desktop start the program for "kestovaviewer:" URLs (the sign-in answer comes
// back through one).

#include <QString>

namespace kv {

inline constexpr char URLProtocolDesktopFile[] = "kestovaviewer.desktop";

// Writes $XDG_DATA_HOME/applications/kestovaviewer.desktop, which starts programPath with the
// URL as its one argument, and makes it the default handler of the scheme in
// $XDG_CONFIG_HOME/mimeapps.list, keeping every other line of that file. A programPath that
// needs quotes, holds a '%' or another character xdg-open without a desktop environment misreads
// is started through the link kestovaviewer/kestova-viewer in $XDG_RUNTIME_DIR, else in
// $XDG_DATA_HOME: the first whose path is plain and whose folder is this user's alone (made 0700
// when missing, never a link). Without one the path is given quoted. Files and a link that are
// already right are not touched; a link is replaced by a rename. Never throws: any failure
// returns false.
bool RegisterURLProtocol(const QString& programPath);
// The same for the running program.
bool RegisterURLProtocol();

// programPath as one argument of a desktop entry's Exec line: quoted only when it holds a
// character the quoting rules reserve (with '"', '`', '$' and '\' escaped inside the quotes),
// each '%' doubled, then escaped again as a string value.
QString DesktopExecArgument(const QString& programPath);

}  // namespace kv
