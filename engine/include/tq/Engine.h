#pragma once
// The engine object: settings in force, working copies of the models, two
// banks of channel designs for click-free changes, and per-channel
// oversampling by 4, 2 or 1.
#include "tq/Channel.h"
#include "tq/Design.h"
#include "tq/Settings.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tq {

inline constexpr int kMaxHalfbandTaps = 255;
inline constexpr int kSecondHalfbandTaps = 25;

struct HalfbandFir {
  std::vector<double> taps;
  std::vector<double> upHistory;    // circular history of the interpolator's inputs
  std::vector<double> downHistory;  // circular history of the decimator's inputs
  int32_t length = 0;
  int32_t upPos = 0;
  int32_t downPos = 0;

  HalfbandFir();
};

struct OversamplingStage {
  HalfbandFir fir1;  // sample rate <-> twice the rate, length depends on the rate
  HalfbandFir fir2;  // twice <-> four times the rate, 25 taps
  int32_t factor = 1;
  double ring[8] = {};  // alignment delay line of oversampled samples
  int32_t delay = 0;
  int32_t ringPos = 0;
};

// Both channels' oversampling arranged for the block loop: the two channels
// side by side in one line, and of each filter's two polyphase halves
// (taps[2j] and taps[2j+1]) only the dense one, reversed; the other half
// vanishes but for the centre tap. Lines are written twice so every window is
// contiguous. Built from the left stage; driven by processBlock only.
struct PairedHalfband {
  std::vector<double> denseTapsRev;  // each tap twice, one per channel
  int32_t densePhase = 0;  // 0: taps[2j] are dense, 1: taps[2j+1]
  double centreTap = 0.0;  // the one tap of the other half that is not (almost) zero
  int32_t centreLag = 0;   // its lag in the window
  int32_t window = 0;      // taps in the dense half = window length in pairs
  std::vector<double> upLine, downLine[2];  // pairs; downLine[p]: decimator inputs of phase p
  int32_t upPos = 0, downPos = 0;
  PairedHalfband();
};

struct PairedOversampler {
  PairedHalfband fir1, fir2;
  int32_t factor = 1;
  int32_t delay = 0;
  int32_t ringPos = 0;
  double ring[8][2] = {};
};

struct Engine {
  StereoSettings settings;
  Channel models[4];  // left, right, clean left, clean right
  double designRate = 48000.0;
  int32_t fadeLength = 960;
  int32_t fadeRemaining = 0;
  int32_t activeBank = 0;
  bool bankMidSide[2] = {false, false};
  ChannelDesign designs[2][2];  // [bank][left or mid, right or side]
  OversamplingStage stages[2];
  PairedOversampler paired;  // the block loop's form of both stages

  // A new engine: neutral settings, zero models, fresh designs, factor 1 and
  // filter storage for the longest filter, so that preparing later never
  // allocates.
  Engine();
};

// Input samples beyond this magnitude (+30 dBFS) are not taken for audio:
// like NaN and infinities they are processed as silence. Clamped instead, a
// run of them would be a +30 dBFS burst that the level detector holds for
// over a second. Every level up to it passes exactly as it is.
inline constexpr double kInputCeiling = 32.0;
// x when it is a number within +-kInputCeiling, else 0.
inline double boundedInput(double x) { return std::abs(x) <= kInputCeiling ? x : 0.0; }

void initChannelDesigns(Engine& engine);
// Copies the models (and their clean variants), sets up oversampling for fs,
// clears all states and designs bank 0 from the settings in force. A rate
// that is not a positive number prepares for 48,000 Hz.
void updateEngine(Engine& engine, const Channel& left, const Channel& right, double fs);
// Oversampling factor for a sample rate: 4 below 50 kHz, 2 below 150 kHz, else 1.
int oversamplingFactorFor(double fs);
// Length of the filter between fs and twice fs.
int firstHalfbandLength(double fs);
// Factor for fs, filters built and cleared.
void oversamplingFactor(OversamplingStage& stage, double fs);
// The block loop's form of a stage, cleared.
void arrangeOversampler(PairedOversampler& paired, const OversamplingStage& stage);
// Kaiser-windowed half-band low-pass of N taps (N = 4k + 3, at most 255).
void buildHalfbandTaps(HalfbandFir& fir, int N, double beta);
// Delay in samples at the sample rate that up- and down-sampling add.
int latencySamples(const Engine& engine);
// The same for an engine prepared for fs.
int latencySamplesFor(double fs);
// Samples at rate fs after a full-scale input falls silent until the output
// stays below -120 dBFS, for whichever setting the models allow: the host may
// change any parameter inside processing without hearing of a new tail. The
// span of the resampling filters plus the decay of the slowest pole of any
// setting, lengthened by the slowest pole of every other stage the signal
// passes. Allocates nothing; designs some thousands of settings, so it is
// for preparation, not for the audio thread.
int longestTailSamples(const Channel& left, const Channel& right, double fs);
// Zeroes every signal state: filter and detector states of all designs, the
// oversampling histories and alignment delays. Coefficients stay.
void clearSignalState(Engine& engine);
// Designs bank b from the settings in force; states are left as they are.
void designBank(Engine& engine, int bank);
// Applies new settings; a change starts (or, during a fade, retargets) a
// cross-fade to the other bank.
void refreshDesigns(Engine& engine, const StereoSettings& next);

// The per-sample routines, written plainly. processBlock runs an arranged
// form of the same arithmetic; these are its reference. A stage is driven by
// one or the other, never both.
void upsampleInto(OversamplingStage& stage, double buf[4], double x);
void processSubSample(Engine& engine, double& left, double& right);
double processDesignSample(ChannelDesign& design, double x);
double decimateFrom(OversamplingStage& stage, const double buf[4]);

class AnalyserTap;

// One block at the sample rate. nIn >= 1 and nOut >= 1: with one input it
// feeds both channels; outputs beyond the second carry a copy of output 0.
// An input sample outside boundedInput is processed as 0; should the signal
// still overflow, the block's remaining output is silence and every state is
// cleared. tap may be null (feed off).
// Allocates nothing and never waits.
void processBlock(Engine& engine, const double* const* inputs, int nIn, double* const* outputs, int nOut,
                  int nFrames, AnalyserTap* tap);

// Flush-to-zero and denormals-are-zero for the scope of the object, restoring
// the previous control state afterwards, so decaying filters stay fast.
class FlushDenormalsScope {
 public:
  FlushDenormalsScope();
  ~FlushDenormalsScope();
  FlushDenormalsScope(const FlushDenormalsScope&) = delete;
  FlushDenormalsScope& operator=(const FlushDenormalsScope&) = delete;

 private:
  unsigned saved_;
};

}  // namespace tq
