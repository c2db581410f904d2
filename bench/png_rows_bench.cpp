// Per-row pixel work of the PNG decoder on real artwork: undoing each row's
// filter, and storing the rows as premultiplied ARGB32, for the @2x
// background (RGB, mostly Paeth and up rows) and a @2x knob strip (RGBA,
// every filter). Inflating is left out: the rows are inflated once first.
// Megapixels a second in the counters.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PNGRows.h"

namespace {

struct Artwork {
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> filtered;  // each row: its filter type, then its bytes
  size_t rowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
};

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// An 8-bit, non-interlaced PNG's rows, still filtered; empty if it is not one.
Artwork Load(const std::string& name) {
  std::ifstream in(std::string(VEXLO_BUNDLE_RESOURCES) + "/" + name, std::ios::binary);
  const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Artwork art;
  std::vector<unsigned char> z;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = BigEndian32(&file[at]);
    const unsigned char* type = &file[at + 4];
    const unsigned char* data = type + 4;
    if (at + 12 + length > file.size()) break;
    if (!std::memcmp(type, "IHDR", 4)) {
      art.width = static_cast<int>(BigEndian32(data));
      art.height = static_cast<int>(BigEndian32(data + 4));
      const int colourType = data[9];
      art.channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
      if (data[8] != 8 || data[12] != 0 || colourType == 3) return {};
    } else if (!std::memcmp(type, "IDAT", 4)) {
      z.insert(z.end(), data, data + length);
    }
    at += 12 + length;
  }
  art.filtered.resize((art.rowBytes() + 1) * static_cast<size_t>(art.height));
  uLongf size = static_cast<uLongf>(art.filtered.size());
  if (art.filtered.empty() || uncompress(art.filtered.data(), &size, z.data(), static_cast<uLong>(z.size())) != Z_OK ||
      size != art.filtered.size())
    return {};
  return art;
}

const char* const kFiles[] = {"ui_bg@2x.png", "knob_l_bass_gain@2x.png"};

// The file the benchmark's argument names, or nothing, the run marked failed.
Artwork Load(benchmark::State& state) {
  const char* name = kFiles[state.range(0)];
  Artwork art = Load(name);
  if (art.filtered.empty()) state.SkipWithError("artwork not found");
  state.SetLabel(name);
  return art;
}

void Unfiltering(benchmark::State& state) {
  const Artwork art = Load(state);
  if (art.filtered.empty()) return;
  const size_t n = art.rowBytes();
  std::vector<unsigned char> cur(n), prev(n);
  for (auto _ : state) {
    std::fill(prev.begin(), prev.end(), 0);
    for (int y = 0; y < art.height; ++y) {
      const unsigned char* row = art.filtered.data() + static_cast<size_t>(y) * (n + 1);
      std::memcpy(cur.data(), row + 1, n);
      iplug::igraphics::Unfilter(row[0], cur.data(), prev.data(), n, static_cast<size_t>(art.channels));
      cur.swap(prev);
    }
    benchmark::DoNotOptimize(prev.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(art.width) * art.height / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void Storing(benchmark::State& state) {
  const Artwork art = Load(state);
  if (art.filtered.empty()) return;
  const size_t n = art.rowBytes();
  std::vector<unsigned char> rows(n * static_cast<size_t>(art.height)), zeros(n, 0);
  for (int y = 0; y < art.height; ++y) {
    unsigned char* row = rows.data() + static_cast<size_t>(y) * n;
    std::memcpy(row, art.filtered.data() + static_cast<size_t>(y) * (n + 1) + 1, n);
    iplug::igraphics::Unfilter(art.filtered[static_cast<size_t>(y) * (n + 1)], row, y ? row - n : zeros.data(), n,
                               static_cast<size_t>(art.channels));
  }
  std::vector<uint32_t> out(static_cast<size_t>(art.width) * static_cast<size_t>(art.height));
  for (auto _ : state) {
    for (int y = 0; y < art.height; ++y)
      iplug::igraphics::StoreRow(rows.data() + static_cast<size_t>(y) * n, art.channels, art.width,
                                 out.data() + static_cast<size_t>(y) * static_cast<size_t>(art.width));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(art.width) * art.height / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(Unfiltering)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Storing)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
