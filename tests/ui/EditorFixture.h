#pragma once
// The plug-in's own editor, open off-screen, for the editor tests: a display
// the availability check accepts, no editor settings left by another test,
// and a real instance whose host edits are recorded.
#include <filesystem>
#include <fstream>
#include <string>

#include <algorithm>
#include <mutex>
#include <vector>

#include "EditorSettings.h"
#include "OffscreenEditor.h"
#include "ServiceState.h"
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

// The service's breadcrumbs (newest last) and state entries.
inline std::vector<std::string> crumbTexts() {
  ServiceState& s = serviceInstance();
  std::lock_guard<std::mutex> lock(s.runLock);
  std::vector<std::string> out;
  for (const Crumb& c : s.crumbs) out.push_back(c.text);
  return out;
}

inline int countCrumbs(const std::string& text) {
  const std::vector<std::string> all = crumbTexts();
  return static_cast<int>(std::count(all.begin(), all.end(), text));
}

inline void clearCrumbs() {
  ServiceState& s = serviceInstance();
  std::lock_guard<std::mutex> lock(s.runLock);
  s.crumbs.clear();
}

inline std::string stateEntry(const std::string& name) {
  ServiceState& s = serviceInstance();
  std::lock_guard<std::mutex> lock(s.runLock);
  for (const StateEntry& e : s.stateEntries)
    if (e.name == name) return e.value;
  return "<none>";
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
