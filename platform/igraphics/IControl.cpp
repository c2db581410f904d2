/*
 * Keeps a control's values, its parameter mapping and its redraw flag. Values are stored clamped
 * to 0..1, and each value slot maps to a parameter index. SetDirty always marks the control for
 * redraw; when asked, it also runs the action function and sends the affected values to the editor
 * delegate. Changes coming from the delegate only redraw, while user input always triggers the
 * action.
 */
#include "IControl.h"

#include <algorithm>
#include <cmath>

#include "IGraphics.h"
#include "IPlugEditorDelegate.h"

namespace iplug {
namespace igraphics {

IControl::IControl(const IRECT& bounds, int paramIdx, IActionFunction actionFunc)
    : mRECT(bounds), mTargetRECT(bounds), mParamIdx{paramIdx}, mValues{0.0}, mActionFunc(std::move(actionFunc)) {}

void IControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
  (void)x; (void)y; (void)mod;
  if (!mMouseIsOver) {
    mMouseIsOver = true;
    SetDirty(false);
  }
}

void IControl::OnMouseOut() {
  if (mMouseIsOver) {
    mMouseIsOver = false;
    SetDirty(false);
  }
}

double IControl::GetValue(int valIdx) const {
  return valIdx >= 0 && valIdx < NVals() ? mValues[valIdx] : 0.0;
}

void IControl::SetValue(double value, int valIdx) {
  if (valIdx < 0 || valIdx >= NVals()) return;
  // A value that is not a number would poison every reader; keep the old one.
  if (std::isnan(value)) return;
  // Infinities clamp as well: +inf stores 1.0 and -inf stores 0.0.
  mValues[valIdx] = std::clamp(value, 0.0, 1.0);
}

void IControl::SetValueFromDelegate(double value, int valIdx) {
  double before = GetValue(valIdx);
  SetValue(value, valIdx);
  // The values are compared after clamping, so a value that clamps to the current one causes no
  // redraw, and neither does a NaN.
  if (GetValue(valIdx) != before) SetDirty(false);
}

void IControl::SetValueFromUserInput(double value, int valIdx) {
  SetValue(value, valIdx);
  SetDirty(true, valIdx);
}

void IControl::SetValueToDefault(int valIdx) {
  for (int i = 0; i < NVals(); ++i) {
    if (valIdx != kNoValIdx && i != valIdx) continue;
    const IParam* p = GetParam(i);
    SetValue(p ? p->GetDefault(true) : 0.0, i);
  }
}

int IControl::GetParamIdx(int valIdx) const {
  return valIdx >= 0 && valIdx < static_cast<int>(mParamIdx.size()) ? mParamIdx[valIdx] : kNoParameter;
}

void IControl::SetParamIdx(int paramIdx, int valIdx) {
  if (valIdx >= 0 && valIdx < static_cast<int>(mParamIdx.size())) mParamIdx[valIdx] = paramIdx;
}

const IParam* IControl::GetParam(int valIdx) const {
  int idx = GetParamIdx(valIdx);
  if (idx < 0 || !mGraphics) return nullptr;
  IEditorDelegate* d = mGraphics->GetDelegate();
  // An index at or beyond the delegate's parameter count gives null instead of reaching GetParam.
  return idx < d->NParams() ? d->GetParam(idx) : nullptr;
}

void IControl::SetDirty(bool triggerAction, int valIdx) {
  mDirty = true;
  if (!triggerAction) return;
  // The action runs before any value is sent, and it runs even when no graphics are attached. With
  // kNoValIdx, every slot's parameter is sent.
  if (mActionFunc) mActionFunc(this);
  if (!mGraphics) return;
  IEditorDelegate* d = mGraphics->GetDelegate();
  for (int i = 0; i < NVals(); ++i) {
    if (valIdx != kNoValIdx && i != valIdx) continue;
    int p = GetParamIdx(i);
    if (p >= 0 && p < d->NParams()) d->SendParameterValueFromUI(p, GetValue(i));
  }
}

void IControl::Hide(bool hide) {
  if (mHide == hide) return;
  mHide = hide;
  mDirty = true;
}

void IControl::SetDisabled(bool disable) {
  mDisabled = disable;
  // Unlike Hide, this marks the control dirty even when the disabled state does not change.
  mBlend.mWeight = disable ? 0.25f : 1.f;
  mDirty = true;
}

}  // namespace igraphics
}  // namespace iplug
