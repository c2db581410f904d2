/*
 * Keeps a byte vector and one position that read, write and seek share. Reads stop at the end of
 * the data. Writes past the end grow the vector, zero-filling any gap left by an earlier seek.
 * Reference counts are kept but never free the object.
 */
#pragma once
// An IBStream over a byte vector, for hosts and tests.
#include <algorithm>
#include <atomic>
#include <vector>

#include "vst3_abi.h"

namespace vst3 {

class MemoryStream : public IBStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<unsigned char> bytes) : mData(std::move(bytes)) {}

  tresult queryInterface(const TUID iid, void** obj) override {
    // Either interface ID returns the same IBStream pointer with a reference added; any other
    // leaves obj null.
    if (FUnknown::iid.matches(iid) || IBStream::iid.matches(iid)) {
      addRef();
      *obj = static_cast<IBStream*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // Owned by whoever made it (usually on the stack); counts are only kept.
  uint32_t addRef() override { return ++mRefs; }
  uint32_t release() override { return --mRefs; }

  tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override {
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    // A position past the end gives avail 0, so the read succeeds with 0 bytes and the position
    // stays where it was.
    const int64_t avail = std::max<int64_t>(0, static_cast<int64_t>(mData.size()) - mPos);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(numBytes, avail));
    if (n > 0) std::copy_n(mData.data() + mPos, n, static_cast<unsigned char*>(buffer));
    mPos += n;
    if (numBytesRead) *numBytesRead = n;
    return kResultOk;
  }
  tresult write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) override {
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    // Example: with 10 bytes, position 20 after a seek, and 4 bytes written, the vector grows to
    // 24 and bytes 10 to 19 are zero.
    if (mData.size() < static_cast<size_t>(mPos + numBytes)) mData.resize(static_cast<size_t>(mPos + numBytes));
    if (numBytes > 0) std::copy_n(static_cast<unsigned char*>(buffer), numBytes, mData.data() + mPos);
    mPos += numBytes;
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
  }
  tresult seek(int64_t pos, int32_t mode, int64_t* result) override {
    // A mode outside 0 to 2, or a target before 0, is refused and the position is kept. Seeking
    // past the end is allowed.
    int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? mPos : static_cast<int64_t>(mData.size());
    if (mode < 0 || mode > 2 || base + pos < 0) return kInvalidArgument;
    mPos = base + pos;
    if (result) *result = mPos;
    return kResultOk;
  }
  tresult tell(int64_t* pos) override {
    if (!pos) return kInvalidArgument;
    *pos = mPos;
    return kResultOk;
  }

  const std::vector<unsigned char>& bytes() const { return mData; }
  void rewind() { mPos = 0; }

 private:
  std::vector<unsigned char> mData;
  int64_t mPos = 0;
  std::atomic<uint32_t> mRefs{1};
};

}  // namespace vst3
