#pragma once
// The editor's graphics context: an off-screen cairo image at the editor size
// times the draw scale times the screen scale, the control tree, mouse
// dispatch, drawing calls, resources, and the platform services a test can
// drive and inspect (popup menus, text entry, cursor, URL opening, folder reveal).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IControl.h"
#include "IGraphicsFont.h"
#include "IGraphicsStructs.h"
#include "ResampledBitmaps.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;
struct NVGcontext;

namespace iplug {
class IEditorDelegate;
namespace igraphics {

class ITextEntryControl;
class IGraphicsPlatform;
class IPopupMenuControl;

// An off-screen picture of part of the frame, kept to be shown again while
// what it shows stays the same. Valid at the scale it was drawn at.
class ILayer {
 public:
  ~ILayer();
  ILayer(const ILayer&) = delete;
  ILayer& operator=(const ILayer&) = delete;
  float Scale() const { return mScale; }

 private:
  friend class IGraphics;
  ILayer(cairo_pattern_t* picture, float scale) : mPicture(picture), mScale(scale) {}
  cairo_pattern_t* mPicture;
  float mScale;
};

class IGraphics {
 public:
  using Clock = std::function<int64_t()>;  // steady time in nanoseconds

  IGraphics(IEditorDelegate& dlg, int w, int h, int fps = 60, float scale = 1.f);
  ~IGraphics();
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;

  IEditorDelegate* GetDelegate() const { return &mDelegate; }

  // The platform window around the image: opening tells the delegate the
  // editor is shown; closing dismisses an open menu and text field, ends the
  // host gestures of a drag and releases the captured control, then tells the
  // delegate the editor is gone and removes every control.
  void OpenWindow();
  void CloseWindow();
  bool WindowIsOpen() const { return mWindowOpen; }

  // Geometry, in editor units unless named pixels.
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  IRECT GetBounds() const { return IRECT(0.f, 0.f, static_cast<float>(mWidth), static_cast<float>(mHeight)); }
  float GetDrawScale() const { return mDrawScale; }
  float GetScreenScale() const { return mScreenScale; }
  float GetTotalScale() const { return mDrawScale * mScreenScale; }
  // Pixels per window unit of the platform window: 1, or the content scale
  // where a host sizes windows in physical pixels.
  float GetPlatformWindowScale() const { return mPlatformScale; }
  void SetPlatformWindowScale(float scale);
  // The window back end showing this context, or null off-screen.
  void SetPlatform(IGraphicsPlatform* platform) { mPlatform = platform; }
  IGraphicsPlatform* GetPlatform() const { return mPlatform; }
  int WindowWidth() const;   // editor width times the draw scale
  int WindowHeight() const;
  int PixelWidth() const;    // backing image size, as the last frame made it
  int PixelHeight() const;
  int FPS() const { return mFPS; }
  // The backing scale of the screen the window is on (1 or 2).
  void SetScreenScale(float scale);
  void SetScaleConstraints(float lo, float hi);
  void GetScaleConstraints(float& lo, float& hi) const { lo = mMinScale; hi = mMaxScale; }
  // Editor size in editor units at a draw scale (clamped to the scale limits).
  // The delegate's ConstrainEditorResize sees the size first and may replace
  // it. The size and scale hold at once; the next frame makes the image anew,
  // draws everything and resizes the platform window.
  void Resize(int w, int h, float scale, bool needsPlatformResize = true);
  int NPlatformResizes() const { return mPlatformResizes; }
  // From a Resize the platform window must follow until the frame has handed that size on (to the
  // host too): what the host answers meanwhile is its answer to this size.
  bool PlatformResizeUnderway() const { return mPlatformResizePending || mPlatformResizing; }

  // Controls: the graphics context owns them once attached; later ones draw above earlier ones,
  // and an open text field above them all.
  IControl* AttachControl(IControl* control, int tag = kNoTag, const char* group = "");
  void AttachPanelBackground(const IColor& color);
  void AttachCornerResizer(float size = 16.f, const IColor& color = COLOR_TRANSPARENT,
                           const IColor& mouseOverColor = IColor(110, 255, 255, 255),
                           const IColor& dragColor = IColor(170, 226, 168, 64));
  void AttachTextEntryControl();
  void RemoveAllControls();
  int NControls() const { return static_cast<int>(mControls.size()); }
  IControl* GetControl(int idx) const;
  IControl* GetControlWithTag(int tag) const;
  void ForAllControls(const std::function<void(IControl&)>& f);
  void ForControlWithParam(int paramIdx, const std::function<void(IControl&)>& f);
  void SetAllControlsDirty();
  void SetAllControlsClean();
  void EnableMouseOver(bool enable) { mMouseOverEnabled = enable; }
  bool MouseOverEnabled() const { return mMouseOverEnabled; }

  // What the plug-in forwards to its editor.
  void SendControlValueFromDelegate(int tag, double normalized);
  void SendControlMsgFromDelegate(int tag, int msgTag, int dataSize, const void* data);
  void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);

  // One frame: asks every control IsDirty exactly once, draws the dirty ones
  // (with whatever lies under them) clipped to their bounds, then clears the
  // flags. Returns whether anything was drawn.
  bool OnFrame();
  // What the last OnFrame drew, in editor units (empty when nothing).
  const std::vector<IRECT>& LastFrameRegion() const { return mLastRegion; }
  // Draws every control, whatever its flags.
  void DrawAll();
  int NFramesDrawn() const { return mFramesDrawn; }

  // Mouse events as a host delivers them, in editor units.
  void OnMouseDown(float x, float y, const IMouseMod& mod);
  void OnMouseUp(float x, float y, const IMouseMod& mod);
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod);
  void OnMouseDblClick(float x, float y, const IMouseMod& mod);
  void OnMouseWheel(float x, float y, const IMouseMod& mod, float d);
  void OnMouseOver(float x, float y, const IMouseMod& mod);
  void OnMouseOut();
  // A key (a character or an ETextKey) for the open menu or text field; false when neither took it.
  bool OnKeyDown(int key);
  IControl* GetCapturedControl() const { return mCapture; }
  IControl* GetMouseOverControl() const { return mMouseOver; }
  // The topmost visible control that answers the mouse at (x, y), or null.
  IControl* GetMouseControl(float x, float y) const;

  // Drawing calls, in editor units; a null blend draws normally.
  void FillRect(const IColor& c, const IRECT& r, const IBlend* blend = nullptr);
  void DrawRect(const IColor& c, const IRECT& r, const IBlend* blend = nullptr, float thickness = 1.f);
  void DrawLine(const IColor& c, float x1, float y1, float x2, float y2, const IBlend* blend = nullptr,
                float thickness = 1.f);
  void FillRoundRect(const IColor& c, const IRECT& r, float cr = 5.f, const IBlend* blend = nullptr);
  void DrawRoundRect(const IColor& c, const IRECT& r, float cr = 5.f, const IBlend* blend = nullptr,
                     float thickness = 1.f);
  void FillCircle(const IColor& c, float cx, float cy, float r, const IBlend* blend = nullptr);
  void DrawCircle(const IColor& c, float cx, float cy, float r, const IBlend* blend = nullptr, float thickness = 1.f);
  void FillEllipse(const IColor& c, const IRECT& r, const IBlend* blend = nullptr);
  void DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend = nullptr);
  // Width of the text; bounds becomes the box it occupies when drawn at bounds.
  float MeasureText(const IText& text, const char* str, IRECT& bounds) const;
  // frame counts from 1.
  void DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int frame = 1, const IBlend* blend = nullptr);

  void PathClear();
  void PathMoveTo(float x, float y);
  void PathLineTo(float x, float y);
  void PathCurveTo(float x1, float y1, float x2, float y2, float x3, float y3);
  void PathClose();
  void PathRect(const IRECT& r);
  void PathRoundRect(const IRECT& r, float cr);
  void PathCircle(float cx, float cy, float r);
  void PathArc(float cx, float cy, float r, float a1Deg, float a2Deg);
  void PathFill(const IPattern& pattern, const IFillOptions& options = IFillOptions(), const IBlend* blend = nullptr);
  void PathStroke(const IPattern& pattern, float thickness, const IStrokeOptions& options = IStrokeOptions(),
                  const IBlend* blend = nullptr);
  // Drawing between StartLayer and EndLayer goes into an off-screen picture of
  // r, whatever the frame's clip, instead of into the frame; DrawLayer lays
  // the picture over the frame where it was drawn.
  void StartLayer(const IRECT& r);
  std::unique_ptr<ILayer> EndLayer();
  void DrawLayer(const ILayer& layer);

  // Coarser edge sampling for the path fills and general strokes that follow,
  // until switched off or the drawing control ends: edges of long, dense
  // polylines come out alike at about half the cost.
  void SetCoarseAntialias(bool on);

  // SVG through librsvg; invalid when the document cannot be parsed.
  ISVG LoadSVG(const char* name, const char* data, int dataSize, const char* units = "px", float dpi = 72.f);
  ISVG LoadSVG(const char* fileName, const char* units = "px", float dpi = 72.f);
  void DrawSVG(const ISVG& svg, const IRECT& bounds, const IBlend* blend = nullptr,
               const IColor* strokeColor = nullptr, const IColor* fillColor = nullptr);

  // The vector context for the nvg* calls; null when the test switch turned it off.
  void* GetDrawContext();
  void SetDrawContextAvailable(bool on) { mVGAvailable = on; }

  // Resources: bitmaps "name.png" (scale 1) and "name@2x.png" (scale 2) in the resource folder.
  void SetResourcePath(const std::string& folder) { mResourcePath = folder; }
  const std::string& GetResourcePath() const { return mResourcePath; }
  // The bundle's identifiers, which a platform uses for shared resources.
  void SetBundleID(const std::string& id) { mBundleID = id; }
  void SetAppGroupID(const std::string& id) { mAppGroupID = id; }
  void SetSharedResourcesSubPath(const std::string& path) { mSharedResourcesSubPath = path; }
  const std::string& GetBundleID() const { return mBundleID; }
  const std::string& GetAppGroupID() const { return mAppGroupID; }
  const std::string& GetSharedResourcesSubPath() const { return mSharedResourcesSubPath; }
  // targetScale 0 means the screen's own scale, falling back to the other variant.
  // A file that is there but cannot be used (not a whole PNG, not a strip of
  // that many frames, or found damaged when drawn) counts as missing.
  IBitmap LoadBitmap(const char* name, int nStates = 1, bool framesAreHorizontal = false, int targetScale = 0);
  int NBitmapLoads() const { return mBitmapLoads; }  // file reads, cached ones excluded
  // Told once the path of each file that is there but cannot be used, on the
  // thread that loads and draws.
  void SetUnusableBitmapHandler(std::function<void(const std::string& path)> handler) {
    mUnusableBitmapHandler = std::move(handler);
  }
  // Frames of bitmaps resampled for the current scale (drawn again as plain
  // copies), and the most memory the pictures may take: by default the
  // larger of 64 MB and three of the editor's images; 0 restores the
  // default. Besides the pictures: the rows of the largest frame resampled.
  const ResampledBitmaps& Resampled() const { return mResampled; }
  size_t ResampleBudget() const;
  void SetResampleBudget(size_t bytes);
  // fileNameOrPath: a file in the resource folder or an absolute path.
  bool LoadFont(const char* fontID, const char* fileNameOrPath);
  std::shared_ptr<FontFace> GetFont(const std::string& fontID) const;

  // Popup menu: opened by a control, chosen or dismissed by the platform (or a test).
  void CreatePopupMenu(IControl& control, IPopupMenu& menu, const IRECT& bounds, int valIdx = 0);
  bool IsPopupMenuOpen() const { return mMenu.menu != nullptr; }
  IPopupMenu* GetOpenPopupMenu() const { return mMenu.menu; }
  IRECT GetPopupMenuBounds() const { return mMenu.bounds; }
  void SelectPopupMenuItem(int idx);  // -1 dismisses
  // With a window, the open menu is shown by this control over the editor.
  IPopupMenuControl* GetPopupMenuControl() const { return mMenuControl.get(); }
  // Text entry: opened by a control, edited with keys, committed or cancelled.
  void CreateTextEntry(IControl& control, const IText& text, const IRECT& bounds, const char* str, int valIdx = 0);
  bool IsTextEntryOpen() const;
  ITextEntryControl* GetTextEntryControl() const { return mTextEntry; }
  void CommitTextEntry();
  void CancelTextEntry();
  // Cursor, URL opening and folder reveal are recorded; a handler may act on them.
  void SetMouseCursor(ECursor cursor);
  ECursor GetMouseCursor() const { return mCursor; }
  bool OpenURL(const char* url, const char* msgWindowTitle = nullptr, const char* confirmMsg = nullptr,
               const char* errMsgOnFailure = nullptr);
  bool RevealPathInExplorerOrFinder(const char* path, bool select = false);
  const std::vector<std::string>& OpenedURLs() const { return mOpenedURLs; }
  const std::vector<std::string>& RevealedPaths() const { return mRevealedPaths; }
  void SetPlatformHandlers(std::function<bool(const std::string&)> openURL,
                           std::function<bool(const std::string&, bool)> reveal);

  // Time for everything that animates.
  void SetClock(Clock clock) { mClock = std::move(clock); }
  int64_t NowNanos() const;

  // The frame: pixels in device units, unpremultiplied 0xAARRGGBB.
  uint32_t GetPixel(int px, int py) const;
  // The whole frame, row by row, premultiplied as drawn.
  std::vector<uint32_t> CopyPixels() const;
  bool WritePNG(const std::string& path) const;
  cairo_t* GetCairo() const { return mCr; }

 private:
  struct OpenMenu {
    IControl* control = nullptr;
    IPopupMenu* menu = nullptr;
    IRECT bounds;
    int valIdx = 0;
    IRECT openerRect;  // where the control that opened it lay then
  };

  void CreateSurface();
  // Makes the image and tells the window of a size that Resize recorded.
  void ApplySize();
  void ResetTransform();
  void SetSourceColor(const IColor& c, const IBlend* blend);
  void ApplyBlend(const IBlend* blend);
  void SetSourcePattern(const IPattern& p, const IBlend* blend);
  void DrawControls(const std::vector<IRECT>& region);
  void NoteUnusableBitmap(const std::string& path);
  bool TakesParamMenu(IControl* c, const IMouseMod& mod) const;
  void NotePressOpenedMenu(float x, float y);
  void BeginGesture(IControl* c);
  void EndGesture(IControl* c);
  // Ends whatever the user was in the middle of: menu, text entry, drag.
  void EndInteraction();

  bool MenuShown() const;

  IEditorDelegate& mDelegate;
  IGraphicsPlatform* mPlatform = nullptr;
  float mPlatformScale = 1.f;
  std::vector<IRECT> mLastRegion;
  std::unique_ptr<IPopupMenuControl> mMenuControl;
  int mWidth, mHeight, mFPS;
  float mDrawScale, mScreenScale = 1.f;
  float mMinScale = 0.5f, mMaxScale = 2.f;
  int mPlatformResizes = 0;
  cairo_surface_t* mSurface = nullptr;
  cairo_t* mCr = nullptr;
  bool mSurfaceStale = false;
  bool mPlatformResizePending = false;
  bool mPlatformResizing = false;
  std::unique_ptr<NVGcontext> mVG;
  bool mVGAvailable = true;
  bool mWindowOpen = false;

  std::vector<std::unique_ptr<IControl>> mControls;
  IControl* mCapture = nullptr;
  bool mPressChoseMenuRow = false;  // the last press chose a row of the open menu
  bool mPressOpenedMenu = false;    // the press still held opened the menu shown
  float mPressX = 0.f, mPressY = 0.f;
  IControl* mMouseOver = nullptr;
  std::vector<int> mGestureParams;
  bool mMouseOverEnabled = false;
  int mFramesDrawn = 0;
  bool mNeedsFullRedraw = true;

  std::string mResourcePath;
  std::string mBundleID, mAppGroupID, mSharedResourcesSubPath;
  std::map<std::string, std::shared_ptr<APIBitmap>> mBitmapCache;
  int mBitmapLoads = 0;
  std::set<std::string> mUnusableBitmaps;  // paths told of
  std::function<void(const std::string&)> mUnusableBitmapHandler;
  bool mBitmapFailedInFrame = false;  // the owners draw their stand-ins in the next frame
  ResampledBitmaps mResampled;
  float mResampledScale = 0.f;
  size_t mResampleBudget = 0;
  std::map<std::string, std::shared_ptr<FontFace>> mFonts;

  OpenMenu mMenu;
  unsigned mMenuOpenings = 0;  // tells a menu opened anew from the one it replaced, even the same object
  ITextEntryControl* mTextEntry = nullptr;
  ECursor mCursor = ECursor::ARROW;
  std::vector<std::string> mOpenedURLs, mRevealedPaths;
  std::function<bool(const std::string&)> mOpenURLHandler;
  std::function<bool(const std::string&, bool)> mRevealHandler;
  Clock mClock;
};

}  // namespace igraphics
}  // namespace iplug
