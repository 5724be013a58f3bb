#pragma once
// Installs the program's own fonts: each is extracted once from the resources into the
// configuration folder and registered with Qt at every start. Main thread only.

#include <QString>

#include <cstdint>

namespace kv {

// Larger than any font file: a file at a font's place that is bigger is no font of ours.
inline constexpr int64_t MaxFontFileSize = 32 << 20;

// The folder fonts are extracted to: "Res/Fonts/" in the configuration folder.
QString FontFolder();

// Extracts the resource named like fileName without its extension, below resourceFolder,
// into FontFolder() (once; an extracted file is kept) and registers the file's bytes with Qt,
// which lasts for this process, so it is done at every start. What is no regular file or is
// larger than MaxFontFileSize is replaced from the resource; it is never opened blocking.
// Returns whether Qt accepted the font (false for a file there that cannot be read). Throws
// TKException when the resource is missing or the file cannot be saved.
bool InstallFontFromResource(const QString& fileName, const QString& resourceFolder = QStringLiteral(":/fonts"));

}  // namespace kv
