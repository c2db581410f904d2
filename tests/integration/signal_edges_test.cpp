// The signal path's edges through the loaded bundle: samples no audio source
// makes, the highest levels processed as they are, and how long the output
// rings after the input stops.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BundleFixture.h"
#include "EngineTestSupport.h"

using namespace vexlotest;

namespace {

// Host block length, also the length of each spoilt stretch, so one spoil covers exactly one
// block's worth of samples.
constexpr int kBlock = 256;

// The plain value goes through the controller's own plain-to-normalized mapping before it is set,
// so callers pass values in the parameter's display units.
void setParam(vexhost::Instance& inst, vst3::ParamID id, double plain) {
  inst.controller()->setParamNormalized(id, inst.controller()->plainParamToNormalized(id, plain));
}

// Assumes parameter IDs run densely from 0 to kNumParams - 1, with p.v indexed by the same ID.
void applyParams(vexhost::Instance& inst, const tqtest::Params& p) {
  for (int i = 0; i < tq::param::kNumParams; ++i) setParam(inst, static_cast<vst3::ParamID>(i), p.v[i]);
}

// Two channels of samples, 32- or 64-bit, through a started instance in
// blocks; the output is widened to double.
struct Stereo {
  std::vector<double> l, r;
};

// Slices the input into kBlock pieces, the last one shorter: at 48 kHz a 62400-sample input is 243
// full blocks and one of 192. inR must be at least as long as inL.
template <class Sample>
Stereo run(vexhost::Instance& inst, const std::vector<Sample>& inL, const std::vector<Sample>& inR) {
  const size_t n = inL.size();
  std::vector<Sample> outL(n), outR(n);
  for (size_t pos = 0; pos < n; pos += kBlock) {
    const int len = static_cast<int>(std::min<size_t>(kBlock, n - pos));
    bool ok;
    // Chosen at compile time: double samples go through the 64-bit entry point and float through
    // the 32-bit one, so one template covers both widths.
    if constexpr (sizeof(Sample) == sizeof(double))
      ok = inst.process64({inL.data() + pos, inR.data() + pos}, {outL.data() + pos, outR.data() + pos}, len);
    else
      ok = inst.process({inL.data() + pos, inR.data() + pos}, {outL.data() + pos, outR.data() + pos}, len);
    // EXPECT rather than ASSERT, so a refused block is reported and the remaining blocks still
    // run.
    EXPECT_TRUE(ok);
  }
  // Widening float output to double lets both sample widths share the same comparisons.
  return {std::vector<double>(outL.begin(), outL.end()), std::vector<double>(outR.begin(), outR.end())};
}

// The phase starts at zero for sample 0, so two calls with the same arguments give identical
// signals.
std::vector<double> sine(size_t n, double amp, double hz, double rate) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
  return v;
}

// Blocks of samples no audio source makes, one kind at a time: a value big
// enough to overflow would reset the engine and hide what the others do.
enum Spoil { kHuge, kBeyondAnyLevel, kNotANumber, kSubnormal };

// Overwrites kBlock samples from index at, cycling through the chosen pattern by i modulo its
// length. For example, kNotANumber writes NaN, +inf, -inf, NaN and so on. The caller must leave at
// + kBlock within v.
template <class Sample>
void spoil(std::vector<Sample>& v, size_t at, Spoil kind) {
  using limits = std::numeric_limits<Sample>;
  const Sample huge[] = {Sample(1e30), Sample(1e30), Sample(1e30), Sample(-1e30)};
  // Values at the top of the type's range: max alternating with 1e300 for double, or with -1e38
  // for float.
  const Sample beyond[] = {limits::max(), Sample(sizeof(Sample) == sizeof(double) ? 1e300 : -1e38)};
  const Sample nan[] = {limits::quiet_NaN(), limits::infinity(), -limits::infinity()};
  // Both signs of the smallest subnormal, plus half the smallest normal value, which is itself
  // subnormal.
  const Sample tiny[] = {limits::denorm_min(), -limits::denorm_min(), limits::min() / 2};
  for (size_t i = 0; i < kBlock; ++i) {
    switch (kind) {
      case kHuge: v[at + i] = huge[i % 4]; break;
      case kBeyondAnyLevel: v[at + i] = beyond[i % 2]; break;
      case kNotANumber: v[at + i] = nan[i % 3]; break;
      case kSubnormal: v[at + i] = tiny[i % 3]; break;
    }
  }
}

// One clean run gives the reference. Then, for each spoil kind, a fresh instance with the same
// parameters processes the spoilt copy. Every output sample must be finite, and from `settled` on
// each must match the reference within 1e-4.
template <class Sample>
void expectRecovery(double rate, bool character) {
  const tqtest::Params params = tqtest::busyParams(character);
  // Parameters are applied before start, and start asks for 64-bit processing exactly when Sample
  // is double. Each call makes a new instance, so no state from one spoil kind carries into the
  // next.
  auto started = [&] {
    auto inst = newInstance();
    applyParams(*inst, params);
    EXPECT_TRUE(inst->start(rate, kBlock, 2, sizeof(Sample) == sizeof(double)));
    return inst;
  };
  // Program with low and middle frequencies, so the level detector has work.
  const size_t n = static_cast<size_t>(1.3 * rate);
  const std::vector<double> low = sine(n, 0.3, 80, rate), mid = sine(n, 0.2, 1000, rate);
  std::vector<Sample> l(n), r(n);
  // Left is the sum and right the difference, so the channels differ only in the mid tone's
  // polarity, and neither peak goes above 0.5.
  for (size_t i = 0; i < n; ++i) l[i] = Sample(low[i] + mid[i]), r[i] = Sample(low[i] - mid[i]);
  const Stereo want = run(*started(), l, r);
  // 16 clean blocks first, so the spoilt data reaches an engine that is already running. The right
  // channel's bad stretch ends at at + 384, inside at + 2 * kBlock. With the extra second, settled
  // is 52608 at 48 kHz.
  const size_t at = 16 * kBlock;
  const size_t settled = at + 2 * kBlock + static_cast<size_t>(rate);
  for (Spoil kind : {kHuge, kBeyondAnyLevel, kNotANumber, kSubnormal}) {
    SCOPED_TRACE(testing::Message() << "spoilt by kind " << kind);
    std::vector<Sample> badL = l, badR = r;
    spoil(badL, at, kind);
    spoil(badR, at + kBlock / 2, kind);  // the right channel's bad block straddles two host blocks
    const Stereo got = run(*started(), badL, badR);
    for (size_t i = 0; i < n; ++i) {
      // ASSERT stops this kind at the first non-finite sample and streams its index.
      ASSERT_TRUE(std::isfinite(got.l[i]) && std::isfinite(got.r[i])) << i;
      if (i >= settled) {
        ASSERT_NEAR(got.l[i], want.l[i], 1e-4) << i;
        ASSERT_NEAR(got.r[i], want.r[i], 1e-4) << i;
      }
    }
  }
}


// A host application without a run loop: nothing drives the plug-in's idle tick.
class LooplessHost final : public vst3::IHostApplication {
 public:
  // Only FUnknown and IHostApplication are answered. Any other interface ID gets a null pointer
  // and kNoInterface.
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override {
    const bool known = vst3::FUnknown::iid.matches(iid) || vst3::IHostApplication::iid.matches(iid);
    *obj = known ? this : nullptr;
    return known ? vst3::kResultOk : vst3::kNoInterface;
  }
  VEXHOST_UNOWNED_REFS
  vst3::tresult getName(vst3::char16* name) override {
    // Writes at most 128 UTF-16 units, the size of the VST3 String128 name buffer.
    vst3::copyUtf16(name, 128, "strict");
    return vst3::kResultOk;
  }
  // Refuses every object request, so the plug-in gets nothing from this host beyond its name.
  vst3::tresult createInstance(vst3::TUID, vst3::TUID, void** obj) override {
    *obj = nullptr;
    return vst3::kNotImplemented;
  }
};

// An instance as a strict host runs one: activated in its neutral state,
// latency and tail read once, then every parameter change sent inside
// process(), in 32-bit stereo blocks.
class StrictInstance {
 public:
  // Follows the VST3 setup order: initialize, bus arrangement, setupProcessing, setActive, then
  // setProcessing. Latency and tail are read right after activation, while every parameter still
  // holds its default. The processor and controller come from the same component object. On a
  // factory failure the constructor returns with component_ null, so ok() is false and the
  // destructor does nothing.
  explicit StrictInstance(double rate) {
    vst3::PClassInfo info{};
    void* obj = nullptr;
    if (bundle().factory()->getClassInfo(0, &info) != vst3::kResultOk ||
        bundle().factory()->createInstance(info.cid, vst3::IComponent::iid.data(), &obj) != vst3::kResultOk) {
      ADD_FAILURE() << "no instance";
      return;
    }
    component_ = static_cast<vst3::IComponent*>(obj);
    EXPECT_EQ(component_->initialize(&host_), vst3::kResultOk);
    component_->queryInterface(vst3::IAudioProcessor::iid.data(), &obj);
    processor_ = static_cast<vst3::IAudioProcessor*>(obj);
    component_->queryInterface(vst3::IEditController::iid.data(), &obj);
    controller_ = static_cast<vst3::IEditController*>(obj);
    vst3::SpeakerArrangement in = vst3::SpeakerArr::kStereo, out = vst3::SpeakerArr::kStereo;
    EXPECT_EQ(processor_->setBusArrangements(&in, 1, &out, 1), vst3::kResultTrue);
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, kBlock, rate};
    EXPECT_EQ(processor_->setupProcessing(&setup), vst3::kResultOk);
    EXPECT_EQ(component_->setActive(1), vst3::kResultOk);
    latency = static_cast<int>(processor_->getLatencySamples());
    tail = static_cast<int>(processor_->getTailSamples());
    processor_->setProcessing(1);
  }
  // Tears down in the reverse of construction: stop processing, deactivate, drop the two queried
  // references, terminate, then release the component itself.
  ~StrictInstance() {
    if (!component_) return;
    processor_->setProcessing(0);
    component_->setActive(0);
    controller_->release();
    processor_->release();
    component_->terminate();
    component_->release();
  }
  bool ok() const { return component_ && processor_ && controller_; }

  // The whole input in blocks; every parameter goes to the values given with the first block.
  std::vector<float> run(const std::vector<float>& inL, const std::vector<float>& inR, const tqtest::Params& values) {
    vexhost::ParamChanges changes;
    for (int id = 0; id < tq::param::kNumParams; ++id)
      changes.add(static_cast<vst3::ParamID>(id), controller_->plainParamToNormalized(id, values.v[id]));
    std::vector<float> outL(inL.size()), outR(inL.size()), out(inL.size());
    for (size_t pos = 0; pos < inL.size(); pos += kBlock) {
      const int n = static_cast<int>(std::min<size_t>(kBlock, inL.size() - pos));
      float* ins[2] = {const_cast<float*>(inL.data() + pos), const_cast<float*>(inR.data() + pos)};
      float* outs[2] = {outL.data() + pos, outR.data() + pos};
      vst3::AudioBusBuffers inBus{}, outBus{};
      inBus.numChannels = outBus.numChannels = 2;
      inBus.channelBuffers32 = ins;
      outBus.channelBuffers32 = outs;
      vst3::ProcessData data{};
      data.processMode = vst3::kRealtime;
      data.symbolicSampleSize = vst3::kSample32;
      data.numSamples = n;
      data.numInputs = data.numOutputs = 1;
      data.inputs = &inBus;
      data.outputs = &outBus;
      data.inputParameterChanges = pos == 0 ? &changes : nullptr;
      EXPECT_EQ(processor_->process(&data), vst3::kResultOk);
    }
    for (size_t i = 0; i < out.size(); ++i) out[i] = std::max(std::fabs(outL[i]), std::fabs(outR[i]));
    return out;
  }

  // Read once at activation and never refreshed, as a strict host does.
  int latency = 0;
  int tail = 0;

 private:
  LooplessHost host_;
  vst3::IComponent* component_ = nullptr;
  vst3::IAudioProcessor* processor_ = nullptr;
  vst3::IEditController* controller_ = nullptr;
};

// The plain values factory preset n sets, as the bundle's own preset store gives them.
tqtest::Params factoryPreset(int n) {
  auto inst = newInstance();
  vexhost::Message m("vexlo.selectPreset");
  m.attributes().setInt("index", n);
  EXPECT_TRUE(inst->notify(m));
  const std::vector<double> values = stateValues(inst->getState());
  tqtest::Params p;
  for (int i = 0; i < tq::param::kNumParams && i < static_cast<int>(values.size()); ++i) p.v[i] = values[i];
  return p;
}

// Three "x1.5" bells at +10 on one frequency (the bass band as the fourth
// where it reaches), output at +10: the hottest a full-scale input can drive
// the unit.
tqtest::Params stacked(int bassFreq, int presence2Freq, int presence1Freq, int trebleFreq, bool character,
                       int highPass) {
  using namespace tq::param;
  tqtest::Params p;
  p.both(kBassShape, 1);
  p.both(kTrebleShape, 1);
  p.both(kBassFreq, bassFreq);
  p.both(kPresence2Freq, presence2Freq);
  p.both(kPresence1Freq, presence1Freq);
  p.both(kTrebleFreq, trebleFreq);
  for (int gain : {kBassGain, kPresence2Gain, kPresence1Gain, kTrebleGain}) p.both(gain, 10);
  for (int mult : {kBassMult, kPresence2Mult, kPresence1Mult, kTrebleMult}) p.both(mult, 2);
  p.both(kHighPass, highPass);
  p.both(kOutput, 10);
  // Unit 1 selects the character unit, 0 the clean one.
  p.v[kUnit] = character ? 1 : 0;
  return p;
}

}  // namespace

// Two rates × two units × two sample widths makes eight expectRecovery runs, each covering all
// four spoil kinds.
TEST(SignalEdges, ABadBlockLeavesTheOutputFiniteAndIsForgottenWithinASecond) {
  for (double rate : {48000.0, 192000.0})
    for (bool character : {false, true}) {
      SCOPED_TRACE(testing::Message() << rate << (character ? " character" : " clean"));
      {
        SCOPED_TRACE("32-bit");
        expectRecovery<float>(rate, character);
      }
      {
        SCOPED_TRACE("64-bit");
        expectRecovery<double>(rate, character);
      }
    }
}

// A single block: NaN, +inf, -inf and FLT_MAX in the first four samples, then 0.25. Output is read
// from the reported latency onward, so latency + 4 must stay below kBlock.
TEST(SignalEdges, ThirtyTwoBitOutputIsAlwaysAFiniteFloat) {
  // Bypassed, the host's own samples come back delayed; those a float cannot
  // carry honestly come back as silence.
  auto inst = newInstance();
  setParam(*inst, 65536, 1);
  ASSERT_TRUE(inst->start(48000, kBlock, 2));
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> in(kBlock, 0.25f);
  in[0] = std::numeric_limits<float>::quiet_NaN();
  in[1] = inf;
  in[2] = -inf;
  in[3] = FLT_MAX;
  const Stereo out = run(*inst, in, in);
  const int latency = static_cast<int>(inst->processor()->getLatencySamples());
  for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(out.l[i])) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.l[latency + i], 0.0) << i;
  // FLT_MAX is finite and representable as float, so it passes through unchanged, unlike the three
  // non-finite values.
  EXPECT_EQ(out.l[latency + 3], FLT_MAX);
  EXPECT_EQ(out.l[latency + 4], 0.25);
}

TEST(SignalEdges, PlusTwentyFourDbfsIsProcessedAsThePlainRoutinesDo) {
  const tqtest::Models models = tqtest::shippedModels();
  ASSERT_NE(models.left.subHpHz, 0.0);  // the shipped table was read
  const double rate = 48000;
  // +24 dB as a linear amplitude, about 15.85, far above full scale.
  const double amp = std::pow(10.0, 24.0 / 20.0);
  for (bool character : {false, true}) {
    SCOPED_TRACE(character ? "character" : "clean");
    const tqtest::Params params = tqtest::busyParams(character);
    auto inst = newInstance();
    applyParams(*inst, params);
    ASSERT_TRUE(inst->start(rate, kBlock, 2, true));
    const size_t n = static_cast<size_t>(0.5 * rate);
    // Two tones, 997 Hz and 55 Hz, half a second each: 24000 samples at 48 kHz.
    const std::vector<double> l = sine(n, amp, 997, rate), r = sine(n, amp, 55, rate);
    const Stereo got = run(*inst, l, r);

    tq::Engine plain;
    plain.settings = tq::readStereoSettings(params);
    tq::updateEngine(plain, models.left, models.right, rate);
    std::vector<double> wantL(n), wantR(n);
    const double* in[2] = {l.data(), r.data()};
    double* out[2] = {wantL.data(), wantR.data()};
    // The reference processes the whole signal in one call, while the instance worked in
    // 256-sample blocks. The 1e-9 tolerance, relative to the larger of 1 and |want|, therefore
    // also checks that block splitting does not change the result.
    tqtest::referenceBlock(plain, in, 2, out, 2, static_cast<int>(n), nullptr);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(got.l[i], wantL[i], 1e-9 * std::max(1.0, std::fabs(wantL[i]))) << i;
      ASSERT_NEAR(got.r[i], wantR[i], 1e-9 * std::max(1.0, std::fabs(wantR[i]))) << i;
    }
  }
}


// 18 preset and busy cases plus three extreme ones, each at three rates in a fresh StrictInstance.
// The input is half a second of signal followed by silence. Ring-out counts the samples from the
// stop until the last sample at or above 1e-6, and it must not exceed latency + tail.
TEST(SignalEdges, TheTailReportedAtActivationCoversWhatAStrictHostSetsWhileProcessing) {
  struct Case {
    std::string name;
    tqtest::Params values;
    double sineHz;  // 0: white noise
  };
  std::vector<Case> cases;
  for (bool character : {false, true}) {
    const char* unit = character ? " character" : " clean";
    for (int n = 0; n < 8; ++n) {
      tqtest::Params p = factoryPreset(n);
      p.v[tq::param::kUnit] = character ? 1 : 0;
      cases.push_back({"preset " + std::to_string(n) + unit, p, 0});
    }
    cases.push_back({std::string("busy") + unit, tqtest::busyParams(character), 0});
  }
  // The longest ring-outs found for each unit: the square term's DC blocker
  // charged by the highest level, and the lowest bells with the lowest high-pass.
  cases.push_back({"3.6 kHz stack character", stacked(1, 8, 5, 1, true, 0), 3600});
  cases.push_back({"35 Hz stack clean", stacked(1, 1, 1, 1, false, 1), 35});
  // The slowest pole of any setting: a deep "x1" cut at the lowest bass frequency.
  tqtest::Params deepCut;
  deepCut.both(tq::param::kBassShape, 1);
  deepCut.both(tq::param::kBassFreq, 1);
  deepCut.both(tq::param::kBassGain, -10);
  deepCut.both(tq::param::kBassMult, 0);
  deepCut.v[tq::param::kUnit] = 1;
  cases.push_back({"35 Hz deep cut character", deepCut, 35});

  for (double rate : {44100.0, 48000.0, 192000.0}) {
    int longest = 0;
    int reach = -1;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << rate << " " << c.name);
      StrictInstance inst(rate);
      ASSERT_TRUE(inst.ok());
      // Every instance activates in its neutral state, so each must report the same figure as the
      // first.
      if (reach < 0) reach = inst.latency + inst.tail;
      EXPECT_EQ(inst.latency + inst.tail, reach);
      const size_t stop = static_cast<size_t>(0.5 * rate);
      // A further quarter second past the reach, so ringing beyond it would still be caught. At 48
      // kHz that is 24000 + reach + 12000 samples.
      const size_t n = stop + static_cast<size_t>(reach) + static_cast<size_t>(0.25 * rate);
      // The same seed for every case, so all noise cases get identical input.
      tqtest::Noise noise(17);
      std::vector<float> l(n, 0.0f), r(n, 0.0f);
      for (size_t i = 0; i < stop; ++i) {
        const double phase = 2 * M_PI * c.sineHz * static_cast<double>(i) / rate;
        l[i] = float(c.sineHz > 0 ? std::sin(phase) : noise.next(1.0));
        r[i] = float(c.sineHz > 0 ? std::sin(phase) : noise.next(1.0));
      }
      const std::vector<float> out = inst.run(l, r, c.values);
      // If nothing after the stop reaches the threshold, last stays at stop and ringOut is 1.
      size_t last = stop;
      for (size_t i = stop; i < n; ++i)
        if (out[i] >= 1e-6f) last = i;  // -120 dBFS
      // Inclusive count: a last loud sample at stop + 999 gives 1000.
      const int ringOut = static_cast<int>(last - stop) + 1;
      EXPECT_LE(ringOut, reach) << "still at " << 20 * std::log10(out[stop + reach]) << " dBFS after latency + tail";
      longest = std::max(longest, ringOut);
    }
    // Not wildly above the longest found.
    EXPECT_LE(reach, 2 * longest) << rate;
  }
}

// The tail is read once with default parameters. After busy edits and idle ticks, no restart has
// been requested and the figure is unchanged. A fresh instance started with busy settings reports
// the same figure at 48 kHz and a different one at 96 kHz.
TEST(SignalEdges, TheTailIsOneFigurePerRateSoEditsNeverRestartTheHost) {
  auto neutral = newInstance();
  ASSERT_TRUE(neutral->start(48000, kBlock, 2));
  const uint32_t tail = neutral->processor()->getTailSamples();
  applyParams(*neutral, tqtest::busyParams(true));
  // Lets the instance's idle handling run, so any restart request it would make is recorded before
  // restarts is checked.
  neutral->idle(100);
  EXPECT_TRUE(neutral->handler().restarts.empty());
  EXPECT_EQ(neutral->processor()->getTailSamples(), tail);

  auto busy = newInstance();
  applyParams(*busy, tqtest::busyParams(true));
  ASSERT_TRUE(busy->start(48000, kBlock, 2));
  EXPECT_EQ(busy->processor()->getTailSamples(), tail);
  ASSERT_TRUE(busy->start(96000, kBlock, 2));
  EXPECT_NE(busy->processor()->getTailSamples(), tail);  // the figure follows the rate
}
