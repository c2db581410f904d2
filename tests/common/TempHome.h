#pragma once
// Points HOME at a fresh temporary folder before any test runs, so nothing a
// test does (user presets, service files) touches the real home folder.
#include <string>

namespace vexlotest {
// The temporary home folder of this test program.
const std::string& tempHome();
}  // namespace vexlotest
