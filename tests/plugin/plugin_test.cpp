// The plug-in class driven directly: presets, linked channels, editor size,
// latency reporting, parameter objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "HostLib.h"
#include "MemoryStream.h"
#include "IGraphics.h"
#include "PluginEntry.h"
#include "VXLEQ.h"

namespace {

// Owns one plug-in instance per test, built with a default instance info and tied to a recording
// component handler. The handler is detached before release so the instance no longer points at a
// member that is about to go away.
struct Plug {
  Plug() : plug(new VXLEQ(iplug::InstanceInfo{})) { plug->setComponentHandler(&handler); }
  ~Plug() {
    plug->setComponentHandler(nullptr);
    plug->release();
  }
  VXLEQ* operator->() { return plug; }
  // value reads the plain value, and norm turns a plain value into the normalized form that the UI
  // and host setters take.
  double value(int i) { return plug->GetParam(i)->Value(); }
  double norm(int i, double plain) { return plug->GetParam(i)->ToNormalized(plain); }
  // Edits the host saw for one parameter, as a string of b/p/e.
  std::string editsOf(vst3::ParamID id) {
    std::string s;
    // Each recorded edit kind is one character, so for one id the string lists the kinds in order,
    // for example "bpe" for one begin, perform and end.
    for (const auto& e : handler.edits)
      if (e.id == id) s += e.kind;
    return s;
  }
  vexhost::ComponentHandler handler;
  VXLEQ* plug;
};

}  // namespace

TEST(Plugin, FreshInstanceIsInTheFirstPresetsStateUnmodified) {
  Plug p;
  EXPECT_EQ(p->currentPresetName(), "Even Keel");
  EXPECT_FALSE(p->currentPresetIsUser());
  EXPECT_FALSE(p->currentPresetModified());
  // row0 holds one channel's 18 plain defaults. The loop checks both channels by taking the index
  // modulo 18, so index 20 is checked against row0[2].
  const int row0[18] = {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0, 1};
  for (int i = 0; i < kLinkChannels; ++i) EXPECT_EQ(p.value(i), row0[i % 18]) << paramLabel(i);
  EXPECT_EQ(p.value(kLinkChannels), 1);
  EXPECT_EQ(p.value(kMidSide), 0);
  EXPECT_EQ(p.value(kUnit), 0);
  // There are eight factory presets, at indices 0 to 7.
  for (int i = 0; i < 8; ++i) EXPECT_STRNE(p->GetPresetName(i), "");
  EXPECT_STREQ(p->GetPresetName(7), "Soft Edge");
}

TEST(Plugin, SelectingAPresetMakesItCurrentAndOutOfRangeChangesNothing) {
  Plug p;
  // Unit is moved off its default first, so the check below shows that selecting a preset writes
  // it back.
  p->GetParam(kUnit)->Set(1);
  p->selectPreset(1);
  EXPECT_EQ(p->currentPresetName(), "Golden Lacquer");
  EXPECT_FALSE(p->currentPresetModified());
  EXPECT_EQ(p.value(kBassFreq), 3);
  // kBassGain + 18 is the right-channel twin of kBassGain.
  EXPECT_EQ(p.value(kBassGain + 18), 8);
  EXPECT_EQ(p.value(kOutput), -4);
  EXPECT_EQ(p.value(kUnit), 0);  // every slot stores Unit at its default

  // A UI edit to a value the preset does not hold marks it modified. Each out-of-range index after
  // that must keep the name, the flag and the edited value.
  p->SendParameterValueFromUI(kTrebleGain, p.norm(kTrebleGain, 2));
  EXPECT_TRUE(p->currentPresetModified());
  for (int bad : {-1, 8, 99}) {
    p->selectPreset(bad);
    EXPECT_EQ(p->currentPresetName(), "Golden Lacquer");
    EXPECT_TRUE(p->currentPresetModified());
    EXPECT_EQ(p.value(kTrebleGain), 2);
  }
}

// A host's saved state holds values, not the preset's name: after a restore
// the preset shows as modified exactly when the values are not its own.
TEST(Plugin, RestoredHostStateMarksThePresetModifiedWhenItsValuesDiffer) {
  struct Case {
    const char* name;
    int preset;  // factory preset selected first; -1 none, -2 a user preset saved first
    int param;   // changed in the saved state; -1 none
    bool modified;
  } cases[] = {
      {"fresh, its own values", -1, -1, false}, {"fresh, a project's values", -1, kBassGain, true},
      {"factory, its values", 1, -1, false},    {"factory, other values", 1, kUnit, true},
      {"user, its values", -2, -1, false},      {"user, other values", -2, kLowPass + 18, true},
  };
  for (const Case& c : cases) {
    Plug p;
    if (c.preset >= 0) p->selectPreset(c.preset);
    if (c.preset == -2) {
      p->GetParam(kOutput)->Set(3);  // the user's own setting
      ASSERT_TRUE(p->saveUserPreset("Restored"));
    }
    const std::string name = p->currentPresetName();
    // The state is taken as 8 bytes per parameter in index order, which is the layout the memcpy
    // at offset 8 * param relies on.
    std::vector<unsigned char> state = p->SerializeState();
    if (c.param >= 0) {
      // Picks a value that surely differs from the current one: 1 becomes 2 and anything else
      // becomes 1.
      const double other = p->GetParam(c.param)->Value() == 1 ? 2 : 1;
      std::memcpy(state.data() + 8 * c.param, &other, 8);
    }
    vst3::MemoryStream stream(state);
    ASSERT_EQ(p->setState(&stream), vst3::kResultOk) << c.name;
    EXPECT_EQ(p->currentPresetModified(), c.modified) << c.name;
    EXPECT_EQ(p->currentPresetName(), name) << c.name;
    // Removes the saved user preset so no later case finds it.
    if (c.preset == -2) p->deleteUserPreset("Restored");
  }
}

TEST(Plugin, LinkedRightPanelEditsFollowToTheLeftTwin) {
  Plug p;
  // Linked: "R Bass Gain" 0 -> 5 copies to "L Bass Gain" in one host gesture.
  p->SendParameterValueFromUI(20, p.norm(20, 5));
  EXPECT_EQ(p.value(20), 5);
  EXPECT_EQ(p.value(2), 5);
  EXPECT_EQ(p.editsOf(2), "bpe");
  EXPECT_TRUE(p->currentPresetModified());

  // The same value again sends nothing more to the left twin.
  p->SendParameterValueFromUI(20, p.norm(20, 5));
  EXPECT_EQ(p.editsOf(2), "bpe");

  // Host automation of a right parameter is not copied.
  p->setParamNormalized(20, p.norm(20, -3));
  EXPECT_EQ(p.value(20), -3);
  EXPECT_EQ(p.value(2), 5);

  // Unlinked: nothing is copied.
  p->SendParameterValueFromUI(kLinkChannels, 0.0);
  p->SendParameterValueFromUI(21, p.norm(21, 2));
  EXPECT_EQ(p.value(21), 2);
  EXPECT_EQ(p.value(3), 1);
  EXPECT_EQ(p.editsOf(3), "");
}

TEST(Plugin, EditorSizesKeepTheCanvasAspect) {
  Plug p;
  struct Case {
    int w, h, expectW, expectH;
    bool accepted;
  };
  const Case cases[] = {
      {1200, 448, 1200, 448, true}, {1800, 672, 1800, 672, true}, {1000, 1000, 1000, 373, false},
      {5000, 5000, 2400, 896, false}, {100, 100, 600, 224, false},
  };
  for (const Case& c : cases) {
    // ConstrainEditorResize rewrites w and h in place and returns whether the request already fit
    // the 1200:448 aspect. For example, 1000x1000 keeps its width and gets height 1000*448/1200 =
    // 373.3, rounded to 373. 5000 clamps to 2400x896 (twice the canvas), and 100 clamps to 600x224
    // (half of it).
    int w = c.w, h = c.h;
    EXPECT_EQ(p->ConstrainEditorResize(w, h), c.accepted) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.expectW);
    EXPECT_EQ(h, c.expectH);
  }
}

TEST(Plugin, LatencyReachesTheHostOnTheIdleTickOnly) {
  Plug p;
  // A first read happens before SetLatency, so the new value is a change after the host has
  // already asked once.
  p->getLatencySamples();
  p->SetLatency(33);  // as a preparation on the audio thread would
  EXPECT_TRUE(p.handler.restarts.empty());
  p->OnIdleTick();
  ASSERT_EQ(p.handler.restarts.size(), 1u);
  EXPECT_EQ(p.handler.restarts[0], vst3::kLatencyChanged);
  EXPECT_EQ(p->getLatencySamples(), 33u);
  // Setting the same latency again causes no second restart on the next tick.
  p->SetLatency(33);
  p->OnIdleTick();
  EXPECT_EQ(p.handler.restarts.size(), 1u);
}

TEST(Plugin, AutomationFromTheAudioThreadReachesTheUISideOnTheTick) {
  Plug p;
  vexhost::ParamChanges changes;
  changes.add(20, p.norm(20, 6));
  // A zeroed ProcessData carries only the parameter changes and no audio buffers.
  vst3::ProcessData data{};
  data.inputParameterChanges = &changes;
  ASSERT_EQ(p->process(&data), vst3::kResultOk);
  EXPECT_EQ(p.value(20), 6);
  EXPECT_EQ(p.value(2), 0);  // host changes are never mirrored
  p->OnIdleTick();
  EXPECT_EQ(p.value(2), 0);
}

TEST(Parameters, SnapClampAndNormalise) {
  iplug::IParam gain;
  gain.InitInt("Gain", 0, -10, 10);
  struct Case {
    double in, stored;
  };
  // Values round half away from zero (2.5 to 3, -2.5 to -3) and clamp to [-10, 10], and that
  // includes the infinities.
  const Case cases[] = {{3.6, 4}, {12, 10}, {-2.5, -3}, {2.5, 3}, {-1e308, -10}, {INFINITY, 10}, {-INFINITY, -10}};
  for (const Case& c : cases) {
    gain.Set(c.in);
    EXPECT_EQ(gain.Value(), c.stored) << c.in;
  }
  gain.Set(4);
  // NaN is ignored, so the value stays 4.
  gain.Set(std::nan(""));
  EXPECT_EQ(gain.Value(), 4);
  // Normalized is (4 - -10) / 20 = 0.7.
  EXPECT_DOUBLE_EQ(gain.GetNormalized(), 0.7);
  // Plain is -10 + 0.26 * 20 = -4.8, which rounds to -5.
  gain.SetNormalized(0.26);
  EXPECT_EQ(gain.Value(), -5);

  iplug::IParam low;
  // There are eleven entries with default index 10, so the step count is entries - 1 = 10 and
  // "12k" sits at index 5.
  low.InitEnum("Low", 10, {"2k", "3k", "5k", "8.1k", "10k", "12k", "14k", "16k", "20k", "30k", "OUT"});
  EXPECT_EQ(low.GetDisplay(), "OUT");
  EXPECT_EQ(low.GetStepCount(), 10);
  double v = 0;
  EXPECT_TRUE(low.FromDisplay("12k", v));
  EXPECT_EQ(v, 5);
  EXPECT_FALSE(low.FromDisplay("loud", v));
}

TEST(Plugin, GraphicsContextCarriesTheBundleIdentifiers) {
  Plug p;
  // The height passed is the 448 canvas plus 240. The checks show the context keeps the given
  // size, frame rate and scale as they are.
  std::unique_ptr<iplug::igraphics::IGraphics> g(createGraphics(*p.plug, 1200, 448 + 240, 60, 1.5f));
  EXPECT_EQ(g->Width(), 1200);
  EXPECT_EQ(g->Height(), 688);
  EXPECT_EQ(g->FPS(), 60);
  EXPECT_FLOAT_EQ(g->GetDrawScale(), 1.5f);
  EXPECT_EQ(g->GetBundleID(), "com.zembrakt.vst3.VEXLOEQ");
  EXPECT_EQ(g->GetAppGroupID(), "group.com.zembrakt.VEXLOEQ");
  EXPECT_EQ(g->GetSharedResourcesSubPath(), "VEXLOEQ");
}
