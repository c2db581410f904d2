#pragma once
// The display panel's control: response curves of both channels over a live
// spectrum of the plug-in's input and output, with one draggable node per
// band and filter. Everything it reads or changes goes through its config;
// audio arrives as analyser blocks from the idle handler. Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DisplayConfig.h"
#include "IControl.h"
#include "LazyBitmap.h"
#include "Slides.h"
#include "Fft.h"

struct NVGcontext;
namespace iplug::igraphics {
class ILayer;
}

namespace tqui {

inline constexpr int kDisplayPoints = 520;
inline constexpr int kAnalyserMessageBytes = 32772;
inline constexpr float kSpectrumFloorDb = -96.f;

// Which transform bins feed one display point: the largest of lo .. hi when
// frac is negative, else the value between bins lo and hi at frac.
struct BinSpan {
  int32_t lo = 0;
  int32_t hi = 0;
  float frac = -1.f;
  bool aboveNyquist = true;
};

class DisplayView : public iplug::igraphics::IControl, public Slides {
 public:
  DisplayView(const iplug::igraphics::IRECT& bounds, const iplug::igraphics::IRECT& screen, const char* glassBitmap,
              DisplayConfig config);
  // Ends the host gesture of a drag that is still open.
  ~DisplayView() override;

  void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseDblClick(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseWheel(float x, float y, const iplug::igraphics::IMouseMod& mod, float d) override;
  void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseOut() override;
  void OnMsgFromDelegate(int msgTag, int dataSize, const void* data) override;
  void Draw(iplug::igraphics::IGraphics& g) override;
  bool IsDirty() override;
  void OnAttached() override;
  void slideBy(float dy) override;

  // The data side, in the order a frame uses it.
  void resizeSpectrumRings();
  void analyseSpectrum();
  void applyBallistics();
  void refreshCurves();
  void refreshNodes();
  int hitTestNode(float x, float y);

  // The mapping every layer shares.
  float xForHz(float hz) const;
  float yForDb(float db) const;

  // Read access for the editor, tools and tests.
  const iplug::igraphics::IRECT& screen() const { return screenRect; }
  const iplug::igraphics::IRECT& plot() const { return plotRect; }
  const DisplayConfig& callbacks() const { return config; }
  const std::vector<float>& frequencies() const { return pointHz; }
  const std::vector<float>& xs() const { return pointX; }
  const std::vector<float>& curve(int channel) const { return channel > 0 ? curve1 : curve0; }
  const std::vector<float>& rawInput() const { return rawIn; }
  const std::vector<float>& rawOutput() const { return rawOut; }
  const std::vector<float>& shownInput() const { return smoothIn; }
  const std::vector<float>& shownOutput() const { return smoothOut; }
  const std::vector<BinSpan>& bins() const { return binMap; }
  const std::vector<DispNode>& nodes() const { return nodeList; }
  int32_t ringLength() const { return ringSize; }
  double ringRate() const { return analysisRate; }
  float range() const { return rangeNow; }
  float rangeGoal() const { return rangeTarget; }
  int32_t hovered() const { return hoverId; }
  int32_t dragged() const { return dragId; }
  bool pointerInside() const { return mouseInside; }
  bool frameWaiting() const { return newFrame; }
  bool curvesCurrent() const { return curvesValid; }

 private:
  int64_t now() const;
  void analyseSide(const std::vector<float>& left, const std::vector<float>& right, std::vector<float>& out);

  // Drawing layers.
  void drawGrid(iplug::igraphics::IGraphics& g);
  void drawSpectrum(iplug::igraphics::IGraphics& g, NVGcontext* vg, const std::vector<float>& levels,
                    const iplug::igraphics::IColor& top, const iplug::igraphics::IColor& bottom, float glow,
                    const iplug::igraphics::IColor& line);
  void strokeSpectrumGlow(NVGcontext* vg, const std::vector<float>& levels, const iplug::igraphics::IColor& colour,
                          float width, float glow);
  void spectrumPath(NVGcontext* vg, const std::vector<float>& levels);
  void fillCurve(iplug::igraphics::IGraphics& g, const std::vector<float>& levels,
                 const iplug::igraphics::IColor& colour);
  void strokeCurveGlow(NVGcontext* vg, const std::vector<float>& levels, const iplug::igraphics::IColor& colour,
                       float width, float strength);
  void curvePath(NVGcontext* vg, const std::vector<float>& levels);
  void drawNode(iplug::igraphics::IGraphics& g, NVGcontext* vg, const DispNode& node, bool highlighted);
  void drawLegend(iplug::igraphics::IGraphics& g, std::string& first, std::string& second);
  void drawReadout(iplug::igraphics::IGraphics& g, const char* text, float cx, float top);
  void drawCursor(iplug::igraphics::IGraphics& g, const std::string& first, const std::string& second);
  bool linked() const;

  iplug::igraphics::IRECT screenRect;
  iplug::igraphics::IRECT plotRect;
  // The grid, its labels and the border, drawn once for the scale, the
  // geometry and the range they show.
  std::unique_ptr<iplug::igraphics::ILayer> gridLayer;
  std::array<float, 9> gridKey{};
  std::string glassName;  // LazyBitmap keeps a pointer into it
  LazyBitmap glass;
  DisplayConfig config;
  std::vector<DispNode> nodeList;
  int32_t hoverId = -1;
  int32_t dragId = -1;
  float mouseX = 0.f, mouseY = 0.f;
  bool mouseInside = false;
  std::vector<float> pointHz;
  std::vector<float> pointX;
  std::vector<float> hannWindow;
  std::vector<float> binPower;
  std::vector<float> curve0, curve1;
  std::vector<float> rangeCurve;
  std::vector<FftComplex> fftBuffer;
  std::vector<BinSpan> binMap;
  std::vector<float> ringInL, ringInR, ringOutL, ringOutR;
  int32_t ringSize = 0;
  int32_t writePos = 0;
  int32_t samplesSinceAnalysis = 0;
  double analysisRate = 0.0;
  double windowSum = 1.0;
  std::vector<float> rawIn, smoothIn, rawOut, smoothOut;
  bool newFrame = false;
  bool curvesValid = false;
  bool rangeSet = false;
  uint64_t lastHash = 0;
  float rangeNow = 12.f;
  float rangeTarget = 12.f;
  int64_t lastFrameTime = 0;  // steady nanoseconds, from the graphics context's clock once attached
  int64_t lastBlockTime = 0;
};

}  // namespace tqui
