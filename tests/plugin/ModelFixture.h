#pragma once
// Model-table folders for tests that link the plug-in's code directly.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "IPlugPaths.h"
#include "TempHome.h"

namespace vexlotest {

inline std::string shippedModelTable() {
  std::ifstream in(VEXLO_MODEL_TABLE_SOURCE);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A resources folder holding the given model table text; points the plug-in at it.
inline std::string useModelTable(const std::string& name, const std::string& text) {
  const std::string folder = tempHome() + "/resources-" + name;
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/channel_model.txt", std::ios::binary | std::ios::trunc) << text;
  iplug::SetBundleResourcePathForTesting(folder);
  return folder;
}

inline void useShippedModels() { iplug::SetBundleResourcePathForTesting(VEXLO_BUNDLE_RESOURCES_DIR); }

}  // namespace vexlotest
