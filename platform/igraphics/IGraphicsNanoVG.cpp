#include "IGraphicsNanoVG.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "IGraphics.h"
#include "NanoVGContext.h"

using iplug::igraphics::ETextH;
using iplug::igraphics::ETextV;

NVGcontext::NVGcontext(iplug::igraphics::IGraphics& graphics) : g(graphics) {
  state.strokePaint.innerColor = nvgRGBAf(0, 0, 0, 1);
  state.fillPaint.innerColor = nvgRGBAf(1, 1, 1, 1);
}

namespace {

cairo_t* Cr(NVGcontext* ctx) { return ctx ? ctx->g.GetCairo() : nullptr; }

float Clamp01(float v) { return std::clamp(v, 0.f, 1.f); }

cairo_operator_t ToOperator(int op) {
  switch (op) {
    case NVG_SOURCE_IN: return CAIRO_OPERATOR_IN;
    case NVG_SOURCE_OUT: return CAIRO_OPERATOR_OUT;
    case NVG_ATOP: return CAIRO_OPERATOR_ATOP;
    case NVG_DESTINATION_OVER: return CAIRO_OPERATOR_DEST_OVER;
    case NVG_DESTINATION_IN: return CAIRO_OPERATOR_DEST_IN;
    case NVG_DESTINATION_OUT: return CAIRO_OPERATOR_DEST_OUT;
    case NVG_DESTINATION_ATOP: return CAIRO_OPERATOR_DEST_ATOP;
    case NVG_LIGHTER: return CAIRO_OPERATOR_ADD;
    case NVG_COPY: return CAIRO_OPERATOR_SOURCE;
    case NVG_XOR: return CAIRO_OPERATOR_XOR;
    default: return CAIRO_OPERATOR_OVER;
  }
}

void AddStop(cairo_pattern_t* p, double offset, const NVGcolor& c, float alpha) {
  cairo_pattern_add_color_stop_rgba(p, offset, Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(c.a) * alpha);
}

// Sets the paint as cairo's source; the caller restores nothing since the
// source is replaced before every fill or stroke.
void SetPaint(cairo_t* cr, const NVGpaint& paint, float alpha) {
  if (paint.kind == NVG_PAINT_COLOR) {
    const NVGcolor& c = paint.innerColor;
    cairo_set_source_rgba(cr, Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(c.a) * alpha);
    return;
  }
  cairo_pattern_t* p = paint.kind == NVG_PAINT_LINEAR
                           ? cairo_pattern_create_linear(paint.x1, paint.y1, paint.x2, paint.y2)
                           : cairo_pattern_create_radial(paint.x1, paint.y1, paint.inner, paint.x1, paint.y1, paint.outer);
  AddStop(p, 0.0, paint.innerColor, alpha);
  AddStop(p, 1.0, paint.outerColor, alpha);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

}  // namespace

NVGcolor nvgRGBAf(float r, float g, float b, float a) { return NVGcolor{r, g, b, a}; }
NVGcolor nvgRGBA(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
  return NVGcolor{r / 255.f, g / 255.f, b / 255.f, a / 255.f};
}
NVGcolor nvgRGBf(float r, float g, float b) { return NVGcolor{r, g, b, 1.f}; }
NVGcolor nvgRGB(unsigned char r, unsigned char g, unsigned char b) { return nvgRGBA(r, g, b, 255); }

void nvgSave(NVGcontext* ctx) {
  if (!ctx) return;
  ctx->stack.push_back(ctx->state);
  cairo_save(Cr(ctx));
}

void nvgRestore(NVGcontext* ctx) {
  if (!ctx || ctx->stack.empty()) return;
  ctx->state = ctx->stack.back();
  ctx->stack.pop_back();
  cairo_restore(Cr(ctx));
}

void nvgReset(NVGcontext* ctx) {
  if (ctx) ctx->state = NVGcontext(ctx->g).state;
}

void nvgIntersectScissor(NVGcontext* ctx, float x, float y, float w, float h) {
  cairo_t* cr = Cr(ctx);
  if (!cr) return;
  // Clipping consumes the current path, so keep it aside.
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, std::max(0.f, w), std::max(0.f, h));
  cairo_clip(cr);
  cairo_append_path(cr, path);
  cairo_path_destroy(path);
}

// A scissor can only narrow the frame's own clip; callers pair it with save and restore.
void nvgScissor(NVGcontext* ctx, float x, float y, float w, float h) { nvgIntersectScissor(ctx, x, y, w, h); }
void nvgResetScissor(NVGcontext* ctx) { (void)ctx; }

void nvgGlobalCompositeOperation(NVGcontext* ctx, int op) {
  if (ctx) ctx->state.composite = op;
}
void nvgGlobalAlpha(NVGcontext* ctx, float alpha) {
  if (ctx) ctx->state.alpha = Clamp01(alpha);
}

void nvgBeginPath(NVGcontext* ctx) {
  if (auto* cr = Cr(ctx)) cairo_new_path(cr);
}
void nvgMoveTo(NVGcontext* ctx, float x, float y) {
  if (auto* cr = Cr(ctx)) cairo_move_to(cr, x, y);
}
void nvgLineTo(NVGcontext* ctx, float x, float y) {
  if (auto* cr = Cr(ctx)) cairo_line_to(cr, x, y);
}
void nvgBezierTo(NVGcontext* ctx, float c1x, float c1y, float c2x, float c2y, float x, float y) {
  if (auto* cr = Cr(ctx)) cairo_curve_to(cr, c1x, c1y, c2x, c2y, x, y);
}
void nvgClosePath(NVGcontext* ctx) {
  if (auto* cr = Cr(ctx)) cairo_close_path(cr);
}
void nvgRect(NVGcontext* ctx, float x, float y, float w, float h) {
  if (auto* cr = Cr(ctx)) cairo_rectangle(cr, x, y, w, h);
}
void nvgRoundedRect(NVGcontext* ctx, float x, float y, float w, float h, float r) {
  cairo_t* cr = Cr(ctx);
  if (!cr) return;
  r = std::min({r, 0.5f * std::abs(w), 0.5f * std::abs(h)});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}
void nvgCircle(NVGcontext* ctx, float cx, float cy, float r) {
  cairo_t* cr = Cr(ctx);
  if (!cr) return;
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_close_path(cr);
}
void nvgEllipse(NVGcontext* ctx, float cx, float cy, float rx, float ry) {
  cairo_t* cr = Cr(ctx);
  if (!cr || rx <= 0.f || ry <= 0.f) return;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}

void nvgStrokeWidth(NVGcontext* ctx, float width) {
  if (ctx) ctx->state.strokeWidth = width;
}
void nvgLineCap(NVGcontext* ctx, int cap) {
  if (ctx) ctx->state.lineCap = cap;
}
void nvgLineJoin(NVGcontext* ctx, int join) {
  if (ctx) ctx->state.lineJoin = join;
}
void nvgStrokeColor(NVGcontext* ctx, NVGcolor color) {
  if (!ctx) return;
  ctx->state.strokePaint = NVGpaint();
  ctx->state.strokePaint.innerColor = color;
}
void nvgStrokePaint(NVGcontext* ctx, NVGpaint paint) {
  if (ctx) ctx->state.strokePaint = paint;
}
void nvgFillColor(NVGcontext* ctx, NVGcolor color) {
  if (!ctx) return;
  ctx->state.fillPaint = NVGpaint();
  ctx->state.fillPaint.innerColor = color;
}
void nvgFillPaint(NVGcontext* ctx, NVGpaint paint) {
  if (ctx) ctx->state.fillPaint = paint;
}

void nvgFill(NVGcontext* ctx) {
  cairo_t* cr = Cr(ctx);
  if (!cr) return;
  cairo_save(cr);
  cairo_set_operator(cr, ToOperator(ctx->state.composite));
  SetPaint(cr, ctx->state.fillPaint, ctx->state.alpha);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill_preserve(cr);
  cairo_restore(cr);
}

namespace {

// Keeps the points of a polyline that are needed to stay within tol of it
// (Douglas-Peucker); keep[i] is set for those.
void MarkNeeded(const double* xs, const double* ys, size_t first, size_t last, double tol2, std::vector<bool>& keep,
                std::vector<std::pair<size_t, size_t>>& todo) {
  todo.clear();
  todo.emplace_back(first, last);
  while (!todo.empty()) {
    auto [a, b] = todo.back();
    todo.pop_back();
    if (b <= a + 1) continue;
    const double ax = xs[a], ay = ys[a];
    const double dx = xs[b] - ax, dy = ys[b] - ay;
    const double len2 = dx * dx + dy * dy;
    double worst = -1;
    size_t at = a;
    for (size_t i = a + 1; i < b; ++i) {
      const double px = xs[i] - ax, py = ys[i] - ay;
      double d2;
      if (len2 <= 0) {
        d2 = px * px + py * py;
      } else {
        const double t = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
        const double ex = px - t * dx, ey = py - t * dy;
        d2 = ex * ex + ey * ey;
      }
      if (d2 > worst) {
        worst = d2;
        at = i;
      }
    }
    if (worst > tol2) {
      keep[at] = true;
      todo.emplace_back(a, at);
      todo.emplace_back(at, b);
    }
  }
}

// Drops the points of a polyline that lie within sqrt(tol2) of the rest.
void Thin(std::vector<double>& xs, std::vector<double>& ys, double tol2) {
  if (xs.size() < 3) return;
  static thread_local std::vector<bool> keep;
  static thread_local std::vector<std::pair<size_t, size_t>> todo;
  keep.assign(xs.size(), false);
  keep.front() = keep.back() = true;
  MarkNeeded(xs.data(), ys.data(), 0, xs.size() - 1, tol2, keep, todo);
  size_t n = 0;
  for (size_t i = 0; i < xs.size(); ++i)
    if (keep[i]) {
      xs[n] = xs[i];
      ys[n++] = ys[i];
    }
  xs.resize(n);
  ys.resize(n);
}

// Long polylines (a response curve or a spectrum: hundreds of points a
// pixel or two apart) cost the rasteriser far more than the picture needs.
// Replaces the current path by one without the points that lie within a
// twentieth of a device pixel of the rest; returns the original to put back,
// or null when the path was left alone (short, or holding curves).
cairo_path_t* SimplifyPolylines(cairo_t* cr) {
  cairo_path_t* path = cairo_copy_path(cr);
  if (!path || path->status != CAIRO_STATUS_SUCCESS || path->num_data < 64) {
    cairo_path_destroy(path);
    return nullptr;
  }
  std::vector<std::vector<double>> runX, runY;  // one list of points per sub-path
  std::vector<bool> closed;
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t& h = path->data[i];
    if (h.header.type == CAIRO_PATH_CURVE_TO) {
      cairo_path_destroy(path);
      return nullptr;
    }
    if (h.header.type == CAIRO_PATH_MOVE_TO || runX.empty()) {
      runX.emplace_back();
      runY.emplace_back();
      closed.push_back(false);
    }
    if (h.header.type == CAIRO_PATH_CLOSE_PATH) {
      closed.back() = true;
    } else {
      runX.back().push_back(path->data[i + 1].point.x);
      runY.back().push_back(path->data[i + 1].point.y);
    }
  }
  double ux = 0.05, uy = 0.0;
  cairo_device_to_user_distance(cr, &ux, &uy);
  cairo_new_path(cr);
  for (size_t r = 0; r < runX.size(); ++r) {
    if (runX[r].empty()) continue;
    Thin(runX[r], runY[r], ux * ux + uy * uy);
    cairo_move_to(cr, runX[r][0], runY[r][0]);
    for (size_t i = 1; i < runX[r].size(); ++i) cairo_line_to(cr, runX[r][i], runY[r][i]);
    if (closed[r]) cairo_close_path(cr);
  }
  return path;
}

// The distance field is kept in blocks of this many pixels of a row; only
// the blocks near the line are filled and drawn.
constexpr int kFieldBlock = 32;

// A half-plane a x + b y + c >= 0 in device pixels, (a, b) of length 1.
struct HalfPlane {
  double a, b, c;
};

// Writes into the distance field (origin at device pixel ox, oy, w floats a
// row) the distance of each pixel centre inside the region that the
// half-planes and the box bound from the segment A to B (a point when they
// coincide), where it is nearer than what the pixel holds. Regions may
// overlap, and the region is widened by a pixel, which is harmless: every
// pixel only ever gets its true distance to a piece of the line.
void CoverRegion(NVGcontext::StrokeField& field, double ax, double ay, double bx, double by, double boxL, double boxT,
                 double boxR, double boxB, const HalfPlane* planes, int nPlanes) {
  const int ox = field.ox, oy = field.oy, w = field.w, h = field.h;
  // Whole pixels below v; far-off values are held to a range an int can take.
  auto floorInt = [](double v) {
    v = std::clamp(v, -1e7, 1e7);
    const int i = static_cast<int>(v);
    return i > v ? i - 1 : i;
  };
  const int x0 = std::max(0, floorInt(boxL) - ox);
  const int x1 = std::min(w - 1, floorInt(boxR) + 1 - ox);
  const int y0 = std::max(0, floorInt(boxT) - oy);
  const int y1 = std::min(h - 1, floorInt(boxB) + 1 - oy);
  if (x0 > x1 || y0 > y1) return;
  const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy);
  const float inv = len2 > 0 ? static_cast<float>(1.0 / len2) : 0.f;
  const float startX = static_cast<float>(ox + 0.5 - ax);
  // Each half-plane bounds the columns of a row from one side, at an x that
  // moves by a fixed step from row to row (widened by one pixel).
  double lowAt[4], lowStep[4], highAt[4], highStep[4];
  int nLow = 0, nHigh = 0, nRowPlanes = 0;
  const HalfPlane* rowPlanes[4];
  const double firstY = y0 + oy + 0.5;
  for (int k = 0; k < nPlanes && k < 4; ++k) {
    const HalfPlane& hp = planes[k];
    if (std::fabs(hp.a) < 1e-9) {
      rowPlanes[nRowPlanes++] = &hp;  // bounds the rows only
      continue;
    }
    const double at = -(hp.b * firstY + hp.c + 1.0) / hp.a - ox - 0.5, step = -hp.b / hp.a;
    if (hp.a > 0) {
      lowAt[nLow] = at;
      lowStep[nLow++] = step;
    } else {
      highAt[nHigh] = at;
      highStep[nHigh++] = step;
    }
  }
  for (int row = y0; row <= y1; ++row) {
    const double yc = row + oy + 0.5;
    bool rowOk = true;
    for (int k = 0; k < nRowPlanes; ++k) rowOk = rowOk && rowPlanes[k]->b * yc + rowPlanes[k]->c + 1.0 >= 0;
    int lo = x0, hi = x1;
    const double dRow = row - y0;
    for (int k = 0; k < nLow; ++k) lo = std::max(lo, floorInt(lowAt[k] + lowStep[k] * dRow));
    for (int k = 0; k < nHigh; ++k) hi = std::min(hi, floorInt(highAt[k] + highStep[k] * dRow) + 1);
    if (!rowOk || lo > hi) continue;
    const float qy = static_cast<float>(yc - ay);
    // Branch-free, so that the compiler can work on several pixels at once.
    const int first = static_cast<int>(lo), count = static_cast<int>(hi) - first + 1;
    // Each row holds distances only in the blocks its regions have reached.
    float* base = field.dist.data() + static_cast<size_t>(row) * w;
    unsigned char* touched = field.touched.data() + static_cast<size_t>(row) * field.blocks;
    for (int b = first / kFieldBlock; b <= hi / kFieldBlock; ++b)
      if (!touched[b]) {
        touched[b] = 1;
        std::fill(base + b * kFieldBlock, base + std::min(w, (b + 1) * kFieldBlock), 1e9f);
      }
    float* out = base + first;
    const float qx0 = startX + static_cast<float>(first);
    for (int k = 0; k < count; ++k) {
      const float qx = qx0 + static_cast<float>(k);
      float t = (qx * fdx + qy * fdy) * inv;
      t = t < 0.f ? 0.f : t;
      t = t > 1.f ? 1.f : t;
      const float ex = qx - t * fdx, ey = qy - t * fdy;
      const float d = std::sqrt(ex * ex + ey * ey);
      out[k] = d < out[k] ? d : out[k];
    }
  }
}

// A polyline with round caps and joins is the union of: the band along each
// segment between its two ends, a disc at each end of the line, and at each
// bend the wedge of a disc outside both neighbouring bands. Drawing only
// those regions keeps the work near the line's area, where whole segments
// with round ends would each cover their neighbours' ground many times over.
void CoverPolyline(NVGcontext::StrokeField& field, const double* xs, const double* ys, size_t n, double reach) {
  auto disc = [&](double x, double y, const HalfPlane* planes, int count) {
    CoverRegion(field, x, y, x, y, x - reach, y - reach, x + reach, y + reach, planes, count);
  };
  disc(xs[0], ys[0], nullptr, 0);
  disc(xs[n - 1], ys[n - 1], nullptr, 0);
  for (size_t i = 0; i + 1 < n; ++i) {
    const double ax = xs[i], ay = ys[i], bx = xs[i + 1], by = ys[i + 1];
    const double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
    if (!(len > 0)) continue;
    const double ux = dx / len, uy = dy / len;
    // Across the segment within reach, along it between its ends.
    const HalfPlane band[4] = {{uy, -ux, -(uy * ax - ux * ay) + reach},
                               {-uy, ux, (uy * ax - ux * ay) + reach},
                               {ux, uy, -(ux * ax + uy * ay)},
                               {-ux, -uy, ux * bx + uy * by}};
    CoverRegion(field, ax, ay, bx, by, std::min(ax, bx) - reach, std::min(ay, by) - reach, std::max(ax, bx) + reach,
                std::max(ay, by) + reach, band, 4);
    if (i + 2 < n) {
      // The bend at B: beyond the end of this segment and before the start of the next.
      const double nextLen = std::hypot(xs[i + 2] - bx, ys[i + 2] - by);
      const double nx = (xs[i + 2] - bx) / nextLen, ny = (ys[i + 2] - by) / nextLen;
      // A gentle bend: the wedge lies within the pixel by which both bands
      // reach past their ends, so it is drawn already.
      if (ux * nx + uy * ny > 0 && reach * std::fabs(ux * ny - uy * nx) <= 0.9) continue;
      const HalfPlane wedge[2] = {{ux, uy, -(ux * bx + uy * by)}, {-nx, -ny, nx * bx + ny * by}};
      disc(bx, by, wedge, 2);
    }
  }
}

// Coverage of a pixel by a line of half width r whose centre line lies d
// from the pixel's centre: the overlap of the line's cross-section with it.
inline float LineCoverage(float d, float r) {
  const float near = d - r < -0.5f ? -0.5f : d - r;
  const float far = d + r > 0.5f ? 0.5f : d + r;
  return far - near > 0.f ? far - near : 0.f;
}

using Pass = NVGcontext::StrokeSource;

Pass MakePass(const NVGstrokePass& p, double scale, float globalAlpha) {
  const NVGcolor& c = p.color;
  const float alpha = Clamp01(c.a) * globalAlpha;
  return Pass{static_cast<float>(0.5 * p.width * scale), alpha * 255.f, Clamp01(c.r) * alpha * 255.f,
              Clamp01(c.g) * alpha * 255.f, Clamp01(c.b) * alpha * 255.f, alpha, p.composite};
}

// Draws the passes' coverage straight into the image, one after the other at
// each pixel, source-over or added, within the clip; false when the clip, the
// image or an operator needs cairo. A block of pixels is read and written
// once for all the passes.
bool CompositeStroke(cairo_t* cr, cairo_surface_t* target, const NVGcontext::StrokeField& field, const Pass* passes,
                     int count) {
  for (int k = 0; k < count; ++k)
    if (passes[k].composite != NVG_SOURCE_OVER && passes[k].composite != NVG_LIGHTER) return false;
  if (cairo_get_group_target(cr) != target || cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32) return false;
  double offX = 0, offY = 0;
  cairo_surface_get_device_offset(target, &offX, &offY);
  if (offX != 0 || offY != 0) return false;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cr);
  cairo_restore(cr);
  if (clips->status != CAIRO_STATUS_SUCCESS) {
    cairo_rectangle_list_destroy(clips);
    return false;
  }
  float reach = 0.f;  // no pass reaches a pixel farther than this from the line
  for (int k = 0; k < count; ++k) reach = std::max(reach, passes[k].r + 0.5f);
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  const int tstride = cairo_image_surface_get_stride(target);
  const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
  // One block of a row, unpacked, and the share of each of its pixels inside the clip.
  float pa[kFieldBlock], pr[kFieldBlock], pg[kFieldBlock], pb[kFieldBlock], share[kFieldBlock];
  for (int ci = 0; ci < clips->num_rectangles; ++ci) {
    const cairo_rectangle_t& cl = clips->rectangles[ci];
    const double cl0 = cl.x, cr0 = cl.x + cl.width, ct0 = cl.y, cb0 = cl.y + cl.height;
    const int y0 = std::max({field.oy, 0, static_cast<int>(std::floor(ct0))});
    const int y1 = std::min({field.oy + field.h, th, static_cast<int>(std::ceil(cb0))});
    const int x0 = std::max({field.ox, 0, static_cast<int>(std::floor(cl0))});
    const int x1 = std::min({field.ox + field.w, tw, static_cast<int>(std::ceil(cr0))});  // exclusive
    for (int y = y0; y < y1; ++y) {
      const int row = y - field.oy;
      // A clip edge through a pixel lets part of it through.
      const double rowPart = std::min<double>(y + 1, cb0) - std::max<double>(y, ct0);
      const float* d = field.dist.data() + static_cast<size_t>(row) * field.w - field.ox;
      const unsigned char* touched = field.touched.data() + static_cast<size_t>(row) * field.blocks;
      auto* px = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * tstride);
      const float* nearest = field.blockMin.data() + static_cast<size_t>(row) * field.blocks;
      for (int b = 0; b < field.blocks; ++b) {
        if (!touched[b] || nearest[b] >= reach) continue;  // nothing of this line reaches the block
        const int lo = std::max(x0, field.ox + b * kFieldBlock);
        const int hi = std::min(x1, field.ox + std::min(field.w, (b + 1) * kFieldBlock));  // exclusive
        const int n = hi - lo;
        if (n <= 0) continue;
        for (int k = 0; k < n; ++k) {
          const int x = lo + k;
          share[k] = static_cast<float>(rowPart * std::max(0.0, std::min<double>(x + 1, cr0) - std::max<double>(x, cl0)));
          const uint32_t v = px[x];
          pa[k] = static_cast<float>(v >> 24);
          pr[k] = static_cast<float>((v >> 16) & 255);
          pg[k] = static_cast<float>((v >> 8) & 255);
          pb[k] = static_cast<float>(v & 255);
        }
        const float* dd = d + lo;
        // Branch-free runs, so that the compiler can work on several pixels at once.
        for (int q = 0; q < count; ++q) {
          const Pass& s = passes[q];
          if (nearest[b] >= s.r + 0.5f) continue;
          if (s.composite == NVG_LIGHTER) {
            for (int k = 0; k < n; ++k) {
              const float cov = LineCoverage(dd[k], s.r) * share[k];
              pa[k] = std::min(255.f, pa[k] + s.a * cov);
              pr[k] = std::min(255.f, pr[k] + s.red * cov);
              pg[k] = std::min(255.f, pg[k] + s.green * cov);
              pb[k] = std::min(255.f, pb[k] + s.blue * cov);
            }
          } else {
            for (int k = 0; k < n; ++k) {
              const float cov = LineCoverage(dd[k], s.r) * share[k];
              const float keep = 1.f - s.alpha * cov;
              pa[k] = s.a * cov + pa[k] * keep;
              pr[k] = s.red * cov + pr[k] * keep;
              pg[k] = s.green * cov + pg[k] * keep;
              pb[k] = s.blue * cov + pb[k] * keep;
            }
          }
        }
        auto byte = [](float v) { return static_cast<uint32_t>(std::min(v, 255.f) + 0.5f); };
        for (int k = 0; k < n; ++k)
          px[lo + k] = (byte(pa[k]) << 24) | (byte(pr[k]) << 16) | (byte(pg[k]) << 8) | byte(pb[k]);
      }
    }
  }
  cairo_rectangle_list_destroy(clips);
  cairo_surface_mark_dirty(target);
  return true;
}

// Strokes with round caps and joins in a solid colour over a path of straight
// lines, as NanoVG draws them: each piece is a segment with round ends, and
// the edge falls off over one device pixel. Much cheaper than the general
// stroker for the long polylines of the display. Returns false when the
// stroke needs the general one (other caps or joins, a gradient, curves, a
// rotated or skewed transform, a target that is not an image).
bool StrokeRoundPolyline(NVGcontext* ctx, cairo_t* cr, const NVGstrokePass* specs, int count) {
  const auto& s = ctx->state;
  if (s.lineCap != NVG_ROUND || s.lineJoin != NVG_ROUND) return false;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy != 0.0 || m.yx != 0.0 || m.xx != m.yy || !(m.xx > 0.0)) return false;
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  cairo_path_t* path = cairo_copy_path(cr);
  bool lines = path && path->status == CAIRO_STATUS_SUCCESS;
  for (int i = 0; lines && i < path->num_data; i += path->data[i].header.length)
    lines = path->data[i].header.type != CAIRO_PATH_CURVE_TO;
  if (!lines) {
    cairo_path_destroy(path);
    return false;
  }
  // Passes too thin to draw anything are left out; the field reaches as far as the widest.
  std::vector<Pass>& passes = ctx->strokePasses;
  passes.clear();
  for (int k = 0; k < count; ++k) {
    const Pass p = MakePass(specs[k], m.xx, s.alpha);
    if (p.r > 0.f) passes.push_back(p);
  }
  double r = 0.0;
  for (const Pass& p : passes) r = std::max<double>(r, p.r);
  // The glow passes stroke one path several times, widest first: the
  // distances found for the widest serve the narrower ones.
  const int surfaceW = cairo_image_surface_get_width(target), surfaceH = cairo_image_surface_get_height(target);
  std::vector<double>& key = ctx->strokeScratchKey;
  key.assign({static_cast<double>(surfaceW), static_cast<double>(surfaceH), m.xx, m.x0, m.y0});
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t& hd = path->data[i];
    key.push_back(hd.header.type);
    if (hd.header.type != CAIRO_PATH_CLOSE_PATH) key.insert(key.end(), {path->data[i + 1].point.x, path->data[i + 1].point.y});
  }
  if (!(r > 0.0)) {
    cairo_path_destroy(path);
    return true;  // nothing to draw
  }
  NVGcontext::StrokeField* found = nullptr;
  for (NVGcontext::StrokeField& f : ctx->strokeFields)
    if (f.key == key && r + 0.5 <= f.reach) found = &f;
  NVGcontext::StrokeField& field =
      found ? *found
            : *std::min_element(ctx->strokeFields.begin(), ctx->strokeFields.end(),
                                [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
  field.lastUse = ++ctx->strokeUses;
  if (!found) {
    // Points in device pixels, sub-path by sub-path.
    std::vector<std::vector<double>> runX, runY;
    std::vector<bool> drawn;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
      const cairo_path_data_t& hd = path->data[i];
      if (hd.header.type == CAIRO_PATH_CLOSE_PATH) {
        if (!runX.empty() && !runX.back().empty()) {
          // Back to the sub-path's first point.
          runX.back().push_back(runX.back().front());
          runY.back().push_back(runY.back().front());
          drawn.back() = true;
        }
        continue;
      }
      if (hd.header.type == CAIRO_PATH_MOVE_TO || runX.empty()) {
        runX.emplace_back();
        runY.emplace_back();
        drawn.push_back(false);
      }
      const double x = path->data[i + 1].point.x * m.xx + m.x0, y = path->data[i + 1].point.y * m.yy + m.y0;
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      drawn.back() = drawn.back() || hd.header.type != CAIRO_PATH_MOVE_TO;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
      // Repeated points dropped.
      if (!runX.back().empty() && runX.back().back() == x && runY.back().back() == y) continue;
      runX.back().push_back(x);
      runY.back().push_back(y);
    }
    field.key.swap(key);
    field.reach = r + 0.5;
    const double pad = field.reach + 1.0;
    field.ox = std::max(0, static_cast<int>(std::floor(std::max(minX - pad, -1e7))));
    field.oy = std::max(0, static_cast<int>(std::floor(std::max(minY - pad, -1e7))));
    field.w = std::max(0, std::min(surfaceW, static_cast<int>(std::ceil(std::min(maxX + pad, 1e7)))) - field.ox);
    field.h = std::max(0, std::min(surfaceH, static_cast<int>(std::ceil(std::min(maxY + pad, 1e7)))) - field.oy);
    field.dist.resize(static_cast<size_t>(field.w) * field.h);
    field.blocks = (field.w + kFieldBlock - 1) / kFieldBlock;
    field.touched.assign(static_cast<size_t>(field.blocks) * field.h, 0);
    // A lone move draws nothing; lines that never leave their start draw a
    // dot, as round caps do. Points within a twentieth of a pixel of the
    // rest of their line add nothing to the picture.
    for (size_t k = 0; k < runX.size(); ++k) {
      if (!drawn[k] || runX[k].empty() || field.w <= 0 || field.h <= 0) continue;
      Thin(runX[k], runY[k], 0.05 * 0.05);
      CoverPolyline(field, runX[k].data(), runY[k].data(), runX[k].size(), field.reach);
    }
    // The nearest distance in each block, so that narrower strokes of the
    // same path skip the blocks they cannot reach.
    field.blockMin.assign(field.touched.size(), 1e9f);
    for (int row = 0; row < field.h; ++row)
      for (int b = 0; b < field.blocks; ++b) {
        const size_t at = static_cast<size_t>(row) * field.blocks + b;
        if (!field.touched[at]) continue;
        const float* d = field.dist.data() + static_cast<size_t>(row) * field.w;
        float m = 1e9f;
        for (int x = b * kFieldBlock; x < std::min(field.w, (b + 1) * kFieldBlock); ++x) m = d[x] < m ? d[x] : m;
        field.blockMin[at] = m;
      }
  }
  cairo_path_destroy(path);
  const int ox = field.ox, oy = field.oy, w = field.w, h = field.h;
  if (w <= 0 || h <= 0) return true;

  if (CompositeStroke(cr, target, field, passes.data(), static_cast<int>(passes.size()))) return true;

  // Any other case: a coverage mask over the field for each pass, through cairo.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
  for (const Pass& p : passes) {
    ctx->strokeMask.assign(static_cast<size_t>(stride) * h, 0);
    for (int row = 0; row < h; ++row)
      for (int k = 0; k < w; ++k)
        if (field.touched[static_cast<size_t>(row) * field.blocks + k / kFieldBlock])
          ctx->strokeMask[static_cast<size_t>(row) * stride + k] = static_cast<unsigned char>(
              static_cast<int>(LineCoverage(field.dist[static_cast<size_t>(row) * w + k], p.r) * 255.f + 0.5f));
    cairo_surface_t* mask = cairo_image_surface_create_for_data(ctx->strokeMask.data(), CAIRO_FORMAT_A8, w, h, stride);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, ToOperator(p.composite));
    // The pass's source is premultiplied; cairo takes it straight.
    const float a = p.alpha > 0.f ? p.alpha : 1.f;
    cairo_set_source_rgba(cr, p.red / (255.f * a), p.green / (255.f * a), p.blue / (255.f * a), p.alpha);
    cairo_mask_surface(cr, mask, ox, oy);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
  }
  return true;
}

}  // namespace

void nvgStroke(NVGcontext* ctx) {
  cairo_t* cr = Cr(ctx);
  if (!cr) return;
  const auto& s = ctx->state;
  const NVGstrokePass pass{s.strokeWidth, s.strokePaint.innerColor, s.composite};
  if (s.strokePaint.kind == NVG_PAINT_COLOR && StrokeRoundPolyline(ctx, cr, &pass, 1)) return;
  cairo_path_t* original = SimplifyPolylines(cr);
  cairo_save(cr);
  cairo_set_operator(cr, ToOperator(s.composite));
  SetPaint(cr, s.strokePaint, s.alpha);
  cairo_set_line_width(cr, s.strokeWidth);
  cairo_set_line_cap(cr, s.lineCap == NVG_ROUND ? CAIRO_LINE_CAP_ROUND
                         : s.lineCap == NVG_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                   : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, s.lineJoin == NVG_ROUND ? CAIRO_LINE_JOIN_ROUND
                          : s.lineJoin == NVG_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                    : CAIRO_LINE_JOIN_MITER);
  cairo_stroke_preserve(cr);
  cairo_restore(cr);
  if (original) {
    cairo_new_path(cr);
    cairo_append_path(cr, original);
    cairo_path_destroy(original);
  }
}

void nvgStrokePasses(NVGcontext* ctx, const NVGstrokePass* passes, int count) {
  cairo_t* cr = Cr(ctx);
  if (!cr || !passes || count <= 0) return;
  if (StrokeRoundPolyline(ctx, cr, passes, count)) return;
  // Otherwise one stroke after the other, the state as it was afterwards.
  const NVGcontext::State kept = ctx->state;
  for (int k = 0; k < count; ++k) {
    nvgStrokeWidth(ctx, passes[k].width);
    nvgStrokeColor(ctx, passes[k].color);
    nvgGlobalCompositeOperation(ctx, passes[k].composite);
    nvgStroke(ctx);
  }
  ctx->state = kept;
}

NVGpaint nvgLinearGradient(NVGcontext*, float sx, float sy, float ex, float ey, NVGcolor icol, NVGcolor ocol) {
  NVGpaint p;
  p.kind = NVG_PAINT_LINEAR;
  p.x1 = sx; p.y1 = sy; p.x2 = ex; p.y2 = ey;
  p.innerColor = icol;
  p.outerColor = ocol;
  return p;
}

NVGpaint nvgRadialGradient(NVGcontext*, float cx, float cy, float inr, float outr, NVGcolor icol, NVGcolor ocol) {
  NVGpaint p;
  p.kind = NVG_PAINT_RADIAL;
  p.x1 = cx; p.y1 = cy;
  p.inner = inr;
  p.outer = outr;
  p.innerColor = icol;
  p.outerColor = ocol;
  return p;
}

void nvgFontSize(NVGcontext* ctx, float size) {
  if (ctx) ctx->state.fontSize = size;
}
void nvgFontFace(NVGcontext* ctx, const char* font) {
  if (ctx) ctx->state.fontFace = font ? font : "";
}
void nvgFontBlur(NVGcontext* ctx, float blur) {
  if (ctx) ctx->state.fontBlur = std::max(0.f, blur);
}
void nvgTextAlign(NVGcontext* ctx, int align) {
  if (ctx) ctx->state.textAlign = align;
}

namespace {
ETextH HAlign(int a) { return (a & NVG_ALIGN_CENTER) ? ETextH::Center : (a & NVG_ALIGN_RIGHT) ? ETextH::Right : ETextH::Left; }
ETextV VAlign(int a) {
  if (a & NVG_ALIGN_TOP) return ETextV::Top;
  if (a & NVG_ALIGN_MIDDLE) return ETextV::Middle;
  if (a & NVG_ALIGN_BOTTOM) return ETextV::Bottom;
  return ETextV::Baseline;
}
std::string_view Run(const char* s, const char* end) {
  if (!s) return {};
  return end ? std::string_view(s, static_cast<size_t>(std::max<std::ptrdiff_t>(0, end - s))) : std::string_view(s);
}
}  // namespace

float nvgText(NVGcontext* ctx, float x, float y, const char* string, const char* end) {
  cairo_t* cr = Cr(ctx);
  if (!cr) return x;
  const auto& s = ctx->state;
  auto face = ctx->g.GetFont(s.fontFace);
  std::string_view text = Run(string, end);
  if (!face || text.empty()) return x;
  float w = face->MeasureWidth(text, s.fontSize);
  const NVGcolor& c = s.fillPaint.innerColor;
  cairo_save(cr);
  cairo_set_operator(cr, ToOperator(s.composite));
  face->Render(cr, text, x, y, s.fontSize, HAlign(s.textAlign), VAlign(s.textAlign), Clamp01(c.r), Clamp01(c.g),
               Clamp01(c.b), Clamp01(c.a) * s.alpha, s.fontBlur);
  cairo_restore(cr);
  ETextH h = HAlign(s.textAlign);
  float left = h == ETextH::Center ? x - 0.5f * w : h == ETextH::Right ? x - w : x;
  return left + w;
}

float nvgTextBounds(NVGcontext* ctx, float x, float y, const char* string, const char* end, float* bounds) {
  if (!ctx) return 0.f;
  const auto& s = ctx->state;
  auto face = ctx->g.GetFont(s.fontFace);
  std::string_view text = Run(string, end);
  float w = face ? face->MeasureWidth(text, s.fontSize) : 0.f;
  if (bounds) {
    ETextH h = HAlign(s.textAlign);
    float left = h == ETextH::Center ? x - 0.5f * w : h == ETextH::Right ? x - w : x;
    float base = face ? face->BaselineFor(y, s.fontSize, VAlign(s.textAlign)) : y;
    bounds[0] = left;
    bounds[2] = left + w;
    bounds[1] = face ? base - face->Ascent(s.fontSize) : y;
    bounds[3] = face ? base - face->Descent(s.fontSize) : y;
  }
  return w;
}
