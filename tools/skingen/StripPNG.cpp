#include "StripPNG.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace skingen {

namespace {

using Bytes = std::vector<unsigned char>;

void put32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

void chunk(Bytes& out, const char* type, const unsigned char* data, size_t n) {
  put32(out, static_cast<uint32_t>(n));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + n);
  put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The row filtered with None, Sub and Up, and the one whose bytes (read as
// signed) sum smallest, the usual guess at what compresses best. Average and
// Paeth are left out: undoing them waits on the pixel to the left at every
// step, and the editor decodes this artwork each time it opens, while the
// files grow only a little without them. Without a row above, only the two
// filters that do not read it.
void filterRow(const unsigned char* row, const unsigned char* above, size_t n, size_t bpp, Bytes& out) {
  Bytes best, trial(n + 1);
  uint64_t bestCost = UINT64_MAX;
  for (int type = 0; type < (above ? 3 : 2); ++type) {
    trial[0] = static_cast<unsigned char>(type);
    uint64_t cost = 0;
    for (size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = above ? above[i] : 0, c = above && i >= bpp ? above[i - bpp] : 0;
      const int predicted = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
      const auto v = static_cast<unsigned char>(row[i] - predicted);
      trial[i + 1] = v;
      cost += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<signed char>(v))));
    }
    if (cost < bestCost) {
      bestCost = cost;
      best = trial;
    }
  }
  out.insert(out.end(), best.begin(), best.end());
}

bool deflateSome(z_stream& z, const Bytes& in, int flush, Bytes& out) {
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  unsigned char buf[65536];
  int r;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    r = deflate(&z, flush);
    if (r == Z_STREAM_ERROR) return false;
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  return z.avail_in == 0;
}

}  // namespace

bool writeStripPNG(cairo_surface_t* image, int frameRows, const std::string& path) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  if (!data || w <= 0 || h <= 0 || cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32) return false;
  if (frameRows <= 0 || frameRows > h) frameRows = h;

  bool opaque = true;
  for (int y = 0; y < h && opaque; ++y) {
    const auto* px = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w && opaque; ++x) opaque = (px[x] >> 24) == 255;
  }
  const size_t bpp = opaque ? 3 : 4, rowBytes = static_cast<size_t>(w) * bpp;

  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK) return false;
  Bytes compressed, filtered, index;
  Bytes row(rowBytes), above(rowBytes);
  bool ok = true;
  uLong segmentCrc = crc32(0, Z_NULL, 0);
  for (int y = 0; y < h && ok; ++y) {
    if (y > 0 && y % frameRows == 0) {
      // The frame before ends here: its bytes out and the stream flushed,
      // so the next frame's data starts on a byte of its own, needing
      // nothing before it.
      ok = deflateSome(z, filtered, Z_FULL_FLUSH, compressed);
      filtered.clear();
      if (y > frameRows) put32(index, static_cast<uint32_t>(segmentCrc));
      put32(index, static_cast<uint32_t>(y));
      put32(index, static_cast<uint32_t>(compressed.size()));
      segmentCrc = crc32(0, Z_NULL, 0);
    }
    // Straight (not premultiplied) colour, as PNG keeps it.
    const auto* px = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = px[x], a = p >> 24;
      unsigned char* out = row.data() + static_cast<size_t>(x) * bpp;
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = (p >> (16 - 8 * c)) & 0xFF;
        out[c] = static_cast<unsigned char>(a == 0 ? 0 : (v * 255 + a / 2) / a);
      }
      if (!opaque) out[3] = static_cast<unsigned char>(a);
    }
    const size_t start = filtered.size();
    filterRow(row.data(), y % frameRows == 0 ? nullptr : above.data(), rowBytes, bpp, filtered);
    segmentCrc = crc32(segmentCrc, filtered.data() + start, static_cast<uInt>(filtered.size() - start));
    std::swap(row, above);
    if (filtered.size() >= (1u << 20)) {
      ok = deflateSome(z, filtered, Z_NO_FLUSH, compressed);
      filtered.clear();
    }
  }
  ok = ok && deflateSome(z, filtered, Z_FINISH, compressed);
  deflateEnd(&z);
  if (!index.empty()) put32(index, static_cast<uint32_t>(segmentCrc));
  if (!ok) return false;

  Bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes header;
  put32(header, static_cast<uint32_t>(w));
  put32(header, static_cast<uint32_t>(h));
  header.insert(header.end(), {8, static_cast<unsigned char>(opaque ? 2 : 6), 0, 0, 0});
  chunk(file, "IHDR", header.data(), header.size());
  if (!index.empty()) chunk(file, "frIX", index.data(), index.size());
  for (size_t at = 0; at < compressed.size(); at += 65536)
    chunk(file, "IDAT", compressed.data() + at, std::min<size_t>(65536, compressed.size() - at));
  chunk(file, "IEND", nullptr, 0);

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace skingen
