// The plug-in side of the display through its callback record: curves, nodes,
// readouts, the state hash, and node edits as the host sees them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "DisplayText.h"
#include "HostLib.h"
#include "IControl.h"
#include "IGraphics.h"
#include "ModelFixture.h"
#include "SkinTable.h"
#include "VXLEQ.h"
#include "tq/Channel.h"

using namespace vexlotest;

namespace {

// asIs: whatever table the test pointed the plug-in at.
enum class Models { shipped, none, asIs };

struct Display {
  explicit Display(Models models = Models::shipped) {
    // A folder that does not exist under the temporary home leaves the plug-in with no model table
    // to read, so every curve and readout of this instance falls back to its no-model behaviour.
    if (models == Models::none) iplug::SetBundleResourcePathForTesting(tempHome() + "/no-such-folder");
    else if (models == Models::shipped) useShippedModels();
    plug = new VXLEQ(iplug::InstanceInfo{});
    // Runs after the plug-in is built in every mode, so later instances and a later
    // installModels() read the shipped table again; the chosen mode affects only what this
    // instance found at construction.
    useShippedModels();
    plug->SetSampleRate(48000);
    plug->setComponentHandler(&handler);
    // The callbacks read the plug-in's current parameters and sample rate at each call; the tests
    // below change both after this line and expect the callbacks to follow.
    config = plug->makeDisplayConfig();
  }
  ~Display() {
    // Closes any editor a test opened before the handler is detached, while the plug-in is still
    // alive.
    plug->CloseEditor();
    plug->setComponentHandler(nullptr);
    plug->release();
  }
  // Works in plain values (step numbers, choices, -10..10 gain steps), not normalized ones. Set()
  // writes the parameter directly, so nothing it does appears in edits().
  double value(int p) const { return plug->GetParam(p)->Value(); }
  void set(int p, double v) { plug->GetParam(p)->Set(v); }
  void set(std::initializer_list<std::pair<int, double>> values) {
    for (const auto& [p, v] : values) set(p, v);
  }
  std::vector<tqui::DispNode> nodes() const {
    std::vector<tqui::DispNode> n;
    config.nodes(n);
    return n;
  }
  // curveA is the full curve and curveB the curve without filters, asked here for one frequency;
  // at(0) throws if the callback returns no level.
  float level(int channel, float hz, bool withFilters = true) const {
    std::vector<float> l;
    (withFilters ? config.curveA : config.curveB)(channel, {hz}, l);
    return l.at(0);
  }
  // What the host heard since the last call: "b4 p4 e4" for begin, perform, end.
  std::string edits() {
    std::ostringstream s;
    // A space goes before every entry but the first; each entry is the edit kind followed by the
    // parameter id, so a perform on parameter 4 reads "p4".
    for (const auto& e : handler.edits) s << (s.tellp() > 0 ? " " : "") << e.kind << e.id;
    // Clearing makes each call report only what was sent since the previous one.
    handler.edits.clear();
    return s.str();
  }
  vexhost::ComponentHandler handler;
  VXLEQ* plug;
  DisplayConfig config;
};

// Returns the shipped model table with two cutoffs replaced, so a test can install a table that
// differs only there. A parse failure is reported but does not stop the test, and at() throws if
// the table has fewer than 184 values.
std::string shippedWithCutoffs(double hpFirst, double lpFirst) {
  std::vector<double> v;
  EXPECT_TRUE(tq::parseModelTable(shippedModelTable(), v));
  v.at(173) = hpFirst;  // left high-pass choice 1
  v.at(183) = lpFirst;  // left low-pass choice 9 ("30k")
  std::ostringstream s;
  // Seventeen significant digits let every untouched double parse back to exactly the value it
  // came from.
  s.precision(17);
  for (double x : v) s << x << "\n";
  return s.str();
}

}  // namespace

// ---------------------------------------------------------------- curves

TEST(DisplayCurves, FlatBeforeTheModelsAndWithTheChannelOut) {
  // Bass in at x1 with gain step 10 and high-pass choice 10: settings that visibly move the curve
  // once models are present.
  const std::initializer_list<std::pair<int, double>> shaped = {
      {kBassFreq, 3}, {kBassMult, 0}, {kBassGain, 10}, {kHighPass, 10}};
  Display none(Models::none);
  none.set(shaped);
  // Three entries of 7 show that the callback resizes the output to the four frequencies asked for
  // and overwrites every entry.
  std::vector<float> levels(3, 7.f);
  none.config.curveA(0, {20.f, 1000.f, 20000.f, 40000.f}, levels);
  EXPECT_EQ(levels, std::vector<float>(4, 0.f));
  // No frequencies give no levels, even when the vector passed in already holds some.
  none.config.curveB(1, {}, levels);
  EXPECT_TRUE(levels.empty());

  Display d;
  d.set(shaped);
  // The same settings with the shipped models move 70 Hz by more than 3 dB, so the flat result
  // above comes from the missing models alone.
  EXPECT_GT(std::fabs(d.level(0, 70.f)), 3.f);
  // Switching the left channel out flattens its whole curve despite the shaped settings.
  d.set(kIn, 0);
  for (float hz : {20.f, 70.f, 320.f, 20000.f}) EXPECT_EQ(d.level(0, hz), 0.f) << hz;
}

TEST(DisplayCurves, NyquistLimitFilterFreeCurveAndLinkedChannels) {
  Display d;
  d.set(kTrebleFreq, 8);
  d.set(kTrebleMult, 0);
  d.set(kTrebleGain, 6);
  d.set(kUnit, 1);
  // 48 kHz is designed at 192 kHz: everything above 0.49 of that reads as the limit.
  EXPECT_EQ(d.level(0, 100000.f), d.level(0, 94080.f));
  EXPECT_EQ(d.level(0, 1e7f), d.level(0, 94080.f));

  // Without filters: the same as the full curve with both filters "OUT".
  d.set(kHighPass, 8);
  d.set(kLowPass, 2);
  std::vector<float> hz = {20, 100, 1000, 5000, 15000}, without, full;
  d.config.curveB(0, hz, without);
  d.config.curveA(0, hz, full);
  EXPECT_LT(full[0], without[0] - 3);
  // High-pass 0 and low-pass 10 are the "OUT" choices, so the full curve must equal the
  // filter-free curve exactly.
  d.set(kHighPass, 0);
  d.set(kLowPass, 10);
  std::vector<float> out;
  d.config.curveA(0, hz, out);
  EXPECT_EQ(without, out);

  // Linked, channel 1 is the left settings through the right model.
  d.set(kTrebleGain + kParamsPerChannel, -8);
  d.set(kOutput + kParamsPerChannel, 5);
  std::vector<float> linkedRight, left;
  d.config.curveA(1, hz, linkedRight);
  d.config.curveA(0, hz, left);
  EXPECT_NE(linkedRight, left);  // the two models differ
  d.set(kLinkChannels, 0);
  // Copies every left parameter onto its right counterpart, so the unlinked right channel holds
  // the left settings and its curve must equal the linked one.
  for (int i = 0; i < kParamsPerChannel; ++i) d.set(i + kParamsPerChannel, d.value(i));
  std::vector<float> ownRight;
  d.config.curveA(1, hz, ownRight);
  EXPECT_EQ(linkedRight, ownRight);
}

// ---------------------------------------------------------------- nodes

TEST(DisplayNodes, NumbersLabelsAndColours) {
  struct Case {
    bool linked, midSide;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {true, false, {"BASS", "PRES 2", "PRES 1", "TREBLE", "HPF", "LPF"}},
      {true, true, {"BASS", "PRES 2", "PRES 1", "TREBLE", "HPF", "LPF"}},
      {false, false, {"BASS L", "PRES 2 L", "PRES 1 L", "TREBLE L", "HPF L", "LPF L", "BASS R", "PRES 2 R", "PRES 1 R",
                      "TREBLE R", "HPF R", "LPF R"}},
      {false, true, {"BASS M", "PRES 2 M", "PRES 1 M", "TREBLE M", "HPF M", "LPF M", "BASS S", "PRES 2 S", "PRES 1 S",
                     "TREBLE S", "HPF S", "LPF S"}},
  };
  Display d;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "linked " << c.linked << " mid/side " << c.midSide);
    // One instance runs through all four cases, so each case also checks a switch from the
    // previous one.
    d.set(kLinkChannels, c.linked);
    d.set(kMidSide, c.midSide);
    const auto nodes = d.nodes();
    // Linked shows six nodes, unlinked twelve, six per channel. Ids equal indexes, the first six
    // are green and the rest amber.
    ASSERT_EQ(nodes.size(), c.labels.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(nodes[i].id, static_cast<int>(i));
      EXPECT_EQ(nodes[i].label, c.labels[i]);
      EXPECT_EQ(nodes[i].color, i < 6 ? kPaletteGreen : kPaletteAmber);
    }
  }
}

TEST(DisplayNodes, PositionsActivityAndLevels) {
  Display d;
  d.set(kLinkChannels, 0);
  // Fresh instance: every band and filter out, each at its resting place.
  auto nodes = d.nodes();
  // In node order: bass, presence 2, presence 1, treble, high-pass, low-pass.
  const float resting[6] = {35, 300, 800, 3600, 15, 40000};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(nodes[i].hz, resting[i]) << i;
    EXPECT_FALSE(nodes[i].active) << i;
  }

  d.set({{kBassFreq, 4},  // 91 Hz, multiplier still "Out": inactive
         {kPresence2Freq, 5}, {kPresence2Mult, 0}, {kPresence2Gain, 6},  // 1.2 kHz, x1: active
         {kHighPass, 2}, {kHighPass + kParamsPerChannel, 2},  // the model's 29.4 Hz left, 30.45 Hz right
         {kLowPass, 3}});  // "8.1k": the model's 8343 Hz
  nodes = d.nodes();
  EXPECT_EQ(nodes[0].hz, 91.f);
  EXPECT_FALSE(nodes[0].active);
  EXPECT_EQ(nodes[1].hz, 1200.f);
  EXPECT_TRUE(nodes[1].active);
  // Filter nodes take the model's cutoff for the choice, not the nominal choice frequency, hence
  // the float tolerance.
  EXPECT_FLOAT_EQ(nodes[4].hz, 29.4f);
  EXPECT_TRUE(nodes[4].active);
  EXPECT_FLOAT_EQ(nodes[10].hz, 30.45f);
  EXPECT_FLOAT_EQ(nodes[5].hz, 8343.f);
  EXPECT_TRUE(nodes[5].active);
  // A node sits on its channel's drawn curve.
  for (const auto& n : nodes) EXPECT_EQ(n.db, d.level(n.id / 6, n.hz)) << n.label;
  EXPECT_NEAR(nodes[1].db, 3.0, 0.2);  // Clean: half a decibel per step, less the low-pass

  // The channel switched out: all its nodes inactive, none moved.
  d.set(kIn, 0);
  const auto off = d.nodes();
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(off[i].active) << i;
    EXPECT_EQ(off[i].hz, nodes[i].hz) << i;
  }
  EXPECT_TRUE(off[10].active);  // the right channel is still in
}

TEST(DisplayNodes, NominalPlacesWithoutAModelOrAUsableCutoff) {
  {
    Display none(Models::none);
    none.set({{kHighPass, 2}, {kLowPass, 3}, {kPresence2Freq, 5}, {kPresence2Mult, 0}, {kPresence2Gain, 6}});
    // With no models every node reads 0 dB, and the filters sit at their nominal choice
    // frequencies: high-pass choice 2 at 30 Hz, low-pass choice 3 at 8100 Hz.
    for (const auto& n : none.nodes()) EXPECT_EQ(n.db, 0.f) << n.label;
    EXPECT_EQ(none.nodes()[4].hz, 30.f);
    EXPECT_EQ(none.nodes()[5].hz, 8100.f);
  }
  // Each value replaces the left high-pass choice 1 and low-pass choice 9 cutoffs in an otherwise
  // shipped table.
  for (double bad : {0.5, 1.0, -20.0, 1e300}) {
    useModelTable("cutoffs", shippedWithCutoffs(bad, bad));
    Display d(Models::asIs);
    useShippedModels();
    // With the models installed, a nominal place below can only come from the replaced cutoff
    // being refused, not from a missing table.
    ASSERT_TRUE(d.plug->modelsInstalled());
    d.set({{kLinkChannels, 0}, {kHighPass, 1}, {kLowPass, 9}, {kHighPass + kParamsPerChannel, 1}});
    const auto nodes = d.nodes();
    EXPECT_EQ(nodes[4].hz, 20.f) << bad;     // nominal
    EXPECT_EQ(nodes[5].hz, 30000.f) << bad;  // nominal
    EXPECT_FLOAT_EQ(nodes[10].hz, 20.3f);    // the right model's own cutoff
  }
}

// ---------------------------------------------------------------- readouts

TEST(DisplayReadouts, FilterAndBandTexts) {
  struct Case {
    const char* what;
    Models models;
    std::vector<std::pair<int, double>> settings;
    int node;
    std::string text;
  };
  // Readouts name the node, its frequency or "OUT", shape, multiplier, then gain text and model
  // level: Clean step 3 reads "+1.5" and the model gives +1.50 dB, while with no model the level
  // reads +0.00 dB. kHighPass + 18 is the right high-pass, since 18 channels' worth of parameters
  // separates the two channels.
  const Case cases[] = {
      {"fresh bass", Models::shipped, {}, 0, "BASS   OUT   SHELF   OUT"},
      {"fresh presence", Models::shipped, {}, 1, "PRES 2   OUT   OUT"},
      {"band out, x1", Models::shipped, {{kTrebleMult, 0}, {kTrebleShape, 1}}, 3, "TREBLE   OUT   BELL   X1"},
      {"multiplier out", Models::shipped, {{kPresence1Freq, 2}, {kPresence1Gain, 4}}, 2, "PRES 1   1.2 kHz   OUT"},
      {"high-pass out", Models::shipped, {}, 4, "HPF   OUT"},
      {"low-pass out", Models::shipped, {}, 5, "LPF   OUT"},
      {"high-pass", Models::shipped, {{kHighPass, 6}}, 4, "HPF   80 Hz   -3 dB AT 78 Hz   6 dB/OCT"},
      {"low-pass", Models::shipped, {{kLowPass, 3}}, 5, "LPF   8.1kHz   -3 dB AT 8.34 kHz   6 dB/OCT"},
      {"low-pass near 2k", Models::shipped, {{kLowPass, 0}}, 5, "LPF   2kHz   -3 dB AT 2.06 kHz   6 dB/OCT"},
      {"right high-pass", Models::shipped, {{kLinkChannels, 0}, {kHighPass + 18, 6}}, 10,
       "HPF R   80 Hz   -3 dB AT 81 Hz   6 dB/OCT"},
      {"mid/side suffix", Models::shipped, {{kLinkChannels, 0}, {kMidSide, 1}}, 6, "BASS S   OUT   SHELF   OUT"},
      {"presence, clean", Models::shipped, {{kPresence2Freq, 4}, {kPresence2Gain, 3}, {kPresence2Mult, 0}}, 1,
       "PRES 2   .8 kHz   X1   +1.5 = +1.50 dB"},
      {"bass cut", Models::shipped, {{kBassFreq, 2}, {kBassGain, -4}, {kBassMult, 0}}, 0,
       "BASS   50 Hz   SHELF   X1   -2 = -2.00 dB"},
      {"treble x1.5 at 10", Models::shipped,
       {{kTrebleFreq, 5}, {kTrebleGain, 10}, {kTrebleMult, 2}, {kTrebleShape, 1}}, 3,
       "TREBLE   10 kHz   BELL   X1.5   +5 = +12.00 dB"},
      {"no model", Models::none, {{kPresence2Freq, 4}, {kPresence2Gain, 3}, {kPresence2Mult, 0}}, 1,
       "PRES 2   .8 kHz   X1   +1.5 = +0.00 dB"},
      {"no model, high-pass", Models::none, {{kHighPass, 6}}, 4, "HPF   80 Hz   -3 dB AT 80 Hz   6 dB/OCT"},
      {"no such node", Models::shipped, {}, 12, ""},
      {"negative node", Models::shipped, {}, -1, ""},
  };
  for (const Case& c : cases) {
    // A fresh instance per case, since the cases differ in models and start from defaults.
    Display d(c.models);
    for (const auto& [p, v] : c.settings) d.set(p, v);
    // Nodes outside 0..11, such as 12 or -1, give an empty readout.
    EXPECT_EQ(d.config.nodeLabel(c.node), c.text) << c.what;
  }
}

TEST(DisplayReadouts, GainTextsModernAndVintage) {
  struct Case {
    int step;
    const char* modern;
    const char* vintage;
  };
  for (const Case& c : {Case{-3, "-1.5", "-3"}, Case{4, "+2", "+4"}, Case{0, "0", "0"}, Case{1, "+0.5", "+1"},
                        Case{-10, "-5", "-10"}, Case{9, "+4.5", "+9"}}) {
    // Modern text is half the step with a sign and no trailing zero (1 gives "+0.5", 4 gives
    // "+2"); vintage prints the step itself. Zero has no sign in either.
    EXPECT_EQ(displayGainText(c.step, true), c.modern) << c.step;
    EXPECT_EQ(displayGainText(c.step, false), c.vintage) << c.step;
  }
}

// ---------------------------------------------------------------- plain callbacks

TEST(DisplayConfigCallbacks, LabelsLinkAndRate) {
  struct Case {
    bool linked, midSide;
    const char *first, *second;
  };
  Display d;
  for (const Case& c : {Case{true, true, "MID + SIDE", "SIDE"}, Case{true, false, "L + R", "R"},
                        Case{false, true, "MID", "SIDE"}, Case{false, false, "L", "R"}}) {
    d.set(kLinkChannels, c.linked);
    d.set(kMidSide, c.midSide);
    // Starting values "x" and "y" show that both outputs are always overwritten.
    std::string first = "x", second = "y";
    d.config.channelLabels(first, second);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(d.config.channelsLinked(), c.linked);
  }
  EXPECT_EQ(d.config.sampleRate(), 48000.0);
  d.plug->SetSampleRate(0);
  EXPECT_EQ(d.config.sampleRate(), 0.0);  // no substitute for a missing rate
}

TEST(DisplayConfigCallbacks, StateHashFollowsEverythingThatShapesTheCurves) {
  Display d;
  const uint64_t start = d.config.stateHash();
  for (int i = 0; i < kNumParams; ++i) {
    const iplug::IParam* p = d.plug->GetParam(i);
    const double old = p->Value();
    // Moves each parameter to an end other than its current value (its minimum, or its maximum if
    // already at the minimum), so every parameter really changes; restoring it must give back the
    // starting hash, making the hash depend only on current values.
    d.set(i, old == p->GetMin() ? p->GetMax() : p->GetMin());
    EXPECT_NE(d.config.stateHash(), start) << i;
    d.set(i, old);
    EXPECT_EQ(d.config.stateHash(), start) << i;
  }
  // Negative zero must not hash differently from zero.
  d.set(kBassGain, -0.0);  // stored as 0
  EXPECT_EQ(d.config.stateHash(), start);

  d.plug->SetSampleRate(44100);
  EXPECT_NE(d.config.stateHash(), start);
  d.plug->SetSampleRate(48000);
  EXPECT_EQ(d.config.stateHash(), start);

  // An instance without models hashes differently; once installModels() succeeds it matches the
  // shipped instance, so the installed models count in the hash.
  Display late(Models::none);
  const uint64_t before = late.config.stateHash();
  EXPECT_NE(before, start);
  ASSERT_TRUE(late.plug->installModels());
  EXPECT_EQ(late.config.stateHash(), start);

  // Rates no integer can hold hash as a rate of 0, without an undefined conversion.
  d.plug->SetSampleRate(0);
  const uint64_t zero = d.config.stateHash();
  for (double odd : {-1.0, std::nan(""), 1e300, HUGE_VAL}) {
    d.plug->SetSampleRate(odd);
    EXPECT_EQ(d.config.stateHash(), zero) << odd;
  }
}

// ---------------------------------------------------------------- node edits

TEST(NodeEditing, ADragIsOneGestureOnTheBandsParameters) {
  Display d;
  // A band that is out: the drag brings it in at x1 and sets frequency and gain.
  d.config.beginNodeGesture(1);
  d.config.dragNode(1, 800.f, 2.f);
  d.config.dragNode(1, 1150.f, -3.1f);
  d.config.endNodeGesture(1);
  // The gesture brackets freq 4, gain 5 and multiplier 6 once. The first drag sends frequency,
  // multiplier and gain; the second only frequency and gain, since the multiplier is already x1.
  // 1150 Hz lands on choice 5, and -3.1 dB is -6.2 steps, rounded to -6.
  EXPECT_EQ(d.edits(), "b4 b5 b6 p4 p6 p5 p4 p5 e4 e5 e6");
  EXPECT_EQ(d.value(kPresence2Freq), 5);  // 1.2 kHz
  EXPECT_EQ(d.value(kPresence2Mult), 0);
  EXPECT_EQ(d.value(kPresence2Gain), -6);  // -3 dB at half a decibel per step
  // Display edits mark the current preset as modified.
  EXPECT_TRUE(d.plug->currentPresetModified());

  // The bass band includes its shape in the gesture; the right channel's nodes edit the right parameters.
  d.config.beginNodeGesture(0);
  d.config.endNodeGesture(0);
  EXPECT_EQ(d.edits(), "b1 b2 b3 b0 e1 e2 e3 e0");
  d.set(kLinkChannels, 0);
  // Unlinked, node 7 is the right presence 2, so its parameters are 4, 5 and 6 plus 18; 1 dB
  // becomes gain step 2 while the left gain stays -6.
  d.config.beginNodeGesture(7);
  d.config.dragNode(7, 3600.f, 1.f);
  d.config.endNodeGesture(7);
  EXPECT_EQ(d.edits(), "b22 b23 b24 p22 p24 p23 e22 e23 e24");
  EXPECT_EQ(d.value(kPresence2Gain + kParamsPerChannel), 2);
  EXPECT_EQ(d.value(kPresence2Gain), -6);
}

TEST(NodeEditing, FilterDragsSnapToTheNearestChoiceAndOut) {
  struct Case {
    int node;
    int start;
    float hz;
    int choice;
  };
  const Case cases[] = {
      {5, 3, 19699.f, 8},   // nearest to the model's 20.6 kHz
      {5, 3, 19700.f, 10},  // from here on "OUT"
      {5, 3, 1e6f, 10},
      {5, 10, 1000.f, 0},   // below the lowest cutoff: the lowest
      {4, 5, 16.f, 0},      // toward 15 Hz: "OUT"
      {4, 0, 25.f, 2},      // nearer 29.4 than 19.6 on a log scale
      {4, 0, 5000.f, 10},
  };
  for (const Case& c : cases) {
    Display d;
    // Node 4 is the left high-pass (parameter 14), node 5 the left low-pass (15).
    const int p = c.node == 4 ? kHighPass : kLowPass;
    d.set(p, c.start);
    // A drag outside any gesture still sends a single perform, with no begin or end.
    d.config.dragNode(c.node, c.hz, 0.f);
    EXPECT_EQ(d.value(p), c.choice) << c.node << " at " << c.hz;
    const std::string sent = d.edits();
    // When the choice does not change, no edit is sent at all.
    if (c.start == c.choice) EXPECT_EQ(sent, "") << c.node << " at " << c.hz;
    else EXPECT_EQ(sent, std::string("p") += std::to_string(p)) << c.node << " at " << c.hz;
  }
}

TEST(NodeEditing, ADragKeepsTheGainWhereNoStepIsNearer) {
  struct Case {
    const char* what;
    Models models;
    bool in;
    float db;
  };
  const Case cases[] = {
      {"no model, far below", Models::none, true, -20.f},
      {"no model, far above", Models::none, true, 20.f},
      {"channel out", Models::shipped, false, 5.f},
      {"not a level", Models::shipped, true, std::nanf("")},
  };
  for (const Case& c : cases) {
    Display d(c.models);
    // Presence 2 in at x1 with gain step 3. Each case gives the drag no usable level: no model,
    // the channel out, or a NaN.
    d.set({{kPresence2Freq, 4}, {kPresence2Mult, 0}, {kPresence2Gain, 3}, {kIn, c.in}});
    d.config.beginNodeGesture(1);
    d.config.dragNode(1, 1150.f, c.db);
    d.config.endNodeGesture(1);
    EXPECT_EQ(d.value(kPresence2Gain), 3) << c.what;
    EXPECT_EQ(d.edits(), "b4 b5 b6 p4 e4 e5 e6") << c.what;  // the frequency moved, nothing else
  }
}

TEST(NodeEditing, WheelResetMultiplierAndShape) {
  Display d;
  // Wheel on a band that is out: first frequency, x1, then the step.
  d.config.stepNode(1, 1);
  EXPECT_EQ(d.edits(), "b4 b5 b6 p4 p6 p5 e4 e5 e6");
  EXPECT_EQ(d.value(kPresence2Freq), 1);
  EXPECT_EQ(d.value(kPresence2Mult), 0);
  EXPECT_EQ(d.value(kPresence2Gain), 1);
  // Beyond the ends the gain and the filter choices stay in range.
  d.config.stepNode(1, INT_MAX);
  EXPECT_EQ(d.value(kPresence2Gain), 10);
  d.config.stepNode(1, 1);
  EXPECT_EQ(d.edits(), "b4 b5 b6 p5 e4 e5 e6 b4 b5 b6 e4 e5 e6");
  d.config.stepNode(1, INT_MIN);
  EXPECT_EQ(d.value(kPresence2Gain), -10);
  d.edits();
  // The high-pass is already at 0 and the low-pass at 10, so these steps change nothing and send
  // bare begin/end pairs. From 10, a step of -3 gives low-pass 7; from 0, +40 clamps the high-pass
  // at 10.
  d.config.stepNode(4, -1);
  d.config.stepNode(5, 1);
  EXPECT_EQ(d.edits(), "b14 e14 b15 e15");
  d.config.stepNode(5, -3);
  EXPECT_EQ(d.value(kLowPass), 7);
  d.config.stepNode(4, 40);
  EXPECT_EQ(d.value(kHighPass), 10);

  // Reset: the filters go out, a band's gain goes to 0 and nothing else moves.
  d.edits();
  d.config.resetNode(5);
  d.config.resetNode(4);
  EXPECT_EQ(d.edits(), "b15 p15 e15 b14 p14 e14");
  EXPECT_EQ(d.value(kLowPass), 10);
  EXPECT_EQ(d.value(kHighPass), 0);
  d.set({{kBassFreq, 3}, {kBassMult, 2}, {kBassShape, 1}, {kBassGain, 5}});
  d.config.resetNode(0);
  // The reset brackets all four bass parameters but performs only the gain (parameter 2);
  // frequency, multiplier and shape keep their values.
  EXPECT_EQ(d.edits(), "b1 b2 b3 b0 p2 e1 e2 e3 e0");
  EXPECT_EQ(d.value(kBassGain), 0);
  EXPECT_EQ(d.value(kBassFreq), 3);
  EXPECT_EQ(d.value(kBassMult), 2);
  EXPECT_EQ(d.value(kBassShape), 1);

  // Right-click cycles x1, x1.5, Out, x1; a band that is out comes in at its first frequency.
  d.set(kPresence1Mult, 0);
  d.config.cycleNodeMult(2);
  // Multiplier 0 is x1, 2 is x1.5 and 1 is out. Frequency 7 moves from 0 to its first choice 1 as
  // the band comes in at x1.5.
  EXPECT_EQ(d.edits(), "b7 b8 b9 p7 p9 e7 e8 e9");
  EXPECT_EQ(d.value(kPresence1Freq), 1);
  EXPECT_EQ(d.value(kPresence1Mult), 2);
  d.config.cycleNodeMult(2);
  EXPECT_EQ(d.value(kPresence1Mult), 1);
  d.config.cycleNodeMult(2);
  EXPECT_EQ(d.value(kPresence1Mult), 0);

  // Shift-click flips the shape, bracketing only the shape parameter.
  d.edits();
  d.config.toggleNodeShape(3);
  EXPECT_EQ(d.edits(), "b10 p10 e10");
  EXPECT_EQ(d.value(kTrebleShape), 1);
  d.set(kLinkChannels, 0);
  // Unlinked, node 6 is the right bass, whose shape is 0 + 18.
  d.config.toggleNodeShape(6);
  EXPECT_EQ(d.edits(), "b18 p18 e18");
}

TEST(NodeEditing, EditsWithoutEffectTellTheHostNothing) {
  Display d;
  d.set(kPresence1Freq, 2);
  d.set(kHighPass, 3);
  // Presence and filter nodes have no shape, and filters have no multiplier, so these six calls
  // must send nothing.
  d.config.toggleNodeShape(1);
  d.config.toggleNodeShape(2);
  d.config.toggleNodeShape(4);
  d.config.toggleNodeShape(5);
  d.config.cycleNodeMult(4);
  d.config.cycleNodeMult(5);
  // Ids outside 0..11, including the integer extremes, must be ignored by every edit call.
  for (int node : {-7, -1, 12, 100, INT_MIN, INT_MAX}) {
    d.config.beginNodeGesture(node);
    d.config.dragNode(node, 1000.f, 3.f);
    d.config.stepNode(node, 1);
    d.config.resetNode(node);
    d.config.cycleNodeMult(node);
    d.config.toggleNodeShape(node);
    d.config.endNodeGesture(node);
  }
  EXPECT_EQ(d.edits(), "");
  EXPECT_FALSE(d.plug->currentPresetModified());
  for (int i = 0; i < kNumParams; ++i) {
    // Apart from the two values set directly, every parameter must still be at its default.
    const double expected = i == kPresence1Freq ? 2 : i == kHighPass ? 3 : d.plug->GetParam(i)->GetDefault();
    EXPECT_EQ(d.value(i), expected) << i;
  }
  // A reset of a gain that is already 0 opens and closes the gesture and sends no value.
  d.config.resetNode(0);
  EXPECT_EQ(d.edits(), "b1 b2 b3 b0 e1 e2 e3 e0");
  EXPECT_FALSE(d.plug->currentPresetModified());
}

TEST(NodeEditing, ControlsBoundToTheParameterFollow) {
  class Knob final : public iplug::igraphics::IControl {
   public:
    explicit Knob(int paramIdx) : IControl(iplug::igraphics::IRECT(0, 0, 10, 10), paramIdx) {}
    void Draw(iplug::igraphics::IGraphics&) override {}
  };
  Display d;
  iplug::igraphics::IControl* knob = nullptr;
  // The editor gets real graphics with one knob bound to the left bass gain; OpenEditor() builds
  // them through these two hooks.
  d.plug->mMakeGraphicsFunc = [&] { return new iplug::igraphics::IGraphics(*d.plug, 1200, 448); };
  d.plug->mLayoutFunc = [&](iplug::igraphics::IGraphics* g) { knob = g->AttachControl(new Knob(kBassGain)); };
  ASSERT_TRUE(d.plug->OpenEditor());
  // Gain step 3 normalizes to (3 + 10) / 20 = 0.65 on the knob, and the reset to 0 gives 0.5, with
  // no host round trip in between.
  d.config.stepNode(0, 3);
  EXPECT_DOUBLE_EQ(knob->GetValue(), (3 + 10) / 20.0);
  d.config.resetNode(0);
  EXPECT_DOUBLE_EQ(knob->GetValue(), 0.5);
}
