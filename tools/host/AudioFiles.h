#pragma once
// Audio files as vexlo-host's commands read and write them: a buffer under
// libsndfile, the checks every input passes, and a file played in a loop.
#include <sndfile.h>

#include <string>
#include <vector>

namespace vexhost {

// libsndfile moves data through an 8 KB buffer of its own, one system call
// each; behind this 1 MB buffer a long file costs a few large calls instead
// of thousands of small ones. One buffer serves reading and writing, as
// libsndfile seeks back to finish a header.
class BufferedFile {
 public:
  BufferedFile() = default;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile() { close(); }

  // Opens the descriptor, which this object then owns, for libsndfile.
  SNDFILE* open(int fd, int mode, SF_INFO& info);
  SNDFILE* file() const { return mFile; }

  // False when libsndfile or a write to the disk failed.
  bool close();

  // Up to `count` bytes from `offset` of the file as it is on the disk,
  // leaving libsndfile's place in it as it was; the number read.
  size_t peek(sf_count_t offset, void* data, size_t count) const;

 private:
  bool flush();
  sf_count_t length();
  sf_count_t read(char* data, sf_count_t count);
  sf_count_t write(const char* data, sf_count_t count);

  static BufferedFile& self(void* user) { return *static_cast<BufferedFile*>(user); }
  static sf_count_t lengthOf(void* user);
  static sf_count_t seekIn(sf_count_t offset, int whence, void* user);
  static sf_count_t readFrom(void* data, sf_count_t count, void* user);
  static sf_count_t writeTo(const void* data, sf_count_t count, void* user);
  static sf_count_t tellOf(void* user);
  static SF_VIRTUAL_IO kIo;

  int mFd = -1;
  SNDFILE* mFile = nullptr;
  std::vector<char> mBuffer;
  sf_count_t mStart = 0;  // file position of the buffer's first byte
  size_t mLength = 0;     // bytes held: read ahead, or written and not yet on disk
  bool mDirty = false;
  sf_count_t mPos = 0;
  bool mFailed = false;
};

bool isFolder(const std::string& path);
// The folder part of a path: "." for a bare name, "/" for a name at the root.
std::string folderOf(const std::string& path);

// Opens an input file for reading into `file`. A folder, a file that cannot
// be opened or that libsndfile does not read, a file whose sample rate reads
// as 0 and a file of more than two channels are refused with a message on
// stderr that names the file and the reason; null then.
SNDFILE* openInput(const std::string& path, BufferedFile& file, SF_INFO& info);

// The frames the file's header promises, which may be more than the file
// holds when it was cut short: libsndfile gives the frames the file holds
// for a WAV or AIFF file whose header promises more, so theirs is read here.
sf_count_t promisedFrames(const BufferedFile& file, const SF_INFO& info);

// A file played round and round one frame at a time, read a chunk at a time
// as it plays. Once the file cannot be read any more (cut short while it
// plays) a chunk of silence follows each failed try, so a broken file costs
// one try per chunk, not one per frame.
class LoopingReader {
 public:
  LoopingReader(SNDFILE* file, int channels);
  // The next frame: the file's channels, one sample each.
  const float* nextFrame();

 private:
  static constexpr sf_count_t kChunk = 16384;
  SNDFILE* mFile;
  size_t mChannels;
  std::vector<float> mChunk;
  sf_count_t mHave = 0, mUsed = 0;
};

}  // namespace vexhost
