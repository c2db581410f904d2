/*
 * Keeps one Xvfb child per screen depth in a static map guarded by a mutex. start spawns Xvfb with
 * its output sent to /dev/null and reads the display number Xvfb writes to a pipe. At program exit
 * the map's Server destructors send SIGTERM to each child and reap it. A failed start is kept in
 * the map as well, so later calls for that depth return the same error without trying again.
 */
#include "XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

extern char** environ;

namespace vexlotest {

namespace {
struct Server {
  pid_t pid = 0;
  std::string display;
  std::string error;
  Server() = default;
  // The move clears the source's pid, so only one Server ever signals and reaps the child.
  Server(Server&& other) noexcept : pid(other.pid), display(std::move(other.display)), error(std::move(other.error)) {
    other.pid = 0;
  }
  Server& operator=(Server&&) = delete;
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
};

Server start(int depth) {
  Server srv;
  int fds[2];
  if (pipe(fds) != 0) {
    srv.error = "pipe failed";
    return srv;
  }
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = "2600x1800x" + std::to_string(depth);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                        "-noreset", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Not the test's output: a test that crashes leaves its server behind, and a
  // server holding the test's output would keep ctest waiting for its end.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&srv.pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the write end, so the read below sees end of file if Xvfb exits
  // without writing.
  close(fds[1]);
  if (rc != 0) {
    // A failed spawn leaves no child, so the pid is cleared before the destructor could signal it.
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
  // The child may still be running here, so the pid stays set and the destructor still stops it.
  if (number.empty()) {
    srv.error = "Xvfb did not report its display";
    return srv;
  }
  srv.display = ":" + number;
  return srv;
}

Server& server(int depth) {
  static std::mutex lock;
  static std::map<int, std::unique_ptr<Server>> servers;
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<Server>& s = servers[depth];
  if (!s) s = std::make_unique<Server>(start(depth));
  return *s;
}
}  // namespace

bool startXServer(std::string& error, int depth) {
  Server& s = server(depth);
  if (s.display.empty()) {
    error = s.error;
    return false;
  }
  setenv("DISPLAY", s.display.c_str(), 1);
  return true;
}

}  // namespace vexlotest
