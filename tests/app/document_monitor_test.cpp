/*
 * Checks the monitor CreateDocumentMonitor gives the shell. It watches one folder without
 * subfolders, filtered to one file name, and reports a completed write to that file on the main
 * thread. A handler that throws does not break the monitor.
 */
#include "app/document_monitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"

namespace kv {
namespace {

TEST(DocumentMonitor, DocumentMonitorReportsCompletedWritesOnTheMainThread) {
  test::TTempXDG xdg;
  QObject context;
  const std::unique_ptr<TDirectoryMonitor> monitor = CreateDocumentMonitor(&context);
  EXPECT_FALSE(monitor->WatchSubTree);
  const std::string folder = xdg.Root().toStdString();
  monitor->SetDirectory(folder);
  monitor->SetFileNameFilter("doc.json");
  std::vector<TDirectoryItemInfo> items;
  bool onMainThread = true;
  monitor->OnDirectoryChange = [&](TDirectoryMonitor&, const TDirectoryItemInfo& item) {
    items.push_back(item);
    onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    throw std::runtime_error("a handler's failure stays in the handler");
  };
  // The file exists before Activate, so the later write is reported as a modification, not an
  // addition.
  std::ofstream(folder + "/doc.json") << "{}";
  monitor->Activate();
  std::ofstream(folder + "/doc.json") << "[]";  // an editor saving the open file in place
  // Waits on the event loop, since the report arrives through it on the main thread.
  ASSERT_TRUE(test::WaitUntil([&] { return !items.empty(); }));
  EXPECT_EQ(items[0].FullPath, folder + "/doc.json");
  EXPECT_EQ(items[0].Action, daModified);
  EXPECT_TRUE(onMainThread);
}

}  // namespace
}  // namespace kv
