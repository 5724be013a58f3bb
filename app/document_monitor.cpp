/*
 * Makes the directory monitor for the open document, delivering its notifications on the main
 * thread through a post bound to the given context.
 */
#include "app/document_monitor.h"

#include "platform/qt/main_thread_post.h"

namespace kv {

std::unique_ptr<TDirectoryMonitor> CreateDocumentMonitor(QObject* context) {
  auto monitor = std::make_unique<TDirectoryMonitor>(MakeMainThreadPost(context));
  monitor->WatchSubTree = false;
  monitor->Events |= DirectoryMonitorEventBit(dmeLastWrite);
  return monitor;
}

}  // namespace kv
