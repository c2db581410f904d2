// Row filters and sample storing for the PNG decoder. With SSE2 (every
// x86-64) the filters that read the pixel to the left work a whole pixel at
// a time and the others several; elsewhere the plain loops do it all.
#include "PNGRows.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace iplug {
namespace igraphics {

namespace {

// Premultiplied ARGB as cairo keeps it; opaque pixels stay exact.
inline uint32_t Premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return (a << 24) | (((r * a + 127) / 255) << 16) | (((g * a + 127) / 255) << 8) | ((b * a + 127) / 255);
}

inline unsigned char Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Byte by byte. Bpp 0 takes the pixel size from bpp; a fixed one lets the
// loops run faster.
template <size_t Bpp>
bool UnfilterRow(int type, unsigned char* cur, const unsigned char* prev, size_t n, size_t bpp) {
  if (Bpp) bpp = Bpp;
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = bpp; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + cur[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + prev[i]);
      return true;
    case 3:
      for (size_t i = 0; i < bpp; ++i) cur[i] = static_cast<unsigned char>(cur[i] + (prev[i] >> 1));
      for (size_t i = bpp; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + ((cur[i - bpp] + prev[i]) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < bpp; ++i) cur[i] = static_cast<unsigned char>(cur[i] + prev[i]);
      for (size_t i = bpp; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      return true;
    default: return false;
  }
}

#if defined(__SSE2__)

// One pixel of Bpp bytes in the low bytes of a register. Where the row
// goes on past the pixel, four bytes are read and the fourth lane carries a
// byte of the next pixel along, never stored; at the row's end nothing past
// the pixel is read. Only the pixel's own bytes are written. (Bytes are put
// together in a general register: copying three bytes through memory would
// stall reading them back.)
template <size_t Bpp>
inline __m128i LoadPixel(const unsigned char* p, bool last) {
  uint32_t v;
  if (Bpp == 4 || !last) std::memcpy(&v, p, 4);
  else v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <size_t Bpp>
inline void StorePixel(unsigned char* p, __m128i v) {
  const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  if (Bpp == 4) {
    std::memcpy(p, &w, 4);
  } else {
    const uint16_t low = static_cast<uint16_t>(w);
    std::memcpy(p, &low, 2);
    p[2] = static_cast<unsigned char>(w >> 16);
  }
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

void UnfilterUp(unsigned char* cur, const unsigned char* prev, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(x, b));
  }
  for (; i < n; ++i) cur[i] = static_cast<unsigned char>(cur[i] + prev[i]);
}

// Sub, average and Paeth wait on the pixel to the left: each pixel's
// channels go through together, the left pixel (a), the one above (b) and
// the one above that (c) held in registers. The first pixel sees a and c as
// zero, which is what PNG asks.
template <size_t Bpp>
void UnfilterPixels(int type, unsigned char* cur, const unsigned char* prev, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;
  switch (type) {
    case 1:
      for (size_t i = 0; i < n; i += Bpp) {
        a = _mm_add_epi8(a, LoadPixel<Bpp>(cur + i, i + Bpp == n));
        StorePixel<Bpp>(cur + i, a);
      }
      break;
    case 3: {
      // (a + b) >> 1 without leaving bytes: the rounded-up average, less
      // one where a + b is odd.
      const __m128i one = _mm_set1_epi8(1);
      for (size_t i = 0; i < n; i += Bpp) {
        const bool last = i + Bpp == n;
        const __m128i b = LoadPixel<Bpp>(prev + i, last);
        const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(LoadPixel<Bpp>(cur + i, last), avg);
        StorePixel<Bpp>(cur + i, a);
      }
      break;
    }
    case 4: {
      // In 16-bit lanes, where the distances fit: p = a + b - c is nearest
      // a when |b - c| is least, else b when |a - c| is, else c. What does
      // not wait on a (the distance to a, and the sums with b and with c)
      // is worked out first, so that little stands between one pixel and
      // the next.
      const __m128i low = _mm_set1_epi16(0xFF);
      __m128i c = zero;
      for (size_t i = 0; i < n; i += Bpp) {
        const bool last = i + Bpp == n;
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<Bpp>(prev + i, last), zero);
        const __m128i x = _mm_unpacklo_epi8(LoadPixel<Bpp>(cur + i, last), zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
        const __m128i toP = _mm_sub_epi16(bc, c);  // p - a = b - 2c
        const __m128i xb = _mm_and_si128(_mm_add_epi16(x, b), low), xc = _mm_and_si128(_mm_add_epi16(x, c), low);
        // |a - c| and |a + b - 2c|, each the larger of two differences.
        const __m128i pb = _mm_max_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(c, a));
        const __m128i pc = _mm_max_epi16(_mm_add_epi16(a, toP), _mm_sub_epi16(_mm_sub_epi16(zero, toP), a));
        const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
        const __m128i orB = _mm_xor_si128(xb, _mm_and_si128(_mm_xor_si128(xb, xc), _mm_cmpgt_epi16(pb, pc)));
        a = Select(notA, orB, _mm_and_si128(_mm_add_epi16(x, a), low));
        StorePixel<Bpp>(cur + i, _mm_packus_epi16(a, a));
        c = b;
      }
      break;
    }
  }
}

#endif

}  // namespace

bool Unfilter(int type, unsigned char* cur, const unsigned char* prev, size_t n, size_t bpp) {
#if defined(__SSE2__)
  if (type == 2) {
    UnfilterUp(cur, prev, n);
    return true;
  }
  if ((type == 1 || type == 3 || type == 4) && (bpp == 3 || bpp == 4) && n % bpp == 0) {
    if (bpp == 4) UnfilterPixels<4>(type, cur, prev, n);
    else UnfilterPixels<3>(type, cur, prev, n);
    return true;
  }
#endif
  switch (bpp) {
    case 4: return UnfilterRow<4>(type, cur, prev, n, bpp);
    case 3: return UnfilterRow<3>(type, cur, prev, n, bpp);
    default: return UnfilterRow<0>(type, cur, prev, n, bpp);
  }
}

namespace {

void StoreRGBA(const unsigned char* px, int w, uint32_t* out) {
  int x = 0;
#if defined(__SSE2__)
  // Four pixels at a time, each channel times alpha in a 16-bit lane; alpha
  // itself is multiplied by 255 so the same rounding gives it back exactly.
  // (x + 128 + ((x + 128) >> 8)) >> 8 is (x + 127) / 255 for every x up to
  // 255 * 255.
  const __m128i zero = _mm_setzero_si128();
  const __m128i colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  const __m128i half = _mm_set1_epi16(128);
  const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
  auto premultiply = [&](__m128i v) {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_or_si128(_mm_and_si128(a, colour), opaque);
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, a), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; x + 4 <= w; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 4 * static_cast<size_t>(x)));
    const __m128i p = _mm_packus_epi16(premultiply(_mm_unpacklo_epi8(v, zero)), premultiply(_mm_unpackhi_epi8(v, zero)));
    // R G B A in memory to cairo's B G R A: red and blue trade places.
    __m128i rb = _mm_and_si128(p, redBlue);
    rb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rb, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_andnot_si128(redBlue, p), rb));
  }
#endif
  for (px += 4 * static_cast<size_t>(x); x < w; ++x, px += 4) out[x] = Premultiplied(px[0], px[1], px[2], px[3]);
}

void StoreRGB(const unsigned char* px, int w, uint32_t* out) {
  int x = 0;
#if defined(__SSE2__)
  // Four pixels (12 bytes) from each 16 read, so the last few go below.
  const __m128i redBlue = _mm_set1_epi32(0x00FF00FF);
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; 3 * static_cast<size_t>(x) + 16 <= 3 * static_cast<size_t>(w); x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 3 * static_cast<size_t>(x)));
    // Pixel k's bytes, which start at 3k, into 32-bit lane k.
    const __m128i p01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    const __m128i p = _mm_unpacklo_epi64(p01, p23);
    __m128i rb = _mm_and_si128(p, redBlue);
    rb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rb, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_or_si128(rb, _mm_and_si128(p, green)), alpha));
  }
#endif
  for (px += 3 * static_cast<size_t>(x); x < w; ++x, px += 3)
    out[x] = 0xFF000000u | (uint32_t{px[0]} << 16) | (uint32_t{px[1]} << 8) | px[2];
}

void StoreGrey(const unsigned char* px, int w, uint32_t* out) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; x + 16 <= w; x += 16) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + x));
    const __m128i gg0 = _mm_unpacklo_epi8(g, g), gg1 = _mm_unpackhi_epi8(g, g);
    const __m128i ga0 = _mm_unpacklo_epi8(g, opaque), ga1 = _mm_unpackhi_epi8(g, opaque);
    __m128i* o = reinterpret_cast<__m128i*>(out + x);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(gg0, ga0));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(gg0, ga0));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(gg1, ga1));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(gg1, ga1));
  }
#endif
  for (; x < w; ++x) out[x] = 0xFF000000u | (uint32_t{px[x]} * 0x010101u);
}

}  // namespace

void StoreRow(const unsigned char* px, int channels, int width, uint32_t* out) {
  switch (channels) {
    case 4: StoreRGBA(px, width, out); break;
    case 3: StoreRGB(px, width, out); break;
    case 2:
      for (int x = 0; x < width; ++x, px += 2) out[x] = Premultiplied(px[0], px[0], px[0], px[1]);
      break;
    default: StoreGrey(px, width, out); break;
  }
}

}  // namespace igraphics
}  // namespace iplug
