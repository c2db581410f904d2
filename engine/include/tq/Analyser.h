#pragma once
// The analyser tap: the audio thread stages its input and output samples and
// every 2,048 samples hands a block to a nine-slot single-producer,
// single-consumer ring; the main thread drains it in its idle pass.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace tq {

inline constexpr int kAnalyserBlockSamples = 2048;
inline constexpr int kAnalyserSlots = 9;

struct AnalyserBlock {
  int32_t header = 2;
  float inL[kAnalyserBlockSamples];
  float inR[kAnalyserBlockSamples];
  float outL[kAnalyserBlockSamples];
  float outR[kAnalyserBlockSamples];
};
static_assert(sizeof(AnalyserBlock) == 32772, "the display takes blocks of exactly 32,772 bytes");

class AnalyserTap {
 public:
  AnalyserTap();  // allocates the ring once
  AnalyserTap(const AnalyserTap&) = delete;
  AnalyserTap& operator=(const AnalyserTap&) = delete;

  // Audio thread: one sample instant (inputs as processed, outputs 0 and 1).
  void push(double xL, double xR, double yL, double yR);

  // Main thread: takes every waiting block. While analyserFeed is set each
  // block goes to send; otherwise the staging count is reset first and the
  // blocks are dropped. Returns the number of blocks taken.
  int drain(const std::function<void(const AnalyserBlock&)>& send);

  // Blocks waiting in the ring.
  int waiting() const;

  std::atomic<bool> analyserFeed{false};
  std::atomic<int32_t> analyserStagingCount{0};
  std::atomic<uint64_t> fifoWrite{0};
  std::atomic<uint64_t> fifoRead{0};
  AnalyserBlock analyserStaging;                 // audio thread only
  std::unique_ptr<AnalyserBlock[]> analyserFifo;  // 9 slots, 294,948 bytes

 private:
  std::unique_ptr<AnalyserBlock> drainCopy_;  // main thread's local block
};

}  // namespace tq
