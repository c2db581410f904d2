#pragma once
// A small delegate and controls for driving the graphics layer in tests.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "IControl.h"
#include "IGraphics.h"
#include "IPlugEditorDelegate.h"

namespace gtest_support {

using namespace iplug::igraphics;

class FakeDelegate : public iplug::IEditorDelegate {
 public:
  FakeDelegate();
  int NParams() const override { return 4; }
  iplug::IParam* GetParam(int idx) override { return idx >= 0 && idx < 4 ? &params[idx] : nullptr; }
  void BeginInformHostOfParamChange(int idx) override { log.push_back("begin " + std::to_string(idx)); }
  void EndInformHostOfParamChange(int idx) override { log.push_back("end " + std::to_string(idx)); }
  void SendParameterValueFromUI(int idx, double v) override;
  bool ConstrainEditorResize(int& w, int& h) const override;
  bool OpenHostParameterMenu(int idx, float, float) override {
    log.push_back("menu " + std::to_string(idx));
    return true;
  }
  std::array<iplug::IParam, 4> params;
  std::vector<std::string> log;
  std::function<bool(int&, int&)> constrain;
};

// Fills its bounds (or a wider area, to show clipping) and records what happens to it.
class ProbeControl : public IControl {
 public:
  ProbeControl(const IRECT& r, IColor c, int param = kNoParameter) : IControl(r, param), color(c) {}
  void Draw(IGraphics& g) override {
    ++draws;
    g.FillRect(color, paintArea.Empty() ? GetRECT() : paintArea);
  }
  bool IsDirty() override {
    ++dirtyAsks;
    return IControl::IsDirty();
  }
  void OnMouseDown(float x, float y, const IMouseMod&) override { events.push_back(fmt("down", x, y)); }
  void OnMouseUp(float x, float y, const IMouseMod&) override { events.push_back(fmt("up", x, y)); }
  void OnMouseDrag(float x, float y, float, float, const IMouseMod&) override { events.push_back(fmt("drag", x, y)); }
  void OnMouseDblClick(float x, float y, const IMouseMod&) override { events.push_back(fmt("dbl", x, y)); }
  void OnMouseWheel(float x, float y, const IMouseMod&, float) override { events.push_back(fmt("wheel", x, y)); }
  void OnMouseOver(float x, float y, const IMouseMod& m) override {
    IControl::OnMouseOver(x, y, m);
    events.push_back(fmt("over", x, y));
  }
  void OnMouseOut() override {
    IControl::OnMouseOut();
    events.push_back("out");
  }
  void OnPopupMenuSelection(IPopupMenu* m, int) override { chosen = m ? m->GetChosenItemIdx() : -2; }
  void OnTextEntryCompletion(const char* s, int) override { entered = s; }
  void OnMsgFromDelegate(int, int size, const void* data) override { messages += size > 0 && data; }

  static std::string fmt(const char* what, float x, float y);

  IColor color;
  IRECT paintArea;
  int draws = 0, dirtyAsks = 0, chosen = -100, messages = 0;
  std::string entered;
  std::vector<std::string> events;
};

// 0xAARRGGBB of a pixel at editor coordinates (x, y).
uint32_t pixelAt(IGraphics& g, float x, float y);
int channel(uint32_t argb, int shift);
// Finds the test fonts.
std::string fontDir();
// A fresh empty folder under the test's temporary directory.
std::string tempFolder(const std::string& name);
// Writes a PNG of solid-colour frames stacked vertically.
void writeStripPNG(const std::string& path, int w, int h, const std::vector<uint32_t>& frameColours);
// The same with its image data cut in half and every checksum made right
// again: a file that loads and then cannot be decoded when drawn.
void writeDamagedStripPNG(const std::string& path, int w, int h, const std::vector<uint32_t>& frameColours);

// How much more memory was resident at the most while work ran than just
// before it, in bytes: the kernel's high-water mark, reset first. -1 where
// the mark cannot be reset.
long long peakResidentGrowth(const std::function<void()>& work);
// The memory resident now, in bytes.
long long residentBytes();

}  // namespace gtest_support
