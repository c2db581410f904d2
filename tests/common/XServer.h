#pragma once
// A virtual X server for the tests that need one: Xvfb on a display number it
// picks itself (-displayfd), started once per test program and screen depth,
// stopped at exit.
#include <string>

namespace vexlotest {
// Starts the server (once) and points DISPLAY at it; false with the reason when it cannot.
// depth is the screen's bits per pixel: 24 as on every desktop, or 8 (PseudoColor), 15, 16, 30.
bool startXServer(std::string& error, int depth = 24);
}  // namespace vexlotest
