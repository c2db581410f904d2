#include "IGraphicsNanoVG.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <string_view>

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

void nvgStroke(NVGcontext* ctx) {
  cairo_t* cr = Cr(ctx);
  if (!cr) return;
  const auto& s = ctx->state;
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
