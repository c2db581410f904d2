// Cost of shrinking artwork to device pixels by area, as every bitmap is
// shrunk once when the editor opens at scale 1.5 from the @2x artwork
// (factor 0.75 both ways): the opaque background (2400 x 896), a wide
// opaque panel (2400 x 480) and a knob frame with transparent corners
// (290 x 290). Milliseconds per picture on one core.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Resample.h"

namespace {

// Premultiplied ARGB with detail in every channel: opaque, or a disc on a
// transparent ground with a soft rim.
std::vector<uint32_t> artwork(int w, int h, bool opaque) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t a = 255;
      if (!opaque) {
        const double dx = x - w / 2.0, dy = y - h / 2.0, r = std::sqrt(dx * dx + dy * dy) / (w / 2.0);
        a = r >= 1 ? 0 : r > 0.9 ? static_cast<uint32_t>((1 - r) * 10 * 255) : 255;
      }
      const uint32_t n = rng();
      const uint32_t r = (n & 255) * a / 255, g = ((x * 3 + (n >> 8)) & 255) * a / 255, b = ((y + (n >> 16)) & 255) * a / 255;
      px[static_cast<size_t>(y) * w + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  return px;
}

void resampleByArea(benchmark::State& state) {
  const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  const bool opaque = state.range(2) != 0;
  const double k = 0.75;
  const std::vector<uint32_t> src = artwork(sw, sh, opaque);
  const int dw = static_cast<int>(sw * k), dh = static_cast<int>(sh * k);
  std::vector<uint32_t> dst(static_cast<size_t>(dw) * dh);
  for (auto _ : state) {
    iplug::igraphics::ResampleByArea(reinterpret_cast<const unsigned char*>(src.data()), sw, sh, 4 * size_t(sw),
                                     reinterpret_cast<unsigned char*>(dst.data()), dw, dh, 4 * size_t(dw), k, k, 0, 0);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}
// The same into fresh pages each time, as the editor's pictures are made
// (their pages taken beforehand, outside the timing).
void resampleByAreaIntoFreshPages(benchmark::State& state) {
  const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  const double k = 0.75;
  const std::vector<uint32_t> src = artwork(sw, sh, true);
  const int dw = static_cast<int>(sw * k), dh = static_cast<int>(sh * k);
  const size_t size = 4 * static_cast<size_t>(dw) * dh;
  for (auto _ : state) {
    state.PauseTiming();
    void* dst = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    state.ResumeTiming();
    iplug::igraphics::ResampleByArea(reinterpret_cast<const unsigned char*>(src.data()), sw, sh, 4 * size_t(sw),
                                     static_cast<unsigned char*>(dst), dw, dh, 4 * size_t(dw), k, k, 0, 0);
    benchmark::ClobberMemory();
    state.PauseTiming();
    munmap(dst, size);
    state.ResumeTiming();
  }
}
BENCHMARK(resampleByAreaIntoFreshPages)->Args({2400, 896})->Unit(benchmark::kMillisecond);

BENCHMARK(resampleByArea)->Args({2400, 896, 1})->Args({2400, 480, 1})->Args({290, 290, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
