// vexlo-host run as a user runs it: a separate process, its exit status, its
// messages and the files it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AudioFiles.h"
#include "HostLib.h"
#include "TempHome.h"

// The test's own environment is copied into every spawned process, with HOME replaced.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out, err;
};

// The file is read as raw bytes, and a file that cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of its own per test, with a home folder inside it.
class HostCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the string in place and creates the folder, so each test gets
    // a fresh folder.
    std::string tmpl = vexlotest::tempHome() + "/cli-XXXXXX";
    dir = mkdtemp(tmpl.data());
    home = dir + "/home";
    fs::create_directories(home);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Starts vexlo-host with the arguments; HOME is the test's home, or unset
  // when `homeValue` says so. Output goes to files read by finish().
  pid_t start(const std::vector<std::string>& args, std::optional<std::string> homeValue = std::string("*"),
              const char* program = VEXLO_HOST_PATH) {
    std::vector<std::string> env;
    // Every HOME entry is dropped, so the child sees at most the one added below.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
    // "*" stands for the test's own home. nullopt leaves HOME out entirely, and an empty string
    // sets HOME to empty.
    if (homeValue) env.push_back("HOME=" + (*homeValue == "*" ? home : *homeValue));
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av, ev;
    for (std::string& a : argv) av.push_back(a.data());
    for (std::string& e : env) ev.push_back(e.data());
    av.push_back(nullptr);
    ev.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Each start truncates these two files, so after finish() they hold only the latest run's
    // messages.
    posix_spawn_file_actions_addopen(&files, 1, path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child runs in the test folder; this call is a glibc extension to posix_spawn.
    posix_spawn_file_actions_addchdir_np(&files, dir.c_str());
    pid_t pid = -1;
    // posix_spawn does not search PATH, so av[0] must be a usable path.
    EXPECT_EQ(posix_spawn(&pid, av[0], &files, nullptr, av.data(), ev.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    return pid;
  }

  Result finish(pid_t pid) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    Result r;
    // A run ended by a signal reports -1 here, which no exit code can match.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // Both files are read only after the process has been reaped, so they hold everything it
    // wrote.
    r.out = readText(path("stdout.txt"));
    r.err = readText(path("stderr.txt"));
    return r;
  }

  Result run(const std::vector<std::string>& args, std::optional<std::string> homeValue = std::string("*")) {
    return finish(start(args, homeValue));
  }

  // Options go after BUNDLE IN OUT, which is where each test puts its --param, --preset and
  // similar options.
  Result process(const std::string& in, const std::string& out, std::vector<std::string> options = {}) {
    std::vector<std::string> args{"process", VEXLO_BUNDLE_PATH, in, out};
    args.insert(args.end(), options.begin(), options.end());
    return run(args);
  }

  // Temporary output files anywhere in the test folder, relative to it.
  std::vector<std::string> partFiles() const {
    std::vector<std::string> names;
    // The walk is recursive and matches ".part" anywhere in a name, so a name such as ".part.bak"
    // also counts.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().filename().string().find(".part") != std::string::npos)
        names.push_back(fs::relative(e.path(), dir).string());
    return names;
  }

  // User preset files saved in the test's home.
  size_t userPresetFiles() const {
    size_t n = 0;
    // Each comparison adds 1 for a file with the .vexlo extension and 0 for anything else.
    for (const auto& e : fs::recursive_directory_iterator(home)) n += e.path().extension() == ".vexlo";
    return n;
  }

  std::string dir, home;
};

// Writes planar samples as an audio file of the given format.
void writeFile(const std::string& path, int format, int rate, const std::vector<std::vector<double>>& planes) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(planes.size());
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed ASSERT returns from this void helper, so nothing is written.
  ASSERT_TRUE(f) << sf_strerror(nullptr);
  // With no planes the file gets zero channels and zero frames.
  const size_t frames = planes.empty() ? 0 : planes[0].size();
  std::vector<double> inter(frames * planes.size());
  // Planar samples are interleaved frame by frame; for example, in stereo the right sample of
  // frame 3 goes to index 3 * 2 + 1 = 7.
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < planes.size(); ++c) inter[i * planes.size() + c] = planes[c][i];
  sf_writef_double(f, inter.data(), static_cast<sf_count_t>(frames));
  sf_close(f);
}

// Noise with a tone, different per channel, at the given level.
std::vector<std::vector<double>> signal(int channels, size_t frames, double level = 0.3, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<double>> planes(static_cast<size_t>(channels), std::vector<double>(frames));
  // Each sample is half uniform noise and half a sine, so its magnitude never exceeds level. The
  // sine steps 0.01 * (c + 1) rad per sample, so channel 1's tone is twice the frequency of
  // channel 0's, and the noise draws differ per channel too.
  for (int c = 0; c < channels; ++c)
    for (size_t i = 0; i < frames; ++i)
      planes[static_cast<size_t>(c)][i] =
          level * (0.5 * u(rng) + 0.5 * std::sin(0.01 * static_cast<double>(i) * (c + 1)));
  return planes;
}

struct FileData {
  SF_INFO info{};
  std::vector<double> interleaved;
};

// If the file cannot be opened, the result keeps a zeroed SF_INFO (format 0, frames 0) and no
// samples.
FileData readFile(const std::string& path) {
  FileData d;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &d.info);
  if (!f) return d;
  // The buffer holds frames * channels samples, interleaved as libsndfile returns them.
  d.interleaved.resize(static_cast<size_t>(d.info.frames * d.info.channels));
  sf_readf_double(f, d.interleaved.data(), d.info.frames);
  sf_close(f);
  return d;
}

// ---------------------------------------------------------------- arguments

struct BadArgs {
  std::vector<std::string> options;
  std::string out;
  std::string message;  // a part of the error that names the fault
};

TEST_F(HostCli, EveryBadArgumentIsNamedExitsTwoAndWritesNothing) {
  // One input serves every case, since no case may change or replace it.
  writeFile(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, signal(2, 4800));
  // Parameter ids run 0 to 38 plus 65536. Each value must be finite and within its parameter's
  // range, e.g. 10.5 for a gain of -10 to 10. A factory preset index of 8 is refused with a list
  // ending at 7. The last case combines a valid preset with a 121-byte save name.
  const BadArgs cases[] = {
      {{"--param", "999=1"}, "out.wav", "no parameter has the id 999; the ids are 0 to 38, 65536"},
      {{"--param", "39=0"}, "out.wav", "no parameter has the id 39"},
      {{"--param", "65537=0"}, "out.wav", "no parameter has the id 65537"},
      {{"--param", "abc=1"}, "out.wav", "\"abc\" is not a parameter id"},
      {{"--param", "=5"}, "out.wav", "\"\" is not a parameter id"},
      {{"--param", "2="}, "out.wav", "\"\" is not a finite number"},
      {{"--param", "2=8dB"}, "out.wav", "\"8dB\" is not a finite number"},
      {{"--param", "2=nan"}, "out.wav", "\"nan\" is not a finite number"},
      {{"--param", "2=-inf"}, "out.wav", "\"-inf\" is not a finite number"},
      {{"--param", "2=10.5"}, "out.wav", "\"L Bass Gain\" (id 2) takes -10 to 10"},
      {{"--param", "38=2"}, "out.wav", "\"Unit\" (id 38) takes 0 to 1"},
      {{"--param", "65536=-1"}, "out.wav", "\"Bypass\" (id 65536) takes 0 to 1"},
      {{"--param", "2"}, "out.wav", "--param 2: takes ID=VALUE"},
      {{"--param"}, "out.wav", "--param needs a value"},
      {{"--block", "0"}, "out.wav", "--block 0: takes a whole number from 1 to 65536"},
      {{"--block", "8x"}, "out.wav", "--block 8x"},
      {{"--frob"}, "out.wav", "unknown option --frob"},
      {{"extra"}, "out.wav", "process takes BUNDLE IN OUT"},
      {{}, "out.mp3", "out.mp3: use .wav, .flac, .ogg or .aiff"},
      {{}, "out", "cannot tell the output format"},
      {{"--float"}, "out.flac", "--float needs a .wav or .aiff output"},
      {{"--preset", "No Such"}, "out.wav", "no factory preset \"No Such\"\nfactory presets"},
      {{"--preset", "8"}, "out.wav", "  7  Soft Edge\n"},
      {{"--load-preset", "Nothing"}, "out.wav", "no user preset \"Nothing\"\nuser presets"},
      {{"--save-preset", "/?*"}, "out.wav",
       "--save-preset \"/?*\": a preset name needs 1 to 120 bytes once control characters and / : \\ \" < > | ? * are"
       " removed\n"},
      {{"--preset", "Silk Top", "--save-preset", std::string(121, 'n')}, "out.wav", "a preset name needs 1 to 120"},
  };
  for (const BadArgs& c : cases) {
    // The trace shows the first option and its value, or the output name when there are no
    // options.
    const std::string shown = c.options.empty() ? c.out : c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : "");
    SCOPED_TRACE(shown);
    const Result r = process(path("in.wav"), path(c.out), c.options);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refused run leaves no output, no temporary file and no saved user preset.
    EXPECT_FALSE(fs::exists(path(c.out)));
    EXPECT_TRUE(partFiles().empty());
    EXPECT_EQ(userPresetFiles(), 0u);
  }
}

TEST_F(HostCli, HelpExitsZeroAndBadCommandsTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"process", "--help"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.out.find("usage:"), std::string::npos);
  }
  // No command, an unknown command, and info without its bundle all exit 2 with the usage on
  // standard error.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"frobnicate"}, {"info"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

// vexlo-panelshot's --set takes what --param takes and refuses it in the same words.
TEST_F(HostCli, PanelshotRefusesAParameterSettingAsProcessDoes) {
  writeFile(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 1000));
  for (const std::string setting : {"2=99", "2=-10.5", "999=1", "2=abc", "x=1", "2"}) {
    SCOPED_TRACE(setting);
    const Result host = process(path("in.wav"), path("out.wav"), {"--param", setting});
    // vexlo-panelshot takes the PNG to write and then --set, and runs with the same test home.
    const Result shot = finish(start({path("panel.png"), "--set", setting}, std::string("*"), VEXLO_PANELSHOT_PATH));
    EXPECT_EQ(host.status, 2);
    EXPECT_EQ(shot.status, 2);
    // The reason is the host's message from the ": " that follows the setting. For example, with
    // "2=99" the panelshot error must read "vexlo-panelshot: --set 2=99" followed by that same
    // text.
    const std::string reason = host.err.substr(host.err.find(": ", host.err.find(setting)));
    EXPECT_NE(shot.err.find("vexlo-panelshot: --set " + setting + reason), std::string::npos) << shot.err;
    EXPECT_FALSE(fs::exists(path("panel.png")));
  }
}

// ---------------------------------------------------------------- streaming

// What the host did before it streamed: the whole file in memory, followed
// by `latency` zeros, processed in blocks; the first `latency` frames dropped.
template <class Sample>
std::vector<double> wholeFileReference(const std::vector<std::vector<double>>& planes, int rate, int block,
                                       const std::vector<std::pair<vst3::ParamID, double>>& params) {
  std::string error;
  // The module is loaded once across all calls, and each call creates a fresh instance from it.
  static auto module = vexhost::Module::load(VEXLO_BUNDLE_PATH, error);
  EXPECT_TRUE(module) << error;
  auto inst = vexhost::Instance::create(*module, error);
  EXPECT_TRUE(inst) << error;
  vexhost::ParamChanges changes;
  for (const auto& [id, plain] : params) {
    // Plain values are converted to normalized ones by the controller, set on the controller, and
    // queued for the processor to receive with the first block.
    const double norm = inst->controller()->plainParamToNormalized(id, plain);
    inst->controller()->setParamNormalized(id, norm);
    changes.add(id, norm);
  }
  // A 64-bit Sample selects the 64-bit processing path, both at start and in the calls below.
  constexpr bool wide = sizeof(Sample) == 8;
  const int channels = static_cast<int>(planes.size());
  EXPECT_TRUE(inst->start(rate, block, channels, wide));
  const size_t latency = inst->processor()->getLatencySamples();
  const size_t frames = planes[0].size();
  // The input is extended by latency zeros so the delayed tail comes out. For example, 10 frames
  // with a latency of L are processed as 10 + L frames, and out[L] to out[L + 9] are kept.
  const size_t total = frames + latency;
  std::vector<std::vector<Sample>> in(planes.size(), std::vector<Sample>(total, 0)), out = in;
  for (size_t c = 0; c < planes.size(); ++c)
    for (size_t i = 0; i < frames; ++i) in[c][i] = static_cast<Sample>(planes[c][i]);
  for (size_t pos = 0; pos < total; pos += static_cast<size_t>(block)) {
    // The last block takes whatever is left, so it may be shorter than block.
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), total - pos));
    std::vector<const Sample*> ins;
    std::vector<Sample*> outs;
    for (size_t c = 0; c < planes.size(); ++c) {
      ins.push_back(in[c].data() + pos);
      outs.push_back(out[c].data() + pos);
    }
    // The parameter changes go with the first block only; later blocks get none.
    if constexpr (wide) EXPECT_TRUE(inst->process64(ins, outs, n, pos == 0 ? &changes : nullptr));
    else EXPECT_TRUE(inst->process(ins, outs, n, pos == 0 ? &changes : nullptr));
    // The instance is idled for as long as one block would play; for 512 frames at 48000 Hz that
    // is about 10.7 ms.
    inst->idle(1000.0 * block / rate);
  }
  std::vector<double> result;
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < planes.size(); ++c) result.push_back(static_cast<double>(out[c][i + latency]));
  return result;
}

struct StreamCase {
  int rate, block, channels;
  size_t frames;
  bool sixtyFourBit;
};

TEST_F(HostCli, StreamingEqualsWholeFileProcessingSampleForSample) {
  const StreamCase cases[] = {
      {48000, 512, 2, 48000 * 2 + 17, false},  // the default block, a partial last block
      {44100, 1, 2, 3000, false},              // one frame at a time
      {8000, 4096, 1, 20000, false},           // mono, blocks longer than the latency
      {96000, 100, 2, 30011, false},
      {384000, 333, 2, 50000, false},
      {48000, 64, 2, 10, false},    // shorter than the latency
      {192000, 7, 1, 0, false},     // empty
      {48000, 256, 2, 9000, true},  // 64-bit float file, 64-bit path
  };
  // These pairs must match the --param options given to the host below, or the two runs would
  // differ by their settings.
  const std::vector<std::pair<vst3::ParamID, double>> params = {{38, 1}, {1, 3}, {2, 6}, {12, -4}, {11, 3}, {14, 2}};
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, block " << c.block << ", " << c.frames << " frames"
                                      << (c.sixtyFourBit ? ", 64-bit" : ""));
    const auto planes = signal(c.channels, c.frames);
    // A 32-bit float file takes the host's 32-bit path and a 64-bit file its 64-bit path, so the
    // reference is run with the matching Sample type.
    const int subtype = c.sixtyFourBit ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    writeFile(path("s.wav"), SF_FORMAT_WAV | subtype, c.rate, planes);
    const Result r = process(path("s.wav"), path("o.wav"),
                             {"--block", std::to_string(c.block), "--param", "38=1", "--param", "1=3", "--param",
                              "2=6", "--param", "12=-4", "--param", "11=3", "--param", "14=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const FileData out = readFile(path("o.wav"));
    // The output keeps the input's container and sample format.
    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | subtype);
    EXPECT_EQ(out.info.frames, static_cast<sf_count_t>(c.frames));
    // Float samples read back as double are exact.
    const std::vector<double> expected = c.sixtyFourBit ? wholeFileReference<double>(planes, c.rate, c.block, params)
                                                        : wholeFileReference<float>(planes, c.rate, c.block, params);
    ASSERT_EQ(out.interleaved.size(), expected.size());
    size_t differing = 0;
    // Every differing sample is counted rather than stopping at the first, and the test needs
    // exact equality, not nearness.
    for (size_t i = 0; i < expected.size(); ++i) differing += out.interleaved[i] != expected[i];
    EXPECT_EQ(differing, 0u);
  }
}

// ---------------------------------------------------------------- output files

struct FormatCase {
  const char* inName;
  int inFormat;
  std::vector<std::string> options;
  const char* outName;
  int outFormat;
};

TEST_F(HostCli, OutputFormatComesFromTheNameAndSampleFormatFromTheInput) {
  // A float WAV written to FLAC becomes 24-bit PCM, and Vorbis read into WAV becomes float.
  // --float turns 16-bit into float but keeps 64-bit float as it is. Extensions are matched
  // without regard to case, and .aif counts as AIFF.
  const FormatCase cases[] = {
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, {}, "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, {}, "o.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, {}, "o.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, {}, "O.AIF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {}, "o.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"c.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"d.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}, "o.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"e.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {"--float"}, "o.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"f.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, {"--float"}, "o.aiff", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE},
      // 8-bit samples stay 8-bit: FLAC holds them signed, WAV unsigned.
      {"g.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, {}, "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
      {"h.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, {}, "o.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::string(c.inName) + " -> " + c.outName);
    writeFile(path(c.inName), c.inFormat, 44100, signal(2, 5000));
    const Result r = process(path(c.inName), path(c.outName), c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    const FileData out = readFile(path(c.outName));
    EXPECT_EQ(out.info.format, c.outFormat);
    EXPECT_EQ(out.info.frames, 5000);
    // Several cases write the same output name, so each case's check reads only the file that case
    // wrote.
    fs::remove(path(c.outName));
  }
}

TEST_F(HostCli, IntegerClippingIsCountedAndReported) {
  // A hot 16-bit file with 8 dB more output: the float run shows what a
  // 16-bit file cannot hold.
  writeFile(path("hot.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 20000, 0.9));
  // Ids 16 and 34 = 16 + 18 are the same per-channel parameter on the left and right channels.
  const std::vector<std::string> louder{"--param", "16=8", "--param", "34=8"};
  std::vector<std::string> asFloat = louder;
  asFloat.push_back("--float");
  ASSERT_EQ(process(path("hot.wav"), path("float.wav"), asFloat).status, 0);
  const FileData full = readFile(path("float.wav"));
  size_t beyond = 0;
  // The number of float samples beyond full scale must be the exact count the integer run reports.
  for (double v : full.interleaved) beyond += std::fabs(v) > 1.0;
  ASSERT_GT(beyond, 0u);
  // A float output holds such samples as they are, so that run gives no clipping warning.
  EXPECT_EQ(process(path("hot.wav"), path("float2.wav"), asFloat).err.find("clipped"), std::string::npos);

  const Result r = process(path("hot.wav"), path("int.wav"), louder);
  EXPECT_EQ(r.status, 0);
  // The warning is a warning only: the run still exits 0 and writes all 20000 frames.
  EXPECT_NE(r.err.find("warning: " + std::to_string(beyond) + " samples"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("clipped in the Signed 16 bit PCM output (peak +"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--float"), std::string::npos);
  EXPECT_EQ(readFile(path("int.wav")).info.frames, 20000);
}

TEST_F(HostCli, FilesWithMoreThanTwoChannelsAreRefused) {
  writeFile(path("six.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(3, 1000));
  const Result r = process(path("six.wav"), path("out.wav"));
  // A file the host cannot process exits 1, while a bad argument exits 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("has 3 channels; VEXLO-EQ processes mono and stereo files only"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("out.wav")));
}

TEST_F(HostCli, SameFileAsInputAndOutputIsReplacedOnlyWhenComplete) {
  writeFile(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, signal(2, 30000));
  fs::copy_file(path("in.wav"), path("same.wav"));
  // The bytes are kept so later reads show whether the file was touched.
  const std::string original = readText(path("same.wav"));
  // A refused run leaves it as it was.
  EXPECT_EQ(process(path("same.wav"), path("same.wav"), {"--param", "2=11"}).status, 2);
  EXPECT_EQ(readText(path("same.wav")), original);
  // A complete run gives what a separate output would have held.
  ASSERT_EQ(process(path("in.wav"), path("other.wav"), {"--preset", "1"}).status, 0);
  ASSERT_EQ(process(path("same.wav"), path("same.wav"), {"--preset", "1"}).status, 0);
  // Processing a file onto itself must give the same bytes as processing it into a separate
  // output.
  EXPECT_EQ(readText(path("same.wav")), readText(path("other.wav")));
  EXPECT_TRUE(partFiles().empty());
}

struct LinkCase {
  std::vector<std::pair<std::string, std::string>> links;  // link name and what it holds, OUT first
  std::string target;                                      // the file they lead to
  fs::perms mode;                                          // of the target beforehand; none: it does not exist
};

TEST_F(HostCli, OutGivenAsALinkIsWrittenThroughToItsTargetWhichKeepsItsMode) {
  writeFile(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, signal(2, 5000));
  ASSERT_EQ(process(path("in.wav"), path("plain.wav"), {"--preset", "2"}).status, 0);
  fs::create_directories(path("sub"));
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  // The cases are a relative link, an absolute link, a chain of two links, and a link whose target
  // does not exist yet and is created through it.
  const LinkCase cases[] = {
      {{{"a.wav", "sub/a.wav"}}, "sub/a.wav", rw | fs::perms::group_read},
      {{{"b.wav", path("sub/b.wav")}}, "sub/b.wav", rw},
      {{{"c.wav", "c2.wav"}, {"c2.wav", "sub/c.wav"}}, "sub/c.wav", rw | fs::perms::others_read},
      {{{"d.wav", "sub/d.wav"}}, "sub/d.wav", fs::perms::none},  // leads nowhere yet
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.links[0].first);
    // Relative link texts resolve against the folder holding the link, which is the test folder.
    for (const auto& [name, to] : c.links) fs::create_symlink(to, path(name));
    if (c.mode != fs::perms::none) {
      fs::copy_file(path("in.wav"), path(c.target));
      fs::permissions(path(c.target), c.mode);
    }
    const Result r = process(path("in.wav"), path(c.links[0].first), {"--preset", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, to] : c.links) {
      // The links stay links with their text unchanged, so the output is written through them
      // rather than replacing them.
      EXPECT_TRUE(fs::is_symlink(path(name))) << name;
      EXPECT_EQ(fs::read_symlink(path(name)), to);
    }
    EXPECT_EQ(readText(path(c.target)), readText(path("plain.wav")));
    if (c.mode != fs::perms::none) {
      // A target that already existed keeps the mode it had before the run.
      EXPECT_EQ(fs::status(path(c.target)).permissions(), c.mode);
    }
  }
  EXPECT_TRUE(partFiles().empty());
}

struct RefusedCase {
  std::string in, out;
  std::string message;
};

// Nothing is written, not even the user preset the run was asked to save.
// Root may write any file: read-only means no write permission for anyone.
TEST_F(HostCli, FoldersAndReadOnlyFilesAreNamedAndNothingIsWritten) {
  writeFile(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 2000));
  fs::create_directories(path("sub"));
  fs::create_directories(path("dir.wav"));
  for (const char* name : {"ro.wav", "sub/ro.wav"}) {
    fs::copy_file(path("in.wav"), path(name));
    fs::permissions(path(name), fs::perms::owner_read | fs::perms::group_read);
  }
  // The link's target is read-only, so writing through the link must be refused as well.
  fs::create_symlink("sub/ro.wav", path("link.wav"));
  const std::string original = readText(path("in.wav"));
  const RefusedCase cases[] = {
      {"sub", "out.wav", path("sub") + " is a folder; IN names the audio file to read"},
      {"in.wav", "sub", path("sub") + " is a folder; OUT names the file to write"},
      {"in.wav", "dir.wav", path("dir.wav") + " is a folder; OUT names the file to write"},
      {"in.wav", "ro.wav", path("ro.wav") + " is read-only; it stays as it is"},
      {"ro.wav", "ro.wav", path("ro.wav") + " is read-only"},
      {"in.wav", "link.wav", path("link.wav") + " (a link to " + dir + "/sub/ro.wav) is read-only"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    // Every case asks to save a user preset, and no case may leave one behind.
    const Result r = process(path(c.in), path(c.out), {"--save-preset", "Kept"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The folder, the link and both read-only files must come through every case unchanged.
    EXPECT_TRUE(fs::is_directory(path("dir.wav")));
    EXPECT_TRUE(fs::is_symlink(path("link.wav")));
    for (const char* name : {"ro.wav", "sub/ro.wav"}) {
      EXPECT_EQ(readText(path(name)), original) << name;
      EXPECT_EQ(fs::status(path(name)).permissions(), fs::perms::owner_read | fs::perms::group_read) << name;
    }
    EXPECT_FALSE(fs::exists(path("out.wav")));
    EXPECT_TRUE(partFiles().empty());
    EXPECT_EQ(userPresetFiles(), 0u);
  }
}

struct SummaryCase {
  int format;
  std::vector<std::string> options;
  std::string lines;  // what the summary holds
};

TEST_F(HostCli, TheSummaryNamesThePresetAndTheFilesSampleFormatBesideTheProcessingOne) {
  // A preset given by index or by name is reported with its factory index. A 16-bit file is
  // processed as 32-bit float and a 64-bit float file as 64-bit float.
  const SummaryCase cases[] = {
      {SF_FORMAT_WAV | SF_FORMAT_PCM_16, {"--preset", "3"},
       "preset: Silk Top (factory preset 3)\nsample rate: 44100 Hz, channels: 2, block: 512, samples: Signed 16 bit PCM"
       " in the file, processed as 32-bit float\n"},
      {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, {"--preset", "Ten At Ten"},
       "preset: Ten At Ten (factory preset 6)\nsample rate: 44100 Hz, channels: 2, block: 512, samples: 64 bit float"
       " in the file, processed as 64-bit float\n"},
  };
  for (const SummaryCase& c : cases) {
    writeFile(path("in.wav"), c.format, 44100, signal(2, 1000));
    const Result r = process(path("in.wav"), path("out.wav"), c.options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.lines), std::string::npos) << r.out;
  }
}

struct CutCase {
  const char* name;
  int format;
  sf_count_t holds;  // frames left after the cut, when the format makes them plain
};

// A file cut short after its header was written: what it holds is processed
// and the user hears how much less that is than the header promised.
TEST_F(HostCli, AnInputCutShortIsProcessedAsFarAsItGoesWithAWarning) {
  // The WAV case keeps (51200 - 44) / 4 = 12789 frames: the bytes after its 44-byte header at 4
  // bytes per 16-bit stereo frame. For AIFF and FLAC, holds is 0 and only the reported count is
  // checked.
  const CutCase cases[] = {
      {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, (51200 - 44) / 4},
      {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 0},
      {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path(c.name), c.format, 48000, signal(2, 96000));
    // 51200 bytes is far short of what 96000 frames need, e.g. 384044 bytes for the 16-bit WAV.
    fs::resize_file(path(c.name), 51200);
    const Result r = process(path(c.name), path("out.wav"));
    EXPECT_EQ(r.status, 0) << r.err;
    const sf_count_t written = readFile(path("out.wav")).info.frames;
    EXPECT_GT(written, 0);
    // The written count must also appear in the warning, whatever the format.
    if (c.holds) {
      EXPECT_EQ(written, c.holds);
    }
    EXPECT_NE(r.err.find("warning: " + path(c.name) + " ended early: its header promises 96000 frames, the file holds " +
                         std::to_string(written)),
              std::string::npos)
        << r.err;
  }
  writeFile(path("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 96000));
  // A complete file gives no message on standard error at all.
  EXPECT_EQ(process(path("whole.wav"), path("out.wav")).err, "");
}

// A run killed outright (kill -9) leaves its temporary output; the next run
// to the same OUT removes those whose process is gone, and nothing else.
TEST_F(HostCli, TheTemporaryOutputsOfDeadRunsToTheSameOutAreRemoved) {
  writeFile(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 1000));
  pid_t dead = -1;
  char* trueArgs[] = {const_cast<char*>("true"), nullptr};
  // true is started and reaped here, so its pid names a process that has already ended.
  ASSERT_EQ(posix_spawnp(&dead, "true", nullptr, nullptr, trueArgs, environ), 0);
  waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), live = std::to_string(getpid());
  std::ofstream(path("victim.txt")) << "kept";
  // Of these names, only the -0 and -7 leftovers of the ended process are removed. A live pid,
  // another OUT, text after ".part", a leading zero before the pid, an extra field, -100 and a
  // name without the leading dot all stay.
  const std::pair<std::string, bool> files[] = {
      {".out.wav.vexlo-" + d + "-0.part", false},
      {".out.wav.vexlo-" + d + "-7.part", false},
      {".out.wav.vexlo-" + live + "-0.part", true},  // a run still writing
      {".other.wav.vexlo-" + d + "-0.part", true},   // another OUT's
      {".out.wav.vexlo-" + d + "-0.part.bak", true},
      {".out.wav.vexlo-0" + d + "-0.part", true},
      {".out.wav.vexlo-" + d + "-0-1.part", true},
      {".out.wav.vexlo-" + d + "-100.part", true},
      {"out.wav.vexlo-" + d + "-0.part", true},
  };
  for (const auto& [name, kept] : files) std::ofstream(path(name)) << "partial";
  // This link has the name of a leftover; it must stay a link, and its target must keep its text.
  fs::create_symlink("victim.txt", path(".out.wav.vexlo-" + d + "-1.part"));
  const Result r = process(path("in.wav"), path("out.wav"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The removal is reported on standard output with the path and the pid.
  EXPECT_NE(r.out.find("removed " + dir + "/.out.wav.vexlo-" + d + "-0.part, left by an earlier run (process " + d +
                       ") that ended before it finished"),
            std::string::npos)
      << r.out;
  for (const auto& [name, kept] : files) EXPECT_EQ(fs::exists(path(name)), kept) << name;
  EXPECT_TRUE(fs::is_symlink(path(".out.wav.vexlo-" + d + "-1.part")));
  EXPECT_EQ(readText(path("victim.txt")), "kept");
  // The run itself still writes its full output.
  EXPECT_EQ(readFile(path("out.wav")).info.frames, 1000);
}

// ---------------------------------------------------------------- interrupts

std::string dataFolder(const std::string& home) { return home + "/Library/Application Support/ZEMBRAKT/VEXLOEQ"; }

bool crashReported(const std::string& home) {
  // directory_iterator throws filesystem_error when the folder does not exist, so this expects the
  // plug-in to have created it.
  for (const auto& e : fs::directory_iterator(dataFolder(home)))
    if (e.path().filename().string().rfind("rep-", 0) == 0 &&
        readText(e.path()).find("\"kind\":\"crash\"") != std::string::npos)
      return true;
  return false;
}

struct SignalCase {
  int signal;
  bool sameFile;
  bool clean;  // a stop the host can handle; SIGKILL shows what a crash looks like
};

TEST_F(HostCli, AnInterruptRemovesThePartialOutputAndIsNoCrash) {
  // make-demo writes the long input that every case below interrupts.
  ASSERT_EQ(run({"make-demo", path("long.wav"), "30"}).status, 0);
  const std::string original = readText(path("long.wav"));
  const SignalCase cases[] = {
      {SIGINT, false, true}, {SIGTERM, false, true}, {SIGINT, true, true}, {SIGKILL, false, false}};
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << (c.sameFile ? ", same file" : ""));
    // Each case starts with an empty home, so only a crash report from this case can be found.
    fs::remove_all(home);
    fs::create_directories(home);
    const std::string out = c.sameFile ? path("long.wav") : path("out.wav");
    // One frame per block keeps the run long enough to interrupt it.
    const pid_t pid = start({"process", VEXLO_BUNDLE_PATH, path("long.wav"), out, "--block", "1"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The signal is sent only once a .part file exists, i.e. once the run has begun writing, or
    // after 60 s.
    while (partFiles().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(partFiles().empty()) << "the run never started writing";
    kill(pid, c.signal);
    const Result r = finish(pid);
    if (c.clean) {
      // A clean stop exits 130 and removes its own temporary output.
      EXPECT_EQ(r.status, 130);
      EXPECT_NE(r.err.find("interrupted; no output written"), std::string::npos) << r.err;
      EXPECT_TRUE(partFiles().empty());
    }
    // In every case, including SIGKILL, OUT never appears and the input keeps its bytes.
    EXPECT_EQ(fs::exists(path("out.wav")), false);
    EXPECT_EQ(readText(path("long.wav")), original);
    // The next start of the plug-in looks at what the run left behind.
    ASSERT_EQ(run({"info", VEXLO_BUNDLE_PATH}).status, 0);
    EXPECT_EQ(crashReported(home), !c.clean);
    // SIGKILL leaves its .part files; removing them makes the next case's wait look for new ones.
    for (const std::string& name : partFiles()) fs::remove(path(name));
  }
}

// ---------------------------------------------------------------- presets

TEST_F(HostCli, PresetsAreListedAndSavedUnderTheirStoredName) {
  Result r = run({"presets", VEXLO_BUNDLE_PATH});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("factory presets (--preset NAME or INDEX):\n  0  Even Keel\n  1  Golden Lacquer\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  7  Soft Edge\nuser presets (--load-preset NAME), in " + home), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  none yet"), std::string::npos);

  writeFile(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 1000));
  r = process(path("in.wav"), path("out.wav"), {"--param", "2=4", "--save-preset", "a/b"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The / is removed from the name, and the run says how the name was stored.
  EXPECT_NE(r.out.find("user preset saved: ab\nnote: \"a/b\" is stored as \"ab\""), std::string::npos) << r.out;
  EXPECT_NE(run({"presets", VEXLO_BUNDLE_PATH}).out.find("\n  ab\n"), std::string::npos);
  EXPECT_EQ(process(path("in.wav"), path("out2.wav"), {"--load-preset", "ab"}).status, 0);
}

TEST_F(HostCli, WithoutAHomeThereIsNoPresetsFolder) {
  writeFile(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 1000));
  const std::string name = "no-home-" + std::to_string(getpid());
  // An absent HOME and an empty HOME must both count as not set.
  for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "empty HOME" : "no HOME");
    Result r = run({"presets", VEXLO_BUNDLE_PATH}, value);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("user presets: none (HOME is not set, so there is no presets folder)"), std::string::npos)
        << r.out;
    r = run({"process", VEXLO_BUNDLE_PATH, path("in.wav"), path("out.wav"), "--save-preset", name}, value);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot save the user preset \"" + name + "\": HOME is not set"), std::string::npos) << r.err;
    // With no home, the preset must not be saved under a path taken from the root either.
    EXPECT_FALSE(fs::exists("/Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ/" + name + ".vexlo"));
    EXPECT_FALSE(fs::exists(path("out.wav")));
  }
}

// ---------------------------------------------------------------- editor

// A virtual X server of its own; -displayfd picks a free display.
struct VirtualDisplay {
  VirtualDisplay() {
    int fds[2];
    // If the pipe or the spawn fails, name stays empty, which each editor test checks first.
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv{"Xvfb", "-displayfd", fd, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"};
    std::vector<char*> av;
    for (std::string& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child closes its copy of the read end.
    posix_spawn_file_actions_addclose(&files, fds[0]);
    // Not the test's output, which a server left behind by a crash would hold open for ctest.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "Xvfb", &files, nullptr, av.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    // Closing the parent's write end lets the read below see end of file if the server exits
    // without printing.
    close(fds[1]);
    // -displayfd makes the server write its display number and a newline to the pipe, and those
    // characters are collected up to the newline.
    char c = 0;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') name += c;
    close(fds[0]);
  }
  ~VirtualDisplay() { stop(); }
  void stop() {
    // pid is reset to -1 after the server is reaped, so a second stop, including the one in the
    // destructor, does nothing.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;
  std::string name;  // the display number
};

// Waits up to a minute for the process; kills it if it is still running then.
// False when it had to be killed.
bool waitAMinute(pid_t pid, int& raw, rusage* usage = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  rusage scratch{};
  // With WNOHANG, wait4 returns 0 while the process runs, and the loop polls every 20 ms. Usage is
  // filled in once the process is reaped.
  while (wait4(pid, &raw, WNOHANG, usage ? usage : &scratch) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // After SIGKILL the process is reaped too, so no zombie is left.
      wait4(pid, &raw, 0, usage ? usage : &scratch);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(HostCli, TheEditorEndsOnTimeWhateverTheRateOfTheFileItFeeds) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name.empty()) << "no virtual X server";
  setenv("DISPLAY", (":" + display.name).c_str(), 1);
  // One block of 512 frames lasts over eight minutes at 1 Hz.
  writeFile(path("slow.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, signal(2, 4));
  const pid_t pid = start({"editor", VEXLO_BUNDLE_PATH, "--feed", path("slow.wav"), "--seconds", "0.5"});
  int raw = 0;
  const bool ended = waitAMinute(pid, raw);
  unsetenv("DISPLAY");
  ASSERT_TRUE(ended) << "the editor was still running a minute later";
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readText(path("stderr.txt"));
  // The editor's window is reported as 1200 wide.
  EXPECT_NE(readText(path("stdout.txt")).find("editor: 1200x"), std::string::npos);
}

// A 16-bit stereo WAV file of silence whose samples are a hole in a sparse
// file: long in frames, next to nothing on the disk.
void writeSparseWav(const std::string& path, uint32_t frames, uint32_t rate) {
  // Each frame is 4 bytes: two channels of two bytes. Ten minutes at 48 kHz is 28.8 million
  // frames, or 115.2 MB of data, which still fits the 32-bit size fields.
  const uint32_t dataBytes = frames * 4;
  unsigned char header[44] = {};
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(header + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(header + at, &v, 2); };
  std::memcpy(header, "RIFF", 4);
  // The RIFF size covers the rest of the header (36 bytes) plus the data.
  put32(4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);  // integer PCM
  put16(22, 2);
  put32(24, rate);
  // The fields set here are the byte rate (rate * 4), the block alignment (4 bytes) and the bits
  // per sample (16).
  put32(28, rate * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(header + 36, "data", 4);
  put32(40, dataBytes);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
  // Extending the file leaves a hole that reads back as zeros, i.e. silence, without writing the
  // data.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(sizeof header) + dataBytes), 0);
  close(fd);
}

TEST_F(HostCli, TheEditorReadsTheFileItFeedsAsItPlays) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name.empty()) << "no virtual X server";
  setenv("DISPLAY", (":" + display.name).c_str(), 1);
  // Ten minutes at 48 kHz: 230 MB as 32-bit samples, each time it is held whole.
  writeSparseWav(path("long.wav"), 48000 * 600, 48000);
  writeFile(path("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 4800));
  double peakMb[2] = {};
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = start({"editor", VEXLO_BUNDLE_PATH, "--feed", path(i ? "long.wav" : "short.wav"), "--seconds", "0.5"});
    int raw = 0;
    rusage usage{};
    ASSERT_TRUE(waitAMinute(pid, raw, &usage));
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readText(path("stderr.txt"));
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MB.
    peakMb[i] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  unsetenv("DISPLAY");
  // The ten-minute file may cost at most 50 MB more at peak than the short one.
  EXPECT_LT(peakMb[1], peakMb[0] + 50.0) << "peak memory: " << peakMb[0] << " MB with a short file, " << peakMb[1]
                                         << " MB with a ten-minute one";
}

struct LargeWindowCase {
  std::vector<std::string> options;
  const char* savedScale;  // the editor's own scale in its settings file, if any
  std::string size, reason;
};

// A window wider than this screen (1600): the X server gives back nothing of
// a window its screen does not wholly show, and the user must hear that, not
// that the file could not be written, and what makes the window that large:
// the host's --scale times the editor's own scale, kept in its settings file.
TEST_F(HostCli, AScreenshotOfAWindowLargerThanTheScreenSaysWhyNothingWasWritten) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name.empty()) << "no virtual X server";
  // The editor's own scale is read from this file under the test home.
  const std::string settings = home + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ/ui.txt";
  // The editor is 1200 wide at its own scale 1, so 1200 * 2 = 2400 and 1200 * 1.5 = 1800, both
  // wider than the 1600 screen.
  const LargeWindowCase cases[] = {
      {{"--scale", "2"}, nullptr, "2400x", "own scale 1, kept in " + settings + ", times the host's content scale 2"},
      {{}, "1.5", "1800x", "own scale 1.5, kept in " + settings + ", times the host's content scale 1"},
  };
  for (const LargeWindowCase& c : cases) {
    SCOPED_TRACE(c.size);
    // Removing the home means the settings file exists only in the case that writes it.
    fs::remove_all(home);
    if (c.savedScale) {
      fs::create_directories(fs::path(settings).parent_path());
      std::ofstream(settings) << "scale " << c.savedScale << "\n";
    }
    std::vector<std::string> args{"editor", VEXLO_BUNDLE_PATH, "--screenshot", path("shot.png"), "--seconds", "0.3"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // DISPLAY is set only around the spawn; the child keeps the copy of the environment it was
    // started with.
    setenv("DISPLAY", (":" + display.name).c_str(), 1);
    const pid_t pid = start(args);
    int raw = 0;
    const bool ended = waitAMinute(pid, raw);
    unsetenv("DISPLAY");
    ASSERT_TRUE(ended) << "the editor was still running a minute later";
    const std::string err = readText(path("stderr.txt"));
    // A screenshot that cannot be taken ends the editor with exit status 1.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << err;
    EXPECT_NE(err.find(path("shot.png") + " not written: the editor's window (" + c.size), std::string::npos) << err;
    EXPECT_NE(err.find("is larger than the X screen (1600x1200)"), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(path("shot.png")));
  }
}

struct FeedCase {
  std::string name;
  std::string message;  // a part of the error that names the fault
  bool processRefuses;  // and process refuses it as its input, in the same words
};

TEST_F(HostCli, TheEditorRefusesAFileToFeedAsProcessRefusesItsInput) {
  fs::create_directories(path("folder.wav"));
  std::ofstream(path("empty.wav")).close();
  std::ofstream(path("text.wav")) << "not audio at all\n";
  // The fixture files are a folder, a zero-byte file, text, a file with four channels, and a WAV
  // with a header but no frames.
  writeFile(path("four.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(4, 1000));
  writeFile(path("header.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 0));
  const FeedCase cases[] = {
      {"folder.wav", path("folder.wav") + " is a folder; IN names the audio file to read", true},
      {"empty.wav", "cannot read " + path("empty.wav") + ": ", true},
      {"text.wav", "cannot read " + path("text.wav") + ": Format not recognised", true},
      {"missing.wav", "cannot read " + path("missing.wav") + ": No such file or directory", true},
      {"four.wav", path("four.wav") + " has 4 channels; VEXLO-EQ processes mono and stereo files only", true},
      {"header.wav", path("header.wav") + " holds no audio frames", false},
  };
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run({"editor", VEXLO_BUNDLE_PATH, "--feed", path(c.name), "--seconds", "0.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.processRefuses) {
      // For every other case the whole error text must equal the one process gives for the same
      // file as its input.
      EXPECT_EQ(r.err, process(path(c.name), path("out.wav")).err);
    }
  }
}

// The display is looked at before the plug-in is asked for its view, which
// could only say that it has none to offer.
TEST_F(HostCli, WithoutAnXDisplayTheEditorSaysSoAndHowToRunIt) {
  // DISPLAY is saved here and restored after the loop, since the test changes it in its own
  // environment.
  const char* before = std::getenv("DISPLAY");
  const std::string kept = before ? before : "";
  // The cases are no DISPLAY at all, and a display number with no server behind it.
  const std::optional<std::string> displays[] = {std::nullopt, std::string(":59999")};
  for (const std::optional<std::string>& display : displays) {
    SCOPED_TRACE(display ? *display : "DISPLAY not set");
    if (display) setenv("DISPLAY", display->c_str(), 1);
    else unsetenv("DISPLAY");
    const Result r = run({"editor", VEXLO_BUNDLE_PATH, "--seconds", "0.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(display ? "cannot open the X display \"" + *display + "\"" : "DISPLAY is not set"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("run it under xvfb-run"), std::string::npos) << r.err;
    // Neither of these messages may appear, since the display is checked before the view is asked
    // for.
    EXPECT_EQ(r.err.find("offers no editor view"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot show its window"), std::string::npos) << r.err;
  }
  if (before) setenv("DISPLAY", kept.c_str(), 1);
  else unsetenv("DISPLAY");
}

struct EditorArgsCase {
  std::vector<std::string> options;
  int status;
  std::string message;  // a part of the error that names the fault
};

// Refused before anything is opened: without a display the display would
// otherwise be the first thing named.
TEST_F(HostCli, TheEditorNamesABadOptionOrValueBeforeOpeningAnything) {
  const char* before = std::getenv("DISPLAY");
  const std::string kept = before ? before : "";
  // With no display set, any check run after the display check would fail on DISPLAY first and
  // name it.
  unsetenv("DISPLAY");
  writeFile(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, 1000));
  fs::create_directories(path("shots"));
  // Argument faults exit 2. A screenshot path that cannot be written exits 1, and it too is
  // reported without any mention of the display.
  const EditorArgsCase cases[] = {
      {{"--seconds", "0"}, 2, "--seconds 0: takes a number of seconds above 0"},
      {{"--seconds", "-1"}, 2, "--seconds -1: takes a number of seconds above 0"},
      {{"--seconds", "2s"}, 2, "--seconds 2s: takes a number of seconds above 0"},
      {{"--seconds", "nan"}, 2, "--seconds nan: takes a number"},
      {{"--scale", "0.3"}, 2, "--scale 0.3: takes the host's content scale, 1 to 4"},
      {{"--scale", "5"}, 2, "--scale 5: takes the host's content scale, 1 to 4"},
      {{"--scale", "0.99"}, 2, "--scale 0.99: takes"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--scale"}, 2, "--scale needs a value"},
      {{"extra"}, 2, "editor takes BUNDLE and options"},
      {{"--screenshot", path("missing/shot.png")}, 1,
       "cannot write " + path("missing/shot.png") + ": cannot write in " + path("missing") + ": No such file or directory"},
      {{"--screenshot", path("shots")}, 1, path("shots") + " is a folder; --screenshot names the PNG file to write"},
  };
  for (const EditorArgsCase& c : cases) {
    SCOPED_TRACE(c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : ""));
    std::vector<std::string> args{"editor", VEXLO_BUNDLE_PATH, "--feed", path("in.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("DISPLAY"), std::string::npos) << r.err;
  }
  // The failed screenshot must not create the missing folder.
  EXPECT_FALSE(fs::exists(path("missing")));
  if (before) setenv("DISPLAY", kept.c_str(), 1);
}

// Another client destroys the top-level window with this title on the display.
void destroyWindowTitled(const std::string& display, const std::string& title) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  // Only the root window's direct children are searched.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  ASSERT_TRUE(tree);
  int destroyed = 0;
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    const xcb_window_t w = xcb_query_tree_children(tree)[i];
    xcb_get_property_reply_t* name =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
    if (name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                            static_cast<size_t>(xcb_get_property_value_length(name))) == title) {
      xcb_destroy_window(c, w);
      ++destroyed;
    }
    std::free(name);
  }
  std::free(tree);
  // A round trip waits for the server to handle the destroy requests before the connection is
  // closed.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  // Exactly one window must carry the title.
  EXPECT_EQ(destroyed, 1);
}

struct GoneCase {
  bool serverEnds;  // else another client destroys the window
  std::string message;
};

// Without --seconds the editor runs until its window goes: however it goes.
TEST_F(HostCli, TheEditorEndsWithAReasonWhenItsWindowOrTheXServerGoes) {
  const GoneCase cases[] = {
      {true, "the connection to the X server broke (the server ended or closed it); the editor is closed"},
      {false, "another X client destroyed the editor's window; the editor is closed"},
  };
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(c.serverEnds ? "the X server ends" : "the window is destroyed");
    VirtualDisplay display;
    ASSERT_FALSE(display.name.empty()) << "no virtual X server";
    setenv("DISPLAY", (":" + display.name).c_str(), 1);
    // Without --seconds the editor runs until its window or the server goes.
    const pid_t pid = start({"editor", VEXLO_BUNDLE_PATH});
    unsetenv("DISPLAY");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The "editor: " line on standard output shows the window exists; the test waits for it up to
    // 60 s before acting.
    while (readText(path("stdout.txt")).find("editor: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The server is either stopped outright, or the window is destroyed by another client.
    if (c.serverEnds) display.stop();
    else destroyWindowTitled(":" + display.name, "VEXLO-EQ");
    int raw = 0;
    ASSERT_TRUE(waitAMinute(pid, raw)) << "the editor was still running a minute later";
    const std::string err = readText(path("stderr.txt"));
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// Once the file it plays cannot be read (cut short as it plays) the reader
// plays silence and tries again a chunk later, not at every frame.
TEST(LoopingReader, AFileThatCannotBeReadAnyMoreIsSilenceAndTriedOncePerChunk) {
  std::string tmpl = vexlotest::tempHome() + "/loop-XXXXXX";
  const std::string dir = mkdtemp(tmpl.data());
  const std::string file = dir + "/in.wav";
  // Longer than the reader's 1 MB buffer, so what it plays next is not in it.
  constexpr sf_count_t kFrames = 300000;
  writeFile(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, signal(2, kFrames));
  // Per-thread read counts come from /proc, and the test is skipped where that file does not
  // exist.
  std::ifstream io("/proc/thread-self/io");
  if (!io) GTEST_SKIP() << "no read accounting here";
  auto readCalls = [] {
    std::ifstream in("/proc/thread-self/io");
    for (std::string key, value; in >> key >> value;)
      if (key == "syscr:") return std::stoll(value);
    return -1LL;
  };
  vexhost::BufferedFile buffered;
  SF_INFO info{};
  ASSERT_TRUE(vexhost::openInput(file, buffered, info));
  vexhost::LoopingReader reader(buffered.file(), 2);
  // The whole file is played once, so the next frame wraps to its start, which is no longer in the
  // buffer.
  for (sf_count_t i = 0; i < kFrames; ++i) reader.nextFrame();
  // The file is cut to nothing while the reader still has it open.
  ASSERT_EQ(truncate(file.c_str(), 0), 0);
  const long long before = readCalls();
  size_t sounding = 0;
  // Two seconds at 48000 Hz is 96000 frames: all must be silent, and they may cost fewer than 100
  // read calls.
  for (int i = 0; i < 48000 * 2; ++i) {
    const float* frame = reader.nextFrame();
    sounding += frame[0] != 0.f || frame[1] != 0.f;
  }
  const long long calls = readCalls() - before;
  EXPECT_EQ(sounding, 0u);
  EXPECT_LT(calls, 100) << "read calls for two seconds of a file that cannot be read";
  // The folder is removed only when every assertion above has passed.
  fs::remove_all(dir);
}

}  // namespace
