// The plug-in's audio path driven directly: model installation and its
// retries, preparation, silence before the models arrive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "DataFiles.h"
#include "ModelFixture.h"
#include "VXLEQ.h"

using namespace vexlotest;

namespace {

// Output buffers are prefilled with 9.0, so a sample the plug-in never writes still reads 9.
struct Audio {
  explicit Audio(double rate = 48000) : plug(new VXLEQ(iplug::InstanceInfo{})) {
    plug->SetSampleRate(rate);
    plug->SetChannelConnections(2, 2);
  }
  ~Audio() { plug->release(); }
  // One block of a constant signal; returns the right output's last sample.
  double run(int n = 256, double x = 0.5) {
    // Both channels live in one vector: the left at 0, the right at n.
    in.assign(2 * static_cast<size_t>(n), x);
    out.assign(2 * static_cast<size_t>(n), 9.0);
    double* ins[2] = {in.data(), in.data() + n};
    double* outs[2] = {out.data(), out.data() + n};
    plug->ProcessBlock(ins, outs, n);
    return out.back();
  }
  VXLEQ* plug;
  std::vector<double> in, out;
};

}  // namespace

TEST(Models, DamagedTablesInstallNothingAndALaterGoodOneInstallsBoth) {
  const std::string good = shippedModelTable();
  // Trailing whitespace is stripped, then the last token is dropped, leaving a table one value
  // short of the good one.
  std::string short461 = good.substr(0, good.find_last_not_of(" \n\t"));
  short461 = short461.substr(0, short461.find_last_of(" \n\t"));
  struct Case {
    const char* name;
    std::string text;
  };
  // One value short, one extra value, a leading NaN, a trailing non-number and an empty file: each
  // must be rejected as a whole.
  const Case cases[] = {{"461", short461}, {"463", good + "\n1.0\n"}, {"nan", "nan\n" + short461},
                        {"junk", good + "\nabc\n"}, {"empty", ""}};
  useModelTable("good", good);
  Audio withModels;
  withModels.plug->OnReset();
  ASSERT_GT(withModels.plug->GetTailSamples(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useModelTable(c.name, c.text);
    Audio a;
    a.plug->OnReset();
    EXPECT_FALSE(a.plug->modelsInstalled());
    EXPECT_EQ(a.run(), 0.0);  // no model: silence, and no tail
    EXPECT_EQ(a.plug->GetTailSamples(), 0);
    useModelTable("good", good);
    a.plug->OnIdle();  // the idle handler retries
    EXPECT_TRUE(a.plug->modelsInstalled());
    EXPECT_NE(a.run(), 0.0);
    // Once installed, the tail matches that of an instance built with good models from the start.
    EXPECT_EQ(a.plug->GetTailSamples(), withModels.plug->GetTailSamples());  // the models' tail
    // Installed once for good: a later damaged table changes nothing.
    useModelTable(c.name, c.text);
    // Still reports success, because the models already installed are kept.
    EXPECT_TRUE(a.plug->installModels());
  }
  // A resource folder that does not exist also leaves the models uninstalled.
  iplug::SetBundleResourcePathForTesting(tempHome() + "/no-such-folder");
  Audio missing;
  EXPECT_FALSE(missing.plug->modelsInstalled());
  useShippedModels();
}

TEST(Engine, PreparationFollowsTheRateAndReportsLatencyOnce) {
  useShippedModels();
  struct Case {
    double rate;
    int latency;
  };
  // Expected latency per rate; rate 0 gives the same figure as 48000.
  for (const Case& c : {Case{0, 33}, Case{32000, 133}, Case{44100, 55}, Case{48000, 33}, Case{96000, 23},
                        Case{192000, 0}}) {
    Audio a(c.rate);
    a.plug->OnReset();
    EXPECT_EQ(a.plug->GetLatency(), c.latency) << c.rate;
  }
  // A rate change seen by the audio path re-prepares there.
  Audio a(48000);
  a.plug->OnReset();
  // No OnReset follows; the next block sees the new rate and prepares again.
  a.plug->SetSampleRate(96000);
  a.run();
  EXPECT_EQ(a.plug->GetLatency(), 23);
}

TEST(Engine, NoInputOrNoOutputIsHandledQuietly) {
  useShippedModels();
  Audio a;
  a.plug->OnReset();
  // With no inputs connected, the block comes out silent. With no outputs, processedBlocks must
  // not advance.
  a.plug->SetChannelConnections(0, 2);
  EXPECT_EQ(a.run(), 0.0);
  const uint32_t blocks = a.plug->processedBlocks();
  a.plug->SetChannelConnections(2, 0);
  a.run();
  EXPECT_EQ(a.plug->processedBlocks(), blocks);
  a.plug->SetChannelConnections(2, 2);
  a.in.assign(4, NAN);
  a.out.assign(4, 0.0);
  double* ins[2] = {a.in.data(), a.in.data() + 2};
  double* outs[2] = {a.out.data(), a.out.data() + 2};
  // A block of NaN input; the blocks after it must still write finite output.
  a.plug->ProcessBlock(ins, outs, 2);
  EXPECT_NE(a.run(), 9.0);
  EXPECT_TRUE(std::isfinite(a.run()));
}

TEST(Models, ATableThatIsNotASmallRegularFileIsNeverReadAndTheConstructorReturns) {
  const std::string good = shippedModelTable();
  struct Case {
    const char* name;
    void (*make)(const std::string& path, const std::string& good);
  };
  // A FIFO, a symlink to /dev/zero, and a good table padded past kTextFileLimit. Reading either of
  // the first two could block or never end.
  const Case cases[] = {
      {"fifo", [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0600); }},
      {"devzero", [](const std::string& path, const std::string&) { ::symlink("/dev/zero", path.c_str()); }},
      {"oversized", [](const std::string& path, const std::string& text) {
         std::ofstream(path, std::ios::binary) << text << std::string(svc::kTextFileLimit, ' ');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = tempHome() + "/resources-hostile-" + c.name;
    std::filesystem::create_directories(folder);
    c.make(folder + "/channel_model.txt", good);
    iplug::SetBundleResourcePathForTesting(folder);
    Audio a;
    EXPECT_FALSE(a.plug->modelsInstalled());
  }
  useShippedModels();
}
