// Cost of the engine's block loop for one stereo instance: nanoseconds per
// stereo frame and the real-time factor (seconds of audio per second of
// processing on one core), per sample rate and configuration.
#include "tq/Analyser.h"
#include "tq/Channel.h"
#include "tq/Engine.h"
#include "tq/Settings.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace tq;

// Every parameter starts at its default; busy then overwrites both channel blocks and three global
// parameters.
struct Params : ParamReader {
  std::array<double, param::kNumParams> v{};
  Params() {
    for (int i = 0; i < param::kNumParams; ++i) v[i] = param::defaultValue(i);
  }
  double paramValue(int index) const override { return v[index]; }
};

// Character and MidSide set kUnit to 1 and Clean sets it to 0; only MidSide sets kMidSide.
enum Mode { kCharacter, kClean, kMidSide };

// Every band active with both filters in; Character also runs the
// level-dependent high-pass and the harmonic path of the shipped models.
Params busy(Mode mode, int variant = 0) {
  using namespace param;
  Params p;
  for (int c = 0; c < 2; ++c) {
    const int b = c * kParamsPerChannel;
    // The variant moves two values in opposite directions, for example 3 and 7 become 4 and 6 with
    // variant 1, so the fading scenario gets a second design that differs from the first.
    const double vals[] = {1, 3.0 + variant, 6, 0, 4, -5, 2, 6, 4, 0, 0, 5, 7.0 - variant, 2, 2, 8, -3, 1};
    for (int i = 0; i < kParamsPerChannel; ++i) p.v[b + i] = vals[i];
  }
  p.v[kLinkChannels] = 0;
  p.v[kMidSide] = mode == kMidSide ? 1 : 0;
  p.v[kUnit] = mode == kClean ? 0 : 1;
  return p;
}

// The table is read whole; whether it held enough values is judged by loadChannel in runEngine.
std::vector<double> modelTable() {
  std::ifstream in(VEXLO_MODEL_TABLE_PATH);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<double> v;
  parseModelTable(text.str(), v);
  return v;
}

enum Scenario { kSteady, kFading, kSilenceAfterBurst };

void runEngine(benchmark::State& state, double fs, Mode mode, Scenario scenario) {
  const std::vector<double> table = modelTable();
  Channel left = defaultChannel(), right = defaultChannel();
  // pos is shared: the right channel's model is read from where the left one stopped.
  std::size_t pos = 0;
  if (!loadChannel(left, table, pos) || !loadChannel(right, table, pos)) {
    state.SkipWithError("model table missing");
    return;
  }
  auto engine = std::make_unique<Engine>();
  engine->settings = readStereoSettings(busy(mode));
  updateEngine(*engine, left, right, fs);
  // Only the fading scenario gives the engine the variant settings after the first design.
  if (scenario == kFading) refreshDesigns(*engine, readStereoSettings(busy(mode, 1)));

  constexpr int kFrames = 512;
  std::vector<double> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
  uint64_t seed = 12345;
  // A 64-bit linear congruential generator; its top 53 bits scaled by 2^-53 give a value in [0,
  // 1), which is then mapped to [-1, 1).
  auto noise = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(seed >> 11) / double(1ULL << 53) * 2.0 - 1.0;
  };
  for (int i = 0; i < kFrames; ++i) inL[i] = 0.5 * noise(), inR[i] = 0.5 * noise();
  const double* ins[2] = {inL.data(), inR.data()};
  double* outs[2] = {outL.data(), outR.data()};

  FlushDenormalsScope ftz;  // as the plug-in does around every block
  // One full-scale block fills every filter state; the timed blocks then process silence while
  // those states decay.
  if (scenario == kSilenceAfterBurst) {
    std::vector<double> burstL(kFrames), burstR(kFrames);
    for (int i = 0; i < kFrames; ++i) burstL[i] = noise(), burstR[i] = noise();
    const double* burst[2] = {burstL.data(), burstR.data()};
    processBlock(*engine, burst, 2, outs, 2, kFrames, nullptr);
    std::fill(inL.begin(), inL.end(), 0.0);
    std::fill(inR.begin(), inR.end(), 0.0);
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Keep both banks running for the whole block.
    if (scenario == kFading) engine->fadeRemaining = engine->fadeLength;
    processBlock(*engine, ins, 2, outs, 2, kFrames, nullptr);
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outR.data());
  }
  // Timed over the whole loop with the steady clock. For example, at 48000 Hz, 1000 iterations are
  // 512000 frames, or about 10.67 s of audio. If that took 0.1 s, the counters read about 195 ns
  // per frame and a real-time factor of about 107.
  const double wallNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double frames = double(state.iterations()) * kFrames;
  state.counters["ns_per_frame"] = wallNs / frames;
  state.counters["realtime_factor"] = (frames / fs) / (wallNs * 1e-9);
}

}  // namespace

BENCHMARK_CAPTURE(runEngine, character_44100, 44100.0, kCharacter, kSteady);
BENCHMARK_CAPTURE(runEngine, character_48000, 48000.0, kCharacter, kSteady);
BENCHMARK_CAPTURE(runEngine, character_96000, 96000.0, kCharacter, kSteady);
BENCHMARK_CAPTURE(runEngine, character_192000, 192000.0, kCharacter, kSteady);
BENCHMARK_CAPTURE(runEngine, character_32000_255_taps, 32000.0, kCharacter, kSteady);
BENCHMARK_CAPTURE(runEngine, clean_48000, 48000.0, kClean, kSteady);
BENCHMARK_CAPTURE(runEngine, midside_48000, 48000.0, kMidSide, kSteady);
BENCHMARK_CAPTURE(runEngine, crossfade_character_48000, 48000.0, kCharacter, kFading);
BENCHMARK_CAPTURE(runEngine, crossfade_character_32000, 32000.0, kCharacter, kFading);
BENCHMARK_CAPTURE(runEngine, silence_after_burst_48000, 48000.0, kCharacter, kSilenceAfterBurst);

BENCHMARK_MAIN();
