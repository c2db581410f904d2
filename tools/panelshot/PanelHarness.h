#pragma once
// A stand-in editor for rendering and driving the panel off-screen: a
// delegate holding the 39 parameters and the panel of film-strip controls
// over the main backdrop, as the editor lays them out.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "FilmControl.h"
#include "IGraphics.h"
#include "IPlugEditorDelegate.h"

namespace panel {

constexpr int kNumParams = 39;
constexpr int kUnitParam = 38;
constexpr iplug::igraphics::IColor kPanelColour(255, 12, 13, 15);

// Defines the 39 parameters with their names, ranges, defaults and texts.
void defineParams(std::array<iplug::IParam, kNumParams>& params);

class PanelDelegate : public iplug::IEditorDelegate {
 public:
  PanelDelegate() { defineParams(params); }
  int NParams() const override { return kNumParams; }
  iplug::IParam* GetParam(int idx) override { return idx >= 0 && idx < kNumParams ? &params[idx] : nullptr; }
  void BeginInformHostOfParamChange(int idx) override { log.push_back("begin " + std::to_string(idx)); }
  void EndInformHostOfParamChange(int idx) override { log.push_back("end " + std::to_string(idx)); }
  void SendParameterValueFromUI(int idx, double normalized) override;
  bool OpenHostParameterMenu(int idx, float, float) override {
    log.push_back("menu " + std::to_string(idx));
    return true;
  }

  std::array<iplug::IParam, kNumParams> params;
  // What reached the host, in order: "begin p", "send p value", "end p", "menu p".
  std::vector<std::string> log;
};

struct PanelOptions {
  std::string resources;   // folder of the bundle's resources
  bool modernLabels = true;
  float displayHeight = 0.f;  // the display panel's height above the main panel
};

class Panel {
 public:
  Panel(PanelDelegate& delegate, const PanelOptions& options, float scale = 1.f, float screenScale = 1.f);

  iplug::igraphics::IGraphics& graphics() { return *g; }
  // The film control of a skin-table row.
  tqui::FilmControl& film(int row) { return *films[row]; }
  // Sets a parameter as the host would, and shows it.
  void setParam(int idx, double plain);
  // Runs frames until no control moves any more, advancing the clock 1/60 s each.
  void settle(int maxFrames = 600);
  void advanceClock(int64_t nanos) { clockNanos += nanos; }

  bool displayShown = false;

 private:
  PanelDelegate& delegate;
  std::unique_ptr<iplug::igraphics::IGraphics> g;
  std::vector<tqui::FilmControl*> films;
  int64_t clockNanos = 1'000'000'000;
};

}  // namespace panel
