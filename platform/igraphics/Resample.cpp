#include "Resample.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>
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
// is done here in two passes, rows then columns, which gives the same
// picture within a level or two several times faster.
double AveragingWidth(double k) {
  const double w = 1.0 / k;
  return w < 4.0 / 3.0 - 1e-9 ? 1.0 : std::min(w, 16.0);
}

bool AveragesAreas(double kx, double ky) { return AveragingWidth(kx) > 1.0 || AveragingWidth(ky) > 1.0; }

namespace {

typedef float Pixel4 __attribute__((vector_size(16)));  // premultiplied B, G, R, A

// Bytes to floats and back four channels at a time (the compiler's own
// conversions of byte vectors go one lane at a time).
inline Pixel4 PixelFromBytes(__m128i widened) { return reinterpret_cast<Pixel4>(_mm_cvtepi32_ps(widened)); }

inline void BytesToPixels(const unsigned char* in, Pixel4* out) {  // four pixels
  const __m128i zero = _mm_setzero_si128(), b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
  out[0] = PixelFromBytes(_mm_unpacklo_epi16(lo, zero));
  out[1] = PixelFromBytes(_mm_unpackhi_epi16(lo, zero));
  out[2] = PixelFromBytes(_mm_unpacklo_epi16(hi, zero));
  out[3] = PixelFromBytes(_mm_unpackhi_epi16(hi, zero));
}

inline Pixel4 BytesToPixel(uint32_t in) {
  const __m128i zero = _mm_setzero_si128();
  return PixelFromBytes(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(in)), zero), zero));
}

inline uint32_t PixelToBytes(Pixel4 p) {  // rounded, each channel within 0..255
  const __m128i i = _mm_cvttps_epi32(reinterpret_cast<__m128>(p + 0.5f));
  const __m128i w = _mm_packs_epi32(i, i);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

constexpr int kMostTaps = 18;  // a box 16 pixels wide touches 17

// For each device pixel along one axis: the first artwork pixel it takes
// (within the row padded by `pad` on both sides) and its weights.
struct Taps {
  int count = 0;
  std::vector<int> first;
  std::vector<float> weight;
  Taps(int n, int out, double k, double offset, int pad) {
    const double w = AveragingWidth(k);
    count = static_cast<int>(std::ceil(w)) + 1;
    int bits = 0;
    while (w * (1 << bits) <= 128.0) ++bits;
    const double steps = std::ldexp(1.0, bits);
    first.resize(static_cast<size_t>(out));
    weight.resize(static_cast<size_t>(out) * count);
    for (int o = 0; o < out; ++o) {
      const double centre = (std::floor((o + 0.5 - offset) / k * steps) + 0.5) / steps;
      const double lo = centre - w / 2, hi = centre + w / 2;
      const int j0 = static_cast<int>(std::floor(lo));
      double part[kMostTaps], sum = 0;
      for (int i = 0; i < count; ++i) sum += part[i] = std::max(0.0, std::min(hi, j0 + i + 1.0) - std::max(lo, j0 + i + 0.0));
      first[o] = std::clamp(j0, -pad, n + pad - count);
      for (int i = 0; i < count; ++i) weight[static_cast<size_t>(o) * count + i] = static_cast<float>(part[i] / sum);
    }
  }
};

// N taps, or t.count when N is 0 (fixed counts let the compiler unroll).
template <int N>
void AverageAlongRow(const Pixel4* row, const Taps& t, Pixel4* out, int n) {
  const int count = N > 0 ? N : t.count;
  const float* w = t.weight.data();
  for (int o = 0; o < n; ++o, w += count) {
    const Pixel4* p = row + t.first[o];
    Pixel4 sum = p[0] * w[0];
    for (int i = 1; i < count; ++i) sum += p[i] * w[i];
    out[o] = sum;
  }
}

template <int N>
void AverageDownColumns(const Pixel4* const* rows, const float* w, int taps, uint32_t* out, int n) {
  const int count = N > 0 ? N : taps;
  for (int o = 0; o < n; ++o) {
    Pixel4 sum = rows[0][o] * w[0];
    for (int i = 1; i < count; ++i) sum += rows[i][o] * w[i];
    const Pixel4 alpha = {sum[3], sum[3], sum[3], sum[3]};
    sum = sum < alpha ? sum : alpha;  // still premultiplied after rounding
    out[o] = PixelToBytes(sum);
  }
}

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
  const int pad = kMostTaps + 1;
  const Taps tx(sw, dw, kx, fx, pad), ty(sh, dh, ky, fy, pad);
  std::vector<Pixel4> row(static_cast<size_t>(sw + 2 * pad));
  // Rows averaged along, one per tap, as the columns below walk down.
  std::vector<Pixel4> across(static_cast<size_t>(ty.count) * dw);
  std::vector<int> acrossRow(static_cast<size_t>(ty.count), INT_MIN);
  auto slot = [&](int y) { return ((y % ty.count) + ty.count) % ty.count; };
  for (int oy = 0; oy < dh; ++oy) {
    const int y0 = ty.first[oy];
    const Pixel4* rows[kMostTaps];
    for (int i = 0; i < ty.count; ++i) {
      const int y = y0 + i;
      Pixel4* out = across.data() + static_cast<size_t>(slot(y)) * dw;
      rows[i] = out;
      if (acrossRow[slot(y)] == y) continue;
      acrossRow[slot(y)] = y;
      const unsigned char* s = src + static_cast<size_t>(std::clamp(y, 0, sh - 1)) * srcStride;
      int x = 0;
      for (; x + 4 <= sw; x += 4) BytesToPixels(s + 4 * x, &row[pad + x]);
      for (; x < sw; ++x) {
        uint32_t b;
        std::memcpy(&b, s + 4 * x, 4);
        row[pad + x] = BytesToPixel(b);
      }
      std::fill(row.begin(), row.begin() + pad, row[pad]);
      std::fill(row.begin() + pad + sw, row.end(), row[pad + sw - 1]);
      WithTaps(tx.count, [&](auto n) { AverageAlongRow<decltype(n)::value>(row.data() + pad, tx, out, dw); });
    }
    auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(oy) * dstStride);
    const float* w = ty.weight.data() + static_cast<size_t>(oy) * ty.count;
    WithTaps(ty.count, [&](auto n) { AverageDownColumns<decltype(n)::value>(rows, w, ty.count, out, dw); });
  }
}


}  // namespace igraphics
}  // namespace iplug
