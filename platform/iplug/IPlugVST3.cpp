/*
 * One object serves as component, audio processor and edit controller over a fixed list of IParam
 * values plus a separate bypass parameter. Host state holds the parameters' plain values as
 * little-endian doubles, followed by a four-byte bypass flag. Preset slots keep the same values
 * without the flag. process applies the last queued point of each parameter change, then runs
 * audio in chunks sized by mScratch, widening 32-bit buffers through it and feeding a
 * latency-matched delay line that is heard when bypassed. Automation flagged on the audio thread
 * reaches the editor on the idle tick. That tick also asks for a restart when the latency changes
 * or the tail grows.
 */
#include "IPlugVST3.h"

#include "IGraphics.h"
#include "IGraphicsPlatform.h"
#include "RunLoopTask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace iplug {

using namespace vst3;

namespace {

// Stores the double's bit pattern lowest byte first, so saved state reads the same whatever the
// CPU's byte order.
void storeDoubleLE(unsigned char* out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The inverse of storeDoubleLE: assembles eight bytes, lowest first, into a double's bit pattern.
double loadDoubleLE(const unsigned char* in) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Reads up to maxBytes from a host stream, tolerating streams that return short reads.
std::vector<unsigned char> readStream(IBStream* stream, size_t maxBytes, bool& readError) {
  std::vector<unsigned char> bytes(maxBytes);
  size_t got = 0;
  readError = false;
  while (got < maxBytes) {
    int32_t n = 0;
    if (stream->read(bytes.data() + got, static_cast<int32_t>(maxBytes - got), &n) != kResultOk) {
      // A failing read after some bytes have arrived keeps them and reports no error. Only a
      // stream that yields nothing at all is an error.
      readError = got == 0;
      break;
    }
    // A read of zero bytes is taken as the end of the stream.
    if (n <= 0) break;
    if (static_cast<size_t>(n) > maxBytes - got) {  // a stream claiming more than it was asked for
      readError = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// What a 32-bit host receives: never NaN or infinity, never beyond the float range.
// Written as selects, without an early return, so the conversion loop vectorises.
float toFloatSample(double x) {
  // Example: 1e39 is finite but beyond the float range, so it becomes float max with its sign.
  // Infinity of either sign and NaN both give 0, and 0.5 passes unchanged.
  constexpr double kMax = std::numeric_limits<float>::max();
  const double a = std::fabs(x);
  const double inRange = a <= kMax ? x : 0.0;  // NaN and everything beyond fail here
  const double beyond = a < std::numeric_limits<double>::infinity() ? std::copysign(kMax, x) : 0.0;
  return static_cast<float>(a <= kMax ? inRange : beyond);
}

}  // namespace

IPlugVST3::IPlugVST3(const InstanceInfo&, const Config& config) : mConfig(config) {
  mParams.reserve(static_cast<size_t>(config.nParams));
  // Each parameter is allocated separately because IParam cannot be copied or moved, and GetParam
  // hands out pointers that must stay put.
  for (int i = 0; i < config.nParams; ++i) mParams.push_back(std::make_unique<IParam>());
  mBypass.InitBool("Bypass", false, "off", "on");
  mPresets.resize(static_cast<size_t>(std::max(config.nPresets, 0)));
  mLatency = config.latency;
  mReportedLatency = config.latency;
  // One flag per parameter, set by process when the host automates it and cleared by OnIdleTick.
  mAutomated = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(config.nParams) + 1);
  // The editor's minimum and maximum are the smaller and larger of each pair.
  auto order = [](int& lo, int& hi) { if (lo > hi) std::swap(lo, hi); };
  // std::clamp in ConstrainEditorResize requires the low bound to be no higher than the high one,
  // which this ordering guarantees.
  order(mConfig.plugMinWidth, mConfig.plugMaxWidth);
  order(mConfig.plugMinHeight, mConfig.plugMaxHeight);
  // Laid out as kMaxChannels rows for inputs followed by kMaxChannels rows for outputs.
  // setupProcessing resizes it once the host gives its block size.
  mScratch.resize(static_cast<size_t>(kMaxChannels * 2 * mBlockSize));
  // One delay line of kMaxBypassDelay samples for each possible channel, starting zeroed.
  mBypassLines.assign(static_cast<size_t>(kMaxChannels) * kMaxBypassDelay, 0.0);
}

IPlugVST3::~IPlugVST3() {
  // Closes the editor before terminate drops the host references. terminate nulls each pointer it
  // releases, so it can run again here after the host has called it.
  CloseEditor();
  terminate();
}

bool IPlugVST3::MakeEditor() {
  // Made once and kept, so the layout function runs only when the graphics are created, not each
  // time a window opens.
  if (mGraphics) return true;
  if (!mMakeGraphicsFunc) return false;
  mGraphics.reset(mMakeGraphicsFunc());
  if (!mGraphics) return false;
  if (mLayoutFunc) mLayoutFunc(mGraphics.get());
  return true;
}

bool IPlugVST3::OpenEditor() {
  if (!MakeEditor()) return false;
  mGraphics->OpenWindow();
  return true;
}

void IPlugVST3::editorShown() {
  if (mGraphics) mGraphics->OpenWindow();
}

void IPlugVST3::CloseEditor() {
  if (!mGraphics) return;
  // Closing the window and then destroying the graphics means the next OpenEditor or createView
  // builds a fresh editor.
  mGraphics->CloseWindow();
  mGraphics.reset();
}

IParam* IPlugVST3::GetParam(int paramIdx) {
  if (paramIdx < 0 || paramIdx >= NParams()) return nullptr;
  return mParams[static_cast<size_t>(paramIdx)].get();
}

const IParam* IPlugVST3::GetParam(int paramIdx) const {
  if (paramIdx < 0 || paramIdx >= NParams()) return nullptr;
  return mParams[static_cast<size_t>(paramIdx)].get();
}

IParam* IPlugVST3::ParamForId(ParamID id) {
  if (id == kBypassParamID) return &mBypass;
  // The bypass parameter has its own id. Any other id at or above NParams() maps to nothing.
  return id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
}

bool IPlugVST3::ConstrainEditorResize(int& width, int& height) const {
  const int w = std::clamp(width, mConfig.plugMinWidth, mConfig.plugMaxWidth);
  const int h = std::clamp(height, mConfig.plugMinHeight, mConfig.plugMaxHeight);
  // True only when neither dimension had to move. Either way, width and height come back clamped.
  // Example: with widths from 300 to 800, 900 becomes 800 and the result is false.
  const bool unchanged = w == width && h == height;
  width = w;
  height = h;
  return unchanged;
}

void IPlugVST3::ProcessBlock(sample** inputs, sample** outputs, int nFrames) {
  // Default pass-through: each connected output copies its matching input, and outputs beyond the
  // inputs are zeroed.
  for (int c = 0; c < NOutChansConnected(); ++c) {
    if (c < NInChansConnected()) std::copy_n(inputs[c], nFrames, outputs[c]);
    else std::fill_n(outputs[c], nFrames, 0.0);
  }
}

// ---------------------------------------------------------------- delegate calls

void IPlugVST3::BeginInformHostOfParamChange(int paramIdx) {
  // Reported only with a host handler and a valid index. The parameter index doubles as its VST3
  // id.
  if (mComponentHandler && GetParam(paramIdx)) mComponentHandler->beginEdit(static_cast<ParamID>(paramIdx));
}

void IPlugVST3::EndInformHostOfParamChange(int paramIdx) {
  if (mComponentHandler && GetParam(paramIdx)) mComponentHandler->endEdit(static_cast<ParamID>(paramIdx));
}

void IPlugVST3::SendParameterValueFromUI(int paramIdx, double normalizedValue) {
  IParam* p = GetParam(paramIdx);
  if (!p) return;
  p->SetNormalized(normalizedValue);
  // The host is told the normalised value actually stored after snapping and clamping, not the one
  // the editor asked for.
  if (mComponentHandler) mComponentHandler->performEdit(static_cast<ParamID>(paramIdx), p->GetNormalized());
  OnParamChangeUI(paramIdx, kUI);
}

bool IPlugVST3::OpenHostParameterMenu(int paramIdx, float x, float y) {
  // The menu belongs to the view the host shows; an editor without one has no host menu to ask for.
  if (!mComponentHandler || !mView || !mGraphics || !GetParam(paramIdx)) return false;
  void* found = nullptr;
  // The menu interface is optional. queryInterface returns a counted reference, which is released
  // as soon as the menu exists.
  if (mComponentHandler->queryInterface(IComponentHandler3::iid.data(), &found) != kResultOk || !found) return false;
  auto* handler3 = static_cast<IComponentHandler3*>(found);
  const auto id = static_cast<ParamID>(paramIdx);
  IContextMenu* menu = handler3->createContextMenu(static_cast<IPlugView*>(mView), &id);
  handler3->release();
  if (!menu) return false;
  // The menu takes the pointer, which the window holds from the press that asked for it.
  if (igraphics::IGraphicsPlatform* platform = mGraphics->GetPlatform()) platform->PlatformReleasePointer();
  // The host places the menu in the view's pixels, which the editor's scale and the screen's multiply.
  const float s = mGraphics->GetTotalScale();
  // Example: a click at x = 10 in an editor at total scale 2 reaches the host as 20.
  const tresult shown = menu->popup(static_cast<int32_t>(std::lround(x * s)), static_cast<int32_t>(std::lround(y * s)));
  menu->release();
  return shown == kResultOk;
}

void IPlugVST3::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
  if (mGraphics) mGraphics->SendParameterValueFromDelegate(paramIdx, value, normalized);
}

void IPlugVST3::SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* data) {
  if (mGraphics) mGraphics->SendControlMsgFromDelegate(ctrlTag, msgTag, dataSize, data);
}

void IPlugVST3::DirtyParametersFromUI() {
  if (!mComponentHandler) return;
  for (int i = 0; i < NParams(); ++i) {
    const auto id = static_cast<ParamID>(i);
    // Each parameter is reported as its own complete begin, value and end gesture.
    mComponentHandler->beginEdit(id);
    mComponentHandler->performEdit(id, GetParam(i)->GetNormalized());
    mComponentHandler->endEdit(id);
  }
}

// ---------------------------------------------------------------- preset bank

void IPlugVST3::MakeDefaultPreset(const char* name, int nPresets) {
  // Fills the next free slots with the current state, one per requested preset. When no free slot
  // remains, the remaining requests are dropped without error.
  for (int n = 0; n < nPresets; ++n) {
    auto slot = std::find_if(mPresets.begin(), mPresets.end(), [](const PresetSlot& s) { return !s.initialized; });
    if (slot == mPresets.end()) return;
    slot->initialized = true;
    // A null name becomes "Empty", and names are cut to 256 characters.
    slot->name = std::string(name ? name : "Empty").substr(0, 256);
    slot->chunk = SerializeState();
    slot->chunk.resize(static_cast<size_t>(NParams()) * 8);  // slots hold no bypass flag
  }
}

bool IPlugVST3::RestorePreset(int idx) {
  if (idx < 0 || idx >= NPresets()) return false;
  const PresetSlot& slot = mPresets[static_cast<size_t>(idx)];
  // A slot never filled, or one holding fewer than one double per parameter, is refused and
  // changes no value.
  if (!slot.initialized || slot.chunk.size() < static_cast<size_t>(NParams()) * 8) return false;
  // Values go through Set, so each is snapped and clamped to its parameter's current range.
  for (int i = 0; i < NParams(); ++i) GetParam(i)->Set(loadDoubleLE(slot.chunk.data() + 8 * i));
  mCurrentPreset = idx;
  NotifyAllParamsRestored(kPresetRecall);
  return true;
}

const char* IPlugVST3::GetPresetName(int idx) const {
  if (idx < 0 || idx >= NPresets()) return "";
  return mPresets[static_cast<size_t>(idx)].name.c_str();
}

// Controls take the new values first, so that what the plug-in does in
// OnParamChangeUI (a linked panel showing other values) has the last word.
void IPlugVST3::NotifyAllParamsRestored(EParamSource source) {
  for (int i = 0; i < NParams(); ++i) SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
  for (int i = 0; i < NParams(); ++i) OnParamChangeUI(i, source);
}

// ---------------------------------------------------------------- host state

std::vector<unsigned char> IPlugVST3::SerializeState() const {
  // Layout: NParams() little-endian plain values, then a 32-bit little-endian bypass flag.
  // Example: 3 parameters give 28 bytes, with the flag in bytes 24 to 27.
  std::vector<unsigned char> out(static_cast<size_t>(NParams()) * 8 + 4);
  for (int i = 0; i < NParams(); ++i) storeDoubleLE(out.data() + 8 * i, GetParam(i)->Value());
  // Any bypass value from 0.5 up is saved as 1.
  const uint32_t bypass = mBypass.Value() >= 0.5 ? 1 : 0;
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(NParams()) * 8 + i] = static_cast<unsigned char>(bypass >> (8 * i));
  return out;
}

bool IPlugVST3::UnserializeState(const unsigned char* data, size_t size) {
  // A shorter state is accepted: only the whole doubles that fit are applied, and later parameters
  // keep their values. Example: with 3 parameters, 20 bytes set parameters 0 and 1 and leave
  // parameter 2 and bypass alone, while 28 bytes set all three and bypass.
  const size_t values = std::min(size / 8, static_cast<size_t>(NParams()));
  // Fewer than 8 bytes set nothing and fail.
  if (values == 0) return false;
  for (size_t i = 0; i < values; ++i) GetParam(static_cast<int>(i))->Set(loadDoubleLE(data + 8 * i));
  const size_t bypassAt = static_cast<size_t>(NParams()) * 8;
  if (values == static_cast<size_t>(NParams()) && size >= bypassAt + 4) {
    uint32_t bypass = 0;
    for (int i = 0; i < 4; ++i) bypass |= static_cast<uint32_t>(data[bypassAt + i]) << (8 * i);
    mBypass.Set(bypass ? 1.0 : 0.0);
  }
  return true;
}

tresult IPlugVST3::getState(IBStream* state) {
  if (!state) return kInvalidArgument;
  std::vector<unsigned char> bytes = SerializeState();
  size_t done = 0;
  while (done < bytes.size()) {
    int32_t written = 0;
    const auto want = static_cast<int32_t>(bytes.size() - done);
    // A write that fails, makes no progress or claims more than it was given ends the save, so the
    // loop can neither spin nor overrun.
    if (state->write(bytes.data() + done, want, &written) != kResultOk || written <= 0 || written > want)
      return kResultFalse;
    done += static_cast<size_t>(written);
  }
  return kResultOk;
}

tresult IPlugVST3::setState(IBStream* state) {
  if (!state) return kInvalidArgument;
  bool readError = false;
  // Anything past our own layout is not ours to read.
  const std::vector<unsigned char> bytes = readStream(state, static_cast<size_t>(NParams()) * 8 + 4, readError);
  // Too few bytes for one value, or a stream that failed before yielding any, ends here before any
  // control or OnParamChangeUI is told.
  if (readError || !UnserializeState(bytes.data(), bytes.size())) return kResultFalse;
  NotifyAllParamsRestored(kPresetRecall);
  // Runs after the restored values have reached the controls and OnParamChangeUI.
  OnRestoreState();
  return kResultOk;
}

tresult IPlugVST3::setComponentState(IBStream* state) {
  // The controller shares the component's parameters, so the component's
  // state is already in force; reading it again keeps the two in step when a
  // host hands over a state it kept elsewhere.
  return setState(state);
}

// ---------------------------------------------------------------- FUnknown, IPluginBase

tresult IPlugVST3::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  void* found = nullptr;
  // Each interface resolves to this same object through the matching base. FUnknown and
  // IPluginBase go through IComponent, so callers share one identity.
  if (FUnknown::iid.matches(iid) || IPluginBase::iid.matches(iid) || IComponent::iid.matches(iid))
    found = static_cast<IComponent*>(this);
  else if (IAudioProcessor::iid.matches(iid)) found = static_cast<IAudioProcessor*>(this);
  else if (IEditController::iid.matches(iid)) found = static_cast<IEditController*>(this);
  else if (IConnectionPoint::iid.matches(iid)) found = static_cast<IConnectionPoint*>(this);
  else if (IProcessContextRequirements::iid.matches(iid)) found = static_cast<IProcessContextRequirements*>(this);
  if (!found) {
    *obj = nullptr;
    return kNoInterface;
  }
  // A successful query hands the caller its own reference. A miss clears obj.
  addRef();
  *obj = found;
  return kResultOk;
}

uint32_t IPlugVST3::addRef() { return ++mRefs; }

uint32_t IPlugVST3::release() {
  const uint32_t left = --mRefs;
  // The last release destroys the object, so nothing may touch it afterwards.
  if (left == 0) delete this;
  return left;
}

tresult IPlugVST3::initialize(FUnknown* context) {
  if (mHostContext) return kResultOk;  // component and controller initialise the same object
  if (context) {
    // The context is kept with its own reference until terminate.
    context->addRef();
    mHostContext = context;
    // A host that offers a run loop on its context drives the idle tick.
    void* loop = nullptr;
    if (context->queryInterface(IRunLoop::iid.data(), &loop) == kResultOk && loop) {
      // Holds the reference that queryInterface added, which terminate releases.
      mRunLoop = static_cast<IRunLoop*>(loop);
      // Reference counted: the run loop may hold on to it after the plug-in has let it go.
      mIdleTimer = new RunLoopTask([this] { OnIdleTick(); });
      // Asks for the tick at a 20-millisecond interval.
      mRunLoop->registerTimer(mIdleTimer, 20);
    }
  }
  return kResultOk;
}

tresult IPlugVST3::terminate() {
  if (mRunLoop) {
    // The timer is unregistered before the run loop is released. The task is then detached and its
    // reference dropped.
    mRunLoop->unregisterTimer(mIdleTimer);
    mRunLoop->release();
    mRunLoop = nullptr;
  }
  if (mIdleTimer) {
    mIdleTimer->detach();
    mIdleTimer->release();
    mIdleTimer = nullptr;
  }
  if (mComponentHandler) {
    mComponentHandler->release();
    mComponentHandler = nullptr;
  }
  if (mHostContext) {
    mHostContext->release();
    mHostContext = nullptr;
  }
  return kResultOk;
}

// ---------------------------------------------------------------- IComponent

tresult IPlugVST3::getControllerClassId(TUID) { return kNotImplemented; }  // one object: no separate controller

int32_t IPlugVST3::getBusCount(MediaType type, BusDirection dir) {
  (void)dir;
  // One audio bus in each direction and no event buses.
  return type == kAudio ? 1 : 0;
}

tresult IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo* bus) {
  if (!bus || type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
  // Zeroed so that fields not set here read as empty.
  std::memset(bus, 0, sizeof *bus);
  bus->mediaType = kAudio;
  bus->direction = dir;
  bus->channelCount = mBusChannels;
  copyUtf16(bus->name, 128, dir == kInput ? "Input" : "Output");
  bus->busType = kMain;
  bus->flags = BusInfo::kDefaultActive;
  return kResultOk;
}

tresult IPlugVST3::activateBus(MediaType type, BusDirection, int32_t index, TBool) {
  // Only the single audio bus is accepted, and the requested state has no effect.
  return type == kAudio && index == 0 ? kResultOk : kInvalidArgument;
}

tresult IPlugVST3::setActive(TBool state) {
  mActive = state != 0;
  if (!mActive) return kResultOk;
  // Resets the plug-in on each activation. Deactivation only records the state.
  OnReset();
  // The host reads the latency and the tail right after activating; it needs no restart for them.
  mReportedLatency.store(GetLatency(), std::memory_order_relaxed);
  mReportedTail.store(GetTailSamples(), std::memory_order_relaxed);
  // Hosts without a run loop drive no idle tick; activation gives the
  // plug-in's periodic work (service pass, diagnostics, retries) a turn.
  if (!mRunLoop) OnIdle();
  return kResultOk;
}

// ---------------------------------------------------------------- IAudioProcessor

tresult IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32_t numIns, SpeakerArrangement* outputs,
                                      int32_t numOuts) {
  // One input bus and one output bus of equal width, mono or stereo.
  if (numIns != 1 || numOuts != 1 || !inputs || !outputs || inputs[0] != outputs[0] ||
      (inputs[0] != SpeakerArr::kMono && inputs[0] != SpeakerArr::kStereo))
    return kResultFalse;
  // Mono or stereo of the same width in both directions, and the channel connections follow.
  mBusChannels = inputs[0] == SpeakerArr::kMono ? 1 : 2;
  SetChannelConnections(mBusChannels, mBusChannels);
  return kResultTrue;
}

tresult IPlugVST3::getBusArrangement(BusDirection dir, int32_t index, SpeakerArrangement* arr) {
  if (!arr || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
  *arr = mBusChannels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
  return kResultOk;
}

tresult IPlugVST3::canProcessSampleSize(int32_t size) {
  // Both sample sizes are offered. 32-bit audio is widened and narrowed through mScratch in
  // ProcessChunk.
  return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
}

tresult IPlugVST3::setupProcessing(ProcessSetup* setup) {
  if (!setup) return kInvalidArgument;
  // A zero, negative, NaN or infinite rate, or a block size of zero or less, is refused before
  // anything changes.
  if (!(setup->sampleRate > 0.0) || !std::isfinite(setup->sampleRate) || setup->maxSamplesPerBlock <= 0)
    return kInvalidArgument;
  // The audio thread may be using the buffers while active.
  if (mActive) return kResultFalse;
  mSampleRate.store(setup->sampleRate, std::memory_order_relaxed);
  mBlockSize = setup->maxSamplesPerBlock;
  try {
    // Room per channel is capped at 65536 frames, and process splits larger host blocks. Example:
    // a 100000-frame block runs as 65536 frames, then 34464.
    mScratch.assign(static_cast<size_t>(kMaxChannels) * 2 * static_cast<size_t>(std::min(mBlockSize, 1 << 16)), 0.0);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  // Prepared now, the latency a host reads before activating is already right.
  OnReset();
  return kResultOk;
}

uint32_t IPlugVST3::getLatencySamples() {
  // What the host reads here it knows; only later changes need a restart.
  const int latency = GetLatency();
  // Recording what the host has read keeps OnIdleTick from requesting a restart for a latency the
  // host already knows.
  mReportedLatency.store(latency, std::memory_order_relaxed);
  return static_cast<uint32_t>(latency);
}

// A negative latency is stored as 0.
void IPlugVST3::SetLatency(int samples) { mLatency.store(std::max(samples, 0), std::memory_order_relaxed); }

uint32_t IPlugVST3::getTailSamples() {
  const int tail = GetTailSamples();
  mReportedTail.store(tail, std::memory_order_relaxed);
  return static_cast<uint32_t>(tail);
}

// A negative tail is stored as 0.
void IPlugVST3::SetTailSamples(int samples) { mTail.store(std::max(samples, 0), std::memory_order_relaxed); }

tresult IPlugVST3::process(ProcessData* data) {
  if (!data) return kInvalidArgument;
  // Only the last point of each parameter's changes counts for the block.
  if (IParameterChanges* changes = data->inputParameterChanges) {
    const int32_t n = changes->getParameterCount();
    for (int32_t q = 0; q < n; ++q) {
      IParamValueQueue* queue = changes->getParameterData(q);
      if (!queue) continue;
      const int32_t points = queue->getPointCount();
      int32_t offset = 0;
      double value = 0.0;
      // Queues with no points, or with an unreadable last point, are skipped. Earlier points and
      // all offsets are ignored, so each change lands at the start of the block.
      if (points <= 0 || queue->getPoint(points - 1, &offset, &value) != kResultOk) continue;
      const ParamID id = queue->getParameterId();
      if (IParam* p = ParamForId(id)) {
        p->SetNormalized(value);
        // The release store pairs with the acquire exchange in OnIdleTick, so the idle side sees
        // the new value once it sees the flag.
        if (id != kBypassParamID) mAutomated[id].store(true, std::memory_order_release);
      }
    }
  }
  // Parameter changes above still apply when there is no audio to process.
  if (data->numSamples <= 0 || data->numOutputs < 1 || !data->outputs) return kResultOk;
  // Each chunk is one scratch row long, so 32-bit buffers always fit.
  const int chunk = static_cast<int>(mScratch.size() / (2 * kMaxChannels));
  for (int offset = 0; offset < data->numSamples; offset += chunk)
    ProcessChunk(*data, offset, std::min(chunk, data->numSamples - offset));
  // Output is always reported as not silent.
  data->outputs[0].silenceFlags = 0;
  return kResultOk;
}

void IPlugVST3::ProcessChunk(ProcessData& data, int offset, int nFrames) {
  // 64-bit buffers are used in place at the chunk offset. 32-bit inputs are widened into the first
  // half of mScratch, and outputs are written to the second half, then narrowed at the end.
  const bool wide = data.symbolicSampleSize == kSample64;
  const AudioBusBuffers& outBus = data.outputs[0];
  const AudioBusBuffers* inBus = data.numInputs > 0 && data.inputs ? &data.inputs[0] : nullptr;
  // Channel counts are clamped to kMaxChannels so the fixed pointer arrays cannot be overrun.
  const int nOut = std::clamp(outBus.numChannels, 0, kMaxChannels);
  const int nIn = inBus ? std::clamp(inBus->numChannels, 0, kMaxChannels) : 0;
  sample* in[kMaxChannels] = {};
  sample* out[kMaxChannels] = {};
  const int stride = static_cast<int>(mScratch.size() / (2 * kMaxChannels));
  for (int c = 0; c < nIn; ++c) {
    if (wide) {
      in[c] = inBus->channelBuffers64[c] + offset;
    } else {
      in[c] = mScratch.data() + static_cast<size_t>(c) * stride;
      const float* src = inBus->channelBuffers32[c] + offset;
      for (int i = 0; i < nFrames; ++i) in[c][i] = src[i];
    }
  }
  for (int c = 0; c < nOut; ++c)
    out[c] = wide ? outBus.channelBuffers64[c] + offset : mScratch.data() + static_cast<size_t>(kMaxChannels + c) * stride;

  SetChannelConnections(nIn, nOut);
  // The bypass path always listens, so switching to it never starts from silence.
  const bool bypassed = mBypass.Value() >= 0.5;
  // The delay follows the reported latency, capped one below the line length.
  const int delay = std::clamp(GetLatency(), 0, kMaxBypassDelay - 1);
  int writePos = mBypassPos;
  for (int c = 0; c < nOut; ++c) {
    double* line = mBypassLines.data() + static_cast<size_t>(c) * kMaxBypassDelay;
    // Outputs beyond the inputs take the last input channel. With no input, the line is fed zeros.
    const sample* src = nIn > 0 ? in[std::min(c, nIn - 1)] : nullptr;
    // Every channel starts from the same saved position, so all lines advance together. The
    // position reached is stored once, after the loop.
    writePos = mBypassPos;
    // Positions wrap by comparison rather than a remainder per sample: this loop runs on every bypassed sample.
    int readPos = writePos - delay < 0 ? writePos - delay + kMaxBypassDelay : writePos - delay;
    // Example: with writePos 2 and a delay of 5, reading starts at kMaxBypassDelay - 3. With a
    // delay of 0, it reads the sample just written.
    for (int i = 0; i < nFrames; ++i) {
      line[writePos] = src ? src[i] : 0.0;
      if (bypassed) out[c][i] = line[readPos];
      if (++writePos == kMaxBypassDelay) writePos = 0;
      if (++readPos == kMaxBypassDelay) readPos = 0;
    }
  }
  mBypassPos = writePos;
  // When bypassed, out already holds the delayed input and the plug-in's processing is skipped.
  if (!bypassed) ProcessBlock(in, out, nFrames);

  if (!wide) {
    for (int c = 0; c < nOut; ++c) {
      float* dst = outBus.channelBuffers32[c] + offset;
      // Each sample is narrowed through toFloatSample into the host's float buffer.
      for (int i = 0; i < nFrames; ++i) dst[i] = toFloatSample(out[c][i]);
    }
  }
}

// ---------------------------------------------------------------- IEditController

tresult IPlugVST3::getParameterInfo(int32_t paramIndex, ParameterInfo* info) {
  // Index 0 is bypass, and indices 1 to NParams() are parameters 0 to NParams()-1, giving
  // NParams()+1 valid indices.
  if (!info || paramIndex < 0 || paramIndex > NParams()) return kInvalidArgument;
  std::memset(info, 0, sizeof *info);
  // The framework's own bypass parameter comes first.
  const ParamID id = paramIndex == 0 ? kBypassParamID : static_cast<ParamID>(paramIndex - 1);
  const IParam* p = ParamForId(id);
  info->id = id;
  copyUtf16(info->title, 128, p->GetName());
  copyUtf16(info->shortTitle, 128, p->GetName());
  copyUtf16(info->units, 128, "");
  info->stepCount = p->GetStepCount();
  info->defaultNormalizedValue = p->GetDefault(true);
  info->unitId = 0;
  info->flags = ParameterInfo::kCanAutomate;
  // Bypass is flagged as the bypass and presented as a two-item list. Enum parameters are
  // presented as lists too.
  if (id == kBypassParamID) info->flags |= ParameterInfo::kIsBypass | ParameterInfo::kIsList;
  else if (p->Type() == IParam::kTypeEnum) info->flags |= ParameterInfo::kIsList;
  return kResultOk;
}

tresult IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, char16* string) {
  const IParam* p = ParamForId(id);
  if (!p || !string) return kInvalidArgument;
  // The normalised value is converted and constrained before formatting, and the text is cut to
  // 128 host characters.
  copyUtf16(string, 128, p->GetDisplay(p->FromNormalized(valueNormalized)).c_str());
  return kResultOk;
}

tresult IPlugVST3::getParamValueByString(ParamID id, char16* string, ParamValue* valueNormalized) {
  const IParam* p = ParamForId(id);
  if (!p || !string || !valueNormalized) return kInvalidArgument;
  double plain = 0.0;
  // Text the parameter cannot parse fails and leaves valueNormalized untouched.
  if (!p->FromDisplay(toUtf8(string, 128), plain)) return kResultFalse;
  *valueNormalized = p->ToNormalized(plain);
  return kResultOk;
}

ParamValue IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
  const IParam* p = ParamForId(id);
  // Unknown ids pass the value through unchanged. plainParamToNormalized does the same.
  return p ? p->FromNormalized(valueNormalized) : valueNormalized;
}

ParamValue IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue) {
  const IParam* p = ParamForId(id);
  return p ? p->ToNormalized(plainValue) : plainValue;
}

ParamValue IPlugVST3::getParamNormalized(ParamID id) {
  const IParam* p = ParamForId(id);
  return p ? p->GetNormalized() : 0.0;
}

tresult IPlugVST3::setParamNormalized(ParamID id, ParamValue value) {
  IParam* p = ParamForId(id);
  if (!p) return kInvalidArgument;
  p->SetNormalized(value);
  // A host change to bypass is not forwarded to the editor or OnParamChangeUI, since bypass has no
  // parameter index.
  if (id != kBypassParamID) {
    SendParameterValueFromDelegate(static_cast<int>(id), p->GetNormalized(), true);
    OnParamChangeUI(static_cast<int>(id), kHost);
  }
  return kResultOk;
}

tresult IPlugVST3::setComponentHandler(IComponentHandler* handler) {
  // Setting the same handler again does nothing. Otherwise the new handler is referenced before
  // the old one is released.
  if (handler == mComponentHandler) return kResultOk;
  if (handler) handler->addRef();
  if (mComponentHandler) mComponentHandler->release();
  mComponentHandler = handler;
  return kResultOk;
}

IPlugView* IPlugVST3::createView(FIDString name) {
  // One editor view at a time, and only when the framework can make an editor.
  if (!name || std::strcmp(name, "editor") != 0 || mView || !MakeEditor()) return nullptr;
  mView = new PlugView(*this);
  return mView;
}

tresult IPlugVST3::notify(IMessage* message) {
  if (!message || !message->getMessageID()) return kInvalidArgument;
  // A tool's request for the editor's off-screen image as it stands (premultiplied 0xAARRGGBB rows).
  if (std::strcmp(message->getMessageID(), "vexlo.editorImage") == 0) {
    IAttributeList* a = message->getAttributes();
    if (!a || !mGraphics) return kResultFalse;
    // Returns the editor's current pixels together with its pixel size and the number of frames
    // drawn so far.
    const std::vector<uint32_t> px = mGraphics->CopyPixels();
    a->setInt("width", mGraphics->PixelWidth());
    a->setInt("height", mGraphics->PixelHeight());
    a->setInt("frames", mGraphics->NFramesDrawn());
    a->setBinary("pixels", px.data(), static_cast<uint32_t>(px.size() * sizeof(uint32_t)));
    return kResultOk;
  }
  // Any other message goes to the plug-in, and a false answer becomes kResultFalse.
  return OnHostMessage(message->getMessageID(), message->getAttributes()) ? kResultOk : kResultFalse;
}

// ---------------------------------------------------------------- idle tick

void IPlugVST3::OnIdleTick() {
  for (int i = 0; i < NParams(); ++i) {
    // Each flag is cleared as it is read, so a parameter automated many times between ticks
    // updates its control once, with its latest value.
    if (mAutomated[static_cast<size_t>(i)].exchange(false, std::memory_order_acquire)) {
      SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
      OnParamChangeUI(i, kHost);
    }
  }
  // The restart makes the host read both again (there is no flag for the
  // tail alone). An inactive plug-in's tail is read when it is activated.
  const int latency = GetLatency();
  const int tail = GetTailSamples();
  // Example: a latency going from 64 to 128 restarts whether active or not. A tail growing from 0
  // to 4800 restarts only while active, and a shrinking tail on its own never does.
  if (latency != mReportedLatency.load(std::memory_order_relaxed) ||
      (mActive && tail > mReportedTail.load(std::memory_order_relaxed))) {
    mReportedLatency.store(latency, std::memory_order_relaxed);
    mReportedTail.store(tail, std::memory_order_relaxed);
    if (mComponentHandler) mComponentHandler->restartComponent(kLatencyChanged);
  }
  // The plug-in's periodic work runs on every tick, after the editor and the host have been
  // brought up to date.
  OnIdle();
}

}  // namespace iplug
