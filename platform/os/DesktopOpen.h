#pragma once
// Hands a web address or a folder to the desktop's opener (xdg-open), started
// with an argument vector, never through a shell. False when it cannot be started.
#include <string>
#include <vector>

namespace vexlo::os {

// Starts a program found on PATH without waiting for it; false when it is missing or cannot run.
bool spawnDetached(const std::vector<std::string>& argv);
bool openURL(const std::string& url);
// Opens the folder holding the path (the path itself when it is a folder).
bool revealPath(const std::string& path, bool select);

}  // namespace vexlo::os
