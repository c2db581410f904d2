// The audio path allocates nothing: every allocation made on the thread that
// runs the blocks is counted (the service's own threads allocate as they
// please), and a thousand blocks with sample-rate changes among them add none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "ModelFixture.h"
#include "VXLEQ.h"

namespace {
std::atomic<long> allocations{0};
thread_local bool counting = false;
}

void* operator new(std::size_t n) {
  if (counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(AudioPath, AThousandBlocksAllocateNothing) {
  vexlotest::useShippedModels();
  VXLEQ* plug = new VXLEQ(iplug::InstanceInfo{});
  ASSERT_TRUE(plug->modelsInstalled());
  plug->SetSampleRate(44100);
  plug->SetChannelConnections(2, 2);
  plug->OnReset();
  plug->GetParam(kUnit)->Set(1);
  plug->analyserTap().analyserFeed = true;
  std::vector<double> buf(4 * 512, 0.25);
  double* ins[2] = {buf.data(), buf.data() + 512};
  double* outs[2] = {buf.data() + 1024, buf.data() + 1536};

  const long before = allocations.load();
  counting = true;
  for (int block = 0; block < 1000; ++block) {
    if (block == 300) plug->SetSampleRate(32000);   // worst case: 255 taps, prepared on the audio thread
    if (block == 600) plug->SetSampleRate(192000);
    if (block % 50 == 0) plug->GetParam(kBassGain)->Set(block % 100 ? 5 : -5);  // a cross-fade
    plug->ProcessBlock(ins, outs, 512);
  }
  counting = false;
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_EQ(plug->GetLatency(), 0);
  plug->release();
}
