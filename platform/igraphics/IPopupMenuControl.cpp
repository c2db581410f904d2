#include "IPopupMenuControl.h"

#include <algorithm>

#include "IControls.h"
#include "IGraphics.h"

namespace iplug {
namespace igraphics {

namespace {
const IColor kMenuBG(245, 30, 32, 36);
const IColor kMenuFrame(255, 90, 92, 96);
const IColor kMenuText(255, 226, 226, 222);
const IColor kMenuDim(255, 130, 130, 126);
const IColor kMenuHighlight(255, 226, 168, 64);
const IColor kMenuHighlightText(255, 20, 20, 22);
constexpr float kPadX = 10.f;
constexpr float kTickW = 16.f;
}  // namespace

void IPopupMenuControl::Open(IPopupMenu& menu, const IRECT& anchor) {
  IGraphics* g = GetUI();
  mMenu = &menu;
  mHighlight = -1;
  IText t(kTextSize, kMenuText, "Roboto", EAlign::Near);
  float w = 120.f, h = 2.f;
  for (int i = 0; i < menu.NItems(); ++i) {
    const IPopupMenu::Item* it = menu.GetItem(i);
    h += it->GetIsSeparator() ? kSeparatorHeight : kRowHeight;
    IRECT m;
    if (g) w = std::max(w, g->MeasureText(t, it->GetText(), m) + 2 * kPadX + kTickW);
  }
  IRECT editor = g ? g->GetBounds() : IRECT(0, 0, w, h);
  w = std::min(w, editor.W());
  float l = std::clamp(anchor.L, editor.L, std::max(editor.L, editor.R - w));
  float top = anchor.B;
  if (top + h > editor.B) top = anchor.T - h;  // no room below: open upwards
  top = std::clamp(top, editor.T, std::max(editor.T, editor.B - h));
  SetTargetAndDrawRECTs(IRECT(l, top, l + w, top + h));
  Hide(false);
  SetDirty(false);
}

void IPopupMenuControl::Close() {
  mMenu = nullptr;
  mHighlight = -1;
  Hide(true);
}

IRECT IPopupMenuControl::RowRect(int row) const {
  const IRECT& r = GetRECT();
  if (!mMenu || row < 0 || row >= mMenu->NItems()) return IRECT();
  float y = r.T + 1.f;
  for (int i = 0; i < row; ++i) y += mMenu->GetItem(i)->GetIsSeparator() ? kSeparatorHeight : kRowHeight;
  float h = mMenu->GetItem(row)->GetIsSeparator() ? kSeparatorHeight : kRowHeight;
  return IRECT(r.L + 1.f, y, r.R - 1.f, y + h);
}

int IPopupMenuControl::RowAt(float x, float y) const {
  if (!mMenu || !GetRECT().Contains(x, y)) return -1;
  for (int i = 0; i < mMenu->NItems(); ++i)
    if (RowRect(i).Contains(x, y)) return i;
  return -1;
}

void IPopupMenuControl::Draw(IGraphics& g) {
  if (!mMenu) return;
  const IRECT& r = GetRECT();
  g.FillRect(kMenuBG, r);
  g.DrawRect(kMenuFrame, r.GetPadded(-0.5f));
  for (int i = 0; i < mMenu->NItems(); ++i) {
    const IPopupMenu::Item* it = mMenu->GetItem(i);
    IRECT row = RowRect(i);
    if (it->GetIsSeparator()) {
      g.DrawLine(kMenuFrame, row.L + 4.f, row.MH(), row.R - 4.f, row.MH());
      continue;
    }
    const bool lit = i == mHighlight && it->GetEnabled();
    if (lit) g.FillRect(kMenuHighlight, row);
    IText t(kTextSize, lit ? kMenuHighlightText : it->GetEnabled() ? kMenuText : kMenuDim, "Roboto", EAlign::Near);
    if (it->GetChecked()) g.FillCircle(t.mFGColor, row.L + kPadX + 2.f, row.MH(), 3.f);
    g.DrawText(t, it->GetText(), IRECT(row.L + kPadX + kTickW, row.T, row.R - kPadX, row.B));
  }
}

void IPopupMenuControl::OnMouseDown(float x, float y, const IMouseMod&) {
  IGraphics* g = GetUI();
  if (!g || !mMenu) return;
  const int row = RowAt(x, y);
  if (row >= 0 && !mMenu->GetItem(row)->GetEnabled()) return;  // titles and separators keep the menu open
  g->SelectPopupMenuItem(row);  // outside: dismissed
}

void IPopupMenuControl::OnMouseOver(float x, float y, const IMouseMod&) {
  const int row = RowAt(x, y);
  if (row != mHighlight) {
    mHighlight = row;
    SetDirty(false);
  }
}

void IPopupMenuControl::Step(int dir) {
  if (!mMenu || mMenu->NItems() == 0) return;
  const int n = mMenu->NItems();
  int i = mHighlight;
  for (int k = 0; k < n; ++k) {
    i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
    if (mMenu->GetItem(i)->GetEnabled()) {
      mHighlight = i;
      SetDirty(false);
      return;
    }
  }
}

bool IPopupMenuControl::OnKey(int key) {
  IGraphics* g = GetUI();
  if (!g || !mMenu) return false;
  switch (key & ~kTextKeyShift) {
    case kTextKeyEscape: g->SelectPopupMenuItem(-1); return true;
    case kTextKeyUp: Step(-1); return true;
    case kTextKeyDown: Step(1); return true;
    case kTextKeyReturn:
      if (mHighlight >= 0) g->SelectPopupMenuItem(mHighlight);
      return true;
    default: return true;  // an open menu keeps the keys from the controls beneath
  }
}

}  // namespace igraphics
}  // namespace iplug
