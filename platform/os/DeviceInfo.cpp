/*
 * Builds a one-line device description (user@host, kernel version, executable name) and a device
 * fingerprint, a keyed BLAKE2b hash of the machine id in hex. Files are read whole through
 * readFileText, and each lookup falls back to "?", "none" or 0 instead of failing. Boot time comes
 * from /proc/stat. The host-end watch only records that a callback was offered.
 */
#include "DeviceInfo.h"

#include <pwd.h>
#include <sodium.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Utf8.h"

namespace z27lic {
namespace {

// Returns the whole file, or an empty string when it is missing or unreadable, so callers treat
// empty as absent.
std::string readFileText(const char* path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (...) {
    return {};  // a read error, not a missing file
  }
}

std::string userName() {
  char buffer[4096];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0')
    return found->pw_name;
  return "?";
}

std::string hostName() {
  char buffer[256] = {0};
  // Passing 255 leaves the zeroed last byte as a terminator even if the name is truncated.
  if (gethostname(buffer, 255) != 0 || buffer[0] == '\0') return "?";
  const std::string name(buffer);
  return validUtf8(name) ? name : "?";
}

std::string systemPart() {
  long parts[3] = {0, 0, 0};
  utsname names{};
  if (uname(&names) == 0) {
    const char* p = names.release;
    const char* end = p + std::char_traits<char>::length(p);
    // Reads up to three leading numbers of the release, e.g. "6.5.0-14-generic" gives 6, 5, 0 and
    // stops at '-'. A non-number or a missing dot ends the loop, leaving later parts at 0.
    for (long& part : parts) {
      long value = 0;
      const auto [next, error] = std::from_chars(p, end, value);
      if (error != std::errc()) break;
      part = value;
      p = next;
      if (p == end || *p != '.') break;
      ++p;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "Linux %ld.%ld.%ld %s", parts[0], parts[1], parts[2], "x64");
  return text;
}

std::string programName() {
  char path[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "?";
  const std::string full(path, static_cast<std::size_t>(length));
  const std::size_t slash = full.rfind('/');
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  return name.empty() ? "?" : name;
}

std::atomic<bool> hostQuitWatched{false};

}  // namespace

std::string deviceInfo() {
  std::string text = userName() + "@" + hostName() + " | " + systemPart() + " | " + programName();
  // Line breaks become spaces so the text stays on one line.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string platformUuid() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = readFileText(path);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
    // Only 32 lowercase hex digits are accepted after trailing whitespace is trimmed; otherwise
    // the next file is tried.
    bool hex = id.size() == 32;
    for (char c : id) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (hex) return "mid:" + id;
  }
  return "none";
}

std::string fingerprintOf(const std::string& identifier, const std::string& key) {
  // A static local runs sodium_init once per process; its result is not checked.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char hash[32];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(identifier.data()),
                     identifier.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned char b : hash) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0x0F]);
  }
  return hex;
}

std::string deviceFingerprint(const std::string& key) { return fingerprintOf(platformUuid(), key); }

std::int64_t bootTime() {
  std::istringstream in(readFileText("/proc/stat"));
  std::string line;
  while (std::getline(in, line)) {
    // Only the line starting "btime " counts; the number after those six characters is parsed, and
    // 0 means absent or unparsable.
    if (line.rfind("btime ", 0) != 0) continue;
    std::int64_t value = 0;
    const char* begin = line.data() + 6;
    const auto [next, error] = std::from_chars(begin, line.data() + line.size(), value);
    (void)next;
    return error == std::errc() ? value : 0;
  }
  return 0;
}

std::vector<std::string> diagnosticReportFolders() { return {}; }

void watchHostEnd(void (*callback)(const char* text)) {
  if (callback == nullptr) return;
  // The exchange lets only the first non-null callback register; hostEndWatched then reports true.
  if (hostQuitWatched.exchange(true)) return;
  // No termination notice exists for a Linux host; the callback is never called.
}

bool hostEndWatched() { return hostQuitWatched.load(); }

}  // namespace z27lic
