// The editor view through its VST3 interfaces, with a small plug-in of the
// framework and a host-like window, frame and run loop on a virtual X server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cmath>

#include "EditorHost.h"
#include "IControl.h"
#include "IControls.h"
#include "IGraphics.h"
#include "IPlugVST3.h"
#include "XServer.h"

using namespace iplug;
using namespace iplug::igraphics;
using vst3::kResultOk;
using vst3::kResultTrue;

namespace {

// A knob that follows vertical drags and goes back to its default on a double click.
class Knob : public IControl {
 public:
  Knob(const IRECT& r, int param) : IControl(r, param) {}
  void Draw(IGraphics& g) override {
    g.FillRect(IColor(255, 60, 60, 70), GetRECT());
    g.FillRect(IColor(255, 230, 170, 60), GetRECT().GetPadded(-10.f).GetScaled(1.f));
  }
  void OnMouseDrag(float, float, float, float dY, const IMouseMod&) override {
    SetValue(GetValue() - dY / 100.0);
    SetDirty(true);
  }
  void OnMouseDblClick(float, float, const IMouseMod&) override {
    SetValueToDefault();
    SetDirty(true);
  }
};

class TestPlug final : public IPlugVST3 {
 public:
  static Config config() {
    Config c;
    c.nParams = 1;
    c.plugHasUI = true;
    c.plugHostResize = true;
    return c;
  }
  TestPlug(bool withEditor, bool* destroyed = nullptr) : IPlugVST3(InstanceInfo{}, config()), mDestroyed(destroyed) {
    GetParam(0)->InitDouble("Gain", 0.5, 0.0, 1.0, 0.001);
    if (!withEditor) return;
    mMakeGraphicsFunc = [this] { return new IGraphics(*this, 200, 100); };
    mLayoutFunc = [](IGraphics* g) {
      g->AttachPanelBackground(IColor(255, 12, 13, 15));
      g->AttachControl(new Knob(IRECT(20, 20, 80, 80), 0));
    };
  }
  ~TestPlug() override {
    if (mDestroyed) *mDestroyed = true;
  }
  // The canvas's aspect at any scale from 0.5 to 2, in window pixels.
  bool ConstrainEditorResize(int& w, int& h) const override {
    if (w == 200 && h == 100) return true;
    const float s = GetUI() ? GetUI()->GetPlatformWindowScale() : 1.f;
    const float scale = std::clamp(std::min(w / (200 * s), h / (100 * s)), 0.5f, 2.f);
    const int nw = static_cast<int>(std::lround(200 * s * scale)), nh = static_cast<int>(std::lround(100 * s * scale));
    const bool same = nw == w && nh == h;
    w = nw;
    h = nh;
    return same;
  }
  void OnParentWindowResize(int w, int h) override {
    hostResizes.emplace_back(w, h);
    const float s = GetUI()->GetPlatformWindowScale();
    GetUI()->Resize(200, 100, std::min(w / (200 * s), h / (100 * s)), true);
  }
  void OnUIOpen() override { ++opens; }
  void OnUIClose() override { ++closes; }
  void OnEditorAttachFailed(const char* reason) override { failures.emplace_back(reason); }
  void OnEditorCannotDraw(const char* visual) override { cannotDraw.emplace_back(visual); }

  std::vector<std::pair<int, int>> hostResizes;
  std::vector<std::string> failures, cannotDraw;
  int opens = 0, closes = 0;

 private:
  bool* mDestroyed;
};

struct View : ::testing::Test {
  virtual int screenDepth() const { return 24; }
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vexlotest::startXServer(error, screenDepth())) << error;
    host = vexhost::HostWindow::create(600, 400, "test host", error);
    ASSERT_TRUE(host) << error;
    frame.resizeWindow = [this](int w, int h) { host->resize(w, h); };
    plug = new TestPlug(true);
    plug->initialize(nullptr);
    plug->setComponentHandler(&handler);
  }
  void TearDown() override {
    if (plug) {
      plug->terminate();
      plug->release();
    }
  }
  vst3::IPlugView* open(vst3::IPlugFrame* hostFrame = nullptr) {
    vst3::IPlugView* v = plug->createView("editor");
    EXPECT_TRUE(v);
    if (!v) return nullptr;
    v->setFrame(hostFrame ? hostFrame : &frame);
    EXPECT_EQ(v->attached(parent(), "X11EmbedWindowID"), kResultOk);
    loop.run(40);
    return v;
  }
  void* parent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(host->id())); }
  std::pair<int, int> size(vst3::IPlugView* v) {
    vst3::ViewRect r{};
    v->getSize(&r);
    return {r.right - r.left, r.bottom - r.top};
  }
  std::pair<int, int> childSize() {
    int w = 0, h = 0;
    host->geometry(host->child(), w, h);
    return {w, h};
  }
  std::vector<uint32_t> image() {
    std::vector<uint32_t> px = plug->GetUI()->CopyPixels();
    for (uint32_t& p : px) p |= 0xFF000000u;
    return px;
  }
  std::vector<uint32_t> shown() {
    auto [w, h] = childSize();
    return host->readBack(host->child(), w, h);
  }

  std::unique_ptr<vexhost::HostWindow> host;
  vexhost::RunLoop loop;
  vexhost::PlugFrame frame{&loop};
  vexhost::ComponentHandler handler;
  TestPlug* plug = nullptr;
};

TEST_F(View, OneViewForTheEditorHoldingTheInstance) {
  bool destroyed = false;
  auto* bare = new TestPlug(false);
  EXPECT_EQ(bare->createView("editor"), nullptr);
  bare->release();

  auto* p = new TestPlug(true, &destroyed);
  EXPECT_EQ(p->createView("other"), nullptr);
  EXPECT_EQ(p->createView(nullptr), nullptr);
  vst3::IPlugView* v = p->createView("editor");
  ASSERT_TRUE(v);
  EXPECT_EQ(p->createView("editor"), nullptr);  // one at a time
  EXPECT_EQ(size(v), std::make_pair(200, 100));  // known before it is attached
  EXPECT_EQ(v->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
  for (const char* other : {"HWND", "NSView", "X11", ""}) EXPECT_EQ(v->isPlatformTypeSupported(other), vst3::kResultFalse);
  void* scale = nullptr;
  ASSERT_EQ(v->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), &scale), kResultOk);
  void* back = nullptr;
  ASSERT_EQ(static_cast<vst3::IPlugViewContentScaleSupport*>(scale)->queryInterface(vst3::IPlugView::iid.data(), &back),
            kResultOk);
  EXPECT_EQ(back, v);
  static_cast<vst3::IPlugView*>(back)->release();
  static_cast<vst3::IPlugViewContentScaleSupport*>(scale)->release();

  p->release();  // the host lets go of the instance first
  EXPECT_FALSE(destroyed);
  v->release();
  EXPECT_TRUE(destroyed);
}

TEST_F(View, EveryHandlerAndTimerGoesWithTheWindowCycleAfterCycle) {
  for (int cycle = 0; cycle < 5; ++cycle) {
    vst3::IPlugView* v = open();
    ASSERT_TRUE(v);
    EXPECT_EQ(loop.handlerCount(), 1u);
    EXPECT_EQ(loop.timerCount(), 2u);  // frames, and the idle tick no host context drives
    EXPECT_NE(host->child(), 0u);
    EXPECT_EQ(plug->opens, cycle + 1);
    if (cycle % 2 == 0) {
      EXPECT_EQ(v->removed(), kResultOk);
      EXPECT_EQ(size(v), std::make_pair(200, 100));  // still answered; no editor is left open by it
    }  // else released without removed()
    v->release();
    EXPECT_EQ(loop.handlerCount(), 0u) << cycle;
    EXPECT_EQ(loop.timerCount(), 0u) << cycle;
    EXPECT_EQ(host->child(), 0u);
    EXPECT_EQ(plug->closes, cycle + 1);
    EXPECT_EQ(plug->GetUI(), nullptr);
  }
  EXPECT_GT(loop.timerCalls(16), 0);
  EXPECT_GT(loop.timerCalls(20), 0);
}

TEST_F(View, ARunLoopOnTheHostContextKeepsDrivingTheIdleTick) {
  vexhost::HostApp app;
  auto* p = new TestPlug(true);
  p->initialize(static_cast<vst3::IHostApplication*>(&app));
  EXPECT_EQ(app.timerCount(), 1u);
  vst3::IPlugView* v = p->createView("editor");
  v->setFrame(&frame);
  ASSERT_EQ(v->attached(parent(), "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(loop.timerCount(), 1u);  // the frame timer only: the tick never runs twice
  EXPECT_EQ(app.timerCount(), 1u);
  v->removed();
  v->release();
  EXPECT_EQ(loop.timerCount(), 0u);
  p->terminate();
  p->release();
}

TEST_F(View, AttachingWithoutARunLoopOrToNoWindowFailsCleanly) {
  struct Case {
    const char* name;
    bool giveFrame;
    uintptr_t parent;
    const char* type;
    const char* reason;
  } cases[] = {
      {"no run loop", false, 0, "X11EmbedWindowID", "run loop"},
      {"stale parent", true, 0x1FFFFF, "X11EmbedWindowID", "does not exist"},
      {"wrong platform", true, 0, "HWND", nullptr},
  };
  for (const Case& c : cases) {
    plug->failures.clear();
    plug->opens = 0;
    vst3::IPlugView* v = plug->createView("editor");
    ASSERT_TRUE(v);
    if (c.giveFrame) v->setFrame(&frame);
    void* parentId = c.parent ? reinterpret_cast<void*>(c.parent) : parent();
    EXPECT_EQ(v->attached(parentId, c.type), vst3::kResultFalse) << c.name;
    EXPECT_EQ(loop.handlerCount() + loop.timerCount(), 0u) << c.name;
    EXPECT_EQ(host->child(), 0u) << c.name;
    EXPECT_EQ(plug->opens, 0) << c.name;
    if (c.reason) {
      ASSERT_EQ(plug->failures.size(), 1u) << c.name;
      EXPECT_NE(plug->failures[0].find(c.reason), std::string::npos) << plug->failures[0];
    }
    // The same view still opens once it is given what it needs.
    v->setFrame(&frame);
    EXPECT_EQ(v->attached(parent(), "X11EmbedWindowID"), kResultOk) << c.name;
    v->removed();
    v->release();
  }
}

TEST_F(View, AHostWindowThatGoesFirstIsNoFault) {
  vst3::IPlugView* v = open();
  ASSERT_TRUE(v);
  host.reset();  // the host destroys its window, and our child with it, before removed()
  plug->GetUI()->SetAllControlsDirty();
  loop.run(60);  // frames and events keep coming meanwhile
  EXPECT_EQ(v->removed(), kResultOk);
  EXPECT_EQ(loop.handlerCount() + loop.timerCount(), 0u);
  v->release();
  EXPECT_EQ(plug->closes, 1);
}

TEST_F(View, TheWindowShowsTheEditorAndADragIsOneHostGesture) {
  vst3::IPlugView* v = open();
  ASSERT_TRUE(v);
  EXPECT_EQ(shown(), image());
  const uint32_t child = host->child();
  host->sendButton(child, true, 1, 50, 50, 0, 1000);
  host->sendMotion(child, 50, 40, XCB_BUTTON_MASK_1, 1010);
  host->sendMotion(child, 50, 30, XCB_BUTTON_MASK_1, 1020);
  host->sendButton(child, false, 1, 50, 30, XCB_BUTTON_MASK_1, 1030);
  loop.run(60);
  ASSERT_GE(handler.edits.size(), 3u);
  EXPECT_EQ(handler.edits.front().kind, 'b');
  EXPECT_EQ(handler.edits.back().kind, 'e');
  EXPECT_EQ(std::count_if(handler.edits.begin(), handler.edits.end(), [](auto& e) { return e.kind != 'p'; }), 2);
  EXPECT_NEAR(handler.edits[handler.edits.size() - 2].value, 0.7, 1e-9);
  EXPECT_EQ(shown(), image());

  handler.edits.clear();
  for (uint32_t t : {2000u, 2150u}) {
    host->sendButton(child, true, 1, 50, 50, 0, t);
    host->sendButton(child, false, 1, 50, 50, 0, t + 30);
  }
  loop.run(60);
  ASSERT_FALSE(handler.edits.empty());
  EXPECT_DOUBLE_EQ(handler.edits[handler.edits.size() - 2].value, 0.5);  // the double click reset it
  v->removed();
  v->release();
}

TEST_F(View, HostAndPlugInResizesReachTheOtherSide) {
  vst3::IPlugView* v = open();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->canResize(), kResultTrue);
  vst3::ViewRect r{0, 0, 1000, 1000};
  EXPECT_EQ(v->checkSizeConstraint(&r), kResultTrue);
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 200);

  plug->OnIdleTick();
  vst3::ViewRect hostSize{0, 0, 300, 150};
  EXPECT_EQ(v->onSize(&hostSize), kResultOk);
  ASSERT_EQ(plug->hostResizes.size(), 1u);
  EXPECT_FLOAT_EQ(plug->GetUI()->GetDrawScale(), 1.5f);
  EXPECT_EQ(size(v), std::make_pair(300, 150));
  loop.run(40);  // the window takes the size at the next frame
  EXPECT_EQ(childSize(), std::make_pair(300, 150));

  // The plug-in resizes itself: at its next frame the host is asked, and its answer is no user resize.
  plug->GetUI()->Resize(200, 100, 2.f, true);
  loop.run(40);
  ASSERT_FALSE(frame.requests.empty());
  EXPECT_EQ(frame.requests.back().right, 400);
  EXPECT_EQ(frame.requests.back().bottom, 200);
  EXPECT_EQ(plug->hostResizes.size(), 1u);
  loop.run(30);
  EXPECT_EQ(childSize(), std::make_pair(400, 200));
  EXPECT_EQ(shown(), image());

  // A host that answers late: the answers to earlier requests are still the plug-in's own.
  frame.deferAnswers = true;
  plug->GetUI()->Resize(200, 100, 1.25f, true);
  loop.run(40);
  plug->GetUI()->Resize(200, 100, 1.75f, true);
  loop.run(40);
  ASSERT_GE(frame.requests.size(), 3u);
  frame.deliver();
  EXPECT_EQ(plug->hostResizes.size(), 1u);
  EXPECT_FLOAT_EQ(plug->GetUI()->GetDrawScale(), 1.75f);
  v->removed();
  v->release();
}

// A host that resizes in a burst (a user dragging its window's edge) gets no drawing inside its
// calls: the next frame draws once, at the last size.
TEST_F(View, AHostResizeBurstIsDrawnAtTheNextFrameOnly) {
  vst3::IPlugView* v = open();
  ASSERT_TRUE(v);
  plug->OnIdleTick();
  const int frames = plug->GetUI()->NFramesDrawn();
  for (int i = 1; i <= 40; ++i) {
    vst3::ViewRect r{0, 0, 200 + 5 * i, 100 + 5 * i};
    host->resize(r.right, r.bottom);
    ASSERT_EQ(v->onSize(&r), kResultOk);
  }
  EXPECT_EQ(plug->GetUI()->NFramesDrawn(), frames);
  EXPECT_FLOAT_EQ(plug->GetUI()->GetDrawScale(), 2.f);
  loop.run(60);
  EXPECT_EQ(childSize(), std::make_pair(400, 200));
  EXPECT_EQ(shown(), image());
  v->removed();
  v->release();
}

// A GTK host (Ardour) answers a request at once inside resizeView, and again when its window has
// taken a size: first the size it had before, then in the middle of a slide the one asked for a
// step earlier.
TEST_F(View, AnswersAgainForEarlierRequestsAreNoUserResize) {
  vst3::IPlugView* v = open();
  ASSERT_TRUE(v);
  plug->OnIdleTick();
  frame.answerAgainLater = true;
  plug->GetUI()->Resize(200, 100, 1.1f, true);
  loop.run(40);
  vst3::ViewRect before{0, 0, 200, 100};
  EXPECT_EQ(v->onSize(&before), kResultOk);
  for (auto [a, b] : {std::pair{1.25f, 1.5f}, std::pair{1.75f, 2.f}}) {
    plug->GetUI()->Resize(200, 100, a, true);
    loop.run(40);
    plug->GetUI()->Resize(200, 100, b, true);
    loop.run(40);
    frame.deliver();  // the answer for a arrives once b was asked for and answered
  }
  EXPECT_TRUE(plug->hostResizes.empty());
  EXPECT_FLOAT_EQ(plug->GetUI()->GetDrawScale(), 2.f);
  EXPECT_EQ(size(v), std::make_pair(400, 200));
  loop.run(30);
  EXPECT_EQ(childSize(), std::make_pair(400, 200));  // not cut to the older size
  EXPECT_EQ(shown(), image());

  // A size the view never asked for is still the user's.
  vst3::ViewRect user{0, 0, 240, 120};
  EXPECT_EQ(v->onSize(&user), kResultOk);
  ASSERT_EQ(plug->hostResizes.size(), 1u);
  EXPECT_FLOAT_EQ(plug->GetUI()->GetDrawScale(), 1.2f);
  v->removed();
  v->release();
}

// Such a host's window ends at the last size asked for, whatever late answer came after it: after a
// pause longer than the view remembers its requests, the next slide's first answer (the size the
// window had) is still no user resize, so the scale stays.
TEST_F(View, TheSizeAHostTookLastIsNoUserResizeAfterAPause) {
  vst3::IPlugView* v = open();
  ASSERT_TRUE(v);
  plug->OnIdleTick();
  frame.answerAgainLater = true;
  plug->GetUI()->Resize(200, 100, 1.25f, true);
  loop.run(40);
  plug->GetUI()->Resize(200, 100, 1.5f, true);
  loop.run(40);
  frame.deliver();  // the answer for 1.25 arrives once 1.5 was asked for: the window has 300 x 150
  frame.answerAgainLater = false;
  loop.run(2500);   // the requests are forgotten
  plug->GetUI()->Resize(200, 100, 1.75f, true);
  loop.run(40);
  vst3::ViewRect had{0, 0, 300, 150};
  EXPECT_EQ(v->onSize(&had), kResultOk);
  EXPECT_TRUE(plug->hostResizes.empty());
  EXPECT_FLOAT_EQ(plug->GetUI()->GetDrawScale(), 1.75f);
  v->removed();
  v->release();
}

// A host whose window takes no more than 300 x 150 answers a larger request at once with that: the
// answer to this request, not a late one to a request of that size a moment ago (a slide's step, or
// the size the window has), so the plug-in fits itself to the window.
TEST_F(View, AnAnswerSmallerThanAskedIsTheHostsEvenAtASizeAskedForBefore) {
  vexhost::LimitingFrame limiting(frame, 300, 150);
  vst3::IPlugView* v = open(&limiting);
  ASSERT_TRUE(v);
  plug->OnIdleTick();
  for (float scale : {1.5f, 1.f}) {
    plug->GetUI()->Resize(200, 100, scale, true);
    loop.run(40);
  }
  ASSERT_TRUE(plug->hostResizes.empty());  // both given as asked
  for (const char* before : {"an earlier request", "the window's size"}) {
    plug->hostResizes.clear();
    plug->GetUI()->Resize(200, 100, 2.f, true);
    loop.run(40);
    EXPECT_EQ(plug->hostResizes, (std::vector<std::pair<int, int>>{{300, 150}})) << before;
    EXPECT_FLOAT_EQ(plug->GetUI()->GetDrawScale(), 1.5f) << before;
    loop.run(40);
    EXPECT_EQ(size(v), std::make_pair(300, 150)) << before;
    EXPECT_EQ(childSize(), std::make_pair(300, 150)) << before;
  }
  v->removed();
  v->release();
}

TEST_F(View, ContentScaleTwoDoublesThePixelsAndDrawsAtTwice) {
  vst3::IPlugView* v = open();
  ASSERT_TRUE(v);
  vst3::IPlugViewContentScaleSupport* cs = nullptr;
  v->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), reinterpret_cast<void**>(&cs));
  ASSERT_TRUE(cs);
  for (float bad : {0.f, -1.f, NAN, INFINITY}) EXPECT_EQ(cs->setContentScaleFactor(bad), vst3::kInvalidArgument);
  EXPECT_EQ(cs->setContentScaleFactor(2.f), kResultOk);
  EXPECT_EQ(size(v), std::make_pair(400, 200));
  ASSERT_FALSE(frame.requests.empty());
  EXPECT_EQ(frame.requests.back().right, 400);
  loop.run(40);
  EXPECT_EQ(childSize(), std::make_pair(400, 200));
  EXPECT_EQ(plug->GetUI()->PixelWidth(), 400);
  EXPECT_EQ(shown(), image());
  EXPECT_FLOAT_EQ(plug->GetUI()->GetDrawScale(), 1.f);
  // A scale the host sets while the view is closed holds when it opens again.
  v->removed();
  EXPECT_EQ(cs->setContentScaleFactor(1.5f), kResultOk);
  v->setFrame(&frame);
  ASSERT_EQ(v->attached(parent(), "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(size(v), std::make_pair(300, 150));
  cs->release();
  v->removed();
  v->release();
}

TEST_F(View, KeysFromTheHostReachTheOpenTextField) {
  vst3::IPlugView* v = open();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->onKeyDown(u'a', 0, 0), vst3::kResultFalse);  // nothing wants keys
  struct Sink : IControl {
    Sink() : IControl(IRECT()) {}
    void Draw(IGraphics&) override {}
    void OnTextEntryCompletion(const char* s, int) override { text = s; }
    std::string text;
  };
  auto* sink = static_cast<Sink*>(plug->GetUI()->AttachControl(new Sink()));
  plug->GetUI()->CreateTextEntry(*sink, IText(12.f), IRECT(10, 10, 100, 30), "x");
  EXPECT_EQ(v->onKeyDown(u'O', 0, 0), kResultTrue);
  EXPECT_EQ(v->onKeyDown(u'k', 0, 0), kResultTrue);
  EXPECT_EQ(v->onKeyUp(u'k', 0, 0), kResultTrue);
  EXPECT_EQ(v->onKeyDown(0, vst3::PlugView::kVKeyReturn, 0), kResultTrue);
  EXPECT_EQ(sink->text, "Ok");

  // Characters beyond the first 65,536 come as two UTF-16 units; a unit without its partner is dropped.
  struct Case {
    const char* name;
    std::u16string keys;
    const char* text;
  } cases[] = {
      {"a pair", u"Hi \U0001F600", "Hi \xF0\x9F\x98\x80"},
      {"a lone high unit", std::u16string(u"a") + char16_t(0xD83D) + u"b", "ab"},
      {"a lone low unit", std::u16string(u"a") + char16_t(0xDE00) + u"b", "ab"},
      {"a high unit last", std::u16string(u"a") + char16_t(0xD83D), "a"},
  };
  for (const Case& c : cases) {
    plug->GetUI()->CreateTextEntry(*sink, IText(12.f), IRECT(10, 10, 100, 30), "");
    for (char16_t k : c.keys) v->onKeyDown(k, 0, 0);
    v->onKeyDown(0, vst3::PlugView::kVKeyReturn, 0);
    EXPECT_EQ(sink->text, c.text) << c.name;
  }
  v->removed();
  v->release();
}

// Screens of other depths. What the editor can draw on, the window shows and
// reads back as drawn, to the depth's precision; a visual it cannot draw on is
// refused, and the plug-in hears which one, instead of showing a black window.
struct ScreenCase {
  int depth;
  int tolerance;  // largest difference of a channel, 0..255; -1: the visual is refused
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.depth << " bits"; }

struct ViewOnScreen : View, ::testing::WithParamInterface<ScreenCase> {
  int screenDepth() const override { return GetParam().depth; }
};

TEST_P(ViewOnScreen, ShowsWhatItDrawsOrSaysWhyItCannot) {
  const ScreenCase& c = GetParam();
  vst3::IPlugView* v = plug->createView("editor");
  ASSERT_TRUE(v);
  v->setFrame(&frame);
  EXPECT_EQ(v->attached(parent(), "X11EmbedWindowID"), c.tolerance >= 0 ? kResultOk : vst3::kResultFalse);
  loop.run(40);
  if (c.tolerance >= 0) {
    EXPECT_TRUE(plug->cannotDraw.empty());
    const std::vector<uint32_t> onScreen = shown(), drawn = image();
    ASSERT_EQ(onScreen.size(), drawn.size());
    int worst = 0;
    for (size_t i = 0; i < drawn.size(); ++i)
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(static_cast<int>((onScreen[i] >> shift) & 0xFF) -
                                         static_cast<int>((drawn[i] >> shift) & 0xFF)));
    EXPECT_LE(worst, c.tolerance);
    v->removed();
  } else {
    EXPECT_EQ(plug->cannotDraw, std::vector<std::string>{"8-bit PseudoColor"});
    EXPECT_TRUE(plug->failures.empty());
    EXPECT_EQ(host->child(), 0u);  // no black window left in the host's
    EXPECT_EQ(loop.handlerCount() + loop.timerCount(), 0u);
  }
  v->release();
}

INSTANTIATE_TEST_SUITE_P(Depths, ViewOnScreen,
                         ::testing::Values(ScreenCase{8, -1}, ScreenCase{15, 8}, ScreenCase{16, 8},
                                           ScreenCase{30, 0}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                           return "bits" + std::to_string(info.param.depth);
                         });

}  // namespace
