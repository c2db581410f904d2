// Copies of the built bundle as packaging leaves them, each loaded the way a
// host loads it, in a process of its own (a module is loaded once per
// process): one whose files are all symbolic links, one without its artwork,
// one with a damaged model table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EditorHost.h"
#include "HostLib.h"
#include "TempHome.h"
#include "XServer.h"

namespace fs = std::filesystem;
using namespace vexhost;

namespace {

constexpr int kBlock = 512, kBlocks = 8;

// What one process saw of a bundle.
struct Seen {
  std::string failure;              // what went wrong in the process, or ""
  std::vector<float> audio;         // both channels' output, block after block
  std::vector<uint32_t> image;      // the editor, display panel open, at its first opening
  std::vector<std::string> crumbs;  // the breadcrumbs of the run file
  std::vector<std::string> errLines;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

template <class T>
void writeVector(const fs::path& path, const std::vector<T>& v) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                              static_cast<std::streamsize>(v.size() * sizeof(T)));
}

template <class T>
std::vector<T> readVector(const fs::path& path) {
  const std::string bytes = readText(path);
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The child's work: everything a host does with the bundle that the resources
// reach (audio through the model, the editor drawn from the artwork), twice
// opening the editor. Never returns.
[[noreturn]] void runChild(const std::string& bundle, const fs::path& dir) {
  const fs::path home = dir / "home";
  setenv("HOME", home.c_str(), 1);
  writeText(home / "Library/Application Support/ZEMBRAKT/VEXLO-EQ/ui.txt", "scale 1\ndisplay 1\nlabels 1\n");
  // Output written to file descriptor 2 goes to stderr.txt in the run directory. That includes the
  // plug-in's own error lines, so the parent can count them in errLines.
  const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(err, 2);
  auto fail = [&](const std::string& why) {
    writeText(dir / "failure.txt", why);
    // _exit rather than exit, so the forked child runs no atexit handlers or static destructors
    // copied from the test process.
    _exit(1);
  };

  std::string error;
  // Each child loads the bundle afresh. This is why each copy needs a process of its own.
  auto module = Module::load(bundle, error);
  if (!module) fail("load: " + error);
  auto inst = Instance::create(*module, error);
  if (!inst) fail("instance: " + error);
  Message preset("vexlo.selectPreset");
  preset.attributes().setInt("index", 1);  // a preset that colours the sound
  if (!inst->notify(preset)) fail("no preset");
  // 48 kHz, blocks of kBlock frames, two channels. These must match the buffers filled below.
  if (!inst->start(48000, kBlock, 2)) fail("start");
  std::vector<float> in[2], out[2], audio;
  uint32_t seed = 12345;
  for (int b = 0; b < kBlocks; ++b) {
    for (int c = 0; c < 2; ++c) {
      in[c].resize(kBlock);
      out[c].assign(kBlock, 0.f);
      for (float& s : in[c]) {
        // A linear congruential step with a fixed seed, so every process feeds the same input and
        // outputs can be compared exactly.
        seed = seed * 1664525u + 1013904223u;
        // seed >> 8 keeps 24 bits (0 to 16777215). Dividing by 8388608 (2^23) gives 0 to just
        // under 2. Subtracting 1 and halving gives a sample in [-0.5, 0.5).
        s = 0.5f * (static_cast<float>(seed >> 8) / 8388608.f - 1.f);
      }
    }
    if (!inst->process({in[0].data(), in[1].data()}, {out[0].data(), out[1].data()}, kBlock)) fail("process");
    // Appends the left block, then the right block. The total for the run is 2 × kBlock × kBlocks
    // = 8192 floats.
    for (int c = 0; c < 2; ++c) audio.insert(audio.end(), out[c].begin(), out[c].end());
  }
  inst->stop();
  writeVector(dir / "audio.f32", audio);

  // Two openings, so that a message repeated on the second opening would show up as a second
  // stderr line.
  for (int opening = 0; opening < 2; ++opening) {
    vst3::IPlugView* view = inst->controller()->createView("editor");
    if (!view) fail("no view");
    vst3::ViewRect size{};
    view->getSize(&size);
    auto window = HostWindow::create(size.right - size.left, size.bottom - size.top, "copy", error);
    if (!window) fail("window: " + error);
    RunLoop loop;
    PlugFrame frame(&loop);
    view->setFrame(&frame);
    if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window->id())), "X11EmbedWindowID") !=
        vst3::kResultOk)
      fail("attach");
    // About 200 ms of run loop and idle ticks, so the editor has drawn before its image is read.
    for (int t = 0; t < 200; t += 10) {
      loop.run(10);
      inst->idle(10);
    }
    // Only the first opening's image is kept.
    if (opening == 0) {
      Message image("vexlo.editorImage");
      const void* data = nullptr;
      uint32_t bytes = 0;
      if (!inst->notify(image) || image.attributes().getBinary("pixels", &data, &bytes) != vst3::kResultOk)
        fail("no editor image");
      const auto* px = static_cast<const uint32_t*>(data);
      // bytes / 4 pixels of 32 bits each.
      writeVector(dir / "image.u32", std::vector<uint32_t>(px, px + bytes / 4));
    }
    view->removed();
    view->setFrame(nullptr);
    view->release();
  }

  std::string crumbs;
  const std::string run = readText(home / "Library/Application Support/ZEMBRAKT/VEXLOEQ" /
                                   ("run-" + std::to_string(getpid()) + ".txt"));
  for (const std::string& line : lines(run)) {
    // "c TIME TEXT"
    const size_t text = line.rfind("c ", 0) == 0 ? line.find(' ', 2) : std::string::npos;
    if (text != std::string::npos) crumbs += line.substr(text + 1) + "\n";
  }
  writeText(dir / "crumbs.txt", crumbs);
  // _exit does not flush stdio, so anything still buffered for stderr is pushed to the file first.
  std::fflush(stderr);
  _exit(0);
}

Seen runBundle(const fs::path& bundle, const fs::path& dir) {
  fs::create_directories(dir);
  // Flushes every stdio stream before forking, so buffered output is not written twice, once by
  // each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  // runChild never returns, so only the parent runs past this line.
  if (pid == 0) runChild(bundle.string(), dir);
  Seen seen;
  int status = 0;
  // Any fork failure, wait failure, signal or nonzero exit counts as failure. If the child never
  // wrote failure.txt, the reason reads as empty.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    seen.failure = "the process failed: " + readText(dir / "failure.txt");
  // A file the child did not reach reads back as an empty vector.
  seen.audio = readVector<float>(dir / "audio.f32");
  seen.image = readVector<uint32_t>(dir / "image.u32");
  seen.crumbs = lines(readText(dir / "crumbs.txt"));
  seen.errLines = lines(readText(dir / "stderr.txt"));
  return seen;
}

// The bundle as `cp -rs` lays it out: the same folders, every file a link to
// the built one, less the files `drop` names.
fs::path linkedCopy(const fs::path& to, bool (*drop)(const fs::path&)) {
  // Made absolute so each link's target does not depend on the working directory.
  const fs::path from = fs::absolute(VEXLO_BUNDLE_PATH);
  const fs::path copy = to / from.filename();
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    // The path inside the bundle, placed under the copy's root.
    const fs::path target = copy / fs::relative(entry.path(), from);
    // The iterator visits a directory before its contents, so the folder exists before any link is
    // made in it.
    if (entry.is_directory()) fs::create_directories(target);
    else if (!drop(entry.path())) fs::create_symlink(entry.path(), target);
  }
  return copy;
}

bool keepAll(const fs::path&) { return false; }
// Drops images and fonts, leaving the model and everything else linked.
bool artwork(const fs::path& p) { return p.extension() == ".png" || p.extension() == ".ttf"; }

// Counts the items that start with prefix.
size_t count(const std::vector<std::string>& items, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(items.begin(), items.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

class BundleCopies : public ::testing::Test {
 protected:
  // The original bundle runs once for the whole suite. Each test compares its copy against that
  // one result.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(vexlotest::startXServer(error)) << error;
    dir = new fs::path(fs::path(vexlotest::tempHome()) / "copies");
    original = new Seen(runBundle(VEXLO_BUNDLE_PATH, *dir / "original"));
  }
  static void TearDownTestSuite() {
    delete original;
    delete dir;
  }
  void SetUp() override {
    ASSERT_EQ(original->failure, "");
    // Two channels × 512 frames × 8 blocks.
    ASSERT_EQ(original->audio.size(), size_t{2 * kBlock * kBlocks});
    // A silent original would make the equality checks below prove nothing.
    ASSERT_GT(*std::max_element(original->audio.begin(), original->audio.end()), 0.1f) << "the original sounds";
    ASSERT_FALSE(original->image.empty());
    // The streamed message is evaluated only when the check fails, that is, when errLines is not
    // empty.
    EXPECT_TRUE(original->errLines.empty()) << original->errLines[0];
  }
  static fs::path* dir;
  static Seen* original;
};
fs::path* BundleCopies::dir = nullptr;
Seen* BundleCopies::original = nullptr;

size_t differingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  // A size mismatch counts as the larger size, so an empty image never matches a non-empty one.
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

}  // namespace

TEST_F(BundleCopies, ACopyMadeOfLinksSoundsAndDrawsAsTheOriginal) {
  // Every file is linked, none dropped.
  const Seen seen = runBundle(linkedCopy(*dir / "links", keepAll), *dir / "links-run");
  ASSERT_EQ(seen.failure, "");
  EXPECT_TRUE(seen.audio == original->audio) << "the output differs from the original's";
  EXPECT_EQ(differingPixels(seen.image, original->image), 0u);
  EXPECT_TRUE(seen.errLines.empty()) << seen.errLines[0];
  // The child records no breadcrumb of the "no art" or "no model" kind.
  EXPECT_EQ(count(seen.crumbs, "no "), 0u);
}

TEST_F(BundleCopies, ACopyWithoutArtworkSaysSoOnceAndStillSounds) {
  const fs::path copy = linkedCopy(*dir / "no-art", artwork);
  const Seen seen = runBundle(copy, *dir / "no-art-run");
  ASSERT_EQ(seen.failure, "");
  EXPECT_TRUE(seen.audio == original->audio);
  // The missing artwork is reported once, though the editor opened twice.
  ASSERT_EQ(seen.errLines.size(), 1u) << "two openings, one line";
  EXPECT_NE(seen.errLines[0].find("artwork files are missing from " + (copy / "Contents/Resources").string()),
            std::string::npos)
      << seen.errLines[0];
  EXPECT_GE(count(seen.crumbs, "no art: "), 1u);
}

TEST_F(BundleCopies, ADamagedModelTableIsSilenceWithItsReasonSaidOnce) {
  // The model table is left out of the links, so a file of its own can take its place.
  const fs::path copy =
      linkedCopy(*dir / "bad-model", [](const fs::path& p) { return p.filename() == "channel_model.txt"; });
  // A table of only three numbers.
  writeText(copy / "Contents/Resources/channel_model.txt", "1 2 3\n");
  const Seen seen = runBundle(copy, *dir / "bad-model-run");
  ASSERT_EQ(seen.failure, "");
  ASSERT_FALSE(seen.audio.empty());
  // Every output sample is exactly zero.
  EXPECT_TRUE(std::all_of(seen.audio.begin(), seen.audio.end(), [](float s) { return s == 0.f; }));
  ASSERT_EQ(seen.errLines.size(), 1u);
  EXPECT_NE(seen.errLines[0].find("channel_model.txt: 3 numbers, not 462"), std::string::npos) << seen.errLines[0];
  // Exactly one breadcrumb carries the reason.
  EXPECT_EQ(count(seen.crumbs, "no model: channel_model.txt: 3 numbers, not 462"), 1u)
      << "said once, though every idle tick tries again";
}
