#include "TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vexlotest {

namespace {
std::string& homePath() {
  static std::string path;
  return path;
}

class TempHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexlo-home-XXXXXX").string();
    if (char* made = mkdtemp(tmpl.data())) {
      homePath() = made;
      setenv("HOME", made, 1);
    }
  }
};

// Registered before main runs, so it is set up before the first test.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);
}  // namespace

const std::string& tempHome() { return homePath(); }

}  // namespace vexlotest
