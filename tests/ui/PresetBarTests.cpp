// The preset bar: stepping through factory and user presets, its menu (with
// any number of user presets), saving and deleting through it, and its hover glow.
#include <gtest/gtest.h>

#include <cairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "EditorFixture.h"
#include "IControls.h"
#include "IPopupMenuControl.h"
#include "PresetBar.h"
#include "SkinTable.h"
#include "TestSupport.h"
#include "UserPresets.h"

using namespace iplug::igraphics;

namespace {

// A bar over plain lists, recording what it asks to load.
struct Bar : ::testing::Test {
  gtest_support::FakeDelegate dlg;
  IGraphics g{dlg, 300, 40};
  std::vector<std::string> factory{"F0", "F1", "Both"};
  std::vector<std::string> user{"Both", "U1"};
  std::string current = "F0";
  bool isUser = false;
  std::vector<std::string> loads;
  tqui::PresetBar* bar = nullptr;

  void SetUp() override {
    PresetBarConfig c;
    c.factoryNames = [this] { return factory; };
    c.userNames = [this] { return user; };
    c.currentName = [this] { return current; };
    c.isUserPreset = [this] { return isUser; };
    c.isModified = [] { return false; };
    c.loadFactory = [this](int i) { loads.push_back("factory " + std::to_string(i)); };
    c.loadUser = [this](const std::string& n) { loads.push_back("user " + n); };
    bar = static_cast<tqui::PresetBar*>(g.AttachControl(new tqui::PresetBar(IRECT(20, 10, 280, 34), c, 18.f)));
  }
};

TEST_F(Bar, StepsWrapAcrossBothListsAndLookOnlyInTheCurrentOnesList) {
  struct Case {
    const char* current;
    bool isUser;
    int direction;
    const char* expect;
  };
  const Case cases[] = {
      {"U1", true, +1, "factory 0"},     // last user preset -> first factory preset
      {"F0", false, -1, "user U1"},      // first factory preset -> last user preset
      {"Both", false, +1, "user Both"},  // the factory "Both" is position 2
      {"Both", true, -1, "factory 2"},   // the user "Both" is position 3
      {"gone", true, +1, "factory 1"},   // not found: counted from position 0
  };
  for (const Case& c : cases) {
    current = c.current;
    isUser = c.isUser;
    loads.clear();
    bar->stepPreset(c.direction);
    EXPECT_EQ(loads, std::vector<std::string>{c.expect}) << c.current << " " << c.direction;
  }
  user.clear();
  current = "F0";
  isUser = false;
  loads.clear();
  bar->stepPreset(-1);
  EXPECT_EQ(loads, std::vector<std::string>{"factory 2"});  // no user presets: the last factory one
  factory.clear();
  loads.clear();
  bar->stepPreset(1);
  EXPECT_TRUE(loads.empty());
}

TEST_F(Bar, EndsStepAndTheMiddleOpensTheMenuWithEitherButton) {
  // End zones: x < L + 20 and x > R - 20.
  for (IMouseMod mod : {IMouseMod(true), IMouseMod(false, true)}) {
    loads.clear();
    g.OnMouseDown(39.9f, 20, mod);
    g.OnMouseUp(39.9f, 20, mod);
    g.OnMouseDown(260.1f, 20, mod);
    g.OnMouseUp(260.1f, 20, mod);
    EXPECT_EQ(loads, (std::vector<std::string>{"user U1", "factory 1"}));
    EXPECT_FALSE(g.IsPopupMenuOpen());
    g.OnMouseDown(150, 20, mod);
    g.OnMouseUp(150, 20, mod);
    EXPECT_TRUE(g.IsPopupMenuOpen());
    g.SelectPopupMenuItem(-1);
  }
}

TEST_F(Bar, HoverOverAnEndGlowsUntilThePointerLeaves) {
  g.EnableMouseOver(true);
  g.DrawAll();
  const std::vector<uint32_t> plain = g.CopyPixels();
  g.OnMouseOver(150, 22, IMouseMod());
  EXPECT_EQ(bar->hoverZone(), 0);
  EXPECT_EQ(g.GetMouseCursor(), ECursor::HAND);
  g.OnMouseOver(30, 22, IMouseMod());
  EXPECT_EQ(bar->hoverZone(), -1);
  EXPECT_TRUE(g.OnFrame());
  EXPECT_NE(g.GetPixel(30, 22), plain[22 * 300 + 30]);  // the glow spot at L + s / 2 + 1
  g.OnMouseOut();
  EXPECT_EQ(bar->hoverZone(), 0);
  EXPECT_EQ(g.GetMouseCursor(), ECursor::ARROW);
  g.OnFrame();
  EXPECT_TRUE(g.CopyPixels() == plain);
}

// The bar of the plug-in's own editor, over the user preset store in the test's home.
struct EditorBar : ::testing::Test {
  vexlotest::OpenEditor editor;
  offscreen::Editor& e = editor.e;
  IGraphics& g = e.graphics();
  tqui::PresetBar* bar = e.presetBar();

  void SetUp() override {
    ASSERT_TRUE(editor.opened);
    ASSERT_NE(bar, nullptr);
    std::filesystem::remove_all(presetsFolder());
  }
  IPopupMenu* openMenu() {
    g.OnMouseDown(600, 24, IMouseMod(true));
    g.OnMouseUp(600, 24, IMouseMod(true));
    return g.GetOpenPopupMenu();
  }
  // Each row as text, with its marks: [T]itle, [x] ticked, [-] disabled; "---" a separator.
  std::vector<std::string> rows(IPopupMenu* m) {
    std::vector<std::string> out;
    for (int i = 0; i < m->NItems(); ++i) {
      const IPopupMenu::Item* it = m->GetItem(i);
      if (it->GetIsSeparator()) {
        out.push_back("---");
        continue;
      }
      std::string r = it->GetText();
      if (it->GetIsTitle()) r = "[T]" + r;
      else if (it->GetChecked()) r = "[x]" + r;
      else if (!it->GetEnabled()) r = "[-]" + r;
      out.push_back(r);
    }
    return out;
  }
  int rowOf(IPopupMenu* m, const std::string& text) {
    for (int i = 0; i < m->NItems(); ++i)
      if (text == m->GetItem(i)->GetText()) return i;
    return -1;
  }
};

TEST_F(EditorBar, MenuSaveLoadAndDeleteThroughTheStore) {
  EXPECT_EQ(rows(openMenu()),
            (std::vector<std::string>{"[T]FACTORY", "[x]Even Keel", "Golden Lacquer", "Old Platter", "Silk Top",
                                      "Velvet Floor", "Tight Cellar", "Ten At Ten", "Soft Edge", "---",
                                      "[T]YOUR PRESETS", "[-](none saved yet)", "---", "Save Preset...",
                                      "Open Presets Folder"}));
  g.SelectPopupMenuItem(rowOf(g.GetOpenPopupMenu(), "Save Preset..."));
  ASSERT_TRUE(g.IsTextEntryOpen());
  ITextEntryControl* entry = g.GetTextEntryControl();
  EXPECT_EQ(entry->GetText(), "My Preset");
  EXPECT_EQ(entry->GetRECT(), bar->labelRect());
  entry->SelectAll();
  for (char c : std::string("Warm")) entry->OnKey(c);
  entry->OnKey(kTextKeyReturn);
  EXPECT_EQ(listUserPresets(), std::vector<std::string>{"Warm"});
  EXPECT_EQ(bar->presetLabel(), "Warm");

  IPopupMenu* m = openMenu();
  const std::vector<std::string> r = rows(m);
  EXPECT_EQ(r[1], "Even Keel");  // a user preset is current: no factory row is ticked
  EXPECT_EQ(std::vector<std::string>(r.begin() + 10, r.end()),
            (std::vector<std::string>{"[T]YOUR PRESETS", "[x]Warm", "---", "Save Preset...", "Delete \"Warm\"",
                                      "Open Presets Folder"}));
  g.SelectPopupMenuItem(rowOf(m, "Golden Lacquer"));
  EXPECT_EQ(bar->presetLabel(), "Golden Lacquer");
  EXPECT_EQ(rows(openMenu()).size(), 15u);  // no delete row while a factory preset is current
  g.SelectPopupMenuItem(rowOf(g.GetOpenPopupMenu(), "Warm"));
  EXPECT_EQ(bar->presetLabel(), "Warm");
  g.SelectPopupMenuItem(-1);
  m = openMenu();
  g.SelectPopupMenuItem(rowOf(m, "Delete \"Warm\""));
  EXPECT_TRUE(listUserPresets().empty());

  m = openMenu();
  g.SelectPopupMenuItem(rowOf(m, "Open Presets Folder"));
  EXPECT_EQ(g.RevealedPaths(), std::vector<std::string>{presetsFolder()});
}

TEST_F(EditorBar, EmptyTextSavesNothing) {
  openMenu();
  g.SelectPopupMenuItem(rowOf(g.GetOpenPopupMenu(), "Save Preset..."));
  ITextEntryControl* entry = g.GetTextEntryControl();
  entry->SelectAll();
  entry->OnKey(kTextKeyBackspace);
  entry->OnKey(kTextKeyReturn);
  EXPECT_TRUE(listUserPresets().empty());
  EXPECT_EQ(bar->presetLabel(), "Even Keel");
}

TEST_F(EditorBar, AnEditMarksTheNameAndALoadClearsIt) {
  const SkinRow& gain = skinTable[1];
  g.OnMouseWheel(gain.centre.x, gain.centre.y, IMouseMod(), 1.f);
  EXPECT_EQ(bar->presetLabel(), "Even Keel *");
  e.graphics().SetAllControlsClean();
  EXPECT_TRUE(bar->IsDirty());
  bar->ClearDirty();
  EXPECT_FALSE(bar->IsDirty());  // redrawn once per change
  g.OnMouseDown(720, 24, IMouseMod(true));  // inside the right end: the next preset
  g.OnMouseUp(720, 24, IMouseMod(true));
  EXPECT_EQ(bar->presetLabel(), "Golden Lacquer");
}

uint32_t argb(const IColor& c) {
  return static_cast<uint32_t>(c.A) << 24 | static_cast<uint32_t>(c.R) << 16 | static_cast<uint32_t>(c.G) << 8 |
         static_cast<uint32_t>(c.B);
}

TEST_F(EditorBar, TheSaveEntryOpensWithItsTextSelectedForTypingToReplace) {
  openMenu();
  g.SelectPopupMenuItem(rowOf(g.GetOpenPopupMenu(), "Save Preset..."));
  ITextEntryControl* entry = g.GetTextEntryControl();
  int from = -1, to = -1;
  entry->GetSelection(from, to);
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(0, 9));
  g.DrawAll();
  // Above the letters, inside the field: the selection's colour, where an unselected field shows its own.
  const IRECT r = entry->GetRECT();
  EXPECT_EQ(g.GetPixel(static_cast<int>(r.MW()), static_cast<int>(r.T + 4.f)), argb(kTextSelectionColor));
  for (char c : std::string("Warm")) entry->OnKey(c);
  entry->GetSelection(from, to);
  EXPECT_EQ(from, to);
  entry->OnKey(kTextKeyReturn);
  EXPECT_EQ(listUserPresets(), std::vector<std::string>{"Warm"});
}

// User presets "User 001" ... in the test's home; the last one has the bass gain at +7, the others at -3.
void writeUserPresets(int count) {
  std::filesystem::remove_all(presetsFolder());
  const std::string folder = presetsFolder();
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "User %03d", i);
    std::ofstream(folder + "/" + name + ".vexlo")
        << "VEXLO-EQ preset 1\nL Bass Gain\t" << (i == count ? 7 : -3) << "\n";
  }
}

struct MenuSize {
  int users;
  bool display;
  float scale;
};

class PresetMenuSizes : public ::testing::TestWithParam<MenuSize> {};

// Every row of the preset menu can be brought into view and chosen, by the
// keys and by the wheel, however many user presets there are; the menu keeps
// off the bar and inside the editor, and nothing beneath shows through it.
TEST_P(PresetMenuSizes, EveryRowIsReachedByKeysAndWheelBesideTheBar) {
  const MenuSize c = GetParam();
  writeUserPresets(c.users);
  char settings[64];
  std::snprintf(settings, sizeof settings, "scale %g\ndisplay %d\nlabels 1\n", c.scale, c.display ? 1 : 0);
  vexlotest::OpenEditor editor(1.f, settings);
  ASSERT_TRUE(editor.opened);
  IGraphics& g = editor.e.graphics();
  ASSERT_FLOAT_EQ(g.GetDrawScale(), c.scale);
  tqui::PresetBar* bar = editor.e.presetBar();
  const IRECT barRect = bar->GetRECT();
  IPopupMenuControl* menu = g.GetPopupMenuControl();
  auto click = [&](float x, float y) {
    g.OnMouseDown(x, y, IMouseMod(true));
    g.OnMouseUp(x, y, IMouseMod(true));
  };
  auto open = [&] {
    click(barRect.MW(), barRect.MH());
    return g.IsPopupMenuOpen() && menu->IsOpen();
  };
  ASSERT_TRUE(open());
  const int n = g.GetOpenPopupMenu()->NItems();
  const IRECT box = menu->GetRECT();
  const IRECT editorRect = g.GetBounds();
  EXPECT_TRUE(box.L >= editorRect.L && box.T >= editorRect.T && box.R <= editorRect.R && box.B <= editorRect.B);
  EXPECT_FALSE(box.Intersects(barRect));

  // Keys: Home, then Down through every row that can be chosen, each wholly in view.
  g.OnKeyDown(kTextKeyHome);
  EXPECT_EQ(menu->Highlighted(), 1);
  EXPECT_EQ(menu->ScrollOffset(), 0.f);  // with the title above it
  int rowsChosen = 0;
  do {
    ASSERT_TRUE(menu->RowShown(menu->Highlighted())) << menu->Highlighted();
    g.OnKeyDown(kTextKeyDown);
    ++rowsChosen;
  } while (menu->Highlighted() != 1 && rowsChosen <= n);
  EXPECT_EQ(rowsChosen, 8 + c.users + 2);  // the factory presets, the user presets, save and the folder
  g.OnKeyDown(kTextKeyEnd);
  EXPECT_EQ(menu->Highlighted(), n - 1);
  EXPECT_TRUE(menu->RowShown(n - 1));
  for (int key : {kTextKeyPageUp, kTextKeyPageDown}) {
    const int end = key == kTextKeyPageUp ? 1 : n - 1;
    for (int i = 0; i < n && menu->Highlighted() != end; ++i) {
      g.OnKeyDown(key);
      ASSERT_TRUE(menu->RowShown(menu->Highlighted()));
    }
    EXPECT_EQ(menu->Highlighted(), end);
  }

  // Opaque: the menu looks the same whatever lies beneath it.
  g.DrawAll();
  const std::vector<uint32_t> over = g.CopyPixels();
  g.ForAllControls([](IControl& ctl) { ctl.Hide(true); });
  g.DrawAll();
  const std::vector<uint32_t> alone = g.CopyPixels();
  const float s = g.GetTotalScale();
  int differ = 0;
  for (int y = static_cast<int>(std::ceil(box.T * s)); y < static_cast<int>(box.B * s); ++y)
    for (int x = static_cast<int>(std::ceil(box.L * s)); x < static_cast<int>(box.R * s); ++x)
      differ += over[static_cast<size_t>(y * g.PixelWidth() + x)] != alone[static_cast<size_t>(y * g.PixelWidth() + x)];
  EXPECT_EQ(differ, 0);
  g.ForAllControls([](IControl& ctl) { ctl.Hide(false); });

  // The wheel over the menu: down to its last row, which a click then chooses.
  auto wheelToEnd = [&] {
    for (int i = 0; i < 400 && !menu->RowShown(n - 1); ++i) g.OnMouseWheel(box.MW(), box.MH(), IMouseMod(), -1.f);
    return menu->RowShown(n - 1);
  };
  g.OnKeyDown(kTextKeyEscape);
  ASSERT_TRUE(open());
  ASSERT_TRUE(wheelToEnd());
  IRECT last = menu->RowRect(n - 1);
  g.OnMouseOver(last.MW(), last.MH(), IMouseMod());
  EXPECT_EQ(menu->Highlighted(), n - 1);
  click(last.MW(), last.MH());
  EXPECT_EQ(g.RevealedPaths(), std::vector<std::string>{presetsFolder()});  // "Open Presets Folder"
  if (c.users == 0) return;
  ASSERT_TRUE(open());
  ASSERT_TRUE(wheelToEnd());
  last = menu->RowRect(n - 4);  // above the separator, "Save Preset..." and "Open Presets Folder"
  click(last.MW(), last.MH());
  char lastName[32];
  std::snprintf(lastName, sizeof lastName, "User %03d", c.users);
  EXPECT_EQ(bar->presetLabel(), lastName);
}

std::vector<MenuSize> menuSizes() {
  std::vector<MenuSize> out;
  for (int users : {0, 9, 10, 40, 200})
    for (bool display : {false, true})
      for (float scale : {0.5f, 2.f}) out.push_back({users, display, scale});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, PresetMenuSizes, ::testing::ValuesIn(menuSizes()), [](const auto& info) {
  return std::to_string(info.param.users) + "Users" + (info.param.display ? "DisplayOpen" : "DisplayClosed") +
         (info.param.scale < 1.f ? "Scale05" : "Scale2");
});

// The arrow strips of a scrolling menu: resting on one moves the list with
// time, a click on one moves it by a few rows, and the menu stays open.
TEST_F(EditorBar, ArrowStripsScrollTheMenuWhileHoveredOrClicked) {
  writeUserPresets(40);
  IPopupMenuControl* menu = g.GetPopupMenuControl();
  openMenu();
  ASSERT_TRUE(menu->Scrolls());
  const IRECT down = menu->ArrowRect(1), up = menu->ArrowRect(-1);
  g.OnMouseOver(down.MW(), down.MH(), IMouseMod());
  e.tick();
  for (int i = 0; i < 25; ++i) e.tick();  // half a second
  const float after = menu->ScrollOffset();
  EXPECT_NEAR(after, 0.5f * IPopupMenuControl::kHoverRowsPerSecond * IPopupMenuControl::kRowHeight, 25.f);
  EXPECT_EQ(menu->Highlighted(), -1);  // the pointer is on the strip, not on a row
  for (int i = 0; i < 1000 && menu->ScrollOffset() < menu->MaxScroll(); ++i) e.tick();
  EXPECT_EQ(menu->ScrollOffset(), menu->MaxScroll());
  g.OnMouseDown(up.MW(), up.MH(), IMouseMod(true));
  g.OnMouseUp(up.MW(), up.MH(), IMouseMod(true));
  EXPECT_TRUE(g.IsPopupMenuOpen());
  EXPECT_EQ(menu->ScrollOffset(), menu->MaxScroll() - IPopupMenuControl::kWheelRows * IPopupMenuControl::kRowHeight);
  g.OnMouseOut();  // leaving the editor stops the list
  const float rest = menu->ScrollOffset();
  for (int i = 0; i < 10; ++i) e.tick();
  EXPECT_EQ(menu->ScrollOffset(), rest);
}

// The display panel slides shut while the menu is open: the editor shrinks
// and the bar moves up, and the menu goes with the bar, inside the editor.
TEST(PresetMenuFollows, TheBarWhenTheDisplayPanelSlidesWhileItIsOpen) {
  writeUserPresets(40);
  vexlotest::OpenEditor editor(1.f, "scale 1\ndisplay 1\nlabels 1\n");
  ASSERT_TRUE(editor.opened);
  IGraphics& g = editor.e.graphics();
  tqui::PresetBar* bar = editor.e.presetBar();
  IPopupMenuControl* menu = g.GetPopupMenuControl();
  g.OnMouseDown(bar->GetRECT().MW(), bar->GetRECT().MH(), IMouseMod(true));
  g.OnMouseUp(bar->GetRECT().MW(), bar->GetRECT().MH(), IMouseMod(true));
  ASSERT_TRUE(menu->IsOpen());
  const int n = g.GetOpenPopupMenu()->NItems();
  g.OnKeyDown(kTextKeyEnd);
  editor.e.plug().setDisplayShown(false);
  editor.e.settle();
  ASSERT_EQ(g.Height(), 448);
  ASSERT_TRUE(menu->IsOpen());
  const IRECT box = menu->GetRECT();
  EXPECT_LE(box.B, g.GetBounds().B);
  EXPECT_FALSE(box.Intersects(bar->GetRECT()));
  EXPECT_EQ(menu->Highlighted(), n - 1);
  EXPECT_TRUE(menu->RowShown(n - 1));
}

// vexlo-panelshot --preset-menu shows the menu a click on the bar opens, with
// the user presets of the home it is given, and leaves that home as it was.
TEST(PanelshotMenu, ShowsTheMenuAClickOpensWithTheUserPresetsOfTheGivenHome) {
  namespace fs = std::filesystem;
  const fs::path callerHome = fs::path(VEXLO_TEST_OUTPUT) / "panelshot-home";
  fs::remove_all(callerHome);
  const fs::path callerPresets = callerHome / "Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ";
  fs::create_directories(callerPresets);
  writeUserPresets(12);  // the same presets in this program's home, for the editor drawn here
  for (const auto& f : fs::directory_iterator(presetsFolder()))
    fs::copy_file(f.path(), callerPresets / f.path().filename());

  const std::string png = std::string(VEXLO_TEST_OUTPUT) + "/panelshot_menu_12_presets.png";
  fs::remove(png);
  const std::string home = callerHome.string();
  const char* argv[] = {VEXLO_PANELSHOT, png.c_str(), "--preset-menu", "--home", home.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VEXLO_PANELSHOT, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<fs::path> left;
  for (const auto& f : fs::recursive_directory_iterator(callerHome))
    if (f.is_regular_file()) left.push_back(f.path());
  EXPECT_EQ(left.size(), 12u);  // the given home gains no settings, service or preset files

  vexlotest::OpenEditor editor(1.f, "scale 1\ndisplay 0\nlabels 1\n");
  ASSERT_TRUE(editor.opened);
  IGraphics& g = editor.e.graphics();
  editor.e.settle();
  const IRECT bar = editor.e.presetBar()->GetRECT();
  g.OnMouseDown(bar.MW(), bar.MH(), IMouseMod(true));
  g.OnMouseUp(bar.MW(), bar.MH(), IMouseMod(true));
  ASSERT_TRUE(g.IsPopupMenuOpen());
  g.DrawAll();

  cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(shot), g.PixelWidth());
  ASSERT_EQ(cairo_image_surface_get_height(shot), g.PixelHeight());
  const std::vector<uint32_t> here = g.CopyPixels();
  int differ = 0;
  const unsigned char* data = cairo_image_surface_get_data(shot);
  for (int y = 0; y < g.PixelHeight(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(shot));
    for (int x = 0; x < g.PixelWidth(); ++x) differ += row[x] != here[static_cast<size_t>(y * g.PixelWidth() + x)];
  }
  cairo_surface_destroy(shot);
  EXPECT_EQ(differ, 0);
  fs::remove_all(callerHome);
}

}  // namespace
