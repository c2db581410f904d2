#pragma once
// The plug-in base class: one object that is the VST3 component, audio
// processor and edit controller at once. It owns the parameters, the preset
// bank and the host state, converts host buffers to 64-bit samples, applies
// the last automation point of each parameter per block, and runs the 20 ms
// main-thread idle tick.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IPlugEditorDelegate.h"
#include "IPlugParameter.h"
#include "PlugView.h"
#include "vst3_abi.h"

namespace iplug {

namespace igraphics {
class IGraphics;
}

using sample = double;

struct InstanceInfo {};

struct Config {
  int nParams = 0;
  int nPresets = 0;
  const char* channelIOStr = "1-1 2-2";
  const char* pluginName = "";
  const char* productName = "";
  const char* mfrName = "";
  int vendorVersion = 0;
  uint32_t uniqueID = 0;
  uint32_t mfrID = 0;
  int latency = 0;
  bool plugDoesMidiIn = false;
  bool plugDoesMidiOut = false;
  bool plugDoesMPE = false;
  bool plugDoesChunks = false;
  int plugType = 0;
  bool plugHasUI = false;
  int plugWidth = 0;
  int plugHeight = 0;
  int plugMinWidth = 0;
  int plugMaxWidth = 0;
  int plugMinHeight = 0;
  int plugMaxHeight = 0;
  bool plugHostResize = false;
  const char* bundleID = "";
  const char* appGroupID = "";
};

// Four characters packed most significant first, as the framework's ids are.
constexpr uint32_t fourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

class IPlugVST3 : public vst3::IComponent,
                  public vst3::IAudioProcessor,
                  public vst3::IEditController,
                  public vst3::IConnectionPoint,
                  public vst3::IProcessContextRequirements,
                  public IEditorDelegate,
                  private vst3::EditorOwner {
 public:
  static constexpr vst3::ParamID kBypassParamID = 0x10000;
  static constexpr int kMaxChannels = 8;

  IPlugVST3(const InstanceInfo& info, const Config& config);
  ~IPlugVST3() override;
  IPlugVST3(const IPlugVST3&) = delete;
  IPlugVST3& operator=(const IPlugVST3&) = delete;

  // ---- Overridable operations, in the order the plug-in class overrides them.
  virtual void OnParentWindowResize(int width, int height) { (void)width; (void)height; }
  void OnUIOpen() override {}
  void OnUIClose() override {}
  virtual void OnParamChangeUI(int paramIdx, EParamSource source) { (void)paramIdx; (void)source; }
  bool ConstrainEditorResize(int& width, int& height) const override;
  virtual void OnIdle() {}
  virtual void ProcessBlock(sample** inputs, sample** outputs, int nFrames);
  virtual void OnReset() {}
  // A private request from a host or tool that speaks to the instance through
  // its connection point; answers go into the same attribute list. False when
  // the message is not one of ours.
  virtual bool OnHostMessage(const char* id, vst3::IAttributeList* attributes) { (void)id; (void)attributes; return false; }
  // The host restored a saved state; the parameters hold its values now.
  virtual void OnRestoreState() {}

  // ---- Parameters.
  int NParams() const override { return static_cast<int>(mParams.size()); }
  IParam* GetParam(int paramIdx) override;
  const IParam* GetParam(int paramIdx) const;
  IParam& GetBypassParam() { return mBypass; }

  // ---- Delegate calls between editor, plug-in and host.
  void BeginInformHostOfParamChange(int paramIdx) override;
  void EndInformHostOfParamChange(int paramIdx) override;
  void SendParameterValueFromUI(int paramIdx, double normalizedValue) override;
  // Through IComponentHandler3 when the host's handler offers it; the point is in editor units.
  bool OpenHostParameterMenu(int paramIdx, float x, float y) override;
  // Sets the value of every control bound to the parameter, without notifying the plug-in.
  void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);
  // Hands a message to the control with the tag; nothing without an editor or such a control.
  void SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* data);
  // Reports every parameter's current value to the host.
  void DirtyParametersFromUI();

  // ---- Preset bank.
  int NPresets() const { return static_cast<int>(mPresets.size()); }
  void MakeDefaultPreset(const char* name, int nPresets);
  bool RestorePreset(int idx);
  const char* GetPresetName(int idx) const;
  int GetCurrentPresetIdx() const { return mCurrentPreset; }

  // ---- Host state: the parameter values as little-endian doubles, then a 32-bit bypass flag.
  std::vector<unsigned char> SerializeState() const;
  // Applies what the bytes hold; false when they hold not even one value.
  bool UnserializeState(const unsigned char* data, size_t size);

  // ---- Audio settings.
  double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
  int GetBlockSize() const { return mBlockSize; }
  int GetLatency() const { return mLatency.load(std::memory_order_relaxed); }
  // Safe on any thread: the host hears of a change on the next idle tick.
  void SetLatency(int samples);
  int GetTailSamples() const { return mTail.load(std::memory_order_relaxed); }
  // Safe on any thread: a longer tail reaches the host on the next idle tick,
  // a shorter one when the host next asks (the longer one it knows is safe).
  void SetTailSamples(int samples);
  int NInChansConnected() const { return mInChansConnected.load(std::memory_order_relaxed); }
  int NOutChansConnected() const { return mOutChansConnected.load(std::memory_order_relaxed); }
  // For direct drivers (tests): the connected channel counts and rate.
  void SetChannelConnections(int nIn, int nOut) {
    mInChansConnected.store(nIn, std::memory_order_relaxed);
    mOutChansConnected.store(nOut, std::memory_order_relaxed);
  }
  void SetSampleRate(double fs) { mSampleRate.store(fs, std::memory_order_relaxed); }

  // ---- Editor.
  igraphics::IGraphics* GetUI() const { return mGraphics.get(); }
  // Creates the graphics context through the editor callbacks, lays it out and
  // opens it; false when there is no editor to open.
  bool OpenEditor();
  void CloseEditor();
  // The host could not be shown the editor window (no run loop, no such parent window).
  virtual void OnEditorAttachFailed(const char* reason) { (void)reason; }
  // The window was there but its visual cannot be drawn on ("8-bit PseudoColor").
  virtual void OnEditorCannotDraw(const char* visual) { (void)visual; }
  std::function<igraphics::IGraphics*()> mMakeGraphicsFunc;
  std::function<void(igraphics::IGraphics*)> mLayoutFunc;
  const Config& GetConfig() const { return mConfig; }

  // ---- The 20 ms main-thread tick: delivers automation seen by the audio
  // thread to OnParamChangeUI, tells the host of a latency change or a longer
  // tail, then OnIdle.
  void OnIdleTick();

  // ---- VST3: FUnknown.
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  uint32_t addRef() override;
  uint32_t release() override;
  // IPluginBase (shared by component and controller).
  vst3::tresult initialize(vst3::FUnknown* context) override;
  vst3::tresult terminate() override;
  // IComponent.
  vst3::tresult getControllerClassId(vst3::TUID classId) override;
  vst3::tresult setIoMode(vst3::IoMode) override { return vst3::kNotImplemented; }
  int32_t getBusCount(vst3::MediaType type, vst3::BusDirection dir) override;
  vst3::tresult getBusInfo(vst3::MediaType type, vst3::BusDirection dir, int32_t index, vst3::BusInfo* bus) override;
  vst3::tresult getRoutingInfo(vst3::RoutingInfo*, vst3::RoutingInfo*) override { return vst3::kNotImplemented; }
  vst3::tresult activateBus(vst3::MediaType type, vst3::BusDirection dir, int32_t index, vst3::TBool state) override;
  vst3::tresult setActive(vst3::TBool state) override;
  // Component and controller state are the same host state.
  vst3::tresult setState(vst3::IBStream* state) override;
  vst3::tresult getState(vst3::IBStream* state) override;
  // IAudioProcessor.
  vst3::tresult setBusArrangements(vst3::SpeakerArrangement* inputs, int32_t numIns,
                                   vst3::SpeakerArrangement* outputs, int32_t numOuts) override;
  vst3::tresult getBusArrangement(vst3::BusDirection dir, int32_t index, vst3::SpeakerArrangement* arr) override;
  vst3::tresult canProcessSampleSize(int32_t symbolicSampleSize) override;
  uint32_t getLatencySamples() override;
  vst3::tresult setupProcessing(vst3::ProcessSetup* setup) override;
  vst3::tresult setProcessing(vst3::TBool) override { return vst3::kResultOk; }
  vst3::tresult process(vst3::ProcessData* data) override;
  uint32_t getTailSamples() override;
  // IProcessContextRequirements: nothing of the host's transport is needed.
  uint32_t getProcessContextRequirements() override { return 0; }
  // IEditController.
  vst3::tresult setComponentState(vst3::IBStream* state) override;
  int32_t getParameterCount() override { return NParams() + 1; }
  vst3::tresult getParameterInfo(int32_t paramIndex, vst3::ParameterInfo* info) override;
  vst3::tresult getParamStringByValue(vst3::ParamID id, vst3::ParamValue valueNormalized, vst3::char16* string) override;
  vst3::tresult getParamValueByString(vst3::ParamID id, vst3::char16* string, vst3::ParamValue* valueNormalized) override;
  vst3::ParamValue normalizedParamToPlain(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
  vst3::ParamValue plainParamToNormalized(vst3::ParamID id, vst3::ParamValue plainValue) override;
  vst3::ParamValue getParamNormalized(vst3::ParamID id) override;
  vst3::tresult setParamNormalized(vst3::ParamID id, vst3::ParamValue value) override;
  vst3::tresult setComponentHandler(vst3::IComponentHandler* handler) override;
  vst3::IPlugView* createView(vst3::FIDString name) override;
  // IConnectionPoint: component and controller are this one object, so there is nothing to exchange.
  vst3::tresult connect(vst3::IConnectionPoint*) override { return vst3::kResultOk; }
  vst3::tresult disconnect(vst3::IConnectionPoint*) override { return vst3::kResultOk; }
  vst3::tresult notify(vst3::IMessage* message) override;

 private:
  struct PresetSlot {
    bool initialized = false;
    std::string name;
    std::vector<unsigned char> chunk;
  };

  IParam* ParamForId(vst3::ParamID id);
  // Makes and lays out the graphics context without opening it; false when there is no editor.
  bool MakeEditor();
  // What the editor view asks of this plug-in.
  vst3::FUnknown* editorOwnerUnknown() override { return static_cast<vst3::IComponent*>(this); }
  igraphics::IGraphics* prepareEditor() override { return MakeEditor() ? mGraphics.get() : nullptr; }
  igraphics::IGraphics* editorGraphics() const override { return mGraphics.get(); }
  void editorShown() override;
  void closeEditorView() override { CloseEditor(); }
  bool constrainEditorSize(int& width, int& height) const override { return ConstrainEditorResize(width, height); }
  void hostResizedEditor(int width, int height) override { OnParentWindowResize(width, height); }
  bool hostMayResizeEditor() const override { return mConfig.plugHostResize; }
  vst3::IRunLoop* hostContextRunLoop() const override { return mRunLoop; }
  void idleTick() override { OnIdleTick(); }
  void editorAttachFailed(const char* reason) override { OnEditorAttachFailed(reason); }
  void editorCannotDraw(const char* visual) override { OnEditorCannotDraw(visual); }
  void editorViewGone() override { mView = nullptr; }
  void NotifyAllParamsRestored(EParamSource source);
  void ProcessChunk(vst3::ProcessData& data, int offset, int nFrames);

  Config mConfig;
  std::unique_ptr<igraphics::IGraphics> mGraphics;
  std::vector<std::unique_ptr<IParam>> mParams;
  IParam mBypass;
  std::vector<PresetSlot> mPresets;
  int mCurrentPreset = 0;

  std::atomic<uint32_t> mRefs{1};
  vst3::FUnknown* mHostContext = nullptr;
  vst3::IComponentHandler* mComponentHandler = nullptr;
  vst3::IRunLoop* mRunLoop = nullptr;
  vst3::RunLoopTask* mIdleTimer = nullptr;
  vst3::PlugView* mView = nullptr;  // the one open view; it holds a reference on this object
  bool mActive = false;

  std::atomic<double> mSampleRate{0.0};
  int mBlockSize = 1024;
  // Set by the audio thread per block, read by diagnostics on the main thread.
  std::atomic<int> mInChansConnected{2};
  std::atomic<int> mOutChansConnected{2};
  int mBusChannels = 2;  // 1 or 2: "1-1 2-2"
  std::atomic<int> mLatency{0};
  std::atomic<int> mReportedLatency{0};
  std::atomic<int> mTail{0};
  std::atomic<int> mReportedTail{0};
  // 64-bit working buffers for 32-bit hosts, sized by setupProcessing.
  std::vector<double> mScratch;
  // Bypassed audio is delayed by the latency, so a host's delay compensation
  // stays right. Sized once: the latency never reaches this many samples.
  static constexpr int kMaxBypassDelay = 1024;
  std::vector<double> mBypassLines;
  int mBypassPos = 0;

  // Automation the audio thread applied, for OnParamChangeUI on the main
  // thread: one flag per parameter, set by the audio thread, taken by the tick.
  std::unique_ptr<std::atomic<bool>[]> mAutomated;
};

}  // namespace iplug
