#include "X11Display.h"

#include <sys/stat.h>

#include <cctype>
#include <mutex>

namespace os {

namespace {
std::mutex dirLock;
std::string& socketDir() {
  static std::string dir = "/tmp/.X11-unix";
  return dir;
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
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {false, "no X11 socket " + socket};
  return {true, "X11"};
}

}  // namespace os
