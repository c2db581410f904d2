// The spectrum transform against plain double-precision DFTs, its scrambled
// output order, its refusal of unsupported lengths, and that it allocates
// nothing once set up. Allocations of the whole program are counted here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "Fft.h"

namespace {

using tqui::FftComplex;
using cd = std::complex<double>;

// Runs fftInit once before any test in the suite, so every transform below uses tables set up
// ahead of time; the last test calls it a second time to show that a repeat allocates nothing and
// changes no result.
struct Fft : ::testing::Test {
  static void SetUpTestSuite() { tqui::fftInit(); }
};

// Narrows each double-precision value to a float pair, so expected inputs can be written as
// std::complex literals.
std::vector<FftComplex> buf(std::initializer_list<cd> v) {
  std::vector<FftComplex> out;
  for (cd c : v) out.push_back({static_cast<float>(c.real()), static_cast<float>(c.imag())});
  return out;
}

// Compares part by part within 1e-5; a size mismatch stops the check before any index is read.
void expectValues(const std::vector<FftComplex>& got, std::initializer_list<cd> want) {
  ASSERT_EQ(got.size(), want.size());
  size_t i = 0;
  for (cd w : want) {
    EXPECT_NEAR(got[i].re, w.real(), 1e-5) << "position " << i;
    EXPECT_NEAR(got[i].im, w.imag(), 1e-5) << "position " << i;
    ++i;
  }
}

TEST_F(Fft, SmallExamples) {
  const cd I(0, 1);
  // At length 2 forward and inverse agree: (1, i) becomes (1 + i, 1 - i) either way, as the sum
  // and difference of the two inputs.
  for (int inv : {0, 1}) {
    auto two = buf({1.0, I});
    tqui::fftTransform(two.data(), 2, inv);
    expectValues(two, {1.0 + I, 1.0 - I});
  }
  // For 1, 2, 3, 4 the sum 10 sits at position 0, and frequency 1 (-2 + 2i) sits at position 3,
  // which is what fftPermuteIndex(4, 1) returns below.
  auto four = buf({1, 2, 3, 4});
  tqui::fftTransform(four.data(), 4, 0);
  expectValues(four, {10, -2, -2.0 - 2.0 * I, -2.0 + 2.0 * I});
  EXPECT_EQ(tqui::fftPermuteIndex(4, 1), 3);
  EXPECT_EQ(tqui::fftPermuteIndex(4, 3), 2);

  // A tone e^(+2 pi i 3 j / 8) lands wholly on the position of frequency 3
  // in the transform's own convention, which holds the usual X[5].
  std::vector<FftComplex> tone(8);
  // A unit tone of frequency 3; the transform should put all its energy, n = 8, on one position
  // and leave the rest at zero.
  for (int j = 0; j < 8; ++j) tone[j] = {float(std::cos(2 * M_PI * 3 * j / 8)), float(std::sin(2 * M_PI * 3 * j / 8))};
  tqui::fftTransform(tone.data(), 8, 0);
  for (int p = 0; p < 8; ++p) {
    EXPECT_NEAR(tone[p].re, p == 5 ? 8.0 : 0.0, 1e-5) << p;
    EXPECT_NEAR(tone[p].im, 0.0, 1e-5) << p;
  }
  // Ties the tone's landing place to the index function: frequency 3 of 8 is read at position 5.
  EXPECT_EQ(tqui::fftPermuteIndex(8, 3), 5);
}

TEST_F(Fft, ScrambledOrder) {
  // Both functions are checked entry by entry against written tables for lengths 8 and 16.
  const std::vector<int> order16 = {0, 8, 4, 12, 2, 10, 14, 6, 1, 9, 5, 13, 15, 7, 3, 11};
  for (uint32_t p = 0; p < 16; ++p) EXPECT_EQ(tqui::fftFrequencyAt(p, 16), uint32_t(order16[p])) << p;
  const std::vector<int> perm8 = {0, 6, 3, 5, 1, 7, 2, 4};
  const std::vector<int> perm16 = {0, 12, 6, 11, 3, 15, 5, 9, 1, 13, 7, 10, 2, 14, 4, 8};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(tqui::fftPermuteIndex(8, k), perm8[k]) << k;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(tqui::fftPermuteIndex(16, k), perm16[k]) << k;
  // Every length's positions are a permutation.
  for (int n = 2; n <= tqui::kFftMaxSize; n *= 2) {
    // The assert fails on any position out of range or seen twice, so n distinct hits in [0, n)
    // prove a permutation for each power of two up to kFftMaxSize.
    std::vector<bool> seen(n);
    for (int k = 0; k < n; ++k) {
      int p = tqui::fftPermuteIndex(n, k);
      ASSERT_TRUE(p >= 0 && p < n && !seen[p]) << n << " " << k;
      seen[p] = true;
    }
  }
  // A length that is no power of two, an index equal to n and a negative index all give -1.
  EXPECT_EQ(tqui::fftPermuteIndex(12, 0), -1);
  EXPECT_EQ(tqui::fftPermuteIndex(8, 8), -1);
  EXPECT_EQ(tqui::fftPermuteIndex(8, -1), -1);
}

// Root-mean-square error over all bins relative to the root-mean-square of
// the exact spectrum, for a random complex input at every length.
TEST_F(Fft, EveryLengthMatchesADoubleDft) {
  // A fixed seed keeps each failure reproducible.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n = 2; n <= tqui::kFftMaxSize; n *= 2) {
    std::vector<FftComplex> x(n);
    std::vector<cd> xd(n), root(n);
    for (int j = 0; j < n; ++j) {
      x[j] = {float(u(rng)), float(u(rng))};
      xd[j] = cd(x[j].re, x[j].im);
      // root[j] is e^(-2 pi i j / n); the reference below indexes it by j * k masked with n - 1,
      // which equals j * k mod n only because n is a power of two.
      root[j] = std::polar(1.0, -2.0 * M_PI * j / n);
    }
    std::vector<FftComplex> y = x;
    tqui::fftTransform(y.data(), n, 0);
    double err = 0, ref = 0;
    for (int k = 0; k < n; ++k) {
      cd sum = 0;
      for (int j = 0; j < n; ++j) sum += xd[j] * root[(static_cast<int64_t>(j) * k) & (n - 1)];
      // The output is in scrambled order, so bin k of the plain DFT is read at the position
      // fftPermuteIndex gives.
      const FftComplex got = y[tqui::fftPermuteIndex(n, k)];
      err += std::norm(cd(got.re, got.im) - sum);
      ref += std::norm(sum);
    }
    EXPECT_LT(std::sqrt(err / ref), 1e-6) << "length " << n;

    // Forward then inverse gives n times the input.
    tqui::fftTransform(y.data(), n, 1);
    double rt = 0, rr = 0;
    for (int j = 0; j < n; ++j) {
      rt += std::norm(cd(y[j].re, y[j].im) / double(n) - xd[j]);
      rr += std::norm(xd[j]);
    }
    EXPECT_LT(std::sqrt(rt / rr), 1e-6) << "round trip, length " << n;
  }
}

TEST_F(Fft, ImpulseGivesAllOnes) {
  for (int n = 2; n <= tqui::kFftMaxSize; n *= 2) {
    std::vector<FftComplex> x(n);
    // An impulse gives exactly 1 in every bin, and the check is exact, with no tolerance.
    x[0] = {1.f, 0.f};
    tqui::fftTransform(x.data(), n, 0);
    bool ok = true;
    for (const auto& v : x) ok = ok && v.re == 1.f && v.im == 0.f;
    EXPECT_TRUE(ok) << n;
  }
}

TEST_F(Fft, UnsupportedLengthsLeaveTheBufferAlone) {
  // The buffer is longer than every length tried, so a transform that ran at any of them would
  // change part of it and the memcmp would show it.
  std::vector<FftComplex> x(70000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = {float(i % 13), -float(i % 7)};
  const std::vector<FftComplex> before = x;
  for (int n : {0, 1, 3, 48, 100, 65536, -8}) {
    for (int inv : {0, 1}) tqui::fftTransform(x.data(), n, inv);
  }
  EXPECT_EQ(std::memcmp(x.data(), before.data(), x.size() * sizeof(FftComplex)), 0);
  // A null buffer with a supported length must return without touching memory.
  tqui::fftTransform(nullptr, 8, 0);  // quietly nothing
}

TEST_F(Fft, NoAllocationAfterSetUpAndASecondInitChangesNothing) {
  std::vector<FftComplex> x(tqui::kFftMaxSize);
  for (int j = 0; j < tqui::kFftMaxSize; ++j) x[j] = {float(std::sin(0.01 * j)), 0.f};
  // Keeps the result from before the second fftInit as the reference.
  std::vector<FftComplex> first = x;
  tqui::fftTransform(first.data(), tqui::kFftMaxSize, 0);

  // The counter covers the whole program, so any allocation in fftInit, fftTransform or
  // fftPermuteIndex between here and the check shows.
  const long before = vexlotest::allocationCount();
  tqui::fftInit();
  for (int n = 2; n <= tqui::kFftMaxSize; n *= 2) {
    tqui::fftTransform(x.data(), n, 0);
    tqui::fftTransform(x.data(), n, 1);
    (void)tqui::fftPermuteIndex(n, n - 1);
  }
  EXPECT_EQ(vexlotest::allocationCount(), before);

  // Refills x, which the loop left transformed, so the same input after the second fftInit must
  // give a bit-identical output.
  for (int j = 0; j < tqui::kFftMaxSize; ++j) x[j] = {float(std::sin(0.01 * j)), 0.f};
  tqui::fftTransform(x.data(), tqui::kFftMaxSize, 0);
  EXPECT_EQ(std::memcmp(x.data(), first.data(), x.size() * sizeof(FftComplex)), 0);
}

}  // namespace
