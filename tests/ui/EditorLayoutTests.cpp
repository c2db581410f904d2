// The editor as the plug-in lays it out, off-screen: geometry with the
// display panel open and closed, the control lists, the settings menu, the
// saved scale, the display panel's slide and what closing keeps.
#include <gtest/gtest.h>

#include "Backdrop.h"
#include "DisplayView.h"
#include "EditorFixture.h"
#include "FilmControl.h"
#include "IControls.h"
#include "PresetBar.h"
#include "ServiceState.h"
#include "UpdateOverlay.h"

using namespace iplug::igraphics;
using namespace vexlotest;

namespace {

// Both numbers index skinTable: row 0's film control shows where the main panel sits (y 282 open,
// 42 closed, 240 apart), and row 28's centre is where a left click toggles the display panel and a
// right click opens the settings menu.
constexpr int kLeftBassFreqRow = 0, kDisplayStripRow = 28;

// With "display 1" saved, the editor opens 1200 by 688: the 240-pixel display panel on top and the
// 448-pixel main panel below it, so every main-panel control is pushed down by 240.
TEST(EditorLayout, OpenDisplayPanelPutsEveryPartWhereItBelongs) {
  vexlotest::OpenEditor editor(1.f, "display 1\n");
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  IGraphics& g = e.graphics();
  EXPECT_EQ(g.Width(), 1200);
  EXPECT_EQ(g.Height(), 688);
  const auto& panel = e.plug().displayPanelControlList();
  ASSERT_EQ(panel.size(), 2u);
  EXPECT_EQ(panel[0]->GetRECT(), IRECT(0, 0, 1200, 240));
  EXPECT_FALSE(panel[0]->IsHidden());
  ASSERT_EQ(e.displayView(), panel[1]);
  // The display view's screen rect lies 41 pixels in from each side and 15 from the panel's top
  // and bottom, inside the panel's 0..240 band.
  EXPECT_EQ(e.displayView()->screen(), IRECT(41, 15, 1159, 225));
  // Tags 0 and 1 must resolve to the display view and the update panel, so a lookup by tag finds
  // these controls.
  EXPECT_EQ(g.GetControlWithTag(0), e.displayView());
  EXPECT_EQ(e.plug().mainBackdropControl()->GetRECT(), IRECT(0, 240, 1200, 688));
  EXPECT_EQ(e.presetBar()->GetRECT(), IRECT(470, 252, 730, 276));
  EXPECT_EQ(e.film(kLeftBassFreqRow).GetRECT(), IRECT(88, 282, 226, 419));
  EXPECT_EQ(g.GetControlWithTag(1), e.updatePanel());
  EXPECT_EQ(e.updatePanel()->GetRECT(), IRECT(0, 0, 1200, 688));
  // Only the corner resizer lies above the update panel, in the editor's corner.
  ASSERT_EQ(g.GetControl(g.NControls() - 2), e.updatePanel());
  // The resizer sits last in the control list, so it is drawn and hit before the update panel
  // beneath it.
  const IControl* resizer = g.GetControl(g.NControls() - 1);
  ASSERT_NE(dynamic_cast<const ICornerResizerControl*>(resizer), nullptr);
  EXPECT_EQ(resizer->GetRECT(), IRECT(1184, 672, 1200, 688));
  // The backdrop, 41 film controls and the preset bar move with the panel.
  EXPECT_EQ(e.plug().movingControlList().size(), 43u);
}

// When closed, the panel controls keep their 240-pixel height but are hidden and moved to y
// -240..0; the display view's screen moves by the same amount, from 15..225 to -225..-15.
TEST(EditorLayout, ClosedDisplayPanelExistsHiddenAboveTheEditor) {
  vexlotest::OpenEditor editor(1.f, "display 0\n");
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  EXPECT_EQ(e.graphics().Width(), 1200);
  EXPECT_EQ(e.graphics().Height(), 448);
  for (IControl* c : e.plug().displayPanelControlList()) {
    EXPECT_TRUE(c->IsHidden());
    EXPECT_EQ(c->GetRECT(), IRECT(0, -240, 1200, 0));
  }
  EXPECT_EQ(e.displayView()->screen(), IRECT(41, -225, 1159, -15));
  EXPECT_EQ(e.film(kLeftBassFreqRow).GetRECT(), IRECT(88, 42, 226, 179));
}

// Row y of the closed editor is compared with row y + 240 of the open one, since opening only adds
// the panel above.
TEST(EditorLayout, TheMainPanelLooksTheSameBelowAnOpenDisplayPanel) {
  vexlotest::OpenEditor closed(1.f, "display 0\n");
  ASSERT_TRUE(closed.opened);
  closed.e.settle();
  const std::vector<uint32_t> a = closed.e.graphics().CopyPixels();
  closed.e.close();
  vexlotest::OpenEditor open(1.f, "display 1\n");
  ASSERT_TRUE(open.opened);
  open.e.settle();
  const std::vector<uint32_t> b = open.e.graphics().CopyPixels();
  ASSERT_EQ(a.size(), 1200u * 448);
  ASSERT_EQ(b.size(), 1200u * 688);
  // Everything but the display strip, which is lit while the panel is open.
  const IRECT strip = skinTable[kDisplayStripRow].drawRect.toIRECT();
  // The bounds start outside the picture, so r stays -1 unless some pixel outside the strip
  // differs; strip pixels are only counted.
  int l = 1200, t = 448, r = -1, bottom = -1, stripChanged = 0;
  for (int y = 0; y < 448; ++y)
    for (int x = 0; x < 1200; ++x)
      if (a[static_cast<size_t>(y) * 1200 + x] != b[static_cast<size_t>(y + 240) * 1200 + x]) {
        if (strip.Contains(x, y)) {
          ++stripChanged;
          continue;
        }
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), bottom = std::max(bottom, y);
      }
  // On failure the message gives the bounding box of the pixels that differ.
  EXPECT_EQ(r, -1) << "differences within x " << l << ".." << r << ", y " << t << ".." << bottom;
  // More than 500 changed strip pixels shows that the strip really is lit while the panel is open.
  EXPECT_GT(stripChanged, 500);
}

TEST(EditorLayout, GainKnobsAreTheEightBandGainsInTableOrder) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  const auto& knobs = editor.e.plug().gainKnobList();
  std::vector<int> params;
  for (tqui::FilmControl* k : knobs) params.push_back(k->skinRow().param);
  // These are parameter indices read from each knob's skin row, so the list follows the skin table
  // order, not the parameter order.
  EXPECT_EQ(params, (std::vector<int>{2, 8, 5, 12, 20, 26, 23, 30}));
}

TEST(EditorLayout, SettingsMenuTicksTheActiveLabelStyleAndSwitchesIt) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  IGraphics& g = e.graphics();
  const SkinRow& strip = skinTable[kDisplayStripRow];
  auto openMenu = [&] {
    // A right click (IMouseMod(false, true)) on the strip opens the menu; the check at the end of
    // this block shows it does not toggle the panel.
    g.OnMouseDown(strip.centre.x, strip.centre.y, IMouseMod(false, true));
    g.OnMouseUp(strip.centre.x, strip.centre.y, IMouseMod(false, true));
    return g.GetOpenPopupMenu();
  };
  auto ticked = [](IPopupMenu* m) {
    std::vector<std::string> rows;
    for (int i = 0; i < m->NItems(); ++i)
      if (m->GetItem(i)->GetChecked()) rows.push_back(m->GetItem(i)->GetText());
    return rows;
  };
  clearCrumbs();
  IPopupMenu* m = openMenu();
  ASSERT_NE(m, nullptr);
  // The menu has three items: the "SKIN" title at index 0, then the modern style at 1 and the
  // vintage style at 2.
  ASSERT_EQ(m->NItems(), 3);
  EXPECT_STREQ(m->GetItem(0)->GetText(), "SKIN");
  EXPECT_TRUE(m->GetItem(0)->GetIsTitle());
  EXPECT_EQ(ticked(m), std::vector<std::string>{"Modern Labeling (-5 to +5)"});
  EXPECT_FALSE(e.plug().isDisplayShown());  // the right click only opened the menu

  // Choosing vintage restores the plain bitmaps named in the skin rows and writes the settings
  // file with "labels 0".
  g.SelectPopupMenuItem(2);
  EXPECT_FALSE(e.plug().labelsModern());
  EXPECT_EQ(e.plug().mainBackdropControl()->bitmapName(), "ui_bg.png");
  for (tqui::FilmControl* k : e.plug().gainKnobList())
    EXPECT_STREQ(k->stripBitmap.fileName, k->skinRow().bitmap);
  EXPECT_EQ(vexlotest::readText(vexlotest::uiSettingsFile()), "scale 1\ndisplay 0\nlabels 0\n");
  EXPECT_EQ(ticked(openMenu()), std::vector<std::string>{"Vintage Labeling (-10 to +10, as the hardware)"});

  // The active style again: no write, no crumb.
  std::filesystem::remove(vexlotest::uiSettingsFile());
  // The file was deleted first, so its absence afterwards proves that choosing the active style
  // again wrote nothing.
  g.SelectPopupMenuItem(2);
  EXPECT_FALSE(std::filesystem::exists(vexlotest::uiSettingsFile()));
  openMenu();
  g.SelectPopupMenuItem(1);
  EXPECT_TRUE(e.plug().labelsModern());
  EXPECT_STREQ(e.plug().gainKnobList()[0]->stripBitmap.fileName, "knob_l_bass_gain_modern.png");
  EXPECT_STREQ(e.plug().gainKnobList()[0]->animStripBitmap.fileName, "knob_l_bass_gain_anim_modern.png");
  // One crumb per real switch: the repeated vintage choice added none.
  EXPECT_EQ(countCrumbs("labels vintage"), 1);
  EXPECT_EQ(countCrumbs("labels modern"), 1);
}

TEST(EditorLayout, ASavedScaleIsAppliedOnlyWhenItDiffersByMoreThanAThousandth) {
  struct Case {
    const char* file;
    float drawScale;
    int windowWidth;
  };
  // 1.0005 is within a thousandth of 1, so the draw scale stays 1. 1.5 and 0.75 are applied, and
  // the window becomes 1200 times the scale: 1800 and 900.
  for (Case c : {Case{"scale 1.0005\n", 1.f, 1200}, Case{"scale 1.5\n", 1.5f, 1800}, Case{"scale 0.75\n", 0.75f, 900}}) {
    vexlotest::OpenEditor editor(1.f, c.file);
    ASSERT_TRUE(editor.opened);
    IGraphics& g = editor.e.graphics();
    EXPECT_FLOAT_EQ(g.GetDrawScale(), c.drawScale) << c.file;
    EXPECT_EQ(g.WindowWidth(), c.windowWidth) << c.file;
    float lo = 0, hi = 0;
    g.GetScaleConstraints(lo, hi);
    // The resize limits stay 0.5 to 2 whatever scale was loaded.
    EXPECT_EQ(lo, 0.5f);
    EXPECT_EQ(hi, 2.0f);
    // The idle scale watch sees nothing new, so nothing is written back.
    std::filesystem::remove(vexlotest::uiSettingsFile());
    editor.e.tick();
    EXPECT_FALSE(std::filesystem::exists(vexlotest::uiSettingsFile())) << c.file;
  }
}

TEST(EditorLayout, AScaleChangeIsSavedOnceWithOneCrumb) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  clearCrumbs();
  // 1.0008 differs from 1 by 0.0008, which is under the thousandth, so the tick saves nothing.
  e.graphics().Resize(1200, 448, 1.0008f);  // within a thousandth: nothing
  e.tick();
  EXPECT_FALSE(std::filesystem::exists(vexlotest::uiSettingsFile()));
  e.graphics().Resize(1200, 448, 1.5f);
  e.tick();
  // The file holds scale, display and labels in that order; "labels 1" is the modern style these
  // editors open with.
  EXPECT_EQ(vexlotest::readText(vexlotest::uiSettingsFile()), "scale 1.5\ndisplay 0\nlabels 1\n");
  std::filesystem::remove(vexlotest::uiSettingsFile());
  // A second tick after the save does not write again: the watch only reacts to a new scale.
  e.tick();
  EXPECT_FALSE(std::filesystem::exists(vexlotest::uiSettingsFile()));
  // The crumb shows the scale with two decimals.
  EXPECT_EQ(countCrumbs("ui 1.50x"), 1);
}

// Ticks until the given time (ns after now), one 20 ms idle tick at a time.
void runFor(offscreen::Editor& e, int64_t nanos) {
  const int64_t end = e.now() + nanos;
  while (e.now() + 20'000'000 <= end) e.tick();
}

TEST(EditorLayout, TheDisplayPanelSlidesOpenIn340MillisecondsAndSavesOnce) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  VXLEQ& plug = e.plug();
  clearCrumbs();
  const SkinRow& strip = skinTable[kDisplayStripRow];
  // The click sets the shown state at once, but the height changes only on later ticks.
  e.graphics().OnMouseDown(strip.centre.x, strip.centre.y, IMouseMod(true));
  e.graphics().OnMouseUp(strip.centre.x, strip.centre.y, IMouseMod(true));
  ASSERT_TRUE(plug.isDisplayShown());
  e.tick();  // the animation starts at this tick
  // At 300 ms of the 340 ms slide the height is between 200 and 240, and nothing is saved yet: the
  // save comes when the slide ends.
  runFor(e, 300'000'000);
  EXPECT_GT(plug.appliedDisplayHeight(), 200);
  EXPECT_LT(plug.appliedDisplayHeight(), 240);
  EXPECT_FALSE(std::filesystem::exists(vexlotest::uiSettingsFile()));
  // 60 ms more brings the total past 340 ms, so the slide has finished.
  runFor(e, 60'000'000);
  EXPECT_EQ(plug.appliedDisplayHeight(), 240);
  EXPECT_EQ(e.graphics().Height(), 688);
  EXPECT_EQ(e.film(kLeftBassFreqRow).GetRECT(), IRECT(88, 282, 226, 419));
  // The hit and animation rects move by the same 240 as the drawn rect.
  EXPECT_EQ(e.film(kLeftBassFreqRow).GetTargetRECT(), skinTable[kLeftBassFreqRow].hitRect.toIRECT(240));
  EXPECT_EQ(e.film(kLeftBassFreqRow).animBoundsRect(), skinTable[kLeftBassFreqRow].animRect.toIRECT(240));
  EXPECT_EQ(e.displayView()->screen(), IRECT(41, 15, 1159, 225));
  EXPECT_FALSE(e.displayView()->IsHidden());
  EXPECT_EQ(e.updatePanel()->GetRECT(), IRECT(0, 0, 1200, 688));
  // The finished slide is saved once, with one "display on" crumb.
  EXPECT_EQ(vexlotest::readText(vexlotest::uiSettingsFile()), "scale 1\ndisplay 1\nlabels 1\n");
  EXPECT_EQ(countCrumbs("display on"), 1);
  std::filesystem::remove(vexlotest::uiSettingsFile());
  // Further ticks after the save write nothing more.
  runFor(e, 100'000'000);
  EXPECT_FALSE(std::filesystem::exists(vexlotest::uiSettingsFile()));
}

TEST(EditorLayout, ReversingMidwayClosesFromThereInItsShareOfTheTime) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  VXLEQ& plug = e.plug();
  // Setting the state directly, without a click, starts the same slide.
  plug.setDisplayShown(true);
  e.tick();
  e.advanceClock(150'000'000);
  e.tick();  // half of 0.34 s: the eased curve is at half height
  EXPECT_EQ(plug.appliedDisplayHeight(), 120);
  plug.setDisplayShown(false);
  e.tick();  // the way back starts here: max(0.12, 120 x 0.34 / 240) = 0.17 s
  // 140 ms into the 170 ms return the panel is still partly open; 40 ms more (180 in all) passes
  // 170 ms and it is shut.
  runFor(e, 140'000'000);
  EXPECT_GT(plug.appliedDisplayHeight(), 0);
  runFor(e, 40'000'000);
  EXPECT_EQ(plug.appliedDisplayHeight(), 0);
  // Once fully closed, the window is back to 448 and the view is hidden.
  EXPECT_EQ(e.graphics().Height(), 448);
  EXPECT_TRUE(e.displayView()->IsHidden());
  EXPECT_EQ(e.film(kLeftBassFreqRow).GetRECT(), IRECT(88, 42, 226, 179));
}

TEST(EditorLayout, ToggledBackBeforeTheNextTickNothingMovesOrIsWritten) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  const int resizes = e.graphics().NPlatformResizes();
  // On, then off before any tick: the slide never starts, so 500 ms later the height is 0 and
  // there is no platform resize.
  e.plug().setDisplayShown(true);
  e.plug().setDisplayShown(false);
  runFor(e, 500'000'000);
  EXPECT_EQ(e.plug().appliedDisplayHeight(), 0);
  EXPECT_EQ(e.graphics().NPlatformResizes(), resizes);
  // Asking for the height the panel already has must not resize the window either.
  e.plug().applyDisplayHeight(0);  // the height it has: no resize either
  EXPECT_EQ(e.graphics().NPlatformResizes(), resizes);
  // Nothing changed, so closing writes no settings file.
  e.close();
  EXPECT_FALSE(std::filesystem::exists(vexlotest::uiSettingsFile()));
}

TEST(EditorLayout, AChoiceMadeJustBeforeClosingIsThereAtTheNextOpening) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  // The display strip, then close before any tick: the animation never ran.
  const SkinRow& strip = skinTable[kDisplayStripRow];
  e.graphics().OnMouseDown(strip.centre.x, strip.centre.y, IMouseMod(true));
  e.graphics().OnMouseUp(strip.centre.x, strip.centre.y, IMouseMod(true));
  e.graphics().Resize(1200, 448, 1.25f);  // and a new scale no tick has seen
  // Closing saves what no tick has seen yet: the display choice and the 1.25 scale are in the
  // file.
  e.close();
  EXPECT_EQ(vexlotest::readText(vexlotest::uiSettingsFile()), "scale 1.25\ndisplay 1\nlabels 1\n");
  // The closed editor's controls are gone from the lists: a label switch now touches none.
  EXPECT_TRUE(e.plug().gainKnobList().empty());
  EXPECT_EQ(e.plug().mainBackdropControl(), nullptr);
  e.plug().setLabelStyle(false);
  e.plug().setLabelStyle(true);
  // The reopened editor uses the saved settings: open panel (688 high) at scale 1.25.
  ASSERT_TRUE(e.open());
  EXPECT_EQ(e.graphics().Height(), 688);
  EXPECT_FLOAT_EQ(e.graphics().GetDrawScale(), 1.25f);

  // Closed halfway through the slide: the choice is kept, and the editor opens at its end.
  e.plug().setDisplayShown(false);
  // After 100 ms of the 340 ms close slide the editor is closed; it reopens at the slide's end,
  // 448 high with height 0.
  e.tick();
  runFor(e, 100'000'000);
  e.close();
  ASSERT_TRUE(e.open());
  EXPECT_EQ(e.graphics().Height(), 448);
  EXPECT_EQ(e.plug().appliedDisplayHeight(), 0);
}

}  // namespace
