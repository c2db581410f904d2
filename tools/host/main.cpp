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

#include "HostLib.h"

using namespace vexhost;

int editorCommand(int argc, char** argv);  // EditorCommand.cpp

namespace {

int usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  vexlo-host info BUNDLE\n"
               "  vexlo-host process BUNDLE IN.wav OUT.wav [--preset NAME|INDEX] [--load-preset NAME]\n"
               "                    [--param ID=VALUE]... [--save-preset NAME] [--block N]\n"
               "  vexlo-host presets BUNDLE          (lists the user presets)\n"
               "  vexlo-host make-demo OUT.wav\n"
               "  vexlo-host editor BUNDLE [--feed IN.wav] [--screenshot OUT.png] [--seconds N] [--scale F]\n");
  return 2;
}

std::unique_ptr<Module> loadModule(const std::string& bundle) {
  std::string error;
  auto module = Module::load(bundle, error);
  if (!module) std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
  return module;
}

std::unique_ptr<Instance> newInstance(Module& module) {
  std::string error;
  auto inst = Instance::create(module, error);
  if (!inst) std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
  return inst;
}

int info(const std::string& bundle) {
  auto module = loadModule(bundle);
  if (!module) return 1;
  vst3::IPluginFactory* factory = module->factory();
  vst3::PFactoryInfo fi{};
  factory->getFactoryInfo(&fi);
  std::printf("factory\n  vendor: %s\n  url: %s\n  email: %s\n  flags: %d\n", fi.vendor, fi.url, fi.email, fi.flags);
  void* f2 = nullptr;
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
  std::printf("parameters: %zu\n", params.size());
  for (const ParamInfo& p : params) {
    vst3::String128 text{};
    inst->controller()->getParamStringByValue(p.id, p.defaultNormalized, text);
    std::printf("  id %-6u %-20s steps %-3d default %.6g (%s)%s%s\n", p.id, ("\"" + p.title + "\"").c_str(),
                p.stepCount, p.defaultNormalized, vst3::toUtf8(text, 128).c_str(),
                (p.flags & vst3::ParameterInfo::kIsList) ? " list" : "",
                (p.flags & vst3::ParameterInfo::kIsBypass) ? " bypass" : "");
  }
  return 0;
}

struct Levels {
  double peak = 0.0;
  double sumSquares = 0.0;
  size_t count = 0;
  void add(double v) {
    peak = std::max(peak, std::fabs(v));
    sumSquares += v * v;
    ++count;
  }
};

std::string dbfs(double v) {
  if (v <= 0.0) return "-inf dBFS";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f dBFS", 20.0 * std::log10(v));
  return buf;
}

void printLevels(const char* what, const std::vector<Levels>& levels) {
  for (size_t c = 0; c < levels.size(); ++c) {
    const Levels& l = levels[c];
    const double rms = l.count ? std::sqrt(l.sumSquares / static_cast<double>(l.count)) : 0.0;
    std::printf("%s ch%zu: peak %s, rms %s\n", what, c + 1, dbfs(l.peak).c_str(), dbfs(rms).c_str());
  }
}

// Sends a private request to the plug-in; false when it was refused.
bool request(Instance& inst, const char* id, const char* key, const std::string& value, bool asInt = false) {
  Message m(id);
  if (asInt) {
    m.attributes().setInt(key, std::atoll(value.c_str()));
  } else {
    vst3::String128 text{};
    vst3::copyUtf16(text, 128, value.c_str());
    m.attributes().setString(key, text);
  }
  int64_t ok = 0;
  return inst.notify(m) && m.attributes().getInt("ok", &ok) == vst3::kResultOk && ok == 1;
}

struct ProcessOptions {
  std::string preset;
  std::string loadPreset;
  std::string savePreset;
  std::vector<std::pair<int, double>> params;
  int block = 512;
};

int process(const std::string& bundle, const std::string& inPath, const std::string& outPath,
            const ProcessOptions& opt) {
  SF_INFO inInfo{};
  SNDFILE* in = sf_open(inPath.c_str(), SFM_READ, &inInfo);
  if (!in) {
    std::fprintf(stderr, "vexlo-host: cannot read %s: %s\n", inPath.c_str(), sf_strerror(nullptr));
    return 1;
  }
  const int fileChannels = inInfo.channels;
  const int channels = std::min(fileChannels, 2);
  std::vector<float> interleaved(static_cast<size_t>(inInfo.frames) * static_cast<size_t>(fileChannels));
  const sf_count_t frames = sf_readf_float(in, interleaved.data(), inInfo.frames);
  sf_close(in);
  if (fileChannels > 2) std::printf("note: %s has %d channels; the first two are processed\n", inPath.c_str(), fileChannels);

  auto module = loadModule(bundle);
  if (!module) return 1;
  auto inst = newInstance(*module);
  if (!inst) return 1;
  if (!opt.preset.empty()) {
    const bool isIndex = std::all_of(opt.preset.begin(), opt.preset.end(), ::isdigit);
    if (!request(*inst, "vexlo.selectPreset", isIndex ? "index" : "name", opt.preset, isIndex)) {
      std::fprintf(stderr, "vexlo-host: no factory preset \"%s\"\n", opt.preset.c_str());
      return 1;
    }
    std::printf("preset: %s\n", opt.preset.c_str());
  }
  if (!opt.loadPreset.empty()) {
    if (!request(*inst, "vexlo.loadUserPreset", "name", opt.loadPreset)) {
      std::fprintf(stderr, "vexlo-host: cannot load the user preset \"%s\"\n", opt.loadPreset.c_str());
      return 1;
    }
    std::printf("user preset loaded: %s\n", opt.loadPreset.c_str());
  }
  ParamChanges changes;
  for (const auto& [id, plain] : opt.params) {
    const double norm = inst->controller()->plainParamToNormalized(static_cast<vst3::ParamID>(id), plain);
    inst->controller()->setParamNormalized(static_cast<vst3::ParamID>(id), norm);
    changes.add(static_cast<vst3::ParamID>(id), norm);
  }
  if (!opt.savePreset.empty()) {
    if (!request(*inst, "vexlo.saveUserPreset", "name", opt.savePreset)) {
      std::fprintf(stderr, "vexlo-host: cannot save the user preset \"%s\"\n", opt.savePreset.c_str());
      return 1;
    }
    std::printf("user preset saved: %s\n", opt.savePreset.c_str());
  }
  const int block = std::max(1, opt.block);
  if (!inst->start(inInfo.samplerate, block, channels)) {
    std::fprintf(stderr, "vexlo-host: the plug-in refused %d channel(s) at %d Hz\n", channels, inInfo.samplerate);
    return 1;
  }
  const int latency = static_cast<int>(inst->processor()->getLatencySamples());
  std::printf("sample rate: %d Hz, channels: %d, block: %d\n", inInfo.samplerate, channels, block);
  std::printf("latency: %d samples\n", latency);

  // The output is aligned with the input: the first `latency` samples are
  // dropped and as many zeros are fed at the end.
  const size_t total = static_cast<size_t>(frames) + static_cast<size_t>(latency);
  std::vector<std::vector<float>> inBuf(static_cast<size_t>(channels), std::vector<float>(total, 0.0f));
  std::vector<std::vector<float>> outBuf(static_cast<size_t>(channels), std::vector<float>(total, 0.0f));
  std::vector<Levels> inLevels(static_cast<size_t>(channels)), outLevels(static_cast<size_t>(channels));
  for (sf_count_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const float v = interleaved[static_cast<size_t>(i) * static_cast<size_t>(fileChannels) + static_cast<size_t>(c)];
      inBuf[static_cast<size_t>(c)][static_cast<size_t>(i)] = v;
      inLevels[static_cast<size_t>(c)].add(v);
    }
  const double blockMs = 1000.0 * block / inInfo.samplerate;
  for (size_t pos = 0; pos < total; pos += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), total - pos));
    std::vector<const float*> ins;
    std::vector<float*> outs;
    for (int c = 0; c < channels; ++c) {
      ins.push_back(inBuf[static_cast<size_t>(c)].data() + pos);
      outs.push_back(outBuf[static_cast<size_t>(c)].data() + pos);
    }
    if (!inst->process(ins, outs, n, pos == 0 ? &changes : nullptr)) {
      std::fprintf(stderr, "vexlo-host: processing failed\n");
      return 1;
    }
    inst->idle(blockMs);
  }
  inst->stop();

  SF_INFO outInfo{};
  outInfo.samplerate = inInfo.samplerate;
  outInfo.channels = channels;
  outInfo.format = inInfo.format;
  if (!sf_format_check(&outInfo)) outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(outPath.c_str(), SFM_WRITE, &outInfo);
  if (!out) {
    std::fprintf(stderr, "vexlo-host: cannot write %s: %s\n", outPath.c_str(), sf_strerror(nullptr));
    return 1;
  }
  sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  std::vector<float> outInterleaved(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  for (sf_count_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const float v = outBuf[static_cast<size_t>(c)][static_cast<size_t>(i) + static_cast<size_t>(latency)];
      outInterleaved[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
      outLevels[static_cast<size_t>(c)].add(v);
    }
  const sf_count_t written = sf_writef_float(out, outInterleaved.data(), frames);
  sf_close(out);
  if (written != frames) {
    std::fprintf(stderr, "vexlo-host: short write to %s\n", outPath.c_str());
    return 1;
  }
  printLevels("input ", inLevels);
  printLevels("output", outLevels);
  std::printf("wrote %s (%lld frames)\n", outPath.c_str(), static_cast<long long>(frames));
  return 0;
}

int presets(const std::string& bundle) {
  auto module = loadModule(bundle);
  if (!module) return 1;
  auto inst = newInstance(*module);
  if (!inst) return 1;
  Message m("vexlo.listUserPresets");
  int64_t count = 0;
  if (!inst->notify(m) || m.attributes().getInt("count", &count) != vst3::kResultOk) {
    std::fprintf(stderr, "vexlo-host: the plug-in does not list user presets\n");
    return 1;
  }
  for (int64_t i = 0; i < count; ++i) {
    vst3::String128 text{};
    m.attributes().getString(("name" + std::to_string(i)).c_str(), text, sizeof text);
    std::printf("%s\n", vst3::toUtf8(text, 128).c_str());
  }
  return 0;
}

// Four seconds of a stereo test signal at 48 kHz: pink noise under a slow
// logarithmic sweep, the right channel's noise independent of the left's.
int makeDemo(const std::string& path) {
  const int rate = 48000;
  const int frames = rate * 4;
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  std::vector<float> data(static_cast<size_t>(frames) * 2);
  double b[2][3] = {};
  double phase = 0.0;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f = 30.0 * std::pow(16000.0 / 30.0, t / 4.0);
    phase += 2.0 * M_PI * f / rate;
    const double sweep = 0.12 * std::sin(phase);
    for (int c = 0; c < 2; ++c) {
      const double w = white(rng);
      b[c][0] = 0.99765 * b[c][0] + w * 0.0990460;
      b[c][1] = 0.96300 * b[c][1] + w * 0.2965164;
      b[c][2] = 0.57000 * b[c][2] + w * 1.0526913;
      const double pink = (b[c][0] + b[c][1] + b[c][2] + w * 0.1848) * 0.05;
      data[static_cast<size_t>(i) * 2 + static_cast<size_t>(c)] = static_cast<float>(pink + sweep);
    }
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) {
    std::fprintf(stderr, "vexlo-host: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return 1;
  }
  sf_writef_float(f, data.data(), frames);
  sf_close(f);
  std::printf("wrote %s (demo input, 4 s stereo at 48000 Hz)\n", path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "info" && argc == 3) return info(argv[2]);
  if (cmd == "make-demo" && argc == 3) return makeDemo(argv[2]);
  if (cmd == "presets" && argc == 3) return presets(argv[2]);
  if (cmd == "editor" && argc >= 3) return editorCommand(argc - 2, argv + 2);
  if (cmd == "process" && argc >= 5) {
    ProcessOptions opt;
    for (int i = 5; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--preset" && i + 1 < argc) {
        opt.preset = argv[++i];
      } else if (a == "--load-preset" && i + 1 < argc) {
        opt.loadPreset = argv[++i];
      } else if (a == "--save-preset" && i + 1 < argc) {
        opt.savePreset = argv[++i];
      } else if (a == "--block" && i + 1 < argc) {
        opt.block = std::atoi(argv[++i]);
        if (opt.block < 1 || opt.block > 65536) {
          std::fprintf(stderr, "vexlo-host: --block takes 1 to 65536\n");
          return 2;
        }
      } else if (a == "--param" && i + 1 < argc) {
        const std::string kv = argv[++i];
        const size_t eq = kv.find('=');
        char* end = nullptr;
        const long id = eq == std::string::npos ? -1 : std::strtol(kv.c_str(), &end, 10);
        const double value = eq == std::string::npos ? 0.0 : std::strtod(kv.c_str() + eq + 1, nullptr);
        if (id < 0 || end != kv.c_str() + eq || !std::isfinite(value)) {
          std::fprintf(stderr, "vexlo-host: --param takes ID=VALUE, e.g. 2=8\n");
          return 2;
        }
        opt.params.emplace_back(static_cast<int>(id), value);
      } else {
        return usage();
      }
    }
    return process(argv[2], argv[3], argv[4], opt);
  }
  return usage();
}
