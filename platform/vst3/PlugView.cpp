#include "PlugView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "IGraphics.h"
#include "IGraphicsX11.h"
#include "IControls.h"
#include "RunLoopTask.h"

namespace vst3 {

using iplug::igraphics::IGraphics;
using iplug::igraphics::IGraphicsX11;

PlugView::PlugView(EditorOwner& owner) : mOwner(owner) { mOwner.editorOwnerUnknown()->addRef(); }

PlugView::~PlugView() {
  // A view released without removed() cleans up the same way.
  teardown();
  if (mFrame) mFrame->release();
  if (mFrameLoop) mFrameLoop->release();
  mOwner.editorViewGone();
  mOwner.editorOwnerUnknown()->release();
}

tresult PlugView::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (FUnknown::iid.matches(iid) || IPlugView::iid.matches(iid)) *obj = static_cast<IPlugView*>(this);
  else if (IPlugViewContentScaleSupport::iid.matches(iid)) *obj = static_cast<IPlugViewContentScaleSupport*>(this);
  else {
    *obj = nullptr;
    return kNoInterface;
  }
  addRef();
  return kResultOk;
}

uint32_t PlugView::release() {
  const uint32_t left = --mRefs;
  if (left == 0) delete this;
  return left;
}

tresult PlugView::isPlatformTypeSupported(FIDString type) {
  return type && std::strcmp(type, kPlatformType) == 0 ? kResultTrue : kResultFalse;
}

IRunLoop* PlugView::runLoop() const { return mFrameLoop ? mFrameLoop : mOwner.hostContextRunLoop(); }

tresult PlugView::fail(const char* reason) {
  mOwner.editorAttachFailed(reason);
  return kResultFalse;
}

tresult PlugView::attached(void* parent, FIDString type) {
  if (isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
  if (mWindow) return kResultFalse;  // already shown
  if (!parent) return fail("no parent window");
  IRunLoop* loop = runLoop();
  if (!loop) return fail("the host offers no run loop");
  IGraphics* g = mOwner.prepareEditor();
  if (!g) return kResultFalse;
  applyContentScale(*g);
  std::string error;
  bool visualUnusable = false;
  mWindow = IGraphicsX11::Create(*g, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent)), error,
                                 &visualUnusable);
  if (!mWindow && visualUnusable) {
    mOwner.editorCannotDraw(error.c_str());
    return kResultFalse;
  }
  if (!mWindow) return fail(error.c_str());
  mWindow->onEditorResized = [this](int w, int h) { requestHostResize(w, h); };

  mUsedLoop = loop;
  mUsedLoop->addRef();
  mFdTask = new RunLoopTask([this] {
    if (!mWindow) return;
    mWindow->ProcessEvents();
    // A lost display leaves its descriptor readable for good: stop listening rather than spin the host.
    if (mWindow->ConnectionLost() && !mFdLost && mUsedLoop) {
      mFdLost = true;
      mUsedLoop->unregisterEventHandler(mFdTask);
    }
  });
  mFrameTask = new RunLoopTask([this] { if (mWindow) mWindow->OnFrameTimer(); });
  const int fps = std::clamp(g->FPS(), 1, 240);
  bool ok = loop->registerEventHandler(mFdTask, mWindow->FileDescriptor()) == kResultOk;
  ok = loop->registerTimer(mFrameTask, static_cast<uint64_t>(1000 / fps)) == kResultOk && ok;
  // The idle tick runs once: here only when no run loop from the host context drives it already.
  if (!mOwner.hostContextRunLoop()) {
    mIdleTask = new RunLoopTask([this] { mOwner.idleTick(); });
    ok = loop->registerTimer(mIdleTask, 20) == kResultOk && ok;
  }
  if (!ok) {
    teardown();
    return fail("the host's run loop refused the editor's handlers");
  }
  int w = 0, h = 0;
  IGraphicsX11::EditorPixelSize(*g, w, h);
  mHostSize = {w, h};
  mOwner.editorShown();
  return kResultOk;
}

void PlugView::teardown() {
  if (mUsedLoop) {
    if (mFdTask && !mFdLost) mUsedLoop->unregisterEventHandler(mFdTask);
    if (mFrameTask) mUsedLoop->unregisterTimer(mFrameTask);
    if (mIdleTask) mUsedLoop->unregisterTimer(mIdleTask);
    mUsedLoop->release();
    mUsedLoop = nullptr;
  }
  for (RunLoopTask** t : {&mFdTask, &mFrameTask, &mIdleTask}) {
    if (!*t) continue;
    (*t)->detach();
    (*t)->release();
    *t = nullptr;
  }
  mWindow.reset();
  mFdLost = false;
  mHighSurrogate = 0;
  mRequested.clear();
  // Also a context made only to answer getSize: no editor is left behind without its window.
  mOwner.closeEditorView();
}

tresult PlugView::removed() {
  teardown();
  // The graphics context goes with the window; getSize stays answerable until the view goes.
  return kResultOk;
}

tresult PlugView::onWheel(float) { return kResultFalse; }  // the window's own wheel events carry the position

tresult PlugView::onKeyDown(char16 key, int16_t keyCode, int16_t modifiers) {
  IGraphics* g = mOwner.editorGraphics();
  if (!g || !mWindow) return kResultFalse;
  using namespace iplug::igraphics;
  int k = 0;
  switch (keyCode) {
    case kVKeyBack: k = kTextKeyBackspace; break;
    case kVKeyReturn: case kVKeyEnter: k = kTextKeyReturn; break;
    case kVKeyEscape: k = kTextKeyEscape; break;
    case kVKeyEnd: k = kTextKeyEnd; break;
    case kVKeyHome: k = kTextKeyHome; break;
    case kVKeyLeft: k = kTextKeyLeft; break;
    case kVKeyUp: k = kTextKeyUp; break;
    case kVKeyRight: k = kTextKeyRight; break;
    case kVKeyDown: k = kTextKeyDown; break;
    case kVKeyPageUp: k = kTextKeyPageUp; break;
    case kVKeyPageDown: k = kTextKeyPageDown; break;
    case kVKeyDelete: k = kTextKeyDelete; break;
    default: k = key >= 0x20 ? static_cast<int>(key) : 0; break;
  }
  // A character beyond the first 65,536 comes as two UTF-16 units, high then low: the high one
  // waits for its partner, and a unit without one is dropped.
  const char16 high = mHighSurrogate;
  mHighSurrogate = 0;
  if (k >= 0xD800 && k <= 0xDBFF) {
    mHighSurrogate = static_cast<char16>(k);
    return g->IsTextEntryOpen() || g->IsPopupMenuOpen() ? kResultTrue : kResultFalse;
  }
  if (k >= 0xDC00 && k <= 0xDFFF) {
    if (!high) return kResultFalse;
    k = 0x10000 + ((high - 0xD800) << 10) + (k - 0xDC00);
  }
  if (!k) return kResultFalse;
  if (k >= kTextKeyLeft && (modifiers & 1)) k |= kTextKeyShift;
  return g->OnKeyDown(k) ? kResultTrue : kResultFalse;
}

tresult PlugView::onKeyUp(char16, int16_t, int16_t) {
  IGraphics* g = mOwner.editorGraphics();
  // The release of a key the text field or menu took is theirs too.
  return g && mWindow && (g->IsTextEntryOpen() || g->IsPopupMenuOpen()) ? kResultTrue : kResultFalse;
}

tresult PlugView::getSize(ViewRect* size) {
  IGraphics* g = mOwner.editorGraphics();
  if (!size) return kInvalidArgument;
  if (!g && (g = mOwner.prepareEditor())) applyContentScale(*g);
  if (!g) return kResultFalse;
  int w = 0, h = 0;
  IGraphicsX11::EditorPixelSize(*g, w, h);
  *size = ViewRect{0, 0, w, h};
  return kResultOk;
}

namespace {
// The extent between two edges, which need not fit an int, held to what one can.
int extent(int32_t from, int32_t to) {
  return static_cast<int>(std::clamp<int64_t>(int64_t{to} - from, 0, std::numeric_limits<int>::max()));
}
int32_t saturatedEdge(int32_t from, int extent) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{from} + extent, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
}  // namespace

tresult PlugView::onSize(ViewRect* r) {
  if (!r) return kInvalidArgument;
  const int w = extent(r->left, r->right), h = extent(r->top, r->bottom);
  if (w <= 0 || h <= 0) return kResultFalse;
  IGraphics* g = mOwner.editorGraphics();
  if (!g) return kResultFalse;
  forgetOldRequests();
  // The answer to a size this view asked for is not the user's resize, however late and in whatever
  // order it comes: GTK hosts answer at once inside resizeView and again when their window has taken
  // a size, by then an earlier one in the middle of a display-panel slide. An answer inside resizeView
  // is for the size being asked, though: any other is what the host's window could take, which the
  // plug-in must fit, even when a slide happened to ask for that size a moment ago.
  const std::pair<int, int> answer{w, h};
  const bool ours = mAsking.first > 0 ? mAsking == answer
                                      : std::find(mRequested.begin(), mRequested.end(), answer) != mRequested.end();
  // Such a host's window ends at the last size asked for, whichever answer came last: that is the
  // size it has when the next requests go out.
  mHostSize = ours ? mRequested.back() : answer;
  if (!ours) {
    mInHostResize = true;
    mOwner.hostResizedEditor(w, h);
    mInHostResize = false;
  }
  // The window keeps the editor's own size: a late answer must not cut it to an older one.
  int ew = 0, eh = 0;
  IGraphicsX11::EditorPixelSize(*g, ew, eh);
  if (mWindow) mWindow->SetWindowSize(ew, eh);
  return kResultOk;
}

void PlugView::forgetOldRequests() {
  if (std::chrono::steady_clock::now() - mLastRequest > kRequestMemory) mRequested.clear();
}

tresult PlugView::onFocus(TBool) { return kResultOk; }

tresult PlugView::setFrame(IPlugFrame* frame) {
  if (frame) frame->addRef();
  if (mFrame) mFrame->release();
  mFrame = frame;
  // The run loop a Linux host offers with its frame; kept while handlers are registered with it.
  if (mFrameLoop) mFrameLoop->release();
  mFrameLoop = nullptr;
  void* loop = nullptr;
  if (frame && frame->queryInterface(IRunLoop::iid.data(), &loop) == kResultOk && loop)
    mFrameLoop = static_cast<IRunLoop*>(loop);
  return kResultOk;
}

tresult PlugView::canResize() { return mOwner.hostMayResizeEditor() ? kResultTrue : kResultFalse; }

tresult PlugView::checkSizeConstraint(ViewRect* rect) {
  if (!rect) return kInvalidArgument;
  int w = extent(rect->left, rect->right), h = extent(rect->top, rect->bottom);
  mOwner.constrainEditorSize(w, h);
  rect->right = saturatedEdge(rect->left, w);
  rect->bottom = saturatedEdge(rect->top, h);
  return kResultTrue;
}

tresult PlugView::setContentScaleFactor(float factor) {
  if (!std::isfinite(factor) || factor <= 0.f) return kInvalidArgument;
  mContentScale = std::clamp(factor, 1.f, 4.f);
  IGraphics* g = mOwner.editorGraphics();
  if (!g) return kResultOk;  // applied when the editor is made again
  applyContentScale(*g);
  int w = 0, h = 0;
  IGraphicsX11::EditorPixelSize(*g, w, h);
  if (mWindow) requestHostResize(w, h);
  return kResultOk;
}

// Linux hosts size views in physical pixels: the window scale follows the screen's.
void PlugView::applyContentScale(IGraphics& g) {
  g.SetScreenScale(mContentScale);
  g.SetPlatformWindowScale(mContentScale);
}

void PlugView::requestHostResize(int w, int h) {
  if (mWindow) mWindow->SetWindowSize(w, h);
  if (mInHostResize && std::make_pair(w, h) == mHostSize) return;
  forgetOldRequests();
  if (std::make_pair(w, h) == mHostSize && mRequested.empty()) return;
  // The size the host's window has counts too: it may still answer with it after this request.
  if (mRequested.empty()) mRequested.push_back(mHostSize);
  mRequested.emplace_back(w, h);
  while (mRequested.size() > 64) mRequested.pop_front();  // a display-panel slide asks about twenty times
  mLastRequest = std::chrono::steady_clock::now();
  ViewRect r{0, 0, w, h};
  const std::pair<int, int> outer = mAsking;
  mAsking = {w, h};
  if (mFrame) mFrame->resizeView(this, &r);
  mAsking = outer;
}

}  // namespace vst3
