// The editor settings file "ui.txt": what a file gives, the round trip, and a
// write that fails.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "Backdrop.h"
#include "EditorFixture.h"
#include "LabelSkin.h"

namespace {

TEST(EditorSettings, WhatAFileGives) {
  struct Case {
    const char* file;  // "" for no file at all
    float scale;
    bool display, modern;
  };
  const Case cases[] = {
      {"", 1.f, false, true},
      {"scale 1.25\ndisplay 1\nlabels 0\n", 1.25f, true, false},
      {"labels 0\n", 1.f, false, false},
      {"scale 3\n", 2.f, false, true},
      {"scale 0.1\n", 0.5f, false, true},
      {"display 0.6\n", 1.f, true, true},
      {"display 0.5\n", 1.f, false, true},
      {"scale +1.5\n", 1.5f, false, true},
      {"  display\t1   scale 0.75 colour 7 labels 0", 0.75f, true, false},  // any order, any blanks, other keys skipped
      {"scale nan\ndisplay 1\n", 1.f, true, true},                            // not finite: that pair is skipped
      {"scale 1e999\ndisplay 1\n", 1.f, true, true},
      {"display 1\nscale abc\nlabels 0\n", 1.f, true, true},  // a value that is no number ends the reading
      {"display 1\nscale", 1.f, true, true},
      {"\x01\x02garbage\xff", 1.f, false, true},
  };
  for (const Case& c : cases) {
    vexlotest::OpenEditor editor(1.f, c.file);
    ASSERT_TRUE(editor.opened) << c.file;
    const VXLEQ& plug = editor.e.plug();
    EXPECT_FLOAT_EQ(plug.editorScale(), c.scale) << c.file;
    EXPECT_EQ(plug.isDisplayShown(), c.display) << c.file;
    EXPECT_EQ(plug.labelsModern(), c.modern) << c.file;
    EXPECT_EQ(editor.e.graphics().Height(), c.display ? 688 : 448) << c.file;
  }
}

// Something other than a small file in ui.txt's place (a FIFO would block the
// host's main thread, a huge file would be read whole) gives the defaults and a
// breadcrumb that says why.
TEST(EditorSettings, WhatCannotBeReadGivesTheDefaultsAndSaysWhy) {
  const std::string big = "display 1\nlabels 0\n" + std::string(1 << 20, ' ') + "scale 1.5\n";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a megabyte", [&](const std::string& p) { std::ofstream(p, std::ios::binary) << big; }, "larger than"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directories(p); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    vexlotest::OpenEditor editor(1.f, "", false);
    c.make(vexlotest::uiSettingsFile());
    vexlotest::clearCrumbs();
    ASSERT_TRUE(editor.e.open()) << c.name;
    const VXLEQ& plug = editor.e.plug();
    EXPECT_FLOAT_EQ(plug.editorScale(), 1.f) << c.name;
    EXPECT_FALSE(plug.isDisplayShown()) << c.name;
    EXPECT_TRUE(plug.labelsModern()) << c.name;
    const std::vector<std::string> crumbs = vexlotest::crumbTexts();
    EXPECT_TRUE(std::any_of(crumbs.begin(), crumbs.end(), [&](const std::string& t) {
      return t.rfind("ui.txt unread: ", 0) == 0 && t.find(c.why) != std::string::npos;
    })) << c.name;
    editor.e.close();
    std::filesystem::remove_all(vexlotest::uiSettingsFile());
  }
}

TEST(EditorSettings, RoundTripThroughAClosedEditor) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  e.plug().setLabelStyle(false);
  e.plug().setDisplayShown(true);
  e.settle();
  e.graphics().Resize(1200, 688, 0.8f);
  e.tick();
  e.close();
  EXPECT_EQ(vexlotest::readText(vexlotest::uiSettingsFile()), "scale 0.8\ndisplay 1\nlabels 0\n");
  ASSERT_TRUE(e.open());
  EXPECT_FLOAT_EQ(e.graphics().GetDrawScale(), 0.8f);
  EXPECT_EQ(e.graphics().Height(), 688);
  EXPECT_FALSE(e.plug().labelsModern());
  EXPECT_EQ(e.plug().mainBackdropControl()->bitmapName(), "ui_bg.png");
}

TEST(EditorSettings, AWriteThatFailsMidwayLeavesTheOldFile) {
  const std::string old = "scale 1.25\ndisplay 0\nlabels 1\n";
  vexlotest::OpenEditor editor(1.f, old);
  ASSERT_TRUE(editor.opened);
  // Files may grow to 8 bytes only: the new text stops part way through.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  editor.e.plug().setLabelStyle(false);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(vexlotest::readText(vexlotest::uiSettingsFile()), old);
  for (const auto& entry : std::filesystem::directory_iterator(uiSettingsPath()))
    EXPECT_EQ(entry.path().filename(), "ui.txt");  // no temporary left behind
  // The choice is still unsaved, so closing tries again.
  editor.e.close();
  EXPECT_EQ(vexlotest::readText(vexlotest::uiSettingsFile()), "scale 1.25\ndisplay 0\nlabels 0\n");
}

TEST(EditorSettings, WithoutAHomeNothingIsReadOrWritten) {
  vexlotest::saveEditorSettings("display 1\nlabels 0\n");
  const std::string home = std::getenv("HOME");
  unsetenv("HOME");
  {
    vexlotest::OpenEditor editor;
    ASSERT_TRUE(editor.opened);
    EXPECT_FALSE(editor.e.plug().isDisplayShown());
    EXPECT_TRUE(editor.e.plug().labelsModern());
    editor.e.plug().setLabelStyle(false);
  }
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(vexlotest::readText(vexlotest::uiSettingsFile()), "display 1\nlabels 0\n");
}

TEST(LabelSkin, ModernNames) {
  EXPECT_EQ(modernName("knob_l_bass_gain.png"), "knob_l_bass_gain_modern.png");
  EXPECT_EQ(modernName("knob_l_bass_gain_anim.png"), "knob_l_bass_gain_anim_modern.png");
  EXPECT_EQ(modernName("a.png.png"), "a.png_modern.png");  // the last ".png"
  EXPECT_EQ(modernName("ui_bg"), "ui_bg");
  EXPECT_EQ(modernName(nullptr), "");
}

}  // namespace
