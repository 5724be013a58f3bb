/*
 * Queues calls onto a context object's thread through Qt's queued invocation, catching whatever a
 * call throws and logging it as a warning, and wraps this as a TMainThreadPost.
 */
#include "platform/qt/main_thread_post.h"

#include <QMetaObject>
#include <QObject>
#include <QtDebug>

#include <exception>
#include <utility>

namespace kv {

bool PostToMainThread(QObject* context, std::function<void()> call) {
  return QMetaObject::invokeMethod(
      context,
      [call = std::move(call)] {
        try {
          call();
        } catch (const std::exception& error) {
          qWarning("%s", error.what());
        } catch (...) {
          qWarning("unknown failure in a queued call");
        }
      },
      Qt::QueuedConnection);
}

TMainThreadPost MakeMainThreadPost(QObject* context) {
  // A refused post returns false here, and that result is dropped.
  return [context](std::function<void()> call) { PostToMainThread(context, std::move(call)); };
}

}  // namespace kv
