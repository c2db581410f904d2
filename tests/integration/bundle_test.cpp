// The bundle as a host sees it: entry points, factory, parameters, state,
// presets and processing, all through the VST3 interfaces.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "BundleFixture.h"
#include "TempHome.h"

using namespace vexlotest;
using vexhost::Instance;

namespace {

// Plain default values for ids 0 to 38. There are two 18-value channel blocks (0 to 17 left, 18 to
// 35 right), then link, mid/side and unit. These are the values stateBytes writes for a fresh
// instance.
const double kDefaults[39] = {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0, 1,
                              0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0, 1,
                              1, 0, 0};

bool selectPreset(Instance& inst, int64_t index) {
  vexhost::Message m("vexlo.selectPreset");
  m.attributes().setInt("index", index);
  int64_t ok = 0;
  // True only when the notify is answered and the reply carries ok == 1. An out-of-range index
  // gives false.
  return inst.notify(m) && m.attributes().getInt("ok", &ok) == vst3::kResultOk && ok == 1;
}

}  // namespace

TEST(Bundle, FactoryDescribesOneEffectClass) {
  vst3::IPluginFactory* f = bundle().factory();
  vst3::PFactoryInfo fi{};
  ASSERT_EQ(f->getFactoryInfo(&fi), vst3::kResultOk);
  EXPECT_STREQ(fi.vendor, "ZEMBRAKT");
  EXPECT_EQ(fi.flags, 16);
  ASSERT_EQ(f->countClasses(), 1);

  void* p = nullptr;
  ASSERT_EQ(f->queryInterface(vst3::IPluginFactory3::iid.data(), &p), vst3::kResultOk);
  auto* f3 = static_cast<vst3::IPluginFactory3*>(p);
  vst3::PClassInfo2 ci{};
  ASSERT_EQ(f3->getClassInfo2(0, &ci), vst3::kResultOk);
  EXPECT_STREQ(ci.name, "VEXLO-EQ");
  EXPECT_STREQ(ci.category, "Audio Module Class");
  EXPECT_STREQ(ci.subCategories, "Fx|EQ");
  EXPECT_STREQ(ci.version, "1.1.8");
  EXPECT_STREQ(ci.sdkVersion, "VST 3.8.1");
  EXPECT_STREQ(ci.vendor, "");
  EXPECT_EQ(ci.cardinality, 0x7FFFFFFF);
  EXPECT_EQ(ci.classFlags, 2u);
  EXPECT_EQ(vexhost::uidToString(ci.cid), "F2AEE70D 00DE4F4E 5A4D424B 56786C45");
  vst3::PClassInfoW wi{};
  ASSERT_EQ(f3->getClassInfoUnicode(0, &wi), vst3::kResultOk);
  EXPECT_EQ(vst3::toUtf8(wi.name, 64), "VEXLO-EQ");
  EXPECT_EQ(vst3::toUtf8(wi.version, 64), "1.1.8");
  f3->release();

  // Pre-set to a non-null value, so the check below proves that a failed createInstance clears the
  // out-pointer. The vendor string is no valid class id.
  void* none = &p;
  EXPECT_EQ(f->createInstance(fi.vendor, vst3::IComponent::iid.data(), &none), vst3::kInvalidArgument);
  EXPECT_EQ(none, nullptr);
}

TEST(Bundle, SecondFactoryCallTakesOneMoreReference) {
  vst3::IPluginFactory* first = bundle().factory();
  // Both calls return the same object. Each call holds its own reference.
  vst3::IPluginFactory* second = bundle().getPluginFactoryAgain();
  EXPECT_EQ(first, second);
  // Two references are out now; one more and back.
  EXPECT_EQ(second->addRef(), 3u);
  EXPECT_EQ(second->release(), 2u);
  // Gives back the reference the second call took.
  second->release();
}

TEST(Bundle, InstanceAnswersEveryInterfaceFromEveryPointer) {
  auto inst = newInstance();
  const vst3::Uid* ids[] = {&vst3::FUnknown::iid, &vst3::IComponent::iid, &vst3::IAudioProcessor::iid,
                            &vst3::IEditController::iid, &vst3::IConnectionPoint::iid};
  vst3::FUnknown* from[] = {inst->component(), inst->processor(), inst->controller()};
  for (vst3::FUnknown* holder : from) {
    for (const vst3::Uid* id : ids) {
      void* p = nullptr;
      ASSERT_EQ(holder->queryInterface(id->data(), &p), vst3::kResultOk);
      // Each successful query added a reference, which is released here.
      static_cast<vst3::FUnknown*>(p)->release();
    }
    // Non-null beforehand, so a refused query must clear it.
    void* p = &holder;
    EXPECT_EQ(holder->queryInterface(vst3::IPluginFactory::iid.data(), &p), vst3::kNoInterface);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(inst->controller()->createView("editor"), nullptr);
}

TEST(Bundle, ParametersAsTheHostListsThem) {
  auto inst = newInstance();
  const auto params = inst->parameters();
  // The 39 plain parameters plus Bypass at index 0.
  ASSERT_EQ(params.size(), 40u);
  EXPECT_EQ(params[0].id, 65536u);
  EXPECT_EQ(params[0].title, "Bypass");
  EXPECT_TRUE(params[0].flags & vst3::ParameterInfo::kIsBypass);
  struct Row {
    vst3::ParamID id;
    const char* title;
    int steps;
    double defaultNormalized;
    const char* defaultText;
  };
  const Row rows[] = {
      {0, "L Bass Shape", 1, 0.0, "Shelf"},     {1, "L Bass Freq", 7, 0.0, "OUT"},
      {2, "L Bass Gain", 20, 0.5, "0"},         {3, "L Bass Mult", 2, 0.5, "Out"},
      {4, "L Presence 2 Freq", 8, 0.0, "OUT"},  {14, "L High Pass", 10, 0.0, "OUT"},
      {15, "L Low Pass", 10, 1.0, "OUT"},       {16, "L Output", 20, 0.5, "0"},
      {17, "L In", 1, 1.0, "on"},               {21, "R Bass Mult", 2, 0.5, "Out"},
      {33, "R Low Pass", 10, 1.0, "OUT"},       {35, "R In", 1, 1.0, "on"},
      {36, "Link Channels", 1, 1.0, "on"},      {37, "Mid/Side", 1, 0.0, "off"},
      {38, "Unit", 1, 0.0, "Clean"},
  };
  for (const Row& r : rows) {
    // Bypass takes index 0, so parameter id n sits at index n + 1.
    const vexhost::ParamInfo& p = params[r.id + 1];
    SCOPED_TRACE(r.title);
    EXPECT_EQ(p.id, r.id);
    EXPECT_EQ(p.title, r.title);
    EXPECT_EQ(p.stepCount, r.steps);
    EXPECT_DOUBLE_EQ(p.defaultNormalized, r.defaultNormalized);
    EXPECT_TRUE(p.flags & vst3::ParameterInfo::kCanAutomate);
    vst3::String128 text{};
    ASSERT_EQ(inst->controller()->getParamStringByValue(r.id, p.defaultNormalized, text), vst3::kResultOk);
    EXPECT_EQ(vst3::toUtf8(text, 128), r.defaultText);
  }
  // The host's text for a value parses back to the value.
  vst3::String128 text{};
  vst3::copyUtf16(text, 128, "8.1k");
  double norm = -1;
  ASSERT_EQ(inst->controller()->getParamValueByString(15, text, &norm), vst3::kResultOk);
  // Low pass has 10 steps. "8.1k" is step 3, and 3 / 10 = 0.3.
  EXPECT_DOUBLE_EQ(norm, 0.3);
}

// What a host user types into a parameter's field, as the host hands it over.
TEST(Bundle, TypedTextsChooseTheListEntryTheyName) {
  auto inst = newInstance();
  // A plain value no parameter can have, marking a text that must be refused.
  constexpr int kRefused = -99;
  struct Case {
    vst3::ParamID id;
    const char* text;
    double plain;  // kRefused: no value
  } cases[] = {
      {1, "91 Hz", 4},        {1, "60", 3},          {1, " 91hz ", 4},      {1, "out", 0},
      {1, "5", 1},            {1, "300 Hz", 7},      {1, "1k", 7},          {1, "loud", kRefused},
      {1, "", kRefused},      {1, "91 Hzz", kRefused}, {1, "-50", kRefused}, {4, "1 kHz", 5},
      {4, "500 Hz", 3},       {4, "0.8", 4},         {4, "410", 2},         {4, ".3", 1},
      {11, "16k", 7},         {11, "10 KHZ", 5},     {14, "100 Hz", 7},     {14, "15", 1},
      {14, "OUT", 0},         {15, "5 kHz", 2},      {15, "12k", 5},        {15, "2000", 0},
      {15, " Out", 10},       {15, "8.1K", 3},       {15, "50k", 9},        {3, "out", 1},
      {3, "X1.5", 2},         {3, "1", kRefused},    {17, "ON", 1},         {17, " off ", 0},
      {17, "1", kRefused},    {17, "yes", kRefused}, {38, "character", 1},  {65536, "On", 1},
      {2, "-3", -3},          {2, " 5 ", 5},         {2, "+4", 4},          {2, "2.4", 2},
      {2, "0x10", kRefused},  {2, "12K", kRefused},  {2, "1,5", kRefused},  {2, "1e1", kRefused},
      {2, "inf", kRefused},   {2, "nan", kRefused},  {2, "", kRefused},     {2, "--1", kRefused},
      {2, "99", 10},
      // A sign together with a unit; the sign stands right before the number.
      {1, "+91 Hz", 4},       {1, "+91", 4},         {4, "+1 kHz", 5},      {15, "+12k", 5},
      {1, "-91 Hz", kRefused}, {1, "+-91", kRefused}, {1, "+ 91", kRefused}, {1, "+Hz", kRefused},
      // Gain steps are no decibels: a typed "dB" would set a level other than the one meant.
      {2, "-3 dB", kRefused}, {2, "+4dB", kRefused}, {16, "-2 dB", kRefused},
      {2, "+-3", kRefused},   {2, "- 3", kRefused},  {2, "-inf", kRefused}, {2, "3 Hz", kRefused},
      {2, "dB", kRefused},    {2, "-3 dB dB", kRefused}, {17, "+1", kRefused},
  };
  const auto params = inst->parameters();
  for (const Case& c : cases) {
    const auto info = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.id == c.id; });
    ASSERT_NE(info, params.end());
    // The gain steps run from -10 to 10 over 20 steps. Every other listed parameter starts at 0.
    const double min = c.id == 2 || c.id == 16 ? -10 : 0;  // the gain steps
    vst3::String128 text{};
    vst3::copyUtf16(text, 128, c.text);
    double norm = -1;
    const vst3::tresult result = inst->controller()->getParamValueByString(c.id, text, &norm);
    if (c.plain == kRefused) {
      EXPECT_EQ(result, vst3::kResultFalse) << c.id << " \"" << c.text << "\" gave " << norm;
    } else {
      EXPECT_EQ(result, vst3::kResultOk) << c.id << " \"" << c.text << "\"";
      // Plain to normalised. For gain "-3", (-3 + 10) / 20 = 0.35. "99" is clamped to 10, giving
      // 1.0.
      EXPECT_DOUBLE_EQ(norm, (c.plain - min) / info->stepCount) << c.id << " \"" << c.text << "\"";
    }
  }
  // Every text the host shows reads back as its own value.
  for (const vexhost::ParamInfo& p : params) {
    for (int step = 0; step <= p.stepCount; ++step) {
      // Each step of the parameter, from 0 to 1 inclusive.
      const double value = static_cast<double>(step) / p.stepCount;
      vst3::String128 text{};
      ASSERT_EQ(inst->controller()->getParamStringByValue(p.id, value, text), vst3::kResultOk);
      double norm = -1;
      EXPECT_EQ(inst->controller()->getParamValueByString(p.id, text, &norm), vst3::kResultOk) << p.title;
      EXPECT_DOUBLE_EQ(norm, value) << p.title << " \"" << vst3::toUtf8(text, 128) << "\"";
    }
  }
}

// A host value just below a step's centre is the step itself: 0, never "-0".
TEST(Bundle, AValueJustBelowZeroIsStoredAndWrittenAsZero) {
  auto inst = newInstance();
  std::vector<double> restored(kDefaults, kDefaults + 39);
  // Slot 16 (L Output) is restored as negative zero.
  restored[16] = -0.0;
  ASSERT_EQ(inst->setState(stateBytes(restored, 0)), vst3::kResultOk);
  // Just under the centre of bass gain, which is plain 0.
  ASSERT_EQ(inst->controller()->setParamNormalized(2, 0.5 - 1e-9), vst3::kResultOk);
  // Both the restored -0 and the near-centre value must come back as +0, with the bytes equal to
  // the defaults.
  EXPECT_EQ(inst->getState(), stateBytes(std::vector<double>(kDefaults, kDefaults + 39), 0))
      << "byte for byte, so no sign bit";

  vexhost::Message save("vexlo.saveUserPreset");
  vst3::String128 name{};
  vst3::copyUtf16(name, 128, "Near Zero");
  save.attributes().setString("name", name);
  ASSERT_TRUE(inst->notify(save));
  std::ifstream in(vexlotest::tempHome() + "/Library/Audio/Presets/ZEMBRAKT/VEXLO-EQ/Near Zero.vexlo");
  std::stringstream file;
  file << in.rdbuf();
  // The preset file holds the bass gain as a plain 0.
  EXPECT_NE(file.str().find("\nL Bass Gain\t0\n"), std::string::npos) << file.str();
  EXPECT_EQ(file.str().find("-0"), std::string::npos) << file.str();
}

TEST(Bundle, FreshStateIsTheDefaultsThenAZeroBypassFlag) {
  auto inst = newInstance();
  const std::vector<unsigned char> state = inst->getState();
  // 39 eight-byte values plus four bytes, the last being the bypass flag given as stateBytes'
  // second argument.
  ASSERT_EQ(state.size(), 39u * 8 + 4);
  EXPECT_EQ(state, stateBytes(std::vector<double>(kDefaults, kDefaults + 39), 0));

  std::vector<double> values(kDefaults, kDefaults + 39);
  values[2] = 8;
  values[33] = 3;
  values[38] = 1;
  const auto saved = stateBytes(values, 1);
  ASSERT_EQ(inst->setState(saved), vst3::kResultOk);
  EXPECT_EQ(inst->getState(), saved);
  // A saved bypass flag of 1 reaches the controller as Bypass on.
  EXPECT_DOUBLE_EQ(inst->controller()->getParamNormalized(65536), 1.0);
}

TEST(Bundle, SetStateAppliesWhatItCanRead) {
  auto inst = newInstance();
  std::vector<double> full(kDefaults, kDefaults + 39);
  full[5] = -7;
  full[30] = 4;
  ASSERT_EQ(inst->setState(stateBytes(full, 0)), vst3::kResultOk);

  // A short stream restores what it holds and leaves the rest; a partial value is not applied.
  auto shortState = stateBytes({1, 5, 3.6});
  shortState.push_back(0x40);
  ASSERT_EQ(inst->setState(shortState), vst3::kResultOk);
  auto v = stateValues(inst->getState());
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 5);
  // 3.6 is snapped to the nearest step, 4.
  EXPECT_EQ(v[2], 4);  // snapped
  // Slots beyond the short stream keep the values set just before.
  EXPECT_EQ(v[5], -7);
  EXPECT_EQ(v[30], 4);

  // Values out of range are clamped; NaN leaves the parameter in range.
  std::vector<double> wild(kDefaults, kDefaults + 39);
  wild[2] = 12;
  wild[8] = -1e300;
  wild[12] = std::nan("");
  wild[15] = INFINITY;
  // A bypass flag of 7 is accepted along with the wild values.
  ASSERT_EQ(inst->setState(stateBytes(wild, 7)), vst3::kResultOk);
  v = stateValues(inst->getState());
  EXPECT_EQ(v[2], 10);
  EXPECT_EQ(v[8], -10);
  EXPECT_GE(v[12], -10);
  EXPECT_LE(v[12], 10);
  // Infinity is clamped to low pass's top step, 10.
  EXPECT_EQ(v[15], 10);

  // An oversized stream: our layout is read, the rest ignored.
  auto big = stateBytes(std::vector<double>(kDefaults, kDefaults + 39), 0);
  // 1000 extra 0xFF bytes after the full layout.
  big.resize(big.size() + 1000, 0xFF);
  EXPECT_EQ(inst->setState(big), vst3::kResultOk);
  EXPECT_EQ(inst->getState(), stateBytes(std::vector<double>(kDefaults, kDefaults + 39), 0));

  // Nothing readable at all is an error and changes nothing.
  const auto before = inst->getState();
  // Fewer bytes than one value is refused, with no change to the state.
  EXPECT_EQ(inst->setState({}), vst3::kResultFalse);
  EXPECT_EQ(inst->setState({1, 2, 3}), vst3::kResultFalse);
  EXPECT_EQ(inst->getState(), before);
  EXPECT_EQ(inst->component()->setState(nullptr), vst3::kInvalidArgument);

  // A stream that claims to have read more than it was asked for is not believed.
  struct LyingStream : vst3::MemoryStream {
    vst3::tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override {
      std::memset(buffer, 0, static_cast<size_t>(numBytes));
      // Reports 100 bytes more than were asked for.
      if (numBytesRead) *numBytesRead = numBytes + 100;
      return vst3::kResultOk;
    }
  } liar;
  EXPECT_EQ(inst->component()->setState(&liar), vst3::kResultFalse);
  EXPECT_EQ(inst->getState(), before);
}

TEST(Bundle, FactoryPresetsThroughTheInstance) {
  auto inst = newInstance();
  ASSERT_TRUE(selectPreset(*inst, 1));  // "Golden Lacquer"
  auto v = stateValues(inst->getState());
  for (int ch = 0; ch < 2; ++ch) {
    // ch * 18 indexes the same parameter in each channel's block, so both channels carry the
    // preset.
    EXPECT_EQ(v[ch * 18 + 1], 3);
    EXPECT_EQ(v[ch * 18 + 2], 8);
    EXPECT_EQ(v[ch * 18 + 7], 6);
    EXPECT_EQ(v[ch * 18 + 8], -4);
    EXPECT_EQ(v[ch * 18 + 16], -4);
    EXPECT_EQ(v[ch * 18 + 17], 1);
  }
  EXPECT_EQ(v[36], 1);
  EXPECT_EQ(v[37], 0);
  EXPECT_EQ(v[38], 0);
  // The host heard of every value.
  int performed = 0;
  for (const auto& e : inst->handler().edits) performed += e.kind == 'p';
  // One perform edit reaches the host for each of the 39 plain parameters.
  EXPECT_EQ(performed, 39);

  const auto before = inst->getState();
  // Refused indices leave the state as it was.
  for (int64_t bad : {-1, 8, 1000}) EXPECT_FALSE(selectPreset(*inst, bad));
  EXPECT_EQ(inst->getState(), before);
}

TEST(Bundle, ProcessesBothSampleSizesAndAppliesTheLastAutomationPoint) {
  auto inst = newInstance();
  ASSERT_TRUE(inst->start(48000, 256, 2));
  std::vector<float> inL(256, 0.25f), inR(256, -0.25f), outL(256), outR(256);
  vexhost::ParamChanges changes;
  changes.add(2, 0.9, 0);
  // Normalised 0.75 over 20 gain steps is 15, and 15 - 10 = 5.
  changes.add(2, 0.75, 100);  // the last point counts: plain value 5
  ASSERT_TRUE(inst->process({inL.data(), inR.data()}, {outL.data(), outR.data()}, 256, &changes));
  EXPECT_EQ(stateValues(inst->getState())[2], 5);
  for (float x : outL) EXPECT_TRUE(std::isfinite(x));

  // The last argument asks for 64-bit samples, mono, at 96 kHz.
  ASSERT_TRUE(inst->start(96000, 128, 1, true));
  std::vector<double> in64(128, 0.5), out64(128, 7.0);
  ASSERT_TRUE(inst->process64({in64.data()}, {out64.data()}, 128));
  for (double x : out64) EXPECT_TRUE(std::isfinite(x));

  // A block larger than the host promised is still processed whole.
  ASSERT_TRUE(inst->start(44100, 64, 2));
  // Outputs are pre-filled with 9.0, so any sample left unwritten would show.
  std::vector<float> bigIn(1000, 0.1f), bigOutL(1000, 9.0f), bigOutR(1000, 9.0f);
  ASSERT_TRUE(inst->process({bigIn.data(), bigIn.data()}, {bigOutL.data(), bigOutR.data()}, 1000));
  for (float x : bigOutR) EXPECT_NE(x, 9.0f);
}

TEST(Bundle, RefusesBusLayoutsOtherThanOneToOneOrTwoToTwo) {
  auto inst = newInstance();
  vst3::SpeakerArrangement mono = vst3::SpeakerArr::kMono, stereo = vst3::SpeakerArr::kStereo;
  // Mono in with stereo out is refused.
  EXPECT_EQ(inst->processor()->setBusArrangements(&mono, 1, &stereo, 1), vst3::kResultFalse);
  vst3::SpeakerArrangement surround = 0x3F;
  EXPECT_EQ(inst->processor()->setBusArrangements(&surround, 1, &surround, 1), vst3::kResultFalse);
  // Mono to mono is accepted, and the output bus then reports mono.
  EXPECT_EQ(inst->processor()->setBusArrangements(&mono, 1, &mono, 1), vst3::kResultTrue);
  vst3::SpeakerArrangement arr = 0;
  ASSERT_EQ(inst->processor()->getBusArrangement(vst3::kOutput, 0, &arr), vst3::kResultOk);
  EXPECT_EQ(arr, vst3::SpeakerArr::kMono);
  EXPECT_EQ(inst->processor()->canProcessSampleSize(vst3::kSample64), vst3::kResultTrue);
}
