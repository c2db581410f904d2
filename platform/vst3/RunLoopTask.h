#pragma once
// A handler for a host's run loop that calls a function. Reference counted,
// since a run loop may hold on to it a little longer than its owner; once
// detached it does nothing.
#include <atomic>
#include <functional>
#include <utility>

#include "vst3_abi.h"

namespace vst3 {

class RunLoopTask final : public ITimerHandler, public IEventHandler {
 public:
  explicit RunLoopTask(std::function<void()> f) : mFunc(std::move(f)) {}
  tresult queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    if (FUnknown::iid.matches(iid) || ITimerHandler::iid.matches(iid)) *obj = static_cast<ITimerHandler*>(this);
    else if (IEventHandler::iid.matches(iid)) *obj = static_cast<IEventHandler*>(this);
    else {
      *obj = nullptr;
      return kNoInterface;
    }
    addRef();
    return kResultOk;
  }
  uint32_t addRef() override { return ++mRefs; }
  uint32_t release() override {
    const uint32_t left = --mRefs;
    if (left == 0) delete this;
    return left;
  }
  void onTimer() override {
    if (mFunc) mFunc();
  }
  void onFDIsSet(int32_t) override {
    if (mFunc) mFunc();
  }
  void detach() { mFunc = nullptr; }

 private:
  std::function<void()> mFunc;
  std::atomic<uint32_t> mRefs{1};
};

}  // namespace vst3
