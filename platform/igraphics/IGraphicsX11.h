#pragma once
// The window back end on Linux: a child of the host's X11 window, on its own
// XCB connection (XCB reports errors as values; Xlib's default handler would
// end the host's process), showing the graphics context's image through cairo.
// Each frame draws into the image as off-screen and copies only what changed;
// an expose copies without drawing. Mouse and keys become the context's calls.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IGraphicsPlatform.h"

typedef struct xcb_connection_t xcb_connection_t;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
typedef struct _cairo_surface cairo_surface_t;

namespace iplug {
namespace igraphics {

class IGraphics;

class IGraphicsX11 final : public IGraphicsPlatform {
 public:
  // Null with a reason when there is no display or the parent is no window.
  // When the parent's visual is one cairo cannot draw on (an 8-bit
  // PseudoColor screen, say), visualUnusable is set and the reason names the
  // visual ("8-bit PseudoColor").
  static std::unique_ptr<IGraphicsX11> Create(IGraphics& graphics, uint32_t parent, std::string& error,
                                              bool* visualUnusable = nullptr);
  ~IGraphicsX11() override;
  IGraphicsX11(const IGraphicsX11&) = delete;
  IGraphicsX11& operator=(const IGraphicsX11&) = delete;

  uint32_t WindowID() const { return mWindow; }
  int FileDescriptor() const;
  bool ConnectionLost() const;
  // Reads every queued event and hands it to the graphics context.
  void ProcessEvents();
  // One frame: events, then the context draws what is dirty and only that is copied.
  void OnFrameTimer();
  // The window follows a size the host gave, in pixels, at the next frame.
  void SetWindowSize(int pixelWidth, int pixelHeight);
  // The editor's size in window pixels.
  static void EditorPixelSize(const IGraphics& g, int& width, int& height);
  // Called when the editor resized itself, with its new pixel size, so the host can follow.
  std::function<void(int, int)> onEditorResized;

  void PlatformSetCursor(ECursor cursor) override;
  void PlatformResize() override;
  void PlatformReleasePointer() override;

  // Counters for measurement and tests.
  int64_t PixelsCopied() const { return mPixelsCopied; }
  int FramesPresented() const { return mFramesPresented; }
  bool HasKeyFocus() const { return mHaveFocus; }

  // Reads a window's pixels back from the server as 0xFFRRGGBB rows, whatever
  // the depth of a visual whose pixels hold their colour; empty on failure.
  static std::vector<uint32_t> ReadBack(xcb_connection_t* c, uint32_t window, int width, int height);
  // Writes such pixels as a PNG.
  static bool WritePixelsPNG(const std::vector<uint32_t>& px, int width, int height, const std::string& path);

  // Double-click rules: a second press of the same button within this time and distance.
  static constexpr uint32_t kDoubleClickMs = 400;
  static constexpr int kDoubleClickPx = 4;

 private:
  IGraphicsX11(IGraphics& g) : mGraphics(g) {}
  void Present(const std::vector<IRECT>& region);
  // Shared memory for the copies, so that pixels need not go through the socket; false without it.
  bool AttachSharedImage();
  void DetachSharedImage();
  void CopyPixels(int x, int y, int w, int h);
  void Dispatch(void* event);
  void UpdateKeyFocus();
  void SetupKeyboard();
  // (Re)reads the keyboard map from the server; keeps the old one on failure.
  void LoadKeymap();
  void ApplyWindowSize();
  uint32_t CursorFor(ECursor cursor);

  IGraphics& mGraphics;
  xcb_connection_t* mConn = nullptr;
  uint32_t mWindow = 0;
  uint32_t mCursorFont = 0;
  std::map<int, uint32_t> mCursors;
  cairo_surface_t* mSurface = nullptr;
  uint8_t mDepth = 24;
  uint32_t mGC = 0;
  uint32_t mShmSeg = 0;
  uint8_t* mShm = nullptr;
  int mShmW = 0, mShmH = 0;
  int mPixelW = 0, mPixelH = 0;  // the window's size as last configured
  int mWantW = 0, mWantH = 0;    // the size it takes at the next frame
  bool mSizeTaken = false;       // something else sized the window
  std::deque<std::pair<int, int>> mConfigured;  // sizes set whose notice has not come back yet
  bool mCopyAll = false;
  struct xkb_context* mXkbContext = nullptr;
  struct xkb_keymap* mKeymap = nullptr;
  struct xkb_state* mKeyState = nullptr;
  uint8_t mXkbEvent = 0;
  bool mKeymapStale = false;

  // Mouse state, in window pixels.
  int mButtonDown = 0;
  int mLastPx = 0, mLastPy = 0;
  int mLastPressButton = 0;
  uint32_t mLastPressTime = 0;
  int mLastPressPx = 0, mLastPressPy = 0;
  bool mPressWasDouble = false;

  bool mHaveFocus = false;
  uint32_t mFocusBefore = 0;
  int64_t mPixelsCopied = 0;
  int mFramesPresented = 0;
};

}  // namespace igraphics
}  // namespace iplug
