// User preset files: folder rules, name cleaning, the file format, the
// loader's rules, listing order and deleting, with HOME in a temporary folder.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HostLib.h"
#include "TempHome.h"
#include "UserPresets.h"
#include "VXLEQ.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own HOME, made by mkdtemp under the shared temp area, so preset files from
// different tests never mix. folder is the presets path the plug-in is expected to use under that
// HOME.
class UserPresets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = vexlotest::tempHome() + "/presets-XXXXXX";
    home = mkdtemp(tmpl.data());
    // HOME is set before the instance is created, so every preset call in the test resolves under
    // this temporary folder.
    setenv("HOME", home.c_str(), 1);
    folder = home + "/Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ";
    plug = new VXLEQ(iplug::InstanceInfo{});
    plug->setComponentHandler(&handler);
  }
  void TearDown() override {
    plug->setComponentHandler(nullptr);
    plug->release();
    // Points HOME back at the shared temp area; the per-test folder is left on disk.
    setenv("HOME", vexlotest::tempHome().c_str(), 1);
  }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(folder);
    // Writes in binary mode so the loader sees exactly the bytes given.
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  double value(int i) { return plug->GetParam(i)->Value(); }

  std::string home, folder;
  vexhost::ComponentHandler handler;
  VXLEQ* plug = nullptr;
};

// Builds the exact file that saving the default state produces. It has a header line, then one
// "label, tab, value" line for each of the 39 parameters: 36 channel values, then link, mid-side
// and unit.
std::string defaultFileText() {
  std::string s = "VEXLO-EQ preset 1\n";
  const char* values[39] = {"0", "0", "0", "1", "0", "0", "1", "0", "0", "1", "0", "0", "0", "1", "0", "10", "0", "1",
                            "0", "0", "0", "1", "0", "0", "1", "0", "0", "1", "0", "0", "0", "1", "0", "10", "0", "1",
                            "1", "0", "0"};
  for (int i = 0; i < 39; ++i) s += paramLabel(i) + "\t" + values[i] + "\n";
  return s;
}

}  // namespace

TEST_F(UserPresets, SavingCleansTheNameAndWritesTheExactFile) {
  // Leading and trailing blanks and the final dot are dropped and ':' and '?' are removed, which
  // leaves "MyPreset". Saving also makes it the current user preset, unmodified.
  ASSERT_TRUE(plug->saveUserPreset(" My:Preset?. "));
  EXPECT_EQ(read(folder + "/MyPreset.vexlo"), defaultFileText());
  EXPECT_EQ(plug->currentPresetName(), "MyPreset");
  EXPECT_TRUE(plug->currentPresetIsUser());
  EXPECT_FALSE(plug->currentPresetModified());

  plug->GetParam(kOutput)->Set(-4);
  plug->GetParam(kLowPass + 18)->Set(3);
  ASSERT_TRUE(plug->saveUserPreset("Second"));
  const std::string text = read(folder + "/Second.vexlo");
  EXPECT_NE(text.find("\nL Output\t-4\n"), std::string::npos);
  EXPECT_NE(text.find("\nR Low Pass\t3\n"), std::string::npos);
  // The file has the header plus 39 parameter lines, so 40 line feeds.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 40);
}

TEST_F(UserPresets, NamesThatCleanToNothingOrTooLongAreRefused) {
  const std::string ok120(120, 'a');
  const std::string long121(121, 'b');
  // "..." and " . " clean to nothing, "/?*" loses every character, and 121 bytes is one over the
  // 120-byte limit. A refused save leaves the current preset as it was.
  for (const std::string& bad : {std::string("..."), std::string("/?*"), std::string(" . "), long121}) {
    EXPECT_FALSE(plug->saveUserPreset(bad)) << bad;
    EXPECT_EQ(plug->currentPresetName(), "Even Keel");
  }
  EXPECT_TRUE(plug->saveUserPreset(ok120));
  EXPECT_TRUE(fs::exists(folder + "/" + ok120 + ".vexlo"));
  EXPECT_EQ(listUserPresets(), std::vector<std::string>{ok120});
  // Tab, control byte, angle brackets, bar, quote and backslash are all dropped, while bytes above
  // ASCII pass through unchanged.
  EXPECT_EQ(cleanPresetName("a\tb\x01<c>|d\"e\\f"), "abcdef");
  EXPECT_EQ(cleanPresetName("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST_F(UserPresets, LoaderRules) {
  struct Case {
    const char* body;
    int param;
    double expected;
  };
  const Case cases[] = {
      {"R Bass Gain\t7\nNo Such Param\t3\n", 20, 7},
      {"L Bass Gain\t3.6\n", 2, 4},
      {"L Bass Gain\t99\n", 2, 10},
      {"L Bass Gain\tinf\n", 2, -2},       // skipped: keeps its value
      {"L Bass Gain\tnan\n", 2, -2},       // skipped too
      {"L Bass Gain\tloud\n", 2, 0},       // no number reads as 0
      {"L Bass Gain\t  5 dB\n", 2, 5},     // leading blanks and trailing text
      {"L Bass Gain\t1\nL Bass Gain\t6", 2, 6},  // later line wins; no final line feed
      {"l bass gain\t4\nL Bass Gain 4\n", 2, -2},  // labels match exactly and need a tab
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case starts with left bass gain at -2 and right at 0, so a skipped line shows as -2 and
    // a line read as zero shows as 0.
    plug->GetParam(2)->Set(-2);
    plug->GetParam(20)->Set(0);
    // The first line is a header whose text the loader does not check.
    write("case.vexlo", std::string("anything at all\n") + c.body);
    ASSERT_TRUE(plug->loadUserPreset("case"));
    EXPECT_EQ(value(c.param), c.expected);
    EXPECT_EQ(plug->currentPresetName(), "case");
    EXPECT_TRUE(plug->currentPresetIsUser());
    EXPECT_FALSE(plug->currentPresetModified());
  }
  // Unlinked, so "R Bass Gain" alone changed nothing else.
  EXPECT_EQ(value(kLinkChannels), 1);
}

TEST_F(UserPresets, LoadingBracketsEveryParameterInHostGestures) {
  write("g.vexlo", "h\nR Bass Gain\t7\n");
  handler.edits.clear();
  ASSERT_TRUE(plug->loadUserPreset("g"));
  // There are 39 begins, then one perform for the only value the file changes (id 20), then 39
  // ends: 79 edits in all.
  ASSERT_EQ(handler.edits.size(), 39u + 1u + 39u);
  for (int i = 0; i < 39; ++i) EXPECT_EQ(handler.edits[i].kind, 'b');
  EXPECT_EQ(handler.edits[39].kind, 'p');
  EXPECT_EQ(handler.edits[39].id, 20u);
  // Linked, but a load copies nothing to the left twin.
  EXPECT_EQ(value(2), 0);
}

TEST_F(UserPresets, EmptyOrMissingFiles) {
  // An empty file still loads: it changes no value but becomes the current, unmodified preset.
  write("empty.vexlo", "");
  plug->GetParam(5)->Set(3);
  ASSERT_TRUE(plug->loadUserPreset("empty"));
  EXPECT_EQ(value(5), 3);
  EXPECT_EQ(plug->currentPresetName(), "empty");
  EXPECT_FALSE(plug->currentPresetModified());
  // A failed load keeps the previous preset current.
  EXPECT_FALSE(plug->loadUserPreset("missing"));
  EXPECT_EQ(plug->currentPresetName(), "empty");
  fs::create_directories(folder + "/folder.vexlo");  // listed, but no file to load
  EXPECT_FALSE(plug->loadUserPreset("folder"));
  EXPECT_EQ(plug->currentPresetName(), "empty");
  // Far larger than any preset: refused unread, whatever it would set.
  std::string huge = "VEXLO-EQ preset 1\n";
  while (huge.size() < (4u << 20)) huge += "L Presence 2 Gain\t7\n";
  write("huge.vexlo", huge);
  EXPECT_FALSE(plug->loadUserPreset("huge"));
  EXPECT_EQ(value(5), 3);
  EXPECT_EQ(plug->currentPresetName(), "empty");
}

TEST_F(UserPresets, ListingOrder) {
  // Only names with the lower-case preset suffix and something before it are listed, so ".vexlo",
  // the upper-case suffix and the .txt file are left out.
  for (const char* f : {"gamma.vexlo", "Beta.vexlo", "alpha.vexlo", "x.vexlo", ".vexlo", "y.VEXLO", "z.txt",
                        "\xC3\xA9t\xC3\xA9.vexlo"})
    write(f, "");
  // The expected order sorts the ASCII names without regard to case, so Beta falls between alpha
  // and gamma, and the name with bytes above ASCII comes first.
  EXPECT_EQ(listUserPresets(), (std::vector<std::string>{"\xC3\xA9t\xC3\xA9", "alpha", "Beta", "gamma", "x"}));
}

TEST_F(UserPresets, DeletingTheCurrentPresetFallsBackToTheFirstName) {
  ASSERT_TRUE(plug->saveUserPreset("Other"));
  ASSERT_TRUE(plug->saveUserPreset("Mine"));
  plug->deleteUserPreset("Other");
  EXPECT_FALSE(fs::exists(folder + "/Other.vexlo"));
  EXPECT_EQ(plug->currentPresetName(), "Mine");
  EXPECT_TRUE(plug->currentPresetIsUser());
  EXPECT_FALSE(plug->currentPresetModified());

  // The value is edited after saving, so the fallback below must show as modified while still
  // holding this value.
  plug->GetParam(2)->Set(4);
  // Deleting the current user preset switches the name to the first factory preset without loading
  // its values.
  plug->deleteUserPreset("Mine");
  EXPECT_FALSE(fs::exists(folder + "/Mine.vexlo"));
  EXPECT_EQ(plug->currentPresetName(), "Even Keel");
  EXPECT_FALSE(plug->currentPresetIsUser());
  EXPECT_TRUE(plug->currentPresetModified());
  EXPECT_EQ(value(2), 4);
}

TEST_F(UserPresets, NamesCannotReachOutsideTheFolder) {
  fs::create_directories(folder);
  const std::string outside = home + "/Library/Audio/Presets/ZEMBRAKT/secret.vexlo";
  std::ofstream(outside) << "h\nL Bass Gain\t9\n";
  // The names try a parent step, a step out and back in, and an absolute path. The delete must
  // leave the outside file in place too.
  for (const char* name : {"../secret", "../VEXLO-EQ/../secret", "/etc/passwd"}) {
    EXPECT_FALSE(plug->loadUserPreset(name)) << name;
    plug->deleteUserPreset(name);
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(value(2), 0);
  EXPECT_EQ(plug->currentPresetName(), "Even Keel");

  // A name with dots that the folder itself lists loads as usual.
  write("..odd.vexlo", "h\nL Bass Gain\t2\n");
  EXPECT_TRUE(plug->loadUserPreset("..odd"));
  EXPECT_EQ(value(2), 2);
}

TEST_F(UserPresets, AFailedSaveLeavesTheOldFileIntact) {
  ASSERT_TRUE(plug->saveUserPreset("Keep"));
  const std::string before = read(folder + "/Keep.vexlo");
  plug->GetParam(2)->Set(5);

  // Files may grow to 100 bytes only: the write fails midway.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = plug->saveUserPreset("Keep");
  // The limit and the handler are restored before any expectation, so test output is not bound by
  // them.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(read(folder + "/Keep.vexlo"), before);
  // Every entry left in the folder must be Keep.vexlo, so no partial or temporary file remains.
  for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().filename(), "Keep.vexlo");
}

TEST(CreateDirectories, MakesEveryMissingFolderAndFailsOverAFile) {
  const std::string base = vexlotest::tempHome() + "/dirs";
  // Each level is created, and a second call on a path that already exists also succeeds.
  EXPECT_TRUE(createDirectories(base + "/a/b/c"));
  EXPECT_TRUE(fs::is_directory(base + "/a/b"));
  EXPECT_TRUE(createDirectories(base + "/a/b/c"));
  std::ofstream(base + "/file") << "x";
  // It fails both when the path itself is a file and when a parent in the path is a file.
  EXPECT_FALSE(createDirectories(base + "/file"));
  EXPECT_FALSE(createDirectories(base + "/file/sub"));
}

TEST_F(UserPresets, WithoutAHomeThereIsNoFolderAndNothingIsSavedOrLoaded) {
  // The pid in the name keeps the root-level check below from matching a file left by another run.
  const std::string name = "no-home-" + std::to_string(getpid());
  // nullptr stands for HOME unset and "" for HOME set but empty.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "empty HOME" : "no HOME");
    if (value) setenv("HOME", value, 1);
    else unsetenv("HOME");
    EXPECT_EQ(presetsFolder(), "");
    EXPECT_TRUE(listUserPresets().empty());
    EXPECT_FALSE(plug->saveUserPreset(name));
    EXPECT_FALSE(plug->loadUserPreset(name));
    // Confirms nothing was written under the root-relative path a missing or empty HOME would lead
    // to.
    EXPECT_FALSE(fs::exists("/Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ/" + name + ".vexlo"));
  }
}

TEST(PresetsFolder, FallsBackWhenThePrimaryCannotBeMade) {
  std::string tmpl = vexlotest::tempHome() + "/fallback-XXXXXX";
  const std::string h = mkdtemp(tmpl.data());
  setenv("HOME", h.c_str(), 1);
  // A plain file named Library blocks the creation of both candidate folders.
  std::ofstream(h + "/Library") << "a file where the folder would go";
  // Nothing can be created under a file: the fallback is named all the same.
  EXPECT_EQ(presetsFolder(), h + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ/Presets");
  fs::remove(h + "/Library");
  // Once the fallback exists it is returned while the primary is missing. As soon as the primary
  // exists, it wins.
  fs::create_directories(h + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ/Presets");
  EXPECT_EQ(presetsFolder(), h + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ/Presets");
  fs::create_directories(h + "/Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ");
  EXPECT_EQ(presetsFolder(), h + "/Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ");
  // Points HOME back at the shared temp area.
  setenv("HOME", vexlotest::tempHome().c_str(), 1);
}
