#include "IGraphicsX11.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
// xkb.h names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "IControls.h"
#include "IGraphics.h"

namespace iplug {
namespace igraphics {

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

xcb_visualtype_t* findVisual(xcb_connection_t* c, xcb_visualid_t id) {
  for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == id) return v.data;
  return nullptr;
}

// "8-bit PseudoColor": what a user can look up in their X server's settings.
std::string describeVisual(uint8_t depth, const xcb_visualtype_t& v) {
  static const char* const kClasses[] = {"StaticGray", "GrayScale", "StaticColor", "PseudoColor", "TrueColor",
                                         "DirectColor"};
  const char* kind = v._class < 6 ? kClasses[v._class] : "unknown";
  return std::to_string(depth) + "-bit " + kind;
}

// One colour channel of a pixel value, as 0..255.
uint32_t channelOf(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask);
  const uint32_t max = mask >> shift;
  const uint32_t v = (pixel & mask) >> shift;
  return max >= 255 ? v >> (32 - __builtin_clz(max) - 8) : (v * 255 + max / 2) / max;
}

uint16_t buttonMask(int button) {
  return button == 1 ? XCB_BUTTON_MASK_1 : button == 3 ? XCB_BUTTON_MASK_3 : 0;
}

IMouseMod modsOf(uint16_t state, int button) {
  IMouseMod m;
  m.L = button == 1 || (button == 0 && (state & XCB_BUTTON_MASK_1));
  m.R = button == 3 || (button == 0 && (state & XCB_BUTTON_MASK_3));
  m.S = state & XCB_MOD_MASK_SHIFT;
  m.C = state & XCB_MOD_MASK_CONTROL;
  m.A = state & XCB_MOD_MASK_1;
  return m;
}

// Glyphs of the X core cursor font, by shape.
int cursorGlyph(ECursor c) {
  switch (c) {
    case ECursor::IBEAM: return 152;       // xterm
    case ECursor::WAIT: return 150;        // watch
    case ECursor::CROSS: return 34;        // crosshair
    case ECursor::UPARROW: return 22;      // center_ptr
    case ECursor::SIZENWSE: return 14;     // bottom_right_corner
    case ECursor::SIZENESW: return 12;     // bottom_left_corner
    case ECursor::SIZEWE: return 108;      // sb_h_double_arrow
    case ECursor::SIZENS: return 116;      // sb_v_double_arrow
    case ECursor::SIZEALL: return 52;      // fleur
    case ECursor::INO: return 0;           // X_cursor
    case ECursor::HAND: return 60;         // hand2
    case ECursor::APPSTARTING: return 150; // watch
    case ECursor::HELP: return 92;         // question_arrow
    default: return 68;                    // left_ptr
  }
}

// A key for the text field or menu from an X key: a character, an ETextKey, or 0.
int textKey(xkb_keysym_t sym, uint32_t utf32, bool shift, bool ctrl) {
  int k = 0;
  switch (sym) {
    case XKB_KEY_Left: case XKB_KEY_KP_Left: k = kTextKeyLeft; break;
    case XKB_KEY_Right: case XKB_KEY_KP_Right: k = kTextKeyRight; break;
    case XKB_KEY_Up: case XKB_KEY_KP_Up: k = kTextKeyUp; break;
    case XKB_KEY_Down: case XKB_KEY_KP_Down: k = kTextKeyDown; break;
    case XKB_KEY_Home: case XKB_KEY_KP_Home: k = kTextKeyHome; break;
    case XKB_KEY_End: case XKB_KEY_KP_End: k = kTextKeyEnd; break;
    case XKB_KEY_Page_Up: case XKB_KEY_KP_Page_Up: k = kTextKeyPageUp; break;
    case XKB_KEY_Page_Down: case XKB_KEY_KP_Page_Down: k = kTextKeyPageDown; break;
    case XKB_KEY_Delete: case XKB_KEY_KP_Delete: k = kTextKeyDelete; break;
    case XKB_KEY_BackSpace: k = kTextKeyBackspace; break;
    case XKB_KEY_Return: case XKB_KEY_KP_Enter: return kTextKeyReturn;
    case XKB_KEY_Escape: return kTextKeyEscape;
    default: break;
  }
  if (k) return shift ? (k | kTextKeyShift) : k;
  if (ctrl) {
    if (sym == XKB_KEY_z) return kTextKeyUndo;
    if (sym == XKB_KEY_Z || sym == XKB_KEY_y) return kTextKeyRedo;
    return 0;
  }
  return utf32 >= 0x20 && utf32 != 0x7F ? static_cast<int>(utf32) : 0;
}

}  // namespace

void IGraphicsX11::EditorPixelSize(const IGraphics& g, int& width, int& height) {
  const float s = g.GetDrawScale() * g.GetPlatformWindowScale();
  width = std::max(1, static_cast<int>(std::lround(g.Width() * s)));
  height = std::max(1, static_cast<int>(std::lround(g.Height() * s)));
}

std::unique_ptr<IGraphicsX11> IGraphicsX11::Create(IGraphics& g, uint32_t parent, std::string& error,
                                                   bool* visualUnusable) {
  std::unique_ptr<IGraphicsX11> w(new IGraphicsX11(g));
  w->mConn = xcb_connect(nullptr, nullptr);
  if (!w->mConn || xcb_connection_has_error(w->mConn)) {
    error = "no X display";
    return nullptr;
  }
  xcb_connection_t* c = w->mConn;
  xcb_generic_error_t* err = nullptr;
  xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, parent), &err);
  std::free(err);
  err = nullptr;
  xcb_get_window_attributes_reply_t* attr =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent), &err);
  std::free(err);
  xcb_visualtype_t* visual = attr ? findVisual(c, attr->visual) : nullptr;
  if (!geo || !attr || !visual) {
    std::free(geo);
    std::free(attr);
    error = "parent window " + std::to_string(parent) + " does not exist";
    return nullptr;
  }
  const uint8_t depth = geo->depth;
  w->mDepth = depth;
  const xcb_colormap_t colormap = attr->colormap;
  std::free(geo);
  std::free(attr);

  EditorPixelSize(g, w->mPixelW, w->mPixelH);
  w->mWantW = w->mPixelW;
  w->mWantH = w->mPixelH;
  w->mWindow = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                          XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                          XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                          XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // The parent's visual and depth, with its colormap, so that any visual the host uses is accepted;
  // no background, so that nothing flashes before the image is copied.
  const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0, events, colormap};
  xcb_void_cookie_t made = xcb_create_window_checked(
      c, depth, w->mWindow, parent, 0, 0, static_cast<uint16_t>(w->mPixelW), static_cast<uint16_t>(w->mPixelH), 0,
      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual->visual_id,
      XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
  if (xcb_generic_error_t* e = xcb_request_check(c, made)) {
    std::free(e);
    w->mWindow = 0;
    error = "cannot create a window in parent " + std::to_string(parent);
    return nullptr;
  }
  // XEmbed: protocol version 0, mapped.
  const uint32_t xembed[2] = {0, 1};
  if (xcb_atom_t info = internAtom(c, "_XEMBED_INFO"))
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w->mWindow, info, info, 32, 2, xembed);
  w->mSurface = cairo_xcb_surface_create(c, w->mWindow, visual, w->mPixelW, w->mPixelH);
  // cairo draws only where a pixel holds its colour (TrueColor, DirectColor);
  // on a colour-map visual it gives an error surface, and the window would stay black.
  if (cairo_surface_status(w->mSurface) != CAIRO_STATUS_SUCCESS) {
    error = describeVisual(depth, *visual);
    if (visualUnusable) *visualUnusable = true;
    return nullptr;  // the destructor takes the window away again
  }
  w->mGC = xcb_generate_id(c);
  xcb_create_gc(c, w->mGC, w->mWindow, 0, nullptr);
  w->AttachSharedImage();
  w->SetupKeyboard();
  w->mCursorFont = xcb_generate_id(c);
  xcb_open_font(c, w->mCursorFont, 6, "cursor");
  xcb_map_window(c, w->mWindow);
  g.SetPlatform(w.get());
  // The first frame timer draws everything and shows it: a host that sets
  // its content scale right after attaching has it drawn once, at that scale.
  w->mCopyAll = true;
  xcb_flush(c);
  return w;
}

IGraphicsX11::~IGraphicsX11() {
  if (mGraphics.GetPlatform() == this) mGraphics.SetPlatform(nullptr);
  DetachSharedImage();
  if (mKeyState) xkb_state_unref(mKeyState);
  if (mKeymap) xkb_keymap_unref(mKeymap);
  if (mXkbContext) xkb_context_unref(mXkbContext);
  if (mSurface) {
    // cairo keeps a device per connection; left behind, a later connection at the same address would reuse it.
    cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(mSurface));
    cairo_surface_finish(mSurface);
    cairo_surface_destroy(mSurface);
    if (device) {
      cairo_device_finish(device);
      cairo_device_destroy(device);
    }
  }
  if (mConn) {
    if (!xcb_connection_has_error(mConn)) {
      if (mHaveFocus && mFocusBefore)
        xcb_set_input_focus(mConn, XCB_INPUT_FOCUS_PARENT, mFocusBefore, XCB_CURRENT_TIME);
      for (auto& [shape, cursor] : mCursors) xcb_free_cursor(mConn, cursor);
      if (mCursorFont) xcb_close_font(mConn, mCursorFont);
      if (mGC) xcb_free_gc(mConn, mGC);
      if (mWindow) xcb_destroy_window(mConn, mWindow);
      // Gone before this returns, so that the host never finds it in its window again.
      std::free(xcb_get_input_focus_reply(mConn, xcb_get_input_focus(mConn), nullptr));
    }
    xcb_disconnect(mConn);
  }
}

bool IGraphicsX11::AttachSharedImage() {
  DetachSharedImage();
  // 24 and 32 bit visuals store a pixel as the image does: 32 bits, blue first in memory.
  if (mDepth != 24 && mDepth != 32) return false;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(mConn, &xcb_shm_id);
  if (!ext || !ext->present) return false;
  const size_t bytes = static_cast<size_t>(mPixelW) * mPixelH * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* mem = shmat(id, nullptr, 0);
  if (mem == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const uint32_t seg = xcb_generate_id(mConn);
  xcb_generic_error_t* err = xcb_request_check(mConn, xcb_shm_attach_checked(mConn, seg, static_cast<uint32_t>(id), 1));
  // Marked for removal at once: the segment goes when both sides let go, however this process ends.
  shmctl(id, IPC_RMID, nullptr);
  if (err) {  // a server on another machine cannot share memory with us
    std::free(err);
    shmdt(mem);
    return false;
  }
  // The first frame copies every pixel in: its pages are taken in one go
  // rather than a fault each (an older kernel leaves them to fault).
  madvise(mem, bytes, MADV_POPULATE_WRITE);
  mShm = static_cast<uint8_t*>(mem);
  mShmSeg = seg;
  mShmW = mPixelW;
  mShmH = mPixelH;
  return true;
}

void IGraphicsX11::DetachSharedImage() {
  if (!mShm) return;
  if (mConn && !xcb_connection_has_error(mConn)) {
    xcb_shm_detach(mConn, mShmSeg);
    // The server may still be reading the last copy: detach only once it has answered.
    std::free(xcb_get_input_focus_reply(mConn, xcb_get_input_focus(mConn), nullptr));
  }
  shmdt(mShm);
  mShm = nullptr;
  mShmSeg = 0;
}

void IGraphicsX11::SetupKeyboard() {
  if (!xkb_x11_setup_xkb_extension(mConn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &mXkbEvent, nullptr))
    return;  // no keyboard extension: keys reach the editor only through the host
  mXkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!mXkbContext) return;
  // A layout the user loads later (another keyboard, a new map) is told by these events.
  const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  xcb_xkb_select_events(mConn, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xFF, 0xFF, nullptr);
  LoadKeymap();
}

void IGraphicsX11::LoadKeymap() {
  mKeymapStale = false;
  const int32_t device = xkb_x11_get_core_keyboard_device_id(mConn);
  if (device < 0) return;  // keeps the map it has
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(mXkbContext, mConn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_state* state = keymap ? xkb_x11_state_new_from_device(keymap, mConn, device) : nullptr;
  if (!state) {
    if (keymap) xkb_keymap_unref(keymap);
    return;
  }
  if (mKeyState) xkb_state_unref(mKeyState);
  if (mKeymap) xkb_keymap_unref(mKeymap);
  mKeymap = keymap;
  mKeyState = state;
}

bool IGraphicsX11::ConnectionLost() const { return !mConn || xcb_connection_has_error(mConn); }

int IGraphicsX11::FileDescriptor() const { return mConn ? xcb_get_file_descriptor(mConn) : -1; }

void IGraphicsX11::ProcessEvents() {
  if (!mConn || xcb_connection_has_error(mConn)) return;
  while (xcb_generic_event_t* e = xcb_poll_for_event(mConn)) {
    Dispatch(e);
    std::free(e);
  }
  UpdateKeyFocus();
  xcb_flush(mConn);
}

void IGraphicsX11::OnFrameTimer() {
  ProcessEvents();
  if (!mConn || xcb_connection_has_error(mConn)) return;
  // A new editor size comes to the window here, once a frame however many resizes came before.
  const bool drawn = mGraphics.OnFrame();
  ApplyWindowSize();
  if (mCopyAll) {
    mCopyAll = false;
    CopyPixels(0, 0, mPixelW, mPixelH);
    ++mFramesPresented;
  } else if (drawn) {
    Present(mGraphics.LastFrameRegion());
  }
  xcb_flush(mConn);
}

void IGraphicsX11::Present(const std::vector<IRECT>& region) {
  const float s = mGraphics.GetTotalScale();
  for (const IRECT& r : region) {
    const int l = static_cast<int>(std::floor(r.L * s)), t = static_cast<int>(std::floor(r.T * s));
    const int rr = static_cast<int>(std::ceil(r.R * s)), b = static_cast<int>(std::ceil(r.B * s));
    CopyPixels(l, t, rr - l, b - t);
  }
  ++mFramesPresented;
}

void IGraphicsX11::CopyPixels(int x, int y, int w, int h) {
  x = std::max(x, 0);
  y = std::max(y, 0);
  w = std::min(w, mPixelW - x);
  h = std::min(h, mPixelH - y);
  if (!mSurface || w <= 0 || h <= 0) return;
  cairo_surface_t* image = cairo_get_target(mGraphics.GetCairo());
  cairo_surface_flush(image);
  const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
  if (mShm && mShmW == mPixelW && mShmH == mPixelH && x + w <= iw && y + h <= ih) {
    const uint8_t* src = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int row = y; row < y + h; ++row)
      std::memcpy(mShm + (static_cast<size_t>(row) * mShmW + x) * 4, src + static_cast<size_t>(row) * stride + x * 4,
                  static_cast<size_t>(w) * 4);
    xcb_shm_put_image(mConn, mWindow, mGC, static_cast<uint16_t>(mShmW), static_cast<uint16_t>(mShmH),
                      static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h), static_cast<int16_t>(x), static_cast<int16_t>(y), mDepth,
                      XCB_IMAGE_FORMAT_Z_PIXMAP, 0, mShmSeg, 0);
    // The server reads the shared image when it handles the request: wait for
    // it, so the next frame never writes pixels still being read, and what a
    // reader asks for afterwards shows this copy.
    std::free(xcb_get_input_focus_reply(mConn, xcb_get_input_focus(mConn), nullptr));
    mPixelsCopied += static_cast<int64_t>(w) * h;
    return;
  }
  cairo_t* cr = cairo_create(mSurface);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(mSurface);
  mPixelsCopied += static_cast<int64_t>(w) * h;
}

void IGraphicsX11::SetWindowSize(int pw, int ph) {
  if (pw <= 0 || ph <= 0) return;
  mWantW = pw;
  mWantH = ph;
}

void IGraphicsX11::ApplyWindowSize() {
  if (!mConn || (mWantW == mPixelW && mWantH == mPixelH && !mSizeTaken)) return;
  mSizeTaken = false;
  const bool newSize = mWantW != mPixelW || mWantH != mPixelH;
  mPixelW = mWantW;
  mPixelH = mWantH;
  const uint32_t size[] = {static_cast<uint32_t>(mPixelW), static_cast<uint32_t>(mPixelH)};
  xcb_configure_window(mConn, mWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  mConfigured.emplace_back(mPixelW, mPixelH);
  while (mConfigured.size() > 16) mConfigured.pop_front();
  if (newSize) {
    if (mSurface) cairo_xcb_surface_set_size(mSurface, mPixelW, mPixelH);
    if (mShm) AttachSharedImage();
  }
  mCopyAll = true;
}

void IGraphicsX11::PlatformResize() {
  int pw = 0, ph = 0;
  EditorPixelSize(mGraphics, pw, ph);
  SetWindowSize(pw, ph);
  if (onEditorResized) onEditorResized(pw, ph);
}

uint32_t IGraphicsX11::CursorFor(ECursor shape) {
  const int glyph = cursorGlyph(shape);
  auto it = mCursors.find(glyph);
  if (it != mCursors.end()) return it->second;
  const uint32_t cursor = xcb_generate_id(mConn);
  xcb_create_glyph_cursor(mConn, cursor, mCursorFont, mCursorFont, static_cast<uint16_t>(glyph),
                          static_cast<uint16_t>(glyph + 1), 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
  mCursors[glyph] = cursor;
  return cursor;
}

void IGraphicsX11::PlatformSetCursor(ECursor shape) {
  if (!mConn || xcb_connection_has_error(mConn)) return;
  const uint32_t cursor = CursorFor(shape);
  xcb_change_window_attributes(mConn, mWindow, XCB_CW_CURSOR, &cursor);
  xcb_flush(mConn);
}

// A press holds the pointer for this window until its release, and another
// client (the host's menu) cannot take it meanwhile. The round trip makes sure
// the server has let go before the caller goes on; the release, if it comes
// here at all, is ignored.
void IGraphicsX11::PlatformReleasePointer() {
  mButtonDown = 0;
  if (!mConn || xcb_connection_has_error(mConn)) return;
  xcb_ungrab_pointer(mConn, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(mConn, xcb_get_input_focus(mConn), nullptr));
}

// The window takes the keyboard while a menu or text field wants keys, and hands it back after.
void IGraphicsX11::UpdateKeyFocus() {
  const bool wantKeys = mGraphics.IsTextEntryOpen() || mGraphics.IsPopupMenuOpen();
  if (wantKeys && !mHaveFocus) {
    if (xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(mConn, xcb_get_input_focus(mConn), nullptr)) {
      mFocusBefore = r->focus;
      std::free(r);
    }
    xcb_set_input_focus(mConn, XCB_INPUT_FOCUS_PARENT, mWindow, XCB_CURRENT_TIME);
    mHaveFocus = true;
  } else if (!wantKeys && mHaveFocus) {
    if (mFocusBefore > XCB_INPUT_FOCUS_POINTER_ROOT && mFocusBefore != mWindow)
      xcb_set_input_focus(mConn, XCB_INPUT_FOCUS_PARENT, mFocusBefore, XCB_CURRENT_TIME);
    mHaveFocus = false;
    mFocusBefore = 0;
  }
}

void IGraphicsX11::Dispatch(void* ev) {
  auto* e = static_cast<xcb_generic_event_t*>(ev);
  const float s = mGraphics.GetTotalScale();
  if (mXkbEvent && (e->response_type & 0x7F) == mXkbEvent) {
    const uint8_t kind = reinterpret_cast<xcb_xkb_new_keyboard_notify_event_t*>(e)->xkbType;
    if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) mKeymapStale = true;
    return;
  }
  switch (e->response_type & 0x7F) {
    case 0:  // an error of an earlier request: reported as a value, nothing to do
      return;
    case XCB_EXPOSE: {
      // A frame that copies every pixel is coming anyway (the first one, or
      // one at a new size): copying now would show pixels not drawn yet.
      if (mCopyAll) return;
      auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
      CopyPixels(x->x, x->y, x->width, x->height);
      return;
    }
    case XCB_CONFIGURE_NOTIFY: {
      // Sized from outside (an embedding container, to 1 x 1 even): the editor's size is taken back.
      auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
      if (c->window != mWindow) return;
      // The server tells of this window's own sizes in the order they were set, the older ones late.
      const auto own = std::find(mConfigured.begin(), mConfigured.end(), std::make_pair<int, int>(c->width, c->height));
      if (own != mConfigured.end()) mConfigured.erase(mConfigured.begin(), own + 1);
      else if (c->width != mPixelW || c->height != mPixelH) mSizeTaken = true;
      return;
    }
    case XCB_MAPPING_NOTIFY: {
      auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(e);
      if (m->request != XCB_MAPPING_POINTER) mKeymapStale = true;
      return;
    }
    case XCB_BUTTON_PRESS: {
      auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
      const float x = b->event_x / s, y = b->event_y / s;
      if (b->detail == 4 || b->detail == 5) {
        mGraphics.OnMouseWheel(x, y, modsOf(b->state, 0), b->detail == 4 ? 1.f : -1.f);
        return;
      }
      if (b->detail != 1 && b->detail != 3) return;
      if (mButtonDown) {
        // Another button while one is held: the editor hands it to the control holding the drag.
        if (b->state & buttonMask(mButtonDown)) return mGraphics.OnMouseDown(x, y, modsOf(b->state, b->detail));
        // The held one was let go where this window never heard of it: that drag ends first.
        mButtonDown = 0;
        mGraphics.OnMouseUp(mLastPx / s, mLastPy / s, modsOf(b->state, 0));
      }
      // Only the left button makes double clicks; a third quick press starts afresh.
      const bool dbl = b->detail == 1 && !mPressWasDouble && mLastPressButton == 1 &&
                       b->time - mLastPressTime <= kDoubleClickMs &&
                       std::abs(b->event_x - mLastPressPx) <= kDoubleClickPx &&
                       std::abs(b->event_y - mLastPressPy) <= kDoubleClickPx;
      mPressWasDouble = dbl;
      mLastPressButton = b->detail;
      mLastPressTime = b->time;
      mLastPressPx = b->event_x;
      mLastPressPy = b->event_y;
      mButtonDown = b->detail;
      mLastPx = b->event_x;
      mLastPy = b->event_y;
      if (dbl) mGraphics.OnMouseDblClick(x, y, modsOf(b->state, b->detail));
      else mGraphics.OnMouseDown(x, y, modsOf(b->state, b->detail));
      return;
    }
    case XCB_BUTTON_RELEASE: {
      auto* b = reinterpret_cast<xcb_button_release_event_t*>(e);
      if (b->detail != mButtonDown || !mButtonDown) return;
      mButtonDown = 0;
      mGraphics.OnMouseUp(b->event_x / s, b->event_y / s, modsOf(b->state, b->detail));
      return;
    }
    case XCB_MOTION_NOTIFY: {
      auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
      const float x = m->event_x / s, y = m->event_y / s;
      // Movement in window pixels, given in editor units at the scale of now (a drag may rescale).
      const float dX = static_cast<float>(m->event_x - mLastPx) / s, dY = static_cast<float>(m->event_y - mLastPy) / s;
      if (mButtonDown) mGraphics.OnMouseDrag(x, y, dX, dY, modsOf(m->state, 0));
      else mGraphics.OnMouseOver(x, y, modsOf(m->state, 0));
      mLastPx = m->event_x;
      mLastPy = m->event_y;
      return;
    }
    case XCB_ENTER_NOTIFY: {
      auto* n = reinterpret_cast<xcb_enter_notify_event_t*>(e);
      if (!mButtonDown) mGraphics.OnMouseOver(n->event_x / s, n->event_y / s, modsOf(n->state, 0));
      return;
    }
    case XCB_LEAVE_NOTIFY:
      if (!mButtonDown) mGraphics.OnMouseOut();
      return;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
      if (mKeymapStale) LoadKeymap();
      if (!mKeyState) return;
      const bool press = (e->response_type & 0x7F) == XCB_KEY_PRESS;
      if (press) {
        // The event's own modifier state holds, whoever had the keyboard when Shift went down.
        xkb_state_update_mask(mKeyState, k->state & 0xFF, 0, 0, 0, 0, (k->state >> 13) & 3);
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(mKeyState, k->detail);
        const uint32_t utf32 = xkb_state_key_get_utf32(mKeyState, k->detail);
        const int key = textKey(sym, utf32, k->state & XCB_MOD_MASK_SHIFT, k->state & XCB_MOD_MASK_CONTROL);
        if (key) mGraphics.OnKeyDown(key);
      }
      return;
    }
    case XCB_FOCUS_OUT:
      return;
    default:
      return;
  }
}

std::vector<uint32_t> IGraphicsX11::ReadBack(xcb_connection_t* c, uint32_t window, int width, int height) {
  std::vector<uint32_t> out;
  if (width <= 0 || height <= 0) return out;
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(width),
                       static_cast<uint16_t>(height), ~0u),
      nullptr);
  if (!r) return out;
  // The reply's depth and visual say how its pixels are laid out and what their bits mean.
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_visualtype_t* visual = findVisual(c, r->visual);
  int bitsPerPixel = 0, pad = 0;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == r->depth) bitsPerPixel = f.data->bits_per_pixel, pad = f.data->scanline_pad;
  const bool colourInPixel = visual && visual->red_mask && visual->green_mask && visual->blue_mask;
  const size_t bytes = static_cast<size_t>(bitsPerPixel) / 8;
  if (colourInPixel && bitsPerPixel % 8 == 0 && bytes >= 1 && bytes <= 4 && pad >= 8) {
    const size_t stride = (static_cast<size_t>(width) * bitsPerPixel + pad - 1) / pad * pad / 8;
    const uint8_t* data = xcb_get_image_data(r);
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    if (static_cast<size_t>(xcb_get_image_data_length(r)) >= stride * height) {
      out.resize(static_cast<size_t>(width) * height);
      for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + stride * y;
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = row + bytes * x;
          uint32_t v = 0;
          for (size_t k = 0; k < bytes; ++k) v |= static_cast<uint32_t>(p[k]) << (8 * (msbFirst ? bytes - 1 - k : k));
          out[static_cast<size_t>(y) * width + x] = 0xFF000000u | channelOf(v, visual->red_mask) << 16 |
                                                     channelOf(v, visual->green_mask) << 8 |
                                                     channelOf(v, visual->blue_mask);
        }
      }
    }
  }
  std::free(r);
  return out;
}

bool IGraphicsX11::WritePixelsPNG(const std::vector<uint32_t>& px, int width, int height, const std::string& path) {
  if (px.size() != static_cast<size_t>(width) * height || width <= 0) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y)
    std::memcpy(dst + static_cast<size_t>(y) * stride, px.data() + static_cast<size_t>(y) * width, 4u * width);
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace igraphics
}  // namespace iplug
