#include "app/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

namespace kv {

namespace {

// A signal handler may do next to nothing: it writes one byte that the event loop then reads.
int QuitPipe[2] = {-1, -1};

void OnQuitSignal(int /*signal*/) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(QuitPipe[1], &byte, 1);  // a full pipe already holds a request
  errno = saved;
}

}  // namespace

bool CloseWindowsOnQuitSignals(QObject* context) {
  if (QuitPipe[0] >= 0) return true;
  if (::pipe2(QuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto* notifier = new QSocketNotifier(QuitPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
    char bytes[64];
    while (::read(QuitPipe[0], bytes, sizeof bytes) > 0) {
    }
    QApplication::closeAllWindows();
  });
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool installed = true;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
  return installed;
}

}  // namespace kv
