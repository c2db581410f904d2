/*
 * Opens a path read-only and without blocking, and keeps the descriptor only when fstat calls it a
 * regular file; it then reads in 16 KiB chunks up to a bound. readWhole refuses a file whose fstat
 * size already passes the limit, and reads one byte past the limit to catch a file that grew.
 * Every failure leaves the buffer empty. The head reader reads up to its bound with no size check.
 * openRegularFile hands the open descriptor to the caller.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace os {
namespace {

void setWhy(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

std::string systemText(int error) { return std::error_code(error, std::generic_category()).message(); }

// A descriptor of path when it is a regular file, or -1 with the reason.
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
int openRegular(const std::string& path, Links links, struct stat& info, std::string* why) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // With Refuse, O_NOFOLLOW makes a final symbolic link fail with ELOOP, which is reported as "a
  // symbolic link" below.
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) setWhy(why, "no such file");
    else if (error == ELOOP && links == Links::Refuse) setWhy(why, "a symbolic link");
    else setWhy(why, systemText(error));
    return -1;
  }
  // fstat is done on the opened descriptor, not on the path, so the file that is checked is the
  // one that is read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    setWhy(why, "not a regular file");
    ::close(fd);
    return -1;
  }
  return fd;
}

// Appends at most maxBytes of fd; false with the reason on a read error.
template <class Buffer>
bool readUpTo(int fd, std::size_t maxBytes, Buffer& bytes, std::string* why) {
  char chunk[16384];
  while (bytes.size() < maxBytes) {
    const std::size_t want = std::min(sizeof chunk, maxBytes - bytes.size());
    const ssize_t got = ::read(fd, chunk, want);
    // An interrupted read is retried; a return of 0 is end of file and ends the loop before the
    // bound.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      setWhy(why, systemText(errno));
      return false;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return true;
}

template <class Buffer>
bool readWhole(const std::string& path, std::size_t limit, Links links, Buffer& bytes, std::string* why) {
  bytes.clear();
  struct stat info;
  const int fd = openRegular(path, links, info, why);
  if (fd < 0) return false;
  const auto tooLarge = [&] {
    setWhy(why, "larger than " + std::to_string(limit) + " bytes");
    return false;
  };
  bool ok = false;
  // Example: with limit 100, a st_size of 150 fails here without reading. A st_size of 100
  // reserves 100 and reads up to 101 bytes, so a 101st byte added since fstat also fails.
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    ok = tooLarge();
  } else {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    // One byte past the limit tells a file that grew since fstat from one that fits.
    const std::size_t probe = limit < SIZE_MAX ? limit + 1 : limit;
    ok = readUpTo(fd, probe, bytes, why) && (bytes.size() <= limit || tooLarge());
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace

bool readRegularFile(const std::string& path, std::size_t limit, Links links, std::string& bytes, std::string* why) {
  return readWhole(path, limit, links, bytes, why);
}

bool readRegularFile(const std::string& path, std::size_t limit, Links links, std::vector<unsigned char>& bytes,
                     std::string* why) {
  return readWhole(path, limit, links, bytes, why);
}

// The caller owns the returned descriptor and must close it; no reason text is given.
int openRegularFile(const std::string& path, Links links, struct stat& info) {
  return openRegular(path, links, info, nullptr);
}

bool readRegularFileHead(const std::string& path, std::size_t maxBytes, Links links, std::string& bytes) {
  bytes.clear();
  struct stat info;
  const int fd = openRegular(path, links, info, nullptr);
  if (fd < 0) return false;
  const bool ok = readUpTo(fd, maxBytes, bytes, nullptr);
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace os
