// PNG files decoded row by row as drawing needs them, and frames drawn off
// the device pixel grid resampled once and kept.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "PNGRows.h"
#include "Resample.h"
#include "StripPNG.h"
#include "TestSupport.h"

using namespace gtest_support;

namespace {

using Bytes = std::vector<unsigned char>;

void put32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A zlib stream made a piece at a time; long runs of zeros are taken at once.
struct Deflater {
  z_stream zs{};
  Bytes out;
  Deflater() { deflateInit2(&zs, 9, Z_DEFLATED, 15, 9, Z_RLE); }
  ~Deflater() { deflateEnd(&zs); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  // n bytes (none for a flush alone), then flushed as `mode` asks.
  void put(const unsigned char* in, size_t n, int mode = Z_NO_FLUSH) {
    zs.next_in = const_cast<unsigned char*>(in);
    zs.avail_in = static_cast<uInt>(n);
    unsigned char buf[65536];
    do {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      deflate(&zs, mode);
      out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    } while (zs.avail_out == 0);
  }
};

// What PNG filter `type` predicts a byte to be from the byte to its left
// (a), above (b) and above left (c).
int predicted(int type, int a, int b, int c) {
  switch (type) {
    case 1: return a;
    case 2: return b;
    case 3: return (a + b) / 2;
    case 4: {
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default: return 0;
  }
}

// A PNG written by hand: raw samples of any colour type and depth, row y
// filtered with filter type y % 5 so that each of the five is undone
// somewhere, the compressed data split over two chunks. Interlaced, each
// pass's rows are filtered so; `trailing` zero bytes follow the rows in the
// compressed data, as in a file whose data inflates further than it should.
struct PNGImage {
  int width = 7, height = 10, depth = 8, colourType = 6;
  bool interlaced = false;  // whole bytes a pixel only
  size_t trailing = 0;
  Bytes samples;       // rows of width x channels samples, depth / 8 bytes each, big-endian
  Bytes palette, trns;  // PLTE and tRNS contents, when not empty
  int channels() const { return colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1; }
  size_t rowBytes(int w = -1) const { return (static_cast<size_t>(w < 0 ? width : w) * channels() * depth + 7) / 8; }

  // Rows of w pixels from `rows`, filtered.
  void filter(const Bytes& rows, int w, int h, Bytes& out) const {
    const size_t n = rowBytes(w), bpp = std::max<size_t>(1, channels() * depth / 8);
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = rows.data() + y * n;
      const unsigned char* up = y > 0 ? row - n : nullptr;
      out.push_back(static_cast<unsigned char>(y % 5));
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = up ? up[i] : 0, c = up && i >= bpp ? up[i - bpp] : 0;
        out.push_back(static_cast<unsigned char>(row[i] - predicted(y % 5, a, b, c)));
      }
    }
  }

  Bytes filtered() const {
    Bytes out;
    if (!interlaced) {
      filter(samples, width, height, out);
      return out;
    }
    // Adam7: the pixels of each pass, one pass after another.
    const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    const size_t px = static_cast<size_t>(channels() * depth / 8);
    for (int p = 0; p < 7; ++p) {
      const int w = (width - x0[p] + dx[p] - 1) / dx[p], h = (height - y0[p] + dy[p] - 1) / dy[p];
      if (w <= 0 || h <= 0) continue;
      Bytes pass;
      for (int y = y0[p]; y < height; y += dy[p])
        for (int x = x0[p]; x < width; x += dx[p]) {
          const unsigned char* at = samples.data() + y * rowBytes() + x * px;
          pass.insert(pass.end(), at, at + px);
        }
      filter(pass, w, h, out);
    }
    return out;
  }

  Bytes encode() const {
    Deflater d;
    const Bytes raw = filtered(), zeros(std::min<size_t>(trailing, 1 << 20), 0);
    d.put(raw.data(), raw.size());
    for (size_t left = trailing; left > 0; left -= std::min(left, zeros.size()))
      d.put(zeros.data(), std::min(left, zeros.size()));
    d.put(nullptr, 0, Z_FINISH);
    const Bytes& z = d.out;
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    put32(ihdr, static_cast<uint32_t>(width));
    put32(ihdr, static_cast<uint32_t>(height));
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(colourType), 0, 0,
                             static_cast<unsigned char>(interlaced)});
    chunk(out, "IHDR", ihdr);
    if (!palette.empty()) chunk(out, "PLTE", palette);
    if (!trns.empty()) chunk(out, "tRNS", trns);
    chunk(out, "IDAT", Bytes(z.begin(), z.begin() + z.size() / 2));
    chunk(out, "IDAT", Bytes(z.begin() + z.size() / 2, z.end()));
    chunk(out, "IEND", {});
    return out;
  }
};

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

uint32_t premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return (a << 24) | ((r * a + 127) / 255) << 16 | ((g * a + 127) / 255) << 8 | (b * a + 127) / 255;
}

uint32_t surfacePixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x];
}

struct Bitmaps : ::testing::Test {
  FakeDelegate dlg;
  IGraphics g{dlg, 100, 60, 60, 1.f};
  std::string dir;
  void SetUp() override {
    dir = tempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    g.SetResourcePath(dir);
  }
};

TEST_F(Bitmaps, EveryKindOfPNGDecodesToItsPixelsWhicheverRowsComeFirst) {
  struct Kind {
    const char* name;
    int colourType, depth;
    bool palette, trns;
    bool rowByRow;  // decoded only as far as asked
  };
  const Kind kinds[] = {
      {"rgba", 6, 8, false, false, true},       {"rgb", 2, 8, false, false, true},
      {"grey", 0, 8, false, false, true},       {"grey_alpha", 4, 8, false, false, true},
      {"palette", 3, 8, true, true, false},     {"rgba16", 6, 16, false, false, false},
      {"rgb_colour_key", 2, 8, false, true, false},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    PNGImage png;
    png.colourType = k.colourType;
    png.depth = k.depth;
    uint32_t seed = 7;
    png.samples.resize(png.rowBytes() * png.height);
    for (unsigned char& v : png.samples) v = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
    if (k.palette) {
      for (int i = 0; i < 256 * 3; ++i) png.palette.push_back(static_cast<unsigned char>(i * 7));
      for (int i = 0; i < 256; ++i) png.trns.push_back(static_cast<unsigned char>(255 - i));
    } else if (k.trns) {
      png.trns = {0, png.samples[0], 0, png.samples[1], 0, png.samples[2]};  // the first pixel's colour
    }
    auto expected = [&](int x, int y) -> uint32_t {
      const int ch = png.channels(), bytes = png.depth / 8;
      const unsigned char* p = png.samples.data() + y * png.rowBytes() + static_cast<size_t>(x) * ch * bytes;
      auto s = [&](int i) { return uint32_t{p[i * bytes]}; };  // the high byte of a 16-bit sample
      if (k.palette) {
        const unsigned char* rgb = png.palette.data() + 3 * p[0];
        return premultiplied(rgb[0], rgb[1], rgb[2], png.trns[p[0]]);
      }
      if (ch == 4) return premultiplied(s(0), s(1), s(2), s(3));
      if (ch == 2) return premultiplied(s(0), s(0), s(0), s(1));
      if (ch == 1) return premultiplied(s(0), s(0), s(0), 255);
      const bool keyed = k.trns && p[0] == png.trns[1] && p[1] == png.trns[3] && p[2] == png.trns[5];
      return keyed ? 0u : premultiplied(s(0), s(1), s(2), 255);
    };
    const std::string file = std::string(k.name) + ".png";
    writeFile(dir + "/" + file, png.encode());
    IBitmap bmp = g.LoadBitmap(file.c_str(), 1, false, 1);
    ASSERT_TRUE(bmp.IsValid());
    APIBitmap& api = *bmp.GetAPIBitmap();
    EXPECT_EQ(api.DecodedRows(), 0);  // nothing until drawn

    // Rows near the end, then rows above them (the stream starts again),
    // then some only into other memory, then the whole image.
    api.SurfaceWithRows(6, 10);
    api.SurfaceWithRows(1, 3);
    EXPECT_EQ(api.DecodedRows(), k.rowByRow ? 6 : 10);
    cairo_surface_t* band = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, png.width, 5);
    EXPECT_TRUE(api.DecodeRowsInto(3, 8, band));
    EXPECT_EQ(api.DecodedRows(), k.rowByRow ? 6 : 10);
    cairo_surface_t* whole = api.Surface();
    ASSERT_NE(whole, nullptr);
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x) {
        ASSERT_EQ(surfacePixel(whole, x, y), expected(x, y)) << x << "," << y;
        if (y >= 3 && y < 8) {
          ASSERT_EQ(surfacePixel(band, x, y - 3), expected(x, y)) << x << "," << y;
        }
      }
    cairo_surface_destroy(band);

    // The whole image asked for at once is inflated in one go: the same pixels.
    const std::string copy = std::string(k.name) + "_whole.png";
    writeFile(dir + "/" + copy, png.encode());
    IBitmap again = g.LoadBitmap(copy.c_str(), 1, false, 1);
    ASSERT_TRUE(again.IsValid());
    cairo_surface_t* inOneGo = again.GetAPIBitmap()->Surface();
    ASSERT_NE(inOneGo, nullptr);
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x) {
        ASSERT_EQ(surfacePixel(inOneGo, x, y), expected(x, y)) << x << "," << y;
      }
  }
}

// Image data that inflates far past the rows the header asks for, as a
// damaged or hostile file's may (4 MB of file can hold 4 GB of zeros): every
// kind of PNG decodes to the same pixels as without the extra data, taking
// no more memory.
TEST_F(Bitmaps, DataThatInflatesPastTheImageCostsNoMoreThanTheImage) {
  struct Kind {
    const char* name;
    int colourType, depth;
    bool interlaced;
  };
  const Kind kinds[] = {{"palette", 3, 8, false}, {"palette_2bit", 3, 2, false}, {"rgba16", 6, 16, false},
                        {"interlaced", 6, 8, true}, {"rgba", 6, 8, false}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    PNGImage png;
    png.width = 65;
    png.height = 130;
    png.colourType = k.colourType;
    png.depth = k.depth;
    png.interlaced = k.interlaced;
    uint32_t seed = 3;
    png.samples.resize(png.rowBytes() * png.height);
    for (unsigned char& v : png.samples) v = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
    if (k.colourType == 3)
      for (int i = 0; i < 3 << k.depth; ++i) png.palette.push_back(static_cast<unsigned char>(i * 5));
    const std::string plainFile = std::string(k.name) + ".png", longFile = std::string(k.name) + "_long.png";
    writeFile(dir + "/" + plainFile, png.encode());
    png.trailing = size_t{32} << 20;
    writeFile(dir + "/" + longFile, png.encode());
    IBitmap plain = g.LoadBitmap(plainFile.c_str(), 1, false, 1);
    IBitmap overlong = g.LoadBitmap(longFile.c_str(), 1, false, 1);
    ASSERT_TRUE(plain.IsValid());
    ASSERT_TRUE(overlong.IsValid());
    cairo_surface_t *a = nullptr, *b = nullptr;
    const long long plainBytes = peakResidentGrowth([&] { a = plain.GetAPIBitmap()->Surface(); });
    const long long longBytes = peakResidentGrowth([&] { b = overlong.GetAPIBitmap()->Surface(); });
    ASSERT_GE(plainBytes, 0) << "the resident high-water mark cannot be reset here";
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x) {
        ASSERT_EQ(surfacePixel(b, x, y), surfacePixel(a, x, y)) << x << "," << y;
      }
    EXPECT_LE(longBytes, plainBytes * 3 / 2 + (4 << 20)) << "without the extra data: " << plainBytes;
  }
}

// Rows are decoded only into an image they fit, in the format drawn from;
// any other is refused and left as it was.
TEST_F(Bitmaps, RowsAreDecodedOnlyIntoAnImageTheyFit) {
  PNGImage png;
  png.samples.assign(png.rowBytes() * png.height, 90);
  writeFile(dir + "/pic.png", png.encode());
  IBitmap bmp = g.LoadBitmap("pic.png", 1, false, 1);
  ASSERT_TRUE(bmp.IsValid());
  struct Destination {
    const char* name;
    cairo_format_t format;
    int w, h;
    bool fits;
  };
  const Destination destinations[] = {
      {"as wide, as tall", CAIRO_FORMAT_ARGB32, 7, 4, true}, {"wider and taller", CAIRO_FORMAT_ARGB32, 9, 6, true},
      {"a column narrower", CAIRO_FORMAT_ARGB32, 6, 4, false}, {"a row shorter", CAIRO_FORMAT_ARGB32, 7, 3, false},
      {"without alpha", CAIRO_FORMAT_RGB24, 7, 4, false},       {"a byte a pixel", CAIRO_FORMAT_A8, 16, 4, false},
  };
  for (const Destination& d : destinations) {
    SCOPED_TRACE(d.name);
    cairo_surface_t* dst = cairo_image_surface_create(d.format, d.w, d.h);
    unsigned char* data = cairo_image_surface_get_data(dst);
    const size_t size = static_cast<size_t>(cairo_image_surface_get_stride(dst)) * d.h;
    std::fill(data, data + size, 0xAB);
    EXPECT_EQ(bmp.GetAPIBitmap()->DecodeRowsInto(2, 6, dst), d.fits);
    if (d.fits) {
      EXPECT_EQ(surfacePixel(dst, 6, 3), premultiplied(90, 90, 90, 90));
    } else {
      EXPECT_EQ(std::count(data, data + size, 0xAB), static_cast<long>(size));
    }
    cairo_surface_destroy(dst);
  }
  cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  EXPECT_FALSE(bmp.GetAPIBitmap()->DecodeRowsInto(2, 6, recording));
  cairo_surface_destroy(recording);
  EXPECT_TRUE(bmp.IsValid());  // a refused destination says nothing of the file
}

// Random samples with a good share of the extremes (alpha 0 and 255), or
// narrow ones, among which Paeth's three predictions often tie.
struct Samples {
  uint32_t seed = 11;
  bool narrow = false;
  unsigned char operator()() {
    seed = seed * 1103515245u + 12345u;
    const unsigned char v = static_cast<unsigned char>(seed >> 16);
    if (narrow) return v & 7;
    return (seed >> 28) < 6 ? static_cast<unsigned char>(v & 1 ? 255 : (v & 2) ? 0 : 128) : v;
  }
};

// Each pixel size at widths on either side of the steps whole pixels and
// blocks of bytes are worked in, one pixel included, through every filter,
// below zeros, below a row, and in narrow rows: unfiltering gives back the
// samples. The rows
// are allocated to the byte, so the sanitizer build sees any access past them.
TEST(PNGRows, FiltersAreUndoneExactlyAtEveryWidth) {
  Samples random;
  for (size_t bpp = 1; bpp <= 4; ++bpp)
    for (size_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33, 64, 101})
      for (int type = 0; type <= 4; ++type)
        for (int kind = 0; kind < 3; ++kind) {
          const bool top = kind == 0;
          random.narrow = kind == 2;
          SCOPED_TRACE(::testing::Message() << "bpp " << bpp << " width " << width << " filter " << type << " rows " << kind);
          const size_t n = width * bpp;
          Bytes above(n, 0), row(n);
          if (!top) std::generate(above.begin(), above.end(), std::ref(random));
          std::generate(row.begin(), row.end(), std::ref(random));
          auto cur = std::make_unique<unsigned char[]>(n), prev = std::make_unique<unsigned char[]>(n);
          for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? above[i - bpp] : 0;
            cur[i] = static_cast<unsigned char>(row[i] - predicted(type, a, above[i], c));
            prev[i] = above[i];
          }
          ASSERT_TRUE(Unfilter(type, cur.get(), prev.get(), n, bpp));
          ASSERT_EQ(Bytes(cur.get(), cur.get() + n), row);
          ASSERT_EQ(Bytes(prev.get(), prev.get() + n), above);
        }
  unsigned char byte = 0;
  EXPECT_FALSE(Unfilter(5, &byte, &byte, 1, 1));
}

// Every colour sample with every alpha, then rows of each kind at widths on
// either side of the steps pixels are stored in: premultiplied as
// (c * a + 127) / 255 in cairo's ARGB32, opaque pixels exact.
TEST(PNGRows, SamplesStoreAsPremultipliedARGB) {
  auto rgb = [](uint32_t c) { return std::array<uint32_t, 3>{c, 255 - c, (c + 101) & 255}; };
  Bytes all;
  for (uint32_t k = 0; k < 65536; ++k) {
    for (uint32_t v : rgb(k & 255)) all.push_back(static_cast<unsigned char>(v));
    all.push_back(static_cast<unsigned char>(k >> 8));
  }
  std::vector<uint32_t> out(65536);
  StoreRow(all.data(), 4, 65536, out.data());
  for (uint32_t k = 0; k < 65536; ++k) {
    const auto [r, g, b] = rgb(k & 255);
    ASSERT_EQ(out[k], premultiplied(r, g, b, k >> 8)) << "colour " << (k & 255) << " alpha " << (k >> 8);
  }

  Samples random;
  for (int channels = 1; channels <= 4; ++channels)
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33, 64, 101}) {
      SCOPED_TRACE(::testing::Message() << channels << " channels, width " << width);
      const size_t n = static_cast<size_t>(width * channels);
      auto px = std::make_unique<unsigned char[]>(n);
      std::generate(px.get(), px.get() + n, std::ref(random));
      auto row = std::make_unique<uint32_t[]>(static_cast<size_t>(width));
      StoreRow(px.get(), channels, width, row.get());
      for (int x = 0; x < width; ++x) {
        const unsigned char* p = px.get() + x * channels;
        const uint32_t expected = channels == 4   ? premultiplied(p[0], p[1], p[2], p[3])
                                  : channels == 3 ? premultiplied(p[0], p[1], p[2], 255)
                                  : channels == 2 ? premultiplied(p[0], p[0], p[0], p[1])
                                                  : premultiplied(p[0], p[0], p[0], 255);
        ASSERT_EQ(row[x], expected) << x;
      }
    }
}

// Every file that is there but cannot be used is told of once, by its path;
// missing files and things that are not files are not (the editor says
// those when it opens).
TEST_F(Bitmaps, DamagedFilesFailQuietly) {
  PNGImage png;
  png.samples.assign(png.rowBytes() * png.height, 200);
  const Bytes good = png.encode();
  const size_t firstData = 8 + 25 + 8;  // signature, header chunk, then the first data chunk's own header
  std::vector<std::string> told, expectTold;
  g.SetUnusableBitmapHandler([&](const std::string& path) { told.push_back(path); });

  // Found out when loaded: nothing to draw.
  struct Case {
    const char* name;
    std::function<Bytes()> make;
  };
  const Case unloadable[] = {
      {"not a PNG", [] { return Bytes{'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'}; }},
      {"cut short", [&] { return Bytes(good.begin(), good.end() - 20); }},
      {"a changed byte", [&] {
         Bytes b = good;
         b[firstData + 3] ^= 0x40;
         return b;
       }},
      {"no width", [&] {
         PNGImage p = png;
         p.width = 0;
         p.samples.clear();
         return p.encode();
       }},
      {"wider than cairo draws", [&] {
         PNGImage p = png;
         p.width = 40000;
         p.height = 1;
         p.samples.assign(p.rowBytes(), 1);
         return p.encode();
       }},
      // Less data than any deflate stream could inflate to the rows asked for.
      {"a header far larger than its data", [&] {
         Bytes out(good.begin(), good.begin() + 8), ihdr;
         put32(ihdr, 32767);
         put32(ihdr, 16383);
         ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
         chunk(out, "IHDR", ihdr);
         PNGImage one = png;
         one.height = 1;
         one.samples.resize(one.rowBytes());
         const Bytes oneRow = one.encode();  // its data chunks, whole
         out.insert(out.end(), oneRow.begin() + firstData - 8, oneRow.end());
         return out;
       }},
  };
  for (const Case& c : unloadable) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".png";
    writeFile(dir + "/" + file, c.make());
    EXPECT_FALSE(g.LoadBitmap(file.c_str(), 1, false, 1).IsValid());
    expectTold.push_back(dir + "/" + file);
  }
  // Not a file at all: refused at once instead of waiting for a writer.
  ASSERT_EQ(mkfifo((dir + "/pipe.png").c_str(), 0600), 0);
  EXPECT_FALSE(g.LoadBitmap("pipe.png", 1, false, 1).IsValid());
  EXPECT_FALSE(g.LoadBitmap("missing.png", 1, false, 1).IsValid());
  // A picture, but not a strip of that many frames.
  writeFile(dir + "/few_rows.png", good);
  EXPECT_FALSE(g.LoadBitmap("few_rows.png", png.height + 1, false, 1).IsValid());
  expectTold.push_back(dir + "/few_rows.png");

  // Found out when drawn: drawn as a missing picture is (not at all, not
  // even the rows that decoded), and as missing from then on. Compressed
  // data that ends early (with right checksums):
  {
    PNGImage p = png;
    p.height = 40;
    p.samples.assign(p.rowBytes() * p.height, 200);
    const Bytes raw = p.filtered();
    Bytes z(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = z.size();
    compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 0);  // stored: bytes match rows
    z.resize(size / 2);
    Bytes out(good.begin(), good.begin() + 8);
    Bytes ihdr(good.begin() + 16, good.begin() + 29);
    ihdr[7] = 40;  // height
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    writeFile(dir + "/short.png", out);
  }
  IBitmap shortData = g.LoadBitmap("short.png", 1, false, 1);
  ASSERT_TRUE(shortData.IsValid());
  g.DrawBitmap(shortData, IRECT(0, 0, 7, 40));
  EXPECT_EQ(pixelAt(g, 3, 3), 0xFF000000u);  // the frame starts black; nothing drawn over it
  EXPECT_FALSE(shortData.IsValid());
  EXPECT_EQ(shortData.GetAPIBitmap()->Surface(), nullptr);
  const int loads = g.NBitmapLoads();
  EXPECT_FALSE(g.LoadBitmap("short.png", 1, false, 1).IsValid());
  EXPECT_EQ(g.NBitmapLoads(), loads);  // not read again
  expectTold.push_back(dir + "/short.png");

  // A file replaced between loading and drawing is not read as if it were the same.
  writeFile(dir + "/replaced.png", good);
  IBitmap replaced = g.LoadBitmap("replaced.png", 1, false, 1);
  ASSERT_TRUE(replaced.IsValid());
  PNGImage other = png;
  other.width = 9;
  other.samples.assign(other.rowBytes() * other.height, 50);
  std::filesystem::remove(dir + "/replaced.png");
  writeFile(dir + "/replaced.png", other.encode());
  g.DrawBitmap(replaced, IRECT(0, 0, 7, 10));
  EXPECT_EQ(pixelAt(g, 3, 3), 0xFF000000u);
  EXPECT_EQ(replaced.GetAPIBitmap()->DecodedRows(), 0);
  g.DrawBitmap(replaced, IRECT(0, 0, 7, 10));
  expectTold.push_back(dir + "/replaced.png");
  EXPECT_EQ(told, expectTold);
}

// A strip written with its frame index, then the index changed as a damaged
// or foreign file might have it. Each frame must decode to the same pixels as
// the file without an index gives; an index that does not check out is
// passed over and the frames are decoded from the top.
TEST_F(Bitmaps, FramesDecodeOnTheirOwnOnlyThroughAnIndexThatChecksOut) {
  const int w = 13, fh = 9, frames = 5;
  cairo_surface_t* art = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, fh * frames);
  cairo_surface_flush(art);
  uint32_t seed = 11;
  for (int y = 0; y < fh * frames; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t a = (x + y) % 4 ? 255 : 90 + (seed >> 28);
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(art) + y * cairo_image_surface_get_stride(art))[x] =
          premultiplied((seed >> 8) & 0xFF, (7 * x + 3 * y) & 0xFF, (seed >> 20) & 0xFF, a);
    }
  cairo_surface_mark_dirty(art);
  ASSERT_TRUE(skingen::writeStripPNG(art, fh, dir + "/indexed.png"));
  cairo_surface_destroy(art);
  std::ifstream in(dir + "/indexed.png", std::ios::binary);
  const Bytes indexed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  // The file rebuilt chunk by chunk, edit() given each chunk's type and data.
  using Edit = std::function<void(std::string& type, Bytes& data, Bytes& extra)>;
  auto rebuilt = [&](const Edit& edit) {
    Bytes out(indexed.begin(), indexed.begin() + 8);
    for (size_t at = 8; at + 12 <= indexed.size();) {
      const uint32_t len = uint32_t{indexed[at]} << 24 | uint32_t{indexed[at + 1]} << 16 | indexed[at + 2] << 8 | indexed[at + 3];
      std::string type(indexed.begin() + at + 4, indexed.begin() + at + 8);
      Bytes data(indexed.begin() + at + 8, indexed.begin() + at + 8 + len), extra;
      edit(type, data, extra);
      if (!type.empty()) chunk(out, type.c_str(), data);
      if (!extra.empty()) chunk(out, type.c_str(), extra);
      at += 12 + len;
    }
    return out;
  };
  // Entry e of the index, field f (0 its row, 1 its offset, 2 its checksum).
  auto field = [](Bytes& data, int e, int f, const std::function<uint32_t(uint32_t)>& change) {
    unsigned char* p = data.data() + 12 * e + 4 * f;
    Bytes v;
    put32(v, change(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | p[2] << 8 | p[3]));
    std::copy(v.begin(), v.end(), p);
  };
  auto onIndex = [&](const std::function<void(Bytes&, Bytes&)>& f) {
    return rebuilt([&](std::string& type, Bytes& data, Bytes& extra) {
      if (type == "frIX") f(data, extra);
    });
  };
  const int last = frames - 2;  // the index's entry for the last frame
  struct Case {
    const char* name;
    Bytes file;
    bool lastFrameAlone;  // the last frame decoded without the rows above it
  };
  const Case cases[] = {
      {"as written", indexed, true},
      {"no index", rebuilt([](std::string& type, Bytes&, Bytes&) { if (type == "frIX") type.clear(); }), false},
      {"a row past the end", onIndex([&](Bytes& d, Bytes&) { field(d, last, 0, [&](uint32_t) { return fh * frames; }); }), false},
      {"rows out of order", onIndex([&](Bytes& d, Bytes&) { field(d, 1, 0, [&](uint32_t) { return 3 * fh + 1; }); }), false},
      {"a row one off", onIndex([&](Bytes& d, Bytes&) { field(d, last, 0, [](uint32_t r) { return r - 1; }); }), false},
      {"an offset past the data", onIndex([&](Bytes& d, Bytes&) { field(d, last, 1, [](uint32_t) { return 0xFFFFFFF0u; }); }), false},
      {"an offset off its place", onIndex([&](Bytes& d, Bytes&) { field(d, last, 1, [](uint32_t o) { return o + 1; }); }), false},
      // The first frame's data, right after the stream's two-byte header, where the second's should be.
      {"the first frame's place", onIndex([&](Bytes& d, Bytes&) { field(d, 0, 1, [](uint32_t) { return 2; }); }), true},
      {"the last frame's checksum", onIndex([&](Bytes& d, Bytes&) { field(d, last, 2, [](uint32_t c) { return c ^ 1; }); }), false},
      {"another frame's checksum", onIndex([&](Bytes& d, Bytes&) { field(d, 1, 2, [](uint32_t c) { return c ^ 1; }); }), true},
      {"a second index", onIndex([](Bytes& d, Bytes& extra) { extra = d; }), false},
      {"a part entry", onIndex([](Bytes& d, Bytes&) { d.insert(d.end(), {0, 0, 0, 1}); }), false},
      {"an empty index", onIndex([](Bytes& d, Bytes&) { d.clear(); }), false},
  };
  writeFile(dir + "/plain.png", cases[1].file);
  const IBitmap plainStrip = g.LoadBitmap("plain.png", frames, false, 1);
  ASSERT_TRUE(plainStrip.IsValid());
  cairo_surface_t* plain = plainStrip.GetAPIBitmap()->Surface();
  ASSERT_NE(plain, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".png";
    writeFile(dir + "/" + file, c.file);
    IBitmap strip = g.LoadBitmap(file.c_str(), frames, false, 1);
    ASSERT_TRUE(strip.IsValid());
    APIBitmap& api = *strip.GetAPIBitmap();
    cairo_surface_t* band = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, fh);
    // The last frame first, then frames above and below where the stream stands.
    bool first = true;
    for (int f : {frames - 1, 1, 3, 0, 2, frames - 1}) {
      ASSERT_TRUE(api.DecodeRowsInto(f * fh, (f + 1) * fh, band)) << f;
      if (first) {
        EXPECT_EQ(api.InflatedRows(), c.lastFrameAlone ? fh : fh * frames);
      }
      first = false;
      for (int y = 0; y < fh; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(surfacePixel(band, x, y), surfacePixel(plain, x, f * fh + y)) << f << ": " << x << "," << y;
        }
    }
    cairo_surface_destroy(band);

    // Frames after the first in one request, the segments taken in turn, then
    // the whole image: the same pixels, whichever entries check out.
    const std::string copy = std::string(c.name) + "_span.png";
    writeFile(dir + "/" + copy, c.file);
    IBitmap again = g.LoadBitmap(copy.c_str(), frames, false, 1);
    ASSERT_TRUE(again.IsValid());
    cairo_surface_t* span = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, fh * (frames - 1));
    ASSERT_TRUE(again.GetAPIBitmap()->DecodeRowsInto(fh, fh * frames, span));
    cairo_surface_t* whole = again.GetAPIBitmap()->Surface();
    ASSERT_NE(whole, nullptr);
    for (int y = 0; y < fh * frames; ++y)
      for (int x = 0; x < w; ++x) {
        if (y >= fh) {
          ASSERT_EQ(surfacePixel(span, x, y - fh), surfacePixel(plain, x, y)) << x << "," << y;
        }
        ASSERT_EQ(surfacePixel(whole, x, y), surfacePixel(plain, x, y)) << x << "," << y;
      }
    cairo_surface_destroy(span);
  }
}

// An RGBA PNG of zeros, its data fully flushed before each of `flushRows`
// (where flushedAt gets each flush's place in the data), with the frame
// index `index` (row, offset, checksum for each entry) when not empty; the
// data stream ends after `rows` rows, followed by `padding` zero bytes.
Bytes zeroPNG(int w, int h, const std::vector<int>& flushRows, std::vector<uint32_t>* flushedAt,
              const std::vector<std::array<uint32_t, 3>>& index = {}, int rows = -1, size_t padding = 0) {
  if (rows < 0) rows = h;
  Deflater d;
  const Bytes row(static_cast<size_t>(w) * 4 + 1, 0);
  for (int y = 0; y < rows; ++y) {
    if (std::find(flushRows.begin(), flushRows.end(), y) != flushRows.end()) {
      d.put(nullptr, 0, Z_FULL_FLUSH);
      if (flushedAt) flushedAt->push_back(static_cast<uint32_t>(d.out.size()));
    }
    d.put(row.data(), row.size());
  }
  d.put(nullptr, 0, Z_FINISH);
  Bytes& z = d.out;
  z.resize(z.size() + padding, 0);
  Bytes out = {137, 80, 78, 71, 13, 10, 26, 10}, ihdr, frix;
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr, static_cast<uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  for (const auto& e : index)
    for (uint32_t v : e) put32(frix, v);
  if (!frix.empty()) chunk(out, "frIX", frix);
  for (size_t at = 0; at < z.size(); at += 1 << 20)
    chunk(out, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + (1 << 20))));
  chunk(out, "IEND", {});
  return out;
}

// CRC-32 of n zero bytes.
uint32_t zerosCrc(size_t n) {
  const Bytes zeros(1 << 20, 0);
  uLong crc = crc32(0, Z_NULL, 0);
  for (; n > 0; n -= std::min(n, zeros.size()))
    crc = crc32(crc, zeros.data(), static_cast<uInt>(std::min(n, zeros.size())));
  return static_cast<uint32_t>(crc);
}

// The rows above the first entry of a frame index are inflated whole too,
// so they are bounded as every indexed frame is: a first entry far down
// leaves the file decoded as one without an index, a few rows costing a
// few rows. And memory taken for an entry that does not check out is given
// back, not kept for the images after.
TEST_F(Bitmaps, TheFirstFrameOfAnIndexCostsNoMoreThanAnyOther) {
  const int w = 8192, h = 2100;  // 2099 rows of 32 KB: more than a frame may inflate to
  const size_t rowBytes = static_cast<size_t>(w) * 4 + 1;
  const std::vector<int> flushes = {1000, 2000, h - 1};
  std::vector<uint32_t> at;
  const Bytes plain = zeroPNG(w, h, flushes, &at);
  ASSERT_EQ(at.size(), 3u);
  writeFile(dir + "/plain.png", plain);
  writeFile(dir + "/far.png", zeroPNG(w, h, flushes, nullptr, {{uint32_t(h - 1), at[2], zerosCrc(rowBytes)}}));
  // Frames of 1000 rows, the first entry's place a byte off.
  writeFile(dir + "/off.png", zeroPNG(w, h, flushes, nullptr,
                                      {{1000, at[0] + 1, zerosCrc(rowBytes * 1000)}, {2000, at[1], zerosCrc(rowBytes * 100)}}));
  cairo_surface_t* band = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, 5);
  auto firstRows = [&](const char* file) {
    IBitmap bmp = g.LoadBitmap(file, 1, false, 1);
    ASSERT_TRUE(bmp.IsValid());
    ASSERT_TRUE(bmp.GetAPIBitmap()->DecodeRowsInto(0, 5, band));
    EXPECT_EQ(surfacePixel(band, w - 1, 4), 0u);
  };
  APIBitmap::ReleaseDecodeMemory();
  const long long plainBytes = peakResidentGrowth([&] { firstRows("plain.png"); });
  ASSERT_GE(plainBytes, 0) << "the resident high-water mark cannot be reset here";
  const long long farBytes = peakResidentGrowth([&] { firstRows("far.png"); });
  EXPECT_LE(farBytes, plainBytes * 3 / 2 + (4 << 20)) << "without the index: " << plainBytes;

  APIBitmap::ReleaseDecodeMemory();
  const long long before = residentBytes();
  firstRows("off.png");
  EXPECT_LE(residentBytes() - before, 4 << 20);
  cairo_surface_destroy(band);
}

// A picture whose data fails part way (a stream that ends after a few rows,
// with as much data after it as an image that size could be made of) costs,
// once found out, what a missing one does: nothing is cleared, resampled or
// kept of it, and no frame after tries again.
TEST_F(Bitmaps, APictureFoundDamagedWhenDrawnCostsWhatAMissingOneDoes) {
  const int w = 4096, h = 4096, frames = 8, fh = h / frames;
  writeFile(dir + "/damaged.png", zeroPNG(w, h, {}, nullptr, {}, 3, (static_cast<size_t>(w) * 4 + 1) * h / 1000));
  int told = 0;
  g.SetUnusableBitmapHandler([&](const std::string&) { ++told; });
  IBitmap strip = g.LoadBitmap("damaged.png", frames, false, 1);
  ASSERT_TRUE(strip.IsValid());
  APIBitmap& api = *strip.GetAPIBitmap();
  // At half size: averaged a band of rows at a time.
  g.DrawBitmap(strip, IRECT(0, 0, w / 2.f, fh / 2.f), 1);
  EXPECT_EQ(pixelAt(g, 10, 10), 0xFF000000u);  // the frame starts black; nothing drawn over it
  EXPECT_FALSE(strip.IsValid());
  EXPECT_EQ(g.Resampled().Resamples(), 0);
  EXPECT_EQ(g.Resampled().Entries(), 0u);
  EXPECT_EQ(told, 1);
  const int64_t inflated = api.InflatedRows();
  for (int frame = 0; frame < 3; ++frame) {
    g.DrawBitmap(strip, IRECT(0, 0, w / 2.f, fh / 2.f), 1);
    g.DrawBitmap(strip, IRECT(0, 0, w, fh), 2);  // one to one
  }
  EXPECT_EQ(api.InflatedRows(), inflated);
  EXPECT_EQ(g.Resampled().Resamples(), 0);
  EXPECT_EQ(told, 1);
}

// A strip of frames with detail at every pixel and soft edges, so that a
// frame drawn a pixel off, or with a neighbour's rows bleeding in, shows.
void writeDetailedStrip(const std::string& path, int w, int h, int frames) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h * frames);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h * frames; ++y)
    for (int x = 0; x < w; ++x) {
      const int f = y / h, fy = y % h;
      const uint32_t a = (x == 0 || fy == 0 || x == w - 1 || fy == h - 1) ? 120 : 255;
      const uint32_t r = ((x + fy) % 2) ? 240 : 20, gr = (60 * f + 7 * x) % 256, b = (11 * fy) % 256;
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = premultiplied(r, gr, b, a);
    }
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// Frames at fractions of a unit, two of them touching, one faded, one added
// and one through a clip that cuts pixels in part.
void drawScene(IGraphics& g, const IBitmap& strip) {
  g.FillRect(IColor(255, 40, 60, 80), g.GetBounds());
  const float w = strip.FW() / static_cast<float>(strip.GetScale()), h = strip.FH() / static_cast<float>(strip.GetScale());
  g.DrawBitmap(strip, IRECT(3.3f, 5.7f, 3.3f + w, 5.7f + h), 1);
  g.DrawBitmap(strip, IRECT(3.3f, 5.7f + h, 3.3f + w, 5.7f + 2 * h), 2);
  IBlend faded(kBlendDefault, 0.4f), added(kBlendAdd, 1.f);
  g.DrawBitmap(strip, IRECT(30.5f, 4.f, 30.5f + w, 4.f + h), 3, &faded);
  g.DrawBitmap(strip, IRECT(55.f, 20.25f, 55.f + 1.5f * w, 20.25f + 1.5f * h), 4, &added);
  cairo_t* cr = g.GetCairo();
  cairo_save(cr);
  cairo_rectangle(cr, 61.35, 3.6, 9.9, 7.45);
  cairo_clip(cr);
  g.DrawBitmap(strip, IRECT(60.f, 2.f, 60.f + w, 2.f + h), 2);
  cairo_restore(cr);
}

int largestDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s = 0; s < 32; s += 8)
      most = std::max(most, std::abs(channel(a[i], s) - channel(b[i], s)));
  return most;
}

TEST_F(Bitmaps, FramesResampledOnceLookAsWhenResampledAtEveryDraw) {
  writeDetailedStrip(dir + "/strip.png", 20, 16, 4);
  writeDetailedStrip(dir + "/strip@2x.png", 40, 32, 4);
  for (float scale : {0.75f, 1.02f, 1.3f, 1.5f}) {
    SCOPED_TRACE(scale);
    FakeDelegate d1, d2;
    IGraphics kept(d1, 100, 60, 60, scale), straight(d2, 100, 60, 60, scale);
    straight.SetResampleBudget(1);  // no picture fits: every draw resamples, as drawing always did
    const int wanted = scale > 1.01f ? 2 : 1;
    for (IGraphics* c : {&kept, &straight}) {
      c->SetResourcePath(dir);
      drawScene(*c, c->LoadBitmap("strip.png", 4, false, wanted));
    }
    EXPECT_EQ(kept.Resampled().Resamples(), 5);
    EXPECT_EQ(straight.Resampled().Resamples(), 0);
    // Rounded once more at most, never a pixel off.
    EXPECT_LE(largestDifference(kept.CopyPixels(), straight.CopyPixels()), 2);
  }

  // Larger pictures, noise in every channel, translucent and opaque, at
  // sizes that fill no vector and fractions of a pixel, several taps or
  // many: within two levels of cairo, premultiplied, opaque kept opaque.
  std::mt19937 rng(19);
  for (bool opaque : {false, true}) {
    for (const auto& [sw, sh, kx, ky, f] :
         {std::tuple{203, 77, 0.75, 0.75, 0.0}, {131, 41, 0.51, 0.9, 0.37}, {97, 58, 0.65, 0.4, 0.81},
          {66, 35, 0.3, 0.2, 0.5}, {150, 19, 0.09, 0.09, 0.25}, {5, 1, 0.75, 0.75, 0.6}}) {
      SCOPED_TRACE(testing::Message() << sw << "x" << sh << " at " << kx << ", " << ky << (opaque ? " opaque" : ""));
      std::vector<uint32_t> src(static_cast<size_t>(sw) * sh);
      for (uint32_t& p : src) {
        const uint32_t a = opaque ? 255 : rng() % 4 == 0 ? 0 : rng() % 256, n = rng();
        p = (a << 24) | ((n & 255) * a / 255 << 16) | ((n >> 8 & 255) * a / 255 << 8) | (n >> 16 & 255) * a / 255;
      }
      const int dw = static_cast<int>(std::ceil(sw * kx + f)), dh = static_cast<int>(std::ceil(sh * ky + f));
      std::vector<uint32_t> ours(static_cast<size_t>(dw) * dh, 0xdeadbeef), theirs(ours.size());
      iplug::igraphics::ResampleByArea(reinterpret_cast<const unsigned char*>(src.data()), sw, sh, 4 * size_t(sw),
                                       reinterpret_cast<unsigned char*>(ours.data()), dw, dh, 4 * size_t(dw), kx, ky, f, f);
      cairo_surface_t* from = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(src.data()),
                                                                  CAIRO_FORMAT_ARGB32, sw, sh, 4 * sw);
      cairo_surface_t* to = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(theirs.data()),
                                                                CAIRO_FORMAT_ARGB32, dw, dh, 4 * dw);
      cairo_t* cr = cairo_create(to);
      cairo_matrix_t m;
      cairo_matrix_init(&m, kx, 0, 0, ky, f, f);
      cairo_set_matrix(cr, &m);
      cairo_set_source_surface(cr, from, 0, 0);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_destroy(to);
      cairo_surface_destroy(from);
      EXPECT_LE(largestDifference(ours, theirs), 2);
      for (uint32_t p : ours) {
        for (int s = 0; s < 24; s += 8) ASSERT_LE(channel(p, s), channel(p, 24)) << std::hex << p;
        if (opaque) {
          ASSERT_EQ(channel(p, 24), 255);
        }
      }
    }
  }
}

TEST_F(Bitmaps, EachFrameIsResampledOncePerScaleWithinTheBudget) {
  writeDetailedStrip(dir + "/strip.png", 20, 16, 4);
  writeDetailedStrip(dir + "/strip@2x.png", 40, 32, 4);
  g.Resize(100, 60, 1.5f);
  g.OnFrame();  // a new size takes effect at the next frame
  IBitmap strip = g.LoadBitmap("strip.png", 4, false, 2);
  for (int frame = 0; frame < 6; ++frame) drawScene(g, strip);
  EXPECT_EQ(g.Resampled().Resamples(), 5);
  EXPECT_EQ(g.Resampled().Entries(), 5u);
  // Only the frame pictured at two positions within a pixel keeps its rows.
  EXPECT_EQ(strip.GetAPIBitmap()->DecodedRows(), strip.FH());

  // Another scale drops every picture; the next drawing makes each once again.
  g.Resize(100, 60, 1.3f);
  g.OnFrame();
  EXPECT_EQ(g.Resampled().Entries(), 0u);
  EXPECT_EQ(g.Resampled().Bytes(), 0u);
  for (int frame = 0; frame < 3; ++frame) drawScene(g, strip);
  EXPECT_EQ(g.Resampled().Resamples(), 10);
  // Pictured once more, every frame drawn is kept decoded (a resize through
  // many scales decodes each once).
  EXPECT_EQ(strip.GetAPIBitmap()->DecodedRows(), 4 * strip.FH());
  const std::vector<uint32_t> roomy = g.CopyPixels();

  // Room for about half of them: the least recently drawn go, and one too
  // large for the room is drawn as it always was.
  const size_t half = g.Resampled().Bytes() / 2;
  g.SetResampleBudget(half);
  EXPECT_LE(g.Resampled().Bytes(), half);
  for (int frame = 0; frame < 3; ++frame) {
    drawScene(g, strip);
    EXPECT_LE(g.Resampled().Bytes(), half);
    EXPECT_LT(g.Resampled().Entries(), 5u);
  }
  EXPECT_GT(g.Resampled().Resamples(), 10);
  EXPECT_LE(largestDifference(g.CopyPixels(), roomy), 2);

  // Drawn one to one onto whole pixels, a frame is copied and nothing is kept.
  writeDetailedStrip(dir + "/exact.png", 20, 16, 4);
  writeDetailedStrip(dir + "/exact@2x.png", 40, 32, 4);
  g.SetResampleBudget(0);
  for (float scale : {1.f, 2.f}) {
    g.Resize(100, 60, scale);
    g.OnFrame();
    IBitmap exact = g.LoadBitmap("exact.png", 4, false, static_cast<int>(scale));
    g.DrawBitmap(exact, IRECT(3.f, 5.f, 23.f, 21.f), 2);
    EXPECT_EQ(g.Resampled().Entries(), 0u);
    EXPECT_EQ(exact.GetAPIBitmap()->DecodedRows(), exact.FH());  // its own rows, and only those
  }
}

}  // namespace

// Frames taller than the band a picture's rows are decoded into, through
// files with and without an index (bands of 40 rows in one of them), with
// another image decoded between two parts of one: each picture exactly as
// when averaged from the whole frame decoded at once.
TEST_F(Bitmaps, TallFramesAveragedAsTheirRowsAreDecodedMatchTheWholeFrameAveraged) {
  const int w = 37, fh = 300, frames = 2;
  writeDetailedStrip(dir + "/plain.png", w, fh, frames);
  {
    cairo_surface_t* s = cairo_image_surface_create_from_png((dir + "/plain.png").c_str());
    ASSERT_TRUE(skingen::writeStripPNG(s, 40, dir + "/banded.png"));
    cairo_surface_destroy(s);
  }
  struct Case {
    const char* file;
    int frame;
    double k, fx, fy;
  };
  const Case cases[] = {{"plain.png", 1, 0.75, 0.3, 0.6}, {"banded.png", 1, 0.75, 0.3, 0.6}, {"banded.png", 0, 0.5, 0, 0},
                        {"plain.png", 0, 0.3, 0.5, 0.25}, {"banded.png", 1, 0.09, 0, 0.9}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.k));
    // A copy of its own: rows never decoded before, as at an editor's opening.
    const std::string file = std::to_string(n++) + c.file;
    std::filesystem::copy_file(dir + "/" + c.file, dir + "/" + file);
    IBitmap bmp = g.LoadBitmap(file.c_str(), frames, false, 1);
    ASSERT_TRUE(bmp.IsValid());
    APIBitmap& api = *bmp.GetAPIBitmap();
    ResampledBitmaps kept;
    const ResampledBitmaps::Key key{api.Id(), 0, c.frame * fh, w, fh, c.k, c.k, c.fx, c.fy};
    cairo_surface_t* picture = kept.Get(key, api);
    ASSERT_NE(picture, nullptr);

    IBitmap whole = g.LoadBitmap(c.file, frames, false, 1);
    cairo_surface_t* all = whole.GetAPIBitmap()->Surface();
    const int pw = cairo_image_surface_get_width(picture), ph = cairo_image_surface_get_height(picture);
    std::vector<uint32_t> expected(static_cast<size_t>(pw) * ph);
    const int stride = cairo_image_surface_get_stride(all);
    ResampleByArea(cairo_image_surface_get_data(all) + static_cast<size_t>(c.frame * fh) * stride, w, fh,
                   static_cast<size_t>(stride), reinterpret_cast<unsigned char*>(expected.data()), pw, ph,
                   static_cast<size_t>(pw) * 4, c.k, c.k, c.fx, c.fy);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        ASSERT_EQ(surfacePixel(picture, x, y), expected[static_cast<size_t>(y) * pw + x]) << x << "," << y;
      }
  }

  // Part of a band-indexed image, another image, then the rest of the first:
  // the rows left inflated for the first are not taken for its own after the
  // other used the memory.
  std::filesystem::copy_file(dir + "/banded.png", dir + "/first.png");
  std::filesystem::copy_file(dir + "/banded.png", dir + "/other.png");
  IBitmap first = g.LoadBitmap("first.png", 1, false, 1), other = g.LoadBitmap("other.png", 1, false, 1);
  IBitmap reference = g.LoadBitmap("banded.png", 1, false, 1);
  cairo_surface_t* rows = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, 70);
  ASSERT_TRUE(first.GetAPIBitmap()->DecodeRowsInto(0, 50, rows));
  ASSERT_TRUE(other.GetAPIBitmap()->DecodeRowsInto(200, 270, rows));
  ASSERT_TRUE(first.GetAPIBitmap()->DecodeRowsInto(50, 120, rows));
  cairo_surface_t* all = reference.GetAPIBitmap()->Surface();
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(surfacePixel(rows, x, y), surfacePixel(all, x, 50 + y)) << x << "," << y;
    }
  cairo_surface_destroy(rows);
}
