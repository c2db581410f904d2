/*
 * Runs the stereo processor by oversampling each input sample 1, 2 or 4 times with half-band FIRs,
 * passing each sub-sample through a pair of ChannelDesign banks and decimating back. updateEngine
 * must run before processing: it picks the factor from the host rate, designs bank 0 and sets the
 * crossfade length. When settings change, refreshDesigns redesigns the idle bank, and
 * processSubSample crossfades from the active bank to that one over fadeLength sub-samples before
 * making it active. arrangeOversampler copies stage 0's taps into a two-channel PairedOversampler
 * layout, and clearSignalState zeroes all filter memory without touching coefficients.
 */
#include "tq/Engine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <xmmintrin.h>

namespace tq {

namespace {
// Half the longest filter, rounded up, is the largest dense-tap count a paired filter holds.
constexpr int kMaxWindow = (kMaxHalfbandTaps + 1) / 2;
}  // namespace

HalfbandFir::HalfbandFir() {
  // Everything a filter of the longest length needs, reserved up front.
  taps.reserve(kMaxHalfbandTaps);
  upHistory.reserve(kMaxHalfbandTaps);
  downHistory.reserve(kMaxHalfbandTaps);
}

PairedHalfband::PairedHalfband() {
  // With these capacities, arrangeHalfband's assign calls for any length up to kMaxHalfbandTaps
  // need not grow the vectors.
  denseTapsRev.reserve(2 * kMaxWindow);
  upLine.reserve(4 * kMaxWindow);
  downLine[0].reserve(4 * kMaxWindow);
  downLine[1].reserve(4 * kMaxWindow);
}

namespace {
void arrangeHalfband(PairedHalfband& p, const HalfbandFir& fir) {
  const int N = fir.length;
  // The centre tap's half is sparse; the other half is dense.
  const int centre = (N - 1) / 2;
  // Taps at odd offsets from the centre are the non-zero ones, and densePhase is the parity of
  // their indices. For N = 23 the centre is 11 and densePhase is 0, so indices 0, 2, …, 22 give 12
  // dense taps.
  p.densePhase = 1 - centre % 2;
  const int denseCount = (N - p.densePhase + 1) / 2;
  p.window = denseCount;
  // Each tap twice (one per channel); the dense half is symmetric, so the
  // block loop folds the window and reads only the first half of these.
  p.denseTapsRev.assign(2 * denseCount, 0.0);
  for (int j = 0; j < denseCount; ++j) {
    const double c = fir.taps[2 * j + p.densePhase];
    p.denseTapsRev[2 * (denseCount - 1 - j)] = c;
    p.denseTapsRev[2 * (denseCount - 1 - j) + 1] = c;
  }
  p.centreTap = fir.taps[centre];
  p.centreLag = centre / 2;
  p.upLine.assign(4 * p.window, 0.0);
  p.downLine[0].assign(4 * p.window, 0.0);
  p.downLine[1].assign(4 * p.window, 0.0);
  p.upPos = p.downPos = 0;
}
}  // namespace

void arrangeOversampler(PairedOversampler& paired, const OversamplingStage& stage) {
  arrangeHalfband(paired.fir1, stage.fir1);
  arrangeHalfband(paired.fir2, stage.fir2);
  paired.factor = stage.factor;
  paired.delay = stage.delay;
  paired.ringPos = 0;
  for (auto& r : paired.ring) r[0] = r[1] = 0.0;
}

Engine::Engine() {
  // Models stay all zero until updateEngine loads real ones.
  for (Channel& m : models) std::fill_n(channelValues(m), kChannelValues, 0.0);
  initChannelDesigns(*this);
}

void initChannelDesigns(Engine& e) {
  for (auto& bank : e.designs)
    for (ChannelDesign& d : bank) d = freshDesign();
}

void buildHalfbandTaps(HalfbandFir& fir, int N, double beta) {
  N = std::clamp(N, 1, kMaxHalfbandTaps);
  // Power series for the modified Bessel function I0 of the Kaiser window; it stops once a term
  // falls below 1e-12 of the sum or after 49 terms.
  auto I0 = [](double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 49; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
      if (term < 1e-12 * sum) break;
    }
    return sum;
  };
  fir.length = N;
  fir.taps.resize(N);
  const double i0Beta = I0(beta);
  const double half = (N - 1) / 2.0;
  for (int i = 0; i < N; ++i) {
    const double m = i - half;
    // Half-band sinc with its cutoff at a quarter of the rate: the centre tap is 0.5, and for odd
    // N the taps at even non-zero offsets are zero up to rounding. Each tap is weighted by a
    // Kaiser window with the given beta.
    const double c = m == 0.0 ? 0.5 : std::sin(std::numbers::pi * m / 2.0) / (std::numbers::pi * m);
    // u runs from -1 to 1 across the taps; N = 1 gets u = 0, giving a single tap of 0.5.
    const double u = N > 1 ? 2.0 * i / (N - 1) - 1.0 : 0.0;
    fir.taps[i] = c * I0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / i0Beta;
  }
  fir.upHistory.assign(N, 0.0);
  fir.downHistory.assign(N, 0.0);
  fir.upPos = fir.downPos = 0;

}

// For example, 44.1 and 48 kHz run at 4x, 96 kHz at 2x and 192 kHz at 1x.
int oversamplingFactorFor(double fs) { return fs < 50000.0 ? 4 : fs < 150000.0 ? 2 : 1; }

int firstHalfbandLength(double fs) {
  // The transition runs from a = max(0.4 fs, 20 kHz) to fs - a. For fs = 48000: a = 20000, t =
  // 8000, w ≈ 1.196 and n = ceil(64/1.196 + 1) = 55, which stays 55 as 4·13+3.
  const double a = std::max(0.4 * fs, 20000.0);
  const double t = std::max(fs - 2.0 * a, 1.0);
  const double w = t * std::numbers::pi / fs * 2.285;
  double n = std::ceil(64.0 / w + 1.0);
  if (!(n < 1e6)) n = 1e6;  // a rate far below any real one; capped below
  int len = static_cast<int>(n);
  // Lengths are forced to 4k+3, so the centre index (N-1)/2 is odd; anything shorter than 24
  // becomes 23, and then the cap applies.
  len = 4 * (len / 4) + 3;
  if (len < 24) len = 23;
  return std::min(len, kMaxHalfbandTaps);
}

void oversamplingFactor(OversamplingStage& stage, double fs) {
  stage.factor = oversamplingFactorFor(fs);
  buildHalfbandTaps(stage.fir1, firstHalfbandLength(fs), 7.0);
  buildHalfbandTaps(stage.fir2, kSecondHalfbandTaps, 6.0);
  // delay is how many sub-samples upsampleInto's 8-slot ring holds back each output.
  stage.delay = stage.factor == 4 ? 3 : stage.factor == 2 ? 1 : 0;
  std::fill(std::begin(stage.ring), std::end(stage.ring), 0.0);
  stage.ringPos = 0;
}

namespace {
int resamplingDelay(int factor, int fir1Length, int fir2Length) {
  // The up and down filters each add (N-1)/2 samples at their own rate. Converted to input
  // samples, that is (N1-1)/2 for the first stage and about (N2-1)/4 for the second, which runs at
  // twice the rate; factor 1 adds none.
  double M = 0.0;
  if (factor == 2)
    M = (fir1Length - 1) / 2;
  else if (factor == 4)
    M = ((fir2Length - 1) / 2) * 0.5 + (fir1Length - 1) / 2;
  return static_cast<int>(std::lround(M));
}
}  // namespace

int latencySamples(const Engine& e) {
  const OversamplingStage& s = e.stages[0];
  return resamplingDelay(s.factor, s.fir1.length, s.fir2.length);
}

int latencySamplesFor(double fs) {
  // Computed from a rate alone, without building any filters.
  return resamplingDelay(oversamplingFactorFor(fs), firstHalfbandLength(fs), kSecondHalfbandTaps);
}

void designBank(Engine& e, int b) {
  const bool clean = e.settings.clean;
  // Clean mode designs from models 2 and 3, the cleanVariant copies made in updateEngine.
  const Channel& left = e.models[clean ? 2 : 0];
  const Channel& right = e.models[clean ? 3 : 1];
  designChannel(e.designs[b][0], left, e.settings.left, clean, e.designRate);
  designChannel(e.designs[b][1], right, e.settings.right, clean, e.designRate);
  // Mid/side is stored per bank, so a fade can mix a stereo design with a mid/side one.
  e.bankMidSide[b] = e.settings.midSide;
}

void updateEngine(Engine& e, const Channel& left, const Channel& right, double fs) {
  // No usable rate (none reported yet): prepare for the default one.
  if (!(fs > 0.0) || !std::isfinite(fs)) fs = 48000.0;
  e.models[0] = left;
  e.models[1] = right;
  e.models[2] = cleanVariant(left);
  e.models[3] = cleanVariant(right);
  // Both stages get the same filters, and the paired layout is built from stage 0.
  oversamplingFactor(e.stages[0], fs);
  oversamplingFactor(e.stages[1], fs);
  arrangeOversampler(e.paired, e.stages[0]);
  // Designs run at the oversampled rate, and the fade lasts 20 ms of it: at 48 kHz ×4 that is 3840
  // sub-samples.
  e.designRate = e.stages[0].factor * fs;
  e.fadeLength = std::max(1, static_cast<int>(std::lround(0.02 * e.designRate)));
  e.fadeRemaining = 0;
  e.activeBank = 0;
  for (auto& bank : e.designs)
    for (ChannelDesign& d : bank) clearDesignState(d);
  designBank(e, 0);
}

void clearSignalState(Engine& e) {
  for (auto& bank : e.designs)
    for (ChannelDesign& d : bank) clearDesignState(d);
  for (OversamplingStage& st : e.stages) {
    for (HalfbandFir* f : {&st.fir1, &st.fir2}) {
      std::fill(f->upHistory.begin(), f->upHistory.end(), 0.0);
      std::fill(f->downHistory.begin(), f->downHistory.end(), 0.0);
      f->upPos = f->downPos = 0;
    }
    std::fill(std::begin(st.ring), std::end(st.ring), 0.0);
    st.ringPos = 0;
  }
  PairedOversampler& p = e.paired;
  for (PairedHalfband* f : {&p.fir1, &p.fir2}) {
    std::fill(f->upLine.begin(), f->upLine.end(), 0.0);
    std::fill(f->downLine[0].begin(), f->downLine[0].end(), 0.0);
    std::fill(f->downLine[1].begin(), f->downLine[1].end(), 0.0);
    f->upPos = f->downPos = 0;
  }
  for (auto& r : p.ring) r[0] = r[1] = 0.0;
  p.ringPos = 0;
}

void refreshDesigns(Engine& e, const StereoSettings& next) {
  // Unchanged settings leave the fade and both banks as they are.
  if (sameSettings(next, e.settings)) return;
  e.settings = next;
  const int target = 1 - e.activeBank;
  // During a running fade, the bank being faded in is redesigned in place, keeping its state and
  // the fade position.
  if (e.fadeRemaining > 0) {
    designBank(e, target);
    return;
  }
  // Otherwise the idle bank starts from silent state and then fades in over fadeLength.
  clearDesignState(e.designs[target][0]);
  clearDesignState(e.designs[target][1]);
  designBank(e, target);
  e.fadeRemaining = e.fadeLength;
}

namespace {

void interpolate(HalfbandFir& f, double u, double& E, double& O) {
  f.upHistory[f.upPos] = u;
  E = 0.0;
  O = 0.0;
  for (int k = 0; k < f.length; ++k) {
    // Polyphase interpolation: each input yields an even and an odd output, and taps k and k+1
    // read the same history sample, k/2 steps back. The factor 2 restores the gain lost to
    // zero-stuffing.
    int j = f.upPos - k / 2;
    if (j < 0) j += f.length;
    const double term = 2.0 * f.taps[k] * f.upHistory[j];
    if (k % 2 == 0)
      E += term;
    else
      O += term;
  }
  if (++f.upPos == f.length) f.upPos = 0;
}

double decimate(HalfbandFir& f, double u1, double u2) {
  // Two inputs go in and one comes out: the full FIR over the latest length inputs, with the
  // newest at tap 0.
  f.downHistory[f.downPos] = u1;
  if (++f.downPos == f.length) f.downPos = 0;
  f.downHistory[f.downPos] = u2;
  if (++f.downPos == f.length) f.downPos = 0;
  double y = 0.0;
  for (int k = 0; k < f.length; ++k) {
    int j = f.downPos - 1 - k;
    if (j < 0) j += f.length;
    y += f.taps[k] * f.downHistory[j];
  }
  return y;
}

double runSection(Section& s, double u) {
  // Transposed direct form II; s1 and s2 carry the state between calls.
  const double out = s.b0 * u + s.s1;
  s.s1 = s.b1 * u - s.a1 * out + s.s2;
  s.s2 = s.b2 * u - s.a2 * out;
  return out;
}

void bankPair(Engine& e, int b, double L, double R, double& outL, double& outR) {
  if (e.bankMidSide[b]) {
    // Mid and side are halved, so m+s and m-s rebuild L and R when both designs pass the signal
    // through.
    const double m = processDesignSample(e.designs[b][0], (L + R) / 2.0);
    const double s = processDesignSample(e.designs[b][1], (L - R) / 2.0);
    outL = m + s;
    outR = m - s;
  } else {
    outL = processDesignSample(e.designs[b][0], L);
    outR = processDesignSample(e.designs[b][1], R);
  }
}

}  // namespace

void upsampleInto(OversamplingStage& st, double buf[4], double x) {
  if (st.factor == 1) {
    buf[0] = x;
    return;
  }
  double E1 = 0.0, O1 = 0.0;
  interpolate(st.fir1, x, E1, O1);
  if (st.factor == 2) {
    buf[0] = E1;
    buf[1] = O1;
  } else {
    interpolate(st.fir2, E1, buf[0], buf[1]);
    interpolate(st.fir2, O1, buf[2], buf[3]);
  }
  // Each sub-sample enters the ring and leaves delay slots later; adding 8 keeps the index
  // non-negative.
  for (int i = 0; i < st.factor; ++i) {
    st.ring[st.ringPos] = buf[i];
    buf[i] = st.ring[(st.ringPos - st.delay + 8) % 8];
    st.ringPos = (st.ringPos + 1) % 8;
  }
}

double decimateFrom(OversamplingStage& st, const double buf[4]) {
  if (st.factor == 1) return buf[0];
  if (st.factor == 2) return decimate(st.fir1, buf[0], buf[1]);
  // Runs in the reverse order of upsampleInto: the second stage first, then the first stage back
  // to the input rate.
  const double y0 = decimate(st.fir2, buf[0], buf[1]);
  const double y1 = decimate(st.fir2, buf[2], buf[3]);
  return decimate(st.fir1, y0, y1);
}

double processDesignSample(ChannelDesign& d, double x) {
  if (!d.in) return x;
  if (d.dynEnabled) {
    // A bilinear low-pass detector feeds a peak envelope with instant attack and exponential
    // release. The envelope moves a trapezoidal one-pole split between dynRestHz (quiet) and
    // dynLoadedHz (loud), and the low-passed part is subtracted from x. An envelope equal to
    // dynKnee with exponent 1 gives r = 1 and a corner midway between the two.
    const double y = d.dynLowPassB * (x + d.dynLastInput) - d.dynLowPassA1 * d.dynDetectorState;
    d.dynLastInput = x;
    d.dynDetectorState = y;
    const double level = std::abs(y * d.dynLevelScale);
    d.dynEnvelope = level > d.dynEnvelope ? level : d.dynEnvelope * d.dynRelease;
    const double r = std::pow(d.dynEnvelope / d.dynKnee, d.dynExponent);
    const double g = ((d.dynRestHz - d.dynLoadedHz) / (r + 1.0) + d.dynLoadedHz) * d.piOverRate;
    const double v = (x - d.dynHighPassState) * g / (1.0 + g);
    const double lp = v + d.dynHighPassState;
    d.dynHighPassState = lp + v;
    x = x - lp;
  }
  Section* s = d.sections;
  // s[0] and s[1] run first, then s[2] through s[5] in series; e keeps the signal from before
  // those four.
  const double e = runSection(s[1], runSection(s[0], x));
  double l = e;
  for (int k = 2; k <= 5; ++k) l = runSection(s[k], l);
  // h blends e with the made-up band output by harmMix and drives only the second-harmonic path
  // through s[9]. q squares it, and a one-pole DC blocker removes the offset that squaring adds.
  const double h = (e + (l * d.bandMakeup - e) * d.harmMix) * d.outputGain;
  const double r9 = runSection(s[9], h);
  const double q = d.h2Amount * (r9 * r9);
  const double u = d.dcCoeff * d.dcState + q - d.dcLastInput;
  d.dcLastInput = q;
  d.dcState = u;
  const double y = l * d.bandMakeup * d.outputGain;
  // A cubic term on y adds the third harmonic; colourGain scales the sum before s[6], s[7] and,
  // without the dynamic stage, s[8].
  double z = (y + u + d.h3Amount * (y * y * y)) * d.colourGain;
  z = runSection(s[7], runSection(s[6], z));
  if (!d.dynEnabled) z = runSection(s[8], z);
  return z;
}

void processSubSample(Engine& e, double& L, double& R) {
  const int a = e.activeBank;
  if (e.fadeRemaining == 0) {
    bankPair(e, a, L, R, L, R);
    return;
  }
  double oldL, oldR, newL, newR;
  bankPair(e, a, L, R, oldL, oldR);
  bankPair(e, 1 - a, L, R, newL, newR);
  // Linear fade: with fadeLength 4 the old bank's weights are 1, 0.75, 0.5 and 0.25, and then the
  // new bank becomes active.
  const double w = double(e.fadeRemaining) / double(e.fadeLength);
  L = oldL * w + newL * (1.0 - w);
  R = oldR * w + newR * (1.0 - w);
  if (--e.fadeRemaining == 0) e.activeBank = 1 - a;
}

// Sets the MXCSR flush-to-zero and denormals-are-zero bits for the scope and restores the saved
// register on exit, so decaying filter states do not produce slow denormal arithmetic.
FlushDenormalsScope::FlushDenormalsScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
FlushDenormalsScope::~FlushDenormalsScope() { _mm_setcsr(saved_); }

}  // namespace tq
