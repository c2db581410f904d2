/*
 * The plug-in instance: it registers the factory presets, loads two channel models from a table in
 * the bundle, runs the audio engine, keeps the right-channel panel in step with the left while the
 * channels are linked, sizes the editor and answers tool messages. The models are first tried in
 * the constructor and retried on each idle tick until they load. They are written before
 * modelReady is published with release order, and the audio thread reads that flag with acquire
 * order. OnReset prepares the engine under dspLock. ProcessBlock only tries that lock and outputs
 * silence when it is busy or when no models are installed. presetValues and presetModified track
 * whether the parameters still match the current preset, and applyingPreset and mirroring keep
 * preset restores and mirrored edits from feeding back into OnParamChangeUI.
 */
#include "VXLEQ.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "BuildSettings.h"
#include "DataFiles.h"
#include "EditorSettings.h"
#include "FactoryPresets.h"
#include "GfxProbe.h"
#include "IControl.h"
#include "IGraphics.h"
#include "IPlugPaths.h"
#include "ServiceState.h"
#include "UserPresets.h"

using namespace iplug;

namespace {

// Runs in the constructor's initialiser list, before the base class exists, so it can use only
// static members such as kEditorWidth and kNumPresets.
Config makeConfig() {
  Config c;
  c.nParams = kNumParams;
  c.nPresets = VXLEQ::kNumPresets;
  c.channelIOStr = "1-1 2-2";
  c.pluginName = "VEXLO-EQ";
  c.productName = "VEXLO-EQ";
  c.mfrName = "ZEMBRAKT";
  c.vendorVersion = 0x00010108;
  c.uniqueID = fourCC("VxlE");
  c.mfrID = fourCC("ZMBK");
  c.latency = 0;
  c.plugType = 0;
  c.plugHasUI = true;
  c.plugWidth = VXLEQ::kEditorWidth;
  c.plugHeight = VXLEQ::kEditorHeight;
  c.plugMinWidth = 300;
  c.plugMaxWidth = 4800;
  c.plugMinHeight = 112;
  c.plugMaxHeight = 3584;
  c.plugHostResize = true;
  c.bundleID = VEXLO_BUNDLE_ID;
  c.appGroupID = VEXLO_APP_GROUP_ID;
  return c;
}

// Nearest integer, halves away from zero, in single precision as the editor's scale arithmetic is.
int roundHalfAway(float v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// Each preset is captured from the live parameter values, so the parameters are set row by row,
// stored, and only then reset to their defaults.
VXLEQ::VXLEQ(const InstanceInfo& info) : IPlugVST3(info, makeConfig()), presetName("Even Keel") {
  engine = std::make_unique<tq::Engine>();
  analyser = std::make_unique<tq::AnalyserTap>();
  serviceInstance().noteInstanceOpened();
  defineParameters(*this);

  // Each preset row sets both channels; In, Link and Mid/Side are fixed and
  // Unit keeps its default.
  for (const FactoryPreset& row : factoryPresets) {
    for (int ch = 0; ch < 2; ++ch) {
      // Parameter i of channel ch sits at ch * kParamsPerChannel + i, so with ch 1 and i 3 the
      // value goes to kParamsPerChannel + 3.
      for (int i = 0; i < 17; ++i) GetParam(ch * kParamsPerChannel + i)->Set(row.values[i]);
      GetParam(ch * kParamsPerChannel + kIn)->Set(1.0);
    }
    GetParam(kLinkChannels)->Set(1.0);
    GetParam(kMidSide)->Set(0.0);
    // MakeDefaultPreset stores the current values of all parameters as one preset under the row's
    // name.
    MakeDefaultPreset(row.name, 1);
  }
  // The instance starts at the defaults. Those defaults are then recorded as the current preset's
  // values, so a host state restored later is compared against them.
  for (int i = 0; i < kNumParams; ++i) GetParam(i)->SetToDefault();
  rememberPresetValues();
  installModels();  // a failure is retried by the idle handler

  mMakeGraphicsFunc = [this] { return makeGraphics(); };
  mLayoutFunc = [this](igraphics::IGraphics* graphics) { layoutUI(graphics); };
}

// Destructors are implicitly noexcept, so an exception escaping the service call would end the
// process; the catch swallows it.
VXLEQ::~VXLEQ() {
  // A host closes the view first; should one not, the editor goes while this
  // class can still hear of it.
  CloseEditor();
  try {
    serviceInstance().noteInstanceClosed();
  } catch (...) {
  }
}

double VXLEQ::normalizedValue(int paramIdx) const {
  const IParam* p = GetParam(paramIdx);
  // An index with no parameter reads as 0.0 rather than failing.
  return p ? p->GetNormalized() : 0.0;
}

// Link counts as on from a plain value of 0.5 upward.
bool VXLEQ::linked() const { return GetParam(kLinkChannels)->Value() >= 0.5; }

float VXLEQ::platformScale() const { return GetUI() ? GetUI()->GetPlatformWindowScale() : 1.0f; }

void VXLEQ::setAllControlsDirty() {
  if (igraphics::IGraphics* ui = GetUI()) ui->SetAllControlsDirty();
}

// ---------------------------------------------------------------- factory presets

void VXLEQ::selectPreset(int n) {
  // 32 bytes hold "preset " plus any int with its sign.
  char crumb[32];
  std::snprintf(crumb, sizeof crumb, "preset %d", n);
  serviceInstance().addCrumb(crumb);
  // Set before the restore so that parameter changes reaching OnParamChangeUI meanwhile neither
  // mark the preset modified nor mirror linked values.
  applyingPreset = true;
  if (RestorePreset(n)) {
    presetName = GetPresetName(n);
    presetIsUser = false;
    DirtyParametersFromUI();
    // Pushes every restored value to its control, because a restore alone does not update an open
    // editor.
    for (int i = 0; i < kNumParams; ++i) SendParameterValueFromDelegate(i, normalizedValue(i), true);
    presetModified = false;
    rememberPresetValues();
  }
  applyingPreset = false;
  // Runs whether or not the restore succeeded, so the right panel shows the link state that is now
  // in force.
  syncLinkedPanel();
}

void VXLEQ::rememberPresetValues() {
  for (int i = 0; i < kNumParams; ++i) presetValues[static_cast<size_t>(i)] = GetParam(i)->Value();
}

// The host's state holds values, not the preset's name: when they are not the
// current preset's, the preset shows as modified. Nothing else changes.
void VXLEQ::OnRestoreState() {
  // Values are compared exactly, and the first difference ends the scan. When every value matches,
  // presetModified is left as it was, not cleared.
  for (int i = 0; i < kNumParams; ++i) {
    if (GetParam(i)->Value() != presetValues[static_cast<size_t>(i)]) {
      // Controls are redrawn only on the change to modified, so a repeated restore does not cause
      // repeated redraws.
      if (!presetModified) setAllControlsDirty();
      presetModified = true;
      return;
    }
  }
}

// ---------------------------------------------------------------- linked channels

void VXLEQ::syncLinkedPanel() {
  // While linked, the right-channel control for parameter kParamsPerChannel + i shows the left
  // parameter i: with i = 2 it shows param 2's value, and when unlinked it shows its own. Every
  // control is left enabled.
  igraphics::IGraphics* ui = GetUI();
  if (!ui) return;
  const bool isLinked = linked();
  for (int i = 0; i < kParamsPerChannel; ++i) {
    const double v = normalizedValue(isLinked ? i : i + kParamsPerChannel);
    ui->ForControlWithParam(i + kParamsPerChannel, [v](igraphics::IControl& control) {
      control.SetValueFromDelegate(v);
      control.SetDisabled(false);
    });
  }
}

void VXLEQ::OnParamChangeUI(int paramIdx, EParamSource source) {
  // Only edits from the UI, outside a preset restore, count as modifying the preset.
  if (source == kUI && !applyingPreset) {
    presetModified = true;
    // A right-channel edit made while linked is copied to the matching left parameter. mirroring
    // blocks re-entry while that copy sends its own change.
    if (paramIdx >= kParamsPerChannel && paramIdx < kLinkChannels && !mirroring && linked()) {
      const int left = paramIdx - kParamsPerChannel;
      const double vR = normalizedValue(paramIdx);
      const double vL = normalizedValue(left);
      // Values that are already equal within 1e-9 are not sent again, which avoids a needless host
      // gesture.
      if (std::fabs(vL - vR) > 1e-9) {
        mirroring = true;
        // The begin/end pair reports the copy to the host as one gesture on the left parameter.
        BeginInformHostOfParamChange(left);
        SendParameterValueFromUI(left, vR);
        EndInformHostOfParamChange(left);
        if (GetUI()) SendParameterValueFromDelegate(left, vR, true);
        mirroring = false;
      }
    }
  }
  // The right panel needs refreshing when a left value changes, when Link changes, or when a right
  // value changes while linked, so that it shows the left values again.
  if (paramIdx < kParamsPerChannel || paramIdx == kLinkChannels || (paramIdx < kLinkChannels && linked()))
    syncLinkedPanel();
}

void VXLEQ::OnUIOpen() {
  // The controls were just created, so every value is pushed to them before the linked panel is
  // synced.
  for (int i = 0; i < kNumParams; ++i) SendParameterValueFromDelegate(i, normalizedValue(i), true);
  uiOpen = true;
  resizeInProgress = false;
  syncLinkedPanel();
  serviceInstance().addCrumb("ui open");
}

void VXLEQ::OnUIClose() {
  uiOpen = false;
  // Cleared so that after the next opening, host resizes are followed only once an idle tick has
  // marked the editor settled.
  editorSettled = false;
  // Stops the analyser feed and empties its staging block while no display is open.
  analyser->analyserFeed.store(false, std::memory_order_relaxed);
  analyser->analyserStagingCount.store(0, std::memory_order_relaxed);
  editorClosing();
  serviceInstance().addCrumb("ui close");
}

// ---------------------------------------------------------------- editor size

// The host could not be shown the window: audio goes on, the crash reports say why, the user hears once.
void VXLEQ::OnEditorAttachFailed(const char* reason) {
  // A null reason is passed on as an empty string.
  serviceInstance().addCrumb("no ui: " + noteWindowNotAttached("VEXLO-EQ", reason ? reason : ""));
}

void VXLEQ::OnEditorCannotDraw(const char* visual) {
  serviceInstance().addCrumb("no ui: " + noteVisualNotDrawable("VEXLO-EQ", visual ? visual : ""));
}


// Takes the smaller of the two axis ratios so the canvas fits the window. With s 1 and no display
// panel, 1800x672 gives min(1.5, 1.5) = 1.5, and 300 wide gives 0.25, which is clamped to 0.5.
float VXLEQ::fitScale(int width, int height) const {
  const float s = platformScale();
  const float scale = std::min(static_cast<float>(width) / (kEditorWidth * s),
                               static_cast<float>(height) / (static_cast<float>(canvasHeight()) * s));
  return std::max(std::min(scale, 2.0f), 0.5f);
}

bool VXLEQ::ConstrainEditorResize(int& width, int& height) const {
  // The unscaled canvas size is accepted as it is.
  if (width == kEditorWidth && height == canvasHeight()) return true;
  const float s = platformScale();
  const float scale = fitScale(width, height);
  // The request is snapped to the canvas aspect. With s 1, canvas 1200x448 and a request of
  // 1800x700, the scale is min(1.5, 1.5625) = 1.5, giving 1800x672, and the call returns false
  // because the height changed.
  const int newWidth = roundHalfAway(kEditorWidth * s * scale);
  const int newHeight = roundHalfAway(static_cast<float>(canvasHeight()) * s * scale);
  const bool unchanged = newWidth == width && newHeight == height;
  width = newWidth;
  height = newHeight;
  return unchanged;
}

void VXLEQ::OnParentWindowResize(int width, int height) {
  igraphics::IGraphics* ui = GetUI();
  if (!ui) return;
  // The editor's own resize lasts until the frame has asked the host for its size, or until another
  // resize (the corner's, say) took its place before that.
  if (resizeInProgress && (!ui->PlatformResizeUnderway() || ui->NPlatformResizes() != ownPlatformResize))
    resizeInProgress = false;
  // Host resizes are ignored until the editor has settled, while the editor's own resize runs, and
  // for empty sizes.
  if (!editorSettled || resizeInProgress || width <= 0 || height <= 0) return;
  // Held across Resize so that a window resize it triggers re-enters this method and returns
  // early.
  resizeInProgress = true;
  ui->Resize(kEditorWidth, canvasHeight(), fitScale(width, height), true);
  resizeInProgress = false;
}

// ---------------------------------------------------------------- idle

void VXLEQ::OnIdle() {
  // Service ticks and diagnostics run every idle tick even without an editor. A model load that
  // failed is retried here, and the tail is refreshed once it succeeds.
  serviceInstance().serviceTick();
  diagnosticsContext();
  if (!modelInstalled && installModels()) refreshTail();
  if (!GetUI()) return;
  SendControlMsgFromDelegate(1, 0, 0, nullptr);
  // The first idle tick after opening marks the editor settled, which lets OnParentWindowResize
  // act.
  if (uiOpen && !editorSettled) {
    editorSettled = true;
    resizeInProgress = false;
  }
  if (followEditorScale()) saveUiSettings();
  animateDisplay();
  // The audio thread feeds the analyser only while the display panel has a height.
  analyser->analyserFeed.store(displayHeightApplied > 0, std::memory_order_relaxed);
  analyser->drain([this](const tq::AnalyserBlock& block) {
    // Each drained block goes to the editor as a message carrying the block's bytes.
    SendControlMsgFromDelegate(0, 0, static_cast<int>(sizeof block), &block);
  });
}

void VXLEQ::diagnosticsContext() {
  ServiceState& service = serviceInstance();
  // One 512-byte buffer serves both formatted entries in turn.
  char buf[512];
  if (const igraphics::IGraphics* ui = GetUI()) {
    const float x = ui->GetDrawScale();
    std::snprintf(buf, sizeof buf, "open %.2fx %dx%d%s", static_cast<double>(x), static_cast<int>(kEditorWidth * x),
                  static_cast<int>(static_cast<float>(canvasHeight()) * x), displayHeightApplied > 0 ? " display" : "");
    service.setState("ui", buf);
  } else {
    service.setState("ui", "closed");
  }

  // Written as, for example, "Name (user) *" for a modified user preset.
  std::string preset = presetName;
  if (presetIsUser) preset += " (user)";
  if (presetModified) preset += " *";
  service.setState("preset", preset);

  std::string params;
  // Values are truncated to int and joined by commas, with " | " after the last parameter of each
  // channel and no separator after the final value.
  for (int i = 0; i < kNumParams; ++i) {
    params += std::to_string(static_cast<int>(GetParam(i)->Value()));
    if (i == kParamsPerChannel - 1 || i == 2 * kParamsPerChannel - 1) params += " | ";
    else if (i < kNumParams - 1) params += ",";
  }
  service.setState("params", params);

  std::snprintf(buf, sizeof buf, "sr=%.0f block=%d in=%d out=%d lat=%d blocks=%u", GetSampleRate(), GetBlockSize(),
                NInChansConnected(), NOutChansConnected(), GetLatency(), processedBlocks());
  service.setState("audio", buf);
  service.setState("gfx", gfxSummary(gfxProbe()));
}

// ---------------------------------------------------------------- models and audio

namespace {

// Adapts the plug-in to tq::ParamReader, reading plain values and 0.0 for a missing index. It
// keeps a reference, so it lives only as a temporary inside one call.
struct ParamValues final : tq::ParamReader {
  explicit ParamValues(const VXLEQ& p) : plug(p) {}
  double paramValue(int index) const override {
    const IParam* p = plug.GetParam(index);
    return p ? p->Value() : 0.0;
  }
  const VXLEQ& plug;
};

}  // namespace

tq::StereoSettings VXLEQ::currentSettings() const { return tq::readStereoSettings(ParamValues(*this)); }

tq::ChannelSettings VXLEQ::channelSettings(int channel) const {
  return tq::readChannelSettings(ParamValues(*this), channel);
}

bool VXLEQ::installModels() {
  if (modelInstalled) return true;
  const std::string folder = BundleResourcePath();
  // Without a resources folder the bare file name stands in the path, which is used only in the
  // failure message.
  const std::string path = folder.empty() ? std::string(tq::kModelTableFile) : folder + "/" + tq::kModelTableFile;
  std::string text;
  std::string why;
  std::vector<double> table;
  // Bounded, and only a regular file: the constructor must never block on a
  // FIFO or read an endless device.
  if (folder.empty()) {
    why = "no resources folder beside the plug-in";
  } else if (ReadBundleResource(path, text, &why, svc::kTextFileLimit)) {
    // The checks run in order, and the first that fails sets why: the table parses, every value is
    // finite, and there are exactly 2 * kChannelValues numbers.
    if (!tq::parseModelTable(text, table)) why = "not a table of numbers";
    else if (!std::all_of(table.begin(), table.end(), [](double v) { return std::isfinite(v); }))
      why = "a value that is not a finite number";
    else if (table.size() != 2 * tq::kChannelValues)
      why = std::to_string(table.size()) + " numbers, not " + std::to_string(2 * tq::kChannelValues);
  }
  if (!why.empty()) {
    noteModelTableFailure(path, why);
    return false;
  }
  tq::Channel left = tq::defaultChannel();
  tq::Channel right = tq::defaultChannel();
  size_t pos = 0;
  // Left and right are read one after the other from a shared position. Reading must end exactly
  // at the table's end, or the layout is refused even though the count matched.
  tq::loadChannel(left, table, pos);
  tq::loadChannel(right, table, pos);
  if (pos != table.size()) {
    noteModelTableFailure(path, "a table of another layout");
    return false;
  }
  // The models are complete before modelReady is stored with release order, so a thread that reads
  // the flag with acquire order sees whole models.
  modelL = left;
  modelR = right;
  modelInstalled = true;
  modelReady.store(true, std::memory_order_release);
  setAllControlsDirty();
  return true;
}

// The plug-in stays silent without its models; the reason is said once: a
// breadcrumb per instance (the idle handler retries every tick) and one line
// on stderr per process.
void VXLEQ::noteModelTableFailure(const std::string& path, const std::string& why) {
  // Once per instance, because the idle handler calls installModels again on every tick until it
  // succeeds.
  if (modelFailureNoted) return;
  modelFailureNoted = true;
  serviceInstance().addCrumb(std::string("no model: ") + tq::kModelTableFile + ": " + why);
  static std::atomic<bool> told{false};
  // exchange lets only one thread of the process print, even when several instances fail at once.
  if (!told.exchange(true))
    std::fprintf(stderr, "VEXLO-EQ: cannot install the channel model from %s: %s; the plug-in outputs silence\n",
                 path.c_str(), why.c_str());
}

void VXLEQ::preparePlayback() {
  // Recorded first, so ProcessBlock's rate comparison sees this rate as prepared.
  preparedSampleRate = GetSampleRate();
  const bool ready = modelReady.load(std::memory_order_acquire);
  // Records whether real models went into the engine. If not, the default channel is used and
  // ProcessBlock loads the models in the first block after they become ready.
  engineModelLoaded = ready;
  engine->settings = currentSettings();
  const tq::Channel fallback = tq::defaultChannel();
  tq::updateEngine(*engine, ready ? modelL : fallback, ready ? modelR : fallback, designSampleRate());
  // Safe on the audio thread: the host hears of a change on the next idle tick.
  const int latency = tq::latencySamples(*engine);
  if (GetLatency() != latency) SetLatency(latency);
}

void VXLEQ::refreshTail() {
  // A rate that is not a positive number is taken as 48 kHz, as preparation does.
  SetTailSamples(modelReady.load(std::memory_order_acquire) ? tq::longestTailSamples(modelL, modelR, GetSampleRate())
                                                            : 0);
}

void VXLEQ::OnReset() {
  {
    // The lock is held only while the engine is prepared. refreshTail runs after it is released,
    // and it is not meant for the audio thread.
    std::lock_guard<std::mutex> lock(dspLock);
    preparePlayback();
  }
  refreshTail();
}

void VXLEQ::ProcessBlock(sample** inputs, sample** outputs, int nFrames) {
  const tq::FlushDenormalsScope flushDenormals;
  const int nIn = NInChansConnected();
  const int nOut = NOutChansConnected();
  // With no outputs or no frames the block is left untouched and not counted.
  if (nOut < 1 || nFrames < 1) return;
  blockCount.fetch_add(1, std::memory_order_relaxed);
  auto silence = [&] {
    for (int c = 0; c < nOut; ++c) std::fill_n(outputs[c], nFrames, 0.0);
  };
  // Silence when there is no input, when the main thread holds dspLock, or when no models are
  // installed. try_to_lock means the audio thread never waits for the lock.
  if (nIn < 1) return silence();
  std::unique_lock<std::mutex> lock(dspLock, std::try_to_lock);
  if (!lock.owns_lock()) return silence();
  // A rate change is caught here and prepared in place, since this thread already holds the lock.
  if (preparedSampleRate != GetSampleRate()) preparePlayback();
  if (!modelReady.load(std::memory_order_acquire)) return silence();
  if (!engineModelLoaded) {
    engine->settings = currentSettings();
    tq::updateEngine(*engine, modelL, modelR, designSampleRate());
    engineModelLoaded = true;
  }
  // The designs are refreshed from the current parameters on every block, so host automation takes
  // effect at once.
  tq::refreshDesigns(*engine, currentSettings());
  // The tap is passed on only while the idle handler has the feed switched on.
  tq::AnalyserTap* tap = analyser->analyserFeed.load(std::memory_order_relaxed) ? analyser.get() : nullptr;
  tq::processBlock(*engine, inputs, nIn, outputs, nOut, nFrames, tap);
}

// ---------------------------------------------------------------- tool requests

namespace {

std::string stringAttribute(vst3::IAttributeList* attributes, const char* key) {
  vst3::String128 text{};
  // A missing or unreadable key gives an empty string.
  if (attributes->getString(key, text, sizeof text) != vst3::kResultOk) return {};
  return vst3::toUtf8(text, 128);
}

void setStringAttribute(vst3::IAttributeList* attributes, const std::string& key, const std::string& value) {
  vst3::String128 text{};
  vst3::copyUtf16(text, 128, value.c_str());
  attributes->setString(key.c_str(), text);
}

// Answers a list request: "count", then "name0", "name1" ...
void setNameList(vst3::IAttributeList* attributes, const std::vector<std::string>& names) {
  // "ok" is set only after the count and every name.
  attributes->setInt("count", static_cast<int64_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) setStringAttribute(attributes, "name" + std::to_string(i), names[i]);
  attributes->setInt("ok", 1);
}

}  // namespace

bool VXLEQ::OnHostMessage(const char* id, vst3::IAttributeList* attributes) {
  // Unknown ids and a null attribute list return false. Every id handled here returns true, with
  // success reported in "ok".
  if (!attributes) return false;
  if (std::strcmp(id, "vexlo.selectPreset") == 0) {
    int64_t index = -1;
    // An "index" attribute takes precedence. Otherwise the name is looked up, and when two presets
    // share a name the later one wins because the loop does not stop at the first match.
    if (attributes->getInt("index", &index) != vst3::kResultOk) {
      const std::string name = stringAttribute(attributes, "name");
      for (int i = 0; i < NPresets(); ++i)
        if (name == GetPresetName(i)) index = i;
    }
    // An unknown name leaves the index at -1, which is answered with ok 0.
    if (index < 0 || index >= NPresets()) {
      attributes->setInt("ok", 0);
      return true;
    }
    selectPreset(static_cast<int>(index));
    attributes->setInt("ok", 1);
    return true;
  }
  if (std::strcmp(id, "vexlo.saveUserPreset") == 0) {
    const std::string name = stringAttribute(attributes, "name");
    const bool saved = saveUserPreset(name);
    // The name the file was stored under, which cleaning may have changed;
    // or why it was not saved: the name, or else the folder.
    if (saved) setStringAttribute(attributes, "stored", presetName);
    else setStringAttribute(attributes, "reason", storedPresetName(name).empty() ? "name" : "folder");
    attributes->setInt("ok", saved ? 1 : 0);
    return true;
  }
  if (std::strcmp(id, "vexlo.loadUserPreset") == 0) {
    attributes->setInt("ok", loadUserPreset(stringAttribute(attributes, "name")) ? 1 : 0);
    return true;
  }
  if (std::strcmp(id, "vexlo.listUserPresets") == 0) {
    // presetsFolder creates the folder when it is missing, and it is empty when HOME is unset.
    setStringAttribute(attributes, "folder", presetsFolder());
    setNameList(attributes, listUserPresets());
    return true;
  }
  // The editor's own scale and the file that keeps it: a tool explaining the
  // size of the editor's window names both. The path goes as bytes, as a
  // home folder's path may be longer than a string attribute holds.
  if (std::strcmp(id, "vexlo.editorScale") == 0) {
    const igraphics::IGraphics* ui = GetUI();
    // Without an open editor the scale reported is the one this instance last took from the
    // editor.
    attributes->setFloat("scale", ui ? ui->GetDrawScale() : editorScale());
    const std::string folder = uiSettingsPath();
    const std::string file = folder.empty() ? "" : folder + "/ui.txt";
    // With no settings folder, the file is sent as zero bytes.
    attributes->setBinary("file", file.data(), static_cast<uint32_t>(file.size()));
    attributes->setInt("ok", 1);
    return true;
  }
  if (std::strcmp(id, "vexlo.listFactoryPresets") == 0) {
    std::vector<std::string> names;
    // The factory names in preset order, in the same list form as the user presets.
    for (int i = 0; i < NPresets(); ++i) names.emplace_back(GetPresetName(i));
    setNameList(attributes, names);
    return true;
  }
  // Ids not handled here are left to the caller.
  return false;
}
