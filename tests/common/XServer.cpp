#include "XServer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace vexlotest {

namespace {
struct Server {
  pid_t pid = 0;
  std::string display;
  std::string error;
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
};

Server& server() {
  static Server s = [] {
    Server srv;
    int fds[2];
    if (pipe(fds) != 0) {
      srv.error = "pipe failed";
      return srv;
    }
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2600x1800x24", "-nolisten", "tcp",
                          "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawnp(&srv.pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      srv.pid = 0;
      close(fds[0]);
      srv.error = "cannot start Xvfb (is the xvfb package installed?)";
      return srv;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      srv.error = "Xvfb did not report its display";
      return srv;
    }
    srv.display = ":" + number;
    return srv;
  }();
  return s;
}
}  // namespace

bool startXServer(std::string& error) {
  Server& s = server();
  if (s.display.empty()) {
    error = s.error;
    return false;
  }
  setenv("DISPLAY", s.display.c_str(), 1);
  return true;
}

}  // namespace vexlotest
