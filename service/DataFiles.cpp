#include "DataFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>

namespace svc {

std::vector<std::string> appDataPaths() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return {};
  // A Linux home has no Library folders of its own, so every level is made.
  std::string path = home;
  for (const char* part : {"/Library", "/Application Support", "/ZEMBRAKT", "/VEXLOEQ"}) {
    path += part;
    ::mkdir(path.c_str(), 0700);
  }
  return {path + "/"};
}

std::string dataDirectory() {
  const std::vector<std::string> paths = appDataPaths();
  if (paths.empty()) return {};
  const std::string& first = paths.front();
  const std::size_t separator = first.find_last_of("/\\");
  if (separator == std::string::npos) return {};
  return first.substr(0, separator + 1);
}

std::vector<std::string> listFilesWithPrefix(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() >= prefix.size()) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string readWholeFile(const std::string& path) { return readFileHead(path, SIZE_MAX); }

std::string readFileHead(const std::string& path, std::size_t maxBytes) {
  // Plain descriptors: a stream would throw on a read error (a folder, say).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < maxBytes) {
    const std::size_t want = std::min(sizeof buffer, maxBytes - bytes.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      bytes.clear();
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::string findKeyLine(const std::string& text, const std::string& key) {
  const std::string prefix = key + " ";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start >= prefix.size() && text.compare(start, prefix.size(), prefix) == 0)
      return trimWhitespace(text.substr(start + prefix.size(), end - start - prefix.size()));
    start = end + 1;
  }
  return {};
}

std::string trimWhitespace(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  return text.substr(first);
}

std::string jsonBodyOpen() { return "{\"product\":\"VEXLOEQ\""; }

std::string jsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      // dropped
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x21) {
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

bool writeFileAtomically(const std::string& path, const std::string& text, const std::string& tempSuffix) {
  const std::string temp = path + tempSuffix;
  {
    std::ofstream out;
    out.imbue(std::locale::classic());
    out.open(temp, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.flush();
      out.close();
    }
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

std::int64_t leadingInteger(const std::string& text) {
  std::int64_t value = 0;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)next;
  return error == std::errc() ? value : 0;
}

std::string utf8Head(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string utf8Tail(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t start = text.size() - maxBytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

std::string flattenLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace svc
