/*
 * Params answers the engine's parameter reads from a plain array seeded with each parameter's
 * default, and both() and busyParams edit that array per channel. shippedTable reads the text
 * table at VEXLO_MODEL_TABLE_PATH, and shippedModels cuts it into a left and a right Channel
 * through one shared read position. referenceBlock drives an Engine frame by frame through
 * upsampleInto, processSubSample and decimateFrom, and the stage state those calls keep in
 * e.stages carries over between calls, so consecutive blocks of one stream must go through the
 * same Engine. Noise supplies repeatable test signals from a seed.
 */
#pragma once
// Shared fixtures of the engine tests: a parameter set, the shipped model
// table, and a block loop built from the plain per-sample routines that the
// fast block loop must reproduce.
#include "tq/Analyser.h"
#include "tq/Channel.h"
#include "tq/Engine.h"
#include "tq/Settings.h"

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tqtest {

struct Params : tq::ParamReader {
  std::array<double, tq::param::kNumParams> v{};
  Params() {
    for (int i = 0; i < tq::param::kNumParams; ++i) v[i] = tq::param::defaultValue(i);
  }
  // at() throws std::out_of_range for an index outside the array instead of reading past its end.
  double paramValue(int index) const override { return v.at(index); }
  // Sets a per-channel parameter on both channels.
  void both(int offset, double value) {
    // The right channel's copy of a parameter sits kParamsPerChannel entries after the left
    // channel's.
    v[offset] = value;
    v[offset + tq::param::kParamsPerChannel] = value;
  }
};

inline std::vector<double> shippedTable() {
  // A file that cannot be opened streams no text, which parses as an empty table.
  std::ifstream in(VEXLO_MODEL_TABLE_PATH);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<double> values;
  // The vector is cleared on refusal, so a damaged table never leaves a partly read list of
  // values.
  if (!tq::parseModelTable(text.str(), values)) values.clear();
  return values;
}

struct Models {
  tq::Channel left, right;
};

inline Models shippedModels() {
  const std::vector<double> table = shippedTable();
  // Both models start as defaults, and pos carries over between the two calls so the right model
  // is read from where the left one ended.
  Models m{tq::defaultChannel(), tq::defaultChannel()};
  std::size_t pos = 0;
  tq::loadChannel(m.left, table, pos);
  tq::loadChannel(m.right, table, pos);
  return m;
}

// Every band active, both filters in: the heaviest steady setting.
inline Params busyParams(bool character, bool midSide = false, bool linked = false) {
  using namespace tq::param;
  Params p;
  for (int c = 0; c < 2; ++c) {
    // b is the first index of channel c's parameters, so each setting below lands on the same
    // field of both channels.
    const int b = c * kParamsPerChannel;
    p.v[b + kBassShape] = 1;
    // The two channels differ here (bass frequency 3 and 4, presence 2 gain -5 and -4, treble gain
    // 7 and 5), so a result that mixes up left and right shows.
    p.v[b + kBassFreq] = 3 + c;
    p.v[b + kBassGain] = 6;
    p.v[b + kBassMult] = 0;
    p.v[b + kPresence2Freq] = 4;
    p.v[b + kPresence2Gain] = -5 + c;
    p.v[b + kPresence2Mult] = 2;
    p.v[b + kPresence1Freq] = 6;
    p.v[b + kPresence1Gain] = 4;
    p.v[b + kPresence1Mult] = 0;
    p.v[b + kTrebleShape] = 0;
    p.v[b + kTrebleFreq] = 5;
    p.v[b + kTrebleGain] = 7 - 2 * c;
    p.v[b + kTrebleMult] = 2;
    p.v[b + kHighPass] = 2;
    p.v[b + kLowPass] = 8;
    p.v[b + kOutput] = -3;
  }
  p.v[kLinkChannels] = linked ? 1 : 0;
  p.v[kMidSide] = midSide ? 1 : 0;
  p.v[kUnit] = character ? 1 : 0;
  return p;
}

// The block loop written with the plain routines, sample by sample.
inline void referenceBlock(tq::Engine& e, const double* const* in, int nIn, double* const* out, int nOut,
                           int nFrames, tq::AnalyserTap* tap) {
  const double* inL = in[0];
  // A mono input feeds the same samples to both channels.
  const double* inR = nIn == 1 ? in[0] : in[1];
  // The feed flag is read once per block, so a change made during a block takes effect from the
  // next block.
  const bool feed = tap && tap->analyserFeed.load();
  for (int i = 0; i < nFrames; ++i) {
    const double xL = tq::boundedInput(inL[i]);
    const double xR = tq::boundedInput(inR[i]);
    // The oversampled sub-samples of one frame go here; the loop below uses the first
    // stages[0].factor slots.
    double bufL[4], bufR[4];
    tq::upsampleInto(e.stages[0], bufL, xL);
    tq::upsampleInto(e.stages[1], bufR, xR);
    // Both channels are run together, one sub-sample at a time, and the left stage's factor is
    // used for both.
    for (int k = 0; k < e.stages[0].factor; ++k) tq::processSubSample(e, bufL[k], bufR[k]);
    const double yL = tq::decimateFrom(e.stages[0], bufL);
    const double yR = tq::decimateFrom(e.stages[1], bufR);
    // The tap gets each frame's bounded input and its final output.
    if (feed) tap->push(xL, xR, yL, yR);
    out[0][i] = yL;
    // With a single output only the left result is written.
    if (nOut >= 2) out[1][i] = yR;
  }
  // Every output past the second is a copy of the first.
  for (int o = 2; o < nOut; ++o)
    for (int i = 0; i < nFrames; ++i) out[o][i] = out[0][i];
}

// Deterministic white noise in -amp..amp.
struct Noise {
  uint64_t state;
  // The state is derived from the seed, so the same seed always gives the same sequence.
  explicit Noise(uint64_t seed) : state(seed * 2654435761u + 1) {}
  double next(double amp) {
    // This is one 64-bit linear congruential step; the unsigned arithmetic wraps modulo 2^64.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits divided by 2^53 give a value in [0, 1), and doubling and subtracting one
    // maps that to [-1, 1) before scaling by amp. A state whose top bits are exactly half their
    // range gives 0.5 * 2 - 1 = 0.
    return amp * (double(state >> 11) / double(1ULL << 53) * 2.0 - 1.0);
  }
};

}  // namespace tqtest
