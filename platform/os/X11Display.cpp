#include "X11Display.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace os {

namespace {
std::mutex dirLock;
std::string& socketDir() {
  static std::string dir = "/tmp/.X11-unix";
  return dir;
}
// A listener on the abstract socket of this name. Connected without waiting
// and closed at once: the server sees a client come and go.
bool abstractSocketListens(const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // a leading NUL makes the name abstract
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  // A full queue answers EAGAIN instead of making the caller wait: the server is there, only busy.
  const bool busy = !connected && errno == EAGAIN;
  close(fd);
  return connected || busy;
}

}  // namespace

void setX11SocketDirForTesting(const std::string& folder) {
  std::lock_guard<std::mutex> lock(dirLock);
  socketDir() = folder;
}

std::string x11SocketDir() {
  std::lock_guard<std::mutex> lock(dirLock);
  return socketDir();
}

DisplayCheck checkX11Display(const char* display) {
  if (!display || !*display) return {false, "DISPLAY is not set"};
  const std::string name = display;
  // [host]:number[.screen]; the last colon separates the host, which may be an IPv6 address.
  const size_t colon = name.rfind(':');
  size_t end = colon == std::string::npos ? 0 : colon + 1;
  while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
  const bool screenOk =
      end == name.size() ||
      (name[end] == '.' && end + 1 < name.size() &&
       name.find_first_not_of("0123456789", end + 1) == std::string::npos);
  if (colon == std::string::npos || end == colon + 1 || !screenOk)
    return {false, "DISPLAY=" + name + " is not a display name"};
  const std::string host = name.substr(0, colon);
  const std::string number = name.substr(colon + 1, end - colon - 1);
  // A display on another machine is only named here: reaching it would need the network.
  if (!host.empty() && host != "unix") return {true, "X11"};
  const std::string socket = x11SocketDir() + "/X" + number;
  struct stat st{};
  const bool file = stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  if (!file && !abstractSocketListens(socket)) return {false, "no X11 socket " + socket};
  return {true, "X11"};
}

}  // namespace os
