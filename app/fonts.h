#pragma once
// Installs the program's own fonts: each is extracted once from the resources into the
// configuration folder and registered with Qt at every start. Main thread only.

#include <QString>

namespace kv {

// The folder fonts are extracted to: "Res/Fonts/" in the configuration folder.
QString FontFolder();

// Extracts the resource named like fileName without its extension, below resourceFolder,
// into FontFolder() (once; an extracted file is kept) and registers the file with Qt, which
// lasts for this process, so it is done at every start. Returns whether Qt accepted the font.
// Throws TKException when the resource is missing or the file cannot be saved.
bool InstallFontFromResource(const QString& fileName, const QString& resourceFolder = QStringLiteral(":/fonts"));

}  // namespace kv
