/*
 * Draws the preset name with a green glow and turns clicks on the bar into preset steps, the
 * preset menu or a save entry. Every preset operation goes through a PresetBarConfig callback that
 * is checked before it is called, so an unset callback does nothing. The hover zone drives the
 * end-dot drawing. The label is polled in IsDirty, so preset changes made elsewhere still redraw
 * the bar.
 */
#include "PresetBar.h"

#include "GlowDraw.h"
#include "IGraphics.h"
#include "SkinTable.h"

using namespace iplug::igraphics;

namespace tqui {

namespace {
// Text of 13 pt, centred, in the given colour. The text-entry colours come from a default IText,
// so the save entry keeps them.
IText labelStyle(const IColor& colour) {
  const IText defaults;
  return IText(13.f, colour, "Barlow", EAlign::Center, EVAlign::Middle, 0.f, defaults.mTextEntryBGColor,
               defaults.mTextEntryFGColor);
}
}  // namespace

PresetBar::PresetBar(const IRECT& bounds, PresetBarConfig cfg, float size)
    : IControl(bounds), fontSize(size), config(std::move(cfg)) {}

std::string PresetBar::presetLabel() const {
  std::string label = config.currentName ? config.currentName() : std::string();
  if (config.isModified && config.isModified()) label += " *";
  return label;
}

int PresetBar::zoneOf(float x) const {
  const IRECT& r = GetRECT();
  // Each end zone is fontSize + 2 wide. With fontSize 13 on a bar from 0 to 300, x below 15 gives
  // -1 and x above 285 gives 1.
  if (x < r.L + fontSize + 2.f) return -1;
  if (x > r.R - fontSize - 2.f) return 1;
  return 0;
}

IRECT PresetBar::labelRect() const {
  const IRECT& r = GetRECT();
  // Inset by fontSize + 6, which is 4 more than the end zones, so the name never runs under the
  // step targets.
  return IRECT(r.L + fontSize + 6.f, r.T, r.R - fontSize - 6.f, r.B);
}

void PresetBar::Draw(IGraphics& g) {
  const std::string label = presetLabel();
  drawLabelText(g, labelStyle(kPaletteGreen), label.c_str(), labelRect(), 0.55f);
  if (hover != 0) {
    const IRECT& r = GetRECT();
    // fontSize / 2 + 1 in from the edge is the middle of the hovered end zone.
    const float x = hover < 0 ? r.L + fontSize / 2.f + 1.f : r.R - fontSize / 2.f - 1.f;
    drawGlowDot(static_cast<NVGcontext*>(g.GetDrawContext()), kPaletteGreen, x, r.MH(), 10.f, 0.25f);
  }
}

bool PresetBar::IsDirty() {
  std::string label = presetLabel();
  // The label is compared on every poll, so a preset loaded or edited elsewhere redraws the bar
  // without anyone marking it dirty.
  if (label != lastLabel) {
    lastLabel = std::move(label);
    return true;
  }
  return IControl::IsDirty();
}

void PresetBar::OnMouseOver(float x, float, const IMouseMod&) {
  const int zone = zoneOf(x);
  if (zone != hover) {
    hover = zone;
    SetDirty(false);
  }
  if (GetUI()) GetUI()->SetMouseCursor(ECursor::HAND);
}

void PresetBar::OnMouseOut() {
  hover = 0;
  SetDirty(false);
  if (GetUI()) GetUI()->SetMouseCursor(ECursor::ARROW);
}

void PresetBar::OnMouseDown(float x, float, const IMouseMod&) {
  const int zone = zoneOf(x);
  if (zone != 0) stepPreset(zone);
  else openMenu();
}

void PresetBar::OnMouseDblClick(float x, float y, const IMouseMod& mod) { OnMouseDown(x, y, mod); }

void PresetBar::stepPreset(int direction) {
  const std::vector<std::string> factory = config.factoryNames ? config.factoryNames() : std::vector<std::string>();
  const std::vector<std::string> user = config.userNames ? config.userNames() : std::vector<std::string>();
  const int nf = static_cast<int>(factory.size());
  const int n = nf + static_cast<int>(user.size());
  if (n == 0) return;
  const std::string name = config.currentName ? config.currentName() : std::string();
  // Looked up only in the list the current preset belongs to; not found counts from the start.
  int p = 0;
  if (config.isUserPreset && config.isUserPreset()) {
    for (size_t j = 0; j < user.size(); ++j)
      if (user[j] == name) p = nf + static_cast<int>(j);
  } else {
    // When names repeat, the last match wins.
    for (int i = 0; i < nf; ++i)
      if (factory[static_cast<size_t>(i)] == name) p = i;
  }
  // Example: 3 factory and 2 user presets, with the current user preset at j = 1, so p = 4.
  // Stepping +1 gives (1 + 5 + 4) % 5 = 0, the first factory preset. Stepping -1 from p = 0 gives
  // 4, the last user preset. The outer + n and % n keep the result non-negative even when
  // direction is below -n.
  const int q = ((direction + n + p) % n + n) % n;
  if (q < nf) {
    if (config.loadFactory) config.loadFactory(q);
  } else if (config.loadUser) {
    config.loadUser(user[static_cast<size_t>(q - nf)]);
  }
  SetDirty(false);
}

void PresetBar::openMenu() {
  const std::vector<std::string> factory = config.factoryNames ? config.factoryNames() : std::vector<std::string>();
  const std::vector<std::string> user = config.userNames ? config.userNames() : std::vector<std::string>();
  const std::string current = config.currentName ? config.currentName() : std::string();
  const bool isUser = config.isUserPreset && config.isUserPreset();

  // Every add pushes exactly one action, null for titles, separators and the empty-list row, so an
  // item's index in the menu is its index in menuActions.
  menu.Clear(true);
  menuActions.clear();
  auto add = [this](const std::string& text, int flags, std::function<void()> action) {
    menu.AddItem(text.c_str(), -1, flags);
    menuActions.push_back(std::move(action));
  };
  add("FACTORY", IPopupMenu::kTitle, nullptr);
  for (size_t i = 0; i < factory.size(); ++i) {
    const int index = static_cast<int>(i);
    // The tick goes only in the list the current preset belongs to, so a user preset named like a
    // factory preset ticks just the user row.
    add(factory[i], !isUser && factory[i] == current ? IPopupMenu::kChecked : IPopupMenu::kNoFlags,
        [this, index] { if (config.loadFactory) config.loadFactory(index); });
  }
  add("", IPopupMenu::kSeparator, nullptr);
  add("YOUR PRESETS", IPopupMenu::kTitle, nullptr);
  if (user.empty()) add("(none saved yet)", IPopupMenu::kDisabled, nullptr);
  for (const std::string& name : user)
    add(name, isUser && name == current ? IPopupMenu::kChecked : IPopupMenu::kNoFlags,
        [this, name] { if (config.loadUser) config.loadUser(name); });
  add("", IPopupMenu::kSeparator, nullptr);
  add("Save Preset...", IPopupMenu::kNoFlags, [this] { openSaveEntry(); });
  if (isUser)
    add("Delete \"" + current + "\"", IPopupMenu::kNoFlags,
        [this, current] { if (config.deleteUser) config.deleteUser(current); });
  add("Open Presets Folder", IPopupMenu::kNoFlags, [this] { if (config.openFolder) config.openFolder(); });

  if (GetUI()) GetUI()->CreatePopupMenu(*this, menu, GetRECT(), 0);
}

void PresetBar::OnPopupMenuSelection(IPopupMenu* chosen, int) {
  if (!chosen) return;
  const int i = chosen->GetChosenItemIdx();
  // Rows without an action, such as titles and separators, lead only to the redraw.
  if (i >= 0 && i < static_cast<int>(menuActions.size()) && menuActions[static_cast<size_t>(i)]) {
    // A copy: the action may reopen the menu and rebuild the list.
    const std::function<void()> action = menuActions[static_cast<size_t>(i)];
    action();
  }
  SetDirty(false);
}

void PresetBar::openSaveEntry() {
  if (!GetUI()) return;
  GetUI()->CreateTextEntry(*this, labelStyle(IColor(255, 230, 236, 232)), labelRect(), "My Preset", 0);
}

void PresetBar::OnTextEntryCompletion(const char* str, int) {
  if (str && *str && config.saveUser) config.saveUser(str);
  SetDirty(false);
}

}  // namespace tqui
