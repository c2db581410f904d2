#pragma once
// Value types of the graphics layer: rectangles, colours, blends, text
// styles, fill patterns, mouse modifiers, cursors, bitmaps, SVG handles and
// popup menus.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace iplug {
namespace igraphics {

constexpr int kNoParameter = -1;
constexpr int kNoValIdx = -1;
constexpr int kNoTag = -1;

struct IRECT {
  float L = 0.f, T = 0.f, R = 0.f, B = 0.f;

  constexpr IRECT() = default;
  constexpr IRECT(float l, float t, float r, float b) : L(l), T(t), R(r), B(b) {}

  float W() const { return R - L; }
  float H() const { return B - T; }
  float MW() const { return 0.5f * (L + R); }
  float MH() const { return 0.5f * (T + B); }
  bool Empty() const { return !(R > L && B > T); }
  bool Contains(float x, float y) const { return x >= L && x < R && y >= T && y < B; }
  bool ContainsEdge(float x, float y) const { return x >= L && x <= R && y >= T && y <= B; }
  bool Intersects(const IRECT& o) const { return L < o.R && o.L < R && T < o.B && o.T < B; }
  IRECT Intersect(const IRECT& o) const {
    IRECT r(std::max(L, o.L), std::max(T, o.T), std::min(R, o.R), std::min(B, o.B));
    return r.Empty() ? IRECT() : r;
  }
  IRECT Union(const IRECT& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return IRECT(std::min(L, o.L), std::min(T, o.T), std::max(R, o.R), std::max(B, o.B));
  }
  IRECT GetPadded(float p) const { return IRECT(L - p, T - p, R + p, B + p); }
  IRECT GetTranslated(float dx, float dy) const { return IRECT(L + dx, T + dy, R + dx, B + dy); }
  void Translate(float dx, float dy) { L += dx; R += dx; T += dy; B += dy; }
  IRECT GetScaled(float s) const { return IRECT(L * s, T * s, R * s, B * s); }
  bool operator==(const IRECT& o) const { return L == o.L && T == o.T && R == o.R && B == o.B; }
  bool operator!=(const IRECT& o) const { return !(*this == o); }
};

// Alpha, red, green, blue, each 0..255.
struct IColor {
  int A = 255, R = 0, G = 0, B = 0;
  constexpr IColor() = default;
  constexpr IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
  constexpr IColor WithOpacity(float alpha) const {
    return IColor(static_cast<int>(std::clamp(alpha, 0.f, 1.f) * 255.f + 0.5f), R, G, B);
  }
  constexpr bool operator==(const IColor& o) const { return A == o.A && R == o.R && G == o.G && B == o.B; }
};

const IColor COLOR_TRANSPARENT(0, 0, 0, 0);
const IColor COLOR_BLACK(255, 0, 0, 0);
const IColor COLOR_WHITE(255, 255, 255, 255);

// Blend methods. kBlendAdd has the value the editor code passes for additive drawing.
enum EBlend { kBlendDefault = 0, kBlendClobber = 1, kBlendSourceIn = 2, kBlendSourceOut = 3, kBlendSourceAtop = 4,
              kBlendDestOver = 5, kBlendDestIn = 6, kBlendDestOut = 7, kBlendAdd = 8, kBlendXOR = 9 };

struct IBlend {
  EBlend mMethod = kBlendDefault;
  float mWeight = 1.f;
  constexpr IBlend() = default;
  constexpr IBlend(EBlend method, float weight = 1.f) : mMethod(method), mWeight(weight) {}
};

inline float BlendWeight(const IBlend* b) { return b ? std::clamp(b->mWeight, 0.f, 1.f) : 1.f; }

enum class EAlign { Near, Center, Far };
enum class EVAlign { Top, Middle, Bottom };

struct IText {
  float mSize = 14.f;
  IColor mFGColor = COLOR_BLACK;
  std::string mFont = "Roboto";
  EAlign mAlign = EAlign::Center;
  EVAlign mVAlign = EVAlign::Middle;
  float mAngle = 0.f;
  IColor mTextEntryBGColor = COLOR_WHITE;
  IColor mTextEntryFGColor = COLOR_BLACK;

  IText() = default;
  IText(float size, const IColor& color = COLOR_BLACK, const char* font = nullptr, EAlign align = EAlign::Center,
        EVAlign valign = EVAlign::Middle, float angle = 0.f, const IColor& teBG = COLOR_WHITE,
        const IColor& teFG = COLOR_BLACK)
      : mSize(size), mFGColor(color), mFont(font ? font : "Roboto"), mAlign(align), mVAlign(valign), mAngle(angle),
        mTextEntryBGColor(teBG), mTextEntryFGColor(teFG) {}
};

struct IColorStop {
  IColor mColor;
  float mOffset = 0.f;
};

enum class EPatternType { Solid, Linear, Radial };

struct IPattern {
  EPatternType mType = EPatternType::Solid;
  std::vector<IColorStop> mStops;
  float mX1 = 0, mY1 = 0, mX2 = 0, mY2 = 0;  // linear: start and end; radial: centre and radius in mX2
  IPattern(const IColor& c) : mStops{{c, 0.f}} {}
  static IPattern CreateLinearGradient(float x1, float y1, float x2, float y2, std::vector<IColorStop> stops) {
    IPattern p(COLOR_BLACK);
    p.mType = EPatternType::Linear;
    p.mStops = std::move(stops);
    p.mX1 = x1; p.mY1 = y1; p.mX2 = x2; p.mY2 = y2;
    return p;
  }
  static IPattern CreateRadialGradient(float cx, float cy, float r, std::vector<IColorStop> stops) {
    IPattern p(COLOR_BLACK);
    p.mType = EPatternType::Radial;
    p.mStops = std::move(stops);
    p.mX1 = cx; p.mY1 = cy; p.mX2 = r;
    return p;
  }
};

enum class EFillRule { Winding, EvenOdd };
enum class ELineCap { Butt, Round, Square };
enum class ELineJoin { Miter, Round, Bevel };

struct IFillOptions {
  EFillRule mFillRule = EFillRule::Winding;
  bool mPreserve = false;
};

struct IStrokeOptions {
  ELineCap mCapOption = ELineCap::Butt;
  ELineJoin mJoinOption = ELineJoin::Miter;
  float mMiterLimit = 10.f;
  bool mPreserve = false;
};

struct IMouseMod {
  bool L = false, R = false, S = false, C = false, A = false;
  IMouseMod() = default;
  IMouseMod(bool l, bool r = false, bool s = false, bool c = false, bool a = false) : L(l), R(r), S(s), C(c), A(a) {}
};

// Cursor shapes; the editor code passes 0 for the arrow and 11 for the hand.
enum class ECursor { ARROW = 0, IBEAM, WAIT, CROSS, UPARROW, SIZENWSE, SIZENESW, SIZEWE, SIZENS, SIZEALL, INO, HAND,
                     APPSTARTING, HELP };

// An ARGB image surface over memory the system hands out page by page as it
// is first written; `whole` takes every page at once, for images written
// whole straight away. Null when there is no memory for it.
cairo_surface_t* CreateLazySurface(int width, int height, bool whole = false);

// Pixels of an image, premultiplied ARGB in a cairo image surface, from a
// PNG file that is checked when loaded and decoded when drawn: only the rows
// drawing has asked for, so a film strip costs the frames shown and no more.
class APIBitmap {
 public:
  // Null when the file cannot be read or is not a whole PNG file (structure,
  // checksums) of a size that can be drawn. Nothing is decoded yet.
  static std::shared_ptr<APIBitmap> FromPNGFile(const std::string& path, int scale);
  ~APIBitmap();
  APIBitmap(const APIBitmap&) = delete;
  APIBitmap& operator=(const APIBitmap&) = delete;
  // The whole image, decoded; null when there is no memory for it, or when
  // it cannot be decoded.
  cairo_surface_t* Surface() const { return SurfaceWithRows(0, mHeight); }
  // The image with rows y0 up to y1 decoded (other rows may not be yet).
  // Null once a row cannot be decoded (the file changed, or its data is
  // damaged past its checksums): see Failed.
  cairo_surface_t* SurfaceWithRows(int y0, int y1) const;
  // Whether each of rows y0 up to y1 has been decoded before, kept or not.
  bool RowsDecodedBefore(int y0, int y1) const;
  // Rows y0 up to y1 decoded into the top rows of dst without keeping them
  // here: for pictures made from the rows once. dst must be an ARGB32 image
  // surface at least as wide as this image and as tall as the rows; any
  // other is refused (false) and left untouched. False as well when some
  // rows could not be decoded: nothing is to be made of dst then.
  bool DecodeRowsInto(int y0, int y1, cairo_surface_t* dst) const;
  // Whether decoding found the file damaged or changed since it was
  // checked. Nothing more is decoded or drawn from it: it counts as missing.
  bool Failed() const;
  // Rows decoded and kept so far.
  int DecodedRows() const;
  // Rows decompressed so far, kept or not, counting those passed over on
  // the way to others.
  int64_t InflatedRows() const;
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int Scale() const { return mScale; }
  // Names this image for caches: unique in the process, never reused.
  uint64_t Id() const { return mId; }
  // Gives back the memory every bitmap inflates its data into while decoding.
  static void ReleaseDecodeMemory();

 private:
  class Decoder;
  APIBitmap(std::unique_ptr<Decoder> decoder, int width, int height, int scale);

  int mWidth, mHeight, mScale;
  uint64_t mId;
  std::unique_ptr<Decoder> mDecoder;
};

// A bitmap of one or more frames stacked vertically (or side by side).
class IBitmap {
 public:
  IBitmap() = default;
  IBitmap(std::shared_ptr<APIBitmap> data, int nFrames, bool framesAreHorizontal, std::string name)
      : mData(std::move(data)), mN(std::max(1, nFrames)), mHorizontal(framesAreHorizontal), mName(std::move(name)) {}

  // A bitmap whose file turned out damaged when drawn is no longer valid.
  bool IsValid() const { return mData != nullptr && !mData->Failed(); }
  explicit operator bool() const { return IsValid(); }
  APIBitmap* GetAPIBitmap() const { return mData.get(); }
  // Pixel size of the whole image and of one frame.
  int W() const { return mData ? mData->Width() : 0; }
  int H() const { return mData ? mData->Height() : 0; }
  int N() const { return IsValid() ? mN : 0; }
  int FW() const { return mHorizontal ? W() / mN : W(); }
  int FH() const { return mHorizontal ? H() : H() / mN; }
  bool GetFramesAreHorizontal() const { return mHorizontal; }
  int GetScale() const { return mData ? mData->Scale() : 0; }
  const std::string& GetResourceName() const { return mName; }

 private:
  std::shared_ptr<APIBitmap> mData;
  int mN = 1;
  bool mHorizontal = false;
  std::string mName;
};

class SVGHolder;

// A parsed SVG document.
struct ISVG {
  std::shared_ptr<SVGHolder> mHolder;
  bool IsValid() const { return mHolder != nullptr; }
  float W() const;
  float H() const;
};

class IPopupMenu {
 public:
  enum EItemFlags { kNoFlags = 0, kDisabled = 1, kTitle = 2, kChecked = 4, kSeparator = 8 };

  class Item {
   public:
    Item(std::string text, int flags, int tag) : mText(std::move(text)), mFlags(flags), mTag(tag) {}
    const char* GetText() const { return mText.c_str(); }
    int GetFlags() const { return mFlags; }
    int GetTag() const { return mTag; }
    bool GetEnabled() const { return !(mFlags & (kDisabled | kTitle | kSeparator)); }
    bool GetChecked() const { return mFlags & kChecked; }
    bool GetIsTitle() const { return mFlags & kTitle; }
    bool GetIsSeparator() const { return mFlags & kSeparator; }
    void SetChecked(bool on) { mFlags = on ? (mFlags | kChecked) : (mFlags & ~kChecked); }

   private:
    std::string mText;
    int mFlags;
    int mTag;
  };

  explicit IPopupMenu(const char* rootTitle = "") : mRootTitle(rootTitle ? rootTitle : "") {}

  Item* AddItem(const char* text, int index = -1, int flags = kNoFlags);
  Item* AddSeparator(int index = -1) { return AddItem("", index, kSeparator); }
  void Clear(bool resetEverything = true);
  int NItems() const { return static_cast<int>(mItems.size()); }
  Item* GetItem(int i) { return i >= 0 && i < NItems() ? &mItems[i] : nullptr; }
  const Item* GetItem(int i) const { return i >= 0 && i < NItems() ? &mItems[i] : nullptr; }
  Item* GetChosenItem() { return GetItem(mChosen); }
  int GetChosenItemIdx() const { return mChosen; }
  void SetChosenItemIdx(int i) { mChosen = i; }
  void SetPrefix(int prefix) { mPrefix = prefix; }
  int GetPrefix() const { return mPrefix; }
  void SetMultiCheck(bool on) { mMultiCheck = on; }
  bool GetMultiCheck() const { return mMultiCheck; }
  const char* GetRootTitle() const { return mRootTitle.c_str(); }
  void SetRootTitle(const char* t) { mRootTitle = t ? t : ""; }
  void CheckItem(int i, bool on) { if (auto* it = GetItem(i)) it->SetChecked(on); }

 private:
  std::string mRootTitle;
  std::vector<Item> mItems;
  int mChosen = -1;
  int mPrefix = 0;
  bool mMultiCheck = false;
};

}  // namespace igraphics
}  // namespace iplug
