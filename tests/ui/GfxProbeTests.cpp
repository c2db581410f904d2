// Whether the editor can open at all: the display check, the test switch,
// the once-per-process notice and the breadcrumbs of failed openings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "EditorFixture.h"
#include "GfxProbe.h"
#include "ServiceState.h"
#include "UserNotice.h"
#include "X11Display.h"

using namespace vexlotest;

namespace {

// Counts the notices, and starts every test from a process that has probed nothing.
struct Probe : ::testing::Test {
  int notices = 0;
  std::vector<std::string> messages;
  void SetUp() override {
    unsetenv("ZEMBRAKT_GFX_TEST");
    resetGfxProbeForTesting();
    clearCrumbs();
    os::setUserNoticeHookForTesting([this](const std::string&, const std::string& message) {
      ++notices;
      messages.push_back(message);
    });
  }
  void TearDown() override {
    os::setUserNoticeHookForTesting(nullptr);
    unsetenv("ZEMBRAKT_GFX_TEST");
    resetGfxProbeForTesting();
  }
};

TEST_F(Probe, DisplayNamesAreCheckedWithoutConnecting) {
  offscreen::StandInDisplay display;  // display 0 has its socket, no other does
  ASSERT_TRUE(display.ready());
  const std::string dir = os::x11SocketDir();
  struct Case {
    const char* name;
    bool ok;
    std::string detail;
  };
  const Case cases[] = {
      {":0", true, "X11"},
      {"unix:0.0", true, "X11"},
      {":1", false, "no X11 socket " + dir + "/X1"},
      {"far.example:0", true, "X11"},  // another machine's display is only named
      {"[::1]:3.1", true, "X11"},
      {nullptr, false, "DISPLAY is not set"},
      {"", false, "DISPLAY is not set"},
      {"screen", false, "DISPLAY=screen is not a display name"},
      {":", false, "DISPLAY=: is not a display name"},
      {":0.", false, "DISPLAY=:0. is not a display name"},
      {":x", false, "DISPLAY=:x is not a display name"},
  };
  for (const Case& c : cases) {
    const os::DisplayCheck r = os::checkX11Display(c.name);
    EXPECT_EQ(r.ok, c.ok) << (c.name ? c.name : "(unset)");
    EXPECT_EQ(r.detail, c.detail) << (c.name ? c.name : "(unset)");
  }
}

TEST_F(Probe, TheTestSwitchKeepsEveryEditorClosedWithOneNoticePerProcess) {
  offscreen::StandInDisplay display;
  setenv("ZEMBRAKT_GFX_TEST", "probe", 1);
  // The service folds a repeated crumb into one, so each opening is looked at on its own.
  int noUi = 0;
  {
    vexlotest::OpenEditor a(1.f, "", false), b(1.f, "", false);
    for (int i = 0; i < 2; ++i) {
      for (offscreen::Editor* e : {&a.e, &b.e}) {
        clearCrumbs();
        EXPECT_FALSE(e->open());
        EXPECT_FALSE(e->isOpen());
        const std::vector<std::string> crumbs = crumbTexts();
        noUi += static_cast<int>(std::count(crumbs.begin(), crumbs.end(),
                                            "no ui: test switch ZEMBRAKT_GFX_TEST=probe (X11)"));
      }
    }
    a.e.plug().diagnosticsContext();
  }
  EXPECT_EQ(noUi, 4);
  EXPECT_EQ(notices, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("VEXLO-EQ cannot show its window on this machine: test switch ZEMBRAKT_GFX_TEST=probe (X11)."),
            std::string::npos);
  EXPECT_EQ(stateEntry("gfx"), "test switch ZEMBRAKT_GFX_TEST=probe (X11)");
}

TEST_F(Probe, OtherValuesOfTheSwitchChangeNothing) {
  offscreen::StandInDisplay display;
  for (const char* value : {"Probe", "probe ", "1", ""}) {
    setenv("ZEMBRAKT_GFX_TEST", value, 1);
    resetGfxProbeForTesting();
    vexlotest::OpenEditor editor;
    EXPECT_TRUE(editor.opened) << '"' << value << '"';
    editor.e.plug().diagnosticsContext();
    EXPECT_EQ(stateEntry("gfx"), "X11");
  }
  EXPECT_EQ(notices, 0);
}

TEST_F(Probe, WithoutADisplayTheEditorStaysClosedAndAudioGoesOn) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  {
    vexlotest::OpenEditor editor(1.f, "", false);
    unsetenv("DISPLAY");
    EXPECT_FALSE(editor.e.open());
    // The instance itself is untouched: its idle work runs and its state is whole.
    editor.e.plug().OnIdleTick();
    EXPECT_EQ(stateEntry("ui"), "closed");
    EXPECT_EQ(stateEntry("gfx"), "no X display (DISPLAY is not set)");
    EXPECT_EQ(editor.e.plug().SerializeState().size(), 39u * 8 + 4);
  }
  if (old) setenv("DISPLAY", saved.c_str(), 1);
  const std::vector<std::string> crumbs = crumbTexts();
  EXPECT_NE(std::find(crumbs.begin(), crumbs.end(), "no ui: no X display (DISPLAY is not set)"), crumbs.end());
  EXPECT_EQ(notices, 1);
}

// A window the host could not give, or one on a screen whose visual cannot be
// drawn on: a crumb at every opening, one notice of each kind per process.
TEST_F(Probe, AWindowTheHostCouldNotGiveOrDrawLeavesACrumbEachTimeAndOneNoticeEachKind) {
  vexlotest::OpenEditor a(1.f, "", false), b(1.f, "", false);
  struct Case {
    void (VXLEQ::*report)(const char*);
    const char* why;
    const char* crumb;
  };
  const Case cases[] = {
      {&VXLEQ::OnEditorAttachFailed, "the host offers no run loop",
       "no ui: no host window (the host offers no run loop)"},
      {&VXLEQ::OnEditorAttachFailed, "parent window 2097151 does not exist",
       "no ui: no host window (parent window 2097151 does not exist)"},
      {&VXLEQ::OnEditorCannotDraw, "8-bit PseudoColor",
       "no ui: the display's visual cannot be drawn (8-bit PseudoColor)"},
  };
  for (const Case& c : cases) {
    for (offscreen::Editor* e : {&a.e, &b.e}) {
      clearCrumbs();
      (e->plug().*c.report)(c.why);
      const std::vector<std::string> crumbs = crumbTexts();
      EXPECT_NE(std::find(crumbs.begin(), crumbs.end(), c.crumb), crumbs.end()) << c.why;
    }
  }
  EXPECT_EQ(notices, 2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("cannot show its window on this machine: no host window "
                             "(the host offers no run loop)"),
            std::string::npos);
  EXPECT_NE(messages[1].find("cannot show its window on this machine: the display's visual cannot be drawn "
                             "(8-bit PseudoColor). The plugin still processes audio"),
            std::string::npos)
      << messages[1];
  EXPECT_NE(messages[1].find("A screen of 15 bits per pixel or more (TrueColor) shows it."), std::string::npos);
}

TEST_F(Probe, ADrawingContextThatDidNotStartLeavesAnEmptyWindow) {
  offscreen::StandInDisplay display;
  for (int opening = 0; opening < 2; ++opening) {
    vexlotest::OpenEditor editor(1.f, "", false);
    VXLEQ& plug = editor.e.plug();
    auto make = plug.mMakeGraphicsFunc;
    plug.mMakeGraphicsFunc = [make] {
      iplug::igraphics::IGraphics* g = make();
      if (g) g->SetDrawContextAvailable(false);
      return g;
    };
    ASSERT_TRUE(editor.e.open());
    EXPECT_EQ(editor.e.graphics().NControls(), 0);
    EXPECT_TRUE(plug.gainKnobList().empty());
  }
  EXPECT_EQ(notices, 1);
  int noVg = 0;
  for (const std::string& c : crumbTexts())
    noVg += c == "no vg: the drawing library could not start on this display (X11)";
  EXPECT_EQ(noVg, 2);
}

}  // namespace
