// The editor window through the built bundle and only its VST3 interfaces:
// a host-like window, frame and run loop on a virtual X server, input as X events.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "BundleFixture.h"
#include "EditorHost.h"
#include "Hand.h"
#include "IGraphicsX11.h"
#include "IPopupMenuControl.h"
#include "TempHome.h"
#include "XServer.h"

using namespace vexhost;
namespace fs = std::filesystem;

namespace {

// Layout geometry at scale 1 with the display panel closed (the panel moves down by 240 when open).
constexpr int kEditorW = 1200, kEditorH = 448;
constexpr int kBassGainX = 157, kBassGainY = 223;  // the left bass gain knob's centre
constexpr vst3::ParamID kBassGain = 2;
constexpr int kPresetBarX = 600, kPresetBarY = 24;  // middle of the preset bar
constexpr int kPresetBarRightEndX = 720;            // over the bar's "next" end
// The preset menu's row of factory preset 3 (below the bar, its title and three rows), over the left
// treble frequency knob, which that preset sets away from its default.
constexpr int kFactoryRow3X = 490, kFactoryRow3Y = 130;
// With the display panel open: the presence 1 node of a flat unit (800 Hz at 0 dB) in the
// display's plot (85, 41) - (1121, 203), frequency on a log scale from 15 Hz to 20 kHz.
constexpr int kPresence1NodeY = 122;
const int kPresence1NodeX = static_cast<int>(std::lround(85 + std::log(800.0 / 15.0) / std::log(20000.0 / 15.0) * 1036));
constexpr vst3::ParamID kPresence1Freq = 7, kPresence1Mult = 9;
constexpr int kLeftInX = 573, kLeftInY = 233;       // the left "In" lamp
constexpr vst3::ParamID kLeftIn = 17;
constexpr int kCharacterX = 232, kCharacterY = 24;  // the "Character" strip button
constexpr vst3::ParamID kUnit = 38;
constexpr int kDisplayStripX = 1065, kDisplayStripY = 24;  // the "Display" strip button

// What a host toolkit does to show its menu: take the pointer from a
// connection of its own. True when the server let it.
bool hostTakesPointer() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_grab_pointer_reply_t* r = xcb_grab_pointer_reply(
      c,
      xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_ASYNC,
                       XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
      nullptr);
  const bool taken = r && r->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(r);
  xcb_disconnect(c);  // lets go of the pointer again
  return taken;
}

fs::path presetsFolder() { return fs::path(vexlotest::tempHome()) / "Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ"; }

// User presets "User 001" ... for the next opening of the menu: the last sets
// the left bass gain to +7 (0.85 normalised), every other one to -3.
void writeUserPresets(int count) {
  fs::remove_all(presetsFolder());
  fs::create_directories(presetsFolder());
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "User %03d.vexlo", i);
    std::ofstream(presetsFolder() / name) << "VEXLO-EQ preset 1\nL Bass Gain\t" << (i == count ? 7 : -3) << "\n";
  }
}
constexpr double kLastUserBassGain = 0.85, kFactoryBassGain = 0.5;

fs::path uiSettings() { return fs::path(vexlotest::tempHome()) / "Library/Application Support/ZEMBRAKT/VEXLO-EQ/ui.txt"; }

void writeUiSettings(bool display) {
  fs::create_directories(uiSettings().parent_path());
  std::ofstream(uiSettings()) << "scale 1\ndisplay " << (display ? 1 : 0) << "\nlabels 1\n";
}

// The scale ui.txt holds, or -1.
double savedScale() {
  std::ifstream in(uiSettings());
  std::string key;
  double value = -1;
  while (in >> key)
    if (key == "scale") in >> value;
  return value;
}

struct Editor : ::testing::Test {
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vexlotest::startXServer(error)) << error;
    inst = vexlotest::newInstance();
    ASSERT_TRUE(inst);
    host = HostWindow::create(kEditorW, kEditorH, "editor test", error);
    ASSERT_TRUE(host) << error;
    frame.resizeWindow = [this](int w, int h) { host->resize(w, h); };
    view = inst->controller()->createView("editor");
    if (!view) GTEST_SKIP() << "the plug-in offers no editor view yet: its editor has no layout in this build";
  }
  void TearDown() override {
    if (view) {
      view->removed();
      view->release();
    }
    fs::remove(uiSettings());
  }
  bool attach(vst3::IPlugFrame* hostFrame = nullptr) {
    view->setFrame(hostFrame ? hostFrame : &frame);
    if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(host->id())), "X11EmbedWindowID") != vst3::kResultOk)
      return false;
    const auto [w, h] = size();
    host->resize(w, h);  // as a host fits its window to the view it opens
    pump(150);
    return true;
  }
  // A new view on editor settings that open the display panel or leave it closed.
  bool reopen(bool display, vst3::IPlugFrame* hostFrame = nullptr) {
    if (view) {
      view->removed();
      view->release();
    }
    writeUiSettings(display);
    view = inst->controller()->createView("editor");
    return view && attach(hostFrame);
  }
  // The host's run loop with the plug-in's idle tick on the host context, for this long.
  void pump(double ms) {
    for (double t = 0; t < ms; t += 10) {
      loop.run(10);
      inst->idle(10);
    }
  }
  std::pair<int, int> size() {
    vst3::ViewRect r{};
    view->getSize(&r);
    return {r.right - r.left, r.bottom - r.top};
  }
  std::vector<uint32_t> shown() {
    auto [w, h] = size();
    return host->readBack(host->child(), w, h);
  }
  // The editor's off-screen image as the plug-in holds it; with a size, its top-left part of that size
  // (at a fractional scale the image may be a pixel larger than the window).
  std::vector<uint32_t> offscreen(int w = 0, int h = 0) {
    Message m("vexlo.editorImage");
    std::vector<uint32_t> px;
    const void* data = nullptr;
    uint32_t bytes = 0;
    int64_t width = 0;
    if (!inst->notify(m) || m.attributes().getBinary("pixels", &data, &bytes) != vst3::kResultOk) return px;
    m.attributes().getInt("width", &width);
    px.resize(bytes / 4);
    std::memcpy(px.data(), data, bytes);
    for (uint32_t& p : px) p |= 0xFF000000u;
    if (w <= 0 || width < w || static_cast<int64_t>(px.size()) < width * h) return px;
    std::vector<uint32_t> part;
    for (int y = 0; y < h; ++y)
      part.insert(part.end(), px.begin() + y * width, px.begin() + y * width + w);
    return part;
  }
  bool hasControls() {
    const auto px = offscreen();
    return !px.empty() && std::any_of(px.begin(), px.end(), [&](uint32_t p) { return p != px[0]; });
  }
  void key(uint32_t sym) {
    const uint8_t code = host->keycodeFor(sym);
    host->sendKey(host->child(), true, code, 0);
    host->sendKey(host->child(), false, code, 0);
  }
  void click(int x, int y, uint32_t time) {
    host->sendButton(host->child(), true, 1, x, y, 0, time);
    host->sendButton(host->child(), false, 1, x, y, 0, time + 20);
  }
  // The pointer and keys through the X server, with the run loop served between events.
  vexlotest::Hand& hand() {
    if (!mHand) {
      std::string error;
      mHand = vexlotest::Hand::create([this](double ms) { pump(ms); }, error);
      if (!mHand) ADD_FAILURE() << error;
    }
    return *mHand;
  }
  // n clicks of one button 150 ms apart, press to press, by hand; true when every press came within the
  // double-click time of the one before as the server stamps them (its stamps lie between the
  // moments around the requests, so those moments bound them).
  bool quickClicks(int x, int y, int button, int n) {
    using Clock = std::chrono::steady_clock;
    hand().moveTo(host->child(), x, y);
    pump(20);
    bool quick = true;
    Clock::time_point lastBefore;
    for (int i = 0; i < n; ++i) {
      const Clock::time_point before = Clock::now();
      hand().press(button);
      if (i > 0 && Clock::now() - lastBefore > std::chrono::milliseconds(380)) quick = false;
      lastBefore = before;
      pump(30);
      hand().release(button);
      pump(120);
    }
    return quick;
  }
  // Runs clicks after setUp until they came quickly enough to be double clicks, three tries at most.
  void untilQuick(const std::function<void()>& setUp, const std::function<bool()>& clicks) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      setUp();
      if (clicks()) return;
    }
  }
  std::vector<double> params() { return vexlotest::stateValues(inst->getState()); }
  // Every parameter value of a factory preset, as loading it leaves them.
  std::vector<double> factoryPreset(int index) {
    Message m("vexlo.selectPreset");
    m.attributes().setInt("index", index);
    inst->notify(m);
    return params();
  }
  double value(vst3::ParamID id) { return inst->controller()->getParamNormalized(id); }
  int countEdits(char kind, vst3::ParamID id) {
    return static_cast<int>(std::count_if(inst->handler().edits.begin(), inst->handler().edits.end(),
                                          [&](auto& e) { return e.kind == kind && e.id == id; }));
  }

  std::unique_ptr<Instance> inst;
  std::unique_ptr<HostWindow> host;
  RunLoop loop;
  PlugFrame frame{&loop};
  vst3::IPlugView* view = nullptr;
  std::unique_ptr<vexlotest::Hand> mHand;
  std::unique_ptr<LimitingFrame> limiting;  // outlives the view, which holds it as its frame
  double contentScale = 1;
};

#define REQUIRE_LAYOUT() \
  if (!hasControls()) GTEST_SKIP() << "the loaded editor has no controls yet: its layout is not in this build"

TEST_F(Editor, OpensAtItsSizeShowingItsOffscreenImageAndClosesCleanlyFiveTimes) {
  for (int cycle = 0; cycle < 5; ++cycle) {
    if (cycle > 0) {
      view = inst->controller()->createView("editor");
      ASSERT_TRUE(view) << cycle;
    }
    EXPECT_EQ(size(), std::make_pair(kEditorW, kEditorH));
    ASSERT_TRUE(attach()) << cycle;
    REQUIRE_LAYOUT();
    EXPECT_EQ(shown(), offscreen()) << cycle;
    EXPECT_GT(loop.handlerCount() + loop.timerCount(), 0u);
    view->removed();
    EXPECT_EQ(loop.handlerCount(), 0u) << cycle;
    EXPECT_EQ(loop.timerCount(), 0u) << cycle;
    EXPECT_EQ(host->child(), 0u) << cycle;
    view->release();
    view = nullptr;
  }
}

TEST_F(Editor, AnOpenEditorWithNothingChangingDrawsNoFrames) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  auto frames = [&] {
    Message m("vexlo.editorImage");
    int64_t n = -1;
    inst->notify(m);
    m.attributes().getInt("frames", &n);
    return n;
  };
  pump(300);  // whatever still settles after opening
  const int64_t before = frames();
  pump(500);
  EXPECT_EQ(frames(), before);
}

TEST_F(Editor, AKnobDragIsOneHostGestureAndADoubleClickResetsIt) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  const uint32_t child = host->child();
  host->sendButton(child, true, 1, kBassGainX, kBassGainY, 0, 1000);
  for (int i = 1; i <= 4; ++i) host->sendMotion(child, kBassGainX, kBassGainY - 10 * i, XCB_BUTTON_MASK_1, 1000 + 10 * i);
  host->sendButton(child, false, 1, kBassGainX, kBassGainY - 40, XCB_BUTTON_MASK_1, 1100);
  pump(80);
  EXPECT_EQ(countEdits('b', kBassGain), 1);
  EXPECT_EQ(countEdits('e', kBassGain), 1);
  EXPECT_GE(countEdits('p', kBassGain), 1);
  EXPECT_NEAR(inst->controller()->getParamNormalized(kBassGain), 0.7, 1e-9);  // four steps up from 0 dB
  EXPECT_EQ(shown(), offscreen());

  click(kBassGainX, kBassGainY, 5000);
  click(kBassGainX + 1, kBassGainY, 5200);
  pump(80);
  EXPECT_NEAR(inst->controller()->getParamNormalized(kBassGain), 0.5, 1e-9);

  // The same 40 pixels by hand, in 20 motions: the knob lands on the same step.
  inst->handler().edits.clear();
  hand().drag(child, kBassGainX, kBassGainY, kBassGainX, kBassGainY - 40, 20);
  EXPECT_EQ(countEdits('b', kBassGain), 1);
  EXPECT_EQ(countEdits('e', kBassGain), 1);
  EXPECT_NEAR(inst->controller()->getParamNormalized(kBassGain), 0.7, 1e-9);
}

// A wheel turn over another knob while one is dragged (the hand has dragged up onto the bass
// frequency knob): that knob steps inside a gesture of its own, and the dragged knob's gesture stays
// open until the release, so the host sees every edit of it inside it.
TEST_F(Editor, AWheelTurnDuringAKnobDragLeavesTheDragsGestureOpen) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  constexpr vst3::ParamID kBassFreq = 1;
  const uint32_t child = host->child();
  hand().moveTo(child, kBassGainX, kBassGainY);
  pump(20);
  hand().press(1);
  for (int i = 1; i <= 10; ++i) {
    hand().moveTo(child, kBassGainX, kBassGainY - 10 * i);
    pump(15);
  }
  hand().press(4);
  hand().release(4);
  pump(30);
  for (int i = 9; i >= 7; --i) {
    hand().moveTo(child, kBassGainX, kBassGainY - 10 * i);
    pump(15);
  }
  hand().release(1);
  pump(60);
  EXPECT_NEAR(value(kBassGain), 0.85, 1e-9);  // ten steps up, three down
  EXPECT_GT(value(kBassFreq), 0.0);  // a step up from its lowest
  for (vst3::ParamID id : {kBassGain, kBassFreq}) {
    std::string kinds;
    for (const auto& e : inst->handler().edits)
      if (e.id == id && (kinds.empty() || e.kind != 'p' || kinds.back() != 'p')) kinds += e.kind;
    EXPECT_EQ(kinds, "bpe") << "parameter " << id;  // one gesture holding every edit
  }
}

TEST_F(Editor, ARightPressOnAParameterControlOpensTheHostsMenuForThatParameter) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  ComponentHandler& handler = inst->handler();
  vst3::IEditController* ctl = inst->controller();
  const uint32_t child = host->child();
  auto rightClick = [&](int x, int y) { hand().click(child, x, y, 3); };
  const double gain = ctl->getParamNormalized(kBassGain), in = ctl->getParamNormalized(kLeftIn);

  // A host without IComponentHandler3 has no menu to offer: nothing happens.
  rightClick(kBassGainX, kBassGainY);
  EXPECT_TRUE(handler.menus.empty());
  EXPECT_TRUE(handler.edits.empty());
  hand().wait(500);  // the next press on it is not the second of a double click

  handler.offerContextMenu = true;
  // The press that asked for the menu must not keep the pointer from it.
  int pointerTaken = 0;
  handler.onPopup = [&] { pointerTaken += hostTakesPointer(); };
  struct Case {
    int x, y;
    vst3::ParamID param;
  };
  for (const Case& c : {Case{kBassGainX, kBassGainY, kBassGain}, Case{kLeftInX, kLeftInY, kLeftIn}}) {
    const size_t before = handler.menus.size();
    rightClick(c.x, c.y);
    ASSERT_EQ(handler.menus.size(), before + 1) << c.param;
    const ComponentHandler::MenuRequest& m = handler.menus.back();
    EXPECT_EQ(m.view, view);
    EXPECT_TRUE(m.forParam);
    EXPECT_EQ(m.param, c.param);
    EXPECT_TRUE(m.shown);
    EXPECT_EQ(std::make_pair(m.x, m.y), std::make_pair(c.x, c.y));
  }
  EXPECT_EQ(handler.menusHeld, 0);  // each menu was released
  EXPECT_EQ(pointerTaken, 2);
  // The controls stay as they were, and no gesture or edit reached the host.
  EXPECT_TRUE(handler.edits.empty());
  EXPECT_EQ(ctl->getParamNormalized(kBassGain), gain);
  EXPECT_EQ(ctl->getParamNormalized(kLeftIn), in);

  // A strip button has no parameter of its own: its right press is its own press.
  const size_t menus = handler.menus.size();
  rightClick(kCharacterX, kCharacterY);
  EXPECT_EQ(handler.menus.size(), menus);
  EXPECT_EQ(countEdits('b', kUnit), 1);
  EXPECT_EQ(countEdits('e', kUnit), 1);
  EXPECT_EQ(ctl->getParamNormalized(kUnit), 1.0);

  // The point is in the view's pixels, whatever the screen's scale.
  vst3::IPlugViewContentScaleSupport* cs = nullptr;
  ASSERT_EQ(view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), reinterpret_cast<void**>(&cs)),
            vst3::kResultOk);
  cs->setContentScaleFactor(2.f);
  cs->release();
  pump(100);
  handler.edits.clear();
  rightClick(2 * kBassGainX, 2 * kBassGainY);
  ASSERT_EQ(handler.menus.size(), menus + 1);
  EXPECT_EQ(handler.menus.back().param, kBassGain);
  EXPECT_EQ(std::make_pair(handler.menus.back().x, handler.menus.back().y),
            std::make_pair(2 * kBassGainX, 2 * kBassGainY));
  EXPECT_TRUE(handler.edits.empty());
  EXPECT_EQ(handler.menusHeld, 0);
}

TEST_F(Editor, ClosingInTheMiddleOfADragOrAMenuLeavesNothingOpen) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  host->sendButton(host->child(), true, 1, kBassGainX, kBassGainY, 0, 1000);
  host->sendMotion(host->child(), kBassGainX, kBassGainY - 20, XCB_BUTTON_MASK_1, 1010);
  pump(40);
  ASSERT_EQ(countEdits('b', kBassGain), 1);
  view->removed();  // the button is still down
  EXPECT_EQ(countEdits('e', kBassGain), 1);
  view->release();

  view = inst->controller()->createView("editor");
  ASSERT_TRUE(attach());
  click(kPresetBarX, kPresetBarY, 3000);
  pump(40);
  inst->handler().edits.clear();
  view->removed();  // with the menu open: no choice arrives later
  pump(40);
  EXPECT_TRUE(inst->handler().edits.empty());
  EXPECT_EQ(loop.handlerCount() + loop.timerCount(), 0u);
}

TEST_F(Editor, HostAndPlugInResizesReachTheOtherSide) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  vst3::ViewRect r{0, 0, 1000, 1000};
  view->checkSizeConstraint(&r);
  EXPECT_EQ(r.right, 1000);
  EXPECT_EQ(r.bottom, 373);
  vst3::ViewRect bigger{0, 0, 1800, 672};
  host->resize(1800, 672);  // the user enlarges the host's window
  EXPECT_EQ(view->onSize(&bigger), vst3::kResultOk);
  pump(60);
  EXPECT_EQ(size(), std::make_pair(1800, 672));
  int w = 0, h = 0;
  host->geometry(host->child(), w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1800, 672));
  EXPECT_EQ(shown(), offscreen());

  // The corner resizer: the plug-in asks the host for its new size.
  const size_t asked = frame.requests.size();
  const uint32_t child = host->child();
  host->sendButton(child, true, 1, 1795, 667, 0, 9000);
  host->sendMotion(child, 1600, 600, XCB_BUTTON_MASK_1, 9010);
  host->sendButton(child, false, 1, 1600, 600, XCB_BUTTON_MASK_1, 9020);
  pump(80);
  ASSERT_GT(frame.requests.size(), asked);
  const vst3::ViewRect last = frame.requests.back();
  EXPECT_LT(last.right - last.left, 1800);
  EXPECT_EQ(size(), std::make_pair(last.right - last.left, last.bottom - last.top));
}

// The corner follows the hand: where the drag ends decides the scale, however many motions
// the server made of it, and that scale is the one saved.
TEST_F(Editor, TheCornerResizerEndsWhereTheHandLetsGo) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  const uint32_t child = host->child();
  auto scale = [&] { return size().first / static_cast<double>(kEditorW); };
  for (int motions : {1, 10, 100}) {
    ASSERT_NEAR(scale(), 1.0, 0.02) << motions;  // where the last drag back ended

    hand().drag(child, 1193, 441, 1493, 553, motions);
    pump(100);
    EXPECT_NEAR(scale(), 1.25, 0.02) << motions << " motions out";
    EXPECT_NEAR(savedScale(), scale(), 0.001) << motions;
    int w = 0, h = 0;
    host->geometry(child, w, h);
    EXPECT_EQ(std::make_pair(w, h), size()) << motions;

    hand().drag(child, 1493, 553, 1193, 441, motions);
    pump(100);
    EXPECT_NEAR(scale(), 1.0, 0.02) << motions << " motions back";
    EXPECT_NEAR(savedScale(), scale(), 0.001) << motions;
  }
  auto [w, h] = size();
  EXPECT_EQ(shown(), offscreen(w, h));
}

// A host that cannot make its window as tall as the display panel wants: its answers to the
// editor's own resizes while the panel slides open are no resize by the user, so the scale stays
// and the settings keep it.
TEST_F(Editor, TheDisplayPanelOpensAtItsScaleInAHostThatLimitsItsWindow) {
  limiting = std::make_unique<LimitingFrame>(frame, kEditorW, 600);
  ASSERT_TRUE(reopen(false, limiting.get()));
  REQUIRE_LAYOUT();
  const uint32_t child = host->child();
  hand().click(child, kDisplayStripX, kDisplayStripY);
  pump(600);
  ASSERT_FALSE(frame.requests.empty());
  EXPECT_EQ(frame.requests.back().bottom, 600);  // what the host gave
  EXPECT_EQ(size(), std::make_pair(kEditorW, kEditorH + 240));
  EXPECT_EQ(savedScale(), 1.0);
  int w = 0, h = 0;
  host->geometry(child, w, h);
  EXPECT_EQ(std::make_pair(w, h), size());  // the editor's window keeps the editor's size

  hand().click(child, kDisplayStripX, kDisplayStripY + 240);  // and shut again
  pump(600);
  EXPECT_EQ(size(), std::make_pair(kEditorW, kEditorH));
  EXPECT_EQ(savedScale(), 1.0);

  // The user's own resize afterwards meets the host's answer as ever: the corner dragged wider
  // than the host's window ends at the largest scale the window holds.
  hand().drag(child, 1193, 441, 1493, 553, 20);
  pump(200);
  EXPECT_EQ(size(), std::make_pair(kEditorW, kEditorH));
  EXPECT_EQ(savedScale(), 1.0);
}

// The corner resizer and a new content scale, in a host that cannot give what they ask for: the
// editor takes the largest scale that fits the window the host gave, shows it whole, and keeps it.
TEST_F(Editor, ResizesBeyondWhatTheHostGivesEndFittingTheHostsWindow) {
  limiting = std::make_unique<LimitingFrame>(frame, 1400, 1400);
  ASSERT_TRUE(reopen(false, limiting.get()));
  REQUIRE_LAYOUT();
  const uint32_t child = host->child();
  auto fits = [&](const char* what) {
    const auto [w, h] = size();
    EXPECT_LE(w, limiting->maxW) << what;
    EXPECT_LE(h, limiting->maxH) << what;
    int cw = 0, ch = 0;
    host->geometry(child, cw, ch);
    EXPECT_EQ(std::make_pair(cw, ch), size()) << what;
    EXPECT_NEAR(savedScale(), w / static_cast<double>(kEditorW) / contentScale, 0.002) << what;
  };
  hand().drag(child, 1193, 441, 1493, 553, 20);  // wants 1.25, 1500 pixels wide
  pump(200);
  EXPECT_NEAR(size().first, 1400, 1) << "corner";
  fits("corner");

  vst3::IPlugViewContentScaleSupport* cs = nullptr;
  ASSERT_EQ(view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), reinterpret_cast<void**>(&cs)),
            vst3::kResultOk);
  contentScale = 2;
  cs->setContentScaleFactor(2.f);  // wants 2800 pixels wide
  cs->release();
  pump(200);
  EXPECT_NEAR(size().first, 1400, 1) << "content scale";
  fits("content scale");
}

// A click on the corner and at once a press that drags it: the second press of that double click
// grabs the corner like any press.
TEST_F(Editor, TheCornerGrabbedRightAfterAClickFollowsTheHand) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  const uint32_t child = host->child();
  hand().moveTo(child, 1193, 441);
  pump(20);
  hand().press(1);
  hand().release(1);
  hand().press(1);  // no wait: a double click however busy the machine is
  pump(20);
  for (int i = 1; i <= 10; ++i) {
    hand().moveTo(child, 1193 + 30 * i, 441 + 112 * i / 10);
    pump(12);
  }
  hand().release(1);
  pump(100);
  EXPECT_NEAR(size().first / static_cast<double>(kEditorW), 1.25, 0.02);
}

// Two quick presses of the right button are two presses; quick left clicks on the preset bar each
// count, and a double click on its name leaves the menu it opened open.
TEST_F(Editor, QuickClicksAreEachTakenAsAUserMeansThem) {
  ASSERT_TRUE(reopen(true));
  REQUIRE_LAYOUT();
  // Right presses on a node cycle its multiplier each time: Out, x1, x1.5.
  untilQuick([&] { inst->controller()->setParamNormalized(kPresence1Mult, 0.5); },
             [&] { return quickClicks(kPresence1NodeX, kPresence1NodeY, 3, 2); });
  EXPECT_DOUBLE_EQ(value(kPresence1Mult), 1.0);

  ASSERT_TRUE(reopen(false));
  const std::vector<double> fourth = factoryPreset(4);
  untilQuick([&] { factoryPreset(0); }, [&] { return quickClicks(kPresetBarRightEndX, kPresetBarY, 1, 4); });
  EXPECT_EQ(params(), fourth);

  const std::vector<double> third = factoryPreset(2);
  untilQuick([&] { factoryPreset(0); }, [&] { return quickClicks(kPresetBarX, kPresetBarY, 1, 2); });
  for (int i = 0; i < 3; ++i) key(XKB_KEY_Down);  // the menu is still there to choose from
  key(XKB_KEY_Return);
  pump(60);
  EXPECT_EQ(params(), third);

  // A double click on a menu row: the first click chooses it, and the second leaves the knob that
  // the closed menu lay over alone.
  const std::vector<double> chosen = factoryPreset(3);
  untilQuick([&] { factoryPreset(0); hand().click(host->child(), kPresetBarX, kPresetBarY); },
             [&] { return quickClicks(kFactoryRow3X, kFactoryRow3Y, 1, 2); });
  EXPECT_EQ(params(), chosen);
}

// A press on the preset bar that goes on into the menu it opened, as a hand does with a system menu:
// letting go on a row chooses it; letting go on the bar, on a title or beside the rows leaves the
// menu open for the keys or a click.
TEST_F(Editor, APressOnThePresetBarDraggedOntoAMenuRowChoosesItWhereItLetsGo) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  const uint32_t child = host->child();
  const std::vector<double> chosen = factoryPreset(3), third = factoryPreset(2), first = factoryPreset(0);
  // Press on the bar, move through the points a dozen motions to each, let go at the last.
  auto pressAndMove = [&](const std::vector<std::pair<int, int>>& points) {
    hand().wait(450);  // apart from the last click, so the press is no double click
    int x = kPresetBarX, y = kPresetBarY;
    hand().moveTo(child, x, y);
    hand().wait(20);
    hand().press(1);
    hand().wait(30);
    for (auto [tx, ty] : points) {
      for (int i = 1; i <= 12; ++i) {
        hand().moveTo(child, x + (tx - x) * i / 12, y + (ty - y) * i / 12);
        hand().wait(12);
      }
      x = tx;
      y = ty;
    }
    hand().release(1);
    hand().wait(60);
  };
  pressAndMove({{kFactoryRow3X, kFactoryRow3Y}});
  EXPECT_EQ(params(), chosen);
  for (int i = 0; i < 3; ++i) hand().key(XKB_KEY_Down);  // the menu closed: the keys choose nothing
  hand().key(XKB_KEY_Return);
  hand().wait(60);
  EXPECT_EQ(params(), chosen);

  const struct {
    const char* where;
    std::vector<std::pair<int, int>> points;
  } staysOpen[] = {
      {"back on the bar", {{kFactoryRow3X, kFactoryRow3Y}, {kPresetBarX + 20, kPresetBarY}}},
      {"on the title", {{kPresetBarX, kFactoryRow3Y}, {kPresetBarX, 50}}},
      {"beside the rows", {{kPresetBarX, kFactoryRow3Y}, {1000, kFactoryRow3Y}}},
  };
  for (const auto& c : staysOpen) {
    factoryPreset(0);
    pressAndMove(c.points);
    EXPECT_EQ(params(), first) << c.where;
    for (int i = 0; i < 3; ++i) hand().key(XKB_KEY_Down);
    hand().key(XKB_KEY_Return);
    hand().wait(60);
    EXPECT_EQ(params(), third) << c.where << ": the menu is still open";
  }
}

// A right press while a node is dragged with the left button goes to the display, which ignores
// it: the drag goes on and the multiplier stays.
TEST_F(Editor, APressOfAnotherButtonDuringADragLeavesTheDragAlone) {
  ASSERT_TRUE(reopen(true));
  REQUIRE_LAYOUT();
  inst->controller()->setParamNormalized(kPresence1Freq, 1.0 / 8);  // 800 Hz, x1: the node follows the pointer
  inst->controller()->setParamNormalized(kPresence1Mult, 0.0);
  const uint32_t child = host->child();
  hand().moveTo(child, kPresence1NodeX, kPresence1NodeY);
  pump(20);
  hand().press(1);
  for (int i = 1; i <= 5; ++i) {
    hand().moveTo(child, kPresence1NodeX, kPresence1NodeY - 4 * i);
    pump(15);
  }
  const double mult = value(kPresence1Mult), freq = value(kPresence1Freq);
  hand().press(3);
  pump(30);
  hand().release(3);
  for (int i = 1; i <= 10; ++i) {
    hand().moveTo(child, kPresence1NodeX + 40 * i, kPresence1NodeY - 20);
    pump(15);
  }
  hand().release(1);
  pump(60);
  EXPECT_EQ(value(kPresence1Mult), mult);
  EXPECT_NE(value(kPresence1Freq), freq);  // still dragged after the right press
}

TEST_F(Editor, ContentScaleTwoDoublesThePixelSizeWithTheDoubleArtwork) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  vst3::IPlugViewContentScaleSupport* cs = nullptr;
  ASSERT_EQ(view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), reinterpret_cast<void**>(&cs)),
            vst3::kResultOk);
  EXPECT_EQ(cs->setContentScaleFactor(2.f), vst3::kResultOk);
  cs->release();
  pump(100);
  EXPECT_EQ(size(), std::make_pair(2 * kEditorW, 2 * kEditorH));
  EXPECT_EQ(shown(), offscreen());
}

TEST_F(Editor, APresetNameTypedIntoThePresetBarsEntryIsSaved) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  click(kPresetBarX, kPresetBarY, 1000);
  pump(40);
  key(XKB_KEY_Up);  // from the bottom: "Open Presets Folder", then "Save Preset..."
  key(XKB_KEY_Up);
  key(XKB_KEY_Return);
  pump(40);
  for (uint32_t sym : {XKB_KEY_m, XKB_KEY_i, XKB_KEY_n, XKB_KEY_e, XKB_KEY_Return}) key(sym);
  pump(60);
  EXPECT_TRUE(fs::exists(fs::path(vexlotest::tempHome()) / "Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ/mine.vexlo"));
}

TEST_F(Editor, APopupMenuChoiceArrivesAndEscapeDismissesIt) {
  ASSERT_TRUE(attach());
  REQUIRE_LAYOUT();
  const auto closed = shown();
  click(kPresetBarX, kPresetBarY, 1000);
  pump(40);
  EXPECT_NE(shown(), closed);
  key(XKB_KEY_Escape);
  pump(40);
  EXPECT_EQ(shown(), offscreen());
  EXPECT_TRUE(inst->handler().edits.empty());

  click(kPresetBarX, kPresetBarY, 3000);
  pump(40);
  for (int i = 0; i < 3; ++i) key(XKB_KEY_Down);  // the third factory preset
  key(XKB_KEY_Return);
  pump(60);
  EXPECT_FALSE(inst->handler().edits.empty());  // the preset's values reach the host
  EXPECT_EQ(shown(), offscreen());
}

// The preset menu with many user presets, by hand in the real window: the
// keys walk down to the last user preset with its row lit in view, and the
// wheel brings the last rows into view for a click to choose it. The pictures
// of the menu shown to its end are kept.
TEST_F(Editor, TheLastUserPresetIsReachedByKeysAndByTheWheelInTheWindow) {
  struct Pass {
    int users;
    float scale;
  };
  fs::create_directories(VEXLO_SCREENSHOT_DIR);
  for (const Pass pass : {Pass{40, 1.f}, Pass{200, 1.f}, Pass{40, 2.f}}) {
    SCOPED_TRACE(std::to_string(pass.users) + " user presets at scale " + std::to_string(pass.scale));
    writeUserPresets(pass.users);
    fs::create_directories(uiSettings().parent_path());
    std::ofstream(uiSettings()) << "scale " << pass.scale << "\ndisplay 0\nlabels 1\n";
    view->removed();
    view->release();
    view = inst->controller()->createView("editor");
    ASSERT_TRUE(view);
    auto [w, h] = size();
    host->resize(w, h);  // as a host sizes its window to the view before attaching it
    ASSERT_TRUE(attach());
    REQUIRE_LAYOUT();
    const uint32_t child = host->child();
    const float s = pass.scale;
    auto px = [s](float units) { return static_cast<int>(std::lround(units * s)); };
    auto openMenu = [&] {
      hand().wait(450);  // apart from the last click, so this one is no double click
      hand().click(child, px(kPresetBarX), px(kPresetBarY));
    };
    auto bassGain = [&] { return inst->controller()->getParamNormalized(kBassGain); };
    auto chooseFirstFactoryPreset = [&] {
      openMenu();
      hand().key(XKB_KEY_Home);
      hand().key(XKB_KEY_Return);
      hand().wait(60);
      EXPECT_NEAR(bassGain(), kFactoryBassGain, 1e-9);
    };

    // Keys: Home, a page at a time to the last row, then up past "Save Preset...".
    chooseFirstFactoryPreset();
    openMenu();
    hand().key(XKB_KEY_Home);
    for (int i = 0; i < pass.users / 10 + 4; ++i) hand().key(XKB_KEY_Page_Down);
    hand().key(XKB_KEY_Up);
    hand().key(XKB_KEY_Up);
    hand().wait(60);
    const std::vector<uint32_t> lit = shown();
    const auto litPixels = std::count(lit.begin(), lit.end(), 0xFFE2A840u);  // the highlight's colour
    EXPECT_GT(litPixels, px(100) * px(10)) << "the highlighted row is not in the window";
    hand().key(XKB_KEY_Return);
    hand().wait(60);
    EXPECT_NEAR(bassGain(), kLastUserBassGain, 1e-9);

    // The wheel over the menu to its end, then a click on the last user preset,
    // which lies above the separator, "Save Preset..." and "Open Presets Folder".
    chooseFirstFactoryPreset();
    openMenu();
    hand().moveTo(child, px(kPresetBarX), px(200));
    for (int i = 0; i < pass.users / 2 + 10; ++i) {
      hand().press(5);
      hand().release(5);
      hand().wait(5);
    }
    using iplug::igraphics::IPopupMenuControl;
    const float listBottom = kEditorH - IPopupMenuControl::kFrame - IPopupMenuControl::kArrowHeight;
    const float lastUserY =
        listBottom - 2 * IPopupMenuControl::kRowHeight - IPopupMenuControl::kSeparatorHeight -
        IPopupMenuControl::kRowHeight / 2;
    hand().moveTo(child, px(kPresetBarX), px(lastUserY));
    hand().wait(60);
    if (pass.users == 40) {
      const std::string name =
          std::string(VEXLO_SCREENSHOT_DIR) + "/preset_menu_40_end" + (s > 1.f ? "_2x" : "_1x") + ".png";
      EXPECT_TRUE(iplug::igraphics::IGraphicsX11::WritePixelsPNG(shown(), w, h, name)) << name;
    }
    hand().click(child, px(kPresetBarX), px(lastUserY));
    EXPECT_NEAR(bassGain(), kLastUserBassGain, 1e-9);
  }
  fs::remove_all(presetsFolder());
}

TEST_F(Editor, AStaleParentWindowFailsCleanly) {
  view->setFrame(&frame);
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t{0x1FFFFF}), "X11EmbedWindowID"), vst3::kResultFalse);
  EXPECT_EQ(loop.handlerCount() + loop.timerCount(), 0u);
  EXPECT_TRUE(attach());  // the same view opens once given a real window
}

// The window as it looks, written into the build tree to be looked at.
TEST_F(Editor, ScreenshotsOfTheWindow) {
  view->release();
  view = nullptr;
  fs::create_directories(VEXLO_SCREENSHOT_DIR);
  for (bool display : {false, true}) {
    fs::create_directories(uiSettings().parent_path());
    std::ofstream(uiSettings()) << "scale 1\ndisplay " << (display ? 1 : 0) << "\nlabels 1\n";
    for (float scale : {1.f, 2.f}) {
      view = inst->controller()->createView("editor");
      ASSERT_TRUE(view);
      ASSERT_TRUE(attach());
      REQUIRE_LAYOUT();
      vst3::IPlugViewContentScaleSupport* cs = nullptr;
      view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), reinterpret_cast<void**>(&cs));
      cs->setContentScaleFactor(scale);
      cs->release();
      pump(150);
      auto [w, h] = size();
      EXPECT_EQ(h, static_cast<int>(scale * (kEditorH + (display ? 240 : 0))));
      const std::string name = std::string(VEXLO_SCREENSHOT_DIR) + "/editor_" + (display ? "display" : "closed") +
                               (scale > 1.f ? "_2x" : "_1x") + ".png";
      EXPECT_TRUE(iplug::igraphics::IGraphicsX11::WritePixelsPNG(shown(), w, h, name)) << name;
      if (!display && scale == 1.f) {  // and the preset bar's menu, as the window draws it
        click(kPresetBarX, kPresetBarY, 1000);
        pump(60);
        EXPECT_TRUE(iplug::igraphics::IGraphicsX11::WritePixelsPNG(shown(), w, h,
                                                                   std::string(VEXLO_SCREENSHOT_DIR) + "/editor_menu_1x.png"));
        key(XKB_KEY_Escape);
      }
      view->removed();
      view->release();
      view = nullptr;
    }
  }
}

}  // namespace
