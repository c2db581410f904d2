/*
 * Drives the X server's XTest extension over the Hand's own xcb connection. Each single event goes
 * out through fake, which sends and flushes, and is followed by sync, a round trip that returns
 * once the server has it. The caller's pump then serves the run loop for the time the gesture
 * takes. Pointer positions are turned from window into root coordinates before a motion is sent.
 */
#include "Hand.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "EditorHost.h"

#include <cmath>
#include <cstdlib>

namespace vexlotest {

// On failure the partly built Hand is destroyed on return, so its destructor still disconnects
// what xcb_connect gave.
std::unique_ptr<Hand> Hand::create(Pump pump, std::string& error) {
  std::unique_ptr<Hand> h(new Hand);
  h->mPump = std::move(pump);
  h->mConn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(h->mConn)) {
    error = "cannot connect to the X server";
    return nullptr;
  }
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(h->mConn, &xcb_test_id);
  if (!ext || !ext->present) {
    error = "the X server has no XTest extension";
    return nullptr;
  }
  h->mRoot = xcb_setup_roots_iterator(xcb_get_setup(h->mConn)).data->root;
  return h;
}

Hand::~Hand() {
  if (mConn) xcb_disconnect(mConn);
}

void Hand::fake(uint8_t type, uint8_t detail, int x, int y) {
  xcb_test_fake_input(mConn, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? mRoot : XCB_NONE,
                      static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
  xcb_flush(mConn);
}

// Any request with a reply forces a round trip; the input-focus reply is only freed.
void Hand::sync() const { free(xcb_get_input_focus_reply(mConn, xcb_get_input_focus(mConn), nullptr)); }

void Hand::moveTo(uint32_t window, int x, int y) {
  int rx = x, ry = y;
  if (auto* r = xcb_translate_coordinates_reply(
          mConn, xcb_translate_coordinates(mConn, window, mRoot, static_cast<int16_t>(x), static_cast<int16_t>(y)),
          nullptr)) {
    rx = r->dst_x;
    ry = r->dst_y;
    free(r);
  }
  // When translation gives no reply, the window coordinates are sent unchanged as root
  // coordinates.
  fake(XCB_MOTION_NOTIFY, 0, rx, ry);
  sync();
}

void Hand::press(int button) {
  fake(XCB_BUTTON_PRESS, static_cast<uint8_t>(button));
  sync();
}

void Hand::release(int button) {
  fake(XCB_BUTTON_RELEASE, static_cast<uint8_t>(button));
  sync();
}

void Hand::click(uint32_t window, int x, int y, int button, double holdMs, double waitMs) {
  moveTo(window, x, y);
  mPump(10);
  press(button);
  mPump(holdMs);
  release(button);
  mPump(waitMs);
}

void Hand::drag(uint32_t window, int fromX, int fromY, int toX, int toY, int steps, double stepMs, int button) {
  moveTo(window, fromX, fromY);
  mPump(20);
  press(button);
  mPump(stepMs);
  // The window may move its own origin while it resizes; its top-left stays, so the
  // window coordinates at the press hold for the whole drag.
  for (int i = 1; i <= steps; ++i) {
    // t runs from 1/steps to 1, so the last motion lands on (toX, toY): from 0 to 100 in 4 steps
    // gives 25, 50, 75, 100. With steps 0 the loop is skipped and the release comes at the press
    // point.
    const double t = static_cast<double>(i) / steps;
    moveTo(window, static_cast<int>(std::lround(fromX + (toX - fromX) * t)),
           static_cast<int>(std::lround(fromY + (toY - fromY) * t)));
    mPump(stepMs);
  }
  release(button);
  mPump(60);
}

uint8_t Hand::keycodeFor(uint32_t keysym) const { return vexhost::keycodeForKeysym(mConn, keysym); }

void Hand::keyDown(uint8_t keycode) {
  fake(XCB_KEY_PRESS, keycode);
  sync();
}

void Hand::keyUp(uint8_t keycode) {
  fake(XCB_KEY_RELEASE, keycode);
  sync();
}

bool Hand::key(uint32_t keysym, double holdMs) {
  const uint8_t code = keycodeFor(keysym);
  // Keycode 0 means no key types the symbol, and then nothing is sent.
  if (!code) return false;
  keyDown(code);
  mPump(holdMs);
  keyUp(code);
  mPump(holdMs);
  return true;
}

}  // namespace vexlotest
