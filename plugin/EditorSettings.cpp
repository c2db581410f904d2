// The editor's own settings (scale, display panel, label style), the display
// panel's slide, and the switch between the two label styles.
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "Backdrop.h"
#include "DataFiles.h"
#include "EditorSettings.h"
#include "FilmControl.h"
#include "IGraphics.h"
#include "LabelSkin.h"
#include "RegularFile.h"
#include "ServiceState.h"
#include "Slides.h"
#include "UserPresets.h"
#include "VXLEQ.h"

using namespace iplug;

namespace {
constexpr int kDisplayPanelHeight = 240;
// Far above the three short lines the editor writes.
constexpr std::size_t kUiSettingsLimit = 4096;
}

std::string uiSettingsPath() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::string(home) + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ";
}

void VXLEQ::loadUiSettings() {
  displayShown = false;
  uiScale = 1.0f;
  modernLabels = true;
  const std::string folder = uiSettingsPath();
  std::string bytes, why;
  // Read whole and bounded, on the host's main thread: a FIFO, a device or a huge file put in its
  // place costs the defaults and a word, never a wait or the memory it would take.
  if (!folder.empty() && !os::readRegularFile(folder + "/ui.txt", kUiSettingsLimit, os::Links::Refuse, bytes, &why) &&
      why != "no such file") {
    serviceInstance().addCrumb("ui.txt unread: " + why);
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      std::fprintf(stderr, "VEXLO-EQ: cannot read the editor settings %s/ui.txt: %s; the editor opens with its defaults\n",
                   folder.c_str(), why.c_str());
  }
  std::istringstream in(bytes);
  in.imbue(std::locale::classic());
  std::string key, word;
  // A value that is no number ends the reading; what came before it stays.
  while (in >> key >> word) {
    double value = 0.0;
    // As a stream reads a number: a leading plus sign is allowed.
    const char* first = word.data() + (word.size() > 1 && word[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, word.data() + word.size(), value);
    if (error == std::errc::result_out_of_range) continue;
    if (error != std::errc() || end != word.data() + word.size()) break;
    if (!std::isfinite(value)) continue;
    if (key == "scale") uiScale = static_cast<float>(std::max(std::min(value, 2.0), 0.5));
    else if (key == "display") displayShown = value > 0.5;
    else if (key == "labels") modernLabels = value > 0.5;
  }
  savedUi = {uiScale, displayShown, modernLabels};
}

void VXLEQ::saveUiSettings() {
  const std::string folder = uiSettingsPath();
  if (folder.empty() || !createDirectories(folder)) return;
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << "scale " << uiScale << "\ndisplay " << (displayShown ? 1 : 0) << "\nlabels " << (modernLabels ? 1 : 0)
       << "\n";
  // Through a new temporary file renamed into place: a failed write keeps the old file. It is
  // written on the host's main thread, during drags and animations, so it never waits on the disk.
  if (svc::writeFileAtomically(folder + "/ui.txt", text.str(), 0600, svc::Durability::unsynced))
    savedUi = {uiScale, displayShown, modernLabels};
}

void VXLEQ::editorClosing() {
  followEditorScale();
  if (savedUi.scale != uiScale || savedUi.displayShown != displayShown || savedUi.modernLabels != modernLabels)
    saveUiSettings();
  movingControls.clear();
  displayPanelControls.clear();
  gainKnobs.clear();
  mainBackdrop = nullptr;
}

bool VXLEQ::followEditorScale() {
  const igraphics::IGraphics* ui = GetUI();
  if (!ui) return false;
  const float x = ui->GetDrawScale();
  if (std::fabs(x - uiScale) <= 0.001f) return false;
  uiScale = x;
  char crumb[32];
  std::snprintf(crumb, sizeof crumb, "ui %.2fx", static_cast<double>(x));
  serviceInstance().addCrumb(crumb);
  return true;
}

void VXLEQ::animateDisplay() {
  igraphics::IGraphics* ui = GetUI();
  if (!ui) return;
  const int64_t now = ui->NowNanos();
  const float target = displayShown ? static_cast<float>(kDisplayPanelHeight) : 0.0f;
  if (target != displayAnimTo) {
    displayAnimFrom = displayHeight;
    displayAnimTo = target;
    displayAnimStart = now;
  }
  if (displayHeight == target && displayHeightApplied == static_cast<int32_t>(target)) return;
  const double duration =
      std::max(0.12, std::fabs(static_cast<double>(displayAnimTo - displayAnimFrom)) * 0.34 / kDisplayPanelHeight);
  const double t = std::clamp(static_cast<double>(now - displayAnimStart) / 1e9 / duration, 0.0, 1.0);
  const double eased = t < 0.5 ? 4.0 * t * t * t : 1.0 - std::pow(2.0 - 2.0 * t, 3.0) / 2.0;
  if (t >= 1.0) {
    displayHeight = target;
    applyDisplayHeight(static_cast<int32_t>(std::lround(target)));
    saveUiSettings();
    serviceInstance().addCrumb(displayShown ? "display on" : "display off");
    return;
  }
  displayHeight = displayAnimFrom + (displayAnimTo - displayAnimFrom) * static_cast<float>(eased);
  applyDisplayHeight(static_cast<int32_t>(std::lround(displayHeight)));
}

void VXLEQ::applyDisplayHeight(int32_t h) {
  igraphics::IGraphics* ui = GetUI();
  if (h == displayHeightApplied || !ui) return;
  const float d = static_cast<float>(h - displayHeightApplied);
  displayHeightApplied = h;
  auto move = [d](igraphics::IControl& c) {
    c.SetRECT(c.GetRECT().GetTranslated(0.f, d));
    c.OnResize();
    c.SetTargetRECT(c.GetTargetRECT().GetTranslated(0.f, d));
    c.SetMouseIsOver(false);
    if (auto* slides = dynamic_cast<tqui::Slides*>(&c)) slides->slideBy(d);
  };
  for (igraphics::IControl* c : movingControls)
    if (c) move(*c);
  for (igraphics::IControl* c : displayPanelControls) {
    if (!c) continue;
    move(*c);
    c->Hide(h == 0);
  }
  resizeInProgress = true;
  ui->Resize(kEditorWidth, kEditorHeight + h, ui->GetDrawScale(), true);
  if (igraphics::IControl* overlay = ui->GetControlWithTag(1)) {
    overlay->SetTargetAndDrawRECTs(ui->GetBounds());
    overlay->OnResize();
  }
  // Held until the frame hands the new size to the host: a host that cannot give it (a screen too
  // short for the panel) answers with less, and that answer is no resize by the user.
  resizeInProgress = ui->PlatformResizeUnderway();
  ownPlatformResize = ui->NPlatformResizes();
  ui->SetAllControlsDirty();
}

void VXLEQ::setLabelStyle(bool modern) {
  if (modern == modernLabels) return;
  modernLabels = modern;
  if (mainBackdrop) mainBackdrop->setBitmapName(modern ? "ui_bg_modern.png" : "ui_bg.png");
  for (tqui::FilmControl* knob : gainKnobs)
    if (knob) applyFilmSkin(*knob, modern);
  saveUiSettings();
  serviceInstance().addCrumb(modern ? "labels modern" : "labels vintage");
}
