#pragma once
// Input the way a hand gives it: the pointer and the keyboard driven through
// the X server's XTest extension, so the server itself makes the events (real
// timestamps, implicit grabs, pointer crossing, motion to wherever the pointer
// is), unlike events sent to one window. Between events the caller's run loop
// is served for the time a hand takes, so motion arrives spread out as it does
// from a real mouse.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct xcb_connection_t xcb_connection_t;

namespace vexlotest {

class Hand {
 public:
  // Serves the host's run loop (and whatever else the test ticks) for this many milliseconds.
  using Pump = std::function<void(double ms)>;

  // On the display DISPLAY names; null with the reason when XTest is missing.
  static std::unique_ptr<Hand> create(Pump pump, std::string& error);
  ~Hand();

  // Pointer to (x, y) in a window's own pixel coordinates.
  void moveTo(uint32_t window, int x, int y);
  void press(int button);
  void release(int button);
  // A press and release at (x, y), holdMs apart, then waitMs of run loop.
  void click(uint32_t window, int x, int y, int button = 1, double holdMs = 30, double waitMs = 60);
  // Press at from, `steps` motions spread evenly to to, stepMs apart, then release there.
  void drag(uint32_t window, int fromX, int fromY, int toX, int toY, int steps, double stepMs = 12, int button = 1);
  // A key by its symbol on the server's current keyboard map; false when no key types it.
  bool key(uint32_t keysym, double holdMs = 20);
  void keyDown(uint8_t keycode);
  void keyUp(uint8_t keycode);
  uint8_t keycodeFor(uint32_t keysym) const;
  // Round trip, so everything sent has reached the server.
  void sync() const;
  void wait(double ms) { mPump(ms); }

 private:
  Hand() = default;
  void fake(uint8_t type, uint8_t detail, int x = 0, int y = 0);
  xcb_connection_t* mConn = nullptr;
  uint32_t mRoot = 0;
  Pump mPump;
};

}  // namespace vexlotest
