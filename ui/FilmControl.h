#pragma once
// The control behind every knob, lever switch, lamp and strip button of the
// panel: shows one frame of a film strip, moves smoothly between positions,
// and turns presses, drags, wheel turns and double-clicks into positions.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "IControl.h"
#include "LazyBitmap.h"
#include "SkinTable.h"
#include "Slides.h"

namespace tqui {

class FilmControl : public iplug::igraphics::IControl, public Slides {
 public:
  using MenuRows = std::vector<std::pair<std::string, int32_t>>;  // text, code (2 title, 1 ticked)
  using MenuBuilder = std::function<MenuRows()>;
  using MenuHandler = std::function<void(int32_t)>;
  using ValueGetter = std::function<bool()>;
  using ValueSetter = std::function<void(bool)>;

  FilmControl(const SkinRow& row, float dy);
  ~FilmControl() override = default;

  FilmControl& setValueHooks(ValueGetter getter, ValueSetter setter);
  FilmControl& setMenuHooks(MenuBuilder builder, MenuHandler handler);

  int currentPosition() const;
  void setPosition(int k);

  void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseDblClick(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseWheel(float x, float y, const iplug::igraphics::IMouseMod& mod, float d) override;
  void OnMouseOver(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMouseOut() override;
  void OnPopupMenuSelection(iplug::igraphics::IPopupMenu* menu, int valIdx) override;
  void Draw(iplug::igraphics::IGraphics& g) override;
  bool IsDirty() override;
  void slideBy(float dy) override;

  const SkinRow& skinRow() const { return row; }
  const iplug::igraphics::IRECT& animBoundsRect() const { return animBounds; }
  double shownPosition() const { return shownPos; }
  // Puts the shown position mid-movement, as if the animation had reached it
  // (tools and tests); kept on the strip, and ignored when not finite.
  void setShownPosition(double s);
  bool isThreePositionLever() const { return row.kind == kLever && (row.leverSide == 1 || row.leverSide == 3); }

  MenuBuilder menuBuilder;
  MenuHandler menuHandler;
  iplug::igraphics::IPopupMenu popupMenu{""};
  std::vector<std::string> modernNames;
  LazyBitmap stripBitmap;
  LazyBitmap animStripBitmap;

 private:
  int64_t now() const;
  void openMenu(float x, float y);
  void drawStripFrame(iplug::igraphics::IGraphics& g, int index, float weight);
  void drawAnimFrame(iplug::igraphics::IGraphics& g, int index, float weight);

  SkinRow row;
  ValueGetter valueGetter;
  ValueSetter valueSetter;
  iplug::igraphics::IBitmap stripImage;
  iplug::igraphics::IBitmap animImage;
  iplug::igraphics::IRECT animBounds;
  double shownPos = -1.0;
  bool hasLastTick = false;
  int64_t lastTick = 0;
  float dragAccum = 0.f;
  bool dragStepped = false;
  bool clickPending = false;
  bool held = false;  // between a press and its release
};

}  // namespace tqui
