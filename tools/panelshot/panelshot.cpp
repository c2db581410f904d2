// vexlo-panelshot OUT.png [options]: renders the plug-in's own editor
// off-screen (a real instance, its editor laid out exactly as a host would
// open it) and writes the picture as a PNG. Run with no arguments for the options.
//
// Everything the editor reads or writes (its settings file, the service's
// files, user presets) goes to a private temporary home that is removed
// afterwards, and the service starts none of its network work. The user
// presets of a home the caller names are copied into it first, so the preset
// menu shows them while that home is left as it was.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DataFiles.h"
#include "FilmControl.h"
#include "IGraphics.h"
#include "OffscreenEditor.h"
#include "ParamArgs.h"
#include "PresetBar.h"
#include "ServiceTestSeams.h"
#include "SkinTable.h"
#include "UserPresets.h"
#include "VXLEQ.h"

using iplug::igraphics::IGraphics;
using iplug::igraphics::IRECT;

namespace {

const char* const kUsage =
    "usage: vexlo-panelshot OUT.png [--display] [--vintage] [--scale S] [--screen 1|2]\n"
    "         [--set PARAM=VALUE ...] [--moving ROW=POSITION ...] [--update VERSION [--notes TEXT]]\n"
    "         [--preset-menu] [--home DIR] [--feed FILE.wav|tone] [--rate HZ] [--resources DIR]\n"
    "  --display       the display panel open (as saved in the editor settings)\n"
    "  --vintage       vintage labels instead of modern ones\n"
    "  --scale S       editor scale 0.5 to 2, as saved in the editor settings\n"
    "  --screen N      backing scale of the screen, 1 or 2\n"
    "  --set P=V       parameter P at plain value V, within its range (vexlo-host info BUNDLE lists them)\n"
    "  --moving R=P    film control of skin row R caught mid-movement at position P\n"
    "  --update V      an update notice for version V (with --notes as its release notes)\n"
    "  --preset-menu   the preset bar's menu open, as a click on the bar opens it\n"
    "  --home DIR      the user presets of the home folder DIR (default: none)\n"
    "  --feed F        audio through the instance before the shot (a WAV file, or \"tone\")\n"
    "  --rate HZ       sample rate of the tone (default 48000)\n";

struct Options {
  std::string out;
  std::string resources = VEXLO_DEFAULT_RESOURCES;
  bool display = false, vintage = false, presetMenu = false;
  float scale = 1.f, screen = 1.f;
  std::vector<vexhost::ParamSetting> sets;
  std::vector<std::pair<int, double>> moving;
  std::string updateVersion, updateNotes = "Sharper bell curves and a quicker display.";
  std::string feed;
  std::string home;
  double rate = 48000.0;
};

bool parse(int argc, char** argv, Options& o) {
  if (argc < 2 || argv[1][0] == '-') return false;
  o.out = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--display") o.display = true;
    else if (a == "--vintage") o.vintage = true;
    else if (a == "--preset-menu") o.presetMenu = true;
    else if (a == "--scale") o.scale = std::strtof(next(), nullptr);
    else if (a == "--screen") o.screen = std::strtof(next(), nullptr);
    else if (a == "--resources") o.resources = next();
    else if (a == "--update") o.updateVersion = next();
    else if (a == "--notes") o.updateNotes = next();
    else if (a == "--feed") o.feed = next();
    else if (a == "--home") o.home = next();
    else if (a == "--rate") o.rate = std::strtod(next(), nullptr);
    else if (a == "--set") {
      vexhost::ParamSetting setting;
      std::string error;
      if (!vexhost::parseParamSetting(a, next(), setting, error)) {
        std::fprintf(stderr, "vexlo-panelshot: %s\n", error.c_str());
        return false;
      }
      o.sets.push_back(setting);
    } else if (a == "--moving") {
      const char* kv = next();
      const char* eq = std::strchr(kv, '=');
      if (!eq) {
        std::fprintf(stderr, "%s wants INDEX=VALUE\n", a.c_str());
        return false;
      }
      o.moving.emplace_back(std::atoi(kv), std::strtod(eq + 1, nullptr));
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    }
  }
  if (!(o.scale >= 0.5f && o.scale <= 2.f) || !(o.screen == 1.f || o.screen == 2.f)) {
    std::fprintf(stderr, "scale must be 0.5 to 2, screen 1 or 2\n");
    return false;
  }
  if (!(o.rate >= 8000.0 && o.rate <= 384000.0)) {
    std::fprintf(stderr, "rate must be 8000 to 384000\n");
    return false;
  }
  return true;
}

// A private home for the run, removed when it ends.
struct TempHome {
  std::string path;
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexlo-panelshot-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path = tmpl;
    if (!path.empty()) setenv("HOME", path.c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.imbue(std::locale::classic());
  out << text;
  return static_cast<bool>(out);
}

// The editor settings the editor reads when it opens.
bool writeEditorSettings(const Options& o) {
  const std::string folder = std::string(std::getenv("HOME")) + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  char text[96];
  std::snprintf(text, sizeof text, "scale %g\ndisplay %d\nlabels %d\n", static_cast<double>(o.scale), o.display ? 1 : 0,
                o.vintage ? 0 : 1);
  return writeText(folder + "/ui.txt", text);
}

// The caller's user presets, copied into the private home's presets folder.
bool copyUserPresets(const std::string& fromHome) {
  std::error_code ec;
  if (!std::filesystem::is_directory(fromHome, ec)) return false;
  const std::string from = existingPresetsFolder(fromHome);
  if (from.empty()) return true;  // a home without presets shows none
  const std::string to = presetsFolder();
  if (to.empty()) return false;
  for (const std::string& name : scanPresetFolder(from, ".vexlo")) {
    const std::filesystem::path file = std::filesystem::path(from) / (name + ".vexlo");
    if (std::filesystem::is_regular_file(file, ec))
      std::filesystem::copy_file(file, std::filesystem::path(to) / file.filename(),
                                 std::filesystem::copy_options::overwrite_existing, ec);
  }
  return true;
}

// The update cache the service reads when it starts, as after a check that found a newer version.
bool writeUpdateCache(const Options& o) {
  const std::string dir = svc::dataDirectory();
  if (dir.empty()) return false;
  const std::string text = "checked " + std::to_string(static_cast<long long>(std::time(nullptr))) + "\nver " +
                           o.updateVersion + "\nurl https://www.zembrakt.com/vexlo-eq/download\nnotes " +
                           o.updateNotes + "\nlater - 0\n";
  return writeText(dir + "update.txt", text);
}

// Planar stereo at the rate; false when the file cannot be read.
bool loadFeed(const Options& o, std::vector<double>& left, std::vector<double>& right, double& rate) {
  if (o.feed == "tone") {
    rate = o.rate;
    const int n = static_cast<int>(rate);  // one second
    left.resize(static_cast<size_t>(n));
    right.resize(static_cast<size_t>(n));
    uint32_t noise = 12345;
    for (int i = 0; i < n; ++i) {
      const double t = i / rate;
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
      left[static_cast<size_t>(i)] = 0.3 * std::sin(2 * M_PI * 110 * t) + 0.15 * std::sin(2 * M_PI * 1000 * t) + hiss;
      right[static_cast<size_t>(i)] = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 5000 * t) + hiss;
    }
    return true;
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(o.feed.c_str(), SFM_READ, &info);
  if (!f) return false;
  rate = info.samplerate;
  const sf_count_t frames = std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(rate) * 2);
  std::vector<double> interleaved(static_cast<size_t>(frames * info.channels));
  const sf_count_t got = sf_readf_double(f, interleaved.data(), frames);
  sf_close(f);
  if (got <= 0 || info.channels < 1) return false;
  left.resize(static_cast<size_t>(got));
  right.resize(static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    left[static_cast<size_t>(i)] = interleaved[static_cast<size_t>(i * info.channels)];
    right[static_cast<size_t>(i)] = interleaved[static_cast<size_t>(i * info.channels + (info.channels > 1 ? 1 : 0))];
  }
  return rate >= 8000 && rate <= 384000;
}

// Audio through the instance's block processing, with the idle ticks that carry
// the analyser blocks to the display as the time passes.
void feedAudio(offscreen::Editor& e, const std::vector<double>& left, const std::vector<double>& right, double rate) {
  VXLEQ& plug = e.plug();
  plug.SetSampleRate(rate);
  plug.SetChannelConnections(2, 2);
  plug.OnReset();
  e.tick();  // the idle tick turns the analyser feed on while the display is shown
  constexpr int kBlock = 256;
  std::vector<double> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
  const double tickSamples = rate * 0.02;
  double sinceTick = 0;
  for (size_t at = 0; at < left.size(); at += kBlock) {
    const int n = static_cast<int>(std::min<size_t>(kBlock, left.size() - at));
    std::copy_n(left.begin() + static_cast<long>(at), n, inL.begin());
    std::copy_n(right.begin() + static_cast<long>(at), n, inR.begin());
    double* ins[2] = {inL.data(), inR.data()};
    double* outs[2] = {outL.data(), outR.data()};
    plug.ProcessBlock(ins, outs, n);
    sinceTick += n;
    if (sinceTick >= tickSamples) {
      sinceTick -= tickSamples;
      e.tick();
    }
  }
  e.tick();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<double> left, right;
  double rate = o.rate;
  if (!o.feed.empty() && !loadFeed(o, left, right, rate)) {
    std::fprintf(stderr, "cannot read %s as audio\n", o.feed.c_str());
    return 1;
  }

  TempHome home;
  if (home.path.empty() || !writeEditorSettings(o) || (!o.updateVersion.empty() && !writeUpdateCache(o))) {
    std::fprintf(stderr, "cannot prepare a temporary home folder\n");
    return 1;
  }
  if (!o.home.empty() && !copyUserPresets(o.home)) {
    std::fprintf(stderr, "cannot read the user presets of %s\n", o.home.c_str());
    return 1;
  }
  // A picture needs nothing from the network, and no report may leave from here.
  svc::testing::setReportHost("127.0.0.1:9");
  svc::testing::setThreadStartFailure(true);
  offscreen::StandInDisplay display;

  offscreen::Editor e(o.resources, o.screen);
  // Checked as vexlo-host checks --param, against the same instance's parameters.
  VXLEQ& plug = e.plug();
  const std::vector<vexhost::ParamInfo> params = vexhost::parameterList(plug);
  for (const vexhost::ParamSetting& s : o.sets) {
    std::string error;
    if (!vexhost::checkParamSetting(plug, params, "--set", s, error)) {
      std::fprintf(stderr, "vexlo-panelshot: %s\n", error.c_str());
      return 2;
    }
  }
  if (!e.open()) {
    std::fprintf(stderr, "the editor did not open\n");
    return 1;
  }
  IGraphics& g = e.graphics();
  for (const vexhost::ParamSetting& s : o.sets) plug.setParamNormalized(s.id, plug.plainParamToNormalized(s.id, s.plain));
  e.settle();
  if (!left.empty()) feedAudio(e, left, right, rate);
  if (o.presetMenu && e.presetBar()) {
    const IRECT bar = e.presetBar()->GetRECT();
    g.OnMouseDown(bar.MW(), bar.MH(), iplug::igraphics::IMouseMod(true));
    g.OnMouseUp(bar.MW(), bar.MH(), iplug::igraphics::IMouseMod(true));
  }
  for (auto [row, pos] : o.moving) {
    if (row < 0 || row >= kSkinRows) continue;
    e.film(row).setShownPosition(pos);
  }
  g.DrawAll();
  if (!g.WritePNG(o.out)) {
    std::fprintf(stderr, "cannot write %s\n", o.out.c_str());
    return 1;
  }
  std::printf("%s: %dx%d\n", o.out.c_str(), g.PixelWidth(), g.PixelHeight());
  return 0;
}
