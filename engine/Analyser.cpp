/*
 * Carries analyser frames from the audio thread to the main thread. push gathers input and output
 * samples into a staging block and, once it is full, copies it into a ring of kAnalyserSlots
 * blocks; drain takes each waiting block out and hands it to a callback. The ring keeps one slot
 * empty to tell full from empty, so it holds at most kAnalyserSlots - 1 blocks, and a full ring
 * drops the new block.
 */
#include "tq/Analyser.h"

#include <cstring>

namespace tq {

AnalyserTap::AnalyserTap()
    : analyserStaging(), analyserFifo(new AnalyserBlock[kAnalyserSlots]()), drainCopy_(new AnalyserBlock()) {}

void AnalyserTap::push(double xL, double xR, double yL, double yR) {
  int32_t c = analyserStagingCount.load(std::memory_order_relaxed);
  // The main thread may reset the count at any time; never index past the block.
  if (c < 0 || c >= kAnalyserBlockSamples) c = 0;
  analyserStaging.inL[c] = static_cast<float>(xL);
  analyserStaging.inR[c] = static_cast<float>(xR);
  analyserStaging.outL[c] = static_cast<float>(yL);
  analyserStaging.outR[c] = static_cast<float>(yR);
  if (c < kAnalyserBlockSamples - 1) {
    analyserStagingCount.store(c + 1, std::memory_order_relaxed);
    return;
  }
  const uint64_t w = fifoWrite.load(std::memory_order_relaxed);
  const uint64_t next = (w + 1) % kAnalyserSlots;
  // When the ring is full the finished block is lost, but staging still restarts at zero below.
  if (next != fifoRead.load(std::memory_order_acquire)) {
    std::memcpy(&analyserFifo[w], &analyserStaging, sizeof(AnalyserBlock));
    fifoWrite.store(next, std::memory_order_release);
  }
  analyserStagingCount.store(0, std::memory_order_relaxed);
}

int AnalyserTap::waiting() const {
  const uint64_t w = fifoWrite.load(std::memory_order_acquire);
  const uint64_t r = fifoRead.load(std::memory_order_relaxed);
  // Adding kAnalyserSlots before the modulo keeps the count right after the write index has
  // wrapped past the read index.
  return static_cast<int>((w + kAnalyserSlots - r) % kAnalyserSlots);
}

int AnalyserTap::drain(const std::function<void(const AnalyserBlock&)>& send) {
  const bool feed = analyserFeed.load(std::memory_order_relaxed);
  if (!feed) analyserStagingCount.store(0, std::memory_order_relaxed);
  int taken = 0;
  for (;;) {
    const uint64_t r = fifoRead.load(std::memory_order_relaxed);
    const uint64_t w = fifoWrite.load(std::memory_order_acquire);
    if (r == w) break;
    // The block is copied out before the slot is released, so the callback never reads a slot that
    // push may be refilling; with the feed off, blocks are still taken, which empties the ring.
    std::memcpy(drainCopy_.get(), &analyserFifo[r], sizeof(AnalyserBlock));
    fifoRead.store((r + 1) % kAnalyserSlots, std::memory_order_release);
    ++taken;
    if (feed && send) send(*drainCopy_);
  }
  return taken;
}

}  // namespace tq
