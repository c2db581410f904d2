#pragma once
// Stock controls of the graphics layer: the panel background, the corner
// resizer and the text-entry field.
#include <memory>
#include <string>

#include "IControl.h"

namespace iplug {
namespace igraphics {

class IPanelControl : public IControl {
 public:
  IPanelControl(const IRECT& bounds, const IColor& color) : IControl(bounds), mColor(color) { SetIgnoreMouse(true); }
  void Draw(IGraphics& g) override;
  const IColor& GetColor() const { return mColor; }

 private:
  IColor mColor;
};

// A square in the bottom-right corner that scales the editor when dragged,
// keeping the corner under the pointer.
class ICornerResizerControl : public IControl {
 public:
  ICornerResizerControl(const IRECT& editorBounds, float size, const IColor& color, const IColor& mouseOverColor,
                        const IColor& dragColor);
  void Draw(IGraphics& g) override;
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void OnMouseDblClick(float x, float y, const IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const IMouseMod& mod) override;
  void OnMouseOut() override;
  // Moves back into the corner of the editor's current bounds.
  void OnResize() override;

 private:
  float mSize;
  IColor mColor, mMouseOverColor, mDragColor;
  bool mDragging = false;
  // The press, in window units from the editor's top-left, and the scale then.
  float mPressX = 0.f, mPressY = 0.f, mPressScale = 1.f;
};

// Keys the text-entry field understands besides printable characters: beyond
// the last Unicode code point, so that every character keeps its own value.
enum ETextKey {
  kTextKeyLeft = 0x110000, kTextKeyRight, kTextKeyUp, kTextKeyDown, kTextKeyHome, kTextKeyEnd, kTextKeyDelete,
  kTextKeyBackspace, kTextKeyUndo, kTextKeyRedo, kTextKeyReturn, kTextKeyEscape, kTextKeyPageUp, kTextKeyPageDown,
  kTextKeyShift = 0x1000000,
};

// Marks the selected characters of a text field.
inline const IColor kTextSelectionColor(255, 168, 204, 250);

// One-line text editing, opened over a control by CreateTextEntry; the whole
// text is selected at opening, so typing replaces it.
class ITextEntryControl : public IControl {
 public:
  ITextEntryControl();
  ~ITextEntryControl() override;
  void Draw(IGraphics& g) override;

  void Open(IControl& target, const IText& text, const IRECT& bounds, const char* str, int valIdx);
  bool IsOpen() const { return mTarget != nullptr; }
  // A UTF-32 character or an ETextKey (optionally with kTextKeyShift). Return commits, Escape cancels.
  void OnKey(int key);
  void SelectAll();
  std::string GetText() const;
  int GetCursor() const;
  // The selected characters [from, to); from == to when nothing is selected.
  void GetSelection(int& from, int& to) const;
  void Commit();
  void Cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
  IControl* mTarget = nullptr;
  IText mText;
  int mValIdx = 0;
};

}  // namespace igraphics
}  // namespace iplug
