#pragma once
// Makes the desktop start the program for "kestovaviewer:" URLs (the sign-in answer comes
// back through one).

#include <QString>

namespace kv {

inline constexpr char URLProtocolDesktopFile[] = "kestovaviewer.desktop";

// Writes $XDG_DATA_HOME/applications/kestovaviewer.desktop, which starts programPath with the
// URL as its one argument, and makes it the default handler of the scheme in
// $XDG_CONFIG_HOME/mimeapps.list, keeping every other line of that file. A programPath that
// needs quotes or holds a '%' is started through the link $XDG_DATA_HOME/kestovaviewer/
// kestova-viewer, which not every launcher needs but xdg-open without a desktop environment
// does. Files and a link that are already right are not touched. Never throws: any failure
// returns false.
bool RegisterURLProtocol(const QString& programPath);
// The same for the running program.
bool RegisterURLProtocol();

// programPath as one argument of a desktop entry's Exec line: quoted only when it holds a
// character the quoting rules reserve (with '"', '`', '$' and '\' escaped inside the quotes),
// each '%' doubled, then escaped again as a string value.
QString DesktopExecArgument(const QString& programPath);

}  // namespace kv
