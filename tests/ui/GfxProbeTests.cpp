// Whether the editor can open at all: the display check, the test switch,
// the once-per-process notice and the breadcrumbs of failed openings.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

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

// A display that listens only on its abstract socket, as a sandbox that
// shares the network but not /tmp/.X11-unix sees it: a number high enough
// that no server of this machine uses it, whose file does not exist.
struct AbstractDisplay {
  int listener = -1;
  int number = -1;
  std::vector<int> waiting;  // connections the listener never accepts
  explicit AbstractDisplay(int backlog) {
    const std::string dir = os::x11SocketDir();
    for (int n = 40000 + static_cast<int>(getpid() % 1000) * 20; n < 65000 && listener < 0; ++n) {
      struct stat st{};
      if (stat((dir + "/X" + std::to_string(n)).c_str(), &st) == 0) continue;
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      sockaddr_un addr{};
      const socklen_t len = address(n, addr);
      if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && listen(fd, backlog) == 0) {
        listener = fd;
        number = n;
      } else {
        close(fd);
      }
    }
  }
  ~AbstractDisplay() {
    for (int fd : waiting) close(fd);
    if (listener >= 0) close(listener);
  }
  AbstractDisplay(const AbstractDisplay&) = delete;
  AbstractDisplay& operator=(const AbstractDisplay&) = delete;
  // The abstract name libxcb tries for display n: the socket file's path after a NUL.
  static socklen_t address(int n, sockaddr_un& addr) {
    const std::string name = os::x11SocketDir() + "/X" + std::to_string(n);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  }
  // Connects until the listener's queue is full.
  bool fillQueue() {
    sockaddr_un addr{};
    const socklen_t len = address(number, addr);
    for (int i = 0; i < 64; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const bool full = errno == EAGAIN;
        close(fd);
        return full;
      }
      waiting.push_back(fd);
    }
    return false;
  }
  std::string display() const { return std::string(":") + std::to_string(number); }
};

TEST_F(Probe, ALocalDisplayMayListenOnItsAbstractSocketAlone) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  std::string closedDisplay;
  {
    AbstractDisplay listening(8);
    ASSERT_GE(listening.listener, 0);
    setenv("DISPLAY", listening.display().c_str(), 1);
    const GfxProbe p = probeDisplay();
    EXPECT_TRUE(p.ok) << p.reason << " (" << p.detail << ")";
    EXPECT_EQ(p.detail, "X11");
    closedDisplay = listening.display();
  }
  // Neither the file nor a listener: still refused.
  setenv("DISPLAY", closedDisplay.c_str(), 1);
  const GfxProbe gone = probeDisplay();
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.detail, "no X11 socket " + os::x11SocketDir() + "/X" + closedDisplay.substr(1));
  {
    // A server too busy to take the connection is still there, and the probe does not wait for it.
    AbstractDisplay busy(0);
    ASSERT_GE(busy.listener, 0);
    ASSERT_TRUE(busy.fillQueue());
    setenv("DISPLAY", busy.display().c_str(), 1);
    auto answer = std::async(std::launch::async, [] { return probeDisplay(); });
    // Only a guard against hanging the run: a probe that waits would wait for good.
    const bool returned = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) {  // closing the listener wakes a probe stuck in connect
      close(busy.listener);
      busy.listener = -1;
    }
    EXPECT_TRUE(returned);
    EXPECT_TRUE(answer.get().ok);
  }
  if (old) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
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
