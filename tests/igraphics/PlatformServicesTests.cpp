// Popup menus, text entry, cursor, URL opening and folder reveal, as a test drives them.
#include <gtest/gtest.h>

#include <algorithm>

#include "IControls.h"
#include "IPopupMenuControl.h"
#include "TestSupport.h"

using namespace gtest_support;

namespace {

struct Services : ::testing::Test {
  FakeDelegate dlg;
  IGraphics g{dlg, 100, 100};
  ProbeControl* c = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(IRECT(0, 0, 50, 50), COLOR_WHITE)));
  IPopupMenu menu{""};
};

TEST_F(Services, PopupMenuReportsTheChosenRowOrNothing) {
  menu.AddItem("SKIN", -1, IPopupMenu::kTitle);
  menu.AddItem("Modern", -1, IPopupMenu::kChecked);
  menu.AddSeparator();
  menu.AddItem("Vintage");
  g.CreatePopupMenu(*c, menu, IRECT(5, 5, 5, 5));
  ASSERT_TRUE(g.IsPopupMenuOpen());
  EXPECT_EQ(g.GetOpenPopupMenu()->NItems(), 4);
  EXPECT_TRUE(menu.GetItem(1)->GetChecked());
  g.SelectPopupMenuItem(3);
  EXPECT_EQ(c->chosen, 3);
  EXPECT_FALSE(g.IsPopupMenuOpen());

  for (int notChoosable : {0, 2, 9, -1}) {  // a title, a separator, no such row, dismissed
    g.CreatePopupMenu(*c, menu, IRECT());
    g.SelectPopupMenuItem(notChoosable);
    EXPECT_EQ(c->chosen, -2) << notChoosable;
    c->chosen = -100;
  }
  menu.Clear();
  EXPECT_EQ(menu.NItems(), 0);
  EXPECT_EQ(menu.GetChosenItemIdx(), -1);
}

// Where a menu opens beside its anchor (a bar, or the point of a press) in an
// editor of some height: off the anchor whenever a side has room, scrolling
// when neither side holds it all, and over the anchor only without room.
TEST(PopupMenuPlacement, BesideTheAnchorScrollingWhereItMustOverItOnlyWithoutRoom) {
  struct Case {
    const char* name;
    int editorH;
    IRECT anchor;
    int rows;
    bool below, scrolls, coversAnchor;
  };
  const Case cases[] = {
      {"fits below a bar", 300, IRECT(50, 10, 150, 30), 5, true, false, false},
      {"fits only above a press near the bottom", 300, IRECT(60, 280, 60, 280), 5, false, false, false},
      {"too tall: the roomier side below, scrolling", 300, IRECT(50, 100, 150, 120), 40, true, true, false},
      {"too tall: the roomier side above, scrolling", 300, IRECT(50, 200, 150, 220), 40, false, true, false},
      {"no room beside a bar in a short editor", 90, IRECT(50, 30, 150, 60), 40, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDelegate dlg;
    IGraphics g(dlg, 300, c.editorH);
    ProbeControl* owner = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(c.anchor, COLOR_WHITE)));
    IPopupMenu menu("");
    for (int i = 0; i < c.rows; ++i) menu.AddItem(("row " + std::to_string(i)).c_str());
    g.CreatePopupMenu(*owner, menu, c.anchor);
    IPopupMenuControl* mc = g.GetPopupMenuControl();
    ASSERT_TRUE(mc->IsOpen());
    const IRECT box = mc->GetRECT();
    EXPECT_TRUE(box.L >= 0 && box.T >= 0 && box.R <= 300 && box.B <= c.editorH);
    EXPECT_EQ(mc->Scrolls(), c.scrolls);
    const bool covers = box.T < c.anchor.B && c.anchor.T < box.B;
    EXPECT_EQ(covers, c.coversAnchor);
    if (!covers) {
      EXPECT_EQ(box.T >= c.anchor.B, c.below);
    }
    // Whatever the placement, the last row comes into view and is chosen.
    g.OnKeyDown(kTextKeyEnd);
    EXPECT_TRUE(mc->RowShown(c.rows - 1));
    g.OnKeyDown(kTextKeyReturn);
    EXPECT_EQ(owner->chosen, c.rows - 1);
  }
}

// A heading over a group of rows reads as a heading, not as a row that cannot be chosen now, and the
// pointer on it lights nothing.
TEST(PopupMenuLook, TitlesStandApartFromDisabledRowsAndNeverLightUp) {
  FakeDelegate dlg;
  IGraphics g(dlg, 240, 120);
  ASSERT_TRUE(g.LoadFont("Roboto", (fontDir() + "/RobotoTTF/Roboto-Regular.ttf").c_str()));
  ProbeControl* owner = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(IRECT(0, 0, 240, 4), COLOR_BLACK)));
  IPopupMenu menu("");
  menu.AddItem("HEADING", -1, IPopupMenu::kTitle);
  menu.AddItem("Chosen now", -1, IPopupMenu::kNoFlags);
  menu.AddItem("(nothing yet)", -1, IPopupMenu::kDisabled);
  g.CreatePopupMenu(*owner, menu, IRECT(0, 0, 240, 4));
  IPopupMenuControl* mc = g.GetPopupMenuControl();
  g.OnMouseOver(mc->RowRect(0).MW(), mc->RowRect(0).MH(), IMouseMod());
  g.OnFrame();
  // The brightest pixel of a row's text, and whether the row shows the highlight.
  auto look = [&](int row) {
    const IRECT r = mc->RowRect(row);
    int brightest = 0;
    bool lit = false;
    for (int y = static_cast<int>(r.T) + 1; y < static_cast<int>(r.B) - 1; ++y)
      for (int x = static_cast<int>(r.L) + 1; x < static_cast<int>(r.R) - 1; ++x) {
        const uint32_t p = g.GetPixel(x, y);
        brightest = std::max(brightest, channel(p, 16) + channel(p, 8) + channel(p, 0));
        lit = lit || (p & 0xFFFFFFu) == 0xE2A840u;
      }
    return std::make_pair(brightest, lit);
  };
  const auto [title, titleLit] = look(0);
  const int enabled = look(1).first, disabled = look(2).first;
  EXPECT_FALSE(titleLit);
  EXPECT_GT(title, disabled + 120) << "a title drawn like a disabled row";
  EXPECT_GE(title, enabled - 30);
}

TEST_F(Services, TextEntryEditsAndCommitsToItsControl) {
  IText style(14.f);
  g.CreateTextEntry(*c, style, IRECT(0, 0, 50, 20), "Old name");
  ASSERT_TRUE(g.IsTextEntryOpen());
  ITextEntryControl* te = g.GetTextEntryControl();
  EXPECT_EQ(te->GetText(), "Old name");
  for (char ch : std::string("My")) te->OnKey(ch);  // typing replaces the selection
  te->OnKey(kTextKeyBackspace);
  te->OnKey(kTextKeyHome);
  te->OnKey(kTextKeyDelete);
  te->OnKey(0x00E9);  // é
  te->OnKey(kTextKeyEnd);
  te->OnKey('!');
  EXPECT_EQ(te->GetText(), "\xC3\xA9!");
  te->OnKey(kTextKeyReturn);
  EXPECT_FALSE(g.IsTextEntryOpen());
  EXPECT_EQ(c->entered, "\xC3\xA9!");

  g.CreateTextEntry(*c, style, IRECT(0, 0, 50, 20), "keep");
  g.GetTextEntryControl()->OnKey('x');
  g.CancelTextEntry();
  EXPECT_EQ(c->entered, "\xC3\xA9!");

  // Clicking elsewhere commits; clicking inside the field keeps it open.
  g.CreateTextEntry(*c, style, IRECT(0, 0, 50, 20), "Mine");
  g.OnMouseDown(10, 10, IMouseMod(true));
  g.OnMouseUp(10, 10, IMouseMod(true));
  EXPECT_TRUE(g.IsTextEntryOpen());
  g.OnMouseDown(80, 80, IMouseMod(true));
  EXPECT_FALSE(g.IsTextEntryOpen());
  EXPECT_EQ(c->entered, "Mine");
}

TEST(TextEntry, AnOpenFieldLiesAboveControlsAttachedAfterIt) {
  // The editor attaches the field first; the control that opens it over itself comes later.
  FakeDelegate dlg;
  IGraphics g{dlg, 100, 100};
  g.AttachTextEntryControl();
  auto* bar = static_cast<ProbeControl*>(g.AttachControl(new ProbeControl(IRECT(0, 0, 100, 40), COLOR_BLACK)));
  IText style(14.f, COLOR_BLACK, nullptr, EAlign::Center, EVAlign::Middle, 0.f, IColor(255, 0, 0, 255));
  g.CreateTextEntry(*bar, style, IRECT(20, 10, 80, 30), "");
  g.DrawAll();
  EXPECT_EQ(pixelAt(g, 25, 20), 0xFF0000FFu);  // the field, not the bar under it
  EXPECT_EQ(pixelAt(g, 10, 20), 0xFF000000u);

  g.OnMouseDown(50, 20, IMouseMod(true));  // inside the field: the bar hears nothing
  g.OnMouseUp(50, 20, IMouseMod(true));
  g.OnMouseWheel(50, 20, IMouseMod(), 1.f);
  EXPECT_TRUE(bar->events.empty());
  EXPECT_TRUE(g.IsTextEntryOpen());
  g.OnMouseDown(10, 20, IMouseMod(true));  // beside it: the field commits and the bar gets the press
  EXPECT_FALSE(g.IsTextEntryOpen());
  EXPECT_EQ(bar->events, (std::vector<std::string>{"down 10,20"}));
}

TEST_F(Services, CursorUrlsAndRevealedFoldersAreRecorded) {
  g.SetMouseCursor(ECursor::HAND);
  EXPECT_EQ(static_cast<int>(g.GetMouseCursor()), 11);
  EXPECT_TRUE(g.OpenURL("https://example.invalid/download"));
  EXPECT_FALSE(g.OpenURL(""));
  std::vector<std::pair<std::string, bool>> revealed;
  g.SetPlatformHandlers(nullptr, [&](const std::string& p, bool select) {
    revealed.emplace_back(p, select);
    return false;
  });
  EXPECT_FALSE(g.RevealPathInExplorerOrFinder("/home/u/Presets", false));
  EXPECT_EQ(g.OpenedURLs(), (std::vector<std::string>{"https://example.invalid/download"}));
  EXPECT_EQ(g.RevealedPaths(), (std::vector<std::string>{"/home/u/Presets"}));
  EXPECT_EQ(revealed.size(), 1u);
}

TEST_F(Services, InjectedClockDrivesTime) {
  int64_t t = 42;
  g.SetClock([&] { return t; });
  EXPECT_EQ(g.NowNanos(), 42);
  t = 1'000'000'042;
  EXPECT_EQ(g.NowNanos(), 1'000'000'042);
}

}  // namespace
