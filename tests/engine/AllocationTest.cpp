// Counts every allocation of the program, to show that the block loop, a
// settings change and a re-preparation for a new rate allocate nothing.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t al = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

TEST(AudioPath, AllocatesNothing) {
  using namespace tq;
  auto engine = std::make_unique<Engine>();
  auto tap = std::make_unique<AnalyserTap>();
  tap->analyserFeed = true;
  const tqtest::Models m = tqtest::shippedModels();
  const tqtest::Params busy = tqtest::busyParams(true);
  const tqtest::Params other = tqtest::busyParams(false, true);
  const int n = 512;
  std::vector<double> in(n), outL(n), outR(n), out3(n);
  tqtest::Noise noise(9);
  for (double& x : in) x = noise.next(0.5);
  const double* ins[2] = {in.data(), in.data()};
  double* outs[3] = {outL.data(), outR.data(), out3.data()};
  engine->settings = readStereoSettings(busy);
  // The engine's first preparation, as the plug-in's reset does it.
  updateEngine(*engine, m.left, m.right, 48000);

  const long before = gAllocations.load();
  for (int block = 0; block < 1000; ++block) {
    if (block == 300) updateEngine(*engine, m.left, m.right, 32000);   // longest filters
    if (block == 600) updateEngine(*engine, m.left, m.right, 192000);  // factor 1
    if (block == 700) updateEngine(*engine, m.left, m.right, 44100);
    refreshDesigns(*engine, readStereoSettings(block % 50 < 25 ? busy : other));
    processBlock(*engine, ins, 2, outs, 3, 1 + block % n, tap.get());
    if (block % 40 == 0) tap->drain(nullptr);
  }
  EXPECT_EQ(gAllocations.load() - before, 0);
}
