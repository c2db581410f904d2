// Film-strip controls driven through the graphics layer's mouse dispatch,
// with the host gestures and edits each gesture sends.
#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "FilmControl.h"

using namespace iplug::igraphics;

namespace {

// Rows of skinTable, which also select the matching control through film(); each row's param field
// names the parameter that control edits.
constexpr int kBassFreqKnob = 0, kBassGainKnob = 1, kLeftInLamp = 22, kCharacterStrip = 26, kCleanStrip = 27,
              kDisplayStrip = 28, kLeftBassMult = 29, kLeftBassShape = 30, kRightBassMult = 35;

// Members are initialised in declaration order, so editor must come first: p and g are references
// into it.
struct Film : ::testing::Test {
  vexlotest::OpenEditor editor;
  offscreen::Editor& p = editor.e;
  IGraphics& g = p.graphics();
  // Two constructor flags: the first marks a left press, the second a right press.
  const IMouseMod left{true};
  const IMouseMod right{false, true};

  const SkinRow& row(int r) { return skinTable[r]; }
  float cx(int r) { return row(r).centre.x; }
  float cy(int r) { return row(r).centre.y; }
  int pos(int r) { return p.film(r).currentPosition(); }
  void click(float x, float y, const IMouseMod& m) {
    g.OnMouseDown(x, y, m);
    g.OnMouseUp(x, y, m);
  }
  // Offsets are measured from the row's centre, the pivot around which levers choose by zone.
  void press(int r, float dx, float dy) { g.OnMouseDown(cx(r) + dx, cy(r) + dy, left); }
  // Sends only a vertical movement from the centre; a negative dY is upward and raises a knob.
  void drag(int r, float dY) { g.OnMouseDrag(cx(r), cy(r), 0, dY, left); }
  void release(int r) { g.OnMouseUp(cx(r), cy(r), left); }
  // Puts a control at a position as the host would.
  void setPos(int r, int k) { p.setParam(row(r).param, param(row(r).param).GetMin() + k); }
  const iplug::IParam& param(int i) { return *p.plug().GetParam(i); }
  std::vector<std::string> log() { return p.hostLog(); }
  // The right panel edits its own parameters: nothing is copied to the left.
  void SetUp() override {
    ASSERT_TRUE(editor.opened);
    // Unlinks the channels so each edit touches only the named parameter, as the exact logs
    // expect.
    p.setParam(kLinkChannels, 0);
  }
};

TEST_F(Film, KnobStepsOncePerTenUnitsAndKeepsTheRemainder) {
  // The gain knob starts at 10. A drag of -25 makes two steps and keeps 5; the next -5 reaches 10
  // units, a third step, 13. There is one send per drag event: 12 of 20 gives 0.6, 13 gives 0.65.
  ASSERT_EQ(pos(kBassGainKnob), 10);
  press(kBassGainKnob, 0, 0);
  drag(kBassGainKnob, -25);  // two steps, 5 kept
  EXPECT_EQ(pos(kBassGainKnob), 12);
  drag(kBassGainKnob, -5);
  EXPECT_EQ(pos(kBassGainKnob), 13);
  release(kBassGainKnob);
  EXPECT_EQ(param(2).Value(), 3.0);
  EXPECT_EQ(log(), (std::vector<std::string>{"begin 2", "send 2 0.6", "send 2 0.65", "end 2"}));
}

TEST_F(Film, KnobAtItsEndSendsNothingYetWearsOffTheTravel) {
  // At the top, 20, the -30 of upward travel is not stored, so +10 straight away steps down to 19,
  // sent as 0.95.
  setPos(kBassGainKnob, 20);
  press(kBassGainKnob, 0, 0);
  drag(kBassGainKnob, -30);
  EXPECT_EQ(pos(kBassGainKnob), 20);
  drag(kBassGainKnob, 10);  // straight back down: one step, no dead travel
  EXPECT_EQ(pos(kBassGainKnob), 19);
  release(kBassGainKnob);
  EXPECT_EQ(log(), (std::vector<std::string>{"begin 2", "send 2 0.95", "end 2"}));
}

TEST_F(Film, KnobWheelAndDoubleClick) {
  // Eight positions. Wheel +1 moves 3 to 4 (4/7 = 0.571429); -2 moves one step only, to 3
  // (0.428571). A zero wheel and a plain click each log an empty begin and end; the double click
  // sends the default, 0.
  setPos(kBassFreqKnob, 3);
  g.OnMouseWheel(cx(kBassFreqKnob), cy(kBassFreqKnob), IMouseMod(), 1.f);
  EXPECT_EQ(pos(kBassFreqKnob), 4);
  g.OnMouseWheel(cx(kBassFreqKnob), cy(kBassFreqKnob), IMouseMod(), -2.f);
  g.OnMouseWheel(cx(kBassFreqKnob), cy(kBassFreqKnob), IMouseMod(), 0.f);
  EXPECT_EQ(pos(kBassFreqKnob), 3);
  click(cx(kBassFreqKnob), cy(kBassFreqKnob), left);  // a plain click on a knob does nothing
  g.OnMouseDblClick(cx(kBassFreqKnob), cy(kBassFreqKnob), left);
  g.OnMouseUp(cx(kBassFreqKnob), cy(kBassFreqKnob), left);
  EXPECT_EQ(pos(kBassFreqKnob), 0);  // back to its default
  EXPECT_EQ(log(), (std::vector<std::string>{"begin 1", "send 1 0.571429", "end 1", "begin 1", "send 1 0.428571",
                                               "end 1", "begin 1", "end 1", "begin 1", "end 1", "begin 1", "send 1 0",
                                               "end 1"}));
}

TEST_F(Film, LeverPressesChooseByZoneAroundThePivot) {
  struct Case {
    int row, start;
    float dx, dy;
    int expect;
    const char* what;
  };
  // Beyond 16 units from the pivot the zone chooses directly; at exactly 16 the press is pending
  // and the release cycles instead. Each case changes the position once, so the log holds begin,
  // one send and end.
  const Case cases[] = {
      {kLeftBassMult, 0, 0, -20, 2, "above the pivot: up"},
      {kLeftBassMult, 2, 0, 20, 0, "below the pivot: down"},
      {kLeftBassMult, 0, -16, -20, 1, "left side zone wins over above"},
      {kRightBassMult, 0, -16, -20, 2, "the right lever has no left side zone"},
      {kRightBassMult, 0, 16, 5, 1, "right side zone"},
      {kLeftBassMult, 0, 0, -16, 1, "exactly 16 above: pending, the release cycles"},
      {kLeftBassMult, 2, 0, 16, 0, "exactly 16 below: pending, cycles 2 to 0"},
      {kLeftBassShape, 1, 0, -20, 0, "two positions: above is 0"},
      {kLeftBassShape, 0, 0, 20, 1, "two positions: below is 1"},
      {kLeftBassShape, 0, 0, 16, 1, "two positions: pending toggles"},
      {kLeftBassShape, 1, 0, -5, 0, "two positions: pending toggles back"},
  };
  for (const Case& c : cases) {
    setPos(c.row, c.start);
    p.clearHostLog();
    press(c.row, c.dx, c.dy);
    // Releases at the press's own offset, so it lands in the same zone.
    g.OnMouseUp(cx(c.row) + c.dx, cy(c.row) + c.dy, left);
    EXPECT_EQ(pos(c.row), c.expect) << c.what;
    int param = row(c.row).param;
    ASSERT_EQ(log().size(), 3u) << c.what;
    EXPECT_EQ(log().front(), "begin " + std::to_string(param)) << c.what;
    EXPECT_EQ(log().back(), "end " + std::to_string(param)) << c.what;
  }
}

TEST_F(Film, LeverDeadZoneDragStepsAfterSixUnitsAndThenTheReleaseDoesNothing) {
  setPos(kLeftBassMult, 0);
  press(kLeftBassMult, 0, 0);
  // A pending press: -4 stays under six units, so the release cycles 0 to 1. Next, -7 steps 1 to 2
  // and the release then changes nothing.
  drag(kLeftBassMult, -4);
  EXPECT_EQ(pos(kLeftBassMult), 0);
  release(kLeftBassMult);
  EXPECT_EQ(pos(kLeftBassMult), 1);  // the release cycled it

  press(kLeftBassMult, 0, 0);
  drag(kLeftBassMult, -7);
  EXPECT_EQ(pos(kLeftBassMult), 2);
  release(kLeftBassMult);
  EXPECT_EQ(pos(kLeftBassMult), 2);

  setPos(kLeftBassShape, 0);
  press(kLeftBassShape, 0, 0);
  drag(kLeftBassShape, 7);  // dragged down: the two-position lever goes down
  drag(kLeftBassShape, 7);  // already at its end
  release(kLeftBassShape);
  EXPECT_EQ(pos(kLeftBassShape), 1);

  // A press 20 above the pivot chooses up, 2, and the drag of 30 that follows is ignored.
  press(kLeftBassMult, 0, -20);  // a direct choice does not follow drags
  drag(kLeftBassMult, 30);
  release(kLeftBassMult);
  EXPECT_EQ(pos(kLeftBassMult), 2);
}

TEST_F(Film, WheelTurnsLeversAndLamps) {
  // A positive wheel turn moves a lever up: the two-position lever from 1 to 0, the three-position
  // one from 0 to 1. The lamp stays at 1 on +1 and goes to 0 on -1.
  setPos(kLeftBassShape, 1);
  g.OnMouseWheel(cx(kLeftBassShape), cy(kLeftBassShape), IMouseMod(), 1.f);
  EXPECT_EQ(pos(kLeftBassShape), 0);
  setPos(kLeftBassMult, 0);
  g.OnMouseWheel(cx(kLeftBassMult), cy(kLeftBassMult), IMouseMod(), 1.f);
  EXPECT_EQ(pos(kLeftBassMult), 1);
  ASSERT_EQ(pos(kLeftInLamp), 1);
  g.OnMouseWheel(cx(kLeftInLamp), cy(kLeftInLamp), IMouseMod(), 1.f);
  EXPECT_EQ(pos(kLeftInLamp), 1);
  g.OnMouseWheel(cx(kLeftInLamp), cy(kLeftInLamp), IMouseMod(), -1.f);
  EXPECT_EQ(pos(kLeftInLamp), 0);
}

TEST_F(Film, LampTogglesOnPressAndAgainOnTheSecondClickOfADoubleClick) {
  float x = cx(kLeftInLamp), y = cy(kLeftInLamp);
  // The lamp toggles on the press, 1 to 0, and toggles back on the second press of the double
  // click, each in its own gesture on parameter 17.
  g.OnMouseDown(x, y, left);
  EXPECT_EQ(pos(kLeftInLamp), 0);
  g.OnMouseUp(x, y, left);
  g.OnMouseDblClick(x, y, left);
  g.OnMouseUp(x, y, left);
  EXPECT_EQ(pos(kLeftInLamp), 1);
  EXPECT_EQ(log(), (std::vector<std::string>{"begin 17", "send 17 0", "end 17", "begin 17", "send 17 1", "end 17"}));
}

// A press of the other button while a control is held goes to that control, which lets the press
// under way go on.
TEST_F(Film, AnotherButtonPressedWhileHeldChangesNothing) {
  const float x = cx(kLeftInLamp), y = cy(kLeftInLamp);
  g.OnMouseDown(x, y, left);
  // The right press goes to the held lamp and is ignored, so there is one toggle and one gesture.
  g.OnMouseDown(x, y, right);
  g.OnMouseUp(x, y, left);
  EXPECT_EQ(pos(kLeftInLamp), 0);  // toggled once
  EXPECT_EQ(log(), (std::vector<std::string>{"begin 17", "send 17 0", "end 17"}));

  setPos(kLeftBassMult, 0);
  press(kLeftBassMult, 0, 0);  // the dead zone: the drag decides
  drag(kLeftBassMult, -4);
  // A right press 30 above the pivot during the dead-zone drag makes no direct choice; -4 and -4
  // make 8 units, over six, so one step.
  g.OnMouseDown(cx(kLeftBassMult), cy(kLeftBassMult) - 30, right);
  drag(kLeftBassMult, -4);  // eight units in all: one step
  release(kLeftBassMult);
  EXPECT_EQ(pos(kLeftBassMult), 1);
}

TEST_F(Film, StripButtonsCallTheirValueHooksAndSendNoParameter) {
  // The display strip toggles through the plug's hook and logs nothing for the host.
  click(cx(kDisplayStrip), cy(kDisplayStrip), left);
  EXPECT_TRUE(p.plug().isDisplayShown());
  EXPECT_EQ(pos(kDisplayStrip), 1);
  click(cx(kDisplayStrip), cy(kDisplayStrip), left);
  EXPECT_FALSE(p.plug().isDisplayShown());
  EXPECT_TRUE(log().empty());

  // The unit strips are a radio pair: the lit one stays lit.
  click(cx(kCleanStrip), cy(kCleanStrip), left);
  EXPECT_EQ(param(kUnit).Value(), 0.0);
  EXPECT_TRUE(log().empty());
  click(cx(kCharacterStrip), cy(kCharacterStrip), right);  // no menu here: an ordinary press
  EXPECT_EQ(param(kUnit).Value(), 1.0);
  EXPECT_EQ(log(), (std::vector<std::string>{"begin 38", "send 38 1", "end 38"}));
  EXPECT_EQ(pos(kCleanStrip), 0);
}

TEST_F(Film, RightClickOpensTheStripMenuOrTheHostMenu) {
  std::vector<int> chosen;
  // Going by the checks below, the number's bit 0 marks a row checked and bit 1 marks it a title:
  // 2 is a title, 1 is checked, 3 is both.
  p.film(kDisplayStrip).setMenuHooks(
      [] { return tqui::FilmControl::MenuRows{{"SKIN", 2}, {"Modern", 1}, {"Vintage", 0}, {"Both", 3}}; },
      [&](int row) { chosen.push_back(row); });
  click(cx(kDisplayStrip), cy(kDisplayStrip), right);
  EXPECT_FALSE(p.plug().isDisplayShown());
  ASSERT_TRUE(g.IsPopupMenuOpen());
  IPopupMenu* m = g.GetOpenPopupMenu();
  ASSERT_EQ(m->NItems(), 4);
  EXPECT_TRUE(m->GetItem(0)->GetIsTitle());
  EXPECT_TRUE(m->GetItem(1)->GetChecked());
  EXPECT_FALSE(m->GetItem(2)->GetChecked());
  EXPECT_TRUE(m->GetItem(3)->GetIsTitle() && m->GetItem(3)->GetChecked());
  // The menu is anchored at a zero-size rectangle on the click point.
  EXPECT_EQ(g.GetPopupMenuBounds(), IRECT(cx(kDisplayStrip), cy(kDisplayStrip), cx(kDisplayStrip), cy(kDisplayStrip)));
  // Choosing item 2 calls the hook with 2; the reopened menu dismissed with -1 calls it not at
  // all.
  g.SelectPopupMenuItem(2);
  g.CreatePopupMenu(p.film(kDisplayStrip), p.film(kDisplayStrip).popupMenu, IRECT());
  g.SelectPopupMenuItem(-1);  // dismissed
  EXPECT_EQ(chosen, std::vector<int>{2});

  // A double right-click does not toggle the strip either.
  g.OnMouseDblClick(cx(kDisplayStrip), cy(kDisplayStrip), right);
  g.OnMouseUp(cx(kDisplayStrip), cy(kDisplayStrip), right);
  EXPECT_FALSE(p.plug().isDisplayShown());

  // Parameter controls leave a right click to the host's own menu.
  click(cx(kBassGainKnob), cy(kBassGainKnob), right);
  click(cx(kLeftInLamp), cy(kLeftInLamp), right);
  EXPECT_EQ(pos(kLeftInLamp), 1);
  EXPECT_EQ(pos(kBassGainKnob), 10);
  EXPECT_TRUE(log().empty());
}

TEST_F(Film, SetPositionClampsAndIgnoresNoChange) {
  tqui::FilmControl& knob = p.film(kBassFreqKnob);
  // Setting the current 0, and -3 clamped to 0, sends nothing. 99 clamps to 7 and sends 1 with no
  // gesture around it; 8 then clamps to the same 7 and adds nothing.
  knob.setPosition(0);
  knob.setPosition(-3);
  EXPECT_TRUE(log().empty());
  knob.setPosition(99);
  EXPECT_EQ(knob.currentPosition(), 7);
  knob.setPosition(8);
  EXPECT_EQ(log(), (std::vector<std::string>{"send 1 1"}));
}

TEST_F(Film, OutsideValuesNeverBecomeABadFrame) {
  tqui::FilmControl& knob = p.film(kBassFreqKnob);
  // NaN goes to the first position, infinity to the last, 7, and -1e9 to 0.
  knob.SetValueFromDelegate(std::nan(""));
  EXPECT_EQ(knob.currentPosition(), 0);
  knob.SetValueFromDelegate(std::numeric_limits<double>::infinity());
  EXPECT_EQ(knob.currentPosition(), 7);
  knob.SetValueFromDelegate(-1e9);
  EXPECT_EQ(knob.currentPosition(), 0);
}

TEST_F(Film, DisabledControlsIgnoreTheMouseButKeepTheirMenuAndShowAnArrow) {
  // The disabled lamp stays at 1 through the click and the wheel, and shows an arrow where the
  // enabled knob shows a hand.
  p.film(kLeftInLamp).SetDisabled(true);
  click(cx(kLeftInLamp), cy(kLeftInLamp), left);
  g.OnMouseWheel(cx(kLeftInLamp), cy(kLeftInLamp), IMouseMod(), -1.f);
  EXPECT_EQ(pos(kLeftInLamp), 1);
  g.OnMouseOver(cx(kLeftInLamp), cy(kLeftInLamp), IMouseMod());
  EXPECT_EQ(g.GetMouseCursor(), ECursor::ARROW);
  g.OnMouseOver(cx(kBassGainKnob), cy(kBassGainKnob), IMouseMod());
  EXPECT_EQ(g.GetMouseCursor(), ECursor::HAND);
  g.OnMouseOut();
  EXPECT_EQ(g.GetMouseCursor(), ECursor::ARROW);

  // A disabled strip with menu hooks still opens its menu on a right click.
  p.film(kDisplayStrip).SetDisabled(true);
  p.film(kDisplayStrip).setMenuHooks([] { return tqui::FilmControl::MenuRows{{"A", 0}}; }, [](int) {});
  click(cx(kDisplayStrip), cy(kDisplayStrip), right);
  EXPECT_TRUE(g.IsPopupMenuOpen());
}

}  // namespace
