/*
 * Implements the transform declared in Fft.h as a recursive conjugate-pair split radix. Each
 * forward stage of length n first mixes the four quarters with forwardAt. It then transforms the
 * last two quarters at n/4 and the first half at n/2, down to hand-written kernels for lengths 2
 * to 16. The inverse mirrors this, running the sub-transforms first and the butterflies last, so
 * it takes exactly the scrambled order the forward leaves. fftInit fills the shared static twiddle
 * table (one block per length) and the position table that fftPermuteIndex reads.
 */
#include "Fft.h"

#include <cmath>

namespace tqui {

namespace {

using C = FftComplex;

// Lengths 16 .. 512 keep a quarter circle (k = 1 .. N/4 - 1); from 1,024 up
// only an eighth (k = 1 .. N/8 - 1), the rest comes from the symmetry
// w(N/4 - k) = (sin, cos) of w(k).
constexpr int twiddleCount(int n) { return n <= 512 ? n / 4 - 1 : n / 8 - 1; }
// Block start for length n is the sum of the counts of every length from 16 below n, e.g.
// twiddleOffset(64) = 3 + 7 = 10.
constexpr int twiddleOffset(int n) {
  int off = 0;
  for (int m = 16; m < n; m *= 2) off += twiddleCount(m);
  return off;
}
// Sized by the offset just past kFftMaxSize, so every length up to the maximum gets its block.
constexpr int kTwiddleTotal = twiddleOffset(2 * kFftMaxSize);
// One block of n positions for each length 2, 4, ..., kFftMaxSize; these sum to 2 * max - 2, and
// the block for length n starts at n - 2.
constexpr int kPositionTotal = 2 * kFftMaxSize - 2;

// e^(2 pi i k / 16) and e^(2 pi i k / 32), double precision rounded to single.
constexpr C kT16[3] = {{0.923879504f, 0.382683426f}, {0.707106769f, 0.707106769f}, {0.382683426f, 0.923879504f}};
constexpr C kT32[7] = {{0.980785251f, 0.195090324f}, {0.923879504f, 0.382683426f}, {0.831469595f, 0.555570245f},
                       {0.707106769f, 0.707106769f}, {0.555570245f, 0.831469595f}, {0.382683426f, 0.923879504f},
                       {0.195090324f, 0.980785251f}};

C fftTwiddles[kTwiddleTotal];
int32_t fftPositions[kPositionTotal];
bool fftTablesReady = false;

const C* twiddles(int n) { return fftTwiddles + twiddleOffset(n); }

bool supported(int32_t n) { return n >= 2 && n <= kFftMaxSize && (n & (n - 1)) == 0; }

inline C add(C a, C b) { return {a.re + b.re, a.im + b.im}; }
inline C sub(C a, C b) { return {a.re - b.re, a.im - b.im}; }
inline C mul(C a, C w) { return {a.re * w.re - a.im * w.im, a.re * w.im + a.im * w.re}; }
// a times the conjugate of w, which gives the fourth quarter its w^-k.
inline C mulConj(C a, C w) { return {a.re * w.re + a.im * w.im, a.im * w.re - a.re * w.im}; }
inline C plusI(C t, C u) { return {t.re - u.im, t.im + u.re}; }   // t + i u
inline C minusI(C t, C u) { return {t.re + u.im, t.im - u.re}; }  // t - i u

// One forward butterfly over the four quarters at index k.
inline void forwardAt(C* a, int q, int k, C w) {
  const C x0 = a[k], x1 = a[k + q], x2 = a[k + 2 * q], x3 = a[k + 3 * q];
  a[k] = add(x0, x2);
  a[k + q] = add(x1, x3);
  const C t = sub(x0, x2), u = sub(x1, x3);
  a[k + 2 * q] = mul(plusI(t, u), w);
  a[k + 3 * q] = mulConj(minusI(t, u), w);
}

inline void inverseAt(C* a, int q, int k, C w) {
  const C b = mulConj(a[k + 2 * q], w), c = mul(a[k + 3 * q], w);
  const C s = add(b, c), d = sub(b, c);
  const C a0 = a[k], a1 = a[k + q];
  a[k] = add(a0, s);
  a[k + 2 * q] = sub(a0, s);
  a[k + q] = minusI(a1, d);
  a[k + 3 * q] = plusI(a1, d);
}

// Applies step(k, w_k) for k = 0 .. N/4 - 1 with the twiddles of length n.
template <class Step>
inline void forEachTwiddle(int n, Step step) {
  const int q = n / 4;
  const C* tw = twiddles(n);
  step(0, C{1.f, 0.f});
  if (n <= 512) {
    for (int k = 1; k < q; ++k) step(k, tw[k - 1]);
    return;
  }
  // Above 512 the table stops at N/8 - 1. k = N/8 is the angle pi/4, and each later k swaps the
  // parts of w(N/4 - k).
  const int e = n / 8;
  for (int k = 1; k < e; ++k) step(k, tw[k - 1]);
  step(e, kT16[1]);
  for (int k = e + 1; k < q; ++k) {
    const C m = tw[q - k - 1];
    step(k, C{m.im, m.re});
  }
}

void forward2(C* a) {
  const C a0 = a[0], a1 = a[1];
  a[0] = add(a0, a1);
  a[1] = sub(a0, a1);
}

void forward4(C* a) {
  const C s02 = add(a[0], a[2]), d02 = sub(a[0], a[2]);
  const C s13 = add(a[1], a[3]), d13 = sub(a[1], a[3]);
  a[0] = add(s02, s13);
  a[1] = sub(s02, s13);
  a[2] = plusI(d02, d13);
  a[3] = minusI(d02, d13);
}

void forward8(C* a) {
  forwardAt(a, 2, 0, C{1.f, 0.f});
  forwardAt(a, 2, 1, kT16[1]);
  forward2(a + 6);
  forward2(a + 4);
  forward4(a);
}

void forward16(C* a) {
  forwardAt(a, 4, 0, C{1.f, 0.f});
  forwardAt(a, 4, 1, kT16[0]);
  forwardAt(a, 4, 2, kT16[1]);
  forwardAt(a, 4, 3, C{kT16[0].im, kT16[0].re});
  forward4(a + 12);
  forward4(a + 8);
  forward8(a);
}

void forward(C* a, int n) {
  switch (n) {
    case 1: return;
    case 2: forward2(a); return;
    case 4: forward4(a); return;
    case 8: forward8(a); return;
    case 16: forward16(a); return;
    default: break;
  }
  const int q = n / 4;
  // Butterflies first, then the sub-transforms in place on the two quarters and the half; this
  // decimation is what leaves the output scrambled.
  forEachTwiddle(n, [a, q](int k, C w) { forwardAt(a, q, k, w); });
  forward(a + 3 * q, q);
  forward(a + 2 * q, q);
  forward(a, 2 * q);
}

void inverse4(C* a) {
  const C s01 = add(a[0], a[1]), d01 = sub(a[0], a[1]);
  const C s23 = add(a[2], a[3]), d23 = sub(a[2], a[3]);
  a[0] = add(s01, s23);
  a[1] = minusI(d01, d23);
  a[2] = sub(s01, s23);
  a[3] = plusI(d01, d23);
}

void inverse8(C* a) {
  inverse4(a);
  forward2(a + 4);
  forward2(a + 6);
  inverseAt(a, 2, 0, C{1.f, 0.f});
  inverseAt(a, 2, 1, kT16[1]);
}

void inverse16(C* a) {
  inverse8(a);
  inverse4(a + 8);
  inverse4(a + 12);
  inverseAt(a, 4, 0, C{1.f, 0.f});
  inverseAt(a, 4, 1, kT16[0]);
  inverseAt(a, 4, 2, kT16[1]);
  inverseAt(a, 4, 3, C{kT16[0].im, kT16[0].re});
}

void inverse(C* a, int n) {
  switch (n) {
    case 1: return;
    // An unscaled length-2 transform is its own inverse.
    case 2: forward2(a); return;
    case 4: inverse4(a); return;
    case 8: inverse8(a); return;
    case 16: inverse16(a); return;
    default: break;
  }
  const int q = n / 4;
  // Undoes the sub-transforms first, then the butterflies, which apply the conjugate twiddles
  // through inverseAt.
  inverse(a, 2 * q);
  inverse(a + 2 * q, q);
  inverse(a + 3 * q, q);
  forEachTwiddle(n, [a, q](int k, C w) { inverseAt(a, q, k, w); });
}

}  // namespace

// Follows the forward recursion: the first half holds the even frequencies 2f, the third quarter
// 4f + 1, and the last quarter 4f - 1 mod n. For n = 4, positions 0 .. 3 hold frequencies 0, 2, 1,
// 3.
uint32_t fftFrequencyAt(uint32_t p, uint32_t n) {
  if (n < 3) return p;
  if (p < n / 2) return 2 * fftFrequencyAt(p, n / 2);
  p -= n / 2;
  if (p < n / 4) return 4 * fftFrequencyAt(p, n / 4) + 1;
  return (4 * fftFrequencyAt(p - n / 4, n / 4) - 1) & (n - 1);
}

void fftInit() {
  if (fftTablesReady) return;
  fftTablesReady = true;
  for (int i = 0; i < 3; ++i) fftTwiddles[twiddleOffset(16) + i] = kT16[i];
  for (int i = 0; i < 7; ++i) fftTwiddles[twiddleOffset(32) + i] = kT32[i];
  for (int n = 64; n <= kFftMaxSize; n *= 2) {
    C* t = fftTwiddles + twiddleOffset(n);
    const C* half = twiddles(n / 2);
    for (int i = 0; i < twiddleCount(n); ++i) {
      // Odd i is even k = i + 1, whose angle equals k/2 at half the length, so only odd k calls
      // cos and sin.
      if (i % 2 == 1) {
        t[i] = half[i / 2];  // k even: the same angle at half the length
        continue;
      }
      const double angle = static_cast<double>(i + 1) * 2.0 * M_PI / n;
      t[i] = C{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
  }
  for (uint32_t n = 2; n <= static_cast<uint32_t>(kFftMaxSize); n *= 2) {
    int32_t* block = fftPositions + (n - 2);
    block[0] = 0;
    // Frequency f in the transform's own convention is the usual index n - f, so the table maps
    // the usual index to its position. With n = 4, position 3 holds f = 3, which is X[1], so
    // block[1] = 3.
    for (uint32_t p = 1; p < n; ++p) block[n - fftFrequencyAt(p, n)] = static_cast<int32_t>(p);
  }
}

void fftTransform(FftComplex* buffer, int32_t n, int32_t inv) {
  if (!buffer || !supported(n) || !fftTablesReady) return;
  if (inv == 0)
    forward(buffer, n);
  else
    inverse(buffer, n);
}

int32_t fftPermuteIndex(int32_t n, int32_t k) {
  if (!supported(n) || k < 0 || k >= n || !fftTablesReady) return -1;
  // The block for length n begins at n - 2.
  return fftPositions[n - 2 + k];
}

}  // namespace tqui
