#include "PanelHarness.h"

#include <cstdio>

#include "Backdrop.h"
#include "FreqLists.h"
#include "SkinTable.h"

namespace panel {

void defineParams(std::array<iplug::IParam, kNumParams>& params) {
  const std::vector<std::string> shapes = {"Shelf", "Bell"};
  const std::vector<std::string> mults = {"x1", "Out", "x1.5"};
  for (int ch = 0; ch < 2; ++ch) {
    const std::string prefix = ch == 0 ? "L " : "R ";
    // Channel ch fills indices ch × 18 to ch × 18 + 17: L is 0 to 17, R is 18 to 35.
    iplug::IParam* p = &params[ch * 18];
    auto name = [&](const char* n) { return prefix + n; };
    p[0].InitEnum(name("Bass Shape").c_str(), 0, shapes);
    p[1].InitEnum(name("Bass Freq").c_str(), 0, bassFreqTexts);
    p[2].InitInt(name("Bass Gain").c_str(), 0, -10, 10);
    // Each Mult list defaults to index 1, "Out".
    p[3].InitEnum(name("Bass Mult").c_str(), 1, mults);
    p[4].InitEnum(name("Presence 2 Freq").c_str(), 0, presence2FreqTexts);
    p[5].InitInt(name("Presence 2 Gain").c_str(), 0, -10, 10);
    p[6].InitEnum(name("Presence 2 Mult").c_str(), 1, mults);
    p[7].InitEnum(name("Presence 1 Freq").c_str(), 0, presence1FreqTexts);
    p[8].InitInt(name("Presence 1 Gain").c_str(), 0, -10, 10);
    p[9].InitEnum(name("Presence 1 Mult").c_str(), 1, mults);
    p[10].InitEnum(name("Treble Shape").c_str(), 0, shapes);
    p[11].InitEnum(name("Treble Freq").c_str(), 0, trebleFreqTexts);
    p[12].InitInt(name("Treble Gain").c_str(), 0, -10, 10);
    p[13].InitEnum(name("Treble Mult").c_str(), 1, mults);
    p[14].InitEnum(name("High Pass").c_str(), 0, highPassTexts);
    p[15].InitEnum(name("Low Pass").c_str(), 10, lowPassTexts);
    p[16].InitInt(name("Output").c_str(), 0, -10, 10);
    p[17].InitBool(name("In").c_str(), true);
  }
  // Indices 36 to 38 are shared by both channels; 38 is kUnitParam.
  params[36].InitBool("Link Channels", true);
  params[37].InitBool("Mid/Side", false);
  params[38].InitEnum("Unit", 0, {"Clean", "Character"});
}

void PanelDelegate::SendParameterValueFromUI(int idx, double normalized) {
  // An index out of range is neither stored nor logged.
  if (idx < 0 || idx >= kNumParams) return;
  params[idx].SetNormalized(normalized);
  char buf[64];
  std::snprintf(buf, sizeof buf, "send %d %g", idx, normalized);
  log.push_back(buf);
}

Panel::Panel(PanelDelegate& d, const PanelOptions& options, float scale, float screenScale) : delegate(d) {
  const float dy = options.displayHeight;
  // A display height of 240 gives a 688-pixel-tall context.
  g = std::make_unique<iplug::igraphics::IGraphics>(d, 1200, static_cast<int>(448 + dy), 60, scale);
  g->SetScreenScale(screenScale);
  g->SetClock([this] { return clockNanos; });
  g->SetResourcePath(options.resources);
  g->EnableMouseOver(true);
  g->LoadFont("Barlow", "BarlowCondensed-Medium.ttf");
  g->LoadFont("Roboto", "Roboto-Regular.ttf");
  g->AttachTextEntryControl();
  g->AttachPanelBackground(kPanelColour);
  // The backdrop starts at dy, leaving the display panel's height free above it.
  g->AttachControl(new tqui::Backdrop(iplug::igraphics::IRECT(0, dy, 1200, 448 + dy),
                                      options.modernLabels ? "ui_bg_modern.png" : "ui_bg.png"));
  for (const SkinRow& row : skinTable) {
    auto* c = new tqui::FilmControl(row, dy);
    std::string name = row.bitmap;
    if (name == "strip_kdisplay.png") {
      // The display button reads and writes displayShown on the Panel, not a parameter, so nothing
      // reaches the log.
      c->setValueHooks([this] { return displayShown; }, [this](bool on) { displayShown = on; });
    } else if (name == "strip_kcharacter.png" || name == "strip_kclean.png") {
      // Character is Unit value 1 and Clean is 0, matching the enum's order.
      const int unit = name == "strip_kcharacter.png" ? 1 : 0;
      c->setValueHooks(
          [this, unit] { return static_cast<int>(delegate.params[kUnitParam].Value()) == unit; },
          [this, unit](bool on) {
            // Switching off, or picking the unit already chosen, sends nothing, so the two buttons
            // work as a pair where one is always on.
            if (!on || static_cast<int>(delegate.params[kUnitParam].Value()) == unit) return;
            delegate.BeginInformHostOfParamChange(kUnitParam);
            delegate.SendParameterValueFromUI(kUnitParam, delegate.params[kUnitParam].ToNormalized(unit));
            delegate.EndInformHostOfParamChange(kUnitParam);
          });
    } else if (options.modernLabels && row.kind == kKnob && name.size() > 9 &&
               name.compare(name.size() - 9, 9, "_gain.png") == 0) {
      // The last four characters of each name are dropped before the suffix goes on, so a name
      // like x_gain.png becomes x_gain_modern.png.
      c->modernNames = {name.substr(0, name.size() - 4) + "_modern.png",
                        std::string(row.animBitmap).substr(0, std::string(row.animBitmap).size() - 4) + "_modern.png"};
      // The modern names are kept in the control itself, so the pointers handed to repoint point
      // into strings that live as long as the control.
      c->stripBitmap.repoint(c->modernNames[0].c_str(), row.frames);
      c->animStripBitmap.repoint(c->modernNames[1].c_str(), row.animFrames);
    }
    g->AttachControl(c);
    films.push_back(c);
  }
  g->SetScaleConstraints(0.5f, 2.f);
}

void Panel::setParam(int idx, double plain) {
  // The plain value is stored first, then its normalised form is shown; this is the host's side,
  // so nothing is logged.
  delegate.params[idx].Set(plain);
  g->SendParameterValueFromDelegate(idx, delegate.params[idx].GetNormalized(), true);
}

void Panel::settle(int maxFrames) {
  for (int i = 0; i < maxFrames; ++i) {
    g->OnFrame();
    bool moving = false;
    for (auto* f : films) moving = moving || f->shownPosition() != f->currentPosition();
    if (!moving) {
      // An extra frame once everything rests, so the resting state is drawn.
      g->OnFrame();
      return;
    }
    // The clock moves after the check, so the first frame runs at the starting time; 1,000,000,000
    // / 60 in integers is 16,666,666 ns.
    clockNanos += 1'000'000'000 / 60;
  }
}

}  // namespace panel
