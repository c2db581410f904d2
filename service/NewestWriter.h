#pragma once
// One file that several threads rewrite from shared state, without any of them
// waiting for another's disk: a thread that finds the file being written leaves
// its change to the writing thread, which writes once more from the newest
// state before it lets go. So the host's main thread never waits behind a
// slow disk, and the last write always holds the last change.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "DataFiles.h"

namespace svc {

class NewestWriter {
 public:
  // Fills path and text from the newest state, taking that state's own lock
  // (never held across the write); false when there is nothing to write.
  using Compose = std::function<bool(std::string& path, std::string& text)>;

  // False when compose had nothing to write or this thread's last write
  // failed; true when it wrote, or left the change to the thread writing now.
  bool write(const Compose& compose, Durability durability, unsigned mode = 0600);

  // Held while a write is under way: the exit handler's bounded wait.
  std::mutex& turn() { return mTurn; }

 private:
  std::atomic<bool> mWanted{false};
  std::mutex mTurn;
};

}  // namespace svc
