#pragma once
// A stand-in for the plug-in behind a display view: curves, nodes, labels and
// rate it serves, and a log of every edit and gesture the view asks for;
// analyser blocks made from generated signals; and a plausible scene (curves,
// nodes, programme material, glass) for pictures and the benchmark.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DisplayConfig.h"
#include "DisplayView.h"
#include "SkinTable.h"
#include "tq/Analyser.h"

namespace displaytest {

using iplug::igraphics::IRECT;

// The geometry the layout uses with the display panel at the top of the editor.
inline const IRECT kBounds(0, 0, 1200, 240);
inline const IRECT kScreen(41, 15, 1159, 225);

struct FakePlugin {
  std::vector<std::string> log;
  std::vector<tqui::DispNode> nodeList;
  std::function<float(int channel, float hz)> curve = [](int, float) { return 0.f; };
  std::function<float(int channel, float hz)> curveWithoutFilters;  // empty: no curveB callback
  uint64_t hash = 1;
  bool linked = true;
  bool midSide = false;
  double rate = 48000.0;
  int curveCalls = 0;

  DisplayConfig config() {
    DisplayConfig c;
    c.curveA = [this](int ch, const std::vector<float>& f, std::vector<float>& out) {
      ++curveCalls;
      out.resize(f.size());
      for (size_t i = 0; i < f.size(); ++i) out[i] = curve(ch, f[i]);
    };
    if (curveWithoutFilters)
      c.curveB = [this](int ch, const std::vector<float>& f, std::vector<float>& out) {
        out.resize(f.size());
        for (size_t i = 0; i < f.size(); ++i) out[i] = curveWithoutFilters(ch, f[i]);
      };
    c.stateHash = [this] { return hash; };
    c.channelLabels = [this](std::string& a, std::string& b) {
      a = linked ? (midSide ? "MID + SIDE" : "L + R") : (midSide ? "MID" : "L");
      b = midSide ? "SIDE" : "R";
    };
    c.channelsLinked = [this] { return linked; };
    c.sampleRate = [this] { return rate; };
    c.nodes = [this](std::vector<tqui::DispNode>& out) { out = nodeList; };
    c.beginNodeGesture = [this](int n) { log.push_back("begin " + std::to_string(n)); };
    c.endNodeGesture = [this](int n) { log.push_back("end " + std::to_string(n)); };
    c.resetNode = [this](int n) { log.push_back("reset " + std::to_string(n)); };
    c.cycleNodeMult = [this](int n) { log.push_back("mult " + std::to_string(n)); };
    c.toggleNodeShape = [this](int n) { log.push_back("shape " + std::to_string(n)); };
    c.dragNode = [this](int n, float hz, float db) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "drag %d %.1f %.2f", n, hz, db);
      log.push_back(buf);
    };
    c.stepNode = [this](int n, int s) { log.push_back("step " + std::to_string(n) + " " + std::to_string(s)); };
    c.nodeLabel = [this](int n) { return "NODE " + std::to_string(n) + "   READOUT"; };
    return c;
  }

  tqui::DispNode& addNode(int id, float hz, float db, bool active = true, std::string label = "") {
    tqui::DispNode n;
    n.id = id;
    n.hz = hz;
    n.db = db;
    n.active = active;
    n.color = id >= 6 ? kPaletteAmber : kPaletteGreen;
    n.label = label;
    if (n.label.empty()) n.label.append("N").append(std::to_string(id));
    nodeList.push_back(n);
    return nodeList.back();
  }
};

// Analyser blocks of a signal given per sample instant, continuing from block to block.
struct BlockSource {
  using Signal = std::function<float(int64_t sample, int array)>;  // array: 0 inL, 1 inR, 2 outL, 3 outR
  Signal signal;
  int64_t next = 0;
  std::unique_ptr<tq::AnalyserBlock> block = std::make_unique<tq::AnalyserBlock>();

  explicit BlockSource(Signal s) : signal(std::move(s)) {}
  const tq::AnalyserBlock& make() {
    float* arrays[4] = {block->inL, block->inR, block->outL, block->outR};
    for (int i = 0; i < tq::kAnalyserBlockSamples; ++i, ++next)
      for (int a = 0; a < 4; ++a) arrays[a][i] = signal(next, a);
    return *block;
  }
  void feed(tqui::DisplayView& v, int blocks = 1) {
    for (int b = 0; b < blocks; ++b) v.OnMsgFromDelegate(0, sizeof(tq::AnalyserBlock), &make());
  }
};

inline BlockSource::Signal sine(double hz, double rate, double amplitude = 1.0) {
  return [=](int64_t n, int) { return static_cast<float>(amplitude * std::sin(2 * M_PI * hz * double(n) / rate)); };
}

// Response curves of two differently set channels (dB), and the same without
// their high-pass and low-pass filters.
float plausibleCurve(int channel, float hz);
float plausibleCurveWithoutFilters(int channel, float hz);
// Sets the plug-in's curves and its six nodes per channel shown (one inactive).
void setPlausibleScene(FakePlugin& plugin, bool linked);

// Pink-ish noise with a few tones at 48 kHz; the output a little warmer than
// the input. at() is called in sample order.
struct Programme {
  uint32_t seed = 11;
  float b0 = 0, b1 = 0, b2 = 0, warm = 0;
  float in = 0, out = 0;
  int64_t last = -1;
  float sweepHz = 0;  // a tone gliding upward when not 0
  double sweepPhase = 0;
  float at(int64_t n, int array);
};

// Writes a faint glass picture at 1x and 2x ("ui_display_glass.png") into dir.
void writeGlass(const std::string& dir);

}  // namespace displaytest
