#pragma once
// The vector-drawing calls the display and the update panel make directly,
// drawn on the graphics context's cairo image. Constant values are the ones
// the editor code passes (lighter = 8, round = 1, left|middle = 17 ...).

struct NVGcontext;

struct NVGcolor {
  float r = 0.f, g = 0.f, b = 0.f, a = 0.f;
};

enum NVGpaintKind { NVG_PAINT_COLOR = 0, NVG_PAINT_LINEAR = 1, NVG_PAINT_RADIAL = 2 };

struct NVGpaint {
  int kind = NVG_PAINT_COLOR;
  float x1 = 0.f, y1 = 0.f, x2 = 0.f, y2 = 0.f;  // linear: start and end; radial: centre in x1, y1
  float inner = 0.f, outer = 0.f;                // radial radii
  NVGcolor innerColor, outerColor;
};

enum NVGalign {
  NVG_ALIGN_LEFT = 1 << 0,
  NVG_ALIGN_CENTER = 1 << 1,
  NVG_ALIGN_RIGHT = 1 << 2,
  NVG_ALIGN_TOP = 1 << 3,
  NVG_ALIGN_MIDDLE = 1 << 4,
  NVG_ALIGN_BOTTOM = 1 << 5,
  NVG_ALIGN_BASELINE = 1 << 6,
};

enum NVGlineCap { NVG_BUTT = 0, NVG_ROUND = 1, NVG_SQUARE = 2, NVG_BEVEL = 3, NVG_MITER = 4 };

enum NVGcompositeOperation {
  NVG_SOURCE_OVER = 0,
  NVG_SOURCE_IN,
  NVG_SOURCE_OUT,
  NVG_ATOP,
  NVG_DESTINATION_OVER,
  NVG_DESTINATION_IN,
  NVG_DESTINATION_OUT,
  NVG_DESTINATION_ATOP,
  NVG_LIGHTER,
  NVG_COPY,
  NVG_XOR,
};

NVGcolor nvgRGBAf(float r, float g, float b, float a);
NVGcolor nvgRGBA(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
NVGcolor nvgRGBf(float r, float g, float b);
NVGcolor nvgRGB(unsigned char r, unsigned char g, unsigned char b);

void nvgSave(NVGcontext* ctx);
void nvgRestore(NVGcontext* ctx);
void nvgReset(NVGcontext* ctx);
void nvgScissor(NVGcontext* ctx, float x, float y, float w, float h);
void nvgIntersectScissor(NVGcontext* ctx, float x, float y, float w, float h);
void nvgResetScissor(NVGcontext* ctx);
void nvgGlobalCompositeOperation(NVGcontext* ctx, int op);
void nvgGlobalAlpha(NVGcontext* ctx, float alpha);

void nvgBeginPath(NVGcontext* ctx);
void nvgMoveTo(NVGcontext* ctx, float x, float y);
void nvgLineTo(NVGcontext* ctx, float x, float y);
void nvgBezierTo(NVGcontext* ctx, float c1x, float c1y, float c2x, float c2y, float x, float y);
void nvgClosePath(NVGcontext* ctx);
void nvgRect(NVGcontext* ctx, float x, float y, float w, float h);
void nvgRoundedRect(NVGcontext* ctx, float x, float y, float w, float h, float r);
void nvgCircle(NVGcontext* ctx, float cx, float cy, float r);
void nvgEllipse(NVGcontext* ctx, float cx, float cy, float rx, float ry);

void nvgStrokeWidth(NVGcontext* ctx, float width);
void nvgLineCap(NVGcontext* ctx, int cap);
void nvgLineJoin(NVGcontext* ctx, int join);
void nvgStrokeColor(NVGcontext* ctx, NVGcolor color);
void nvgStrokePaint(NVGcontext* ctx, NVGpaint paint);
void nvgFillColor(NVGcontext* ctx, NVGcolor color);
void nvgFillPaint(NVGcontext* ctx, NVGpaint paint);
void nvgFill(NVGcontext* ctx);
void nvgStroke(NVGcontext* ctx);

// One stroke of a sequence laid over the same path.
struct NVGstrokePass {
  float width = 1.f;
  NVGcolor color;
  int composite = NVG_SOURCE_OVER;
};
// Strokes the current path once for each pass, in order, each with its own
// width, solid colour and composite operation and otherwise the current
// state: the picture of that many nvgStroke calls. Long round-capped,
// round-joined polylines take about the time of one.
void nvgStrokePasses(NVGcontext* ctx, const NVGstrokePass* passes, int count);

NVGpaint nvgLinearGradient(NVGcontext* ctx, float sx, float sy, float ex, float ey, NVGcolor icol, NVGcolor ocol);
NVGpaint nvgRadialGradient(NVGcontext* ctx, float cx, float cy, float inr, float outr, NVGcolor icol, NVGcolor ocol);

void nvgFontSize(NVGcontext* ctx, float size);
void nvgFontFace(NVGcontext* ctx, const char* font);
void nvgFontBlur(NVGcontext* ctx, float blur);
void nvgTextAlign(NVGcontext* ctx, int align);
// Returns the x where the next text would start.
float nvgText(NVGcontext* ctx, float x, float y, const char* string, const char* end = nullptr);
// Advance width; bounds (xmin, ymin, xmax, ymax) when not null.
float nvgTextBounds(NVGcontext* ctx, float x, float y, const char* string, const char* end, float* bounds);
