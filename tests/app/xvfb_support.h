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

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kv::test {

// Starts command[0] from the PATH with the file actions given, which it destroys; 0 when it
// could not start.
inline pid_t Spawn(std::vector<std::string> command, posix_spawn_file_actions_t& actions) {
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? pid : 0;
}

// Starts command with its output to /dev/null; 0 when it could not start.
inline pid_t SpawnQuietly(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  return Spawn(command, actions);
}

inline void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// What a tool (xprop, xwininfo) writes to its standard output, read to its end; empty when it
// cannot start or fails. Waits at most ten seconds for each piece of output.
inline std::string ToolOutput(const std::vector<std::string>& command) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = Spawn(command, actions);
  ::close(fds[1]);
  std::string out;
  if (pid != 0) {
    pollfd wait{fds[0], POLLIN, 0};
    char buffer[4096];
    while (::poll(&wait, 1, 10000) == 1) {
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fds[0]);
  if (pid == 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// An Xvfb of our own on a display it picks; stopped with the object.
class TXvfb {
 public:
  explicit TXvfb(const char* screen = "1280x800x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string displayFd = std::to_string(fds[1]);
    m_pid = Spawn({"Xvfb", "-displayfd", displayFd, "-screen", "0", screen, "-nolisten", "tcp"}, actions);
    ::close(fds[1]);
    if (m_pid == 0) {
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
  ~TXvfb() { StopProcess(m_pid); }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;
  std::string Display;  // empty: no server

 private:
  pid_t m_pid = 0;
};

// Openbox on a display, for tests of what a window manager does with our windows: frames,
// titles, placement. Ready once it has announced itself on the root window; stopped with the
// object.
class TWindowManager {
 public:
  explicit TWindowManager(const std::string& display) {
    if (display.empty()) return;
    ::setenv("DISPLAY", display.c_str(), 1);
    m_pid = SpawnQuietly({"openbox", "--sm-disable"});
    if (m_pid == 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ToolOutput({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos) {
        Running = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~TWindowManager() { StopProcess(m_pid); }
  TWindowManager(const TWindowManager&) = delete;
  TWindowManager& operator=(const TWindowManager&) = delete;
  bool Running = false;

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

struct TXOptions {
  const char* Screen = "1280x800x24";  // Xvfb's -screen 0 argument
  bool WindowManager = false;          // openbox on the display before the application
};

// A QApplication on the xcb platform of an Xvfb of its own, for one test; the server (and the
// window manager) go with the object, after the application. SkipReason says why there is none.
class TXApplication {
 public:
  explicit TXApplication(const char* name, TXOptions options = {}) : m_server(options.Screen), m_name(name) {
    if (XKeyboardFailsUnderSanitizer()) {
      SkipReason = "the X keyboard library fails strict_string_checks";
      return;
    }
    if (m_server.Display.empty()) {
      SkipReason = "Xvfb could not start";
      return;
    }
    if (options.WindowManager) {
      m_windowManager = std::make_unique<TWindowManager>(m_server.Display);
      if (!m_windowManager->Running) {
        SkipReason = "openbox could not start";
        return;
      }
    }
    ::setenv("DISPLAY", m_server.Display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    m_argv[0] = m_name.data();
    App = std::make_unique<QApplication>(m_argc, m_argv);
  }
  // The application before the window manager, the server and the arguments it holds.
  ~TXApplication() {
    App.reset();
    m_windowManager.reset();
  }
  TXApplication(const TXApplication&) = delete;
  TXApplication& operator=(const TXApplication&) = delete;

  std::string SkipReason;  // empty: the application runs
  std::unique_ptr<QApplication> App;

 private:
  TXvfb m_server;
  std::unique_ptr<TWindowManager> m_windowManager;
  std::string m_name;
  int m_argc = 1;
  char* m_argv[2] = {nullptr, nullptr};
};

}  // namespace kv::test
