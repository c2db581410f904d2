/*
 * Lets libsndfile read and write through a file descriptor using one 1 MiB buffer that holds
 * either read-ahead or a single run of pending writes, with mDirty telling which. libsndfile
 * reaches the object only through the static callbacks in kIo, which recover it from the user
 * pointer. open comes first; close ends the sound file and then flushes and closes the descriptor.
 * openInput opens and checks an input file. promisedFrames estimates the length from the WAV or
 * AIFF header, and LoopingReader hands out frames endlessly, rewinding at the end of the file.
 */
#include "AudioFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexhost {

// ---------------------------------------------------------------- buffered files

SF_VIRTUAL_IO BufferedFile::kIo{lengthOf, seekIn, readFrom, writeTo, tellOf};

// Takes the descriptor, which close() closes. The object's address becomes libsndfile's user
// pointer, so the object must not move while mFile is open.
SNDFILE* BufferedFile::open(int fd, int mode, SF_INFO& info) {
  mFd = fd;
  mBuffer.resize(1 << 20);
  mFile = sf_open_virtual(&kIo, mode, &info, this);
  return mFile;
}

// sf_close comes first because libsndfile may still write the header through writeTo. The result
// is false if any step failed or an earlier write set mFailed.
bool BufferedFile::close() {
  bool ok = true;
  if (mFile) ok = sf_close(mFile) == 0;
  mFile = nullptr;
  if (mFd >= 0) {
    ok = flush() && ok;
    ok = ::close(mFd) == 0 && ok;
  }
  mFd = -1;
  return ok && !mFailed;
}

// Writes the pending run at mStart and continues after short writes. A zero or failed write sets
// mFailed, which stays set. The buffer is emptied even on failure, which also discards any
// read-ahead.
bool BufferedFile::flush() {
  for (size_t done = 0; mDirty && done < mLength;) {
    const ssize_t n = pwrite(mFd, mBuffer.data() + done, mLength - done, mStart + static_cast<sf_count_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      mFailed = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  mDirty = false;
  mLength = 0;
  return !mFailed;
}

sf_count_t BufferedFile::length() {
  struct stat st{};
  if (fstat(mFd, &st) != 0) return -1;
  // Unflushed writes past the end are not yet in st_size. For example, a 100-byte file with 50
  // pending bytes at offset 100 reports 150.
  return std::max<sf_count_t>(st.st_size, mDirty ? mStart + static_cast<sf_count_t>(mLength) : 0);
}

// Flushing first leaves only read-ahead in the buffer. The loop copies while mPos lies in [mStart,
// mStart + mLength) and otherwise refills a whole buffer from mPos. It returns fewer bytes at end
// of file or on error.
sf_count_t BufferedFile::read(char* data, sf_count_t count) {
  if (mDirty && !flush()) return 0;
  sf_count_t done = 0;
  while (done < count) {
    const sf_count_t end = mStart + static_cast<sf_count_t>(mLength);
    if (mPos >= mStart && mPos < end) {
      const sf_count_t n = std::min(count - done, end - mPos);
      std::memcpy(data + done, mBuffer.data() + (mPos - mStart), static_cast<size_t>(n));
      mPos += n;
      done += n;
      continue;
    }
    ssize_t n = 0;
    do n = pread(mFd, mBuffer.data(), mBuffer.size(), mPos);
    while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    mStart = mPos;
    mLength = static_cast<size_t>(n);
  }
  return done;
}

sf_count_t BufferedFile::write(const char* data, sf_count_t count) {
  if (!mDirty) mLength = 0;  // what was read ahead may be overwritten
  // A write that does not continue exactly at the end of the pending run flushes first, so the
  // buffer always holds one contiguous run.
  if (mDirty && mPos != mStart + static_cast<sf_count_t>(mLength) && !flush()) return 0;
  for (sf_count_t done = 0; done < count;) {
    if (!mDirty) {
      mStart = mPos;
      mDirty = true;
    }
    const sf_count_t n = std::min(count - done, static_cast<sf_count_t>(mBuffer.size() - mLength));
    std::memcpy(mBuffer.data() + mLength, data + done, static_cast<size_t>(n));
    mLength += static_cast<size_t>(n);
    mPos += n;
    done += n;
    // A full buffer is flushed, which clears mDirty, so the next iteration starts a new run at
    // mPos.
    if (mLength == mBuffer.size() && !flush()) return 0;
  }
  // Returns 0 on any failure, even if part of the data was buffered.
  return count;
}

// Reads the descriptor directly, so it neither moves mPos nor sees unflushed writes.
size_t BufferedFile::peek(sf_count_t offset, void* data, size_t count) const {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(mFd, static_cast<char*>(data) + done, count - done, offset + static_cast<sf_count_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

sf_count_t BufferedFile::lengthOf(void* user) { return self(user).length(); }

sf_count_t BufferedFile::seekIn(sf_count_t offset, int whence, void* user) {
  BufferedFile& f = self(user);
  // Any whence other than SEEK_SET or SEEK_CUR counts from length(), which includes pending
  // writes. A negative target leaves mPos unchanged.
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.mPos : f.length();
  if (base < 0 || base + offset < 0) return -1;
  f.mPos = base + offset;
  return f.mPos;
}

sf_count_t BufferedFile::readFrom(void* data, sf_count_t count, void* user) {
  return self(user).read(static_cast<char*>(data), count);
}

sf_count_t BufferedFile::writeTo(const void* data, sf_count_t count, void* user) {
  return self(user).write(static_cast<const char*>(data), count);
}

// pread and pwrite never move the descriptor's offset, so mPos alone is the position.
sf_count_t BufferedFile::tellOf(void* user) { return self(user).mPos; }

// ---------------------------------------------------------------- input files

bool isFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // For example, "/a" gives "/", "a/b" gives "a" and "b" gives ".".
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

SNDFILE* openInput(const std::string& path, BufferedFile& file, SF_INFO& info) {
  if (isFolder(path)) {
    std::fprintf(stderr, "vexlo-host: %s is a folder; IN names the audio file to read\n", path.c_str());
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "vexlo-host: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  // libsndfile fills info for reading, so it starts zeroed.
  info = SF_INFO{};
  SNDFILE* in = file.open(fd, SFM_READ, info);
  if (!in) {
    std::fprintf(stderr, "vexlo-host: cannot read %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return nullptr;
  }
  // libsndfile refuses such a file itself; a rate of 0 would be divided by.
  if (info.samplerate <= 0) {
    std::fprintf(stderr, "vexlo-host: cannot read %s: its sample rate reads as %d Hz\n", path.c_str(), info.samplerate);
    return nullptr;
  }
  if (info.channels > 2) {
    std::fprintf(stderr, "vexlo-host: %s has %d channels; VEXLO-EQ processes mono and stereo files only\n",
                 path.c_str(), info.channels);
    return nullptr;
  }
  return in;
}

namespace {

// Takes the bytes in order for big-endian and reversed for little-endian, so 01 02 gives 0x0102 or
// 0x0201.
uint32_t bytesToInt(const unsigned char* p, int n, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[bigEndian ? i : n - 1 - i]) << (8 * (n - 1 - i));
  return v;
}

// From the chunks of a RIFF (WAV) or IFF (AIFF) file: the data chunk's size
// over the frame size, or the frame count the AIFF common chunk states.
// 0 when the header says nothing usable, as a header written ahead of a
// stream of unknown length does.
sf_count_t headerFrames(const BufferedFile& file) {
  unsigned char head[12];
  if (file.peek(0, head, sizeof head) != sizeof head) return 0;
  const bool riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool rifx = std::memcmp(head, "RIFX", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                    (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
  if (!riff && !rifx && !aiff) return 0;
  // RIFX and both AIFF forms are big-endian; only RIFF is little-endian.
  const bool big = !riff;
  uint32_t frameBytes = 0;
  sf_count_t at = 12;
  // A header has a few chunks; a bound keeps a damaged one from being walked for long.
  for (int chunks = 0; chunks < 64; ++chunks) {
    // The 6 bytes past the chunk header reach the COMM chunk's frame count at offset 10, just
    // after its 2-byte channel count.
    unsigned char chunk[8 + 6];
    const size_t got = file.peek(at, chunk, sizeof chunk);
    if (got < 8) return 0;
    const uint32_t size = bytesToInt(chunk + 4, 4, big);
    if (aiff && std::memcmp(chunk, "COMM", 4) == 0) return got == sizeof chunk ? bytesToInt(chunk + 10, 4, true) : 0;
    if (!aiff && std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char align[2];
      // Block align sits 12 bytes into the fmt body. If the data chunk comes before fmt,
      // frameBytes is still 0 and the function returns 0.
      if (file.peek(at + 8 + 12, align, 2) != 2) return 0;
      frameBytes = bytesToInt(align, 2, big);
    }
    if (!aiff && std::memcmp(chunk, "data", 4) == 0)
      return frameBytes == 0 || size == 0 || size == 0xFFFFFFFF ? 0 : size / frameBytes;
    // Chunks are padded to an even size.
    at += 8 + static_cast<sf_count_t>(size) + (size & 1);
  }
  return 0;
}

}  // namespace

sf_count_t promisedFrames(const BufferedFile& file, const SF_INFO& info) {
  // SF_COUNT_MAX counts as unknown, i.e. 0, so the header count wins. For example, 0 and 12000
  // give 12000.
  const sf_count_t stated = info.frames == SF_COUNT_MAX ? 0 : info.frames;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_AIFF) return stated;
  return std::max(stated, headerFrames(file));
}

// ---------------------------------------------------------------- looping reader

LoopingReader::LoopingReader(SNDFILE* file, int channels)
    : mFile(file), mChannels(static_cast<size_t>(channels)), mChunk(static_cast<size_t>(kChunk) * mChannels) {}

// Refills once every frame of the chunk has been used. At the end of the file it seeks back to 0
// and reads again. If even that yields nothing, it gives kChunk frames of silence, so it always
// returns a frame of mChannels floats. That frame stays valid until the next refill.
const float* LoopingReader::nextFrame() {
  if (mHave == mUsed) {
    mUsed = 0;
    mHave = sf_readf_float(mFile, mChunk.data(), kChunk);
    if (mHave <= 0 && sf_seek(mFile, 0, SEEK_SET) == 0) mHave = sf_readf_float(mFile, mChunk.data(), kChunk);
    if (mHave <= 0) {
      std::fill(mChunk.begin(), mChunk.end(), 0.f);
      mHave = kChunk;
    }
  }
  return mChunk.data() + static_cast<size_t>(mUsed++) * mChannels;
}

}  // namespace vexhost
