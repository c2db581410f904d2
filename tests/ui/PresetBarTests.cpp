// The preset bar: stepping through factory and user presets, its menu, saving
// and deleting through it, and its hover glow.
#include <gtest/gtest.h>

#include <filesystem>

#include "EditorFixture.h"
#include "IControls.h"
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

}  // namespace
