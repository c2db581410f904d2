#pragma once
// Whether an X display is there to open a window on, decided without
// speaking X: DISPLAY must name one, and a local one must have its socket
// file or a listener on the abstract socket of the same name (which libxcb
// tries first; a sandbox may share the one and not the other). Never blocks
// and never opens a network connection.
#include <string>

namespace os {

struct DisplayCheck {
  bool ok = false;
  std::string detail;  // "X11" when it answered, else the check that failed
};

// display: the value of DISPLAY, or null when it is not set.
DisplayCheck checkX11Display(const char* display);

// Test seam: the folder holding the local display sockets ("/tmp/.X11-unix"); the
// abstract socket names follow it.
void setX11SocketDirForTesting(const std::string& folder);
std::string x11SocketDir();

}  // namespace os
