/*
 * Loads a VST3 bundle's shared object, takes its factory and builds one instance from it: a
 * component that must also be its own audio processor and edit controller. The instance owns a
 * HostApp and a ComponentHandler and hands them to the plug-in without ever freeing them. Both
 * only record what the plug-in does (edits, restarts, menus, timers), and timers fire only when
 * advance is called on the host's own clock. The expected order is create, start, process blocks,
 * stop; the destructor stops first. State moves through MemoryStream, and each component state
 * that is read or set is also passed to the controller.
 */
#include "HostLib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "ParamArgs.h"

namespace vexhost {

using namespace vst3;

namespace {

// Answers FUnknown and T's own interface id with self, taking the reference QueryInterface
// requires; any other id clears obj and returns kNoInterface.
template <class T, class... Others>
tresult answer(T* self, const TUID iid, void** obj) {
  if (FUnknown::iid.matches(iid) || T::iid.matches(iid)) {
    self->addRef();
    *obj = self;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

// Strips trailing slashes, takes the last path component and drops ".vst3" only when something
// comes before it. "/x/Foo.vst3/" gives "Foo", and ".vst3" alone stays as it is. With no slash,
// npos + 1 wraps to 0, so the whole string is the name.
std::string bundleName(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  std::string name = p.substr(p.find_last_of('/') + 1);
  const std::string ext = ".vst3";
  if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  return name;
}

}  // namespace

// Writes the 16 bytes as uppercase hex with a space after every fourth byte except the last,
// giving four groups of eight digits. The unsigned char cast keeps a byte such as 0x9A from
// sign-extending into a longer hex string.
std::string uidToString(const char* cid) {
  std::string s;
  char buf[4];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(cid[i]));
    s += buf;
    if (i % 4 == 3 && i != 15) s += ' ';
  }
  return s;
}

// ---------------------------------------------------------------- Module

std::unique_ptr<Module> Module::load(const std::string& bundlePath, std::string& error) {
  // Unlike bundleName this keeps a lone "/". "plugins/Foo.vst3/" becomes
  // "plugins/Foo.vst3/Contents/x86_64-linux/Foo.so".
  std::string p = bundlePath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::string so = p + "/Contents/x86_64-linux/" + bundleName(p) + ".so";
  std::unique_ptr<Module> m(new Module());
  // Lazy binding, as hosts load plug-ins: resolving every function of the
  // module and its libraries up front was most of a short run's start-up.
  // The module is linked with --no-undefined, so nothing is left to fail later.
  m->mHandle = dlopen(so.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!m->mHandle) {
    const char* why = dlerror();
    error = "cannot load " + so + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  using EntryFn = bool (*)(void*);
  using FactoryFn = IPluginFactory* (*)();
  auto entry = reinterpret_cast<EntryFn>(dlsym(m->mHandle, "ModuleEntry"));
  auto getFactory = reinterpret_cast<FactoryFn>(dlsym(m->mHandle, "GetPluginFactory"));
  // ModuleExit is only called by the destructor, but its absence is checked here so that such a
  // module is refused before ModuleEntry runs.
  if (!entry || !getFactory || !dlsym(m->mHandle, "ModuleExit")) {
    error = so + " does not export GetPluginFactory, ModuleEntry and ModuleExit";
    // The handle is cleared after closing, so destroying m on return does nothing more and never
    // calls ModuleExit for a module that was not entered.
    dlclose(m->mHandle);
    m->mHandle = nullptr;
    return nullptr;
  }
  if (!entry(m->mHandle)) {
    error = "ModuleEntry failed";
    dlclose(m->mHandle);
    m->mHandle = nullptr;
    return nullptr;
  }
  m->mFactory = getFactory();
  // The handle stays set here, so destroying m on return runs ModuleExit and dlclose, balancing
  // the ModuleEntry that succeeded.
  if (!m->mFactory) {
    error = "GetPluginFactory returned nothing";
    return nullptr;
  }
  return m;
}

// The symbol is looked up on each call, and the result is neither stored nor released here, so the
// caller owns whatever reference it carries.
IPluginFactory* Module::getPluginFactoryAgain() const {
  using FactoryFn = IPluginFactory* (*)();
  auto getFactory = reinterpret_cast<FactoryFn>(dlsym(mHandle, "GetPluginFactory"));
  return getFactory ? getFactory() : nullptr;
}

// A null handle means loading failed or was undone, so there is nothing to undo. The factory is
// released before ModuleExit so no reference is dropped after the module is told to exit.
Module::~Module() {
  if (!mHandle) return;
  if (mFactory) mFactory->release();
  if (auto exitFn = reinterpret_cast<bool (*)()>(dlsym(mHandle, "ModuleExit"))) exitFn();
  // The module may keep itself loaded (background threads); dlclose then only drops our handle.
  dlclose(mHandle);
}

// ---------------------------------------------------------------- attributes and messages

tresult AttributeList::queryInterface(const TUID iid, void** obj) { return answer(this, iid, obj); }

// Linear search by string equality; with create set, a missing id is appended. Each entry holds
// all four kinds, so getting a kind never set gives its default (0, empty). A null id returns
// null, which setters turn into kInvalidArgument and getters into kResultFalse.
AttributeList::Entry* AttributeList::find(FIDString id, bool create) {
  if (!id) return nullptr;
  for (Entry& e : mEntries)
    if (e.id == id) return &e;
  if (!create) return nullptr;
  Entry e;
  e.id = id;
  mEntries.push_back(std::move(e));
  return &mEntries.back();
}

tresult AttributeList::setInt(FIDString id, int64_t value) {
  Entry* e = find(id, true);
  if (!e) return kInvalidArgument;
  e->i = value;
  return kResultOk;
}
tresult AttributeList::getInt(FIDString id, int64_t* value) {
  Entry* e = find(id, false);
  if (!e || !value) return kResultFalse;
  *value = e->i;
  return kResultOk;
}
tresult AttributeList::setFloat(FIDString id, double value) {
  Entry* e = find(id, true);
  if (!e) return kInvalidArgument;
  e->f = value;
  return kResultOk;
}
tresult AttributeList::getFloat(FIDString id, double* value) {
  Entry* e = find(id, false);
  if (!e || !value) return kResultFalse;
  *value = e->f;
  return kResultOk;
}
tresult AttributeList::setString(FIDString id, const char16* string) {
  Entry* e = find(id, true);
  if (!e || !string) return kInvalidArgument;
  e->s = string;
  return kResultOk;
}
// The size is in bytes, and one unit is kept for the terminator. With sizeInBytes 10, at most 4
// units are copied and index 4 gets the zero, so a 6-unit string is cut to 4. Fewer than 2 bytes
// cannot even hold the terminator.
tresult AttributeList::getString(FIDString id, char16* string, uint32_t sizeInBytes) {
  Entry* e = find(id, false);
  if (!e || !string || sizeInBytes < 2) return kResultFalse;
  const size_t units = std::min<size_t>(e->s.size(), sizeInBytes / 2 - 1);
  std::copy_n(e->s.data(), units, string);
  string[units] = 0;
  return kResultOk;
}
tresult AttributeList::setBinary(FIDString id, const void* data, uint32_t sizeInBytes) {
  Entry* e = find(id, true);
  // Null data is accepted only with size 0, which stores an empty value.
  if (!e || (!data && sizeInBytes)) return kInvalidArgument;
  e->b.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + sizeInBytes);
  return kResultOk;
}
tresult AttributeList::getBinary(FIDString id, const void** data, uint32_t* sizeInBytes) {
  Entry* e = find(id, false);
  if (!e || !data || !sizeInBytes) return kResultFalse;
  *data = e->b.data();
  *sizeInBytes = static_cast<uint32_t>(e->b.size());
  return kResultOk;
}

tresult Message::queryInterface(const TUID iid, void** obj) { return answer(this, iid, obj); }

// ---------------------------------------------------------------- host application

tresult HostApp::queryInterface(const TUID iid, void** obj) {
  // HostApp derives from both interfaces, so each is answered with its own cast; FUnknown is
  // served through the IHostApplication base.
  if (FUnknown::iid.matches(iid) || IHostApplication::iid.matches(iid)) {
    addRef();
    *obj = static_cast<IHostApplication*>(this);
    return kResultOk;
  }
  if (IRunLoop::iid.matches(iid)) {
    addRef();
    *obj = static_cast<IRunLoop*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

tresult HostApp::getName(char16* name) {
  if (!name) return kInvalidArgument;
  copyUtf16(name, 128, "vexlo-host");
  return kResultOk;
}

// Offers no host-side objects, and clears obj so the caller never reads a stale pointer.
tresult HostApp::createInstance(TUID, TUID, void** obj) {
  if (obj) *obj = nullptr;
  return kNotImplemented;
}

tresult HostApp::registerTimer(ITimerHandler* handler, uint64_t milliseconds) {
  // A zero period is refused because advance would then never move that timer's due time past the
  // end and would loop forever. The first call is due one period from the current clock.
  if (!handler || milliseconds == 0) return kInvalidArgument;
  mTimers.push_back({handler, static_cast<double>(milliseconds), mNow + static_cast<double>(milliseconds)});
  return kResultOk;
}

tresult HostApp::unregisterTimer(ITimerHandler* handler) {
  // Removes every registration of the handler; an unknown handler still gets kResultOk.
  std::erase_if(mTimers, [&](const Timer& t) { return t.handler == handler; });
  return kResultOk;
}

// Repeatedly takes the earliest timer due no later than the end, sets the clock to its due time,
// moves it one period on, then calls it, so a timer that is behind fires once per period passed.
// From mNow 0, a 10 ms timer and advance(25) fire at 10 and 20; due becomes 30, the loop stops and
// the clock ends at 25. Ties go to the earliest registered.
void HostApp::advance(double milliseconds) {
  const double end = mNow + milliseconds;
  for (;;) {
    Timer* next = nullptr;
    for (Timer& t : mTimers)
      if (t.due <= end && (!next || t.due < next->due)) next = &t;
    if (!next) break;
    mNow = next->due;
    // The due time is moved before the callback, because onTimer may register or unregister timers
    // and leave next dangling; each pass searches the vector afresh.
    next->due += next->period;
    next->handler->onTimer();
  }
  mNow = end;
}

// ---------------------------------------------------------------- component handler

namespace {

// Counts itself in the handler's menusHeld while alive. It keeps an index into menus rather than a
// pointer because later requests can reallocate that vector. The reference count starts at 1 for
// the plug-in that asked, and the last release uncounts and deletes it.
class HostContextMenu final : public IContextMenu {
 public:
  HostContextMenu(ComponentHandler& handler, size_t request) : mHandler(handler), mRequest(request) {
    ++mHandler.menusHeld;
  }
  tresult queryInterface(const TUID iid, void** obj) override { return answer(this, iid, obj); }
  uint32_t addRef() override { return ++mRefs; }
  uint32_t release() override {
    const uint32_t left = --mRefs;
    if (left == 0) {
      --mHandler.menusHeld;
      delete this;
    }
    return left;
  }
  int32_t getItemCount() override { return 0; }
  tresult getItem(int32_t, ContextMenuItem*, IContextMenuTarget**) override { return kInvalidArgument; }
  tresult addItem(const ContextMenuItem*, IContextMenuTarget*) override { return kNotImplemented; }
  tresult removeItem(const ContextMenuItem*, IContextMenuTarget*) override { return kNotImplemented; }
  // Records that the menu was shown and where, runs onPopup synchronously and returns at once, as
  // a modal menu that has closed would.
  tresult popup(int32_t x, int32_t y) override {
    ComponentHandler::MenuRequest& r = mHandler.menus[mRequest];
    r.shown = true;
    r.x = x;
    r.y = y;
    if (mHandler.onPopup) mHandler.onPopup();
    return kResultOk;
  }

 private:
  ComponentHandler& mHandler;
  size_t mRequest;
  std::atomic<uint32_t> mRefs{1};
};

}  // namespace

tresult ComponentHandler::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  // IComponentHandler3, and with it context menus, is offered only when offerContextMenu is set.
  if (FUnknown::iid.matches(iid) || IComponentHandler::iid.matches(iid)) {
    *obj = static_cast<IComponentHandler*>(this);
  } else if (offerContextMenu && IComponentHandler3::iid.matches(iid)) {
    *obj = static_cast<IComponentHandler3*>(this);
  } else {
    *obj = nullptr;
    return kNoInterface;
  }
  addRef();
  return kResultOk;
}
IContextMenu* ComponentHandler::createContextMenu(IPlugView* view, const ParamID* paramID) {
  // With no parameter given, the request is marked not for a parameter and param is 0. The new
  // menu refers to the request at its position in menus.
  menus.push_back({view, paramID != nullptr, paramID ? *paramID : 0});
  return new HostContextMenu(*this, menus.size() - 1);
}
tresult ComponentHandler::beginEdit(ParamID id) {
  // Edits are kept in call order, tagged by kind; begin and end carry no value, so 0.0 is stored.
  edits.push_back({'b', id, 0.0});
  return kResultOk;
}
tresult ComponentHandler::performEdit(ParamID id, ParamValue value) {
  edits.push_back({'p', id, value});
  return kResultOk;
}
tresult ComponentHandler::endEdit(ParamID id) {
  edits.push_back({'e', id, 0.0});
  return kResultOk;
}
tresult ComponentHandler::restartComponent(int32_t flags) {
  restarts.push_back(flags);
  return kResultOk;
}

// ---------------------------------------------------------------- parameter changes

tresult ParamQueue::queryInterface(const TUID iid, void** obj) { return answer(this, iid, obj); }
tresult ParamQueue::getPoint(int32_t index, int32_t* offset, ParamValue* value) {
  if (index < 0 || index >= getPointCount() || !offset || !value) return kInvalidArgument;
  *offset = mPoints[static_cast<size_t>(index)].first;
  *value = mPoints[static_cast<size_t>(index)].second;
  return kResultOk;
}
// Appends with no sorting by offset and no merging of equal offsets; the reported index is the new
// last position.
tresult ParamQueue::addPoint(int32_t offset, ParamValue value, int32_t* index) {
  mPoints.emplace_back(offset, value);
  if (index) *index = getPointCount() - 1;
  return kResultOk;
}

tresult ParamChanges::queryInterface(const TUID iid, void** obj) { return answer(this, iid, obj); }
IParamValueQueue* ParamChanges::getParameterData(int32_t index) {
  if (index < 0 || index >= getParameterCount()) return nullptr;
  return mQueues[static_cast<size_t>(index)].get();
}
// One queue per parameter id: asking again for an id returns its existing queue and index. add(5),
// add(7), add(5) leave two queues, the first with two points.
IParamValueQueue* ParamChanges::addParameterData(const ParamID* id, int32_t* index) {
  if (!id) return nullptr;
  for (size_t i = 0; i < mQueues.size(); ++i) {
    if (mQueues[i]->getParameterId() == *id) {
      if (index) *index = static_cast<int32_t>(i);
      return mQueues[i].get();
    }
  }
  mQueues.push_back(std::make_unique<ParamQueue>(*id));
  if (index) *index = getParameterCount() - 1;
  return mQueues.back().get();
}
void ParamChanges::add(ParamID id, double normalized, int32_t offset) {
  if (IParamValueQueue* q = addParameterData(&id, nullptr)) q->addPoint(offset, normalized, nullptr);
}

// ---------------------------------------------------------------- instance

std::unique_ptr<Instance> Instance::create(Module& module, std::string& error, int classIndex) {
  // Follows a host's load sequence: class info, the object created as IComponent, initialize with
  // the host, processor and controller queried from that same object, handler set, then the
  // component's state copied into the controller. Any early return destroys inst, whose destructor
  // releases what was obtained so far.
  std::unique_ptr<Instance> inst(new Instance());
  PClassInfo info{};
  if (module.factory()->getClassInfo(classIndex, &info) != kResultOk) {
    error = "no class " + std::to_string(classIndex);
    return nullptr;
  }
  void* obj = nullptr;
  if (module.factory()->createInstance(info.cid, IComponent::iid.data(), &obj) != kResultOk || !obj) {
    error = "createInstance failed";
    return nullptr;
  }
  inst->mComponent = static_cast<IComponent*>(obj);
  if (inst->mComponent->initialize(static_cast<IHostApplication*>(&inst->mHost)) != kResultOk) {
    error = "initialize failed";
    return nullptr;
  }
  void* p = nullptr;
  if (inst->mComponent->queryInterface(IAudioProcessor::iid.data(), &p) != kResultOk || !p) {
    error = "no IAudioProcessor";
    return nullptr;
  }
  inst->mProcessor = static_cast<IAudioProcessor*>(p);
  p = nullptr;
  if (inst->mComponent->queryInterface(IEditController::iid.data(), &p) != kResultOk || !p) {
    error = "no single-object IEditController";
    return nullptr;
  }
  inst->mController = static_cast<IEditController*>(p);
  inst->mController->setComponentHandler(&inst->mHandler);
  MemoryStream state;
  // If the component gives no state, the controller is left as it initialized.
  if (inst->mComponent->getState(&state) == kResultOk) {
    state.rewind();
    inst->mController->setComponentState(&state);
  }
  return inst;
}

// Stops first, then detaches the handler so the controller keeps no pointer into this object,
// releases the interfaces and terminates the component last.
Instance::~Instance() {
  stop();
  if (mController) {
    mController->setComponentHandler(nullptr);
    mController->release();
  }
  if (mProcessor) mProcessor->release();
  if (mComponent) {
    mComponent->terminate();
    mComponent->release();
  }
}

std::vector<ParamInfo> Instance::parameters() const { return parameterList(*mController); }

bool Instance::start(double sampleRate, int maxBlock, int channels, bool sixtyFourBit) {
  // Stopping first lets start be called again to reconfigure. One channel means mono; any other
  // count means stereo on both buses.
  stop();
  SpeakerArrangement arr = channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
  SpeakerArrangement inArr = arr, outArr = arr;
  mComponent->activateBus(kAudio, kInput, 0, 1);
  mComponent->activateBus(kAudio, kOutput, 0, 1);
  if (mProcessor->setBusArrangements(&inArr, 1, &outArr, 1) != kResultTrue) return false;
  mSampleSize = sixtyFourBit ? kSample64 : kSample32;
  if (mProcessor->canProcessSampleSize(mSampleSize) != kResultTrue) return false;
  ProcessSetup setup{kRealtime, mSampleSize, maxBlock, sampleRate};
  if (mProcessor->setupProcessing(&setup) != kResultOk) return false;
  if (mComponent->setActive(1) != kResultOk) return false;
  // The latency is asked for as a host does after activation, but its value is not kept.
  mProcessor->getLatencySamples();
  mProcessor->setProcessing(1);
  mActive = true;
  return true;
}

void Instance::stop() {
  // Does nothing unless start succeeded; it ends processing before deactivating, in the reverse of
  // start's order.
  if (!mActive) return;
  mProcessor->setProcessing(0);
  mComponent->setActive(0);
  mActive = false;
}

namespace {

// One block on one input and one output bus; the bus buffers point at the
// caller's channel pointers.
template <class Sample>
bool processBlock(IAudioProcessor* processor, const std::vector<const Sample*>& in, const std::vector<Sample*>& out,
                  int nFrames, ParamChanges* changes) {
  // The sample width picks the 64- or 32-bit buffer fields. The buses point straight at the
  // callers' pointer arrays, which must stay alive for the call; const_cast is needed only because
  // the bus struct takes non-const pointers.
  constexpr bool wide = sizeof(Sample) == sizeof(double);
  AudioBusBuffers inBus{};
  AudioBusBuffers outBus{};
  inBus.numChannels = static_cast<int32_t>(in.size());
  outBus.numChannels = static_cast<int32_t>(out.size());
  if constexpr (wide) {
    inBus.channelBuffers64 = const_cast<double**>(in.data());
    outBus.channelBuffers64 = const_cast<double**>(out.data());
  } else {
    inBus.channelBuffers32 = const_cast<float**>(in.data());
    outBus.channelBuffers32 = const_cast<float**>(out.data());
  }
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = wide ? kSample64 : kSample32;
  data.numSamples = nFrames;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &inBus;
  data.outputs = &outBus;
  data.inputParameterChanges = changes;
  return processor->process(&data) == kResultOk;
}

}  // namespace

// Uses 32-bit buffers whatever sample size start negotiated; the caller must pick the call that
// matches it.
bool Instance::process(const std::vector<const float*>& in, const std::vector<float*>& out, int nFrames,
                       ParamChanges* changes) {
  return processBlock(mProcessor, in, out, nFrames, changes);
}

bool Instance::process64(const std::vector<const double*>& in, const std::vector<double*>& out, int nFrames,
                         ParamChanges* changes) {
  return processBlock(mProcessor, in, out, nFrames, changes);
}

std::vector<unsigned char> Instance::getState() {
  MemoryStream s;
  // A failed getState gives an empty vector, which a caller cannot tell apart from an empty state.
  if (mComponent->getState(&s) != kResultOk) return {};
  return s.bytes();
}

// The controller is given the state only when the component accepts it; the component's result is
// returned either way.
tresult Instance::setState(const std::vector<unsigned char>& bytes) {
  MemoryStream s(bytes);
  const tresult r = mComponent->setState(&s);
  if (r == kResultOk) {
    s.rewind();
    mController->setComponentState(&s);
  }
  return r;
}

bool Instance::notify(Message& message) {
  void* p = nullptr;
  // The connection point is queried for each message and released afterwards; false means there is
  // none or notify did not return kResultOk.
  if (mComponent->queryInterface(IConnectionPoint::iid.data(), &p) != kResultOk || !p) return false;
  auto* cp = static_cast<IConnectionPoint*>(p);
  const tresult r = cp->notify(&message);
  cp->release();
  return r == kResultOk;
}

}  // namespace vexhost
