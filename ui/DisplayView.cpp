/*
 * Plots the analyser's input and output spectra, the plug-in's response curves and its draggable
 * nodes on a log-frequency screen, with a glass bitmap added on top. Audio blocks arrive through
 * OnMsgFromDelegate into four sample rings, and every half ring they are windowed, transformed and
 * reduced to one level per display point in rawIn and rawOut. Each Draw first eases the shown
 * spectra and the dB range toward their targets, refetches curves when the plug-in's state hash
 * changes and reloads the node list, then redraws a cached grid layer only when its geometry or
 * range has changed. Mouse handlers hit-test nodes and route every edit through DisplayConfig
 * callbacks, keeping one gesture begin and one end per drag.
 */
#include "DisplayView.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "GlowDraw.h"
#include "IGraphics.h"
#include "IGraphicsNanoVG.h"
#include "SkinTable.h"

namespace tqui {

using namespace iplug::igraphics;

namespace {

// x positions divide by this span, so 15 Hz lands on the plot's left edge and 20 kHz on its right.
constexpr float kLogSpan = 7.1954374f;        // ln(20,000 / 15)
// Raised to t in [0, 1], it gives the frequency at fraction t of the width: at the middle, 15 ×
// 1333.33^0.5 ≈ 547.7 Hz.
constexpr float kPointBase = 1333.3334f;      // 20,000 / 15 as the nearest float
constexpr float kPointLowHz = 15.f;
// Samples per channel in each analyser message.
constexpr int kBlockSamples = 2048;
// Byte offsets of the input-left, input-right, output-left and output-right blocks; neighbours
// differ by 8192 bytes, one block of 2048 floats.
constexpr int kInLOffset = 4, kInROffset = 8196, kOutLOffset = 16388, kOutROffset = 24580;
// Spectra that receive no block for longer than 1.5 s are sent to the floor.
constexpr double kStaleNanos = 1.5e9;

constexpr IColor kInactiveNode(255, 70, 84, 76);
constexpr IColor kNodeCentre(255, 4, 6, 5);
constexpr IColor kHelpColour(255, 84, 110, 92);
constexpr const char* kHelpLine =
    "DRAG A NODE    WHEEL: GAIN    DOUBLE-CLICK: 0    RIGHT-CLICK: X1 / X1.5 / OUT    SHIFT-CLICK: SHELF / BELL";

// Vertical grid lines at 1 to 9 times each decade; 100, 1000 and 10000 are drawn lighter as major
// lines.
constexpr std::array<float, 28> kGridHz = {20,   30,   40,   50,   60,   70,   80,   90,   100,  200,
                                           300,  400,  500,  600,  700,  800,  900,  1000, 2000, 3000,
                                           4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000};
constexpr std::array<float, 10> kLabelHz = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

// Moves each colour channel 70% of the way to white: 55 becomes 55 + 200 × 0.7 = 195. Alpha is
// kept.
IColor lightened(const IColor& c) {
  auto up = [](int v) { return static_cast<int>(std::lround(v + (255 - v) * 0.7)); };
  return IColor(c.A, up(c.R), up(c.G), up(c.B));
}

const IText kGridCentre(11.f, kPaletteDimGreen, "Barlow", EAlign::Center, EVAlign::Middle);
const IText kGridRight(11.f, kPaletteDimGreen, "Barlow", EAlign::Far, EVAlign::Middle);
const IText kGridLeft(11.f, kPaletteDimGreen, "Barlow", EAlign::Near, EVAlign::Middle);
const IText kLegendGreen(11.f, kPaletteGreen, "Barlow", EAlign::Near, EVAlign::Middle);
const IText kLegendAmber(11.f, kPaletteAmber, "Barlow", EAlign::Near, EVAlign::Middle);
const IText kLegendRight(10.5f, kPaletteDimGreen, "Barlow", EAlign::Far, EVAlign::Middle);
const IText kHelpStyle(10.5f, kHelpColour, "Barlow", EAlign::Center, EVAlign::Middle);
const IText kReadoutStyle(12.5f, kPaletteGreen, "Barlow", EAlign::Center, EVAlign::Middle);

// A level that is not a number reads as the floor, so no display value can
// ever be poisoned by one bad sample.
float limitLevel(float level) {
  if (std::isnan(level)) return kSpectrumFloorDb;
  // Clamps to [kSpectrumFloorDb, +6 dB], so +inf reads 6 and -inf the floor.
  return std::max(std::min(level, 6.f), kSpectrumFloorDb);
}

// A non-finite sample enters the rings as silence, so one bad value cannot spread through a whole
// transform.
float sampleOrZero(float v) { return std::isfinite(v) ? v : 0.f; }

// Five passes of a glowing line: three additive halos, the line itself and a
// light core, all over one path that pathFn lays out.
template <class PathFn>
void glowStrokes(NVGcontext* vg, const IColor& colour, float w, float g, PathFn pathFn) {
  nvgSave(vg);
  nvgLineCap(vg, NVG_ROUND);
  nvgLineJoin(vg, NVG_ROUND);
  const IColor light = lightened(colour);
  // Widths scale with w and halo opacities with g, each opacity capped at 1; the halos and core
  // add light while the line itself paints normally, and the core is never thinner than 0.5 px.
  const NVGstrokePass passes[5] = {
      {9.f * w, nvgColour(colour, std::min(0.03f * g, 1.f)), NVG_LIGHTER},
      {5.f * w, nvgColour(colour, std::min(0.06f * g, 1.f)), NVG_LIGHTER},
      {2.6f * w, nvgColour(colour, std::min(0.13f * g, 1.f)), NVG_LIGHTER},
      {w, nvgColour(colour, 1.f), NVG_SOURCE_OVER},
      {std::max(0.4f * w, 0.5f), nvgColour(light, std::min(std::min(g + 0.3f, 1.f) * 0.4f, 1.f)), NVG_LIGHTER},
  };
  nvgBeginPath(vg);
  // The path is laid out once and handed, with all five passes, to nvgStrokePasses.
  pathFn();
  nvgStrokePasses(vg, passes, 5);
  nvgRestore(vg);
}

}  // namespace

// glass is given glassName's buffer, which holds only if glassName is declared ahead of glass in
// the class.
DisplayView::DisplayView(const IRECT& bounds, const IRECT& screen, const char* glassBitmap, DisplayConfig cfg)
    : IControl(bounds),
      screenRect(screen),
      glassName(glassBitmap ? glassBitmap : ""),
      glass(glassBitmap ? glassName.c_str() : nullptr, 1),
      config(std::move(cfg)) {
  fftInit();
  pointHz.resize(kDisplayPoints);
  pointX.resize(kDisplayPoints);
  // Points are spaced evenly in log frequency: point i sits at 15 × 1333.33^(i / (n − 1)), so the
  // first is 15 Hz and the last 20 kHz.
  for (int i = 0; i < kDisplayPoints; ++i)
    pointHz[i] = kPointLowHz * std::pow(kPointBase, static_cast<float>(i) / static_cast<float>(kDisplayPoints - 1));
  // Spectra start on the floor and curves at 0 dB until data arrives.
  rawIn.assign(kDisplayPoints, kSpectrumFloorDb);
  smoothIn.assign(kDisplayPoints, kSpectrumFloorDb);
  rawOut.assign(kDisplayPoints, kSpectrumFloorDb);
  smoothOut.assign(kDisplayPoints, kSpectrumFloorDb);
  curve0.assign(kDisplayPoints, 0.f);
  curve1.assign(kDisplayPoints, 0.f);
  rangeCurve.assign(kDisplayPoints, 0.f);
  binMap.assign(kDisplayPoints, BinSpan{});
  // slideBy(0) lays out plotRect and every pointX without moving the screen; pointHz must already
  // be filled.
  slideBy(0.f);
  // Both stamps start now, so the first frame neither takes a huge time step nor judges the
  // spectrum stale.
  lastFrameTime = lastBlockTime = now();
}

DisplayView::~DisplayView() {
  // The editor can close mid-drag; the host must still see the gesture end.
  if (dragId >= 0 && config.endNodeGesture) config.endNodeGesture(dragId);
  dragId = -1;
}

// Before the view is attached to a UI, as during construction, the steady clock is read instead.
int64_t DisplayView::now() const {
  if (GetUI()) return GetUI()->NowNanos();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DisplayView::OnAttached() {
  // From now on time comes from the graphics context, whose clock may differ
  // from the one read at construction.
  lastFrameTime = lastBlockTime = now();
}

// Moves the screen by dy and rebuilds the plot inset within it (44 px left, 26 top, 38 right, 22
// bottom), then every point's x from the new width and left edge.
void DisplayView::slideBy(float dy) {
  screenRect.T += dy;
  screenRect.B += dy;
  plotRect = IRECT(screenRect.L + 44.f, screenRect.T + 26.f, screenRect.R - 38.f, screenRect.B - 22.f);
  const float w = plotRect.W();
  for (int i = 0; i < kDisplayPoints; ++i) pointX[i] = plotRect.L + std::log(pointHz[i] / kPointLowHz) * w / kLogSpan;
}

// Frequencies outside 15 Hz to 20 kHz pin to the plot edges.
float DisplayView::xForHz(float hz) const {
  const float f = std::clamp(hz, kPointLowHz, 20000.f);
  return plotRect.L + std::log(f / kPointLowHz) * plotRect.W() / kLogSpan;
}

// The plot spans ±(rangeNow + 1) dB about its middle, clamped to the plot: at rangeNow 12, +13 dB
// reaches the top edge.
float DisplayView::yForDb(float db) const {
  const float mid = (plotRect.T + plotRect.B) / 2.f;
  return std::clamp(mid - (db / (rangeNow + 1.f)) * plotRect.H() / 2.f, plotRect.T, plotRect.B);
}

// Hidden views never redraw; otherwise new analyser data, a range still animating or a changed
// plug-in state forces a redraw.
bool DisplayView::IsDirty() {
  if (IsHidden()) return false;
  if (newFrame) return true;
  if (rangeNow != rangeTarget) return true;
  if (config.stateHash && config.stateHash() != lastHash) return true;
  return IControl::IsDirty();
}

// With no channelsLinked callback the channels count as linked, so only one curve and one legend
// entry are drawn.
bool DisplayView::linked() const { return !config.channelsLinked || config.channelsLinked(); }

// Rebuilt from the plug-in before each draw and hit test, so node ids and positions follow every
// change.
void DisplayView::refreshNodes() {
  nodeList.clear();
  if (config.nodes) config.nodes(nodeList);
}

// ---------------------------------------------------------------------------
// Analyser intake

void DisplayView::OnMsgFromDelegate(int msgTag, int dataSize, const void* data) {
  (void)msgTag;
  // Only messages of exactly kAnalyserMessageBytes are read.
  if (!data || dataSize != kAnalyserMessageBytes) return;
  // Checked per message, so a sample-rate change resizes and clears the rings before new samples
  // go in.
  resizeSpectrumRings();
  const auto* bytes = static_cast<const unsigned char*>(data);
  // ringSize is always 4096, 8192 or 16384, a power of two, so & mask wraps indexes around the
  // ring.
  const int mask = ringSize - 1;
  auto copy = [&](std::vector<float>& inRing, int inOffset, std::vector<float>& outRing, int outOffset) {
    // memcpy reads the floats whatever the alignment of the message bytes.
    float in[kBlockSamples], out[kBlockSamples];
    std::memcpy(in, bytes + inOffset, sizeof in);
    std::memcpy(out, bytes + outOffset, sizeof out);
    for (int i = 0; i < kBlockSamples; ++i) {
      const int at = (writePos + i) & mask;
      inRing[at] = sampleOrZero(in[i]);
      outRing[at] = sampleOrZero(out[i]);
    }
  };
  copy(ringInL, kInLOffset, ringOutL, kOutLOffset);
  copy(ringInR, kInROffset, ringOutR, kOutROffset);
  // writePos ends on the oldest sample, which analyseSide takes as the start of its window.
  writePos = (writePos + kBlockSamples) & mask;
  samplesSinceAnalysis += kBlockSamples;
  // Analyses each half ring of new samples: with 4096-sample rings that is every 2048 samples, one
  // message.
  if (samplesSinceAnalysis >= ringSize / 2) {
    samplesSinceAnalysis = 0;
    analyseSpectrum();
  }
  lastBlockTime = now();
  newFrame = true;
  SetDirty(false);
}

void DisplayView::resizeSpectrumRings() {
  // With no sampleRate callback, 48 kHz is assumed.
  double rate = config.sampleRate ? config.sampleRate() : 48000.0;
  // Before the host sets a rate the callback reports 0: no point can be
  // placed, so every one lies beyond half the rate and reads the floor.
  const bool noRate = !(rate > 0.0) || !std::isfinite(rate);
  if (noRate) rate = 0.0;
  // The ring grows with the rate so each analysis covers a similar time: 48 kHz gives 4096 samples
  // (about 85 ms), 96 kHz gives 8192, 192 kHz gives 16384.
  const int n = rate < 60000.0 ? 4096 : rate < 120000.0 ? 8192 : 16384;
  // An unchanged size and rate keep the rings and bin map; any change discards all history.
  if (n == ringSize && rate == analysisRate) return;

  ringSize = n;
  analysisRate = rate;
  writePos = samplesSinceAnalysis = 0;
  ringInL.assign(n, 0.f);
  ringInR.assign(n, 0.f);
  ringOutL.assign(n, 0.f);
  ringOutR.assign(n, 0.f);
  hannWindow.resize(n);
  windowSum = 0.0;
  for (int i = 0; i < n; ++i) {
    // Symmetric Hann window over n points; windowSum later scales bin amplitudes back to the
    // signal's.
    const float arg = static_cast<float>(i) * 6.2831855f / static_cast<float>(n - 1);
    hannWindow[i] = 0.5f * (1.f - std::cos(arg));
    windowSum += hannWindow[i];
  }
  fftBuffer.resize(n);
  binPower.assign(n / 2 + 1, 0.f);

  binMap.assign(kDisplayPoints, BinSpan{});
  if (noRate) return;
  const double df = rate / n;
  const int half = n / 2;
  // edge is half a point spacing in log terms, so the first and last points get spans as wide as
  // their neighbours'.
  const float edge = std::sqrt(pointHz[1] / pointHz[0]);
  // Whole-bin indices are clamped before conversion, so no rate, however
  // odd, converts an out-of-range value to an integer.
  auto toIndex = [half](double v) { return static_cast<int32_t>(std::clamp(v, -1.0, half + 1.0)); };
  for (int k = 0; k < kDisplayPoints; ++k) {
    const float f = pointHz[k];
    // Each point owns the bins between the geometric midpoints to its neighbours.
    const double lower = k == 0 ? static_cast<double>(f / edge) : std::sqrt(double(pointHz[k - 1]) * f);
    const double upper = k == kDisplayPoints - 1 ? static_cast<double>(edge * f) : std::sqrt(double(f) * pointHz[k + 1]);
    const int32_t a = toIndex(std::ceil(lower / df));
    const int32_t b = toIndex(std::floor(upper / df));
    BinSpan& span = binMap[k];
    // When one or more whole bins above DC fall in the span, the point takes their peak; frac −1
    // marks this case.
    if (a > 0 && b >= a) {
      span.lo = a;
      span.hi = std::min(b, half);
      span.frac = -1.f;
    } else {
      const double p = f / df;
      const double fl = std::floor(p);
      // Clamped so hi = lo + 1 stays within the half + 1 power bins.
      span.lo = static_cast<int32_t>(std::clamp(fl, 0.0, half - 1.0));
      span.hi = span.lo + 1;
      span.frac = static_cast<float>(p - fl);
    }
    // Points above half the rate read the floor in analyseSide.
    span.aboveNyquist = f > rate * 0.5;
  }
}

void DisplayView::analyseSpectrum() {
  if (ringSize <= 0) return;
  analyseSide(ringInL, ringInR, rawIn);
  analyseSide(ringOutL, ringOutR, rawOut);
}

// Sums both channels' power spectra, so identical left and right read about 3 dB above one channel
// alone.
void DisplayView::analyseSide(const std::vector<float>& left, const std::vector<float>& right, std::vector<float>& out) {
  const int n = ringSize, half = n / 2, mask = n - 1;
  std::fill(binPower.begin(), binPower.end(), 0.f);
  // 2 / windowSum undoes the window's gain: a sine of amplitude A in one channel peaks near 0.5
  // A², about −3 dB at A = 1.
  const float s = static_cast<float>(2.0 / windowSum);
  for (const std::vector<float>* ring : {&left, &right}) {
    // The window starts at writePos, the oldest sample, so samples run in time order through it.
    for (int i = 0; i < n; ++i) fftBuffer[i] = FftComplex{(*ring)[(writePos + i) & mask] * hannWindow[i], 0.f};
    fftTransform(fftBuffer.data(), n, 0);
    for (int k = 0; k < half; ++k) {
      const FftComplex v = fftBuffer[fftPermuteIndex(n, k)];
      const float re = v.re * s, im = v.im * s;
      binPower[k] += 0.5f * (re * re + im * im);
    }
  }
  binPower[half] = 0.f;
  for (int k = 0; k < kDisplayPoints; ++k) {
    const BinSpan& span = binMap[k];
    if (span.aboveNyquist) {
      out[k] = kSpectrumFloorDb;
      continue;
    }
    // Clamped to the power array's range, [0, half].
    const int lo = std::clamp(span.lo, 0, half), hi = std::clamp(span.hi, 0, half);
    float p = 0.f;
    if (span.frac < 0.f) {
      for (int j = lo; j <= hi; ++j) p = std::max(p, binPower[j]);
    } else {
      p = binPower[lo] + (binPower[hi] - binPower[lo]) * span.frac;
    }
    // Tilts by 4.5 dB per octave about 1 kHz: 2 kHz gains 4.5 dB and 250 Hz loses 9 dB; the 1e-12
    // keeps log10 finite on silence, where it gives −120 dB before the tilt.
    const float level = 10.f * std::log10(p + 1e-12f) + 4.5f * std::log2(pointHz[k] / 1000.f);
    out[k] = limitLevel(level);
  }
}

void DisplayView::applyBallistics() {
  const int64_t t = now();
  // dt is capped at 0.1 s, so after a long pause the display falls by one 0.1 s step rather than
  // jumping.
  const double dt = std::clamp(static_cast<double>(t - lastFrameTime) / 1e9, 0.0, 0.1);
  lastFrameTime = t;
  // Levels rise to a new peak at once and fall with a 0.3 s time constant: at dt 0.1 s, a ≈ 0.28
  // of the gap per frame.
  const float a = static_cast<float>(1.0 - std::exp(-dt / 0.3));
  // After 1.5 s without a block the targets drop to the floor and the decay carries the display
  // down.
  if (static_cast<double>(t - lastBlockTime) > kStaleNanos) {
    std::fill(rawIn.begin(), rawIn.end(), kSpectrumFloorDb);
    std::fill(rawOut.begin(), rawOut.end(), kSpectrumFloorDb);
  }
  bool visible = false;
  auto follow = [&](const std::vector<float>& raw, std::vector<float>& shown) {
    for (int i = 0; i < kDisplayPoints; ++i) {
      float& v = shown[i];
      v = v < raw[i] ? raw[i] : v + a * (raw[i] - v);
      // newFrame stays set only while some point is above −95 dB, so a silent display stops asking
      // for frames once it has decayed.
      visible = visible || v > -95.f;
    }
  };
  follow(rawIn, smoothIn);
  follow(rawOut, smoothOut);
  newFrame = visible;
  if (rangeNow != rangeTarget) {
    // The range eases with a 0.12 s time constant and snaps home within 0.02 dB; the negated test
    // also snaps a NaN range.
    rangeNow += static_cast<float>(1.0 - std::exp(-dt / 0.12)) * (rangeTarget - rangeNow);
    if (!(std::fabs(rangeTarget - rangeNow) >= 0.02f)) rangeNow = rangeTarget;
  }
}

void DisplayView::refreshCurves() {
  // Refetches only when the hash changes or curvesValid was cleared on mouse up; with no hash
  // callback the hash stays 0 and curves load once.
  const uint64_t h = config.stateHash ? config.stateHash() : 0;
  if (h == lastHash && curvesValid) return;
  lastHash = h;
  curvesValid = true;
  if (config.curveA) {
    config.curveA(0, pointHz, curve0);
    config.curveA(1, pointHz, curve1);
    // Keeps both curves at one level per display point whatever the callback returned.
    curve0.resize(kDisplayPoints, 0.f);
    curve1.resize(kDisplayPoints, 0.f);
  }
  if (dragId >= 0) return;  // the scale holds still while a node moves

  // The scale comes from the largest magnitude between 30 Hz and 16 kHz, taken from the curves
  // without the pass filters when they are provided.
  float m = 0.f;
  auto largest = [&](const std::vector<float>& levels) {
    const size_t count = std::min(levels.size(), pointHz.size());
    for (size_t i = 0; i < count; ++i)
      if (pointHz[i] >= 30.f && pointHz[i] <= 16000.f && std::isfinite(levels[i])) m = std::max(m, std::fabs(levels[i]));
  };
  if (config.curveB) {
    config.curveB(0, pointHz, rangeCurve);
    largest(rangeCurve);
    config.curveB(1, pointHz, rangeCurve);
    largest(rangeCurve);
  } else {
    largest(curve0);
    largest(curve1);
  }
  // Adds 0.3 dB of headroom and takes the next of 12, 18, 24 or 30 dB: a 12 dB peak becomes 12.3
  // and picks 18.
  m += 0.3f;
  rangeTarget = m <= 12.f ? 12.f : m <= 18.f ? 18.f : m <= 24.f ? 24.f : 30.f;
  // The first range is taken at once instead of animating toward it.
  if (!rangeSet) {
    rangeNow = rangeTarget;
    rangeSet = true;
  }
}

// ---------------------------------------------------------------------------
// Mouse

int DisplayView::hitTestNode(float x, float y) {
  refreshNodes();
  // best starts at 121, 11 px squared, so only nodes within 11 px hit; among several the nearest
  // wins, and a tie keeps the earlier one.
  float best = 121.f;
  int result = -1;
  for (const DispNode& n : nodeList) {
    const float dx = x - xForHz(n.hz), dy = y - yForDb(n.db);
    const float d = dx * dx + dy * dy;
    if (d < best) result = n.id;
    best = std::min(best, d);
  }
  return result;
}

// While a node is dragged every other gesture is ignored, so each begin of
// a host gesture has exactly one end.
void DisplayView::OnMouseDown(float x, float y, const IMouseMod& mod) {
  if (dragId >= 0) return;
  const int id = hitTestNode(x, y);
  if (id < 0) return;
  // Right-click and shift-click edit the node without starting a drag or a host gesture.
  if (mod.R) {
    if (config.cycleNodeMult) config.cycleNodeMult(id);
  } else if (mod.S) {
    if (config.toggleNodeShape) config.toggleNodeShape(id);
  } else {
    // hoverId follows the dragged node so it stays highlighted and its readout shows.
    dragId = hoverId = id;
    if (config.beginNodeGesture) config.beginNodeGesture(id);
  }
  SetDirty(false);
}

void DisplayView::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  (void)dX; (void)dY; (void)mod;
  mouseX = x;
  mouseY = y;
  if (dragId < 0) return;
  if (config.dragNode) {
    // Inverts xForHz and yForDb: x is clamped to the plot but y is not, so a drag past the top or
    // bottom passes levels beyond ±(rangeNow + 1) dB to dragNode.
    const float xc = std::clamp(x, plotRect.L, plotRect.R);
    const float hz = kPointLowHz * std::pow(kPointBase, (xc - plotRect.L) / plotRect.W());
    const float mid = (plotRect.T + plotRect.B) / 2.f;
    const float db = (mid - y) / (plotRect.H() / 2.f) * (rangeNow + 1.f);
    config.dragNode(dragId, hz, db);
  }
  SetDirty(false);
}

void DisplayView::OnMouseUp(float x, float y, const IMouseMod& mod) {
  (void)mod;
  // Ends the gesture even if the pointer left the view; clearing curvesValid makes the next draw
  // rescale, which refreshCurves skipped during the drag.
  if (dragId >= 0 && config.endNodeGesture) config.endNodeGesture(dragId);
  dragId = -1;
  curvesValid = false;
  hoverId = hitTestNode(x, y);
  SetDirty(false);
}

void DisplayView::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  (void)mod;
  if (dragId >= 0) return;
  const int id = hitTestNode(x, y);
  if (id >= 0 && config.resetNode) config.resetNode(id);
  SetDirty(false);
}

void DisplayView::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  (void)mod;
  // A zero or broken delta is no turn at all.
  if (dragId >= 0 || d == 0.f || !std::isfinite(d)) return;
  const int id = hitTestNode(x, y);
  // Only the sign counts: each wheel event steps the node by one unit.
  if (id >= 0 && config.stepNode) config.stepNode(id, d > 0.f ? 1 : -1);
  SetDirty(false);
}

void DisplayView::OnMouseOver(float x, float y, const IMouseMod& mod) {
  (void)mod;
  mouseX = x;
  mouseY = y;
  mouseInside = true;
  hoverId = hitTestNode(x, y);
  SetDirty(false);
}

void DisplayView::OnMouseOut() {
  mouseInside = false;
  // A node still being dragged stays highlighted when the pointer leaves.
  if (dragId < 0) hoverId = -1;
  SetDirty(false);
}

// ---------------------------------------------------------------------------
// Drawing

void DisplayView::Draw(IGraphics& g) {
  // Ballistics and curves update first because the grid key below includes rangeNow and
  // rangeTarget.
  applyBallistics();
  refreshCurves();
  refreshNodes();
  auto* vg = static_cast<NVGcontext*>(g.GetDrawContext());

  // The grid layer is redrawn only when the scale, the plot geometry or the range changes, so
  // while the range animates it is redrawn each frame.
  const std::array<float, 9> key = {g.GetTotalScale(), plotRect.L, plotRect.T, plotRect.R, plotRect.B,
                                    screenRect.L, screenRect.R, rangeNow, rangeTarget};
  if (!gridLayer || key != gridKey) {
    // Everything the grid draws lies across the screen from just above the graph down.
    g.StartLayer(IRECT(screenRect.L, plotRect.T - 12.f, screenRect.R, screenRect.B).Intersect(GetRECT()));
    drawGrid(g);
    gridLayer = g.EndLayer();
    gridKey = key;
  }
  g.DrawLayer(*gridLayer);
  // Hundreds of points a pixel or two apart: coarser edge sampling looks the same.
  g.SetCoarseAntialias(true);
  // Input spectrum first in grey with a plain line, then the output over it in green with a glow.
  drawSpectrum(g, vg, smoothIn, withAlpha(kPaletteGrey, 56), withAlpha(kPaletteGrey, 4), 0.f,
               withAlpha(kPaletteGrey, 110));
  drawSpectrum(g, vg, smoothOut, withAlpha(kPaletteGreen, 70), withAlpha(kPaletteGreen, 5), 0.35f,
               withAlpha(kPaletteGreen, 150));
  fillCurve(g, curve0, withAlpha(kPaletteGreen, 16));
  g.SetCoarseAntialias(false);
  // The glowing curves need the NanoVG context; without it only the fill is drawn.
  if (vg) {
    const IRECT& p = plotRect;
    nvgSave(vg);
    // The scissor lets curves run 6 px past the left, right and top edges but not below the plot.
    nvgIntersectScissor(vg, p.L - 6.f, p.T - 6.f, p.W() + 12.f, p.H() + 6.f);
    // The second channel's amber curve goes under the first's green and only while channels are
    // unlinked.
    if (!linked()) strokeCurveGlow(vg, curve1, kPaletteAmber, 1.5f, 0.9f);
    strokeCurveGlow(vg, curve0, kPaletteGreen, 1.7f, 1.f);
    nvgRestore(vg);
  }

  // The highlighted node is drawn last so it sits on top of the others.
  for (const DispNode& n : nodeList)
    if (n.id != hoverId) drawNode(g, vg, n, false);
  for (const DispNode& n : nodeList)
    if (n.id == hoverId) {
      drawNode(g, vg, n, true);
      break;
    }

  // Defaults for when channelLabels leaves them untouched; drawLegend fills them and drawCursor
  // reuses them.
  std::string first = "L + R", second = "R";
  drawLegend(g, first, second);
  const float yc = screenRect.T + 13.f;
  // The help line shows only while the pointer is inside with no node hovered or dragged.
  if (mouseInside && dragId < 0 && hoverId < 0)
    g.DrawText(kHelpStyle, kHelpLine, IRECT(plotRect.L + 120.f, yc - 7.f, plotRect.R - 230.f, yc + 7.f));

  const int id = dragId >= 0 ? dragId : hoverId;
  const DispNode* shown = nullptr;
  if (id >= 0 && config.nodeLabel)
    for (const DispNode& n : nodeList)
      if (n.id == id) {
        shown = &n;
        break;
      }
  if (shown) {
    const std::string text = config.nodeLabel(id);
    const float y = yForDb(shown->db);
    // The readout sits at the plot top unless the node is within 48 px of it, then 20 px below the
    // node.
    const float top = y < plotRect.T + 48.f ? y + 20.f : plotRect.T + 6.f;
    drawReadout(g, text.c_str(), xForHz(shown->hz), top);
  } else {
    // With no node readout, the cursor readout shows instead.
    drawCursor(g, first, second);
  }

  const IBitmap& bmp = glass.get(g);
  if (bmp.IsValid()) {
    // The glass is added over everything, so its black areas leave the picture unchanged.
    const IBlend add(kBlendAdd, 1.f);
    g.DrawBitmap(bmp, screenRect, 1, &add);
  }
}

void DisplayView::drawGrid(IGraphics& g) {
  const IRECT& p = plotRect;
  const float w = p.W(), ht = p.H(), mid = (p.T + p.B) / 2.f;
  for (float f : kGridHz) {
    const float x = p.L + std::log(f / kPointLowHz) * w / kLogSpan;
    const bool major = f == 100.f || f == 1000.f || f == 10000.f;
    g.DrawLine(major ? kPaletteGridLight : kPaletteGridDark, x, p.T, x, p.B, nullptr, 1.f);
    g.DrawLine(kPaletteDimGreen, x, p.B, x, p.B + (major ? 4.f : 2.f), nullptr, 1.f);
  }
  for (float f : kLabelHz) {
    const float x = p.L + std::log(f / kPointLowHz) * w / kLogSpan;
    char text[16];
    // %g drops trailing zeros: 2000 prints as 2k and 20 as 20.
    if (f >= 1000.f)
      std::snprintf(text, sizeof text, "%gk", f / 1000.f);
    else
      std::snprintf(text, sizeof text, "%g", f);
    g.DrawText(kGridCentre, text, IRECT(x - 16.f, p.B + 4.f, x + 16.f, p.B + 16.f));
  }

  // Spacing follows the target range at once; positions follow the shown
  // range, so the lines glide while the scale animates.
  const float step = rangeTarget <= 12.f ? 2.f : 3.f;
  // At the 12 dB range, lines every 2 dB with labels every 4; at wider ranges, lines every 3 with
  // labels every 6.
  const float labelEvery = rangeTarget <= 12.f ? 4.f : 6.f;
  // Starts at the lowest multiple of step within −rangeNow: at rangeNow 18 and step 3, lines run
  // from −18 to +18.
  for (float v = -std::floor(rangeNow / step) * step; v <= rangeNow + 0.01f; v += step) {
    const float y = mid - (v / (rangeNow + 1.f)) * ht / 2.f;
    if (y < p.T - 0.5f || y > p.B + 0.5f) continue;
    g.DrawLine(v == 0.f ? kPaletteGridLight : kPaletteGridDark, p.L, y, p.R, y, nullptr, 1.f);
    // The 0.01 offset lets a value a rounding error off a multiple still match: −6 is labelled, −3
    // is not.
    if (std::fmod(std::fabs(v) + 0.01f, labelEvery) < 0.05f) {
      char text[8];
      // Every level line lies on a whole dB; the bound keeps the text within its buffer.
      const int whole = std::clamp(static_cast<int>(std::lround(v)), -99, 99);
      if (whole == 0)
        std::snprintf(text, sizeof text, "0");
      else
        std::snprintf(text, sizeof text, "%+d", whole);
      g.DrawText(kGridRight, text, IRECT(screenRect.L, y - 6.f, p.L - 6.f, y + 6.f));
    }
  }

  // Labels for the spectrum scale, −90 dB at the bottom to 0 at the top: y = B − H (2i + 1) / 9
  // puts −80 one ninth of the height up.
  const int dbs[4] = {-80, -60, -40, -20};
  for (int i = 0; i < 4; ++i) {
    const float y = p.B - ht * static_cast<float>(2 * i + 1) / 9.f;
    char text[8];
    std::snprintf(text, sizeof text, "%d", dbs[i]);
    g.DrawText(kGridLeft, text, IRECT(p.R + 6.f, y - 6.f, screenRect.R, y + 6.f));
  }
  g.DrawRect(kPaletteGridLight, p, nullptr, 1.f);
}

void DisplayView::drawSpectrum(IGraphics& g, NVGcontext* vg, const std::vector<float>& levels, const IColor& top,
                               const IColor& bottom, float glow, const IColor& line) {
  const IRECT& p = plotRect;
  const float ht = p.H();
  float highest = p.B;
  std::array<float, kDisplayPoints> ys;
  for (int i = 0; i < kDisplayPoints; ++i) {
    // Maps −90 dB to the plot bottom and 0 dB to the top; higher levels clip at the top.
    ys[i] = std::clamp(p.B + ((levels[i] + 90.f) / -90.f) * ht, p.T, p.B);
    highest = std::min(highest, ys[i]);
  }
  if (highest >= p.B - 1.f) return;  // all on the floor

  g.PathClear();
  g.PathMoveTo(p.L, p.B);
  for (int i = 0; i < kDisplayPoints; ++i) g.PathLineTo(pointX[i], ys[i]);
  g.PathLineTo(p.R, p.B);
  g.PathClose();
  // The gradient starts at the highest point, so the top colour always sits at the peak.
  g.PathFill(IPattern::CreateLinearGradient(p.L, highest, p.L, p.B, {{top, 0.f}, {bottom, 1.f}}), IFillOptions());

  // glow is 0 for the input spectrum, which gets a plain 1 px line.
  if (glow > 0.f) {
    strokeSpectrumGlow(vg, levels, line, 0.9f, glow);
  } else if (vg) {
    nvgBeginPath(vg);
    spectrumPath(vg, levels);
    nvgStrokeWidth(vg, 1.f);
    nvgStrokeColor(vg, nvgColour(line, line.A / 255.f));
    nvgStroke(vg);
  }
}

// The spectrum line, broken wherever it lies on the floor.
void DisplayView::spectrumPath(NVGcontext* vg, const std::vector<float>& levels) {
  const IRECT& p = plotRect;
  bool drawing = false;
  for (int i = 0; i < kDisplayPoints; ++i) {
    const float y = p.B + ((levels[i] + 90.f) / -90.f) * p.H();
    // Points within half a pixel of the floor break the line instead of drawing along the bottom;
    // the negated test also breaks on NaN.
    if (!(y < p.B - 0.5f)) {
      drawing = false;
      continue;
    }
    if (drawing)
      nvgLineTo(vg, pointX[i], std::max(y, p.T));
    else
      nvgMoveTo(vg, pointX[i], std::max(y, p.T));
    drawing = true;
  }
}

void DisplayView::strokeSpectrumGlow(NVGcontext* vg, const std::vector<float>& levels, const IColor& colour,
                                     float width, float glow) {
  if (!vg) return;
  glowStrokes(vg, colour, width, glow, [&] { spectrumPath(vg, levels); });
}

void DisplayView::fillCurve(IGraphics& g, const std::vector<float>& levels, const IColor& colour) {
  // Fills between the curve and the 0 dB line; yForDb keeps every point inside the plot.
  const float y0 = (plotRect.T + plotRect.B) / 2.f;
  g.PathClear();
  g.PathMoveTo(pointX[0], y0);
  for (int i = 0; i < kDisplayPoints; ++i) g.PathLineTo(pointX[i], yForDb(levels[i]));
  g.PathLineTo(pointX[kDisplayPoints - 1], y0);
  g.PathClose();
  g.PathFill(IPattern(colour), IFillOptions());
}

void DisplayView::curvePath(NVGcontext* vg, const std::vector<float>& levels) {
  const IRECT& p = plotRect;
  const float mid = (p.T + p.B) / 2.f, half = p.H() / 2.f;
  // Unlike yForDb, clips only at 60 px below and 1 px above the plot, so steep filter skirts run
  // off under the scissor.
  auto y = [&](float v) { return std::max(std::min(mid - (v / (rangeNow + 1.f)) * half, p.B + 60.f), p.T - 1.f); };
  nvgMoveTo(vg, pointX[0], y(levels[0]));
  for (int i = 1; i < kDisplayPoints; ++i) nvgLineTo(vg, pointX[i], y(levels[i]));
}

void DisplayView::strokeCurveGlow(NVGcontext* vg, const std::vector<float>& levels, const IColor& colour,
                                  float width, float strength) {
  if (!vg) return;
  glowStrokes(vg, colour, width, strength, [&] { curvePath(vg, levels); });
}

void DisplayView::drawNode(IGraphics& g, NVGcontext* vg, const DispNode& node, bool highlighted) {
  const float x = xForHz(node.hz), y = yForDb(node.db);
  const float r = highlighted ? 6.5f : 4.5f;
  const IColor colour = node.active ? node.color : kInactiveNode;
  if (node.active && highlighted) drawGlowDot(vg, colour, x, y, 22.f, 0.35f);
  g.FillCircle(kNodeCentre, x, y, r);
  const int ringAlpha = !node.active ? 200 : highlighted ? 255 : 170;
  g.DrawCircle(withAlpha(colour, ringAlpha), x, y, r, nullptr, highlighted ? 1.7f : 1.2f);
  if (node.active) g.FillCircle(withAlpha(colour, highlighted ? 255 : 150), x, y, highlighted ? 2.6f : 1.6f);
  // Labels show for every node while the pointer is inside, else only for the highlighted one.
  if (!highlighted && !mouseInside) return;
  float yl = y - r - 9.f;
  // The label goes above the node unless that crosses the plot top, then below it.
  if (yl < plotRect.T + 4.f) yl = y + r + 9.f;
  const IText style(10.5f, withAlpha(colour, highlighted ? 255 : 150), "Barlow", EAlign::Center, EVAlign::Middle);
  g.DrawText(style, node.label.c_str(), IRECT(x - 40.f, yl - 6.f, x + 40.f, yl + 6.f));
}

void DisplayView::drawLegend(IGraphics& g, std::string& first, std::string& second) {
  if (config.channelLabels) config.channelLabels(first, second);
  const float yc = screenRect.T + 13.f;
  const float x0 = plotRect.L + 2.f, xr = plotRect.R - 2.f;
  auto swatch = [&](float x, const IColor& c) { g.FillRoundRect(c, IRECT(x, yc - 1.5f, x + 14.f, yc + 1.5f), 1.5f); };
  IRECT box;
  swatch(x0, kPaletteGreen);
  const float w1 = g.MeasureText(kLegendGreen, first.c_str(), box);
  drawLabelText(g, kLegendGreen, first.c_str(), IRECT(x0 + 19.f, yc - 7.f, x0 + 21.f + w1, yc + 7.f), 0.5f);
  if (!linked()) {
    // The second entry starts 33 px after the first label's measured width.
    const float x1 = x0 + 33.f + w1;
    swatch(x1, kPaletteAmber);
    const float w2 = g.MeasureText(kLegendAmber, second.c_str(), box);
    drawLabelText(g, kLegendAmber, second.c_str(), IRECT(x1 + 19.f, yc - 7.f, x1 + 21.f + w2, yc + 7.f), 0.5f);
  }

  g.DrawText(kLegendRight, "SPECTRUM 4.5 dB/OCT", IRECT(xr - 140.f, yc - 7.f, xr, yc + 7.f));
  // The right-hand legend is laid out leftward from xa: OUT, its swatch, IN, then IN's swatch.
  const float xa = xr - 116.f;
  const float wo = g.MeasureText(kLegendRight, "OUT", box);
  g.DrawText(kLegendRight, "OUT", IRECT(xa - wo - 2.f, yc - 7.f, xa, yc + 7.f));
  const float xs = xa - wo - 21.f;
  swatch(xs, withAlpha(kPaletteGreen, 200));
  const float xi = xs - 12.f;
  const float wi = g.MeasureText(kLegendRight, "IN", box);
  g.DrawText(kLegendRight, "IN", IRECT(xi - wi - 2.f, yc - 7.f, xi, yc + 7.f));
  swatch(xi - wi - 21.f, kPaletteGrey);
}

void DisplayView::drawCursor(IGraphics& g, const std::string& first, const std::string& second) {
  const IRECT& p = plotRect;
  if (!mouseInside || !p.ContainsEdge(mouseX, mouseY)) return;
  const float f = kPointLowHz * std::pow(kPointBase, (mouseX - p.L) / p.W());
  // Both scales are the same log mapping, so exact is the nearest display point's index as a real
  // number.
  const float exact = std::log(f / kPointLowHz) * (kDisplayPoints - 1) / kLogSpan;
  const int k = std::clamp(static_cast<int>(std::lround(exact)), 0, kDisplayPoints - 1);
  g.DrawLine(withAlpha(kPaletteGreen, 70), mouseX, p.T, mouseX, p.B, nullptr, 1.f);
  char freq[32];
  if (f >= 1000.f)
    std::snprintf(freq, sizeof freq, "%.2f kHz", f / 1000.f);
  else
    std::snprintf(freq, sizeof freq, "%.0f Hz", f);
  char text[96];
  if (linked())
    std::snprintf(text, sizeof text, "%s    %+.2f dB", freq, curve0[k]);
  else
    std::snprintf(text, sizeof text, "%s    %s %+.2f    %s %+.2f dB", freq, first.c_str(), curve0[k], second.c_str(),
                  curve1[k]);
  drawReadout(g, text, mouseX, p.T + 6.f);
}

void DisplayView::drawReadout(IGraphics& g, const char* text, float cx, float top) {
  IRECT measured;
  const float bw = g.MeasureText(kReadoutStyle, text, measured) + 24.f;
  // Clamps the centre so the box stays 2 px inside the plot; a box wider than the plot ends
  // centred on its right limit.
  float c = std::max(cx, plotRect.L + bw / 2.f + 2.f);
  c = std::min(c, plotRect.R - bw / 2.f - 2.f);
  const IRECT box(c - bw / 2.f, top, c + bw / 2.f, top + 19.f);
  g.FillRoundRect(kPaletteShade, box, 3.f);
  g.DrawRoundRect(withAlpha(kPaletteGreen, 90), box, 3.f, nullptr, 0.8f);
  drawLabelText(g, kReadoutStyle, text, box, 0.5f);
}

}  // namespace tqui
