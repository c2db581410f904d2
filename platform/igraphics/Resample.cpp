#include "Resample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace iplug {
namespace igraphics {

// Shrinking by more than three quarters, cairo's GOOD filter gives each
// device pixel the average of the artwork under it (a box one device pixel
// wide, at least one artwork pixel), sample positions rounded to 1/128 of an
// artwork pixel; at milder scales it interpolates bilinearly. The averaging
// is done here in two passes, columns then rows, which gives the same
// picture within a level or two several times faster.
double AveragingWidth(double k) {
  const double w = 1.0 / k;
  return w < 4.0 / 3.0 - 1e-9 ? 1.0 : std::min(w, 16.0);
}

bool AveragesAreas(double kx, double ky) { return AveragingWidth(kx) > 1.0 || AveragingWidth(ky) > 1.0; }

namespace {

constexpr int kMostTaps = kMostResampleTaps;
constexpr int kPad = kMostTaps + 1;

// Integer sums, columns first. Down the columns each artwork byte is
// weighed in 1/32768 (the product's top 16 bits kept), which leaves a
// 16-bit sum with 7 bits below each level; along the rows those sums are
// weighed in 1/16384, and every product and every sum of them fits 32 bits
// signed. The roundings add well under a tenth of a level before the one at
// the end. Every step is the same increasing function of each channel, so
// no channel ends above its alpha, and opaque stays exactly opaque.
constexpr int kDownBits = 15, kAlongBits = 14, kBelowLevel = 7;
constexpr int kAlongShift = kAlongBits + kBelowLevel;

// For each device pixel along one axis (and `slots - out` more, copies of the
// last, so that pixels can go in fours): the first artwork pixel it takes and
// its weights in 1/2^bits, `stride` of them, the count rounded up to
// `multiple` with zeros.
struct Taps {
  int count = 0, stride = 0;
  std::vector<int> first;
  std::vector<int32_t> weight;
  Taps(int n, int out, int slots, double k, double offset, int multiple, int bits) {
    const double w = AveragingWidth(k);
    count = static_cast<int>(std::ceil(w)) + 1;
    stride = (count + multiple - 1) / multiple * multiple;
    int rounding = 0;
    while (w * (1 << rounding) <= 128.0) ++rounding;
    const double steps = std::ldexp(1.0, rounding);
    first.resize(static_cast<size_t>(slots));
    weight.assign(static_cast<size_t>(slots) * stride, 0);
    for (int o = 0; o < out; ++o) {
      const double centre = (std::floor((o + 0.5 - offset) / k * steps) + 0.5) / steps;
      const double lo = centre - w / 2, hi = centre + w / 2;
      const int j0 = static_cast<int>(std::floor(lo));
      double part[kMostTaps], sum = 0;
      for (int i = 0; i < count; ++i) sum += part[i] = std::max(0.0, std::min(hi, j0 + i + 1.0) - std::max(lo, j0 + i + 0.0));
      first[o] = std::clamp(j0, -kPad, n + kPad - count);
      // Rounded each, the weights still add up to one exactly.
      int32_t* q = &weight[static_cast<size_t>(o) * stride];
      int32_t total = 0;
      int largest = 0;
      for (int i = 0; i < count; ++i) {
        total += q[i] = static_cast<int32_t>(std::lround(std::ldexp(part[i] / sum, bits)));
        if (q[i] > q[largest]) largest = i;
      }
      q[largest] += (int32_t{1} << bits) - total;
    }
    for (int o = out; o < slots; ++o) {
      first[o] = first[out - 1];
      std::copy_n(&weight[static_cast<size_t>(out - 1) * stride], stride, &weight[static_cast<size_t>(o) * stride]);
    }
  }
};

// One channel down the columns: what the vector code below computes.
inline int16_t Down(const unsigned char* const* rows, const int32_t* w, int taps, int16_t bias, size_t at) {
  int32_t sum = bias;
  for (int i = 0; i < taps; ++i) sum += (rows[i][at] * 256 * w[i]) >> 16;
  return static_cast<int16_t>(sum);
}

#if defined(__SSE2__)

struct Weights {  // a pair of weights side by side four times, as pmaddwd takes them
  __m128i pair;
};

// Artwork rows weighed down the columns, four pixels at a time, into `out`
// (sw pixels, 16 bits a channel): N rows, or `count` when N is 0.
template <int N>
void AverageDownColumns(const unsigned char* const* rows, const int32_t* w, int count, int16_t bias, int sw,
                        int16_t* out) {
  const int taps = N > 0 ? N : count;
  __m128i weights[kMostTaps];
  for (int i = 0; i < taps; ++i) weights[i] = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(w[i])));
  const __m128i zero = _mm_setzero_si128(), start = _mm_set1_epi16(bias);
  int x = 0;
  for (; x + 4 <= sw; x += 4) {
    __m128i lo = start, hi = start;
    for (int i = 0; i < taps; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + 4 * x));
      lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, v), weights[i]));
      hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, v), weights[i]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 8), hi);
  }
  for (size_t c = 4 * static_cast<size_t>(x); c < 4 * static_cast<size_t>(sw); ++c) out[c] = Down(rows, w, taps, bias, c);
}

// With an odd count the last tap's pair is (its sum, 64) weighed (w, 16384):
// the rounding comes with it.
constexpr int16_t kRoundingPartner = 1 << (kAlongShift - 1 - kAlongBits);

std::vector<Weights> AlongWeights(const Taps& t) {
  std::vector<Weights> out(t.weight.size() / 2);
  const size_t pairs = static_cast<size_t>(t.stride / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const bool rounds = t.count % 2 && i % pairs == pairs - 1;
    const int32_t second = rounds ? 1 << kAlongBits : t.weight[2 * i + 1];
    out[i].pair = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(second) << 16) |
                                                      static_cast<uint32_t>(t.weight[2 * i])));
  }
  return out;
}

// One device pixel's channels (B, G, R, A) summed along a row, two taps at
// a time: N taps, or `count` when N is 0 (a fixed count lets the compiler
// unroll).
template <int N>
inline __m128i AlongOne(const int16_t* p, const Weights* w, int count) {
  const int taps = N > 0 ? N : count;
  __m128i sum = taps % 2 ? _mm_setzero_si128() : _mm_set1_epi32(1 << (kAlongShift - 1));
  for (int i = 0; i + 2 <= taps; i += 2, p += 8, ++w) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Each channel of the two pixels side by side.
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(v, _mm_srli_si128(v, 8)), w->pair));
  }
  if (taps % 2) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(v, _mm_set1_epi16(kRoundingPartner)), w->pair));
  }
  return _mm_srai_epi32(sum, kAlongShift);
}

// The columns' sums (`row` at artwork pixel 0, padded at both ends) averaged
// along into n device pixels, four at a time.
template <int N>
void AverageAlongRow(const int16_t* row, const Taps& t, const Weights* weights, int n, uint32_t* out) {
  const int pairs = t.stride / 2;
  for (int o = 0; o < n; o += 4) {
    const Weights* w = weights + static_cast<size_t>(o) * pairs;
    auto at = [&](int i) { return row + 4 * static_cast<ptrdiff_t>(t.first[o + i]); };
    const __m128i p01 = _mm_packs_epi32(AlongOne<N>(at(0), w, t.count), AlongOne<N>(at(1), w + pairs, t.count));
    const __m128i p23 =
        _mm_packs_epi32(AlongOne<N>(at(2), w + 2 * pairs, t.count), AlongOne<N>(at(3), w + 3 * pairs, t.count));
    const __m128i bytes = _mm_packus_epi16(p01, p23);
    if (o + 4 <= n) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
    } else {
      uint32_t last[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(last), bytes);
      std::memcpy(out + o, last, 4 * static_cast<size_t>(n - o));
    }
  }
}

#else

// The same sums, one channel at a time.
struct Weights {};

std::vector<Weights> AlongWeights(const Taps&) { return {}; }

template <int N>
void AverageDownColumns(const unsigned char* const* rows, const int32_t* w, int taps, int16_t bias, int sw,
                        int16_t* out) {
  for (size_t c = 0; c < 4 * static_cast<size_t>(sw); ++c) out[c] = Down(rows, w, taps, bias, c);
}

template <int N>
void AverageAlongRow(const int16_t* row, const Taps& t, const Weights*, int n, uint32_t* out) {
  for (int o = 0; o < n; ++o) {
    const int16_t* p = row + 4 * static_cast<ptrdiff_t>(t.first[o]);
    const int32_t* w = &t.weight[static_cast<size_t>(o) * t.stride];
    unsigned char bytes[4];
    for (int c = 0; c < 4; ++c) {
      int32_t sum = 1 << (kAlongShift - 1);
      for (int i = 0; i < t.count; ++i) sum += p[4 * i + c] * w[i];
      bytes[c] = static_cast<unsigned char>(std::min(sum >> kAlongShift, 255));
    }
    std::memcpy(&out[o], bytes, 4);
  }
}

#endif

template <class F>
void WithTaps(int count, F&& f) {
  switch (count) {
    case 2: f(std::integral_constant<int, 2>()); break;
    case 3: f(std::integral_constant<int, 3>()); break;
    case 4: f(std::integral_constant<int, 4>()); break;
    default: f(std::integral_constant<int, 0>()); break;
  }
}

}  // namespace

void ResampleByArea(const unsigned char* src, int sw, int sh, size_t srcStride, unsigned char* dst, int dw, int dh,
                    size_t dstStride, double kx, double ky, double fx, double fy) {
  ResampleByArea([&](int y0, int) { return src + static_cast<size_t>(y0) * srcStride; }, sw, sh, srcStride, dst, dw, dh,
                 dstStride, kx, ky, fx, fy);
}

bool ResampleByArea(const ArtworkRows& source, int sw, int sh, size_t srcStride, unsigned char* dst, int dw, int dh,
                    size_t dstStride, double kx, double ky, double fx, double fy) {
  const Taps tx(sw, dw, (dw + 3) & ~3, kx, fx, 2, kAlongBits), ty(sh, dh, dh, ky, fy, 1, kDownBits);
  const std::vector<Weights> along = AlongWeights(tx);
  // Each device row's columns summed, padded at both ends as the artwork is
  // (the taps reach at most kPad pixels beyond it, and one more in pairs).
  std::vector<int16_t> columns(4 * static_cast<size_t>(sw + 2 * kPad + 2));
  int16_t* row = columns.data() + 4 * kPad;
  // Each byte's product loses half a unit on average.
  const int16_t bias = static_cast<int16_t>(ty.count / 2);
  for (int oy = 0; oy < dh; ++oy) {
    // The rows under this device row, the artwork's edge rows repeated beyond it.
    const int y0 = std::clamp(ty.first[oy], 0, sh - 1), y1 = std::clamp(ty.first[oy] + ty.count, y0 + 1, sh);
    const unsigned char* span = source(y0, y1);
    if (!span) return false;
    const unsigned char* rows[kMostTaps];
    for (int i = 0; i < ty.count; ++i)
      rows[i] = span + static_cast<size_t>(std::clamp(ty.first[oy] + i, y0, y1 - 1) - y0) * srcStride;
    const int32_t* w = &ty.weight[static_cast<size_t>(oy) * ty.stride];
    WithTaps(ty.count, [&](auto n) { AverageDownColumns<decltype(n)::value>(rows, w, ty.count, bias, sw, row); });
    for (int x = -kPad; x < 0; ++x) std::copy_n(row, 4, row + 4 * x);
    for (int x = sw; x < sw + kPad + 2; ++x) std::copy_n(row + 4 * (sw - 1), 4, row + 4 * x);
    auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(oy) * dstStride);
    WithTaps(tx.count, [&](auto n) { AverageAlongRow<decltype(n)::value>(row, tx, along.data(), dw, out); });
  }
  return true;
}

}  // namespace igraphics
}  // namespace iplug
