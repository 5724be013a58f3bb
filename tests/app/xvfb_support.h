#pragma once
// A real X server for the shell's tests that need one: an Xvfb the test starts itself, so it
// runs where no display is set (CI runs as root, without one).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace kv::test {

// An Xvfb of our own on a display it picks; stopped with the object.
class TXvfb {
 public:
  TXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string displayFd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", displayFd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const bool started = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!started) {
      m_pid = 0;
      ::close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) Display = ":" + number;
  }
  ~TXvfb() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  std::string Display;  // empty: no server

 private:
  pid_t m_pid = 0;
};

// libxkbcommon-x11, which the X connection loads, reads past a string end in strndup: under the
// address sanitizer's strict string checks the xcb platform cannot start.
inline bool XKeyboardFailsUnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string(options != nullptr ? options : "").find("strict_string_checks=1") != std::string::npos;
#else
  return false;
#endif
}

// A QApplication on the xcb platform of an Xvfb of its own, for one test; the server goes with
// the object, after the application. SkipReason says why there is none.
class TXApplication {
 public:
  explicit TXApplication(const char* name) : m_name(name) {
    if (XKeyboardFailsUnderSanitizer()) {
      SkipReason = "the X keyboard library fails strict_string_checks";
      return;
    }
    if (m_server.Display.empty()) {
      SkipReason = "Xvfb could not start";
      return;
    }
    ::setenv("DISPLAY", m_server.Display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    m_argv[0] = m_name.data();
    App = std::make_unique<QApplication>(m_argc, m_argv);
  }
  // The application before the server and the arguments it holds.
  ~TXApplication() { App.reset(); }

  std::string SkipReason;  // empty: the application runs
  std::unique_ptr<QApplication> App;

 private:
  TXvfb m_server;
  std::string m_name;
  int m_argc = 1;
  char* m_argv[2] = {nullptr, nullptr};
};

}  // namespace kv::test
