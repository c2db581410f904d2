#pragma once
// What a Linux host gives an editor view: a top-level X11 window to embed it
// in, a frame that resizes that window, and a run loop (poll on file
// descriptors and timers on real time) offered through the frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostLib.h"

typedef struct xcb_connection_t xcb_connection_t;

namespace vexhost {

class RunLoop final : public vst3::IRunLoop {
 public:
  ~RunLoop();
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  VEXHOST_UNOWNED_REFS
  vst3::tresult registerEventHandler(vst3::IEventHandler* handler, int32_t fd) override;
  vst3::tresult unregisterEventHandler(vst3::IEventHandler* handler) override;
  vst3::tresult registerTimer(vst3::ITimerHandler* handler, uint64_t milliseconds) override;
  vst3::tresult unregisterTimer(vst3::ITimerHandler* handler) override;

  // Serves ready descriptors and due timers for this much real time.
  void run(double milliseconds);
  // One pass, waiting at most maxWaitMs for a descriptor or the next timer.
  void pumpOnce(int maxWaitMs);
  size_t handlerCount() const { return mHandlers.size(); }
  size_t timerCount() const { return mTimers.size(); }
  // Calls to the timers so far, by period.
  int timerCalls(uint64_t milliseconds) const;

 private:
  struct Handler {
    vst3::IEventHandler* handler;
    int fd;
  };
  struct Timer {
    vst3::ITimerHandler* handler;
    uint64_t period;
    double due;
  };
  std::vector<Handler> mHandlers;
  std::vector<Timer> mTimers;
  std::vector<std::pair<uint64_t, int>> mCalls;
};

// The host's window for one view: a frame that offers the run loop and resizes the window.
class PlugFrame final : public vst3::IPlugFrame {
 public:
  explicit PlugFrame(RunLoop* loop) : mLoop(loop) {}
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  VEXHOST_UNOWNED_REFS
  vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) override;
  // Sizes the plug-in asked for, in order.
  std::vector<vst3::ViewRect> requests;
  // Resizes the host's window; set by the owner of the window.
  std::function<void(int, int)> resizeWindow;
  // A host that answers later: requests wait for deliver() instead of reaching onSize at once.
  bool deferAnswers = false;
  // A host that answers at once and again when its window has taken the size, as GTK hosts do: the
  // second answers wait for deliver(), which skips a size the view has already.
  bool answerAgainLater = false;
  void deliver();

 private:
  RunLoop* mLoop;
  std::vector<std::pair<vst3::IPlugView*, vst3::ViewRect>> mPending;
};

// A host whose window grows no larger than a limit (the screen it is on, say): a request beyond it
// is answered at once with the size the window could take.
class LimitingFrame final : public vst3::IPlugFrame {
 public:
  LimitingFrame(PlugFrame& inner, int maxWidth, int maxHeight) : inner(inner), maxW(maxWidth), maxH(maxHeight) {}
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  VEXHOST_UNOWNED_REFS
  vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) override;
  PlugFrame& inner;  // records what the window was given, and resizes it
  int maxW, maxH;
};

// Why no window can be opened on the X display DISPLAY names, with what to
// do about it; empty when the display answers.
std::string displayProblem();

// A top-level X11 window on its own connection, as a host's editor window.
class HostWindow {
 public:
  static std::unique_ptr<HostWindow> create(int width, int height, const std::string& title, std::string& error);
  ~HostWindow();
  uint32_t id() const { return mWindow; }
  xcb_connection_t* connection() const { return mConn; }
  void resize(int width, int height);
  // The first child window (the embedded view), or 0.
  uint32_t child() const;
  // Width and height of a window as the server has it.
  bool geometry(uint32_t window, int& width, int& height) const;
  // The pixels of a window, read back from the server (0xFFRRGGBB rows).
  std::vector<uint32_t> readBack(uint32_t window, int width, int height) const;
  // True once the user closed the window. Serves the window's events, which
  // is also how the two below come to light.
  bool closeRequested();
  // Another client destroyed the window.
  bool destroyed() const { return mDestroyed; }
  // The connection to the X server broke: the server ended, or closed it.
  bool disconnected() const;
  // The size the user last gave the window (a window manager's resize), and how many such
  // resizes there were; sizes this host set itself do not count.
  std::pair<int, int> userSize() const { return mUserSize; }
  int userResizes() const { return mUserResizes; }

  // Input as the server would deliver it, sent to a window (editor pixels, X time in ms).
  void sendButton(uint32_t window, bool press, int button, int x, int y, uint16_t state, uint32_t time);
  void sendMotion(uint32_t window, int x, int y, uint16_t state, uint32_t time);
  void sendKey(uint32_t window, bool press, uint8_t keycode, uint16_t state);
  // The key code that types a key symbol without modifiers (0 when none does).
  uint8_t keycodeFor(uint32_t keysym) const;
  void sync() const;

 private:
  HostWindow() = default;
  void sendInput(uint32_t window, uint8_t type, uint8_t detail, int x, int y, uint16_t state, uint32_t time);
  xcb_connection_t* mConn = nullptr;
  uint32_t mWindow = 0;
  uint32_t mDeleteAtom = 0;
  bool mClosed = false;
  bool mDestroyed = false;
  std::pair<int, int> mUserSize{0, 0};
  int mUserResizes = 0;
  std::vector<std::pair<int, int>> mOwnSizes;
};

// The key code that types a key symbol without modifiers on a connection's
// current keyboard map (0 when none does).
uint8_t keycodeForKeysym(xcb_connection_t* conn, uint32_t keysym);

}  // namespace vexhost
