#pragma once
// A throw-away document database for one test: pouchdb-server (npm) in
// memory on a free loopback port, started in a scratch folder and stopped
// (and waited for) when the fixture goes. The server program is
// $GPZU_POUCHDB_SERVER, else what scripts/pouchdb-install gives (installing
// it into its cache when missing); when neither works, available() is false
// and why() says so, for a GTEST_SKIP.
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace gpzu::test {

class DocumentServer {
 public:
  DocumentServer() : folder_("gpzu-docserver") {
    std::string program = ServerProgram();
    if (program.empty()) return;
    Start(program);
  }
  ~DocumentServer() { Stop(); }
  DocumentServer(const DocumentServer&) = delete;
  DocumentServer& operator=(const DocumentServer&) = delete;

  bool available() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  // "http://127.0.0.1:PORT"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Ends the server (as a crash would, for fault tests) and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    WaitProgram(pid_);
    pid_ = -1;
  }

  // The HTTP status of a GET of the path (0 when the server cannot be reached).
  int StatusOf(const std::string& path) const {
    std::string body;
    return Get(path, &body);
  }
  // A GET of the path: its status (0 when the server cannot be reached) and body.
  int Get(const std::string& path, std::string* body) const {
    body->clear();
    const int fd = Connect();
    if (fd < 0) return 0;
    const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::write(fd, req.data(), req.size());
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    ::close(fd);
    int status = 0;
    if (all.size() > 12) std::sscanf(all.c_str(), "HTTP/%*s %d", &status);
    const size_t end = all.find("\r\n\r\n");
    if (end != std::string::npos) *body = all.substr(end + 4);
    return status;
  }
  // The server's process (for tests that stop it from elsewhere).
  pid_t pid() const { return pid_; }

 private:
  static std::string ServerProgram() {
    if (const char* p = std::getenv("GPZU_POUCHDB_SERVER")) return p;
    ScratchFolder tmp("gpzu-pouchdb-install");
    auto r = RunProgram("/bin/bash", {std::string(GPZU_SOURCE_DIR) + "/scripts/pouchdb-install"}, {}, tmp.path());
    if (r.exit != 0) return "";
    std::string path = r.out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
  }

  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void Start(const std::string& program) {
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      port_ = FreePort();
      if (port_ == 0) continue;
      const std::string cfg = folder_ / "config.json";
      // The server writes its log files into its working folder: the scratch one.
      pid_ = StartProgram("/bin/sh",
                          {"-c", "cd '" + folder_.path().string() + "' && exec '" + program +
                                     "' --in-memory --no-stdout-logs --host 127.0.0.1 --port " +
                                     std::to_string(port_) + " --config '" + cfg + "'"},
                          {}, folder_ / "server.out", folder_ / "server.err");
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (pid_ > 0 && StatusOf("/") != 200) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (pid_ <= 0) why_ = "pouchdb-server did not start: " + ReadWholeFile(folder_ / "server.err");
  }

  ScratchFolder folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_ = "pouchdb-server is not installed and npm could not install it (scripts/pouchdb-install)";
};

}  // namespace gpzu::test
