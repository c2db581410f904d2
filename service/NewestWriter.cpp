#include "NewestWriter.h"

namespace svc {

bool NewestWriter::write(const Compose& compose, Durability durability, unsigned mode) {
  // The change is published first, then the turn is tried: either this thread
  // writes, or the thread holding the turn sees the flag when it lets go.
  mWanted.store(true);
  bool ok = true;
  while (mWanted.load() && mTurn.try_lock()) {
    mWanted.store(false);
    std::string path, text;
    try {
      ok = compose(path, text) && writeFileAtomically(path, text, mode, durability);
    } catch (...) {
      ok = false;
    }
    mTurn.unlock();
  }
  return ok;
}

}  // namespace svc
