#pragma once
// The strip at the top of the panel that names the current preset, steps to
// the previous or next one from its ends and opens the preset menu from its
// middle. It reaches the presets only through its callbacks.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IControl.h"

struct PresetBarConfig {
  std::function<std::vector<std::string>()> factoryNames;
  std::function<std::vector<std::string>()> userNames;
  std::function<std::string()> currentName;
  std::function<bool()> isUserPreset;
  std::function<bool()> isModified;
  std::function<void(int index)> loadFactory;
  std::function<void(const std::string& name)> loadUser;
  std::function<void(const std::string& name)> saveUser;
  std::function<void(const std::string& name)> deleteUser;
  std::function<void()> openFolder;
};

namespace tqui {

class PresetBar : public iplug::igraphics::IControl {
 public:
  PresetBar(const iplug::igraphics::IRECT& bounds, PresetBarConfig config, float fontSize);

  void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  // The second click of a double click is one more click.
  void OnMouseDblClick(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseOut() override;
  void OnPopupMenuSelection(iplug::igraphics::IPopupMenu* menu, int valIdx) override;
  void OnTextEntryCompletion(const char* str, int valIdx) override;
  void Draw(iplug::igraphics::IGraphics& g) override;
  bool IsDirty() override;

  // The current name, with " *" when the preset was changed since it was loaded.
  std::string presetLabel() const;
  // -1 the previous preset, +1 the next, across factory then user presets, wrapping.
  void stepPreset(int direction);

  // -1 over the left end, 1 over the right end, 0 elsewhere.
  int zoneOf(float x) const;
  int hoverZone() const { return hover; }
  iplug::igraphics::IRECT labelRect() const;

 private:
  void openMenu();
  void openSaveEntry();

  float fontSize;
  PresetBarConfig config;
  iplug::igraphics::IPopupMenu menu{""};
  std::vector<std::function<void()>> menuActions;
  std::string lastLabel;
  int32_t hover = 0;
};

}  // namespace tqui
