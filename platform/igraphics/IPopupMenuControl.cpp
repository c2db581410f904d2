/*
 * Draws an open popup menu as a control inside the editor and turns mouse, wheel and keys into
 * highlighting, scrolling and choosing. Open stores the menu and calls Layout, which records each
 * row's top in mRowTop, places the box below, above or over the anchor, and sets mMaxScroll when
 * the list must scroll. ListRect, RowRect and RowAt convert between row indexes and positions
 * through mRowTop and mScroll, while ShowRow and ScrollTo keep a row in view. A choice or a
 * dismissal goes back through the context's SelectPopupMenuItem, and Close clears the state and
 * hides the control.
 */
#include "IPopupMenuControl.h"

#include <algorithm>
#include <cmath>

#include "IControls.h"
#include "IGraphics.h"

namespace iplug {
namespace igraphics {

namespace {
// Opaque: nothing beneath may show through the list.
const IColor kMenuBG(255, 30, 32, 36);
const IColor kMenuFrame(255, 90, 92, 96);
const IColor kMenuText(255, 226, 226, 222);
const IColor kMenuDim(255, 130, 130, 126);
const IColor kMenuHighlight(255, 226, 168, 64);
const IColor kMenuHighlightText(255, 20, 20, 22);
const IColor kArrowHover(255, 44, 46, 52);
// Sizes are given at scale 1; every use multiplies them by mUnit.
constexpr float kPadX = 10.f;
constexpr float kTickW = 16.f;
constexpr float kMinWidth = 120.f;
// A scrolling menu shows at least this many rows, or it may cover its anchor.
constexpr float kMinRows = 3.f;
// Between the menu and its anchor, so the anchor's own frame stays in sight.
constexpr float kGap = 3.f;
}  // namespace

// Hover and scroll state are reset so a reopened menu starts fresh; mMenu must be set before
// Layout, which dereferences it.
void IPopupMenuControl::Open(IPopupMenu& menu, const IRECT& anchor) {
  mMenu = &menu;
  mHighlight = -1;
  mScroll = 0.f;
  mHoverArrow = 0;
  mHoverTicking = false;
  mPointerInside = false;
  Layout(anchor);
  Hide(false);
}

// ScrollTo(mScroll) re-clamps the old offset to the new mMaxScroll, and ShowRow brings the
// highlight back into view; the arrow strips may have moved, so hover stops.
void IPopupMenuControl::Follow(const IRECT& anchor) {
  if (!mMenu) return;
  Layout(anchor);
  mHoverArrow = 0;
  mHoverTicking = false;
  ScrollTo(mScroll);
  ShowRow(mHighlight);
}

void IPopupMenuControl::Layout(const IRECT& anchor) {
  IGraphics* g = GetUI();
  const IPopupMenu& menu = *mMenu;
  // Below scale 1 the menu keeps the size it has at scale 1, so that its text stays readable.
  mUnit = g ? std::max(1.f, 1.f / g->GetDrawScale()) : 1.f;
  const float u = mUnit;

  IText t(kTextSize * u, kMenuText, "Roboto", EAlign::Near);
  float w = std::max(kMinWidth * u, anchor.W());  // as wide as what opened it, at least
  mRowTop.assign(static_cast<size_t>(menu.NItems()), 0.f);
  mContentHeight = 0.f;
  for (int i = 0; i < menu.NItems(); ++i) {
    mRowTop[static_cast<size_t>(i)] = mContentHeight;
    mContentHeight += RowHeight(i);
    IRECT m;
    if (g) w = std::max(w, g->MeasureText(t, menu.GetItem(i)->GetText(), m) + (2 * kPadX + kTickW) * u);
  }

  // Without a UI the editor is taken as just the menu's own size, so layout still yields a box.
  const IRECT editor = g ? g->GetBounds() : IRECT(0, 0, w, mContentHeight + 2 * kFrame * u);
  w = std::min(w, editor.W());
  // The left edge is clamped so the whole width stays inside the editor.
  const float l = std::clamp(anchor.L, editor.L, std::max(editor.L, editor.R - w));
  const float whole = mContentHeight + 2 * kFrame * u;
  const float gap = kGap * u;
  const float below = editor.B - anchor.B - gap, above = anchor.T - editor.T - gap;
  // The smallest useful scrolling box: both arrow strips, kMinRows rows and the frame.
  const float fewRows = (2 * kArrowHeight + kMinRows * kRowHeight + 2 * kFrame) * u;
  float top = 0.f, h = 0.f;
  // The whole menu goes below if it fits, else above; failing that, it scrolls on the roomier
  // side. Example: whole 300, below 200, above 250, fewRows 100 gives h 250 ending one gap above
  // the anchor.
  if (whole <= below) {
    top = anchor.B + gap;
    h = whole;
  } else if (whole <= above) {
    top = anchor.T - gap - whole;
    h = whole;
  } else if (std::max(below, above) >= fewRows) {
    h = std::max(below, above);
    top = below >= above ? anchor.B + gap : anchor.T - gap - h;
  } else {  // no room beside the anchor: over it, as much of the menu as the editor holds
    h = std::min(whole, editor.H());
    top = std::clamp(anchor.T, editor.T, std::max(editor.T, editor.B - h));
  }
  SetTargetAndDrawRECTs(IRECT(l, top, l + w, top + h));
  // This must come after SetTargetAndDrawRECTs, because ListHeight reads the new rect. The 0.01
  // tolerance keeps rounding from making a fitting menu scroll. Example: content 400 in a list of
  // 250 gives mMaxScroll 150.
  mMaxScroll = whole > h + 0.01f ? std::max(0.f, mContentHeight - ListHeight()) : 0.f;
  SetDirty(false);
}

void IPopupMenuControl::Close() {
  mMenu = nullptr;
  mHighlight = -1;
  mRowTop.clear();
  mScroll = mMaxScroll = 0.f;
  mHoverArrow = 0;
  mHoverTicking = false;
  Hide(true);
}

float IPopupMenuControl::RowHeight(int row) const {
  return (mMenu->GetItem(row)->GetIsSeparator() ? kSeparatorHeight : kRowHeight) * mUnit;
}

bool IPopupMenuControl::Selectable(int row) const {
  return mMenu && row >= 0 && row < mMenu->NItems() && mMenu->GetItem(row)->GetEnabled();
}

IRECT IPopupMenuControl::ListRect() const {
  const IRECT& r = GetRECT();
  // Arrow strips take space only while the list scrolls.
  const float f = kFrame * mUnit, a = mMaxScroll > 0.f ? kArrowHeight * mUnit : 0.f;
  return IRECT(r.L + f, r.T + f + a, r.R - f, r.B - f - a);
}

float IPopupMenuControl::ListHeight() const {
  // Measured before the scroll range is known: a menu that does not fit scrolls and so has arrow strips.
  const IRECT& r = GetRECT();
  const float inner = r.H() - 2 * kFrame * mUnit;
  // Example: a 300-high rect with content 400 leaves inner 300 - 2·frame, less both arrow strips.
  return mContentHeight > inner + 0.01f ? inner - 2 * kArrowHeight * mUnit : inner;
}

IRECT IPopupMenuControl::ArrowRect(int direction) const {
  if (mMaxScroll <= 0.f) return IRECT();
  const IRECT& r = GetRECT();
  const IRECT list = ListRect();
  const float f = kFrame * mUnit;
  return direction < 0 ? IRECT(list.L, r.T + f, list.R, list.T) : IRECT(list.L, list.B, list.R, r.B - f);
}

IRECT IPopupMenuControl::RowRect(int row) const {
  if (!mMenu || row < 0 || row >= mMenu->NItems()) return IRECT();
  const IRECT list = ListRect();
  // A row's top in content coordinates, moved up by the scroll offset.
  const float y = list.T + mRowTop[static_cast<size_t>(row)] - mScroll;
  return IRECT(list.L, y, list.R, y + RowHeight(row));
}

bool IPopupMenuControl::RowShown(int row) const {
  if (!mMenu || row < 0 || row >= mMenu->NItems()) return false;
  const IRECT list = ListRect(), r = RowRect(row);
  // A row counts as shown only when it lies wholly inside the list.
  return r.T >= list.T - 0.01f && r.B <= list.B + 0.01f;
}

int IPopupMenuControl::RowAt(float x, float y) const {
  if (!mMenu || !ListRect().Contains(x, y)) return -1;
  // c is the position in content coordinates. Example: tops 0, 24, 48 and c = 30 make upper_bound
  // point at 48, so the row is 1. The final check rejects points below the last row.
  const float c = y - ListRect().T + mScroll;
  auto it = std::upper_bound(mRowTop.begin(), mRowTop.end(), c);
  if (it == mRowTop.begin()) return -1;
  const int row = static_cast<int>(it - mRowTop.begin()) - 1;
  return RowRect(row).Contains(x, y) ? row : -1;
}

void IPopupMenuControl::ScrollTo(float offset) {
  // An unchanged offset skips the redraw.
  const float s = std::clamp(offset, 0.f, mMaxScroll);
  if (s == mScroll) return;
  mScroll = s;
  SetDirty(false);
}

void IPopupMenuControl::ShowRow(int row) {
  if (!mMenu || row < 0 || row >= mMenu->NItems()) return;
  const float listH = ListHeight();
  const float bottom = mRowTop[static_cast<size_t>(row)] + RowHeight(row);
  float top = mRowTop[static_cast<size_t>(row)];
  // Titles and separators just above come along while they fit, so a section shows with its heading.
  for (int j = row - 1; j >= 0 && !Selectable(j) && bottom - mRowTop[static_cast<size_t>(j)] <= listH; --j)
    top = mRowTop[static_cast<size_t>(j)];
  // Scrolls the least that brings the span into view.
  if (top < mScroll) ScrollTo(top);
  else if (bottom > mScroll + listH) ScrollTo(bottom - listH);
}

void IPopupMenuControl::Highlight(int row) {
  if (row == mHighlight) return;
  mHighlight = row;
  SetDirty(false);
}

// The row under the pointer follows what the list shows, so the highlight never hides.
void IPopupMenuControl::FollowPointer() { Highlight(mPointerInside ? RowAt(mPointerX, mPointerY) : -1); }

void IPopupMenuControl::Draw(IGraphics& g) {
  if (!mMenu) return;
  const IRECT& r = GetRECT();
  const float u = mUnit;
  g.FillRect(kMenuBG, r);
  const IRECT list = ListRect();
  for (int i = 0; i < mMenu->NItems(); ++i) {
    const IRECT row = RowRect(i);
    if (row.B <= list.T || row.T >= list.B) continue;
    const IPopupMenu::Item* it = mMenu->GetItem(i);
    if (it->GetIsSeparator()) {
      g.DrawLine(kMenuFrame, row.L + 4.f * u, row.MH(), row.R - 4.f * u, row.MH(), nullptr, u);
      continue;
    }
    if (it->GetIsTitle()) {
      // A heading, unlike a row that cannot be chosen now: full colour, smaller, out in the tick column.
      IText t(kTitleTextSize * u, kMenuText, "Roboto", EAlign::Near);
      g.DrawText(t, it->GetText(), IRECT(row.L + kPadX * u, row.T, row.R - kPadX * u, row.B));
      continue;
    }
    // A disabled row is never drawn lit, even when highlighted.
    const bool lit = i == mHighlight && it->GetEnabled();
    if (lit) g.FillRect(kMenuHighlight, row);
    IText t(kTextSize * u, lit ? kMenuHighlightText : it->GetEnabled() ? kMenuText : kMenuDim, "Roboto", EAlign::Near);
    if (it->GetChecked()) g.FillCircle(t.mFGColor, row.L + (kPadX + 2.f) * u, row.MH(), 3.f * u);
    g.DrawText(t, it->GetText(), IRECT(row.L + (kPadX + kTickW) * u, row.T, row.R - kPadX * u, row.B));
  }
  if (Scrolls()) {
    // Opaque strips over whatever part of a row runs under them.
    for (int dir : {-1, 1}) {
      const IRECT a = ArrowRect(dir);
      // An arrow is bright only when there is more content in its direction.
      const bool more = dir < 0 ? mScroll > 0.f : mScroll < mMaxScroll;
      g.FillRect(dir == mHoverArrow && more ? kArrowHover : kMenuBG, a);
      const float cx = a.MW(), cy = a.MH(), hw = 5.f * u, hh = 3.f * u;
      g.PathClear();
      // dir -1 gives a triangle pointing up, and dir 1 one pointing down.
      g.PathMoveTo(cx - hw, cy + dir * -hh);
      g.PathLineTo(cx + hw, cy + dir * -hh);
      g.PathLineTo(cx, cy + dir * hh);
      g.PathClose();
      g.PathFill(IPattern(more ? kMenuText : kMenuFrame));
    }
    g.DrawLine(kMenuFrame, list.L, list.T, list.R, list.T, nullptr, 0.5f * u);
    g.DrawLine(kMenuFrame, list.L, list.B, list.R, list.B, nullptr, 0.5f * u);
  }
  g.DrawRect(kMenuFrame, r.GetPadded(-0.5f * u), nullptr, u);
}

bool IPopupMenuControl::IsDirty() {
  IGraphics* g = GetUI();
  // Polled each frame: while the pointer rests on an arrow that can still scroll, the list moves
  // by the time elapsed. The first tick only records the time, and dt is capped at 50 ms so a
  // stalled frame cannot jump far.
  const bool more = mHoverArrow < 0 ? mScroll > 0.f : mScroll < mMaxScroll;
  if (mMenu && g && mHoverArrow != 0 && more) {
    const int64_t now = g->NowNanos();
    if (mHoverTicking) {
      const double dt = std::clamp((now - mLastHoverTick) / 1e9, 0.0, 0.05);
      ScrollBy(static_cast<float>(mHoverArrow * kHoverRowsPerSecond * kRowHeight * mUnit * dt));
    }
    mLastHoverTick = now;
    mHoverTicking = true;
  } else {
    mHoverTicking = false;
  }
  return IControl::IsDirty();
}

void IPopupMenuControl::OnMouseDown(float x, float y, const IMouseMod&) {
  IGraphics* g = GetUI();
  if (!g || !mMenu) return;
  for (int dir : {-1, 1}) {
    // Arrows are tested first, because their strips overlap the rect.
    if (ArrowRect(dir).Contains(x, y)) {  // a click on an arrow moves the list and keeps the menu open
      ScrollBy(dir * kWheelRows * kRowHeight * mUnit);
      return;
    }
  }
  if (GetRECT().Contains(x, y)) {
    const int row = RowAt(x, y);
    // A click that is inside the menu but on no selectable row does nothing.
    if (!Selectable(row)) return;  // titles, separators and the frame keep the menu open
    g->SelectPopupMenuItem(row);
    return;
  }
  g->SelectPopupMenuItem(-1);  // outside: dismissed
}

void IPopupMenuControl::OnMouseOver(float x, float y, const IMouseMod&) {
  mPointerX = x;
  mPointerY = y;
  mPointerInside = true;
  // Entering or leaving an arrow restarts the hover timing in IsDirty.
  const int arrow = ArrowRect(-1).Contains(x, y) ? -1 : ArrowRect(1).Contains(x, y) ? 1 : 0;
  if (arrow != mHoverArrow) {
    mHoverArrow = arrow;
    mHoverTicking = false;
    SetDirty(false);
  }
  FollowPointer();
}

void IPopupMenuControl::OnMouseOut() {
  mPointerInside = false;
  if (mHoverArrow != 0) {
    mHoverArrow = 0;
    SetDirty(false);
  }
  Highlight(-1);
}

void IPopupMenuControl::OnMouseWheel(float x, float y, const IMouseMod&, float d) {
  if (!mMenu || d == 0.f) return;
  mPointerX = x;
  mPointerY = y;
  mPointerInside = true;
  // A positive wheel delta scrolls toward the top; the highlight then follows whatever row is now
  // under the pointer.
  ScrollBy((d > 0.f ? -1.f : 1.f) * kWheelRows * kRowHeight * mUnit);
  FollowPointer();
}

void IPopupMenuControl::Step(int dir) {
  if (!mMenu || mMenu->NItems() == 0) return;
  const int n = mMenu->NItems();
  int i = mHighlight;
  for (int k = 0; k < n; ++k) {
    // With nothing highlighted, the search starts at the first or last row, and otherwise it
    // wraps. At most n tries are made, so a menu with no selectable row stops.
    i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
    if (Selectable(i)) {
      Highlight(i);
      ShowRow(i);
      return;
    }
  }
}

// A list's height of rows at a time, stopping at the ends instead of wrapping.
void IPopupMenuControl::Page(int dir) {
  if (!mMenu || mMenu->NItems() == 0) return;
  const int n = mMenu->NItems();
  // One row fewer than the list holds, so the last row of one page stays in sight on the next.
  // Example: ListHeight 240 with rows of 24 gives 9.
  const int perPage = std::max(1, static_cast<int>(ListHeight() / (kRowHeight * mUnit)) - 1);
  // Starting just outside the list makes the first page from nothing land at row perPage-1 or
  // n-perPage.
  const int from = mHighlight >= 0 ? mHighlight : (dir > 0 ? -1 : n);
  const int target = std::clamp(from + dir * perPage, 0, n - 1);
  int pick = -1;
  // Searches onward from the target for a selectable row, then back toward where it started.
  for (int i = target; i >= 0 && i < n && pick < 0; i += dir)
    if (Selectable(i)) pick = i;
  for (int i = target; i >= 0 && i < n && pick < 0; i -= dir)
    if (Selectable(i)) pick = i;
  if (pick < 0) return;
  Highlight(pick);
  ShowRow(pick);
}

bool IPopupMenuControl::OnKey(int key) {
  IGraphics* g = GetUI();
  if (!g || !mMenu) return false;
  // The shift bit is masked, so shifted keys act like plain ones.
  switch (key & ~kTextKeyShift) {
    case kTextKeyEscape: g->SelectPopupMenuItem(-1); return true;
    case kTextKeyUp: Step(-1); return true;
    case kTextKeyDown: Step(1); return true;
    case kTextKeyPageUp: Page(-1); return true;
    case kTextKeyPageDown: Page(1); return true;
    // Clearing the highlight makes Step begin at the first row, so Home lands on the first
    // selectable one.
    case kTextKeyHome: mHighlight = -1; Step(1); return true;
    case kTextKeyEnd: mHighlight = -1; Step(-1); return true;
    case kTextKeyReturn:
      if (mHighlight >= 0) g->SelectPopupMenuItem(mHighlight);
      return true;
    default: return true;  // an open menu keeps the keys from the controls beneath
  }
}

}  // namespace igraphics
}  // namespace iplug
