#pragma once
// The main window's monitor of the folder of the open document. Main thread.

#include <QObject>

#include <memory>

#include "platform/directory_monitor.h"

namespace kv {

// The main window's monitor of the open document: no subfolders (the window compares exact
// paths) and completed writes as well, so a save from an editor is seen.
std::unique_ptr<TDirectoryMonitor> CreateDocumentMonitor(QObject* context);

}  // namespace kv
