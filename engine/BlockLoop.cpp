// The block loop: the same arithmetic as the plain per-sample routines, with
// both channels of a bank run side by side in one vector register, sections
// that provably do nothing skipped, and the half-band filters reduced to the
// taps that are not zero by construction.
#include "Analyser.h"
#include "Engine.h"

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

inline double dot(const double* c, const double* x, int n) {
  v2d a0 = splat(0.0), a1 = a0, a2 = a0, a3 = a0;
  for (int i = 0; i < n; i += 8) {
    a0 += load2(c + i) * load2(x + i);
    a1 += load2(c + i + 2) * load2(x + i + 2);
    a2 += load2(c + i + 4) * load2(x + i + 4);
    a3 += load2(c + i + 6) * load2(x + i + 6);
  }
  const v2d s = (a0 + a1) + (a2 + a3);
  return s[0] + s[1];
}

// Writes x as the newest sample of a twice-written line; returns the window
// start (oldest sample first, newest at window - 1).
inline const double* pushLine(double* line, int32_t& pos, int window, double x) {
  line[pos] = x;
  line[pos + window] = x;
  const double* start = line + pos + 1;
  if (++pos == window) pos = 0;
  return start;
}

inline void interpolateFast(HalfbandFir& f, double u, double& E, double& O) {
  const int W = f.window;
  const double* win = pushLine(f.upLine.data(), f.upLinePos, W, u);
  const double dense = 2.0 * dot(f.denseTapsRev.data(), win, W);
  const double sparse = 2.0 * f.centreTap * win[W - 1 - f.centreLag];
  E = f.densePhase == 0 ? dense : sparse;
  O = f.densePhase == 0 ? sparse : dense;
}

// u1 feeds the odd taps, u2 (the newer) the even ones.
inline double decimateFast(HalfbandFir& f, double u1, double u2) {
  const int W = f.window;
  int32_t pos = f.downLinePos;
  const double* phase1 = pushLine(f.downLine[1].data(), pos, W, u1);
  const double* phase0 = pushLine(f.downLine[0].data(), f.downLinePos, W, u2);
  const double* dense = f.densePhase == 0 ? phase0 : phase1;
  const double* sparse = f.densePhase == 0 ? phase1 : phase0;
  return dot(f.denseTapsRev.data(), dense, W) + f.centreTap * sparse[W - 1 - f.centreLag];
}

inline void upsampleFast(OversamplingStage& st, double buf[4], double x) {
  if (st.factor == 1) {
    buf[0] = x;
    return;
  }
  double E1, O1;
  interpolateFast(st.fir1, x, E1, O1);
  if (st.factor == 2) {
    buf[0] = E1;
    buf[1] = O1;
  } else {
    interpolateFast(st.fir2, E1, buf[0], buf[1]);
    interpolateFast(st.fir2, O1, buf[2], buf[3]);
  }
  for (int i = 0; i < st.factor; ++i) {
    st.ring[st.ringPos] = buf[i];
    buf[i] = st.ring[(st.ringPos - st.delay) & 7];
    st.ringPos = (st.ringPos + 1) & 7;
  }
}

inline double decimateFastFrom(OversamplingStage& st, const double buf[4]) {
  if (st.factor == 1) return buf[0];
  if (st.factor == 2) return decimateFast(st.fir1, buf[0], buf[1]);
  const double y0 = decimateFast(st.fir2, buf[0], buf[1]);
  const double y1 = decimateFast(st.fir2, buf[2], buf[3]);
  return decimateFast(st.fir1, y0, y1);
}

// ---- a bank's two designs side by side ---------------------------------

enum SectionKind : uint8_t { kSkip, kFirstOrder, kSecondOrder };

struct PackedSection {
  v2d b0, b1, b2, a1, a2, s1, s2;
};

struct PackedBank {
  v2d dynB, dynA1, dynScale, dynRelease, dynRest, dynLoaded, dynKnee, piOverRate;
  v2d dynDet, dynLast, dynEnv, dynHp;
  double dynExponent[2];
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
  p.dynRest = pair(&ChannelDesign::dynRestHz);
  p.dynLoaded = pair(&ChannelDesign::dynLoadedHz);
  p.dynKnee = pair(&ChannelDesign::dynKnee);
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

inline v2d runPacked(PackedBank& p, int k, v2d u) {
  PackedSection& s = p.sec[k];
  switch (p.kind[k]) {
    case kSkip:
      return u;
    case kFirstOrder: {
      const v2d out = s.b0 * u + s.s1;
      s.s1 = s.b1 * u - s.a1 * out;
      return out;
    }
    default: {
      const v2d out = s.b0 * u + s.s1;
      s.s1 = s.b1 * u - s.a1 * out + s.s2;
      s.s2 = s.b2 * u - s.a2 * out;
      return out;
    }
  }
}

inline double levelPower(double q, double exponent) {
  // Exact for the common exponents, without the cost of pow.
  if (exponent == 1.0) return q;
  if (exponent == 2.0) return q * q;
  return std::pow(q, exponent);
}

inline v2d runBankDesigns(PackedBank& p, const v2d x0) {
  v2d x = x0;
  if (p.anyDyn) {
    const v2d y = p.dynB * (x + p.dynLast) - p.dynA1 * p.dynDet;
    p.dynLast = x;
    p.dynDet = y;
    v2d level = y * p.dynScale;
    level = level < 0.0 ? -level : level;
    p.dynEnv = level > p.dynEnv ? level : p.dynEnv * p.dynRelease;
    const v2d q = p.dynEnv / p.dynKnee;
    v2d r = q;
    for (int lane = 0; lane < 2; ++lane)
      if (p.dynLane[lane]) r[lane] = levelPower(q[lane], p.dynExponent[lane]);
    const v2d g = ((p.dynRest - p.dynLoaded) / (r + 1.0) + p.dynLoaded) * p.piOverRate;
    const v2d v = (x - p.dynHp) * g / (1.0 + g);
    const v2d lp = v + p.dynHp;
    p.dynHp = lp + v;
    x = p.dynMask ? x - lp : x;
  }
  const v2d e = runPacked(p, 1, runPacked(p, 0, x));
  v2d l = e;
  l = runPacked(p, 2, l);
  l = runPacked(p, 3, l);
  l = runPacked(p, 4, l);
  l = runPacked(p, 5, l);
  const v2d h = (e + (l * p.bandMakeup - e) * p.mix) * p.outputGain;
  const v2d r9 = runPacked(p, 9, h);
  const v2d q = p.h2 * (r9 * r9);
  const v2d u = p.dcCoeff * p.dcState + q - p.dcLast;
  p.dcLast = q;
  p.dcState = u;
  const v2d y = l * p.bandMakeup * p.outputGain;
  v2d z = (y + u + p.h3 * (y * y * y)) * p.colourGain;
  z = runPacked(p, 7, runPacked(p, 6, z));
  if (p.kind[kLowCutSection] != kSkip) {
    const v2d cut = runPacked(p, kLowCutSection, z);
    z = p.dynMask ? z : cut;
  }
  return p.inMask ? z : x0;
}

inline v2d runBank(PackedBank& p, double L, double R) {
  if (!p.midSide) return p.anyIn ? runBankDesigns(p, v2d{L, R}) : v2d{L, R};
  // Encoded and decoded even when both designs are out, as the plain routine does.
  const v2d x = v2d{(L + R) / 2.0, (L - R) / 2.0};
  const v2d ms = p.anyIn ? runBankDesigns(p, x) : x;
  return v2d{ms[0] + ms[1], ms[0] - ms[1]};
}

inline double finiteOrZero(double x) { return std::isfinite(x) ? x : 0.0; }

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

  OversamplingStage& stL = e.stages[0];
  OversamplingStage& stR = e.stages[1];
  const int factor = stL.factor;
  double bufL[4] = {}, bufR[4] = {};
  for (int i = 0; i < nFrames; ++i) {
    const double xL = finiteOrZero(inL[i]);
    const double xR = finiteOrZero(inR[i]);
    upsampleFast(stL, bufL, xL);
    upsampleFast(stR, bufR, xR);
    for (int k = 0; k < factor; ++k) {
      const int a = e.activeBank;
      if (e.fadeRemaining == 0) {
        const v2d y = runBank(banks[a], bufL[k], bufR[k]);
        bufL[k] = y[0];
        bufR[k] = y[1];
        continue;
      }
      const v2d oldY = runBank(banks[a], bufL[k], bufR[k]);
      const v2d newY = runBank(banks[1 - a], bufL[k], bufR[k]);
      const double w = double(e.fadeRemaining) / double(e.fadeLength);
      bufL[k] = oldY[0] * w + newY[0] * (1.0 - w);
      bufR[k] = oldY[1] * w + newY[1] * (1.0 - w);
      if (--e.fadeRemaining == 0) e.activeBank = 1 - a;
    }
    const double yL = decimateFastFrom(stL, bufL);
    const double yR = decimateFastFrom(stR, bufR);
    if (feed) tap->push(xL, xR, yL, yR);
    outputs[0][i] = yL;
    if (nOut >= 2) outputs[1][i] = yR;
  }

  unpack(banks[0], e.designs[0][0], e.designs[0][1]);
  unpack(banks[1], e.designs[1][0], e.designs[1][1]);
  for (int o = 2; o < nOut; ++o)
    if (outputs[o] != outputs[0]) std::memcpy(outputs[o], outputs[0], sizeof(double) * nFrames);
}

}  // namespace tq
