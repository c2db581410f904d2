#include "IGraphicsFont.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "IPlugPaths.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

namespace iplug {
namespace igraphics {

struct FontFace::Impl {
  std::vector<unsigned char> data;
  stbtt_fontinfo info{};
  int ascent = 0, descent = 0, lineGap = 0;

  // Rasterised glyphs by code point, pixel scale and sub-pixel shift: the
  // same texts are drawn at the same places frame after frame. A face is
  // drawn from one thread at a time, like the graphics context that loaded it.
  struct Glyph {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<unsigned char> coverage;
  };
  std::unordered_map<uint64_t, Glyph> glyphs;
  std::vector<unsigned char> scratch;  // the run being composed

  const Glyph& glyph(int cp, float scale, int shiftStep);
};

namespace {
// Sub-pixel pen positions are kept to this many steps a pixel.
constexpr int kShiftSteps = 16;
// Enough for every text of an editor at a few sizes; beyond it the cache starts over.
constexpr size_t kMaxGlyphs = 8192;
}  // namespace

const FontFace::Impl::Glyph& FontFace::Impl::glyph(int cp, float scale, int shiftStep) {
  uint32_t scaleBits;
  std::memcpy(&scaleBits, &scale, sizeof scaleBits);
  const uint64_t key = (static_cast<uint64_t>(scaleBits) << 32) | (static_cast<uint64_t>(shiftStep) << 24) |
                       (static_cast<uint32_t>(cp) & 0xFFFFFFu);
  auto it = glyphs.find(key);
  if (it != glyphs.end()) return it->second;
  if (glyphs.size() >= kMaxGlyphs) glyphs.clear();
  Glyph g;
  const float shift = static_cast<float>(shiftStep) / kShiftSteps;
  int x1 = 0, y1 = 0;
  stbtt_GetCodepointBitmapBoxSubpixel(&info, cp, scale, scale, shift, 0.f, &g.x0, &g.y0, &x1, &y1);
  g.w = std::max(0, x1 - g.x0);
  g.h = std::max(0, y1 - g.y0);
  if (g.w > 0 && g.h > 0) {
    g.coverage.assign(static_cast<size_t>(g.w) * g.h, 0);
    stbtt_MakeCodepointBitmapSubpixel(&info, g.coverage.data(), g.w, g.h, g.w, scale, scale, shift, 0.f, cp);
  }
  return glyphs.emplace(key, std::move(g)).first->second;
}

namespace {

// Decodes one UTF-8 sequence; malformed bytes come back as U+FFFD, one byte each.
int NextCodepoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC0) ? 1 : -1;
  if (extra < 0 || i + extra > s.size()) return 0xFFFD;
  int cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    unsigned char n = static_cast<unsigned char>(s[i]);
    if ((n & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (n & 0x3F);
    ++i;
  }
  return cp;
}

// Three box passes approximate a gaussian; the buffer has room for the spread.
void BoxBlur(std::vector<unsigned char>& px, int w, int h, int stride, int radius) {
  if (radius < 1) return;
  std::vector<int> line(std::max(w, h));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      unsigned char* row = px.data() + y * stride;
      for (int x = 0; x < w; ++x) line[x] = row[x];
      int sum = 0, n = 2 * radius + 1;
      for (int x = -radius; x <= radius; ++x) sum += (x >= 0 && x < w) ? line[x] : 0;
      for (int x = 0; x < w; ++x) {
        row[x] = static_cast<unsigned char>(sum / n);
        int out = x - radius, in = x + radius + 1;
        sum += (in < w ? line[in] : 0) - (out >= 0 ? line[out] : 0);
      }
    }
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < h; ++y) line[y] = px[y * stride + x];
      int sum = 0, n = 2 * radius + 1;
      for (int y = -radius; y <= radius; ++y) sum += (y >= 0 && y < h) ? line[y] : 0;
      for (int y = 0; y < h; ++y) {
        px[y * stride + x] = static_cast<unsigned char>(sum / n);
        int out = y - radius, in = y + radius + 1;
        sum += (in < h ? line[in] : 0) - (out >= 0 ? line[out] : 0);
      }
    }
  }
}

}  // namespace

std::shared_ptr<FontFace> FontFace::FromFile(const std::string& path) {
  std::vector<unsigned char> data;
  if (!iplug::ReadBundleResource(path, data)) return nullptr;
  return FromMemory(std::move(data));
}

std::shared_ptr<FontFace> FontFace::FromMemory(std::vector<unsigned char> data) {
  if (data.size() < 12) return nullptr;
  std::shared_ptr<FontFace> face(new FontFace());
  face->mImpl = std::make_unique<Impl>();
  face->mImpl->data = std::move(data);
  int offset = stbtt_GetFontOffsetForIndex(face->mImpl->data.data(), 0);
  if (offset < 0 || !stbtt_InitFont(&face->mImpl->info, face->mImpl->data.data(), offset)) return nullptr;
  stbtt_GetFontVMetrics(&face->mImpl->info, &face->mImpl->ascent, &face->mImpl->descent, &face->mImpl->lineGap);
  return face;
}

FontFace::~FontFace() = default;

float FontFace::Ascent(float size) const {
  return mImpl->ascent * stbtt_ScaleForPixelHeight(&mImpl->info, size);
}

float FontFace::Descent(float size) const {
  return mImpl->descent * stbtt_ScaleForPixelHeight(&mImpl->info, size);
}

float FontFace::BaselineFor(float y, float size, ETextV v) const {
  switch (v) {
    case ETextV::Top: return y + Ascent(size);
    case ETextV::Middle: return y + 0.5f * (Ascent(size) + Descent(size));
    case ETextV::Bottom: return y + Descent(size);
    default: return y;
  }
}

float FontFace::MeasureWidth(std::string_view s, float size) const {
  float scale = stbtt_ScaleForPixelHeight(&mImpl->info, size);
  float w = 0.f;
  int prev = 0;
  for (size_t i = 0; i < s.size();) {
    int cp = NextCodepoint(s, i);
    int adv = 0, lsb = 0;
    stbtt_GetCodepointHMetrics(&mImpl->info, cp, &adv, &lsb);
    if (prev) w += stbtt_GetCodepointKernAdvance(&mImpl->info, prev, cp) * scale;
    w += adv * scale;
    prev = cp;
  }
  return w;
}

void FontFace::Render(cairo_t* cr, std::string_view s, double x, double y, float size, ETextH h, ETextV v, double r,
                      double g, double b, double a, float blur) const {
  if (s.empty() || size <= 0.f || a <= 0.0) return;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double devScale = std::sqrt(m.xx * m.xx + m.yx * m.yx);
  if (!(devScale > 0.0)) return;

  double width = MeasureWidth(s, size);
  double ax = x - (h == ETextH::Center ? 0.5 * width : h == ETextH::Right ? width : 0.0);
  double baseline = BaselineFor(static_cast<float>(y), size, v);
  double devX = ax, devY = baseline;
  cairo_user_to_device(cr, &devX, &devY);

  float px = static_cast<float>(size * devScale);
  float scale = stbtt_ScaleForPixelHeight(&mImpl->info, px);
  int blurRadius = blur > 0.f ? std::max(1, static_cast<int>(std::lround(blur * devScale * 0.5))) : 0;
  int pad = 2 + 3 * blurRadius;
  int asc = static_cast<int>(std::ceil(mImpl->ascent * scale));
  int desc = static_cast<int>(std::ceil(-mImpl->descent * scale));
  int bw = static_cast<int>(std::ceil(width * devScale)) + 2 * pad + 4;
  int bh = asc + desc + 2 * pad + 2;
  if (bw <= 0 || bh <= 0 || bw > 16384 || bh > 16384) return;
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, bw);
  std::vector<unsigned char>& buf = mImpl->scratch;
  buf.assign(static_cast<size_t>(stride) * bh, 0);

  double fracX = devX - std::floor(devX);
  double penX = pad + fracX;
  int baseRow = pad + asc;
  int prev = 0;
  for (size_t i = 0; i < s.size();) {
    int cp = NextCodepoint(s, i);
    if (prev) penX += stbtt_GetCodepointKernAdvance(&mImpl->info, prev, cp) * scale;
    int adv = 0, lsb = 0;
    stbtt_GetCodepointHMetrics(&mImpl->info, cp, &adv, &lsb);
    // The pen to the nearest step of a pixel; a step past the last is the next pixel.
    const long steps = std::lround(penX * kShiftSteps);
    const int gx = static_cast<int>(steps / kShiftSteps);
    const Impl::Glyph& glyph = mImpl->glyph(cp, scale, static_cast<int>(steps % kShiftSteps));
    for (int row = 0; row < glyph.h; ++row) {
      int ty = baseRow + glyph.y0 + row;
      if (ty < 0 || ty >= bh) continue;
      const unsigned char* from = glyph.coverage.data() + static_cast<size_t>(row) * glyph.w;
      unsigned char* to = buf.data() + static_cast<size_t>(ty) * stride;
      for (int col = 0; col < glyph.w; ++col) {
        int tx = gx + glyph.x0 + col;
        if (tx < 0 || tx >= bw) continue;
        to[tx] = static_cast<unsigned char>(std::min(255, to[tx] + from[col]));
      }
    }
    penX += adv * scale;
    prev = cp;
  }
  BoxBlur(buf, bw, bh, stride, blurRadius);

  cairo_surface_t* mask = cairo_image_surface_create_for_data(buf.data(), CAIRO_FORMAT_A8, bw, bh, stride);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_mask_surface(cr, mask, std::floor(devX) - pad, std::round(devY) - baseRow);
  cairo_restore(cr);
  cairo_surface_destroy(mask);
}

}  // namespace igraphics
}  // namespace iplug
