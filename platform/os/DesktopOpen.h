#pragma once
// Opens an address or a folder with the desktop's opener (xdg-open), started
// with an argument vector, never through a shell. False when no opener is
// installed or it could not be started.
#include <string>

namespace os {

bool openWithDesktop(const std::string& target);

}  // namespace os
