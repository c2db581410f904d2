// The update notice over the editor: hidden and click-through without a
// notice; Download and Later with their crumbs and snoozes; an address that
// could not be opened; long notes; the logo and its fallback.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "DataFiles.h"
#include "EditorFixture.h"
#include "FilmControl.h"
#include "ServiceState.h"
#include "TestSupport.h"
#include "UpdateOverlay.h"

using namespace iplug::igraphics;
using namespace vexlotest;

namespace {

// Every announced update carries this address, and a Download click must hand exactly this string
// to the platform.
const std::string kUrl = "https://www.zembrakt.com/vexlo-eq/1.2.0";

// The update cache file sits in the service's data directory.
std::string updateCacheFile() { return svc::dataDirectory() + "update.txt"; }

// Puts an update cache in the test's home and has the service read it, as at its start.
void announce(const std::string& version, const std::string& notes, const std::string& later = "- 0") {
  // The cache holds one key per line. "checked" is stamped with the current time, and "later"
  // holds a snoozed version with a snooze end time, which the Download test reads back.
  const std::string text = "checked " + std::to_string(static_cast<long long>(std::time(nullptr))) + "\nver " +
                           version + "\nurl " + kUrl + "\nnotes " + notes + "\nlater " + later + "\n";
  ASSERT_TRUE(svc::writeFileAtomically(updateCacheFile(), text));
  // The cache is reloaded under the service's serviceLock, so the service sees the file that was
  // just written.
  ServiceState& s = serviceInstance();
  std::lock_guard<std::mutex> lock(s.serviceLock);
  s.readUpdateCache();
}

struct Panel : ::testing::Test {
  void SetUp() override {
    // Announcing an empty version before and after each test means no notice is pending at either
    // point. Clearing the crumbs lets each test count only its own.
    announce("", "");
    clearCrumbs();
  }
  void TearDown() override { announce("", ""); }
  // A click is a left-button press and release at the same point.
  void click(IGraphics& g, float x, float y) {
    g.OnMouseDown(x, y, IMouseMod(true));
    g.OnMouseUp(x, y, IMouseMod(true));
  }
};

TEST_F(Panel, WithoutANoticeItDrawsNothingAndClicksReachTheControlsBelow) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  e.settle();
  UpdateOverlay* panel = e.updatePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->panelShown());
  // With no notice the panel claims no hit, so clicks pass through to the controls below it.
  EXPECT_FALSE(panel->IsHit(600, 200));
  // When a click reaches skin row 26, kUnit becomes 1. The modal test below expects 0 there
  // because the panel swallows the click.
  const SkinRow& character = skinTable[26];
  click(e.graphics(), character.centre.x, character.centre.y);
  EXPECT_EQ(e.plug().GetParam(kUnit)->Value(), 1.0);
}

TEST_F(Panel, ANoticeArrivingWhileOpenShowsWithinOneTickAndTakesEveryClick) {
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  e.settle();
  UpdateOverlay* panel = e.updatePanel();
  announce("1.2.0", "Faster.");
  // The dirty flag is cleared first, so the test proves that the idle tick itself marks the panel
  // for redraw.
  panel->ClearDirty();
  e.plug().OnIdleTick();
  EXPECT_TRUE(panel->IsDirty());
  e.graphics().OnFrame();
  ASSERT_TRUE(panel->panelShown());
  // A hit at (5, 5), near the editor's corner, shows the panel takes clicks across the editor and
  // not only on its box.
  EXPECT_TRUE(panel->IsHit(5, 5));
  EXPECT_TRUE(panel->logoDrawn());
  const SkinRow& character = skinTable[26];
  click(e.graphics(), character.centre.x, character.centre.y);
  EXPECT_EQ(e.plug().GetParam(kUnit)->Value(), 0.0);  // modal
  EXPECT_TRUE(panel->panelShown());

  // The buttons: the left and top edges are inside, the right edge is not.
  const IRECT P = panel->panelRect();
  // Both buttons span B - 50 to B - 18, 32 units tall. Download is 130 wide and Later 90 wide,
  // with a 10-unit gap from L + 166 to L + 176.
  EXPECT_EQ(panel->downloadButton(), IRECT(P.L + 36, P.B - 50, P.L + 166, P.B - 18));
  EXPECT_EQ(panel->laterButton(), IRECT(P.L + 176, P.B - 50, P.L + 266, P.B - 18));
  // (L + 166, B - 50) is Download's right edge, which counts as outside, and it lies short of
  // Later. So nothing opens and the panel stays up.
  click(e.graphics(), P.L + 166, P.B - 50);  // the gap between the buttons: nothing
  EXPECT_TRUE(panel->panelShown());
  EXPECT_TRUE(e.graphics().OpenedURLs().empty());
}

TEST_F(Panel, DownloadOpensTheAddressAndSnoozesOneDay) {
  announce("1.2.0", "Faster.");
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  // This URL handler reports success, so the Download click goes through.
  e.graphics().SetPlatformHandlers([](const std::string&) { return true; }, nullptr);
  e.settle();
  UpdateOverlay* panel = e.updatePanel();
  ASSERT_TRUE(panel->panelShown());
  // The time is taken before the click, so the snooze end can be bracketed between before plus one
  // day and now plus one day.
  const long long before = std::time(nullptr);
  clearCrumbs();
  // Clicking the top-left corner checks that the left and top edges count as inside the button.
  click(e.graphics(), panel->downloadButton().L, panel->downloadButton().T);
  EXPECT_EQ(e.graphics().OpenedURLs(), std::vector<std::string>{kUrl});
  EXPECT_FALSE(panel->panelShown());
  // A successful Download logs both crumbs, so it also counts as a Later.
  EXPECT_EQ(crumbTexts(), (std::vector<std::string>{"update download", "update later"}));
  const std::string later = svc::findKeyLine(svc::readWholeFile(updateCacheFile()), "later");
  // The "later" line must start with "1.2.0 ", six characters. The snooze end in seconds follows
  // and is parsed from offset 6.
  ASSERT_EQ(later.rfind("1.2.0 ", 0), 0u) << later;
  const long long until = std::stoll(later.substr(6));
  EXPECT_GE(until, before + 86400);
  EXPECT_LE(until, std::time(nullptr) + 86400);
}

TEST_F(Panel, LaterSnoozesAWeekAndTheNextEditorShowsNothing) {
  announce("1.2.0", "Faster.");
  {
    vexlotest::OpenEditor editor;
    ASSERT_TRUE(editor.opened);
    editor.e.settle();
    UpdateOverlay* panel = editor.e.updatePanel();
    ASSERT_TRUE(panel->panelShown());
    clearCrumbs();
    click(editor.e.graphics(), panel->laterButton().MW(), panel->laterButton().MH());
    EXPECT_FALSE(panel->panelShown());
    EXPECT_TRUE(editor.e.graphics().OpenedURLs().empty());
    EXPECT_EQ(crumbTexts(), std::vector<std::string>{"update later"});
    const std::string later = svc::findKeyLine(svc::readWholeFile(updateCacheFile()), "later");
    // The snooze lasts a week, 7 * 86400 seconds, with 5 seconds of slack for the time that passes
    // during the test.
    EXPECT_GE(std::stoll(later.substr(6)), static_cast<long long>(std::time(nullptr)) + 7 * 86400 - 5);
  }
  // A fresh editor reads the snooze back from the cache and keeps the panel hidden.
  vexlotest::OpenEditor again;
  ASSERT_TRUE(again.opened);
  again.e.settle();
  EXPECT_FALSE(again.e.updatePanel()->panelShown());
}

TEST_F(Panel, AnAddressThatCannotBeOpenedStaysOnThePanelAsText) {
  announce("1.2.0", "Faster.");
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  offscreen::Editor& e = editor.e;
  // This URL handler reports failure.
  e.graphics().SetPlatformHandlers([](const std::string&) { return false; }, nullptr);
  e.settle();
  UpdateOverlay* panel = e.updatePanel();
  const std::string cacheBefore = svc::readWholeFile(updateCacheFile());
  clearCrumbs();
  click(e.graphics(), panel->downloadButton().MW(), panel->downloadButton().MH());
  EXPECT_TRUE(panel->panelShown());
  EXPECT_EQ(panel->unopenedUrl(), kUrl);
  // After a failed open the cache is byte for byte unchanged, so no snooze was written and only
  // the download crumb is logged.
  EXPECT_EQ(svc::readWholeFile(updateCacheFile()), cacheBefore);  // not snoozed
  EXPECT_EQ(crumbTexts(), std::vector<std::string>{"update download"});
  e.graphics().OnFrame();
  // On the next frame the address is drawn as a second note line under the notes.
  ASSERT_EQ(panel->drawnNoteLines().size(), 2u);
  EXPECT_EQ(panel->drawnNoteLines()[1], kUrl);
  ASSERT_TRUE(e.graphics().WritePNG(std::string(VEXLO_TEST_OUTPUT) + "/update_panel_unopened.png"));
}

TEST_F(Panel, LongNotesAreCutToTwoLines) {
  std::string notes;
  while (notes.size() < 250) notes += "Smoother bells and steadier shelves. ";
  notes.resize(250);
  ASSERT_GE(wordWrap(notes, 100).size(), 3u);
  announce("1.2.0", notes);
  vexlotest::OpenEditor editor(1.f, "display 1\n");
  ASSERT_TRUE(editor.opened);
  editor.e.settle();
  UpdateOverlay* panel = editor.e.updatePanel();
  const std::vector<std::string> lines = wordWrap(notes, 100);
  // Only the first two wrapped lines are drawn.
  EXPECT_EQ(panel->drawnNoteLines(), std::vector<std::string>(lines.begin(), lines.begin() + 2));
  // The second line ends at T + 192; the buttons start at B - 50, below it.
  EXPECT_EQ(panel->panelRect().H(), 252.f);
  ASSERT_TRUE(editor.e.graphics().WritePNG(std::string(VEXLO_TEST_OUTPUT) + "/update_panel_long_notes.png"));
}

TEST_F(Panel, NotesWithoutBlanksStayInsideThePanel) {
  announce("1.2.0", "Faster.");
  vexlotest::OpenEditor editor;
  ASSERT_TRUE(editor.opened);
  editor.e.settle();
  IGraphics& g = editor.e.graphics();
  UpdateOverlay* panel = editor.e.updatePanel();
  ASSERT_TRUE(panel->panelShown());
  const IRECT p = panel->panelRect();
  // The rows of the text, right of the panel and its shadow.
  auto besideThePanel = [&] {
    std::vector<uint32_t> pixels;
    for (int y = static_cast<int>(p.T) + 125; y < static_cast<int>(p.T) + 195; ++y)
      for (int x = static_cast<int>(p.R) + 20; x < g.PixelWidth(); ++x) pixels.push_back(g.GetPixel(x, y));
    return pixels;
  };
  g.DrawAll();
  const std::vector<uint32_t> shortNotes = besideThePanel();
  // 600 w's with no blank form one word, which wordWrap keeps whole on a single line. The pixels
  // beside the panel must not change, so the line is cut off at the panel.
  announce("1.2.0", std::string(600, 'w'));
  g.DrawAll();
  ASSERT_EQ(panel->drawnNoteLines(), std::vector<std::string>{std::string(600, 'w')});
  EXPECT_TRUE(besideThePanel() == shortNotes);
}

// A note that is one word far wider than the screen (an address, say) shows
// its start up to the panel's margin, as a short one does, also at scale 2
// where it spans most device pixels.
TEST_F(Panel, ANoteOfOneVeryLongWordShowsItsStartUpToTheMargin) {
  // The word has no blanks and grows in 14-character pieces until it reaches at least 3200
  // characters.
  std::string word = "https://www.zembrakt.com/vexlo-eq/";
  while (word.size() < 3200) word += "release-notes-";
  // Its first 150 characters serve as the reference. The full word starts with the same
  // characters, so both must draw the same pixels up to the margin.
  announce("1.2.0", word.substr(0, 150));
  vexlotest::OpenEditor editor(2.f);
  ASSERT_TRUE(editor.opened);
  editor.e.settle();
  IGraphics& g = editor.e.graphics();
  const IRECT p = editor.e.updatePanel()->panelRect();
  // At scale 2, panel coordinates are multiplied by the total scale to address device pixels.
  const float s = g.GetTotalScale();
  auto notesLine = [&] {
    std::vector<uint32_t> pixels;
    // These are the rows T + 162 to T + 177 of the notes line, between margins of 30 on either
    // side.
    for (int y = static_cast<int>((p.T + 162) * s); y < static_cast<int>((p.T + 177) * s); ++y)
      for (int x = static_cast<int>((p.L + 30) * s); x < static_cast<int>((p.R - 30) * s); ++x)
        pixels.push_back(g.GetPixel(x, y));
    return pixels;
  };
  g.DrawAll();
  const std::vector<uint32_t> shortWord = notesLine();
  announce("1.2.0", word);
  g.DrawAll();
  ASSERT_EQ(editor.e.updatePanel()->drawnNoteLines(), std::vector<std::string>{word});
  EXPECT_TRUE(notesLine() == shortWord);
  ASSERT_TRUE(g.WritePNG(std::string(VEXLO_TEST_OUTPUT) + "/update_panel_long_word_2x.png"));
}

TEST(WordWrap, BreaksAtSingleBlanksWithinTheLimit) {
  const std::string body =
      "You have 1.1.8. Download the new one and install it like the first time. Close the DAW first; sessions and "
      "presets stay as they are.";
  // At a limit of 96 the first break falls after "first;", giving a first line of 93 characters
  // and a second of 38.
  const std::vector<std::string> lines = wordWrap(body, 96);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 93u);
  EXPECT_EQ(lines[0].back(), ';');
  EXPECT_EQ(lines[1].size(), 38u);
  // Empty text gives no lines. A word longer than the limit stands alone on its own line. Two
  // blanks keep an empty word inside the line, while the trailing blank is dropped.
  EXPECT_TRUE(wordWrap("", 10).empty());
  EXPECT_EQ(wordWrap("a bbbbbbbbbbbb c", 5), (std::vector<std::string>{"a", "bbbbbbbbbbbb", "c"}));
  EXPECT_EQ(wordWrap("a  b ", 10), std::vector<std::string>{"a  b"});  // two blanks keep an empty word
}

TEST(UpdateLogo, WithoutItsArtworkTheMakerNameIsWrittenInstead) {
  // A bare IGraphics on a fake delegate has its resource path set to a folder holding only the
  // font, so the logo artwork cannot be loaded.
  gtest_support::FakeDelegate dlg;
  IGraphics g(dlg, 700, 300);
  const std::string empty = gtest_support::tempFolder("logo-missing");
  std::filesystem::copy_file(std::string(VEXLO_TEST_RESOURCES) + "/BarlowCondensed-Medium.ttf",
                             empty + "/BarlowCondensed-Medium.ttf", std::filesystem::copy_options::overwrite_existing);
  g.SetResourcePath(empty);
  ASSERT_TRUE(g.LoadFont("Barlow", "BarlowCondensed-Medium.ttf"));
  announce("1.2.0", "");
  const OverlayStyle style{"Barlow", IColor(255, 226, 168, 64), IColor(255, 150, 148, 142), IColor(214, 8, 9, 11),
                           IColor(255, 132, 255, 156)};
  auto* panel = static_cast<UpdateOverlay*>(g.AttachControl(new UpdateOverlay(g.GetBounds(), "Barlow", style), 1));
  g.DrawAll();
  EXPECT_FALSE(panel->logoDrawn());
  // The name lies right-aligned in (R - 200, T + 26, R - 28, T + 50): some of its pixels are the notes colour.
  const IRECT P = panel->panelRect();
  int ink = 0;
  // The scan covers the right part of the name's right-aligned box and counts pixels whose low
  // byte exceeds 110. More than 20 such pixels means the name was written.
  for (int y = static_cast<int>(P.T + 26); y < P.T + 50; ++y)
    for (int x = static_cast<int>(P.R - 120); x < P.R - 28; ++x) ink += (g.GetPixel(x, y) & 0xFF) > 110;
  EXPECT_GT(ink, 20);
  // This test has no fixture, so it clears the notice itself.
  announce("", "");
}

}  // namespace
