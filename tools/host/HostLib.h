#pragma once
// A small VST3 host: loads a bundle through its exported entry points only and
// drives one instance through the VST3 interfaces, as a real host does.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MemoryStream.h"
#include "vst3_abi.h"

namespace vexhost {

// Host objects are owned by the host; their counts are kept for the rules but never free them.
#define VEXHOST_UNOWNED_REFS                               \
  uint32_t addRef() override { return ++refs; }           \
  uint32_t release() override { return --refs; }         \
  std::atomic<uint32_t> refs{1};

class Module {
 public:
  // Loads BUNDLE/Contents/x86_64-linux/NAME.so, where NAME is the bundle's name without ".vst3".
  static std::unique_ptr<Module> load(const std::string& bundlePath, std::string& error);
  ~Module();
  vst3::IPluginFactory* factory() const { return mFactory; }
  // A further GetPluginFactory call, for tests of the factory's reference counting.
  vst3::IPluginFactory* getPluginFactoryAgain() const;

 private:
  Module() = default;
  void* mHandle = nullptr;
  vst3::IPluginFactory* mFactory = nullptr;
};

class AttributeList final : public vst3::IAttributeList {
 public:
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  VEXHOST_UNOWNED_REFS
  vst3::tresult setInt(vst3::FIDString id, int64_t value) override;
  vst3::tresult getInt(vst3::FIDString id, int64_t* value) override;
  vst3::tresult setFloat(vst3::FIDString id, double value) override;
  vst3::tresult getFloat(vst3::FIDString id, double* value) override;
  vst3::tresult setString(vst3::FIDString id, const vst3::char16* string) override;
  vst3::tresult getString(vst3::FIDString id, vst3::char16* string, uint32_t sizeInBytes) override;
  vst3::tresult setBinary(vst3::FIDString id, const void* data, uint32_t sizeInBytes) override;
  vst3::tresult getBinary(vst3::FIDString id, const void** data, uint32_t* sizeInBytes) override;

 private:
  struct Entry {
    std::string id;
    int64_t i = 0;
    double f = 0;
    std::u16string s;
    std::vector<unsigned char> b;
  };
  Entry* find(vst3::FIDString id, bool create);
  std::vector<Entry> mEntries;
};

class Message final : public vst3::IMessage {
 public:
  explicit Message(std::string id) : mId(std::move(id)) {}
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  VEXHOST_UNOWNED_REFS
  vst3::FIDString getMessageID() override { return mId.c_str(); }
  void setMessageID(vst3::FIDString id) override { mId = id ? id : ""; }
  vst3::IAttributeList* getAttributes() override { return &mAttributes; }
  AttributeList& attributes() { return mAttributes; }

 private:
  std::string mId;
  AttributeList mAttributes;
};

// The host application, offering a run loop whose timers the host fires itself.
class HostApp final : public vst3::IHostApplication, public vst3::IRunLoop {
 public:
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  VEXHOST_UNOWNED_REFS
  vst3::tresult getName(vst3::char16* name) override;
  vst3::tresult createInstance(vst3::TUID cid, vst3::TUID iid, void** obj) override;
  vst3::tresult registerEventHandler(vst3::IEventHandler*, int32_t) override { return vst3::kResultOk; }
  vst3::tresult unregisterEventHandler(vst3::IEventHandler*) override { return vst3::kResultOk; }
  vst3::tresult registerTimer(vst3::ITimerHandler* handler, uint64_t milliseconds) override;
  vst3::tresult unregisterTimer(vst3::ITimerHandler* handler) override;
  // Fires every timer whose period has passed on the host's own clock.
  void advance(double milliseconds);
  size_t timerCount() const { return mTimers.size(); }

 private:
  struct Timer {
    vst3::ITimerHandler* handler;
    double period;
    double due;
  };
  std::vector<Timer> mTimers;
  double mNow = 0.0;
};

// Records what the plug-in tells the host, and the context menus it asks for.
class ComponentHandler final : public vst3::IComponentHandler, public vst3::IComponentHandler3 {
 public:
  struct Edit {
    char kind;  // 'b' begin, 'p' perform, 'e' end
    vst3::ParamID id;
    double value;
  };
  struct MenuRequest {
    vst3::IPlugView* view;
    bool forParam;
    vst3::ParamID param;
    bool shown = false;  // popup was called
    int32_t x = 0, y = 0;
  };
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  VEXHOST_UNOWNED_REFS
  vst3::tresult beginEdit(vst3::ParamID id) override;
  vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue value) override;
  vst3::tresult endEdit(vst3::ParamID id) override;
  vst3::tresult restartComponent(int32_t flags) override;
  // A menu with no rows of its own, whose popup is recorded in `menus` and returns at once.
  vst3::IContextMenu* createContextMenu(vst3::IPlugView* view, const vst3::ParamID* paramID) override;
  std::vector<Edit> edits;
  std::vector<int32_t> restarts;
  // Whether the handler answers IComponentHandler3; many hosts do not.
  bool offerContextMenu = false;
  std::vector<MenuRequest> menus;
  int menusHeld = 0;  // menus handed out and not yet released
  // Runs while a menu is shown, as a host toolkit's menu would (one takes the pointer, say).
  std::function<void()> onPopup;
};

class ParamQueue final : public vst3::IParamValueQueue {
 public:
  explicit ParamQueue(vst3::ParamID id) : mId(id) {}
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  VEXHOST_UNOWNED_REFS
  vst3::ParamID getParameterId() override { return mId; }
  int32_t getPointCount() override { return static_cast<int32_t>(mPoints.size()); }
  vst3::tresult getPoint(int32_t index, int32_t* offset, vst3::ParamValue* value) override;
  vst3::tresult addPoint(int32_t offset, vst3::ParamValue value, int32_t* index) override;

 private:
  vst3::ParamID mId;
  std::vector<std::pair<int32_t, double>> mPoints;
};

class ParamChanges final : public vst3::IParameterChanges {
 public:
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  VEXHOST_UNOWNED_REFS
  int32_t getParameterCount() override { return static_cast<int32_t>(mQueues.size()); }
  vst3::IParamValueQueue* getParameterData(int32_t index) override;
  vst3::IParamValueQueue* addParameterData(const vst3::ParamID* id, int32_t* index) override;
  // Convenience: one point for a parameter at an offset.
  void add(vst3::ParamID id, double normalized, int32_t offset = 0);
  void clear() { mQueues.clear(); }

 private:
  std::vector<std::unique_ptr<ParamQueue>> mQueues;
};

struct ParamInfo {
  vst3::ParamID id;
  std::string title;
  int stepCount;
  double defaultNormalized;
  int32_t flags;
};

// One plug-in instance, set up as a host sets it up.
class Instance {
 public:
  static std::unique_ptr<Instance> create(Module& module, std::string& error, int classIndex = 0);
  ~Instance();

  vst3::IComponent* component() const { return mComponent; }
  vst3::IAudioProcessor* processor() const { return mProcessor; }
  vst3::IEditController* controller() const { return mController; }
  HostApp& host() { return mHost; }
  ComponentHandler& handler() { return mHandler; }

  std::vector<ParamInfo> parameters() const;
  // Bus width 1 or 2; 32- or 64-bit samples. Activates and starts processing.
  bool start(double sampleRate, int maxBlock, int channels, bool sixtyFourBit = false);
  void stop();
  // Processes one block of planar samples in place of the given output buffers.
  bool process(const std::vector<const float*>& in, const std::vector<float*>& out, int nFrames,
               ParamChanges* changes = nullptr);
  bool process64(const std::vector<const double*>& in, const std::vector<double*>& out, int nFrames,
                 ParamChanges* changes = nullptr);
  // Runs the host's timers as if the given time had passed on its UI thread.
  void idle(double milliseconds) { mHost.advance(milliseconds); }

  std::vector<unsigned char> getState();
  vst3::tresult setState(const std::vector<unsigned char>& bytes);
  // Sends a private message to the instance through its connection point;
  // the plug-in answers in the message's attributes.
  bool notify(Message& message);

 private:
  Instance() = default;
  HostApp mHost;
  ComponentHandler mHandler;
  vst3::IComponent* mComponent = nullptr;
  vst3::IAudioProcessor* mProcessor = nullptr;
  vst3::IEditController* mController = nullptr;
  bool mActive = false;
  int mSampleSize = vst3::kSample32;
};

std::string uidToString(const char* cid);

}  // namespace vexhost
