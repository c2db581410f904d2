#pragma once
// Base class of every control of the editor. Values are normalised (0..1);
// a control bound to a parameter edits it through the graphics context's
// delegate.
#include <functional>
#include <vector>

#include "IGraphicsStructs.h"

namespace iplug {
class IParam;
namespace igraphics {

class IGraphics;
class IControl;

using IActionFunction = std::function<void(IControl*)>;

class IControl {
 public:
  IControl(const IRECT& bounds, int paramIdx = kNoParameter, IActionFunction actionFunc = nullptr);
  explicit IControl(const IRECT& bounds, IActionFunction actionFunc)
      : IControl(bounds, kNoParameter, std::move(actionFunc)) {}
  virtual ~IControl() = default;
  IControl(const IControl&) = delete;
  IControl& operator=(const IControl&) = delete;

  virtual void OnMouseDown(float x, float y, const IMouseMod& mod) { (void)x; (void)y; (void)mod; }
  virtual void OnMouseUp(float x, float y, const IMouseMod& mod) { (void)x; (void)y; (void)mod; }
  virtual void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
    (void)x; (void)y; (void)dX; (void)dY; (void)mod;
  }
  virtual void OnMouseDblClick(float x, float y, const IMouseMod& mod) { (void)x; (void)y; (void)mod; }
  virtual void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) { (void)x; (void)y; (void)mod; (void)d; }
  virtual void OnMouseOver(float x, float y, const IMouseMod& mod);
  virtual void OnMouseOut();
  virtual void OnPopupMenuSelection(IPopupMenu* menu, int valIdx) { (void)menu; (void)valIdx; }
  virtual void OnTextEntryCompletion(const char* str, int valIdx) { (void)str; (void)valIdx; }
  virtual void OnMsgFromDelegate(int msgTag, int dataSize, const void* data) { (void)msgTag; (void)dataSize; (void)data; }
  virtual void Draw(IGraphics& g) = 0;
  // Asked once per frame; true means draw this control this frame.
  virtual bool IsDirty() { return mDirty; }
  virtual bool IsHit(float x, float y) const { return mTargetRECT.Contains(x, y); }
  // Called after the bounds changed.
  virtual void OnResize() {}
  // Called once the control belongs to a graphics context.
  virtual void OnAttached() {}
  // A value sent by the plug-in (host automation, presets): shown, not sent back.
  virtual void SetValueFromDelegate(double value, int valIdx = 0);
  virtual void SetValueFromUserInput(double value, int valIdx = 0);
  // Marks the control for redraw; with triggerAction the action function runs
  // and a parameter control sends its value to the host as an edit from the editor.
  virtual void SetDirty(bool triggerAction = true, int valIdx = kNoValIdx);

  double GetValue(int valIdx = 0) const;
  void SetValue(double value, int valIdx = 0);
  void SetValueToDefault(int valIdx = kNoValIdx);
  int NVals() const { return static_cast<int>(mValues.size()); }
  int GetParamIdx(int valIdx = 0) const;
  void SetParamIdx(int paramIdx, int valIdx = 0);
  const IParam* GetParam(int valIdx = 0) const;
  void ClearDirty() { mDirty = false; }

  const IRECT& GetRECT() const { return mRECT; }
  void SetRECT(const IRECT& r) { mRECT = r; }
  const IRECT& GetTargetRECT() const { return mTargetRECT; }
  void SetTargetRECT(const IRECT& r) { mTargetRECT = r; }
  void SetTargetAndDrawRECTs(const IRECT& r) { mRECT = mTargetRECT = r; }

  void Hide(bool hide);
  bool IsHidden() const { return mHide; }
  void SetDisabled(bool disable);
  bool IsDisabled() const { return mDisabled; }
  void SetIgnoreMouse(bool ignore) { mIgnoreMouse = ignore; }
  bool GetIgnoreMouse() const { return mIgnoreMouse; }
  bool GetMouseIsOver() const { return mMouseIsOver; }
  void SetMouseIsOver(bool over) { mMouseIsOver = over; }
  bool GetWantsMidi() const { return false; }
  int GetTag() const { return mTag; }
  const IBlend* GetBlend() const { return &mBlend; }
  void SetActionFunction(IActionFunction f) { mActionFunc = std::move(f); }

  IGraphics* GetUI() const { return mGraphics; }

 private:
  friend class IGraphics;
  void SetGraphics(IGraphics* g, int tag) { mGraphics = g; mTag = tag; }

  IRECT mRECT, mTargetRECT;
  std::vector<int> mParamIdx;
  std::vector<double> mValues;
  IActionFunction mActionFunc;
  IGraphics* mGraphics = nullptr;
  int mTag = kNoTag;
  bool mDirty = true;
  bool mHide = false;
  bool mDisabled = false;
  bool mIgnoreMouse = false;
  bool mMouseIsOver = false;
  IBlend mBlend;
};

}  // namespace igraphics
}  // namespace iplug
