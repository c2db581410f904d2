// The X11 window back end under a virtual X server: what the window shows,
// what it copies, and how X input becomes the graphics context's calls.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "EditorHost.h"
#include "Hand.h"
#include "IControls.h"
#include "IGraphicsX11.h"
#include "IPopupMenuControl.h"
#include "TestSupport.h"
#include "XServer.h"

using namespace gtest_support;
using iplug::igraphics::IGraphicsX11;

namespace {

// Records every mouse call with its deltas and modifiers.
class Recorder : public IControl {
 public:
  explicit Recorder(const IRECT& r) : IControl(r) {}
  void Draw(IGraphics& g) override { g.FillRect(IColor(255, 40, 120, 200), GetRECT()); }
  // Letters follow the fixed order L, R, S, C, A. A left press with shift, control and Mod1 logs
  // "LSCA".
  static std::string mods(const IMouseMod& m) {
    return std::string(m.L ? "L" : "") + (m.R ? "R" : "") + (m.S ? "S" : "") + (m.C ? "C" : "") + (m.A ? "A" : "");
  }
  void OnMouseDown(float x, float y, const IMouseMod& m) override { log.push_back(fmt("down", x, y) + mods(m)); }
  void OnMouseUp(float x, float y, const IMouseMod& m) override { log.push_back(fmt("up", x, y) + mods(m)); }
  void OnMouseDblClick(float x, float y, const IMouseMod& m) override { log.push_back(fmt("dbl", x, y) + mods(m)); }
  // Drags log the deltas, not the position, so the expected strings read as dX,dY.
  void OnMouseDrag(float, float, float dX, float dY, const IMouseMod& m) override {
    log.push_back(fmt("drag", dX, dY) + mods(m));
  }
  // Only the wheel delta is logged, and the second number is always 0.
  void OnMouseWheel(float, float, const IMouseMod&, float d) override { log.push_back(fmt("wheel", d, 0)); }
  void OnMouseOver(float x, float y, const IMouseMod& m) override {
    IControl::OnMouseOver(x, y, m);
    log.push_back(fmt("over", x, y));
  }
  void OnMouseOut() override {
    IControl::OnMouseOut();
    log.push_back("out");
  }
  // -2 marks a null menu and -100 means no selection call has arrived.
  void OnPopupMenuSelection(IPopupMenu* m, int) override { chosen = m ? m->GetChosenItemIdx() : -2; }
  void OnTextEntryCompletion(const char* s, int) override { entered = s; }
  std::string fmt(const char* what, float a, float b) { return ProbeControl::fmt(what, a, b); }
  std::vector<std::string> log;
  int chosen = -100;
  std::string entered;
};

struct Window : ::testing::Test {
  // Starts the virtual X server and a 400 by 300 host window, loads the font and attaches the
  // editor's controls. Then it embeds the X11 child window and pumps once so the first frame is
  // shown.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vexlotest::startXServer(error)) << error;
    host = vexhost::HostWindow::create(400, 300, "test host", error);
    ASSERT_TRUE(host) << error;
    ASSERT_TRUE(g.LoadFont("Roboto", (fontDir() + "/RobotoTTF/Roboto-Regular.ttf").c_str()));
    g.AttachPanelBackground(IColor(255, 12, 13, 15));
    // The panel background comes first, so the Recorder is control 1 and the 40 by 40 ProbeControl
    // is control 2, which the tests reach through GetControl(2).
    rec = static_cast<Recorder*>(g.AttachControl(new Recorder(IRECT(20, 20, 120, 80))));
    g.AttachControl(new ProbeControl(IRECT(150, 20, 190, 60), IColor(255, 200, 60, 40)));
    g.EnableMouseOver(true);
    win = IGraphicsX11::Create(g, host->id(), error);
    ASSERT_TRUE(win) << error;
    child = win->WindowID();
    pump();
  }
  // Lets the server deliver what the host sent, then serves it like a run loop.
  void pump() {
    // Three frame timer ticks 2 ms apart are enclosed between syncs, so events sent earlier are
    // handled and their drawing reaches the server.
    host->sync();
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      win->OnFrameTimer();
    }
    host->sync();
  }
  std::vector<uint32_t> shown() {
    int w = 0, h = 0;
    host->geometry(child, w, h);
    return host->readBack(child, w, h);
  }
  std::vector<uint32_t> image() {
    std::vector<uint32_t> px = g.CopyPixels();
    // Alpha is forced to 0xFF so the editor's pixels compare equal with what the window read back
    // shows.
    for (uint32_t& p : px) p |= 0xFF000000u;
    return px;
  }
  void click(int button, int x, int y, uint32_t time, uint16_t state = 0) {
    // The release carries a server time 20 ms after the press, then everything is pumped.
    host->sendButton(child, true, button, x, y, state, time);
    host->sendButton(child, false, button, x, y, state, time + 20);
    pump();
  }

  FakeDelegate dlg;
  IGraphics g{dlg, 200, 100};
  Recorder* rec = nullptr;
  std::unique_ptr<vexhost::HostWindow> host;
  std::unique_ptr<IGraphicsX11> win;
  uint32_t child = 0;
};

TEST_F(Window, IsAnEmbeddedChildShowingTheImageItsFramesCopy) {
  int w = 0, h = 0;
  ASSERT_TRUE(host->geometry(child, w, h));
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(host->child(), child);
  xcb_connection_t* c = host->connection();
  // only_if_exists is 1, and the name length 12 matches "_XEMBED_INFO". Requesting two 32-bit
  // units yields 8 bytes when the property is set.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 12, "_XEMBED_INFO"), nullptr);
  ASSERT_TRUE(atom);
  xcb_get_property_reply_t* prop =
      xcb_get_property_reply(c, xcb_get_property(c, 0, child, atom->atom, XCB_ATOM_ANY, 0, 2), nullptr);
  ASSERT_TRUE(prop);
  EXPECT_EQ(xcb_get_property_value_length(prop), 8);
  free(prop);
  free(atom);
  EXPECT_EQ(shown(), image());

  // Nothing changes: nothing is drawn and nothing is copied.
  const int frames = g.NFramesDrawn();
  const int64_t copied = win->PixelsCopied();
  for (int i = 0; i < 10; ++i) win->OnFrameTimer();
  EXPECT_EQ(g.NFramesDrawn(), frames);
  EXPECT_EQ(win->PixelsCopied(), copied);

  // One control changes: only its rectangle is copied.
  g.GetControl(2)->SetDirty(false);
  static_cast<ProbeControl*>(g.GetControl(2))->color = IColor(255, 10, 220, 90);
  win->OnFrameTimer();
  // 40 * 40 = 1600 pixels, exactly the ProbeControl's rectangle.
  EXPECT_EQ(win->PixelsCopied() - copied, 40 * 40);
  EXPECT_EQ(shown(), image());

  // An expose copies again without drawing.
  xcb_clear_area(c, 1, child, 0, 0, 0, 0);
  pump();
  // The one extra frame is the probe change; the expose added none.
  EXPECT_EQ(g.NFramesDrawn(), frames + 1);
  EXPECT_GT(win->PixelsCopied(), copied + 40 * 40);
  EXPECT_EQ(shown(), image());
}

TEST_F(Window, ButtonsWheelDragAndHoverBecomeEditorCalls) {
  // Mod1 is what the Recorder reports as A.
  const uint16_t shiftCtrlAlt = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  // The motion comes first so "over 30,30" leads the log.
  host->sendMotion(child, 30, 30, 0, 1);
  click(1, 30, 30, 100, shiftCtrlAlt);
  click(3, 40, 40, 1000);
  // Buttons 4 and 5 are wheel steps, logged as wheel 1 and wheel -1. No release is sent for them.
  host->sendButton(child, true, 4, 50, 50, 0, 2000);
  host->sendButton(child, true, 5, 50, 50, 0, 2001);
  // A drag: deltas in editor units from the press, then from each motion.
  host->sendButton(child, true, 1, 50, 50, 0, 3000);
  // From the press at 50,50 this gives dX 3 and dY -4. The next motion, from 46 to 40, gives dY
  // -6.
  host->sendMotion(child, 53, 46, XCB_BUTTON_MASK_1, 3010);
  host->sendMotion(child, 53, 40, XCB_BUTTON_MASK_1, 3020);
  host->sendButton(child, false, 1, 53, 40, XCB_BUTTON_MASK_1, 3030);
  host->sendMotion(child, 300 / 2, 190 / 2, 0, 3100);  // over the other control: out of this one
  pump();
  const std::vector<std::string> want = {
      "over 30,30", "down 30,30LSCA", "up 30,30LSCA", "down 40,40R", "up 40,40R", "wheel 1,0", "wheel -1,0",
      "down 50,50L", "drag 3,-4L", "drag 0,-6L", "up 53,40L", "out"};
  EXPECT_EQ(rec->log, want);
}

TEST_F(Window, ASecondPressSoonAndNearIsADoubleClick) {
  struct Case {
    const char* name;
    int button1, button2, dx;
    uint32_t dt;
    const char* second;
  } cases[] = {
      {"quick and near", 1, 1, 2, 250, "dbl"},
      {"too late", 1, 1, 0, IGraphicsX11::kDoubleClickMs + 50, "down"},
      {"too far", 1, 1, IGraphicsX11::kDoubleClickPx + 3, 100, "down"},
      {"other button", 1, 3, 0, 100, "down"},
      {"right twice", 3, 3, 0, 150, "down"},  // only the left button makes double clicks
  };
  uint32_t t = 10000;
  for (const Case& c : cases) {
    rec->log.clear();
    click(c.button1, 60, 50, t);
    click(c.button2, 60 + c.dx, 50, t + c.dt);
    // Each case logs a press, a release, the second press and a release. Element 2 is the second
    // press's kind.
    ASSERT_EQ(rec->log.size(), 4u) << c.name;
    EXPECT_EQ(rec->log[2].substr(0, rec->log[2].find(' ')), c.second) << c.name;
    // Each case starts 5000 ms after the last, apart in time from the previous case's presses.
    t += 5000;
  }
  // A third quick press starts afresh rather than making another double click.
  rec->log.clear();
  click(1, 60, 50, t);
  click(1, 60, 50, t + 100);
  click(1, 60, 50, t + 200);
  // The log reads down, up, dbl, up, down, up, so the third press is element 4.
  EXPECT_EQ(rec->log[4].substr(0, 4), "down");
}

TEST_F(Window, TypingReachesTheTextFieldWhichHoldsTheKeyboardWhileOpen) {
  // Opening the field moves X input focus to the child window.
  g.CreateTextEntry(*rec, IText(14.f), IRECT(20, 20, 120, 40), "Old");
  pump();
  EXPECT_TRUE(win->HasKeyFocus());
  xcb_get_input_focus_reply_t* f =
      xcb_get_input_focus_reply(host->connection(), xcb_get_input_focus(host->connection()), nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->focus, child);
  free(f);
  auto type = [&](uint32_t sym, uint16_t state = 0) {
    const uint8_t code = host->keycodeFor(sym);
    ASSERT_NE(code, 0) << sym;
    host->sendKey(child, true, code, state);
    host->sendKey(child, false, code, state);
  };
  type(XKB_KEY_m);
  type(XKB_KEY_y, XCB_MOD_MASK_SHIFT);
  type(XKB_KEY_x);
  type(XKB_KEY_BackSpace);
  // Shift+y gives Y and BackSpace removes the x, so Return commits "mY".
  type(XKB_KEY_Return);
  pump();
  EXPECT_EQ(rec->entered, "mY");
  EXPECT_FALSE(g.IsTextEntryOpen());
  EXPECT_FALSE(win->HasKeyFocus());

  g.CreateTextEntry(*rec, IText(14.f), IRECT(20, 20, 120, 40), "keep");
  pump();
  type(XKB_KEY_Escape);
  pump();
  EXPECT_FALSE(g.IsTextEntryOpen());
  // Escape closes without committing, so the earlier "mY" remains and "keep" never arrives.
  EXPECT_EQ(rec->entered, "mY");
}

TEST_F(Window, MenusAreDrawnInTheWindowAndChosenOrDismissed) {
  IPopupMenu menu("");
  menu.AddItem("SKIN", -1, IPopupMenu::kTitle);
  menu.AddItem("Modern", -1, IPopupMenu::kChecked);
  menu.AddSeparator();
  menu.AddItem("Vintage");
  const std::vector<uint32_t> before = shown();
  g.CreatePopupMenu(*rec, menu, IRECT(30, 10, 30, 10));
  pump();
  IPopupMenuControl* mc = g.GetPopupMenuControl();
  ASSERT_TRUE(mc->IsOpen());
  EXPECT_NE(shown(), before);
  EXPECT_EQ(shown(), image());
  // Rows are the title at 0, Modern at 1, the separator at 2 and Vintage at 3.
  IRECT vintage = mc->RowRect(3);
  IRECT title = mc->RowRect(0);
  click(1, static_cast<int>(title.MW()), static_cast<int>(title.MH()), 20000);  // a title keeps it open
  EXPECT_TRUE(g.IsPopupMenuOpen());
  click(1, static_cast<int>(vintage.MW()), static_cast<int>(vintage.MH()), 21000);
  EXPECT_EQ(rec->chosen, 3);
  EXPECT_FALSE(g.IsPopupMenuOpen());
  EXPECT_EQ(shown(), before);  // what lay under it shows again
  // Presses inside the open menu are consumed by it and never reach the Recorder.
  EXPECT_TRUE(std::none_of(rec->log.begin(), rec->log.end(), [](auto& s) { return s.rfind("down", 0) == 0; }));

  struct Case {
    const char* name;
    std::vector<uint32_t> keys;
    bool clickOutside;
    int chosen;
  } cases[] = {
      {"Escape", {XKB_KEY_Escape}, false, -2},
      {"a click outside", {}, true, -2},
      {"Down, Down, Return skips the title", {XKB_KEY_Down, XKB_KEY_Down, XKB_KEY_Return}, false, 3},
  };
  for (const Case& c : cases) {
    rec->chosen = -100;
    g.CreatePopupMenu(*rec, menu, IRECT(30, 10, 30, 10));
    pump();
    for (uint32_t k : c.keys) {
      host->sendKey(child, true, host->keycodeFor(k), 0);
      host->sendKey(child, false, host->keycodeFor(k), 0);
    }
    if (c.clickOutside) click(1, 190, 95, 30000);
    pump();
    EXPECT_EQ(rec->chosen, c.chosen) << c.name;
    EXPECT_FALSE(g.IsPopupMenuOpen()) << c.name;
  }
}

TEST_F(Window, TheWindowFollowsTheEditorsSizeAndScale) {
  std::vector<std::pair<int, int>> told;
  win->onEditorResized = [&](int w, int h) { told.emplace_back(w, h); };
  // 200 by 100 editor units at scale 1.5 is 300 by 150 pixels.
  g.Resize(200, 100, 1.5f, true);
  pump();
  int w = 0, h = 0;
  host->geometry(child, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(300, 150));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::make_pair(300, 150));
  EXPECT_EQ(shown(), image());

  g.Resize(200, 100, 1.f, true);
  g.SetScreenScale(2.f);
  g.SetPlatformWindowScale(2.f);
  int pw = 0, ph = 0;
  // With screen and window scale both 2, the pixel size is 400 by 200, which is applied here by
  // hand.
  IGraphicsX11::EditorPixelSize(g, pw, ph);
  win->SetWindowSize(pw, ph);
  pump();
  host->geometry(child, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(400, 200));
  EXPECT_EQ(shown(), image());
  // Input arrives in pixels and reaches the editor in its own units.
  rec->log.clear();
  // Pixel 100,80 at scale 2 reaches the editor as 50,40.
  click(1, 100, 80, 40000);
  ASSERT_FALSE(rec->log.empty());
  EXPECT_EQ(rec->log[0], "down 50,40L");
}

// However many motions a corner drag brings at once, the editor is drawn and copied once a frame,
// at the size of the last one, and the host is asked no more often.
TEST_F(Window, AResizeBurstIsDrawnOncePerFrameAtItsLastSize) {
  g.SetScaleConstraints(0.5f, 2.f);
  g.AttachCornerResizer(16.f);
  pump();
  int asked = 0;
  win->onEditorResized = [&](int, int) { ++asked; };
  const int frames = g.NFramesDrawn(), presented = win->FramesPresented();
  host->sendButton(child, true, 1, 195, 95, 0, 50000);
  // The x coordinate runs from 200 to 395 in steps of 5. The y coordinate is 95 + 76*i/40 in
  // integer arithmetic, ending at 171 for i = 40.
  for (int i = 1; i <= 40; ++i) host->sendMotion(child, 195 + 5 * i, 95 + 76 * i / 40, XCB_BUTTON_MASK_1, 50000 + 5 * i);
  host->sendButton(child, false, 1, 395, 171, XCB_BUTTON_MASK_1, 50300);
  pump();  // three frames
  EXPECT_LE(g.NFramesDrawn() - frames, 3);
  EXPECT_LE(win->FramesPresented() - presented, 3);
  EXPECT_LE(asked, 3);
  EXPECT_NEAR(g.GetDrawScale(), 1.8f, 1e-4);  // the corner under the pointer: 171 / 95
  int w = 0, h = 0;
  host->geometry(child, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(g.WindowWidth(), g.WindowHeight()));
  EXPECT_EQ(shown(), image());
}

TEST_F(Window, ASizeGivenFromOutsideIsTakenBack) {
  const uint32_t tiny[] = {1, 1};
  // A 1 by 1 size imposed on the child from outside the editor.
  xcb_configure_window(host->connection(), child, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, tiny);
  pump();
  pump();
  int w = 0, h = 0;
  host->geometry(child, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(200, 100));
  EXPECT_EQ(shown(), image());
}

// A keyboard map loaded while the window is open is the one typed with, characters beyond
// the first 65,536 included.
TEST_F(Window, TypingFollowsAKeyboardMapLoadedLater) {
  std::string error;
  auto hand = vexlotest::Hand::create(
      [&](double ms) {
        for (double t = 0; t < ms; t += 5) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          win->OnFrameTimer();
        }
      },
      error);
  ASSERT_TRUE(hand) << error;
  xcb_connection_t* c = host->connection();
  const xcb_setup_t* setup = xcb_get_setup(c);
  // Keycodes run from min_keycode to max_keycode inclusive, each row holding keysyms_per_keycode
  // symbols.
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  auto* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, static_cast<uint8_t>(first), static_cast<uint8_t>(count)), nullptr);
  ASSERT_TRUE(map);
  const int per = map->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  uint8_t spare = 0;  // a key the map leaves without symbols
  // The search runs from the highest keycode down and stops at the first row of all zeros.
  for (int k = count - 1; k >= 0 && !spare; --k)
    if (std::all_of(syms + k * per, syms + (k + 1) * per, [](xcb_keysym_t s) { return s == 0; }))
      spare = static_cast<uint8_t>(first + k);
  free(map);
  ASSERT_NE(spare, 0);
  auto setKey = [&](xcb_keysym_t sym) {
    std::vector<xcb_keysym_t> row(static_cast<size_t>(per), 0);
    row[0] = sym;
    // Rewrites that one keycode's row with only its first symbol set. The wait then drives frame
    // ticks every 5 ms for 30 ms so the window handles the change.
    xcb_change_keyboard_mapping(c, 1, spare, static_cast<uint8_t>(per), row.data());
    host->sync();
    hand->wait(30);
  };

  g.CreateTextEntry(*rec, IText(14.f), IRECT(20, 20, 120, 40), "");
  pump();
  for (xcb_keysym_t sym : {xcb_keysym_t{XKB_KEY_odiaeresis}, xcb_keysym_t{0x101F600}}) {  // o with diaeresis, then U+1F600
    setKey(sym);
    hand->keyDown(spare);
    hand->keyUp(spare);
    hand->wait(30);
  }
  // Returns the spare key to having no symbols before Return is typed through the normal map.
  setKey(0);
  hand->key(XKB_KEY_Return);
  EXPECT_EQ(rec->entered, "\xC3\xB6\xF0\x9F\x98\x80");
}

TEST_F(Window, AParentThatIsNoWindowFailsWithAReason) {
  // Each parent must be refused, with an error containing "does not exist" and no platform left
  // attached to the editor.
  for (uint32_t parent : {0u, 0x1FFFFFu, child + 1000u}) {
    std::string error;
    FakeDelegate d;
    IGraphics other(d, 50, 50);
    EXPECT_FALSE(IGraphicsX11::Create(other, parent, error)) << parent;
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_EQ(other.GetPlatform(), nullptr);
  }
}

}  // namespace
