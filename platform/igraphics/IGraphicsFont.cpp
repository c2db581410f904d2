#include "IGraphicsFont.h"

#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "IPlugPaths.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

namespace iplug {
namespace igraphics {

namespace {

// The bytes of a font file: the bundle's own fonts read into memory, system
// fonts mapped (a font with every CJK character is tens of megabytes; the
// mapping shares the pages with every other process that uses it).
class FontBytes {
 public:
  explicit FontBytes(std::vector<unsigned char> data) : mOwned(std::move(data)) {}
  FontBytes(void* map, size_t size) : mMap(map), mMapSize(size) {}
  ~FontBytes() {
    if (mMap) munmap(mMap, mMapSize);
  }
  FontBytes(const FontBytes&) = delete;
  FontBytes& operator=(const FontBytes&) = delete;
  const unsigned char* data() const { return mMap ? static_cast<const unsigned char*>(mMap) : mOwned.data(); }
  size_t size() const { return mMap ? mMapSize : mOwned.size(); }

  static std::shared_ptr<const FontBytes> Map(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size >= 12) map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return nullptr;
    return std::make_shared<const FontBytes>(map, static_cast<size_t>(st.st_size));
  }

 private:
  std::vector<unsigned char> mOwned;
  void* mMap = nullptr;
  size_t mMapSize = 0;
};

// The start of face number index of a font file (a collection holds several), or -1.
int FaceOffset(const FontBytes& bytes, int index) {
  if (bytes.size() < 12) return -1;
  const int count = stbtt_GetNumberOfFonts(bytes.data());
  if (index < 0 || (count > 0 && index >= count)) return -1;
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), index);
  return offset >= 0 && static_cast<size_t>(offset) + 12 <= bytes.size() ? offset : -1;
}

// A system font that has a character, found through fontconfig.
struct SystemFace {
  std::shared_ptr<const FontBytes> bytes;
  int offset = -1;
};

// The system fonts that stand in for characters the editor's own fonts lack,
// shared by every face of the process. Each character is looked up once; a
// character that a font found earlier has goes to that font without asking
// fontconfig, so a run of CJK text asks once, not once per character.
class SystemFonts {
 public:
  static SystemFonts& Get() {
    static SystemFonts fonts;
    return fonts;
  }
  ~SystemFonts() {
    if (mConfig) FcConfigDestroy(mConfig);
  }

  SystemFace For(int cp) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mByCodepoint.find(cp);
    if (it == mByCodepoint.end()) it = mByCodepoint.emplace(cp, Find(cp)).first;
    return it->second < 0 ? SystemFace{} : SystemFace{mFonts[static_cast<size_t>(it->second)].bytes,
                                                      mFonts[static_cast<size_t>(it->second)].offset};
  }

 private:
  struct Known {
    std::string file;
    int index = 0;
    std::shared_ptr<const FontBytes> bytes;
    int offset = -1;
    stbtt_fontinfo info{};
  };

  SystemFonts() = default;

  int Find(int cp) {
    for (size_t i = 0; i < mFonts.size(); ++i)
      if (stbtt_FindGlyphIndex(&mFonts[i].info, cp) != 0) return static_cast<int>(i);
    if (!mConfigTried) {
      mConfigTried = true;
      // A configuration of our own, so that the host's is never changed or freed.
      mConfig = FcInitLoadConfigAndFonts();
    }
    if (!mConfig) return -1;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    if (!pattern || !wanted) {
      if (pattern) FcPatternDestroy(pattern);
      if (wanted) FcCharSetDestroy(wanted);
      return -1;
    }
    FcCharSetAddChar(wanted, static_cast<FcChar32>(cp));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddBool(pattern, FC_COLOR, FcFalse);  // colour bitmaps are not drawn here
    FcConfigSubstitute(mConfig, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(mConfig, pattern, FcFalse, nullptr, &result);
    int found = -1;
    // The best match that has the character and that stb_truetype can read wins.
    for (int k = 0; sorted && k < sorted->nfont && k < kMaxCandidates && found < 0; ++k) {
      FcPattern* font = sorted->fonts[k];
      FcCharSet* has = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, cp)) continue;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      found = Load(reinterpret_cast<const char*>(file), index & 0xFFFF, cp);
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return found;
  }

  // Index of the font in mFonts once it is read and has the character, else -1.
  int Load(const char* file, int index, int cp) {
    for (size_t i = 0; i < mFonts.size(); ++i)
      if (mFonts[i].file == file && mFonts[i].index == index) return -1;  // known, and it lacks cp
    for (const auto& [f, i] : mUnreadable)
      if (f == file && i == index) return -1;
    if (int found = Read(file, index, cp); found != -2) return found;
    mUnreadable.emplace_back(file, index);
    return -1;
  }

  // As Load, for a font not tried before: -2 when it cannot be read.
  int Read(const char* file, int index, int cp) {
    Known k;
    k.file = file;
    k.index = index;
    k.bytes = FontBytes::Map(file);
    if (!k.bytes) return -2;
    k.offset = FaceOffset(*k.bytes, index);
    if (k.offset < 0 || !stbtt_InitFont(&k.info, k.bytes->data(), k.offset)) return -2;
    mFonts.push_back(std::move(k));
    if (stbtt_FindGlyphIndex(&mFonts.back().info, cp) == 0) return -1;
    return static_cast<int>(mFonts.size() - 1);
  }

  static constexpr int kMaxCandidates = 32;
  std::mutex mMutex;
  bool mConfigTried = false;
  FcConfig* mConfig = nullptr;
  std::vector<Known> mFonts;
  std::vector<std::pair<std::string, int>> mUnreadable;
  std::unordered_map<int, int> mByCodepoint;
};

}  // namespace

struct FontFace::Impl {
  std::shared_ptr<const FontBytes> bytes;
  stbtt_fontinfo info{};
  int ascent = 0, descent = 0, lineGap = 0;
  int boxX0 = 0, boxX1 = 0;  // the widest any glyph reaches left and right of its pen, font units
  bool fallbackAllowed = true;

  // Rasterised glyphs by glyph index, pixel scale and sub-pixel shift: the
  // same texts are drawn at the same places frame after frame. A face is
  // drawn from one thread at a time, like the graphics context that loaded it.
  struct Glyph {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<unsigned char> coverage;
  };
  std::unordered_map<uint64_t, Glyph> glyphs;
  std::vector<unsigned char> scratch;  // the run being composed

  // Characters this face lacks, by code point: the face that draws them
  // instead (one of fallbacks), or null when no font has them.
  std::unordered_map<int, Impl*> fallbackFor;
  std::vector<std::shared_ptr<FontFace>> fallbacks;

  // One placed glyph of a run.
  struct Placed {
    Impl* face;
    int glyph;
    float scale;
    double pen;
  };
  std::vector<Placed> placed;

  bool init(std::shared_ptr<const FontBytes> b, int offset);
  const Glyph& glyph(int index, float scale, int shiftStep);
  // The face that draws cp and the glyph there: this face when it has it, else
  // a system font that has it, else this face's missing-glyph box.
  std::pair<Impl*, int> resolve(int cp);
  // Lays out a run at a pixel height, calling visit(face, glyph, scale, pen)
  // for each character; returns the advance of the whole run. Measuring and
  // drawing both go through it, so they agree whichever fonts a run takes.
  template <class Visit>
  double walk(std::string_view s, float pixelHeight, Visit&& visit);
};

namespace {
// Sub-pixel pen positions are kept to this many steps a pixel.
constexpr int kShiftSteps = 16;
// Enough for every text of an editor at a few sizes; beyond it the cache starts over.
constexpr size_t kMaxGlyphs = 8192;
// The widest mask a run draws at once, in pixels: more than any screen shows.
constexpr int kMaxMaskSide = 16384;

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

bool FontFace::Impl::init(std::shared_ptr<const FontBytes> b, int offset) {
  bytes = std::move(b);
  if (!bytes || offset < 0 || !stbtt_InitFont(&info, bytes->data(), offset)) return false;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
  int y0 = 0, y1 = 0;
  stbtt_GetFontBoundingBox(&info, &boxX0, &y0, &boxX1, &y1);
  return true;
}

const FontFace::Impl::Glyph& FontFace::Impl::glyph(int index, float scale, int shiftStep) {
  uint32_t scaleBits;
  std::memcpy(&scaleBits, &scale, sizeof scaleBits);
  const uint64_t key = (static_cast<uint64_t>(scaleBits) << 32) | (static_cast<uint64_t>(shiftStep) << 24) |
                       (static_cast<uint32_t>(index) & 0xFFFFFFu);
  auto it = glyphs.find(key);
  if (it != glyphs.end()) return it->second;
  if (glyphs.size() >= kMaxGlyphs) glyphs.clear();
  Glyph g;
  const float shift = static_cast<float>(shiftStep) / kShiftSteps;
  int x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBoxSubpixel(&info, index, scale, scale, shift, 0.f, &g.x0, &g.y0, &x1, &y1);
  g.w = std::max(0, x1 - g.x0);
  g.h = std::max(0, y1 - g.y0);
  if (g.w > 0 && g.h > 0) {
    g.coverage.assign(static_cast<size_t>(g.w) * g.h, 0);
    stbtt_MakeGlyphBitmapSubpixel(&info, g.coverage.data(), g.w, g.h, g.w, scale, scale, shift, 0.f, index);
  }
  return glyphs.emplace(key, std::move(g)).first->second;
}

std::pair<FontFace::Impl*, int> FontFace::Impl::resolve(int cp) {
  const int own = stbtt_FindGlyphIndex(&info, cp);
  // Control characters have no picture in any font; they keep this face's answer.
  if (own != 0 || !fallbackAllowed || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return {this, own};
  auto it = fallbackFor.find(cp);
  if (it == fallbackFor.end()) {
    Impl* face = nullptr;
    const SystemFace system = SystemFonts::Get().For(cp);
    if (system.bytes) {
      for (const auto& f : fallbacks)
        if (f->mImpl->bytes == system.bytes && f->mImpl->info.fontstart == system.offset) face = f->mImpl.get();
      if (!face) {
        std::shared_ptr<FontFace> made(new FontFace());
        made->mImpl = std::make_unique<Impl>();
        made->mImpl->fallbackAllowed = false;
        if (made->mImpl->init(system.bytes, system.offset)) {
          face = made->mImpl.get();
          fallbacks.push_back(std::move(made));
        }
      }
    }
    it = fallbackFor.emplace(cp, face).first;
  }
  if (!it->second) return {this, own};
  return {it->second, stbtt_FindGlyphIndex(&it->second->info, cp)};
}

template <class Visit>
double FontFace::Impl::walk(std::string_view s, float pixelHeight, Visit&& visit) {
  double pen = 0.0;
  const Impl* prevFace = nullptr;
  int prevGlyph = 0;
  for (size_t i = 0; i < s.size();) {
    const auto [face, index] = resolve(NextCodepoint(s, i));
    const float scale = stbtt_ScaleForPixelHeight(&face->info, pixelHeight);
    // Kerning pairs live inside one font.
    if (face == prevFace && prevGlyph) pen += stbtt_GetGlyphKernAdvance(&face->info, prevGlyph, index) * scale;
    int adv = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&face->info, index, &adv, &lsb);
    visit(face, index, scale, pen);
    pen += adv * scale;
    prevFace = face;
    prevGlyph = index;
  }
  return pen;
}

std::shared_ptr<FontFace> FontFace::FromFile(const std::string& path) {
  std::vector<unsigned char> data;
  if (!iplug::ReadBundleResource(path, data)) return nullptr;
  return FromMemory(std::move(data));
}

std::shared_ptr<FontFace> FontFace::FromMemory(std::vector<unsigned char> data) {
  if (data.size() < 12) return nullptr;
  auto bytes = std::make_shared<const FontBytes>(std::move(data));
  std::shared_ptr<FontFace> face(new FontFace());
  face->mImpl = std::make_unique<Impl>();
  if (!face->mImpl->init(bytes, FaceOffset(*bytes, 0))) return nullptr;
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
  return static_cast<float>(mImpl->walk(s, size, [](Impl*, int, float, double) {}));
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

  // Where the run lies on the device, whichever fonts it takes.
  const float px = static_cast<float>(size * devScale);
  std::vector<Impl::Placed>& placed = mImpl->placed;
  placed.clear();
  double ascPx = 0.0, descPx = 0.0;
  mImpl->walk(s, px, [&](Impl* face, int index, float scale, double pen) {
    placed.push_back({face, index, scale, pen});
    ascPx = std::max(ascPx, face->ascent * static_cast<double>(scale));
    descPx = std::max(descPx, -face->descent * static_cast<double>(scale));
  });
  int blurRadius = blur > 0.f ? std::max(1, static_cast<int>(std::lround(blur * devScale * 0.5))) : 0;
  int pad = 2 + 3 * blurRadius;
  int asc = static_cast<int>(std::ceil(ascPx));
  int desc = static_cast<int>(std::ceil(descPx));
  const double runLeft = std::floor(devX) - pad, runTop = std::round(devY) - (pad + asc);
  const double runRight = runLeft + std::ceil(width * devScale) + 2 * pad + 4;
  const double runBottom = runTop + asc + desc + 2 * pad + 2;

  // Only the part that can show inside the clip is composed, widened by what
  // the blur carries in from beyond its edges: a run may be far wider than
  // anything a screen shows.
  double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  {
    double xs[4] = {cx0, cx1, cx0, cx1}, ys[4] = {cy0, cy0, cy1, cy1};
    for (int k = 0; k < 4; ++k) cairo_user_to_device(cr, &xs[k], &ys[k]);
    cx0 = std::min({xs[0], xs[1], xs[2], xs[3]});
    cx1 = std::max({xs[0], xs[1], xs[2], xs[3]});
    cy0 = std::min({ys[0], ys[1], ys[2], ys[3]});
    cy1 = std::max({ys[0], ys[1], ys[2], ys[3]});
  }
  const int reach = 3 * blurRadius + 1;
  const double left = std::max(runLeft, std::floor(cx0) - reach);
  const double top = std::max(runTop, std::floor(cy0) - reach);
  const double right = std::min({runRight, std::ceil(cx1) + reach, left + kMaxMaskSide});
  const double bottom = std::min({runBottom, std::ceil(cy1) + reach, top + kMaxMaskSide});
  if (!(right > left) || !(bottom > top)) return;
  const int bw = static_cast<int>(right - left), bh = static_cast<int>(bottom - top);
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, bw);
  std::vector<unsigned char>& buf = mImpl->scratch;
  buf.assign(static_cast<size_t>(stride) * bh, 0);

  const int baseRow = static_cast<int>(std::round(devY) - top);
  for (const Impl::Placed& p : placed) {
    const double penX = devX + p.pen - left;
    // Glyphs wholly outside the mask are not rasterised at all.
    if (penX + p.face->boxX1 * static_cast<double>(p.scale) + 2 < 0 ||
        penX + p.face->boxX0 * static_cast<double>(p.scale) - 2 > bw)
      continue;
    // The pen to the nearest step of a pixel; a step past the last is the next pixel.
    const long steps = std::lround(std::floor(penX * kShiftSteps + 0.5));
    const long whole = steps >= 0 ? steps / kShiftSteps : -((-steps + kShiftSteps - 1) / kShiftSteps);
    const int gx = static_cast<int>(whole);
    const int shift = static_cast<int>(steps - whole * kShiftSteps);
    const Impl::Glyph& glyph = p.face->glyph(p.glyph, p.scale, shift);
    for (int row = 0; row < glyph.h; ++row) {
      int ty = baseRow + glyph.y0 + row;
      if (ty < 0 || ty >= bh) continue;
      const unsigned char* from = glyph.coverage.data() + static_cast<size_t>(row) * glyph.w;
      unsigned char* to = buf.data() + static_cast<size_t>(ty) * stride;
      const int c0 = std::max(0, -(gx + glyph.x0)), c1 = std::min(glyph.w, bw - (gx + glyph.x0));
      for (int col = c0; col < c1; ++col) {
        unsigned char& t = to[gx + glyph.x0 + col];
        t = static_cast<unsigned char>(std::min(255, t + from[col]));
      }
    }
  }
  BoxBlur(buf, bw, bh, stride, blurRadius);

  cairo_surface_t* mask = cairo_image_surface_create_for_data(buf.data(), CAIRO_FORMAT_A8, bw, bh, stride);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_mask_surface(cr, mask, left, top);
  cairo_restore(cr);
  cairo_surface_destroy(mask);
}

}  // namespace igraphics
}  // namespace iplug
