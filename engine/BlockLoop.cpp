// The block loop: the same arithmetic as the plain per-sample routines, with
// both channels of a bank run side by side in one vector register, sections
// that provably do nothing skipped, and the half-band filters reduced to the
// taps that are not zero by construction.
#include "tq/Analyser.h"
#include "tq/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq {

namespace {

typedef double v2d __attribute__((vector_size(16)));
typedef long long v2m __attribute__((vector_size(16)));

inline v2d splat(double x) { return v2d{x, x}; }
inline v2d load2(const double* p) {
  v2d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ---- half-band filters -------------------------------------------------

// Both channels at once: the sum over j of c[j] times the pair at line[j],
// for a symmetric c (given as duplicated pairs) folded about its middle.
inline v2d dotPairs(const double* c, const double* line, int n) {
  v2d a0 = splat(0.0), a1 = a0;
  const int half = n / 2;
  int j = 0;
  for (; j + 1 < half; j += 2) {
    a0 += load2(c + 2 * j) * (load2(line + 2 * j) + load2(line + 2 * (n - 1 - j)));
    a1 += load2(c + 2 * j + 2) * (load2(line + 2 * j + 2) + load2(line + 2 * (n - 2 - j)));
  }
  if (j < half) a0 += load2(c + 2 * j) * (load2(line + 2 * j) + load2(line + 2 * (n - 1 - j)));
  if (n % 2) a1 += load2(c + 2 * half) * load2(line + 2 * half);
  return a0 + a1;
}

inline void store2(double* p, v2d v) { std::memcpy(p, &v, sizeof v); }

// Writes x as the newest pair of a twice-written line; returns the window
// start (oldest pair first, newest at window - 1).
inline const double* pushPair(std::vector<double>& line, int32_t& pos, int window, v2d x) {
  double* l = line.data();
  store2(l + 2 * pos, x);
  store2(l + 2 * (pos + window), x);
  const double* start = l + 2 * (pos + 1);
  if (++pos == window) pos = 0;
  return start;
}

inline void interpolatePair(PairedHalfband& f, v2d u, v2d& E, v2d& O) {
  const int W = f.window;
  const double* win = pushPair(f.upLine, f.upPos, W, u);
  const v2d dense = 2.0 * dotPairs(f.denseTapsRev.data(), win, W);
  const v2d sparse = 2.0 * f.centreTap * load2(win + 2 * (W - 1 - f.centreLag));
  E = f.densePhase == 0 ? dense : sparse;
  O = f.densePhase == 0 ? sparse : dense;
}

// u1 feeds the odd taps, u2 (the newer) the even ones.
inline v2d decimatePair(PairedHalfband& f, v2d u1, v2d u2) {
  const int W = f.window;
  int32_t pos = f.downPos;
  const double* phase1 = pushPair(f.downLine[1], pos, W, u1);
  const double* phase0 = pushPair(f.downLine[0], f.downPos, W, u2);
  const double* dense = f.densePhase == 0 ? phase0 : phase1;
  const double* sparse = f.densePhase == 0 ? phase1 : phase0;
  return dotPairs(f.denseTapsRev.data(), dense, W) + f.centreTap * load2(sparse + 2 * (W - 1 - f.centreLag));
}

// One frame (left, right) to factor oversampled pairs.
inline void upsamplePair(PairedOversampler& st, v2d* buf, v2d x) {
  if (st.factor == 1) {
    buf[0] = x;
    return;
  }
  v2d E1, O1;
  interpolatePair(st.fir1, x, E1, O1);
  if (st.factor == 2) {
    buf[0] = E1;
    buf[1] = O1;
  } else {
    interpolatePair(st.fir2, E1, buf[0], buf[1]);
    interpolatePair(st.fir2, O1, buf[2], buf[3]);
  }
  for (int i = 0; i < st.factor; ++i) {
    double* slot = st.ring[st.ringPos];
    store2(slot, buf[i]);
    buf[i] = load2(st.ring[(st.ringPos - st.delay) & 7]);
    st.ringPos = (st.ringPos + 1) & 7;
  }
}

inline v2d decimatePairFrom(PairedOversampler& st, const v2d* buf) {
  if (st.factor == 1) return buf[0];
  if (st.factor == 2) return decimatePair(st.fir1, buf[0], buf[1]);
  const v2d y0 = decimatePair(st.fir2, buf[0], buf[1]);
  const v2d y1 = decimatePair(st.fir2, buf[2], buf[3]);
  return decimatePair(st.fir1, y0, y1);
}

// ---- a bank's two designs side by side ---------------------------------

enum SectionKind : uint8_t { kSkip, kFirstOrder, kSecondOrder };

// The level law's power, without the cost of pow for the common exponents.
enum LevelPower : uint8_t { kIdentity, kSquare, kGeneral };

struct PackedSection {
  v2d b0, b1, b2, a1, a2, s1, s2;
};

struct PackedBank {
  v2d dynB, dynA1, dynScale, dynRelease, dynSpan, dynLoaded, dynInvKnee, piOverRate;
  v2d dynDet, dynLast, dynEnv, dynHp;
  double dynExponent[2];
  LevelPower dynPower;
  bool dynLane[2];
  bool anyDyn;
  v2m dynMask;
  PackedSection sec[kSections];
  SectionKind kind[kSections];
  v2d bandMakeup, outputGain, colourGain, h2, h3, mix, dcCoeff, dcLast, dcState;
  v2m inMask;
  bool inLane[2];
  bool anyIn;
  bool midSide;
};

inline bool isIdentityAtRest(const Section& s) {
  return s.b0 == 1.0 && s.b1 == 0.0 && s.b2 == 0.0 && s.a1 == 0.0 && s.a2 == 0.0 && s.s1 == 0.0 && s.s2 == 0.0;
}
inline bool isFirstOrderAtRest(const Section& s) { return s.b2 == 0.0 && s.a2 == 0.0 && s.s2 == 0.0; }

void pack(PackedBank& p, const ChannelDesign& d0, const ChannelDesign& d1, bool midSide) {
  auto pair = [&](double ChannelDesign::*f) { return v2d{d0.*f, d1.*f}; };
  p.dynB = pair(&ChannelDesign::dynLowPassB);
  p.dynA1 = pair(&ChannelDesign::dynLowPassA1);
  p.dynScale = pair(&ChannelDesign::dynLevelScale);
  p.dynRelease = pair(&ChannelDesign::dynRelease);
  p.dynLoaded = pair(&ChannelDesign::dynLoadedHz);
  p.dynSpan = pair(&ChannelDesign::dynRestHz) - p.dynLoaded;
  p.dynInvKnee = 1.0 / pair(&ChannelDesign::dynKnee);
  p.piOverRate = pair(&ChannelDesign::piOverRate);
  p.dynDet = pair(&ChannelDesign::dynDetectorState);
  p.dynLast = pair(&ChannelDesign::dynLastInput);
  p.dynEnv = pair(&ChannelDesign::dynEnvelope);
  p.dynHp = pair(&ChannelDesign::dynHighPassState);
  p.dynExponent[0] = d0.dynExponent;
  p.dynExponent[1] = d1.dynExponent;
  p.dynLane[0] = d0.in && d0.dynEnabled;
  p.dynLane[1] = d1.in && d1.dynEnabled;
  p.anyDyn = p.dynLane[0] || p.dynLane[1];
  auto powerOf = [](double e) { return e == 1.0 ? kIdentity : e == 2.0 ? kSquare : kGeneral; };
  const LevelPower l0 = p.dynLane[0] ? powerOf(d0.dynExponent) : kIdentity;
  const LevelPower l1 = p.dynLane[1] ? powerOf(d1.dynExponent) : kIdentity;
  // A lane without the stage ignores r, so it may follow the other lane's law.
  if (!p.dynLane[0] || !p.dynLane[1] || l0 == l1)
    p.dynPower = p.dynLane[0] ? l0 : l1;
  else
    p.dynPower = kGeneral;
  p.dynMask = v2m{p.dynLane[0] ? -1LL : 0LL, p.dynLane[1] ? -1LL : 0LL};
  p.inLane[0] = d0.in;
  p.inLane[1] = d1.in;
  p.anyIn = d0.in || d1.in;
  p.inMask = v2m{d0.in ? -1LL : 0LL, d1.in ? -1LL : 0LL};
  for (int k = 0; k < kSections; ++k) {
    const Section& a = d0.sections[k];
    const Section& b = d1.sections[k];
    PackedSection& s = p.sec[k];
    s.b0 = v2d{a.b0, b.b0};
    s.b1 = v2d{a.b1, b.b1};
    s.b2 = v2d{a.b2, b.b2};
    s.a1 = v2d{a.a1, b.a1};
    s.a2 = v2d{a.a2, b.a2};
    s.s1 = v2d{a.s1, b.s1};
    s.s2 = v2d{a.s2, b.s2};
    // A lane that is out, or that bypasses the low-cut, only needs the
    // section when the other lane does.
    bool need0 = d0.in && !isIdentityAtRest(a);
    bool need1 = d1.in && !isIdentityAtRest(b);
    if (k == kLowCutSection) {
      need0 = need0 && !d0.dynEnabled;
      need1 = need1 && !d1.dynEnabled;
    }
    if (!need0 && !need1)
      p.kind[k] = kSkip;
    else if (isFirstOrderAtRest(a) && isFirstOrderAtRest(b))
      p.kind[k] = kFirstOrder;
    else
      p.kind[k] = kSecondOrder;
  }
  p.bandMakeup = pair(&ChannelDesign::bandMakeup);
  p.outputGain = pair(&ChannelDesign::outputGain);
  p.colourGain = pair(&ChannelDesign::colourGain);
  p.h2 = pair(&ChannelDesign::h2Amount);
  p.h3 = pair(&ChannelDesign::h3Amount);
  p.mix = pair(&ChannelDesign::harmMix);
  p.dcCoeff = pair(&ChannelDesign::dcCoeff);
  p.dcLast = pair(&ChannelDesign::dcLastInput);
  p.dcState = pair(&ChannelDesign::dcState);
  p.midSide = midSide;
}

// Writes back the states the plain routine would have changed: nothing of a
// lane that is out, no detector state of a lane without the level stage, no
// low-cut state of a lane with it, nothing of a skipped section.
void unpack(const PackedBank& p, ChannelDesign& d0, ChannelDesign& d1) {
  ChannelDesign* d[2] = {&d0, &d1};
  for (int lane = 0; lane < 2; ++lane) {
    ChannelDesign& c = *d[lane];
    if (!p.inLane[lane]) continue;
    if (p.dynLane[lane]) {
      c.dynDetectorState = p.dynDet[lane];
      c.dynLastInput = p.dynLast[lane];
      c.dynEnvelope = p.dynEnv[lane];
      c.dynHighPassState = p.dynHp[lane];
    }
    for (int k = 0; k < kSections; ++k) {
      if (p.kind[k] == kSkip) continue;
      if (k == kLowCutSection && p.dynLane[lane]) continue;
      c.sections[k].s1 = p.sec[k].s1[lane];
      c.sections[k].s2 = p.sec[k].s2[lane];
    }
    c.dcLastInput = p.dcLast[lane];
    c.dcState = p.dcState[lane];
  }
}

// A group of up to kGroup consecutive oversampled samples runs stage by
// stage: one section over the whole group, then the next. The arithmetic per
// sample is unchanged, but the independent work of neighbouring samples and
// sections now sits close together, where the processor can overlap it.
constexpr int kGroup = 4;

template <int n>
[[gnu::always_inline]] inline void runSection(PackedBank& p, int k, v2d* u) {
  PackedSection& s = p.sec[k];
  switch (p.kind[k]) {
    case kSkip:
      return;
    case kFirstOrder: {
      v2d s1 = s.s1;
      for (int t = 0; t < n; ++t) {
        const v2d out = s.b0 * u[t] + s1;
        s1 = s.b1 * u[t] - s.a1 * out;
        u[t] = out;
      }
      s.s1 = s1;
      return;
    }
    default: {
      v2d s1 = s.s1, s2 = s.s2;
      for (int t = 0; t < n; ++t) {
        const v2d out = s.b0 * u[t] + s1;
        s1 = s.b1 * u[t] - s.a1 * out + s2;
        s2 = s.b2 * u[t] - s.a2 * out;
        u[t] = out;
      }
      s.s1 = s1;
      s.s2 = s2;
      return;
    }
  }
}

// The two designs of a bank on n samples (left/right or mid/side pairs).
template <int n>
[[gnu::always_inline]] inline void runDesigns(PackedBank& p, const v2d* x0, v2d* out) {
  v2d x[n], e[n], l[n], h[n], z[n];
  for (int t = 0; t < n; ++t) x[t] = x0[t];
  if (p.anyDyn) {
    v2d last = p.dynLast, det = p.dynDet, env = p.dynEnv, hp = p.dynHp;
    for (int t = 0; t < n; ++t) {
      const v2d y = p.dynB * (x[t] + last) - p.dynA1 * det;
      last = x[t];
      det = y;
      v2d level = y * p.dynScale;
      level = level < 0.0 ? -level : level;
      env = level > env ? level : env * p.dynRelease;
      const v2d q = env * p.dynInvKnee;
      v2d r = q;
      if (p.dynPower == kSquare) {
        r = q * q;
      } else if (p.dynPower == kGeneral) {
        for (int lane = 0; lane < 2; ++lane)
          if (p.dynLane[lane]) r[lane] = std::pow(q[lane], p.dynExponent[lane]);
      }
      // g = (span / (r + 1) + loaded) pi / R and v = (x - state) g / (1 + g),
      // rearranged to one division that stays off the state's recursion.
      const v2d r1 = r + 1.0;
      const v2d num = (p.dynSpan + p.dynLoaded * r1) * p.piOverRate;
      const v2d k = num / (r1 + num);
      const v2d v = (x[t] - hp) * k;
      const v2d lp = v + hp;
      hp = lp + v;
      x[t] = p.dynMask ? x[t] - lp : x[t];
    }
    p.dynLast = last;
    p.dynDet = det;
    p.dynEnv = env;
    p.dynHp = hp;
  }
  for (int t = 0; t < n; ++t) e[t] = x[t];
  runSection<n>(p, kHighPassSection, e);
  runSection<n>(p, kLowPassSection, e);
  for (int t = 0; t < n; ++t) l[t] = e[t];
  for (int k = kFirstBandSection; k < kFirstBandSection + 4; ++k) runSection<n>(p, k, l);
  for (int t = 0; t < n; ++t) h[t] = (e[t] + (l[t] * p.bandMakeup - e[t]) * p.mix) * p.outputGain;
  runSection<n>(p, kHarmonicSection, h);
  v2d dcLast = p.dcLast, dcState = p.dcState;
  for (int t = 0; t < n; ++t) {
    const v2d q = p.h2 * (h[t] * h[t]);
    const v2d u = p.dcCoeff * dcState + q - dcLast;
    dcLast = q;
    dcState = u;
    const v2d y = l[t] * p.bandMakeup * p.outputGain;
    z[t] = (y + u + p.h3 * (y * y * y)) * p.colourGain;
  }
  p.dcLast = dcLast;
  p.dcState = dcState;
  runSection<n>(p, kTiltSection, z);
  runSection<n>(p, kSubHighPassSection, z);
  if (p.kind[kLowCutSection] != kSkip) {
    v2d cut[n];
    for (int t = 0; t < n; ++t) cut[t] = z[t];
    runSection<n>(p, kLowCutSection, cut);
    for (int t = 0; t < n; ++t) z[t] = p.dynMask ? z[t] : cut[t];
  }
  for (int t = 0; t < n; ++t) out[t] = p.inMask ? z[t] : x0[t];
}

// One bank on n left/right pairs, with the bank's mid/side encoding.
template <int n>
[[gnu::always_inline]] inline void runBank(PackedBank& p, const v2d* in, v2d* out) {
  if (!p.midSide) {
    if (!p.anyIn) {
      for (int t = 0; t < n; ++t) out[t] = in[t];
      return;
    }
    runDesigns<n>(p, in, out);
    return;
  }
  // Encoded and decoded even when both designs are out, as the plain routine does.
  v2d ms[n];
  for (int t = 0; t < n; ++t) ms[t] = v2d{(in[t][0] + in[t][1]) / 2.0, (in[t][0] - in[t][1]) / 2.0};
  if (p.anyIn) runDesigns<n>(p, ms, ms);
  for (int t = 0; t < n; ++t) out[t] = v2d{ms[t][0] + ms[t][1], ms[t][0] - ms[t][1]};
}

// Runs n (<= kGroup) pairs as one group when there are kGroup, else one by one.
inline void runBankN(PackedBank& p, const v2d* in, v2d* out, int n) {
  if (n == kGroup) {
    runBank<kGroup>(p, in, out);
    return;
  }
  for (int t = 0; t < n; ++t) runBank<1>(p, in + t, out + t);
}

// n oversampled pairs through the heard bank(s), cross-fading while a fade runs.
void runEngineGroup(Engine& e, PackedBank banks[2], v2d* buf, int n) {
  int done = 0;
  while (done < n) {
    const int a = e.activeBank;
    if (e.fadeRemaining == 0) {
      runBankN(banks[a], buf + done, buf + done, n - done);
      return;
    }
    // Up to the end of the fade, both banks; the rest continues with the new one.
    const int m = std::min(n - done, int(e.fadeRemaining));
    v2d oldY[kGroup], newY[kGroup];
    runBankN(banks[a], buf + done, oldY, m);
    runBankN(banks[1 - a], buf + done, newY, m);
    for (int t = 0; t < m; ++t) {
      const double w = double(e.fadeRemaining) / double(e.fadeLength);
      buf[done + t] = oldY[t] * w + newY[t] * (1.0 - w);
      --e.fadeRemaining;
    }
    if (e.fadeRemaining == 0) e.activeBank = 1 - a;
    done += m;
  }
}

}  // namespace

void processBlock(Engine& e, const double* const* inputs, int nIn, double* const* outputs, int nOut, int nFrames,
                  AnalyserTap* tap) {
  if (nFrames < 1 || nOut < 1 || nIn < 1) return;
  const double* inL = inputs[0];
  const double* inR = nIn == 1 ? inputs[0] : inputs[1];
  const bool feed = tap && tap->analyserFeed.load(std::memory_order_relaxed);

  PackedBank banks[2];
  pack(banks[0], e.designs[0][0], e.designs[0][1], e.bankMidSide[0]);
  pack(banks[1], e.designs[1][0], e.designs[1][1], e.bankMidSide[1]);

  bool overflowed = false;
  PairedOversampler& os = e.paired;
  const int factor = os.factor;
  const int framesPerGroup = kGroup / factor;
  for (int i0 = 0; i0 < nFrames; i0 += framesPerGroup) {
    const int frames = std::min(framesPerGroup, nFrames - i0);
    v2d xs[kGroup], buf[kGroup];
    for (int f = 0; f < frames; ++f) {
      const int i = i0 + f;
      xs[f] = v2d{boundedInput(inL[i]), boundedInput(inR[i])};
      upsamplePair(os, buf + f * factor, xs[f]);
    }
    runEngineGroup(e, banks, buf, frames * factor);
    for (int f = 0; f < frames; ++f) {
      const int i = i0 + f;
      v2d y = decimatePairFrom(os, buf + f * factor);
      if (!std::isfinite(y[0]) || !std::isfinite(y[1])) {
        // The signal overflowed: the rest of the block is silent and every
        // state starts afresh, instead of staying poisoned.
        overflowed = true;
        y = splat(0.0);
      }
      if (feed) tap->push(xs[f][0], xs[f][1], y[0], y[1]);
      outputs[0][i] = y[0];
      if (nOut >= 2) outputs[1][i] = y[1];
    }
  }

  unpack(banks[0], e.designs[0][0], e.designs[0][1]);
  unpack(banks[1], e.designs[1][0], e.designs[1][1]);
  if (overflowed) clearSignalState(e);
  for (int o = 2; o < nOut; ++o)
    if (outputs[o] != outputs[0]) std::memcpy(outputs[o], outputs[0], sizeof(double) * nFrames);
}

}  // namespace tq
