/*
 * Helpers for the service's data folder: locating it under HOME, listing and reading its files,
 * parsing the "key value" lines of run files, and building and checking JSON text. Reads go
 * through os::readRegularFile with links refused. JSON is built by concatenation: jsonEscape keeps
 * each value valid UTF-8 between quotes, and JsonObjectChecker confirms that a finished text
 * parses as exactly one object. writeFileAtomically writes a uniquely named temporary file beside
 * the target, syncs it on request, and renames it over the target, so readers see the old content
 * or the new, never a partial file.
 */
#include "DataFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <string_view>

#include "RegularFile.h"
#include "Utf8.h"

namespace svc {

// Each level is created in turn with mode 0700, and mkdir results are not checked, so an existing
// level is simply kept. Returns one path ending in "/", or nothing when HOME is unset or empty.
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
  // The first path is cut after its last slash or backslash; with the trailing "/" from
  // appDataPaths, the whole path is kept.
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
    // A shorter name already fails the compare. The names are sorted so callers handle them in a
    // fixed order.
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() >= prefix.size()) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The read's return value is not checked; the caller gets the string as the read left it, with
// limit passed on as its cap.
std::string readWholeFile(const std::string& path, std::size_t limit) {
  std::string bytes;
  os::readRegularFile(path, limit, os::Links::Refuse, bytes);
  return bytes;
}

std::string readFileHead(const std::string& path, std::size_t maxBytes) {
  std::string bytes;
  os::readRegularFileHead(path, maxBytes, os::Links::Refuse, bytes);
  return bytes;
}

bool isRegularFile(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link to a regular file gives false.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Returns the trimmed rest of the first line that starts with the key and a blank, or empty when
// none does. Because the blank is part of the prefix, key "n" does not match the line "nf 2".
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
  // Blanks are space, tab, LF and CR, removed from both ends.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  return text.substr(first);
}

// Opens a report object with its first member; later members are added with a leading comma, and
// the caller closes the brace.
std::string jsonBodyOpen() { return "{\"product\":\"VEXLOEQ\""; }

namespace {

// A strict reader of one JSON object that only says whether the text is one.
class JsonObjectChecker {
 public:
  // Holds a reference, so the text must outlive the checker.
  explicit JsonObjectChecker(const std::string& text) : text_(text) {}

  bool wholeText() {
    blanks();
    if (!object(0)) return false;
    blanks();
    return at_ == text_.size();
  }

 private:
  static constexpr int kMaxDepth = 32;  // far deeper than any report, shallow enough for the stack

  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  bool digit() {
    if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') return false;
    ++at_;
    return true;
  }
  bool digits() {
    if (!digit()) return false;
    while (digit()) {
    }
    return true;
  }
  void blanks() {
    while (peek(' ') || peek('\t') || peek('\n') || peek('\r')) ++at_;
  }
  bool word(const char* literal) {
    const std::size_t length = std::char_traits<char>::length(literal);
    if (text_.compare(at_, length, literal) != 0) return false;
    at_ += length;
    return true;
  }

  // A bracketed list of comma-separated elements, possibly empty.
  template <class Element>
  bool list(char open, char close, int depth, Element element) {
    // The depth is checked as each object or array opens. The outer object is depth 0, so nesting
    // deeper than 32 fails instead of recursing further.
    if (depth > kMaxDepth || !take(open)) return false;
    blanks();
    if (take(close)) return true;
    do {
      blanks();
      if (!element()) return false;
      blanks();
    } while (take(','));
    return take(close);
  }

  bool object(int depth) {
    return list('{', '}', depth, [this, depth] {
      if (!string()) return false;
      blanks();
      if (!take(':')) return false;
      blanks();
      return value(depth);
    });
  }

  bool array(int depth) {
    return list('[', ']', depth, [this, depth] { return value(depth); });
  }

  bool value(int depth) {
    if (peek('{')) return object(depth + 1);
    if (peek('[')) return array(depth + 1);
    if (peek('"')) return string();
    return word("true") || word("false") || word("null") || number();
  }

  bool string() {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // Raw control characters are not allowed inside a JSON string.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++at_ >= text_.size()) return false;
        const char escaped = text_[at_++];
        if (escaped == 'u') {
          for (int k = 0; k < 4; ++k, ++at_)
            if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) return false;
        } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
          return false;
        }
        continue;
      }
      // Any other byte must start a valid UTF-8 sequence; a length of 0 means it does not.
      const std::size_t length = z27lic::utf8SequenceLength(text_, at_);
      if (length == 0) return false;
      at_ += length;
    }
    return false;
  }

  // A leading 0 takes no more digits, so "01" reads 0 and then fails where the caller expects a
  // comma or a closing bracket; a lone "-" fails because a digit must follow.
  bool number() {
    take('-');
    if (!take('0') && !digits()) return false;
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

// Quote and backslash are escaped, LF becomes \n, CR is dropped, other bytes below 0x21 become a
// space, and each invalid UTF-8 byte becomes U+FFFD. Example: "a\tb\r\n" gives "a b" followed by a
// backslash and n.
std::string jsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A strict JSON reader refuses the whole report for one stray byte.
      const std::size_t length = z27lic::utf8SequenceLength(text, i);
      if (length == 0) {
        // The UTF-8 bytes of U+FFFD. One replacement is written per bad byte, and decoding resumes
        // at the next byte.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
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
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

bool isJsonObjectText(const std::string& text) { return JsonObjectChecker(text).wholeText(); }

namespace {

// A new file of our own next to path, with random letters in its name and
// created exclusively, so whatever already lies at a temporary name (a stale
// link of a backup tool, say) is never written through. The mode is narrowed
// by the umask as for any new file.
int createTemporary(const std::string& path, unsigned mode, std::string& temp) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    temp = path + ".";
    // Six random bytes, each taken modulo 62, pick the letters of the name.
    for (unsigned char r : random) temp += kLetters[r % (sizeof kLetters - 1)];
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    // Only a name clash retries; any other error returns at once, and after 100 clashes the result
    // is -1.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool syncDescriptor(int fd) {
  int rc;
  do {
    // An fsync interrupted by a signal is retried.
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Makes the rename itself durable. A file system that cannot sync a folder
// has still put the file in place, so this is done as well as it can be.
void syncFolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // Examples: "a" syncs ".", "/a" syncs "/", and "/x/a" syncs "/x".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncDescriptor(fd);
  ::close(fd);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& text, unsigned mode, Durability durability) {
  std::string temp;
  const int fd = createTemporary(path, mode, temp);
  if (fd < 0) return false;
  bool written = true;
  // A short write continues from where it stopped and EINTR retries; a write of 0 bytes counts as
  // failure so the loop ends.
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // Synced, the bytes reach the disk before the name does, so a power cut
  // leaves the old file or the new one, never an empty one.
  const bool synced = durability == Durability::synced;
  written = written && (!synced || syncDescriptor(fd));
  // A failed close also counts as failure, since the bytes may not have been written.
  if (::close(fd) != 0) written = false;
  // On any failure the temporary is unlinked and the target keeps its old content.
  if (written && std::rename(temp.c_str(), path.c_str()) == 0) {
    if (synced) syncFolderOf(path);
    return true;
  }
  ::unlink(temp.c_str());
  return false;
}

// Same rules as leadingInteger32 but for 64 bits: no digits or overflow gives 0.
std::int64_t leadingInteger(const std::string& text) {
  std::int64_t value = 0;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)next;
  return error == std::errc() ? value : 0;
}

// The cut is moved back off continuation bytes so no character is split. Example: "aé" (61 C3 A9)
// cut to 2 looks at A9, steps back to index 1 and returns "a".
std::string utf8Head(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string utf8Tail(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // The start moves forward past continuation bytes, so the result can be shorter than maxBytes.
  std::size_t start = text.size() - maxBytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

// CR and LF become blanks so the text stays on one line.
std::string flattenLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace svc
