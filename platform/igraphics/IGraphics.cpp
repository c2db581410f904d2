/*
 * Runs the editor's drawing and input on a cairo image surface. Controls are attached to one list
 * and drawn in list order into the parts of the surface that changed, while a pop-up menu and an
 * open text field are drawn over them. Mouse and key events go to a shown menu, an open text
 * field, the control holding a press, or the topmost control under the pointer, and each press is
 * wrapped in a gesture reported to the delegate. Resizes are only recorded; the next frame
 * rebuilds the surface and may ask the platform window to follow. Fonts, PNG strips and SVGs are
 * loaded from resources and cached, and the drawn pixels can be read back or written out as a PNG.
 */
#include "IGraphics.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "IControls.h"
#include "IGraphicsPlatform.h"
#include "IPopupMenuControl.h"
#include "IPlugEditorDelegate.h"
#include "IPlugPaths.h"
#include "NanoVGContext.h"

namespace iplug {
namespace igraphics {

// Owns one librsvg handle and its size in pixels, read once; the handle is released with the
// holder, which every copy of an ISVG shares.
class SVGHolder {
 public:
  explicit SVGHolder(RsvgHandle* h) : handle(h) {
    gdouble w = 0, hh = 0;
    // When the document gives no intrinsic pixel size, the logical extent of the whole document is
    // used instead.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &hh)) {
      RsvgRectangle ink{}, logical{};
      rsvg_handle_get_geometry_for_element(handle, nullptr, &ink, &logical, nullptr);
      w = logical.width;
      hh = logical.height;
    }
    width = static_cast<float>(w);
    height = static_cast<float>(hh);
  }
  ~SVGHolder() { g_object_unref(handle); }
  RsvgHandle* handle;
  float width = 0.f, height = 0.f;
};

// An ISVG without a holder measures 0 by 0.
float ISVG::W() const { return mHolder ? mHolder->width : 0.f; }
float ISVG::H() const { return mHolder ? mHolder->height : 0.f; }

IPopupMenu::Item* IPopupMenu::AddItem(const char* text, int index, int flags) {
  Item item(text ? text : "", flags, NItems());
  // An index out of range, negative ones included, appends; any other puts the item before the one
  // now at that index.
  if (index < 0 || index >= NItems()) {
    mItems.push_back(std::move(item));
    return &mItems.back();
  }
  return &*mItems.insert(mItems.begin() + index, std::move(item));
}

// Clear(false) keeps the chosen index, prefix and multi-check setting, for a menu refilled with
// new rows.
void IPopupMenu::Clear(bool resetEverything) {
  mItems.clear();
  if (resetEverything) {
    mChosen = -1;
    mPrefix = 0;
    mMultiCheck = false;
  }
}

namespace {

// A null blend, or a method not listed, draws the source over the destination.
cairo_operator_t BlendOperator(const IBlend* b) {
  switch (b ? b->mMethod : kBlendDefault) {
    case kBlendClobber: return CAIRO_OPERATOR_SOURCE;
    case kBlendSourceIn: return CAIRO_OPERATOR_IN;
    case kBlendSourceOut: return CAIRO_OPERATOR_OUT;
    case kBlendSourceAtop: return CAIRO_OPERATOR_ATOP;
    case kBlendDestOver: return CAIRO_OPERATOR_DEST_OVER;
    case kBlendDestIn: return CAIRO_OPERATOR_DEST_IN;
    case kBlendDestOut: return CAIRO_OPERATOR_DEST_OUT;
    case kBlendAdd: return CAIRO_OPERATOR_ADD;
    case kBlendXOR: return CAIRO_OPERATOR_XOR;
    default: return CAIRO_OPERATOR_OVER;
  }
}

void RoundRectPath(cairo_t* cr, const IRECT& r, float radius) {
  // The radius is held between 0 and half the shorter side, so corners never overlap: a 20-by-10
  // rect asked for radius 8 gets 5.
  float rr = std::clamp(radius, 0.f, 0.5f * std::min(r.W(), r.H()));
  cairo_new_sub_path(cr);
  // Corners are traced clockwise from the top right, each arc a quarter turn.
  cairo_arc(cr, r.R - rr, r.T + rr, rr, -M_PI / 2, 0);
  cairo_arc(cr, r.R - rr, r.B - rr, rr, 0, M_PI / 2);
  cairo_arc(cr, r.L + rr, r.B - rr, rr, M_PI / 2, M_PI);
  cairo_arc(cr, r.L + rr, r.T + rr, rr, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Bitmaps and pictures are the bundle's own resources.
bool ReadFile(const std::string& path, std::vector<unsigned char>& out) { return ReadBundleResource(path, out); }

std::string ScaledName(const std::string& name, int scale) {
  // Only scale 2 has a file name of its own; any other scale uses the name as given.
  if (scale != 2) return name;
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + "@2x";
  return name.substr(0, dot) + "@2x" + name.substr(dot);
}

}  // namespace

// Width and height are at least 1 and the draw scale is held within 0.1 to 8 before the first
// surface is made.
IGraphics::IGraphics(IEditorDelegate& dlg, int w, int h, int fps, float scale)
    : mDelegate(dlg), mWidth(std::max(1, w)), mHeight(std::max(1, h)), mFPS(fps),
      mDrawScale(std::clamp(scale, 0.1f, 8.f)) {
  mVG = std::make_unique<NVGcontext>(*this);
  // The menu control is never in mControls; it is drawn and fed input only while a menu is shown.
  mMenuControl = std::make_unique<IPopupMenuControl>();
  mMenuControl->SetGraphics(this, kNoTag);
  CreateSurface();
}

IGraphics::~IGraphics() {
  // Menu, text field and any gesture are closed before the controls are dropped, so none of their
  // callbacks reach a control that is gone.
  EndInteraction();
  mCapture = mMouseOver = nullptr;
  mControls.clear();
  if (mCr) cairo_destroy(mCr);
  if (mSurface) cairo_surface_destroy(mSurface);
}

void IGraphics::OpenWindow() {
  if (mWindowOpen) return;
  mWindowOpen = true;
  // SetAllControlsDirty also forces a full redraw of the newly shown window.
  SetAllControlsDirty();
  mDelegate.OnUIOpen();
}

void IGraphics::CloseWindow() {
  if (!mWindowOpen) return;
  mWindowOpen = false;
  EndInteraction();
  mDelegate.OnUIClose();
  // Closing drops every control, so the next OpenWindow starts with an empty list unless controls
  // are attached again.
  RemoveAllControls();
}

// Window size is editor size times the draw scale: 400 units at scale 1.5 is 600.
int IGraphics::WindowWidth() const { return static_cast<int>(std::lround(mWidth * mDrawScale)); }
int IGraphics::WindowHeight() const { return static_cast<int>(std::lround(mHeight * mDrawScale)); }
// Pixel size is read from the surface, which CreateSurface sizes by the total scale, so it can
// differ from the window size.
int IGraphics::PixelWidth() const { return mSurface ? cairo_image_surface_get_width(mSurface) : 0; }
int IGraphics::PixelHeight() const { return mSurface ? cairo_image_surface_get_height(mSurface) : 0; }

void IGraphics::CreateSurface() {
  if (mCr) cairo_destroy(mCr);
  if (mSurface) cairo_surface_destroy(mSurface);
  mSurfaceStale = false;
  // The small subtraction keeps float error from adding a pixel: 300 at a scale of 1.5 may come
  // out a hair above 450 and still gives 450.
  int pw = std::max(1, static_cast<int>(std::ceil(mWidth * GetTotalScale() - 0.001f)));
  int ph = std::max(1, static_cast<int>(std::ceil(mHeight * GetTotalScale() - 0.001f)));
  // Painted whole below: its pages are taken in one go rather than a fault each.
  mSurface = CreateLazySurface(pw, ph, true);
  // A plain image surface is used when CreateLazySurface returns null.
  if (!mSurface) mSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  mCr = cairo_create(mSurface);
  // Pictures resampled for another scale would never be drawn again.
  if (GetTotalScale() != mResampledScale) {
    mResampled.Clear();
    mResampledScale = GetTotalScale();
  }
  // The budget is set again because the computed one depends on the new pixel size.
  mResampled.SetBudget(ResampleBudget());
  // The new surface starts black, and mNeedsFullRedraw makes the next frame paint everything.
  cairo_set_source_rgb(mCr, 0, 0, 0);
  cairo_paint(mCr);
  ResetTransform();
  mNeedsFullRedraw = true;
}

// Drawing code works in editor units; this single scale maps them onto device pixels.
void IGraphics::ResetTransform() {
  cairo_identity_matrix(mCr);
  cairo_scale(mCr, GetTotalScale(), GetTotalScale());
}

size_t IGraphics::ResampleBudget() const {
  // A budget set through SetResampleBudget wins over the computed one; 0 means computed.
  if (mResampleBudget) return mResampleBudget;
  // Room for everything drawn at once a few times over, however large the
  // scale makes it; at least enough for any scale up to 2.
  const size_t frame = static_cast<size_t>(PixelWidth()) * static_cast<size_t>(PixelHeight()) * 4;
  // Example: an 800 by 600 pixel surface takes 1,920,000 bytes a frame, three frames 5,760,000, so
  // the 64 MiB floor applies.
  return std::max(size_t{64} << 20, 3 * frame);
}

void IGraphics::SetResampleBudget(size_t bytes) {
  mResampleBudget = bytes;
  mResampled.SetBudget(ResampleBudget());
}

void IGraphics::SetScreenScale(float scale) {
  // The screen scale is held within 1 to 4; an unchanged scale rebuilds nothing.
  scale = std::clamp(scale, 1.f, 4.f);
  if (scale == mScreenScale) return;
  mScreenScale = scale;
  CreateSurface();
  SetAllControlsDirty();
}

void IGraphics::SetPlatformWindowScale(float scale) {
  // A non-finite scale is ignored; any other is held within 1 to 4.
  if (std::isfinite(scale)) mPlatformScale = std::clamp(scale, 1.f, 4.f);
}

void IGraphics::SetScaleConstraints(float lo, float hi) {
  // The two limits may be given in either order.
  mMinScale = std::min(lo, hi);
  mMaxScale = std::max(lo, hi);
}

void IGraphics::Resize(int w, int h, float scale, bool needsPlatformResize) {
  // A NaN or infinite scale is dropped before anything changes.
  if (!std::isfinite(scale)) return;
  scale = std::clamp(scale, mMinScale, mMaxScale);
  int cw = w, ch = h;
  // The size the delegate adjusts is taken only when ConstrainEditorResize returns false; on true
  // the size asked for is kept.
  if (!mDelegate.ConstrainEditorResize(cw, ch)) {
    w = cw;
    h = ch;
  }
  // Non-positive sizes, and calls that change nothing, leave every state as it was, so repeated
  // identical calls cost nothing.
  if (w <= 0 || h <= 0) return;
  if (w == mWidth && h == mHeight && scale == mDrawScale) return;
  mWidth = w;
  mHeight = h;
  mDrawScale = scale;
  if (needsPlatformResize) ++mPlatformResizes;
  // Only recorded: a burst of resizes (a corner drag, a host dragging its window's edge) is drawn
  // once, by the next frame, at the last size.
  mSurfaceStale = true;
  if (needsPlatformResize && mPlatform) mPlatformResizePending = true;
  // Only corner resizers are told of the new bounds, which moves them back into the bottom-right
  // corner.
  for (auto& c : mControls)
    if (dynamic_cast<ICornerResizerControl*>(c.get())) c->OnResize();
  SetAllControlsDirty();
  // An open menu stays beside what opened it (which may have moved) and inside the new bounds.
  if (MenuShown()) {
    const IRECT now = mMenu.control->GetRECT();
    // The menu is shifted by how far its opener's top-left moved since opening: an opener moved
    // from (10, 20) to (30, 50) shifts the menu by (20, 30).
    mMenuControl->Follow(mMenu.bounds.GetTranslated(now.L - mMenu.openerRect.L, now.T - mMenu.openerRect.T));
  }
}

// Called first in each frame: rebuilds a stale surface at the last size recorded, then asks the
// platform window once for any resize recorded.
void IGraphics::ApplySize() {
  if (mSurfaceStale) CreateSurface();
  if (mPlatformResizePending) {
    mPlatformResizePending = false;
    // mPlatformResizing is true only while PlatformResize runs.
    mPlatformResizing = true;
    if (mPlatform) mPlatform->PlatformResize();
    mPlatformResizing = false;
  }
}

// The list takes the pointer; a control whose first value names a known parameter starts from that
// parameter's normalised value in each of its values, before OnAttached runs.
IControl* IGraphics::AttachControl(IControl* control, int tag, const char*) {
  if (!control) return nullptr;
  mControls.emplace_back(control);
  control->SetGraphics(this, tag);
  if (control->GetParamIdx() >= 0 && control->GetParamIdx() < mDelegate.NParams()) {
    for (int i = 0; i < control->NVals(); ++i)
      if (const IParam* p = control->GetParam(i)) control->SetValue(p->GetNormalized(), i);
  }
  control->OnAttached();
  // The control is drawn in the next frame; no action function runs and nothing goes to the host.
  control->SetDirty(false);
  return control;
}

void IGraphics::AttachPanelBackground(const IColor& color) { AttachControl(new IPanelControl(GetBounds(), color)); }

void IGraphics::AttachCornerResizer(float size, const IColor& color, const IColor& mouseOverColor,
                                    const IColor& dragColor) {
  AttachControl(new ICornerResizerControl(GetBounds(), size, color, mouseOverColor, dragColor));
}

void IGraphics::AttachTextEntryControl() {
  // At most one text field is ever attached.
  if (mTextEntry) return;
  mTextEntry = new ITextEntryControl();
  AttachControl(mTextEntry);
}

void IGraphics::RemoveAllControls() {
  // Pointers into the list are cleared before it is, and a shown menu is closed without calling
  // back its opener.
  mCapture = mMouseOver = nullptr;
  mTextEntry = nullptr;
  mMenu = OpenMenu();
  mMenuControl->Close();
  mControls.clear();
  mNeedsFullRedraw = true;
}

IControl* IGraphics::GetControl(int idx) const {
  // Out-of-range indices, negative ones included, give null.
  return idx >= 0 && idx < NControls() ? mControls[idx].get() : nullptr;
}

IControl* IGraphics::GetControlWithTag(int tag) const {
  // kNoTag never matches; with several controls sharing a tag, the first attached is returned.
  if (tag == kNoTag) return nullptr;
  for (auto& c : mControls)
    if (c->GetTag() == tag) return c.get();
  return nullptr;
}

void IGraphics::ForAllControls(const std::function<void(IControl&)>& f) {
  for (auto& c : mControls) f(*c);
}

void IGraphics::ForControlWithParam(int paramIdx, const std::function<void(IControl&)>& f) {
  // Each control is visited at most once, even when several of its values use the parameter: the
  // break stops at the first match.
  for (auto& c : mControls)
    for (int i = 0; i < c->NVals(); ++i)
      if (c->GetParamIdx(i) == paramIdx) {
        f(*c);
        break;
      }
}

void IGraphics::SetAllControlsDirty() {
  for (auto& c : mControls) c->SetDirty(false);
  mNeedsFullRedraw = true;
}

void IGraphics::SetAllControlsClean() {
  for (auto& c : mControls) c->ClearDirty();
}

// Only value index 0 of the tagged control is set; an unknown tag does nothing.
void IGraphics::SendControlValueFromDelegate(int tag, double normalized) {
  if (IControl* c = GetControlWithTag(tag)) c->SetValueFromDelegate(normalized);
}

void IGraphics::SendControlMsgFromDelegate(int tag, int msgTag, int dataSize, const void* data) {
  if (IControl* c = GetControlWithTag(tag)) c->OnMsgFromDelegate(msgTag, dataSize, data);
}

void IGraphics::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
  double n = value;
  // A plain value is first normalised through the parameter; an index the delegate does not know
  // drops it.
  if (!normalized) {
    if (paramIdx < 0 || paramIdx >= mDelegate.NParams() || !mDelegate.GetParam(paramIdx)) return;
    n = mDelegate.GetParam(paramIdx)->ToNormalized(value);
  }
  // Every value of every control bound to paramIdx is given the same normalised value.
  ForControlWithParam(paramIdx, [&](IControl& c) {
    for (int i = 0; i < c.NVals(); ++i)
      if (c.GetParamIdx(i) == paramIdx) c.SetValueFromDelegate(n, i);
  });
}

// Each frame applies any pending size, collects the dirty controls (and the menu while shown),
// then draws either the whole editor or the dirty rects cut to the editor bounds.
bool IGraphics::OnFrame() {
  ApplySize();
  std::vector<IControl*> dirty;
  for (auto& c : mControls)
    if (c->IsDirty()) dirty.push_back(c.get());
  if (MenuShown() && mMenuControl->IsDirty()) dirty.push_back(mMenuControl.get());
  std::vector<IRECT>& region = mLastRegion;
  region.clear();
  if (mNeedsFullRedraw) {
    region.push_back(GetBounds());
  } else {
    for (IControl* c : dirty) {
      IRECT r = c->GetRECT().Intersect(GetBounds());
      if (!r.Empty()) region.push_back(r);
    }
  }
  // A frame with nothing dirty draws nothing and returns false.
  bool drawn = !region.empty();
  if (drawn) DrawControls(region);
  // Only controls collected before drawing are cleaned, so one marked dirty by another's Draw
  // keeps its mark for the next frame.
  for (IControl* c : dirty) c->ClearDirty();
  mNeedsFullRedraw = std::exchange(mBitmapFailedInFrame, false);
  if (drawn) ++mFramesDrawn;
  return drawn;
}

// Draws the whole editor whatever is marked dirty, then marks every control clean.
void IGraphics::DrawAll() {
  ApplySize();
  DrawControls({GetBounds()});
  SetAllControlsClean();
  mNeedsFullRedraw = std::exchange(mBitmapFailedInFrame, false);
  ++mFramesDrawn;
}

void IGraphics::DrawControls(const std::vector<IRECT>& region) {
  // Each region rect is widened outward to whole device pixels and cleared: a rect from 10.3 to
  // 20.6 at scale 2 clears pixels 20 to 42.
  const float s = GetTotalScale();
  cairo_save(mCr);
  cairo_identity_matrix(mCr);
  cairo_new_path(mCr);
  // Whole device pixels, so that nothing half-covered is left from the last frame.
  for (const IRECT& r : region) {
    double l = std::floor(r.L * s), t = std::floor(r.T * s), rr = std::ceil(r.R * s), b = std::ceil(r.B * s);
    cairo_rectangle(mCr, l, t, rr - l, b - t);
  }
  cairo_clip(mCr);
  cairo_set_source_rgb(mCr, 0, 0, 0);
  // SOURCE replaces the old pixels, alpha included, instead of blending black over them.
  cairo_set_operator(mCr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(mCr);
  cairo_set_operator(mCr, CAIRO_OPERATOR_OVER);
  ResetTransform();
  // Hidden controls and those meeting no region rect are skipped; each other draws clipped to its
  // own rect inside the region clip, with the cairo state restored afterwards.
  auto draw = [&](IControl* c) {
    if (c->IsHidden()) return;
    const IRECT& b = c->GetRECT();
    bool touches = false;
    for (const IRECT& r : region) touches = touches || b.Intersects(r);
    if (!touches) return;
    cairo_save(mCr);
    cairo_new_path(mCr);
    cairo_rectangle(mCr, b.L, b.T, b.W(), b.H());
    cairo_clip(mCr);
    c->Draw(*this);
    cairo_new_path(mCr);
    cairo_restore(mCr);
    // The nanovg state stack is emptied after each control's Draw.
    if (!mVG->stack.empty()) {
      // A control that forgot an nvgRestore must not leak its state into the next one.
      while (!mVG->stack.empty()) nvgRestore(mVG.get());
    }
  };
  // Controls are drawn in attach order, so later ones lie over earlier ones; the text field and
  // then the menu are drawn last.
  for (auto& up : mControls)
    if (up.get() != mTextEntry) draw(up.get());
  // An open text field lies over everything, whenever it was attached.
  if (mTextEntry) draw(mTextEntry);
  if (MenuShown()) draw(mMenuControl.get());
  cairo_restore(mCr);
  ResetTransform();
}

IControl* IGraphics::GetMouseControl(float x, float y) const {
  // The open text field is on top: it takes the clicks inside it.
  if (IsTextEntryOpen() && mTextEntry->IsHit(x, y)) return mTextEntry;
  // Topmost means last attached: the list is searched from its end, skipping hidden controls and
  // those ignoring the mouse.
  for (auto it = mControls.rbegin(); it != mControls.rend(); ++it) {
    IControl* c = it->get();
    if (c->IsHidden() || c->GetIgnoreMouse()) continue;
    if (c->IsHit(x, y)) return c;
  }
  return nullptr;
}

bool IGraphics::TakesParamMenu(IControl* c, const IMouseMod& mod) const {
  // A right press on a control whose first value has a known parameter opens the host's parameter
  // menu instead of reaching the control.
  return mod.R && c->GetParamIdx() >= 0 && c->GetParamIdx() < mDelegate.NParams();
}

void IGraphics::BeginGesture(IControl* c) {
  // Only in-range parameters open a gesture, and each is recorded so that EndGesture closes
  // exactly those.
  for (int i = 0; i < c->NVals(); ++i) {
    int p = c->GetParamIdx(i);
    if (p < 0 || p >= mDelegate.NParams()) continue;
    mDelegate.BeginInformHostOfParamChange(p);
    mGestureParams.push_back(p);
  }
}

void IGraphics::EndGesture(IControl*) {
  for (int p : mGestureParams) mDelegate.EndInformHostOfParamChange(p);
  mGestureParams.clear();
}

// Shown means both that the menu control is open and that IsPopupMenuOpen agrees.
bool IGraphics::MenuShown() const { return mMenuControl->IsOpen() && IsPopupMenuOpen(); }

void IGraphics::EndInteraction() {
  // A menu or a text field left open would call back into a control that is about to go.
  if (mMenu.menu) SelectPopupMenuItem(-1);
  CancelTextEntry();
  // The host must never be left inside a gesture the editor can no longer finish.
  if (!mGestureParams.empty()) EndGesture(mCapture);
  mCapture = nullptr;
  // The hovered control loses its hover mark without an OnMouseOut call.
  if (mMouseOver) mMouseOver->SetMouseIsOver(false);
  mMouseOver = nullptr;
}

void IGraphics::OnMouseDown(float x, float y, const IMouseMod& mod) {
  // Both flags describe only the latest press; the release and the double click that follow read
  // them.
  mPressChoseMenuRow = false;
  mPressOpenedMenu = false;
  if (MenuShown()) {
    const bool onMenu = mMenuControl->GetRECT().Contains(x, y);
    mMenuControl->OnMouseDown(x, y, mod);
    // A press inside the menu after which the menu is gone counts as choosing a row, which the
    // coming double click then swallows.
    mPressChoseMenuRow = onMenu && !MenuShown();
    return;
  }
  // Another button pressed while one is held: the control holding the drag decides, and the drag goes on.
  if (mCapture) return mCapture->OnMouseDown(x, y, mod);
  // A click outside an open text field ends the entry, keeping what was typed.
  if (IsTextEntryOpen() && !mTextEntry->GetRECT().Contains(x, y)) CommitTextEntry();
  IControl* c = GetMouseControl(x, y);
  if (!c) return;
  // The host's menu takes the press: no capture and no gesture are begun.
  if (TakesParamMenu(c, mod)) {
    mDelegate.OpenHostParameterMenu(c->GetParamIdx(), x, y);
    return;
  }
  // Capture is set before the gesture and the control's own press, so drags and the release reach
  // this control even after the pointer leaves it.
  mCapture = c;
  BeginGesture(c);
  c->OnMouseDown(x, y, mod);
  // Recorded after the control's press, so a menu this press opened can be chosen from on release.
  NotePressOpenedMenu(x, y);
}

void IGraphics::NotePressOpenedMenu(float x, float y) {
  mPressOpenedMenu = MenuShown();
  mPressX = x;
  mPressY = y;
}

void IGraphics::OnMouseUp(float x, float y, const IMouseMod& mod) {
  // A press that opened a menu and moved on to one of its rows chooses that row where it lets go, as
  // system menus do; a release where the press began, or beside the rows, leaves the menu open.
  constexpr float kSlop = 3.f;
  // Moving more than 3 units from the press on either axis counts: a release at (105, 100) after a
  // press at (100, 100) can choose a row, one at (102, 101) cannot.
  const bool pressedIntoMenu = mPressOpenedMenu && MenuShown() &&
                               (std::fabs(x - mPressX) > kSlop || std::fabs(y - mPressY) > kSlop);
  mPressOpenedMenu = false;
  // mMenuOpenings counts CreatePopupMenu calls, so comparing it after the control's release shows
  // whether a menu was opened meanwhile.
  const unsigned menuOpened = mMenuOpenings;
  if (IControl* c = mCapture) {
    c->OnMouseUp(x, y, mod);
    // The gesture ends after the control's own release, so a value set on release still falls
    // inside it.
    EndGesture(c);
    mCapture = nullptr;
  }
  // The control's own release may have closed that menu or opened another (or the same one with
  // new rows) in its place: rows the user never saw are not chosen.
  if (!pressedIntoMenu || !MenuShown() || mMenuOpenings != menuOpened) return;
  // A position without an enabled item chooses nothing, and the menu stays open.
  const int row = mMenuControl->RowAt(x, y);
  const IPopupMenu::Item* item = mMenu.menu->GetItem(row);
  if (item && item->GetEnabled()) SelectPopupMenuItem(row);
}

// Without a capture, drags reach no control.
void IGraphics::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  // A menu opened by a press follows the pointer while the button is still held.
  if (MenuShown()) return mMenuControl->OnMouseOver(x, y, mod);
  if (mCapture) mCapture->OnMouseDrag(x, y, dX, dY, mod);
}

void IGraphics::OnMouseDblClick(float x, float y, const IMouseMod& mod) {
  // The second click of a double click on a menu row: the row is chosen, and what lay beneath the
  // menu is not clicked.
  if (mPressChoseMenuRow) {
    mPressChoseMenuRow = false;
    return;
  }
  if (MenuShown()) {
    // The second click of the double click whose first click opened the menu: the menu stays.
    if (mMenu.control && mMenu.control->GetRECT().Contains(x, y)) return;
    return mMenuControl->OnMouseDown(x, y, mod);
  }
  // A control holding a press gets the double click whatever lies under the pointer.
  if (mCapture) return mCapture->OnMouseDblClick(x, y, mod);
  IControl* c = GetMouseControl(x, y);
  if (!c) return;
  if (TakesParamMenu(c, mod)) return;  // the press already opened the host's menu
  // The second click is held like a press: the release that follows ends its gesture.
  mCapture = c;
  BeginGesture(c);
  c->OnMouseDblClick(x, y, mod);
  NotePressOpenedMenu(x, y);
}

void IGraphics::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
  if (MenuShown()) return mMenuControl->OnMouseWheel(x, y, mod, d);
  IControl* c = GetMouseControl(x, y);
  if (!c) return;
  if (c == mCapture) return c->OnMouseWheel(x, y, mod, d);  // inside the gesture its press opened
  // A gesture of its own, which leaves the one a drag holds open (over another control) as it is.
  std::vector<int> held;
  // The drag's parameters are set aside so EndGesture here ends only the wheel's own, then put
  // back for the drag's release.
  held.swap(mGestureParams);
  BeginGesture(c);
  c->OnMouseWheel(x, y, mod, d);
  EndGesture(c);
  mGestureParams.swap(held);
}

void IGraphics::OnMouseOver(float x, float y, const IMouseMod& mod) {
  if (MenuShown()) return mMenuControl->OnMouseOver(x, y, mod);
  // With hover tracking off nothing changes, not even the hover of the last control.
  if (!mMouseOverEnabled) return;
  IControl* c = GetMouseControl(x, y);
  // The old control gets OnMouseOut before the new one gets OnMouseOver; the same control gets
  // OnMouseOver again on each move.
  if (c != mMouseOver && mMouseOver) mMouseOver->OnMouseOut();
  mMouseOver = c;
  if (c) c->OnMouseOver(x, y, mod);
}

void IGraphics::OnMouseOut() {
  if (MenuShown()) mMenuControl->OnMouseOut();
  if (mMouseOver) mMouseOver->OnMouseOut();
  mMouseOver = nullptr;
}

bool IGraphics::OnKeyDown(int key) {
  // A shown menu gets keys first, then an open text field; false tells the caller the key went
  // unused.
  if (MenuShown()) return mMenuControl->OnKey(key);
  if (!IsTextEntryOpen()) return false;
  mTextEntry->OnKey(key);
  return true;
}

void IGraphics::SetMouseCursor(ECursor cursor) {
  mCursor = cursor;
  if (mPlatform) mPlatform->PlatformSetCursor(cursor);
}

void IGraphics::ApplyBlend(const IBlend* blend) { cairo_set_operator(mCr, BlendOperator(blend)); }

void IGraphics::SetSourceColor(const IColor& c, const IBlend* blend) {
  ApplyBlend(blend);
  // Colour channels are scaled into 0..1, and alpha is further multiplied by BlendWeight(blend).
  cairo_set_source_rgba(mCr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0 * BlendWeight(blend));
}

void IGraphics::SetSourcePattern(const IPattern& p, const IBlend* blend) {
  ApplyBlend(blend);
  float w = BlendWeight(blend);
  // Solid patterns, and any pattern without stops, fill with the first stop's colour or with
  // transparent.
  if (p.mType == EPatternType::Solid || p.mStops.empty()) {
    SetSourceColor(p.mStops.empty() ? COLOR_TRANSPARENT : p.mStops[0].mColor, blend);
    return;
  }
  // A radial pattern runs from its centre (mX1, mY1) out to radius mX2; mY2 is not read for it.
  cairo_pattern_t* pat = p.mType == EPatternType::Linear
                             ? cairo_pattern_create_linear(p.mX1, p.mY1, p.mX2, p.mY2)
                             : cairo_pattern_create_radial(p.mX1, p.mY1, 0, p.mX1, p.mY1, p.mX2);
  for (const auto& s : p.mStops)
    cairo_pattern_add_color_stop_rgba(pat, s.mOffset, s.mColor.R / 255.0, s.mColor.G / 255.0, s.mColor.B / 255.0,
                                      s.mColor.A / 255.0 * w);
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
  cairo_set_source(mCr, pat);
  // cairo keeps its own reference once the pattern is the source, so the local one is released at
  // once.
  cairo_pattern_destroy(pat);
}

void IGraphics::FillRect(const IColor& c, const IRECT& r, const IBlend* blend) {
  // Each primitive saves the cairo state and starts a new path, so its colour, line width and path
  // never reach the next call.
  cairo_save(mCr);
  cairo_new_path(mCr);
  SetSourceColor(c, blend);
  cairo_rectangle(mCr, r.L, r.T, r.W(), r.H());
  cairo_fill(mCr);
  cairo_restore(mCr);
}

void IGraphics::DrawRect(const IColor& c, const IRECT& r, const IBlend* blend, float thickness) {
  cairo_save(mCr);
  cairo_new_path(mCr);
  SetSourceColor(c, blend);
  cairo_set_line_width(mCr, thickness);
  cairo_rectangle(mCr, r.L, r.T, r.W(), r.H());
  cairo_stroke(mCr);
  cairo_restore(mCr);
}

void IGraphics::DrawLine(const IColor& c, float x1, float y1, float x2, float y2, const IBlend* blend,
                         float thickness) {
  cairo_save(mCr);
  cairo_new_path(mCr);
  SetSourceColor(c, blend);
  cairo_set_line_width(mCr, thickness);
  cairo_move_to(mCr, x1, y1);
  cairo_line_to(mCr, x2, y2);
  cairo_stroke(mCr);
  cairo_restore(mCr);
}

void IGraphics::FillRoundRect(const IColor& c, const IRECT& r, float cr, const IBlend* blend) {
  cairo_save(mCr);
  cairo_new_path(mCr);
  SetSourceColor(c, blend);
  RoundRectPath(mCr, r, cr);
  cairo_fill(mCr);
  cairo_restore(mCr);
}

void IGraphics::DrawRoundRect(const IColor& c, const IRECT& r, float cr, const IBlend* blend, float thickness) {
  cairo_save(mCr);
  cairo_new_path(mCr);
  SetSourceColor(c, blend);
  cairo_set_line_width(mCr, thickness);
  RoundRectPath(mCr, r, cr);
  cairo_stroke(mCr);
  cairo_restore(mCr);
}

void IGraphics::FillCircle(const IColor& c, float cx, float cy, float r, const IBlend* blend) {
  cairo_save(mCr);
  cairo_new_path(mCr);
  SetSourceColor(c, blend);
  cairo_arc(mCr, cx, cy, std::max(0.f, r), 0, 2 * M_PI);
  cairo_fill(mCr);
  cairo_restore(mCr);
}

void IGraphics::DrawCircle(const IColor& c, float cx, float cy, float r, const IBlend* blend, float thickness) {
  cairo_save(mCr);
  cairo_new_path(mCr);
  SetSourceColor(c, blend);
  cairo_set_line_width(mCr, thickness);
  cairo_arc(mCr, cx, cy, std::max(0.f, r), 0, 2 * M_PI);
  cairo_stroke(mCr);
  cairo_restore(mCr);
}

void IGraphics::FillEllipse(const IColor& c, const IRECT& r, const IBlend* blend) {
  if (r.Empty()) return;
  cairo_save(mCr);
  cairo_new_path(mCr);
  SetSourceColor(c, blend);
  // A unit circle is scaled into the rect: a 40 by 20 rect stretches it to 20 by 10 around the
  // rect's centre.
  cairo_translate(mCr, r.MW(), r.MH());
  cairo_scale(mCr, 0.5 * r.W(), 0.5 * r.H());
  cairo_arc(mCr, 0, 0, 1, 0, 2 * M_PI);
  cairo_fill(mCr);
  cairo_restore(mCr);
}

std::shared_ptr<FontFace> IGraphics::GetFont(const std::string& fontID) const {
  auto it = mFonts.find(fontID);
  if (it != mFonts.end()) return it->second;
  // An unknown face falls back to the first one loaded rather than showing nothing.
  return mFonts.empty() ? nullptr : mFonts.begin()->second;
}

bool IGraphics::LoadFont(const char* fontID, const char* fileNameOrPath) {
  if (!fontID || !fileNameOrPath || !*fileNameOrPath) return false;
  std::string path = fileNameOrPath;
  // Relative names are read under the resource path; a failed load leaves any face already
  // registered under fontID in place.
  if (path[0] != '/') path = mResourcePath + "/" + path;
  auto face = FontFace::FromFile(path);
  if (!face) return false;
  // Loading again under the same ID replaces the face.
  mFonts[fontID] = face;
  return true;
}

void IGraphics::DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend) {
  if (!str || !*str) return;
  auto face = GetFont(text.mFont);
  if (!face) return;
  // The anchor follows the alignment, so Far text ends at bounds.R and centred text centres on the
  // rect's middle.
  float x = text.mAlign == EAlign::Near ? bounds.L : text.mAlign == EAlign::Far ? bounds.R : bounds.MW();
  float y = text.mVAlign == EVAlign::Top ? bounds.T : text.mVAlign == EVAlign::Bottom ? bounds.B : bounds.MH();
  ETextH h = text.mAlign == EAlign::Near ? ETextH::Left : text.mAlign == EAlign::Far ? ETextH::Right : ETextH::Center;
  ETextV v = text.mVAlign == EVAlign::Top ? ETextV::Top : text.mVAlign == EVAlign::Bottom ? ETextV::Bottom : ETextV::Middle;
  const IColor& c = text.mFGColor;
  cairo_save(mCr);
  ApplyBlend(blend);
  face->Render(mCr, str, x, y, text.mSize, h, v, c.R / 255.0, c.G / 255.0, c.B / 255.0,
               c.A / 255.0 * BlendWeight(blend));
  cairo_restore(mCr);
}

float IGraphics::MeasureText(const IText& text, const char* str, IRECT& bounds) const {
  auto face = GetFont(text.mFont);
  float w = (face && str) ? face->MeasureWidth(str, text.mSize) : 0.f;
  float h = text.mSize;
  // Only the width is measured; the height is the font size, and bounds is replaced by the text's
  // box placed as DrawText places it.
  float l = text.mAlign == EAlign::Near ? bounds.L : text.mAlign == EAlign::Far ? bounds.R - w : bounds.MW() - 0.5f * w;
  float t = text.mVAlign == EVAlign::Top ? bounds.T : text.mVAlign == EVAlign::Bottom ? bounds.B - h : bounds.MH() - 0.5f * h;
  bounds = IRECT(l, t, l + w, t + h);
  return w;
}

void IGraphics::DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int frame, const IBlend* blend) {
  APIBitmap* api = bitmap.GetAPIBitmap();
  // A picture found damaged is drawn as a missing one: not at all.
  if (!api || api->Failed() || bounds.Empty() || bitmap.FW() <= 0 || bitmap.FH() <= 0) return;
  int n = bitmap.N();
  // Frames count from 1 and are held in range: frame 0 draws the first, frame n + 3 the last.
  frame = std::clamp(frame, 1, n) - 1;
  int fw = bitmap.FW(), fh = bitmap.FH();
  // Example: frame 2 of a horizontal strip of 30-wide frames starts at x = 30.
  int sx = bitmap.GetFramesAreHorizontal() ? frame * fw : 0;
  int sy = bitmap.GetFramesAreHorizontal() ? 0 : frame * fh;
  const float scaleX = bounds.W() / fw, scaleY = bounds.H() / fh;
  cairo_save(mCr);
  cairo_new_path(mCr);
  cairo_rectangle(mCr, bounds.L, bounds.T, bounds.W(), bounds.H());
  cairo_clip(mCr);
  cairo_surface_t* picture = nullptr;
  double px = 0, py = 0;
  cairo_matrix_t m;
  cairo_get_matrix(mCr, &m);
  // Cached resampling applies only to a plain positive scale and translation; any other transform
  // draws straight from the bitmap.
  if (m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0) {
    // Device pixels of the frame, worked out as cairo works out the transform below.
    ResampledBitmaps::Key key{api->Id(), sx, sy, fw, fh, m.xx * scaleX, m.yy * scaleY, 0, 0};
    // Example: device scale 2, no offset, bounds.L 10.25 gives x0 20.5, so px is 20 and fx 0.5;
    // 0.5 is not whole, so the frame is resampled for that offset.
    const double x0 = bounds.L * m.xx + m.x0, y0 = bounds.T * m.yy + m.y0;
    px = std::floor(x0);
    py = std::floor(y0);
    key.fx = x0 - px;
    key.fy = y0 - py;
    // Within 1/512 of a whole number counts as whole.
    auto whole = [](double v) { return v < 1.0 / 512 || v > 1 - 1.0 / 512; };
    // A frame that maps one to one onto whole device pixels is copied as it
    // is, with nothing to keep; any other is resampled once and kept.
    if (std::abs(key.kx - 1) >= 1.0 / 512 || std::abs(key.ky - 1) >= 1.0 / 512 || !whole(key.fx) || !whole(key.fy))
      picture = mResampled.Get(key, *api);
  }
  // The resampled picture is already in device pixels, so it is placed with the identity transform
  // and nearest filtering to copy it one to one.
  cairo_surface_t* sub = nullptr;
  if (picture) {
    // Otherwise only the frame's rows are asked for and the frame is cut from them; edge padding
    // makes filtered edges repeat the frame's border pixels rather than fade to transparent.
    cairo_identity_matrix(mCr);
    cairo_set_source_surface(mCr, picture, px, py);
    cairo_pattern_set_filter(cairo_get_source(mCr), CAIRO_FILTER_NEAREST);
  } else if (cairo_surface_t* pixels = api->SurfaceWithRows(sy, sy + fh)) {
    sub = cairo_surface_create_for_rectangle(pixels, sx, sy, fw, fh);
    cairo_translate(mCr, bounds.L, bounds.T);
    cairo_scale(mCr, scaleX, scaleY);
    cairo_set_source_surface(mCr, sub, 0, 0);
    cairo_pattern_t* pat = cairo_get_source(mCr);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pat, CAIRO_FILTER_GOOD);
  } else {
    // When the rows cannot be had, nothing is drawn.
    cairo_restore(mCr);
    if (api->Failed()) {
      // Found damaged just now: the owners learn it from the bitmap and draw
      // their stand-ins (a fill, the other resolution) in the next frame.
      mBitmapFailedInFrame = true;
      // Each cache path holding this bitmap is reported through NoteUnusableBitmap.
      for (const auto& [path, data] : mBitmapCache)
        if (data.get() == api) NoteUnusableBitmap(path);
    }
    return;
  }
  ApplyBlend(blend);
  cairo_paint_with_alpha(mCr, BlendWeight(blend));
  cairo_restore(mCr);
  // The sub-surface is released only after the restore, once the cairo source no longer holds it.
  if (sub) cairo_surface_destroy(sub);
}

void IGraphics::PathClear() { cairo_new_path(mCr); }
void IGraphics::PathMoveTo(float x, float y) { cairo_move_to(mCr, x, y); }
void IGraphics::PathLineTo(float x, float y) {
  // A line with no current point starts the path there instead.
  if (cairo_has_current_point(mCr)) cairo_line_to(mCr, x, y);
  else cairo_move_to(mCr, x, y);
}
void IGraphics::PathCurveTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  cairo_curve_to(mCr, x1, y1, x2, y2, x3, y3);
}
void IGraphics::PathClose() { cairo_close_path(mCr); }
void IGraphics::PathRect(const IRECT& r) { cairo_rectangle(mCr, r.L, r.T, r.W(), r.H()); }
void IGraphics::PathRoundRect(const IRECT& r, float cr) { RoundRectPath(mCr, r, cr); }
void IGraphics::PathCircle(float cx, float cy, float r) {
  cairo_new_sub_path(mCr);
  cairo_arc(mCr, cx, cy, r, 0, 2 * M_PI);
  cairo_close_path(mCr);
}
// An angle of 0 becomes -π/2 radians, straight up, and 90 becomes 0, three o'clock.
void IGraphics::PathArc(float cx, float cy, float r, float a1Deg, float a2Deg) {
  // Angles clockwise from twelve o'clock.
  cairo_arc(mCr, cx, cy, r, (a1Deg - 90.f) * M_PI / 180.0, (a2Deg - 90.f) * M_PI / 180.0);
}

void IGraphics::PathFill(const IPattern& pattern, const IFillOptions& options, const IBlend* blend) {
  cairo_save(mCr);
  SetSourcePattern(pattern, blend);
  cairo_set_fill_rule(mCr, options.mFillRule == EFillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                   : CAIRO_FILL_RULE_WINDING);
  // Fills inside save and restore, then drops the path unless mPreserve keeps it for a stroke
  // afterwards.
  cairo_fill_preserve(mCr);
  cairo_restore(mCr);
  if (!options.mPreserve) cairo_new_path(mCr);
}

ILayer::~ILayer() { cairo_pattern_destroy(mPicture); }

void IGraphics::StartLayer(const IRECT& r) {
  cairo_save(mCr);
  // The clip is reset so the layer covers r whatever clip the caller had; EndLayer must follow to
  // pop the group and restore the state.
  cairo_reset_clip(mCr);
  cairo_new_path(mCr);
  cairo_rectangle(mCr, r.L, r.T, r.W(), r.H());
  cairo_clip(mCr);
  cairo_push_group_with_content(mCr, CAIRO_CONTENT_COLOR_ALPHA);
}

std::unique_ptr<ILayer> IGraphics::EndLayer() {
  cairo_pattern_t* picture = cairo_pop_group(mCr);
  cairo_restore(mCr);
  // The layer takes the popped pattern and destroys it with itself.
  return std::unique_ptr<ILayer>(new ILayer(picture, GetTotalScale()));
}

void IGraphics::DrawLayer(const ILayer& layer) {
  cairo_save(mCr);
  cairo_set_source(mCr, layer.mPicture);
  cairo_paint(mCr);
  cairo_restore(mCr);
}

void IGraphics::SetCoarseAntialias(bool on) {
  cairo_set_antialias(mCr, on ? CAIRO_ANTIALIAS_FAST : CAIRO_ANTIALIAS_DEFAULT);
}

void IGraphics::PathStroke(const IPattern& pattern, float thickness, const IStrokeOptions& options,
                           const IBlend* blend) {
  cairo_save(mCr);
  SetSourcePattern(pattern, blend);
  cairo_set_line_width(mCr, thickness);
  cairo_set_line_cap(mCr, options.mCapOption == ELineCap::Round    ? CAIRO_LINE_CAP_ROUND
                          : options.mCapOption == ELineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                   : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(mCr, options.mJoinOption == ELineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                           : options.mJoinOption == ELineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                     : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(mCr, options.mMiterLimit);
  cairo_stroke_preserve(mCr);
  cairo_restore(mCr);
  if (!options.mPreserve) cairo_new_path(mCr);
}

ISVG IGraphics::LoadSVG(const char*, const char* data, int dataSize, const char*, float dpi) {
  ISVG svg;
  // Missing or empty data gives an invalid ISVG, as does a parse that returns no handle; the error
  // is freed either way.
  if (!data || dataSize <= 0) return svg;
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data), static_cast<gsize>(dataSize), &err);
  if (err) g_error_free(err);
  if (!h) return svg;
  rsvg_handle_set_dpi(h, dpi);
  svg.mHolder = std::make_shared<SVGHolder>(h);
  return svg;
}

ISVG IGraphics::LoadSVG(const char* fileName, const char* units, float dpi) {
  if (!fileName || !*fileName) return ISVG();
  std::string path = fileName[0] == '/' ? std::string(fileName) : mResourcePath + "/" + fileName;
  std::vector<unsigned char> bytes;
  if (!ReadFile(path, bytes) || bytes.empty()) return ISVG();
  return LoadSVG(fileName, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), units, dpi);
}

void IGraphics::DrawSVG(const ISVG& svg, const IRECT& bounds, const IBlend* blend, const IColor*, const IColor*) {
  if (!svg.IsValid() || bounds.Empty()) return;
  cairo_save(mCr);
  cairo_new_path(mCr);
  // Drawn into a group so the blend and its weight apply to the picture as a whole, not to each of
  // its shapes.
  cairo_push_group(mCr);
  RsvgRectangle viewport{bounds.L, bounds.T, bounds.W(), bounds.H()};
  GError* err = nullptr;
  rsvg_handle_render_document(svg.mHolder->handle, mCr, &viewport, &err);
  if (err) g_error_free(err);
  cairo_pop_group_to_source(mCr);
  ApplyBlend(blend);
  cairo_paint_with_alpha(mCr, BlendWeight(blend));
  cairo_restore(mCr);
}

// Null unless mVGAvailable is set.
void* IGraphics::GetDrawContext() { return mVGAvailable ? mVG.get() : nullptr; }

IBitmap IGraphics::LoadBitmap(const char* name, int nStates, bool framesAreHorizontal, int targetScale) {
  if (!name || !*name) return IBitmap();
  std::vector<int> scales;
  // An explicit 1 or 2 tries that file only; otherwise the @2x file is tried first above a screen
  // scale of 1.5 and the plain file first elsewhere.
  if (targetScale == 1 || targetScale == 2) scales = {targetScale};
  else if (mScreenScale > 1.5f) scales = {2, 1};
  else scales = {1, 2};
  for (int s : scales) {
    std::string file = ScaledName(name, s);
    std::string path = file[0] == '/' ? file : mResourcePath + "/" + file;
    // Cached by full path, so each file is read at most once while it stays cached.
    auto it = mBitmapCache.find(path);
    std::shared_ptr<APIBitmap> data;
    if (it != mBitmapCache.end()) {
      data = it->second;
    } else {
      ++mBitmapLoads;
      data = APIBitmap::FromPNGFile(path, s);  // checked now, decoded when drawn
      if (!data) {
        // A file that exists but fails to load is reported; a missing one is passed over silently
        // for the next scale.
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) NoteUnusableBitmap(path);
        continue;
      }
      mBitmapCache[path] = data;
    }
    // A damaged bitmap already in the cache is skipped without a new report.
    if (data->Failed()) continue;  // told of when it failed
    int frames = std::max(1, nStates);
    int extent = framesAreHorizontal ? data->Width() : data->Height();
    // Example: a strip 3 pixels wide cannot hold 4 horizontal frames.
    if (extent < frames) {  // not a strip of that many frames
      NoteUnusableBitmap(path);
      continue;
    }
    return IBitmap(data, frames, framesAreHorizontal, name);
  }
  return IBitmap();
}

void IGraphics::NoteUnusableBitmap(const std::string& path) {
  // Each path is reported at most once over the context's life, and only when a handler is set.
  if (mUnusableBitmaps.insert(path).second && mUnusableBitmapHandler) mUnusableBitmapHandler(path);
}

void IGraphics::CreatePopupMenu(IControl& control, IPopupMenu& menu, const IRECT& bounds, int valIdx) {
  // The opener's rect is kept so that Resize can move the menu when the opener moves.
  mMenu = OpenMenu{&control, &menu, bounds, valIdx, control.GetRECT()};
  ++mMenuOpenings;
  // Off-screen too, so that a picture or a test sees and drives the menu a window shows.
  mMenuControl->Open(menu, bounds);
}

void IGraphics::SelectPopupMenuItem(int idx) {
  // The menu is forgotten before the callback, so a menu opened from OnPopupMenuSelection stays
  // open.
  OpenMenu m = mMenu;
  mMenu = OpenMenu();
  if (mMenuControl->IsOpen()) {
    mMenuControl->Close();
    mNeedsFullRedraw = true;  // what lay under the menu shows again
  }
  if (!m.menu) return;
  const IPopupMenu::Item* item = m.menu->GetItem(idx);
  // A row out of range or disabled, including the -1 from EndInteraction, tells the opener with a
  // null menu and chosen index -1.
  if (item && item->GetEnabled()) {
    m.menu->SetChosenItemIdx(idx);
    m.control->OnPopupMenuSelection(m.menu, m.valIdx);
  } else {
    m.menu->SetChosenItemIdx(-1);
    m.control->OnPopupMenuSelection(nullptr, m.valIdx);
  }
}

void IGraphics::CreateTextEntry(IControl& control, const IText& text, const IRECT& bounds, const char* str,
                                int valIdx) {
  // The text field is attached at first use.
  if (!mTextEntry) AttachTextEntryControl();
  mTextEntry->Open(control, text, bounds, str, valIdx);
}

bool IGraphics::IsTextEntryOpen() const { return mTextEntry && mTextEntry->IsOpen(); }
void IGraphics::CommitTextEntry() {
  if (mTextEntry) mTextEntry->Commit();
}
void IGraphics::CancelTextEntry() {
  if (mTextEntry) mTextEntry->Cancel();
}

bool IGraphics::OpenURL(const char* url, const char*, const char*, const char*) {
  if (!url || !*url) return false;
  // Every URL asked for is recorded; without a handler the request counts as done.
  mOpenedURLs.emplace_back(url);
  return mOpenURLHandler ? mOpenURLHandler(url) : true;
}

bool IGraphics::RevealPathInExplorerOrFinder(const char* path, bool select) {
  if (!path || !*path) return false;
  mRevealedPaths.emplace_back(path);
  return mRevealHandler ? mRevealHandler(path, select) : true;
}

void IGraphics::SetPlatformHandlers(std::function<bool(const std::string&)> openURL,
                                    std::function<bool(const std::string&, bool)> reveal) {
  mOpenURLHandler = std::move(openURL);
  mRevealHandler = std::move(reveal);
}

int64_t IGraphics::NowNanos() const {
  // A clock set in mClock replaces the steady clock.
  if (mClock) return mClock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t IGraphics::GetPixel(int px, int py) const {
  // Positions outside the surface read as 0.
  if (!mSurface || px < 0 || py < 0 || px >= PixelWidth() || py >= PixelHeight()) return 0;
  // Pending drawing is flushed before the pixel memory is read.
  cairo_surface_flush(mSurface);
  const unsigned char* data = cairo_image_surface_get_data(mSurface);
  int stride = cairo_image_surface_get_stride(mSurface);
  uint32_t v = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(py) * stride)[px];
  uint32_t a = v >> 24;
  if (a == 0) return 0;
  // Un-premultiplies each channel with rounding: alpha 128 and stored 64 give (64 × 255 + 64) /
  // 128 = 128.
  auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (un((v >> 16) & 0xFF) << 16) | (un((v >> 8) & 0xFF) << 8) | un(v & 0xFF);
}

std::vector<uint32_t> IGraphics::CopyPixels() const {
  std::vector<uint32_t> out;
  if (!mSurface) return out;
  cairo_surface_flush(mSurface);
  const unsigned char* data = cairo_image_surface_get_data(mSurface);
  int stride = cairo_image_surface_get_stride(mSurface);
  int w = PixelWidth(), h = PixelHeight();
  // Pixels are copied as stored, premultiplied and in cairo's native word order, with the row
  // padding of the stride dropped.
  out.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    std::copy(row, row + w, out.begin() + static_cast<size_t>(y) * w);
  }
  return out;
}

bool IGraphics::WritePNG(const std::string& path) const {
  if (!mSurface) return false;
  cairo_surface_flush(mSurface);
  // Only a success status from cairo counts as written.
  return cairo_surface_write_to_png(mSurface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace igraphics
}  // namespace iplug
