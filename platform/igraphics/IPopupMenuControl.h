#pragma once
// The popup menu as the window shows it: a list drawn over the editor,
// chosen with a click or the keys, dismissed by Escape or a click outside.
#include "IControl.h"

namespace iplug {
namespace igraphics {

class IPopupMenuControl : public IControl {
 public:
  IPopupMenuControl() : IControl(IRECT()) { Hide(true); }
  // Lays the menu out under (or, without room, over) the anchor, inside the editor.
  void Open(IPopupMenu& menu, const IRECT& anchor);
  void Close();
  bool IsOpen() const { return mMenu != nullptr; }
  int Highlighted() const { return mHighlight; }
  // The row at a point, or -1.
  int RowAt(float x, float y) const;
  IRECT RowRect(int row) const;

  void Draw(IGraphics& g) override;
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const IMouseMod& mod) override;
  // Escape, Up, Down, Return (ETextKey values); true when the menu used the key.
  bool OnKey(int key);

  static constexpr float kRowHeight = 20.f;
  static constexpr float kSeparatorHeight = 9.f;
  static constexpr float kTextSize = 14.f;

 private:
  void Step(int dir);
  IPopupMenu* mMenu = nullptr;
  int mHighlight = -1;
};

}  // namespace igraphics
}  // namespace iplug
