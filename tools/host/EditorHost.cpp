/*
 * Hosts a plug-in's editor view on X11 through xcb. RunLoop serves the handlers and timers
 * registered with it from one poll per pump, and PlugFrame hands that loop to the view. PlugFrame
 * takes the view's resize requests, resizes the host window through its callback, and answers
 * either at once or later through deliver(); LimitingFrame clamps requests before passing them to
 * an inner frame. HostWindow owns an xcb connection and a top-level window, and closeRequested()
 * drains its events to note closes, destruction and user resizes. It also sends synthetic key,
 * button and motion events to a window.
 */
#include "EditorHost.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "IGraphicsX11.h"

namespace vexhost {

using namespace vst3;

namespace {
// Monotonic milliseconds from an arbitrary epoch, so only differences and comparisons between
// nowMs values mean anything.
double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// ---------------------------------------------------------------- run loop

RunLoop::~RunLoop() {
  // Registration took a reference on each handler and timer; the destructor gives those references
  // back.
  for (Handler& h : mHandlers) h.handler->release();
  for (Timer& t : mTimers) t.handler->release();
}

tresult RunLoop::queryInterface(const TUID iid, void** obj) {
  if (FUnknown::iid.matches(iid) || IRunLoop::iid.matches(iid)) {
    addRef();
    *obj = static_cast<IRunLoop*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

// A null handler or a negative descriptor is refused. A handler registered twice has two entries,
// and unregistering removes only the first.
tresult RunLoop::registerEventHandler(IEventHandler* handler, int32_t fd) {
  if (!handler || fd < 0) return kInvalidArgument;
  handler->addRef();
  mHandlers.push_back({handler, fd});
  return kResultOk;
}

tresult RunLoop::unregisterEventHandler(IEventHandler* handler) {
  auto it = std::find_if(mHandlers.begin(), mHandlers.end(), [&](const Handler& h) { return h.handler == handler; });
  if (it == mHandlers.end()) return kInvalidArgument;
  mHandlers.erase(it);
  handler->release();
  return kResultOk;
}

// A zero period is refused. The first call is due one period after registration: 100 ms registered
// at 5000 is due at 5100.
tresult RunLoop::registerTimer(ITimerHandler* handler, uint64_t milliseconds) {
  if (!handler || milliseconds == 0) return kInvalidArgument;
  handler->addRef();
  mTimers.push_back({handler, milliseconds, nowMs() + static_cast<double>(milliseconds)});
  return kResultOk;
}

tresult RunLoop::unregisterTimer(ITimerHandler* handler) {
  auto it = std::find_if(mTimers.begin(), mTimers.end(), [&](const Timer& t) { return t.handler == handler; });
  if (it == mTimers.end()) return kInvalidArgument;
  mTimers.erase(it);
  handler->release();
  return kResultOk;
}

// Calls are counted by period, not by handler, so two 50 ms timers add to one count.
int RunLoop::timerCalls(uint64_t milliseconds) const {
  for (const auto& [period, n] : mCalls)
    if (period == milliseconds) return n;
  return 0;
}

// The wait is the shorter of maxWaitMs and the earliest due timer: with 10 ms and a timer due in
// 3.2 ms, poll waits ceil(3.2) = 4 ms; an overdue timer gives 0.
void RunLoop::pumpOnce(int maxWaitMs) {
  double wait = maxWaitMs;
  const double now = nowMs();
  for (const Timer& t : mTimers) wait = std::min(wait, std::max(0.0, t.due - now));
  std::vector<pollfd> fds;
  for (const Handler& h : mHandlers) fds.push_back({h.fd, POLLIN, 0});
  // Poll's result is unchecked; on an error revents stay 0 and no handler runs.
  poll(fds.data(), fds.size(), static_cast<int>(std::ceil(wait)));
  // A handler may unregister itself or others while it runs: each is looked up again before its call.
  for (const pollfd& p : fds) {
    // A hang-up or an error wakes the handler too, so it can see the descriptor's state.
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    for (const Handler& h : std::vector<Handler>(mHandlers))
      if (h.fd == p.fd && std::any_of(mHandlers.begin(), mHandlers.end(), [&](const Handler& x) { return x.handler == h.handler; }))
        h.handler->onFDIsSet(p.fd);
  }
  const double t = nowMs();
  // Every timer is tested against one time read after the handlers ran. The loop walks a copy
  // because onTimer may unregister timers.
  for (const Timer& due : std::vector<Timer>(mTimers)) {
    auto it = std::find_if(mTimers.begin(), mTimers.end(), [&](const Timer& x) { return x.handler == due.handler; });
    if (it == mTimers.end() || it->due > t) continue;
    // The next due time never falls in the past: a 100 ms timer due at 1000 and pumped at 1350 is
    // next due at 1350, not 1100, so a stalled loop fires once rather than catching up.
    it->due = std::max(it->due + static_cast<double>(it->period), t);
    auto calls = std::find_if(mCalls.begin(), mCalls.end(), [&](auto& c) { return c.first == due.period; });
    if (calls == mCalls.end()) mCalls.emplace_back(due.period, 1);
    else ++calls->second;
    due.handler->onTimer();
  }
}

// Each pump's wait is capped at the time left, so the overshoot is at most one pump's handler and
// timer work.
void RunLoop::run(double milliseconds) {
  const double end = nowMs() + milliseconds;
  for (double now = nowMs(); now < end; now = nowMs()) pumpOnce(static_cast<int>(std::ceil(end - now)));
}

// ---------------------------------------------------------------- frame

tresult PlugFrame::queryInterface(const TUID iid, void** obj) {
  if (FUnknown::iid.matches(iid) || IPlugFrame::iid.matches(iid)) {
    addRef();
    *obj = static_cast<IPlugFrame*>(this);
    return kResultOk;
  }
  // A view that asks its frame for IRunLoop gets the loop itself, when the frame was given one.
  if (mLoop && IRunLoop::iid.matches(iid)) return mLoop->queryInterface(iid, obj);
  *obj = nullptr;
  return kNoInterface;
}

tresult PlugFrame::resizeView(IPlugView* view, ViewRect* r) {
  if (!view || !r) return kInvalidArgument;
  // Every request is recorded, and the window is resized before the view is answered.
  requests.push_back(*r);
  if (resizeWindow) resizeWindow(r->right - r->left, r->bottom - r->top);
  // With deferAnswers the request returns kResultTrue without calling onSize, and the answer comes
  // later from deliver().
  if (deferAnswers || answerAgainLater) mPending.emplace_back(view, *r);
  if (deferAnswers) return kResultTrue;
  // onSize gets a copy, so the view cannot alter the caller's rectangle.
  ViewRect copy = *r;
  return view->onSize(&copy) == kResultOk ? kResultTrue : kResultFalse;
}

void PlugFrame::deliver() {
  // The list is taken first, so requests made inside onSize queue for the next deliver() rather
  // than this one.
  auto pending = std::move(mPending);
  mPending.clear();
  for (auto& [view, r] : pending) {
    ViewRect now{};
    // With answerAgainLater, a view already at the requested width and height is skipped; position
    // is not compared.
    if (answerAgainLater && view->getSize(&now) == kResultOk && now.right - now.left == r.right - r.left &&
        now.bottom - now.top == r.bottom - r.top)
      continue;
    view->onSize(&r);
  }
}

tresult LimitingFrame::queryInterface(const TUID iid, void** obj) {
  // Any interface other than FUnknown and IPlugFrame, IRunLoop among them, is answered by the
  // inner frame.
  if (!FUnknown::iid.matches(iid) && !IPlugFrame::iid.matches(iid)) return inner.queryInterface(iid, obj);
  addRef();
  *obj = static_cast<IPlugFrame*>(this);
  return kResultOk;
}

tresult LimitingFrame::resizeView(IPlugView* view, ViewRect* r) {
  if (!r) return kInvalidArgument;
  // The origin stays and the size is clamped: {0,0,1200,900} with maxW 1000 and maxH 800 becomes
  // {0,0,1000,800}. Smaller requests pass through unchanged.
  ViewRect given{r->left, r->top, std::min(r->right, r->left + maxW), std::min(r->bottom, r->top + maxH)};
  return inner.resizeView(view, &given);
}

// ---------------------------------------------------------------- window

namespace {
std::string unreachableDisplay() {
  const char* display = std::getenv("DISPLAY");
  const std::string what = display && *display ? "cannot open the X display \"" + std::string(display) + "\""
                                               : "no X display to open the editor on: DISPLAY is not set";
  return what + "; on a machine without a desktop run it under xvfb-run (xvfb-run -a vexlo-host editor ...)";
}
}  // namespace

std::string displayProblem() {
  // xcb_connect returns a connection object even when it fails, so it is disconnected in both
  // cases.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return ok ? "" : unreachableDisplay();
}

std::unique_ptr<HostWindow> HostWindow::create(int width, int height, const std::string& title, std::string& error) {
  std::unique_ptr<HostWindow> w(new HostWindow());
  w->mConn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(w->mConn)) {
    error = unreachableDisplay();
    return nullptr;
  }
  xcb_connection_t* c = w->mConn;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  w->mWindow = xcb_generate_id(c);
  // The values follow the mask's bit order, back pixel before event mask. STRUCTURE_NOTIFY brings
  // the configure and destroy notifies that closeRequested reads.
  const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w->mWindow, screen->root, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w->mWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    // An atom is 0 when the server gives no reply.
    uint32_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  };
  const uint32_t protocols = atom("WM_PROTOCOLS");
  w->mDeleteAtom = atom("WM_DELETE_WINDOW");
  // Listing WM_DELETE_WINDOW asks a window manager to send a client message on close instead of
  // ending the connection.
  if (protocols && w->mDeleteAtom)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w->mWindow, protocols, XCB_ATOM_ATOM, 32, 1, &w->mDeleteAtom);
  xcb_map_window(c, w->mWindow);
  // The round trip makes the server process the create and map requests before the caller attaches
  // a view.
  w->sync();
  return w;
}

HostWindow::~HostWindow() {
  if (!mConn) return;
  // A window the server has already destroyed is not destroyed again.
  if (mWindow && !mDestroyed) xcb_destroy_window(mConn, mWindow);
  xcb_flush(mConn);
  xcb_disconnect(mConn);
}

void HostWindow::sync() const { std::free(xcb_get_input_focus_reply(mConn, xcb_get_input_focus(mConn), nullptr)); }

void HostWindow::resize(int width, int height) {
  // The size is remembered so that its configure notify is not counted as the user's resize.
  mOwnSizes.emplace_back(width, height);
  const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  xcb_configure_window(mConn, mWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  sync();
}

uint32_t HostWindow::child() const {
  xcb_query_tree_reply_t* r = xcb_query_tree_reply(mConn, xcb_query_tree(mConn, mWindow), nullptr);
  uint32_t c = 0;
  // The first child the server lists (the bottom-most), or 0 when there is none or the query
  // fails.
  if (r && xcb_query_tree_children_length(r) > 0) c = xcb_query_tree_children(r)[0];
  std::free(r);
  return c;
}

bool HostWindow::geometry(uint32_t window, int& width, int& height) const {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(mConn, xcb_get_geometry(mConn, window), nullptr);
  if (!g) return false;
  width = g->width;
  height = g->height;
  std::free(g);
  return true;
}

std::vector<uint32_t> HostWindow::readBack(uint32_t window, int width, int height) const {
  return iplug::igraphics::IGraphicsX11::ReadBack(mConn, window, width, height);
}

bool HostWindow::closeRequested() {
  // Drains every queued event without blocking; masking with 0x7F clears the flag that marks sent
  // events.
  while (xcb_generic_event_t* e = xcb_poll_for_event(mConn)) {
    if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
        reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[0] == mDeleteAtom)
      mClosed = true;
    if ((e->response_type & 0x7F) == XCB_DESTROY_NOTIFY &&
        reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == mWindow)
      mDestroyed = true;
    if ((e->response_type & 0x7F) == XCB_CONFIGURE_NOTIFY) {
      auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
      const std::pair<int, int> got{c->width, c->height};
      auto own = std::find(mOwnSizes.begin(), mOwnSizes.end(), got);
      // Configure notifies for other windows are ignored.
      if (c->window != mWindow) {
      } else if (own != mOwnSizes.end()) {
        // A match drops that size and every older one, since notifies can skip sizes: with own
        // sizes [400x300, 800x600], a notify of 800x600 clears both.
        mOwnSizes.erase(mOwnSizes.begin(), own + 1);
      } else {
        mUserSize = got;
        ++mUserResizes;
      }
    }
    std::free(e);
  }
  return mClosed;
}

bool HostWindow::disconnected() const { return xcb_connection_has_error(mConn) != 0; }

// Key, button and motion events share one layout in the protocol.
void HostWindow::sendInput(uint32_t window, uint8_t type, uint8_t detail, int x, int y, uint16_t state, uint32_t time) {
  // The button-press layout serves motion and key events as well.
  xcb_button_press_event_t e{};
  e.response_type = type;
  e.detail = detail;
  e.time = time;
  e.root = xcb_setup_roots_iterator(xcb_get_setup(mConn)).data->root;
  e.event = window;
  // Root coordinates are set equal to the window coordinates.
  e.event_x = e.root_x = static_cast<int16_t>(x);
  e.event_y = e.root_y = static_cast<int16_t>(y);
  e.state = state;
  e.same_screen = 1;
  // An empty event mask sends to the window's own client, as the server's input would.
  xcb_send_event(mConn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  xcb_flush(mConn);
}

void HostWindow::sendButton(uint32_t window, bool press, int button, int x, int y, uint16_t state, uint32_t time) {
  sendInput(window, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), x, y, state, time);
}

void HostWindow::sendMotion(uint32_t window, int x, int y, uint16_t state, uint32_t time) {
  sendInput(window, XCB_MOTION_NOTIFY, 0, x, y, state, time);
}

void HostWindow::sendKey(uint32_t window, bool press, uint8_t keycode, uint16_t state) {
  sendInput(window, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, 0, 0, state, XCB_CURRENT_TIME);
}

uint8_t HostWindow::keycodeFor(uint32_t keysym) const { return keycodeForKeysym(mConn, keysym); }

uint8_t keycodeForKeysym(xcb_connection_t* conn, uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, static_cast<uint8_t>(first), static_cast<uint8_t>(count)), nullptr);
  if (!r) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
  uint8_t found = 0;
  // Only the first keysym of each keycode is compared; the lowest matching keycode wins, and 0
  // means none.
  for (int k = 0; k < count && !found; ++k)
    if (syms[k * r->keysyms_per_keycode] == keysym) found = static_cast<uint8_t>(first + k);
  std::free(r);
  return found;
}

}  // namespace vexhost
