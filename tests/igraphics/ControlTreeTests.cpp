// The control tree: frames, mouse dispatch as a host delivers it, resizing.
#include <gtest/gtest.h>

#include "IControls.h"
#include "IPopupMenuControl.h"
#include "TestSupport.h"

using namespace gtest_support;

namespace {

struct Tree : ::testing::Test {
  FakeDelegate dlg;
  IGraphics g{dlg, 200, 100, 60, 1.f};
  ProbeControl* back = nullptr;
  ProbeControl* low = nullptr;
  ProbeControl* high = nullptr;

  void SetUp() override {
    back = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(IRECT(0, 0, 200, 100), COLOR_BLACK)));
    back->SetIgnoreMouse(true);
    low = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(IRECT(10, 10, 110, 90), IColor(255, 255, 0, 0), 0), 7));
    high = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(IRECT(60, 10, 160, 90), IColor(255, 0, 0, 255), 2)));
    g.OnFrame();
  }
};

TEST_F(Tree, FrameAsksEachControlOnceAndDrawsOnlyWhatIsDirtyClippedToItsBounds) {
  EXPECT_EQ(back->dirtyAsks, 1);
  EXPECT_EQ(low->draws, 1);

  EXPECT_FALSE(g.OnFrame());  // nothing dirty: nothing drawn
  EXPECT_EQ(low->dirtyAsks, 2);
  EXPECT_EQ(high->dirtyAsks, 2);
  EXPECT_EQ(low->draws, 1);

  // A control that paints beyond its bounds is clipped to them; what lies
  // under it is drawn again first, so the overlap shows the topmost control.
  low->paintArea = IRECT(0, 0, 200, 100);
  low->color = IColor(255, 0, 255, 0);
  low->SetDirty(false);
  EXPECT_TRUE(g.OnFrame());
  EXPECT_EQ(low->dirtyAsks, 3);
  EXPECT_EQ(channel(pixelAt(g, 30, 50), 8), 255);   // inside low: green
  EXPECT_EQ(channel(pixelAt(g, 5, 50), 8), 0);      // outside low: untouched
  EXPECT_EQ(channel(pixelAt(g, 170, 50), 8), 0);
  EXPECT_EQ(channel(pixelAt(g, 80, 50), 0), 255);   // under high: still blue
  EXPECT_EQ(back->draws, 2);                        // redrawn beneath the dirty area
  EXPECT_FALSE(low->IsDirty());
}

TEST_F(Tree, TagsAndParametersFindTheirControls) {
  EXPECT_EQ(g.GetControlWithTag(7), low);
  EXPECT_EQ(g.GetControlWithTag(8), nullptr);
  int found = 0;
  g.ForControlWithParam(2, [&](IControl& c) { found += &c == high; });
  EXPECT_EQ(found, 1);
  // Attaching reads the parameter's value; the delegate's changes are shown without echo.
  EXPECT_DOUBLE_EQ(high->GetValue(), 1.0);
  g.SendParameterValueFromDelegate(0, 4.0, false);
  EXPECT_DOUBLE_EQ(low->GetValue(), 0.7);
  g.SendControlValueFromDelegate(7, 0.25);
  EXPECT_DOUBLE_EQ(low->GetValue(), 0.25);
  const int block[3] = {1, 2, 3};
  g.SendControlMsgFromDelegate(7, 0, sizeof block, block);
  g.SendControlMsgFromDelegate(99, 0, sizeof block, block);  // no such tag: dropped
  EXPECT_EQ(low->messages, 1);
  EXPECT_TRUE(dlg.log.empty());
}

TEST_F(Tree, PressCapturesTheTopmostControlUntilReleaseInsideOneGesture) {
  g.OnMouseDown(80, 50, IMouseMod(true));        // both overlap here: the later one wins
  g.OnMouseDrag(190, 95, 110, 45, IMouseMod(true));  // outside every control: still captured
  g.OnMouseUp(190, 95, IMouseMod(true));
  EXPECT_EQ(high->events, (std::vector<std::string>{"down 80,50", "drag 190,95", "up 190,95"}));
  EXPECT_TRUE(low->events.empty());
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"begin 2", "end 2"}));
  EXPECT_EQ(g.GetCapturedControl(), nullptr);

  dlg.log.clear();
  g.OnMouseWheel(20, 50, IMouseMod(), 1.f);
  g.OnMouseDblClick(20, 50, IMouseMod(true));
  g.OnMouseUp(20, 50, IMouseMod(true));
  EXPECT_EQ(low->events, (std::vector<std::string>{"wheel 20,50", "dbl 20,50", "up 20,50"}));
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"begin 0", "end 0", "begin 0", "end 0"}));
}

TEST_F(Tree, RightClickOnAParameterControlOpensTheHostMenuInstead) {
  g.OnMouseDown(20, 50, IMouseMod(false, true));
  g.OnMouseUp(20, 50, IMouseMod(false, true));
  EXPECT_TRUE(low->events.empty());
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"menu 0"}));

  // Without a parameter the control gets the right click itself.
  auto* plain = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(IRECT(170, 0, 200, 30), COLOR_WHITE)));
  g.OnMouseDown(180, 10, IMouseMod(false, true));
  EXPECT_EQ(plain->events, (std::vector<std::string>{"down 180,10"}));
}

TEST_F(Tree, HiddenAndMouseIgnoringControlsLetClicksThrough) {
  high->Hide(true);
  g.OnMouseDown(80, 50, IMouseMod(true));
  g.OnMouseUp(80, 50, IMouseMod(true));
  EXPECT_EQ(low->events.size(), 2u);
  EXPECT_EQ(g.GetMouseControl(5, 5), nullptr);  // only the backdrop, which ignores the mouse
}

TEST_F(Tree, MouseOverAndOutFollowThePointerWhenEnabled) {
  g.OnMouseOver(20, 50, IMouseMod());
  EXPECT_TRUE(low->events.empty());  // mouse-over is off until enabled
  g.EnableMouseOver(true);
  g.OnMouseOver(20, 50, IMouseMod());
  g.OnMouseOver(30, 50, IMouseMod());
  g.OnMouseOver(150, 50, IMouseMod());
  g.OnMouseOut();
  EXPECT_EQ(low->events, (std::vector<std::string>{"over 20,50", "over 30,50", "out"}));
  EXPECT_EQ(high->events, (std::vector<std::string>{"over 150,50", "out"}));
  EXPECT_FALSE(low->GetMouseIsOver());
}

TEST_F(Tree, ResizeAsksTheDelegateAndKeepsTheScaleInItsLimits) {
  g.SetScaleConstraints(0.5f, 2.f);
  g.Resize(200, 100, 3.f);
  EXPECT_FLOAT_EQ(g.GetDrawScale(), 2.f);
  EXPECT_EQ(g.WindowHeight(), 200);
  EXPECT_EQ(g.NPlatformResizes(), 1);
  EXPECT_EQ(g.PixelWidth(), 200);  // the image is made anew by the next frame
  EXPECT_TRUE(g.OnFrame());
  EXPECT_EQ(g.PixelWidth(), 400);

  dlg.constrain = [](int& w, int& h) {
    bool ok = w == 200 && h == 150;
    w = 200;
    h = 150;
    return ok;
  };
  g.Resize(300, 300, 1.f, false);
  EXPECT_EQ(g.Width(), 200);
  EXPECT_EQ(g.Height(), 150);
  g.OnFrame();
  EXPECT_EQ(g.PixelHeight(), 150);
  EXPECT_EQ(g.NPlatformResizes(), 1);

  g.SetScreenScale(2.f);
  EXPECT_EQ(g.PixelWidth(), 400);
  EXPECT_EQ(g.PixelHeight(), 300);
  EXPECT_TRUE(g.OnFrame());  // a new image is drawn whole
  EXPECT_EQ(channel(g.GetPixel(20 * 2 + 1, 50 * 2 + 1), 16), 255);
}

TEST_F(Tree, CornerResizerScalesTheEditorAndFollowsItsCorner) {
  g.AttachCornerResizer(16.f);
  IControl* r = g.GetControl(g.NControls() - 1);
  EXPECT_EQ(r->GetRECT(), IRECT(184, 84, 200, 100));
  g.OnMouseDown(192, 92, IMouseMod(true));
  g.OnMouseDrag(212, 92, 20, 0, IMouseMod(true));  // the corner keeps the editor's proportions
  EXPECT_FLOAT_EQ(g.GetDrawScale(), 1.f);
  g.OnMouseDrag(211.2f, 101.2f, 0, 9.2f, IMouseMod(true));
  g.OnMouseUp(211.2f, 101.2f, IMouseMod(true));
  EXPECT_NEAR(g.GetDrawScale(), 1.1f, 1e-6);
  dlg.constrain = nullptr;
  g.Resize(200, 140, 1.1f);
  EXPECT_EQ(r->GetRECT(), IRECT(184, 124, 200, 140));
}

TEST(Control, ValuesStayInRangeAndTriggeredEditsReachTheHost) {
  FakeDelegate dlg;
  IGraphics g(dlg, 50, 50);
  auto* c = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(IRECT(0, 0, 50, 50), COLOR_WHITE, 1)));
  c->SetValue(std::nan(""));
  EXPECT_DOUBLE_EQ(c->GetValue(), 0.0);
  c->SetValue(7.0);
  EXPECT_DOUBLE_EQ(c->GetValue(), 1.0);
  c->SetValue(-std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(c->GetValue(), 0.0);
  c->SetValue(0.5);
  c->SetDirty(false);
  EXPECT_TRUE(dlg.log.empty());
  c->SetDirty(true);
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"send 1 0.5"}));
  EXPECT_EQ(dlg.params[1].Value(), 1.0);
  c->SetValueToDefault();
  EXPECT_DOUBLE_EQ(c->GetValue(), 0.0);
}

}  // namespace

namespace {

struct WindowDelegate : FakeDelegate {
  void OnUIOpen() override { log.push_back("open"); }
  void OnUIClose() override { log.push_back("close"); }
};

TEST(Window, OpeningAndClosingReachTheDelegateOnceAndCloseFreesTheControls) {
  WindowDelegate dlg;
  IGraphics g(dlg, 50, 50);
  g.AttachControl(new ProbeControl(IRECT(0, 0, 50, 50), COLOR_WHITE), 3);
  g.OpenWindow();
  g.OpenWindow();
  g.CloseWindow();
  g.CloseWindow();
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"open", "close"}));
  EXPECT_EQ(g.NControls(), 0);
  EXPECT_EQ(g.GetControlWithTag(3), nullptr);
}

// Opens its menu on a press; its release then does what the case asks of the menu.
struct MenuButton : ProbeControl {
  enum Release { kLeavesIt, kClosesIt, kOpensAnother, kOpensItAnew };
  MenuButton(const IRECT& r, Release release) : ProbeControl(r, COLOR_WHITE), release(release) {
    for (const char* row : {"one", "two", "three"}) menu.AddItem(row);
    other.AddItem("elsewhere");
    other.AddItem("else");
  }
  void OnMouseDown(float, float, const IMouseMod&) override { GetUI()->CreatePopupMenu(*this, menu, GetRECT()); }
  void OnMouseUp(float, float, const IMouseMod&) override {
    if (release == kClosesIt) GetUI()->SelectPopupMenuItem(-1);
    if (release == kOpensAnother) GetUI()->CreatePopupMenu(*this, other, GetRECT());
    if (release == kOpensItAnew) {
      menu.Clear();
      menu.AddItem("fresh");
      menu.AddItem("rows");
      GetUI()->CreatePopupMenu(*this, menu, GetRECT());
    }
  }
  Release release;
  IPopupMenu menu, other;
};

// A press that opens a menu and moves onto a row chooses it on release, unless the control's own
// release closed that menu or put another in its place: the user never saw those rows.
TEST(Menus, AReleaseChoosesOnlyFromTheMenuThePressOpened) {
  const struct {
    MenuButton::Release release;
    int chosen;     // what the control was told; -2 dismissed, -100 nothing
    int openItems;  // rows of the menu left open, 0 none
  } cases[] = {
      {MenuButton::kLeavesIt, 1, 0},
      {MenuButton::kClosesIt, -2, 0},
      {MenuButton::kOpensAnother, -100, 2},
      {MenuButton::kOpensItAnew, -100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    FakeDelegate dlg;
    IGraphics g(dlg, 200, 100);
    auto* button = static_cast<MenuButton*>(g.AttachControl(new MenuButton(IRECT(0, 0, 40, 20), c.release)));
    g.OnMouseDown(10, 10, IMouseMod(true));
    ASSERT_TRUE(g.IsPopupMenuOpen());
    const IRECT two = g.GetPopupMenuControl()->RowRect(1);
    g.OnMouseDrag(two.MW(), two.MH(), two.MW() - 10, two.MH() - 10, IMouseMod(true));
    g.OnMouseUp(two.MW(), two.MH(), IMouseMod(true));
    EXPECT_EQ(button->chosen, c.chosen);
    EXPECT_EQ(g.IsPopupMenuOpen() ? g.GetOpenPopupMenu()->NItems() : 0, c.openItems);
  }
}

// Closing deletes the controls, so what they were told is written where it outlives them.
struct Witness : ProbeControl {
  Witness(const IRECT& r, std::vector<std::string>& log) : ProbeControl(r, COLOR_WHITE), log(log) {}
  ~Witness() override { log.push_back("gone"); }
  void OnPopupMenuSelection(IPopupMenu* m, int) override {
    log.push_back(m ? "menu " + std::to_string(m->GetChosenItemIdx()) : "menu none");
  }
  void OnTextEntryCompletion(const char* s, int) override { log.push_back(std::string("entry ") + s); }
  std::vector<std::string>& log;
};

TEST(Window, ClosingMidDragEndsTheGestureAndDismissesMenuAndTextEntry) {
  WindowDelegate dlg;
  IGraphics g(dlg, 100, 50);
  auto* knob = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(IRECT(0, 0, 50, 50), COLOR_WHITE, 1)));
  auto* other = static_cast<Witness*>(g.AttachControl(new Witness(IRECT(50, 0, 100, 50), dlg.log)));
  IPopupMenu menu;
  menu.AddItem("one");
  g.OpenWindow();
  g.OnMouseDown(10, 10, IMouseMod(true));
  g.OnMouseDrag(10, 5, 0, -5, IMouseMod(true));
  g.CreatePopupMenu(*other, menu, IRECT());
  g.CreateTextEntry(*other, IText(), IRECT(50, 0, 100, 20), "typed");
  ASSERT_EQ(g.GetCapturedControl(), knob);

  g.CloseWindow();
  // The host hears the end of the edit it saw begin; the dismissed menu reports no choice,
  // and the text entry is dropped rather than committed; all before the controls go.
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"open", "begin 1", "menu none", "end 1", "close", "gone"}));
  EXPECT_EQ(g.GetCapturedControl(), nullptr);
  EXPECT_FALSE(g.IsPopupMenuOpen());
}

}  // namespace
