#pragma once
// The plug-in class: one object per plug-in instance.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IPlugVST3.h"
#include "DisplayConfig.h"
#include "Params.h"
#include "tq/Analyser.h"
#include "tq/Channel.h"
#include "tq/Engine.h"

namespace iplug::igraphics {
class IControl;
}
namespace tqui {
class Backdrop;
class FilmControl;
}
struct PresetBarConfig;

class VXLEQ final : public iplug::IPlugVST3 {
 public:
  static constexpr int kNumPresets = 8;
  static constexpr int kEditorWidth = 1200;
  static constexpr int kEditorHeight = 448;

  explicit VXLEQ(const iplug::InstanceInfo& info);
  ~VXLEQ() override;

  // Framework operations this class overrides.
  void OnParentWindowResize(int width, int height) override;
  void OnUIOpen() override;
  void OnUIClose() override;
  void OnParamChangeUI(int paramIdx, iplug::EParamSource source) override;
  bool ConstrainEditorResize(int& width, int& height) const override;
  void OnIdle() override;
  void ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int nFrames) override;
  void OnReset() override;
  bool OnHostMessage(const char* id, vst3::IAttributeList* attributes) override;
  void OnRestoreState() override;
  void OnEditorAttachFailed(const char* reason) override;
  void OnEditorCannotDraw(const char* visual) override;

  // Applies factory preset n (0..7) and makes it the current preset.
  void selectPreset(int n);
  // Refreshes the right-channel panel from the left values while linked, else from its own.
  void syncLinkedPanel();
  // Writes the diagnostics state entries to the service.
  void diagnosticsContext();

  // Installs the two channel models from the bundle's model table; true when
  // they are installed (now or earlier).
  bool installModels();
  // Prepares the engine for the current sample rate; dspLock is held.
  void preparePlayback();
  // The tail for the current rate: the longest that any setting of the
  // installed models rings for, since the host may change settings inside
  // processing and hear of no new tail; none while no models are installed
  // (the audio path is silent then). Not for the audio thread.
  void refreshTail();

  // The two editor callbacks: create the graphics context, lay out the controls.
  iplug::igraphics::IGraphics* makeGraphics();
  void layoutUI(iplug::igraphics::IGraphics* graphics);
  // The display's callbacks, each bound to this instance.
  DisplayConfig makeDisplayConfig();

  // ---- Editor settings, display panel and label skins.
  // The editor settings file (ui.txt): read at every opening, written when a choice changes.
  void loadUiSettings();
  void saveUiSettings();
  // One step of the display panel's slide; called by the idle handler.
  void animateDisplay();
  // Moves the controls and resizes the editor for a display-panel height (0..240).
  void applyDisplayHeight(int32_t h);
  void setLabelStyle(bool modern);
  // Shows or hides the display panel; the idle handler slides it.
  void setDisplayShown(bool on) { displayShown = on; }
  bool isDisplayShown() const { return displayShown; }
  bool labelsModern() const { return modernLabels; }
  float editorScale() const { return uiScale; }
  int32_t appliedDisplayHeight() const { return displayHeightApplied; }
  const std::vector<iplug::igraphics::IControl*>& movingControlList() const { return movingControls; }
  const std::vector<iplug::igraphics::IControl*>& displayPanelControlList() const { return displayPanelControls; }
  const std::vector<tqui::FilmControl*>& gainKnobList() const { return gainKnobs; }
  tqui::Backdrop* mainBackdropControl() const { return mainBackdrop; }

  // ---- The plug-in side of the display, main thread only (DisplayModel.cpp).
  // Channel c's response in dB at each frequency; without filters the
  // high-pass and low-pass count as "OUT". Flat before the models are installed.
  void computeCurvePoints(int channel, const std::vector<float>& frequencies, std::vector<float>& points,
                          bool withFilters);
  // Channel c's design for the settings at rate R, through the per-channel cache.
  tq::ChannelDesign cachedDisplayDesign(int channel, const tq::ChannelSettings& settings, double R);
  // The installed model of channel c, in its clean variant for "Clean".
  void loadDisplayModel(int channel, bool clean, tq::Channel& out) const;
  // The rate every display design is made and evaluated at: the host rate
  // (48 kHz when it gives none) times the engine's oversampling factor.
  double displayDesignRate() const;
  void buildDisplayNodes(std::vector<tqui::DispNode>& nodes);
  // Node frequencies by high-pass or low-pass choice, from the installed model.
  std::vector<float> computeNodePositions(int channel, bool highPass);
  std::string formatReadout(int node);
  // Changes whenever anything that shapes the curves changes.
  uint64_t displayStateHash() const;
  // Sets a parameter on the user's behalf: host, controls and modified mark.
  void setFromUI(int paramIdx, int value);
  // The parameters a node stands for, in gesture order; empty for no node.
  std::vector<int> collectBandParams(int node) const;
  void dragBandNode(int node, float hz, float db);
  void stepBandNode(int node, int step);
  void resetBandNode(int node);
  void cycleBandMult(int node);
  void toggleBandShape(int node);

 private:
  struct DisplayDesignEntry {
    bool valid = false;
    tq::ChannelSettings settings;
    double rate = 0.0;
    bool clean = false;
    tq::ChannelDesign design;
  };
  // Level in dB of channel c's response at hz for the settings (0 without a model).
  float displayLevel(int channel, const tq::ChannelSettings& settings, float hz);
  // A parameter's plain value truncated toward zero.
  int choiceOf(int paramIdx) const;
  void informHostOfNode(int node, bool begin);
  // One channel's own settings (not the stereo rule); VXLEQ.cpp.
  tq::ChannelSettings channelSettings(int channel) const;
  // Guarded by displayLock.
  DisplayDesignEntry designCache[2];
  float nodeFreqCache[2][2][11] = {};  // [channel][low-pass, high-pass][choice]
  bool nodeFreqCacheValid = false;

 public:

  // User preset files. Save and load return whether the preset became current.
  bool saveUserPreset(const std::string& name);
  bool loadUserPreset(const std::string& name);
  void deleteUserPreset(const std::string& name);

  // Current-preset state, read by the preset bar and the diagnostics.
  const std::string& currentPresetName() const { return presetName; }
  bool currentPresetIsUser() const { return presetIsUser; }
  bool currentPresetModified() const { return presetModified; }
  uint32_t processedBlocks() const { return blockCount.load(std::memory_order_relaxed); }
  bool modelsInstalled() const { return modelInstalled; }
  tq::AnalyserTap& analyserTap() { return *analyser; }

 private:
  // Normalised value of a parameter: current value snapped, clamped, normalised.
  double normalizedValue(int paramIdx) const;
  // Keeps the values of the preset that just became current, so a restored
  // host state can be told apart from it.
  void rememberPresetValues();
  bool linked() const;
  // Canvas height: the main panel plus the display panel as last applied.
  int canvasHeight() const { return kEditorHeight + displayHeightApplied; }
  float platformScale() const;
  // The canvas scale that fits a window, limited to 0.5..2.
  float fitScale(int width, int height) const;
  // The rate the engine is prepared for: the prepared rate, or 48 kHz when the host gave none.
  double designSampleRate() const { return preparedSampleRate > 0.0 ? preparedSampleRate : 48000.0; }
  // Marks every control for redraw when the editor is open.
  void setAllControlsDirty();
  // The preset bar's callbacks, each bound to this instance.
  PresetBarConfig makePresetBarConfig();
  // Takes up a scale the editor was given since the last look; true when it changed.
  bool followEditorScale();
  // The editor is closing: saves a choice not yet in the settings file and
  // lets go of the controls, which the graphics context is about to destroy.
  void editorClosing();

  // Says why the model table at path could not be installed, once.
  void noteModelTableFailure(const std::string& path, const std::string& why);

  // The engine's settings come from the parameters through this reader.
  tq::StereoSettings currentSettings() const;

  tq::Channel modelL{};
  tq::Channel modelR{};
  bool modelInstalled = false;
  // Why the models could not be installed has been said for this instance.
  bool modelFailureNoted = false;
  // Read by the audio thread: published after the models are complete.
  std::atomic<bool> modelReady{false};
  bool engineModelLoaded = false;
  std::atomic<uint32_t> blockCount{0};
  std::unique_ptr<tq::Engine> engine;
  std::mutex dspLock;
  double preparedSampleRate = 0.0;
  std::string presetName;
  bool presetIsUser = false;
  bool presetModified = false;
  std::array<double, kNumParams> presetValues{};
  bool applyingPreset = false;
  bool mirroring = false;
  bool displayShown = false;
  bool uiOpen = false;
  bool editorSettled = false;
  bool resizeInProgress = false;
  int ownPlatformResize = 0;  // the graphics' platform-resize count at the editor's own last resize
  float displayHeight = 0.0f;
  float displayAnimFrom = 0.0f;
  float displayAnimTo = 0.0f;
  int32_t displayHeightApplied = 0;
  int64_t displayAnimStart = 0;
  std::vector<iplug::igraphics::IControl*> movingControls;
  std::vector<iplug::igraphics::IControl*> displayPanelControls;
  float uiScale = 1.0f;
  bool modernLabels = true;
  tqui::Backdrop* mainBackdrop = nullptr;
  std::vector<tqui::FilmControl*> gainKnobs;
  // What the settings file holds as far as this instance knows, so a choice
  // made just before the editor closes is not lost.
  struct SavedUi {
    float scale = 1.0f;
    bool displayShown = false;
    bool modernLabels = true;
  } savedUi;
  std::mutex displayLock;
  // The analyser's feed flag, staging block and nine-slot queue.
  std::unique_ptr<tq::AnalyserTap> analyser;
};
