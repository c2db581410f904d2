#pragma once
// The plug-in's own editor, open off-screen, for the editor tests: a display
// the availability check accepts, no editor settings left by another test,
// and a real instance whose host edits are recorded.
#include <filesystem>
#include <fstream>
#include <string>

#include "EditorSettings.h"
#include "OffscreenEditor.h"
#include "VXLEQ.h"

namespace vexlotest {

inline std::string uiSettingsFile() { return uiSettingsPath() + "/ui.txt"; }

// Saves the editor settings the next opening reads; no text removes the file.
inline void saveEditorSettings(const std::string& text) {
  if (uiSettingsPath().empty()) return;
  std::filesystem::create_directories(uiSettingsPath());
  if (text.empty()) std::filesystem::remove(uiSettingsFile());
  else std::ofstream(uiSettingsFile(), std::ios::binary | std::ios::trunc) << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct OpenEditor {
  explicit OpenEditor(float screenScale = 1.f, const std::string& settings = "", bool openNow = true)
      : e(VEXLO_TEST_RESOURCES, screenScale) {
    saveEditorSettings(settings);
    if (openNow) opened = e.open();
  }
  offscreen::StandInDisplay display;
  offscreen::Editor e;
  bool opened = false;
};

}  // namespace vexlotest
