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

SNDFILE* BufferedFile::open(int fd, int mode, SF_INFO& info) {
  mFd = fd;
  mBuffer.resize(1 << 20);
  mFile = sf_open_virtual(&kIo, mode, &info, this);
  return mFile;
}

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
  return std::max<sf_count_t>(st.st_size, mDirty ? mStart + static_cast<sf_count_t>(mLength) : 0);
}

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
    if (mLength == mBuffer.size() && !flush()) return 0;
  }
  return count;
}

sf_count_t BufferedFile::lengthOf(void* user) { return self(user).length(); }

sf_count_t BufferedFile::seekIn(sf_count_t offset, int whence, void* user) {
  BufferedFile& f = self(user);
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

sf_count_t BufferedFile::tellOf(void* user) { return self(user).mPos; }

// ---------------------------------------------------------------- input files

bool isFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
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

// ---------------------------------------------------------------- looping reader

LoopingReader::LoopingReader(SNDFILE* file, int channels)
    : mFile(file), mChannels(static_cast<size_t>(channels)), mChunk(static_cast<size_t>(kChunk) * mChannels) {}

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
