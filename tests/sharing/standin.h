#pragma once
// The loopback HTTP stand-in (tests/interop/gaia_standin.mjs) for the network tests: started
// on 127.0.0.1 by the test, stopped by closing its input. Also a throw-away self-signed
// certificate for its HTTPS twin, made with the openssl command.

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "sharing/http_client.h"

extern char** environ;

namespace kv::test {

// Runs a program to its end; its exit status, or -1 when it could not start. With output, its
// standard output is collected there; otherwise it goes nowhere.
inline int RunProgram(std::vector<std::string> args, std::string* output = nullptr) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (output && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output)
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    close(pipeFds[1]);
    output->clear();
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      output->append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs a Node script of tests/interop and gives the name=value lines it wrote; its exit status
// in status.
inline std::map<std::string, std::string> RunInteropScript(const std::string& script,
                                                           const std::vector<std::string>& args, int& status) {
  std::vector<std::string> command = {KV_NODE, KV_SOURCE_DIR "/tests/interop/" + script};
  command.insert(command.end(), args.begin(), args.end());
  std::string output;
  status = RunProgram(command, &output);
  std::map<std::string, std::string> values;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return values;
}

// Runs a command of tests/interop/manager_peer.mjs and gives its name=value lines.
inline std::map<std::string, std::string> RunManagerPeer(const std::vector<std::string>& args) {
  int status = -1;
  auto values = RunInteropScript("manager_peer.mjs", args, status);
  if (status != 0) throw std::runtime_error("manager_peer.mjs failed: " + args[0]);
  return values;
}

// A temporary folder with a key and a self-signed certificate for 127.0.0.1 (and no other
// name), removed with the object.
class TTestCertificate {
 public:
  TTestCertificate() {
    char pattern[] = "/tmp/kv-cert-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    m_folder = pattern;
    KeyFile = (m_folder / "key.pem").string();
    CertFile = (m_folder / "cert.pem").string();
    if (RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", KeyFile, "-out", CertFile}) != 0)
      throw std::runtime_error("openssl could not make the test certificate");
  }
  ~TTestCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  TTestCertificate(const TTestCertificate&) = delete;
  TTestCertificate& operator=(const TTestCertificate&) = delete;

  std::string KeyFile;
  std::string CertFile;

 private:
  std::filesystem::path m_folder;
};

// A port that is bound but not listening refuses every connection.
class TClosedPort {
 public:
  TClosedPort() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
  }
  ~TClosedPort() { close(m_fd); }
  int Port = 0;

 private:
  int m_fd = -1;
};

class TStandIn {
 public:
  // With a certificate the HTTPS twin listens too.
  explicit TStandIn(const TTestCertificate* certificate = nullptr) {
    std::vector<std::string> args = {KV_NODE, KV_SOURCE_DIR "/tests/interop/gaia_standin.mjs", "--limit", "300"};
    if (certificate) args.insert(args.end(), {"--tls", certificate->KeyFile, certificate->CertFile});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const int spawned = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    m_input = input[1];
    m_output = output[0];
    if (spawned != 0) {
      m_pid = 0;
      Stop();
      throw std::runtime_error("cannot start node for the stand-in");
    }
    // "http PORT" and, with TLS, "https PORT".
    std::string text;
    const size_t lines = certificate ? 2 : 1;
    while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < lines) {
      pollfd ready{m_output, POLLIN, 0};
      char buffer[256];
      const ssize_t got = poll(&ready, 1, 30000) == 1 ? read(m_output, buffer, sizeof buffer) : -1;
      if (got <= 0) {
        Stop();
        throw std::runtime_error("the stand-in did not report its ports");
      }
      text.append(buffer, static_cast<size_t>(got));
    }
    HttpPort = PortAfter(text, "http ");
    if (certificate) HttpsPort = PortAfter(text, "https ");
  }
  ~TStandIn() { Stop(); }
  TStandIn(const TStandIn&) = delete;
  TStandIn& operator=(const TStandIn&) = delete;

  std::string HttpURL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(HttpPort) + path; }
  std::string HttpsURL(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(HttpsPort) + path;
  }

  int HttpPort = 0;
  int HttpsPort = 0;

 private:
  static int PortAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + key.size()));
  }

  // Closing its input ends the stand-in; a kill is the fallback should it not.
  void Stop() {
    if (m_input >= 0) close(m_input);
    m_input = -1;
    if (m_pid > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) usleep(20000);
      if (waitpid(m_pid, &status, WNOHANG) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
      }
    }
    m_pid = 0;
    if (m_output >= 0) close(m_output);
    m_output = -1;
  }

  pid_t m_pid = 0;
  int m_input = -1;
  int m_output = -1;
};

// One request to the stand-in's hub (its information, a store or a read), as /hub-log gives it.
struct THubLogEntry {
  int Sequence = 0;  // from 1, in the order the requests arrived
  int64_t Ms = 0;    // since the stand-in began
  std::string Method, Path;
};

// The lines of /hub-log.
inline std::vector<THubLogEntry> ParseHubLog(const std::string& text) {
  std::vector<THubLogEntry> entries;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
    if (c == std::string::npos) continue;
    entries.push_back({std::stoi(line.substr(0, a)), std::stoll(line.substr(a + 1, b - a - 1)),
                       line.substr(b + 1, c - b - 1), line.substr(c + 1)});
  }
  return entries;
}

// A short request deadline for one test, through the program's own setting; the old one comes
// back at the end.
class TRequestDeadline {
 public:
  explicit TRequestDeadline(int32_t ms) : m_saved(TNetwork::DeadlineMs) { TNetwork::DeadlineMs = ms; }
  ~TRequestDeadline() { TNetwork::DeadlineMs = m_saved; }
  TRequestDeadline(const TRequestDeadline&) = delete;
  TRequestDeadline& operator=(const TRequestDeadline&) = delete;

 private:
  int32_t m_saved;
};

}  // namespace kv::test
