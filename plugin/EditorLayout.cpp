// Editor creation and layout: every control of the panel, built from the
// skin table at each opening, and the callbacks that tie them to this instance.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Backdrop.h"
#include "DisplayView.h"
#include "FilmControl.h"
#include "GfxProbe.h"
#include "IControls.h"
#include "IGraphics.h"
#include "LabelSkin.h"
#include "PluginEntry.h"
#include "PresetBar.h"
#include "ServiceState.h"
#include "SkinTable.h"
#include "UpdateOverlay.h"
#include "UserPresets.h"
#include "VXLEQ.h"

using namespace iplug;
using igraphics::IColor;
using igraphics::IRECT;

namespace {

// This name is passed to the GPU and draw-context checks.
constexpr const char* kProductName = "VEXLO-EQ";
// This height is added above the main panel while the display is shown.
constexpr int kDisplayPanelHeight = 240;
constexpr IColor kPanelColour(255, 12, 13, 15);

constexpr const char* kBarlowFile = "BarlowCondensed-Medium.ttf";
constexpr const char* kRobotoFile = "Roboto-Regular.ttf";

bool endsWith(const std::string& s, const char* tail) {
  const std::string t = tail;
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Every file the panel may be drawn from, in either label style.
std::vector<std::string> artworkNames() {
  // These are the fixed images and fonts first, then every skin bitmap. Gain knobs add their
  // modern-named variant, so both label styles are checked.
  std::vector<std::string> names = {"ui_bg.png", "ui_bg_modern.png", "ui_display.png", "ui_display_glass.png",
                                    kBarlowFile, kRobotoFile};
  for (const SkinRow& row : skinTable) {
    const bool gainKnob = row.kind == kKnob && endsWith(row.bitmap, "_gain.png");
    for (const char* name : {row.bitmap, row.animBitmap}) {
      if (!name) continue;
      names.emplace_back(name);
      if (gainKnob) names.push_back(modernName(name));
    }
  }
  return names;
}

bool isRegularFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A bitmap is there when either of its resolutions is.
bool artworkPresent(const std::string& folder, const std::string& name) {
  if (folder.empty()) return false;
  if (isRegularFile(folder + "/" + name)) return true;
  return endsWith(name, ".png") && isRegularFile(folder + "/" + name.substr(0, name.size() - 4) + "@2x.png");
}

// A bundle without its artwork draws a bare panel. That is said rather than
// left to look like a fault of the host: a breadcrumb at every such opening,
// one line on stderr per process.
void noteMissingArtwork(const std::string& folder) {
  const std::vector<std::string> names = artworkNames();
  size_t missing = 0;
  std::string first;
  for (const std::string& name : names) {
    if (artworkPresent(folder, name)) continue;
    // The first missing name is kept for the stderr line.
    if (missing++ == 0) first = name;
  }
  if (missing == 0) return;
  char crumb[80];
  std::snprintf(crumb, sizeof crumb, "no art: %zu of %zu files missing", missing, names.size());
  serviceInstance().addCrumb(crumb);
  // The static flag is shared by every instance. exchange returns true after the first call, so
  // even concurrent openings print only once.
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    std::fprintf(stderr, "VEXLO-EQ: %zu of the editor's %zu artwork files are missing from %s (%s among them); "
                 "the panel is drawn without them\n",
                 missing, names.size(), folder.empty() ? "(no resources folder)" : folder.c_str(), first.c_str());
}

// A file that is there but cannot be drawn from (cut short, damaged, not the
// strip the panel expects) is found only when drawn, and is said as a missing
// one is: a breadcrumb at the first such file of each opening, one line on
// stderr per process. Its control falls back as for a missing file.
void noteUnusableArtwork(const std::string& path, bool& crumbed) {
  // With no slash, npos + 1 is 0, and the whole path is used.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (!crumbed) {
    crumbed = true;
    serviceInstance().addCrumb("bad art: " + name);
  }
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    std::fprintf(stderr, "VEXLO-EQ: the artwork file %s cannot be used (cut short, damaged or not a strip of the "
                 "panel); the panel is drawn without it\n", path.c_str());
}

}  // namespace

igraphics::IGraphics* VXLEQ::makeGraphics() {
  std::string summary;
  // Without a usable GPU no editor is made, and the null result is returned to the caller.
  if (!checkGpuAvailable(kProductName, &summary)) {
    serviceInstance().addCrumb("no ui: " + summary);
    return nullptr;
  }
  loadUiSettings();
  const int h = displayShown ? kDisplayPanelHeight : 0;
  // All height values start equal, so the display does not animate when the editor opens.
  displayHeight = displayAnimFrom = displayAnimTo = static_cast<float>(h);
  displayHeightApplied = h;
  // Made at the saved scale (when the layout would apply it): a surface made
  // at 1 would only be thrown away unseen.
  return createGraphics(*this, kEditorWidth, kEditorHeight + h, 60, std::fabs(uiScale - 1.0f) > 0.001f ? uiScale : 1.0f);
}

void VXLEQ::layoutUI(igraphics::IGraphics* g) {
  if (!g) return;
  std::string summary;
  // If no draw context can be made, the editor is left empty apart from the breadcrumb.
  if (!checkDrawContext(kProductName, g->GetDrawContext(), &summary)) {
    serviceInstance().addCrumb("no vg: " + summary);
    return;
  }
  noteMissingArtwork(g->GetResourcePath());
  g->SetUnusableBitmapHandler(
      [crumbed = false](const std::string& path) mutable { noteUnusableArtwork(path, crumbed); });
  g->EnableMouseOver(true);
  g->LoadFont("Barlow", kBarlowFile);
  g->LoadFont("Roboto", kRobotoFile);
  g->AttachTextEntryControl();

  // Everything in the main panel is shifted down by H. The display occupies the band from H - 240
  // to H.
  const float H = static_cast<float>(displayHeightApplied);
  // These lists are rebuilt at every layout, so stale pointers from a previous editor are dropped
  // here.
  movingControls.clear();
  displayPanelControls.clear();
  g->AttachPanelBackground(kPanelColour);

  auto* backdrop = new tqui::Backdrop(IRECT(0, H, kEditorWidth, kEditorHeight + H),
                                      modernLabels ? "ui_bg_modern.png" : "ui_bg.png");
  g->AttachControl(backdrop);
  movingControls.push_back(backdrop);
  mainBackdrop = backdrop;
  gainKnobs.clear();

  auto* displayBackdrop = new tqui::Backdrop(IRECT(0, H - kDisplayPanelHeight, kEditorWidth, H), "ui_display.png");
  g->AttachControl(displayBackdrop);
  displayPanelControls.push_back(displayBackdrop);

  auto* view = new tqui::DisplayView(IRECT(0, H - kDisplayPanelHeight, kEditorWidth, H),
                                     IRECT(41, H - 225, 1159, H - 15), "ui_display_glass.png", makeDisplayConfig());
  g->AttachControl(view, 0);
  displayPanelControls.push_back(view);
  // With the display hidden, H is 0, so its controls sit above the top edge and are also hidden.
  if (H == 0.f)
    for (igraphics::IControl* c : displayPanelControls) c->Hide(true);

  auto settingsMenuItems = [this] {
    return tqui::FilmControl::MenuRows{{"SKIN", 2},
                                       {"Modern Labeling (-5 to +5)", modernLabels ? 1 : 0},
                                       {"Vintage Labeling (-10 to +10, as the hardware)", modernLabels ? 0 : 1}};
  };
  auto settingsMenuChoice = [this](int32_t row) {
    if (row == 1) setLabelStyle(true);
    else if (row == 2) setLabelStyle(false);
  };
  // unitIs and unitSet make the predicate and setter for one kUnit value. Switching off, or to the
  // unit already set, sends nothing.
  auto unitIs = [this](int unit) { return [this, unit] { return static_cast<int>(GetParam(kUnit)->Value()) == unit; }; };
  auto unitSet = [this](int unit) {
    return [this, unit](bool on) {
      if (!on || static_cast<int>(GetParam(kUnit)->Value()) == unit) return;
      BeginInformHostOfParamChange(kUnit);
      SendParameterValueFromUI(kUnit, std::clamp(GetParam(kUnit)->ToNormalized(unit), 0.0, 1.0));
      EndInformHostOfParamChange(kUnit);
    };
  };

  for (const SkinRow& row : skinTable) {
    auto* film = new tqui::FilmControl(row, H);
    const std::string name = row.bitmap;
    // The display strip toggles displayShown and also carries the label-style menu.
    if (name == "strip_kdisplay.png") {
      film->setValueHooks([this] { return displayShown; }, [this](bool on) { displayShown = on; });
      film->setMenuHooks(settingsMenuItems, settingsMenuChoice);
    } else if (row.kind == kKnob && endsWith(name, "_gain.png")) {
      // Gain knobs are kept so they can be reskinned later; the modern skin is applied now when
      // that style is on.
      if (modernLabels) applyFilmSkin(*film, true);
      gainKnobs.push_back(film);
    } else if (name == "strip_kcharacter.png") {
      // CHARACTER (unit 1) and CLEAN (unit 0) act as a pair on the single kUnit parameter.
      film->setValueHooks(unitIs(1), unitSet(1));
    } else if (name == "strip_kclean.png") {
      film->setValueHooks(unitIs(0), unitSet(0));
    }
    g->AttachControl(film);
    movingControls.push_back(film);
  }

  auto* bar = new tqui::PresetBar(IRECT(470, 12 + H, 730, 36 + H), makePresetBarConfig(), 18.f);
  g->AttachControl(bar);
  movingControls.push_back(bar);

  const OverlayStyle style{"Roboto", IColor(255, 226, 168, 64), IColor(255, 150, 148, 142), IColor(214, 8, 9, 11),
                           kPaletteGreen};
  // The overlay spans the whole editor.
  g->AttachControl(new UpdateOverlay(g->GetBounds(), "Barlow", style), 1);

  g->SetScaleConstraints(0.5f, 2.0f);
  g->AttachCornerResizer(16.f, igraphics::COLOR_TRANSPARENT, IColor(110, 255, 255, 255), IColor(170, 226, 168, 64));
  // This brings the draw scale to the saved scale when the surface was made at another one.
  if (std::fabs(g->GetDrawScale() - uiScale) > 0.001f)
    g->Resize(kEditorWidth, kEditorHeight + static_cast<int>(H), uiScale, true);
}

PresetBarConfig VXLEQ::makePresetBarConfig() {
  PresetBarConfig c;
  c.factoryNames = [this] {
    std::vector<std::string> names;
    for (int i = 0; i < NPresets(); ++i) names.emplace_back(GetPresetName(i));
    return names;
  };
  c.userNames = [] { return listUserPresets(); };
  c.currentName = [this] { return presetName; };
  c.isUserPreset = [this] { return presetIsUser; };
  c.isModified = [this] { return presetModified; };
  c.loadFactory = [this](int index) { selectPreset(index); };
  c.loadUser = [this](const std::string& name) { loadUserPreset(name); };
  c.saveUser = [this](const std::string& name) { saveUserPreset(name); };
  c.deleteUser = [this](const std::string& name) { deleteUserPreset(name); };
  c.openFolder = [this] {
    // Any exception from finding or revealing the folder is swallowed, so the click simply does
    // nothing.
    try {
      const std::string folder = presetsFolder();
      if (igraphics::IGraphics* ui = GetUI()) ui->RevealPathInExplorerOrFinder(folder.c_str(), false);
    } catch (...) {
    }
  };
  return c;
}
