#pragma once
// The display's spectrum transform: an in-place complex FFT in single
// precision for every power-of-two length from 2 to 32,768 (conjugate-pair
// split radix). The forward transform leaves its output in a fixed scrambled
// order, so callers read frequency k at fftPermuteIndex(N, k); the inverse
// takes that order and returns natural order. Nothing allocates: the tables
// are static and filled once by fftInit.
#include <cstdint>

namespace tqui {

// Real part first, then imaginary part; a buffer of N of these is 2N floats.
struct FftComplex {
  float re = 0.f;
  float im = 0.f;
};

inline constexpr int32_t kFftMaxSize = 32768;

// Builds the twiddle and position tables on the first call; later calls
// return at once. Main thread only (the first call is not guarded).
void fftInit();

// Transforms n values in place; inverse 0 is forward, anything else inverse.
// Neither is scaled: inverse(forward(x)) is n times x. A length that is not
// a power of two from 2 to 32,768, a null buffer, or a call before fftInit
// leaves the buffer untouched.
void fftTransform(FftComplex* buffer, int32_t n, int32_t inverse);

// Where the forward transform of length n leaves the usual coefficient
// X[k] = sum x[j] e^(-2 pi i j k / n); -1 for an unsupported n or k outside
// 0 .. n - 1, or before fftInit.
int32_t fftPermuteIndex(int32_t n, int32_t k);

// The frequency (in the transform's own e^(+2 pi i) convention) held at
// position p after a forward transform of length n.
uint32_t fftFrequencyAt(uint32_t p, uint32_t n);

}  // namespace tqui
