#pragma once
// The editor view a VST3 host embeds: on Linux a child of the host's X11
// window, served by the host's run loop (its X file descriptor, a frame timer
// and, when nothing else drives it, the 20 ms idle tick).
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <utility>

#include "vst3_abi.h"

namespace iplug::igraphics {
class IGraphics;
class IGraphicsX11;
}

namespace vst3 {

class RunLoopTask;

// What the view needs from the plug-in whose editor it shows.
class EditorOwner {
 public:
  virtual ~EditorOwner() = default;
  virtual FUnknown* editorOwnerUnknown() = 0;
  // The graphics context, made and laid out when there is none; null when there is no editor.
  virtual iplug::igraphics::IGraphics* prepareEditor() = 0;
  virtual iplug::igraphics::IGraphics* editorGraphics() const = 0;
  // The window is shown: the editor is open.
  virtual void editorShown() = 0;
  // The framework's editor close path.
  virtual void closeEditorView() = 0;
  virtual bool constrainEditorSize(int& width, int& height) const = 0;
  virtual void hostResizedEditor(int width, int height) = 0;
  virtual bool hostMayResizeEditor() const = 0;
  // A run loop the host offered on its context, and whether it already drives the idle tick.
  virtual IRunLoop* hostContextRunLoop() const = 0;
  virtual void idleTick() = 0;
  virtual void editorAttachFailed(const char* reason) = 0;
  // The host's window has a visual the editor cannot draw on ("8-bit PseudoColor").
  virtual void editorCannotDraw(const char* visual) = 0;
  virtual void editorViewGone() = 0;
};

class PlugView final : public IPlugView, public IPlugViewContentScaleSupport {
 public:
  static constexpr const char* kPlatformType = "X11EmbedWindowID";

  explicit PlugView(EditorOwner& owner);
  PlugView(const PlugView&) = delete;
  PlugView& operator=(const PlugView&) = delete;

  tresult queryInterface(const TUID iid, void** obj) override;
  uint32_t addRef() override { return ++mRefs; }
  uint32_t release() override;

  tresult isPlatformTypeSupported(FIDString type) override;
  tresult attached(void* parent, FIDString type) override;
  tresult removed() override;
  tresult onWheel(float distance) override;
  tresult onKeyDown(char16 key, int16_t keyCode, int16_t modifiers) override;
  tresult onKeyUp(char16 key, int16_t keyCode, int16_t modifiers) override;
  tresult getSize(ViewRect* size) override;
  tresult onSize(ViewRect* newSize) override;
  tresult onFocus(TBool state) override;
  tresult setFrame(IPlugFrame* frame) override;
  tresult canResize() override;
  tresult checkSizeConstraint(ViewRect* rect) override;
  tresult setContentScaleFactor(float factor) override;

  // Key codes of the host's onKeyDown (its virtual key numbers) that the text field and menu use.
  enum VirtualKey : int16_t {
    kVKeyBack = 1, kVKeyReturn = 4, kVKeyEscape = 6, kVKeyEnd = 9, kVKeyHome = 10, kVKeyLeft = 11, kVKeyUp = 12,
    kVKeyRight = 13, kVKeyDown = 14, kVKeyPageUp = 15, kVKeyPageDown = 16, kVKeyEnter = 19, kVKeyDelete = 22,
  };

 private:
  ~PlugView();
  tresult fail(const char* reason);
  void teardown();
  void requestHostResize(int width, int height);
  void forgetOldRequests();
  void applyContentScale(iplug::igraphics::IGraphics& g);
  IRunLoop* runLoop() const;

  EditorOwner& mOwner;
  std::atomic<uint32_t> mRefs{1};
  IPlugFrame* mFrame = nullptr;
  IRunLoop* mFrameLoop = nullptr;  // the run loop the host offers with its frame, if any
  IRunLoop* mUsedLoop = nullptr;   // the run loop the handlers were registered with
  std::unique_ptr<iplug::igraphics::IGraphicsX11> mWindow;
  RunLoopTask* mFdTask = nullptr;
  RunLoopTask* mFrameTask = nullptr;
  RunLoopTask* mIdleTask = nullptr;
  // Sizes this view asked the host for lately, and the one the host had before, so that a late answer
  // is not taken for the user's. Forgotten a while after the last request: long enough for a busy
  // host's window to catch up, short enough that a user's resize to one of them later counts.
  static constexpr std::chrono::seconds kRequestMemory{2};
  std::deque<std::pair<int, int>> mRequested;
  std::chrono::steady_clock::time_point mLastRequest;
  std::pair<int, int> mHostSize{0, 0};
  std::pair<int, int> mAsking{0, 0};  // the size asked for by a resizeView call still running, or none
  bool mInHostResize = false;
  float mContentScale = 1.f;
  bool mFdLost = false;
  char16 mHighSurrogate = 0;  // the first half of a character that onKeyDown brings in two
};

}  // namespace vst3
