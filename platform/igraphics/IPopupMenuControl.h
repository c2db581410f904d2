#pragma once
// The popup menu: a list drawn over the editor, chosen with a click, by
// letting go on a row after the press that opened it, or with the keys,
// dismissed by Escape or a click outside. Titles head groups of rows and are
// never chosen nor lit. It opens beside what opened it and stays inside the
// editor; a menu taller than the room there scrolls (the wheel, the arrow
// strips at its ends when hovered or clicked, and the keys, which keep the
// highlighted row in view). The same control shows the menu in a window and
// off-screen.
#include <cstdint>
#include <vector>

#include "IControl.h"

namespace iplug {
namespace igraphics {

class IPopupMenuControl : public IControl {
 public:
  IPopupMenuControl() : IControl(IRECT()) { Hide(true); }
  // Below the anchor when the whole menu fits there, else above it, else on
  // the roomier of the two sides, scrolling; over the anchor only when neither
  // side has room for a few rows.
  void Open(IPopupMenu& menu, const IRECT& anchor);
  // Lays the open menu out again beside where its anchor lies now (the editor
  // changed size, or what opened it moved), keeping the highlighted row in view.
  void Follow(const IRECT& anchor);
  void Close();
  bool IsOpen() const { return mMenu != nullptr; }
  int Highlighted() const { return mHighlight; }
  // The row shown at a point, or -1 (outside the list, or under an arrow strip).
  int RowAt(float x, float y) const;
  // Where a row lies now, scrolled; it may lie outside ListRect.
  IRECT RowRect(int row) const;
  // The part of the menu that shows rows: the menu less its frame and, while it scrolls, its arrow strips.
  IRECT ListRect() const;
  IRECT ArrowRect(int direction) const;  // -1 the strip at the top, 1 at the bottom; empty unless it scrolls
  bool Scrolls() const { return mMaxScroll > 0.f; }
  float ScrollOffset() const { return mScroll; }
  float MaxScroll() const { return mMaxScroll; }
  // Wholly inside the list.
  bool RowShown(int row) const;
  // Editor units per unit of the menu's own metrics: the menu is never drawn smaller than at scale 1.
  float Unit() const { return mUnit; }

  void Draw(IGraphics& g) override;
  // Also moves the list while the pointer rests on an arrow strip.
  bool IsDirty() override;
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const IMouseMod& mod) override;
  void OnMouseOut() override;
  void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) override;
  // Escape, Up, Down, PageUp, PageDown, Home, End, Return (ETextKey values); true when the menu used the key.
  bool OnKey(int key);

  static constexpr float kRowHeight = 20.f;
  static constexpr float kSeparatorHeight = 9.f;
  static constexpr float kTextSize = 14.f;
  static constexpr float kTitleTextSize = 12.f;
  static constexpr float kArrowHeight = 16.f;
  static constexpr float kFrame = 1.f;
  // Rows moved by one wheel notch or one click on an arrow strip.
  static constexpr float kWheelRows = 3.f;
  // Rows per second while the pointer rests on an arrow strip.
  static constexpr float kHoverRowsPerSecond = 15.f;

 private:
  void Layout(const IRECT& anchor);
  float RowHeight(int row) const;
  float ListHeight() const;
  bool Selectable(int row) const;
  void ScrollTo(float offset);
  void ScrollBy(float delta) { ScrollTo(mScroll + delta); }
  void ShowRow(int row);
  void Highlight(int row);
  void Step(int dir);
  void Page(int dir);
  void FollowPointer();

  IPopupMenu* mMenu = nullptr;
  int mHighlight = -1;
  float mUnit = 1.f;
  std::vector<float> mRowTop;  // from the top of the list, unscrolled
  float mContentHeight = 0.f;
  float mScroll = 0.f, mMaxScroll = 0.f;
  float mPointerX = -1.f, mPointerY = -1.f;
  bool mPointerInside = false;
  int mHoverArrow = 0;
  bool mHoverTicking = false;
  int64_t mLastHoverTick = 0;
};

}  // namespace igraphics
}  // namespace iplug
