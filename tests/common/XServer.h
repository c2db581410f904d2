#pragma once
// A virtual X server for the tests that need one: Xvfb on a display number it
// picks itself (-displayfd), started once per test program, stopped at exit.
#include <string>

namespace vexlotest {
// Starts the server (once) and points DISPLAY at it; false with the reason when it cannot.
bool startXServer(std::string& error);
}  // namespace vexlotest
