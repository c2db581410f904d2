// vexlo-host: loads a VST3 bundle through its entry points and runs audio
// files through it.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Commands.h"
#include "HostLib.h"

using namespace vexhost;


namespace {

// Prints the usage text to the given stream and hands back the status, so a caller can print and
// exit in one return: stdout with 0 for help, stderr with 2 for bad arguments.
int usage(FILE* to, int status) {
  std::fprintf(to,
               "usage:\n"
               "  vexlo-host info BUNDLE\n"
               "  vexlo-host process BUNDLE IN OUT [--preset NAME|INDEX] [--load-preset NAME]\n"
               "                    [--param ID=VALUE]... [--save-preset NAME] [--block N] [--float]\n"
               "  vexlo-host presets BUNDLE          (lists the factory and the user presets)\n"
               "  vexlo-host make-demo OUT.wav [SECONDS]\n"
               "  vexlo-host editor BUNDLE [--feed IN.wav] [--screenshot OUT.png] [--seconds N] [--scale F]\n"
               "                    (N: seconds above 0; F: the host's content scale, 1 to 4)\n"
               "  vexlo-host --help\n"
               "\n"
               "process reads IN (any format libsndfile reads, mono or stereo) and writes OUT in the\n"
               "format its name gives (.wav, .flac, .ogg, .aiff) with the input's sample format where\n"
               "that format holds it; --float writes float samples (.wav, .aiff). --param takes a\n"
               "parameter id and a plain value within its range: info lists every parameter's id,\n"
               "range and list entries. Exit status: 0 done, 1 a file or the plug-in failed,\n"
               "2 bad arguments, 130 interrupted.\n");
  return status;
}

// Prints the factory, then each class, then every parameter of a fresh instance; returns 1 when
// the module or the instance cannot be made, otherwise 0.
int info(const std::string& bundle) {
  auto module = loadModule(bundle);
  if (!module) return 1;
  vst3::IPluginFactory* factory = module->factory();
  vst3::PFactoryInfo fi{};
  factory->getFactoryInfo(&fi);
  std::printf("factory\n  vendor: %s\n  url: %s\n  email: %s\n  flags: %d\n", fi.vendor, fi.url, fi.email, fi.flags);
  void* f2 = nullptr;
  // f2 stays null when the factory lacks IPluginFactory2, and then no class is printed; the
  // reference gained here is released once the class loop ends.
  factory->queryInterface(vst3::IPluginFactory2::iid.data(), &f2);
  for (int32_t i = 0; i < factory->countClasses(); ++i) {
    vst3::PClassInfo2 ci{};
    if (f2 && static_cast<vst3::IPluginFactory2*>(f2)->getClassInfo2(i, &ci) == vst3::kResultOk) {
      std::printf("class %d\n  name: %s\n  category: %s\n  sub-categories: %s\n  version: %s\n  sdk: %s\n"
                  "  cardinality: 0x%X\n  class flags: %u\n  class id: %s\n",
                  i, ci.name, ci.category, ci.subCategories, ci.version, ci.sdkVersion,
                  static_cast<unsigned>(ci.cardinality), ci.classFlags, uidToString(ci.cid).c_str());
    }
  }
  if (f2) static_cast<vst3::IPluginFactory2*>(f2)->release();
  auto inst = newInstance(*module);
  if (!inst) return 1;
  const auto params = inst->parameters();
  vst3::IEditController* ctl = inst->controller();
  // The controller's display text for a normalised value, turned from its 128-unit String128 into
  // UTF-8; the result of getParamStringByValue is ignored, so a failure leaves the zeroed buffer.
  auto shown = [&](vst3::ParamID id, double normalized) {
    vst3::String128 text{};
    ctl->getParamStringByValue(id, normalized, text);
    return vst3::toUtf8(text, 128);
  };
  std::printf("parameters: %zu (--param ID=VALUE takes a plain value within the range; a list's entries are"
              " listed by value)\n", params.size());
  for (const ParamInfo& p : params) {
    // The range is the plain values at normalised 0 and 1; snprintf truncates anything past 47
    // characters.
    char range[48];
    std::snprintf(range, sizeof range, "%g to %g", ctl->normalizedParamToPlain(p.id, 0.0),
                  ctl->normalizedParamToPlain(p.id, 1.0));
    std::printf("  id %-6u %-20s range %-10s steps %-3d default %g \"%s\" (normalised %.6g)%s%s\n", p.id,
                ("\"" + p.title + "\"").c_str(), range, p.stepCount, ctl->normalizedParamToPlain(p.id, p.defaultNormalized),
                shown(p.id, p.defaultNormalized).c_str(), p.defaultNormalized,
                (p.flags & vst3::ParameterInfo::kIsList) ? " list" : "",
                (p.flags & vst3::ParameterInfo::kIsBypass) ? " bypass" : "");
    // Only lists with at least one step get their entries listed, which also keeps the division
    // below away from zero.
    if (!(p.flags & vst3::ParameterInfo::kIsList) || p.stepCount < 1) continue;
    std::string entries;
    // stepCount + 1 entries, both ends included: a list with 2 steps shows normalised 0, 0.5 and
    // 1.
    for (int k = 0; k <= p.stepCount; ++k) {
      const double normalized = static_cast<double>(k) / p.stepCount;
      char entry[160];
      std::snprintf(entry, sizeof entry, "%s%g %s", k ? ", " : "", ctl->normalizedParamToPlain(p.id, normalized),
                    shown(p.id, normalized).c_str());
      entries += entry;
    }
    // Twelve spaces of padding, so the entries line up under the parameter's text.
    std::printf("%12s%s\n", "", entries.c_str());
  }
  return 0;
}

// A stereo test signal at 48 kHz, four seconds unless told: pink noise under
// a slow logarithmic sweep, the right channel's noise independent of the
// left's. Written in pieces, so any length takes little memory.
int makeDemo(const std::string& path, const char* secondsText) {
  const int rate = 48000;
  char* end = nullptr;
  // With no length given, secondsText is null and the default of four seconds holds.
  const long seconds = secondsText ? std::strtol(secondsText, &end, 10) : 4;
  // Rejects text with no digits, trailing characters, or a length outside 1 to 36000 seconds.
  if (secondsText && (end == secondsText || *end || seconds < 1 || seconds > 36000)) {
    std::fprintf(stderr, "vexlo-host: make-demo takes a length of 1 to 36000 seconds\n");
    return 2;
  }
  // At most 48000 × 36000 = 1,728,000,000 frames, which fits a 32-bit long.
  const long frames = rate * seconds;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) {
    // With a null handle, sf_strerror reports the error left by the failed sf_open.
    std::fprintf(stderr, "vexlo-host: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return 1;
  }
  // A fixed seed, so every run writes the same samples.
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  constexpr long kPiece = 4096;
  std::vector<float> data(static_cast<size_t>(kPiece) * 2);
  // Three filter states per channel, kept across pieces so the noise runs on unbroken at piece
  // edges.
  double b[2][3] = {};
  // The phase is accumulated rather than computed from t because the frequency keeps changing;
  // summing each frame's step keeps the sweep free of jumps.
  double phase = 0.0;
  bool ok = true;
  for (long start = 0; start < frames && ok; start += kPiece) {
    // The last piece may be short: four seconds is 192000 frames, 46 full pieces of 4096 (188416)
    // and one of 3584.
    const long n = std::min(kPiece, frames - start);
    for (long j = 0; j < n; ++j) {
      const double t = static_cast<double>(start + j) / rate;
      // Rises exponentially from 30 Hz at the start to 16000 Hz at the end; halfway it is 30 ×
      // √(16000/30) ≈ 693 Hz.
      const double hz = 30.0 * std::pow(16000.0 / 30.0, t / static_cast<double>(seconds));
      phase += 2.0 * M_PI * hz / rate;
      const double sweep = 0.12 * std::sin(phase);
      for (int c = 0; c < 2; ++c) {
        // Each channel draws its own white sample from the shared generator in turn, so the two
        // noises differ while the sweep is common.
        const double w = white(rng);
        b[c][0] = 0.99765 * b[c][0] + w * 0.0990460;
        b[c][1] = 0.96300 * b[c][1] + w * 0.2965164;
        b[c][2] = 0.57000 * b[c][2] + w * 1.0526913;
        // Three one-pole low-pass states plus a direct share of the white sample, scaled to a
        // level under the sweep.
        const double pink = (b[c][0] + b[c][1] + b[c][2] + w * 0.1848) * 0.05;
        data[static_cast<size_t>(j) * 2 + static_cast<size_t>(c)] = static_cast<float>(pink + sweep);
      }
    }
    // A short write ends the loop at the next check.
    ok = sf_writef_float(f, data.data(), n) == n;
  }
  // The file is closed even after a failed write, and a failed close counts as a failure too.
  ok = sf_close(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "vexlo-host: cannot write %s\n", path.c_str());
    // The partial file is removed, so no truncated demo stays behind.
    std::remove(path.c_str());
    return 1;
  }
  std::printf("wrote %s (demo input, %ld s stereo at 48000 Hz)\n", path.c_str(), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no command at all, the usage goes to stderr with status 2.
  if (argc < 2) return usage(stderr, 2);
  const std::string cmd = argv[1];
  // --help or -h anywhere, even after another command's arguments, wins over everything else.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return usage(stdout, 0);
  if (cmd == "help") return usage(stdout, 0);
  // info and make-demo check their argument counts here; presets, process and editor get argv
  // shifted by one, so their own argv[0] is the command name, and they check the rest themselves.
  if (cmd == "info" && argc == 3) return info(argv[2]);
  if (cmd == "make-demo" && (argc == 3 || argc == 4)) return makeDemo(argv[2], argc == 4 ? argv[3] : nullptr);
  if (cmd == "presets") return presetsCommand(argc - 1, argv + 1);
  if (cmd == "process") return processCommand(argc - 1, argv + 1);
  if (cmd == "editor") return editorCommand(argc - 1, argv + 1);
  // A known command with the wrong count of arguments also ends here.
  std::fprintf(stderr, "vexlo-host: unknown command or wrong arguments: %s\n", cmd.c_str());
  return usage(stderr, 2);
}
