#include "platform/qt/main_thread_post.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "main_thread_post_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Records the warnings logged while it lives.
class TWarnings {
 public:
  TWarnings() { m_previous = qInstallMessageHandler(&TWarnings::Record); }
  ~TWarnings() {
    qInstallMessageHandler(m_previous);
    Texts().clear();
  }
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }

 private:
  static void Record(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) Texts().push_back(message.toStdString());
  }
  QtMessageHandler m_previous = nullptr;
};

// Whatever a posted call throws stays in its event handler: the loop goes on with the next
// call, and the failure is logged.
TEST(PostToMainThread, AThrowingCallLeavesNoEventHandler) {
  struct TCase {
    const char* Name;
    std::function<void()> Throw;
    std::string Warning;
  };
  const TCase cases[] = {
      {"standard exception", [] { throw std::runtime_error("the disk went away"); }, "the disk went away"},
      {"other exception", [] { throw 7; }, "unknown failure in a queued call"},
  };
  App();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWarnings warnings;
    QObject context;
    bool after = false;
    ASSERT_TRUE(PostToMainThread(&context, c.Throw));
    ASSERT_TRUE(PostToMainThread(&context, [&after] { after = true; }));
    EXPECT_NO_THROW(QCoreApplication::processEvents());
    EXPECT_TRUE(after);
    EXPECT_EQ(TWarnings::Texts(), std::vector<std::string>{c.Warning});
  }
}

// A worker's posts run on the main thread, in the order posted; those whose context is gone
// before the loop reaches them are dropped.
TEST(MakeMainThreadPost, RunsWorkerCallsOnTheMainThreadUntilTheContextGoes) {
  App();
  auto context = std::make_unique<QObject>();
  auto dropped = std::make_unique<QObject>();
  const TMainThreadPost post = MakeMainThreadPost(context.get());
  const TMainThreadPost late = MakeMainThreadPost(dropped.get());
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<int> order;
  bool onMain = true;
  bool lateRan = false;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      post([&, i] {
        order.push_back(i);
        onMain = onMain && std::this_thread::get_id() == mainThread;
      });
    }
    late([&lateRan] { lateRan = true; });
  });
  worker.join();
  dropped.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(lateRan);
}

}  // namespace
}  // namespace kv
