// Cost of one display frame while audio plays: the intake of an analyser
// block (with its spectrum analysis), the curve refresh after a state change
// and the drawing of every layer, twelve nodes and a readout included, at
// screen scale 1 and 2. Milliseconds per frame on one core. The knob that
// moves either leaves the curves as they were (a setting that makes no
// audible change) or, with curves_moving, changes them every frame, as when
// a node is dragged.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DisplayScene.h"
#include "IGraphics.h"
#include "IPlugEditorDelegate.h"

namespace {

struct QuietDelegate : iplug::IEditorDelegate {
  int NParams() const override { return 0; }
  iplug::IParam* GetParam(int) override { return nullptr; }
  void BeginInformHostOfParamChange(int) override {}
  void EndInformHostOfParamChange(int) override {}
  void SendParameterValueFromUI(int, double) override {}
};

void displayFrame(benchmark::State& state) {
  const float scale = static_cast<float>(state.range(0));
  const std::string glassDir =
      (std::filesystem::temp_directory_path() / ("vexlo-bench-glass-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(glassDir);
  displaytest::writeGlass(glassDir);

  displaytest::FakePlugin plugin;
  displaytest::setPlausibleScene(plugin, false);
  float knob = 0.f;
  if (state.range(1) != 0)
    plugin.curve = [&knob](int channel, float hz) {
      return displaytest::plausibleCurve(channel, hz) + 0.5f * std::sin(knob) * std::exp(-std::pow(std::log2(hz / 3000.f), 2.f));
    };
  QuietDelegate dlg;
  iplug::igraphics::IGraphics g(dlg, 1200, 240, 60, 1.f);
  g.SetScreenScale(scale);
  int64_t clock = 1'000'000'000;
  g.SetClock([&clock] { return clock; });
  g.SetResourcePath(glassDir);
  g.LoadFont("Barlow", VEXLO_BUNDLE_RESOURCES "/BarlowCondensed-Medium.ttf");
  auto* view = static_cast<tqui::DisplayView*>(g.AttachControl(
      new tqui::DisplayView(displaytest::kBounds, displaytest::kScreen, "ui_display_glass.png", plugin.config()), 0));

  // Blocks made beforehand, so the loop measures the display and not the signal.
  displaytest::Programme prog;
  prog.sweepHz = 40;
  displaytest::BlockSource src([&prog](int64_t n, int a) { return prog.at(n, a); });
  std::vector<std::unique_ptr<tq::AnalyserBlock>> blocks;
  for (int b = 0; b < 48; ++b) blocks.push_back(std::make_unique<tq::AnalyserBlock>(src.make()));
  view->OnMouseOver(view->xForHz(3000), view->yForDb(displaytest::plausibleCurve(0, 3000)), {});

  size_t next = 0;
  for (auto _ : state) {
    view->OnMsgFromDelegate(0, sizeof(tq::AnalyserBlock), blocks[next].get());
    next = (next + 1) % blocks.size();
    ++plugin.hash;  // a knob moved: the curves are fetched again
    knob += 0.1f;
    clock += 16'666'667;
    benchmark::DoNotOptimize(g.OnFrame());
  }
  std::filesystem::remove_all(glassDir);
}

}  // namespace

BENCHMARK(displayFrame)
    ->ArgNames({"screen_scale", "curves_moving"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
