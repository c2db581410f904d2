#pragma once
// The service's data folder, its small text files and the JSON text helpers.
// None of these throws for a missing or unreadable file; they hold no state.
#include <cstdint>
#include <string>
#include <vector>

namespace svc {

// Creates the data folder (and its missing parents) and lists its path with a
// trailing "/"; empty when HOME is unset or empty.
std::vector<std::string> appDataPaths();

// The data folder with a trailing "/", or "" when there is none.
std::string dataDirectory();

// Names (no folder part) of the entries whose names begin with prefix, in
// ascending byte order; empty when the folder cannot be opened.
std::vector<std::string> listFilesWithPrefix(const std::string& folder, const std::string& prefix);

// The most that is read of each kind of file: well above what the service
// writes, and small enough that a damaged or hostile file cannot make the
// host grow. A larger file reads as unreadable.
inline constexpr std::size_t kTextFileLimit = 64 * 1024;      // run and exception files, markers, tables
inline constexpr std::size_t kUpdateCacheLimit = 256 * 1024;  // three texts of one reply of at most 64 KiB
inline constexpr std::size_t kReportFileLimit = 1024 * 1024;  // a system crash log may triple when escaped

// Every read of the service goes through these two: only a regular file is
// read, a link is never followed and a FIFO or device never blocks the caller.

// The file's bytes, or "" when it is not a regular file, cannot be read or
// holds more than limit bytes.
std::string readWholeFile(const std::string& path, std::size_t limit = kTextFileLimit);

// At most the first maxBytes of the file, or "" when it is not a regular file
// or cannot be read.
std::string readFileHead(const std::string& path, std::size_t maxBytes);

// True when path itself (not what a link points to) is a regular file.
bool isRegularFile(const std::string& path);

// The trimmed rest of the first line beginning with key and a blank, or "".
std::string findKeyLine(const std::string& text, const std::string& key);

// Removes blanks, tabs, LF and CR from both ends.
std::string trimWhitespace(std::string text);

// The opening every JSON body of the service starts with (20 characters).
std::string jsonBodyOpen();

// Text made safe to stand between quotation marks in JSON. Bytes that are not
// valid UTF-8 become U+FFFD, so the result is always valid JSON text.
std::string jsonEscape(const std::string& text);

// True when text is one well-formed JSON object in valid UTF-8 and nothing else.
bool isJsonObjectText(const std::string& text);

// Whether a replaced file is on the disk before the call returns.
enum class Durability {
  synced,    // the file, then its folder, synced: a power cut leaves the old file or the new one
  unsynced,  // left to the system's writeback: for files rewritten all the time, and for every
             // write on the host's main thread, which must never wait on a disk
};

// Writes text to a new temporary file of its own next to path, renames it
// into place and, when synced, syncs the file before the rename and the folder
// after. True on success; on failure no temporary file is left behind. mode is
// that of a new file (narrowed by the umask). Never for the audio thread.
bool writeFileAtomically(const std::string& path, const std::string& text, unsigned mode = 0600,
                         Durability durability = Durability::synced);

// The decimal number at the start of text (an optional minus sign, then
// digits); 0 when there is none or it does not fit.
std::int64_t leadingInteger(const std::string& text);

// At most maxBytes from the front, cut back to a UTF-8 character boundary.
std::string utf8Head(const std::string& text, std::size_t maxBytes);

// At most maxBytes from the back, starting on a UTF-8 character boundary.
std::string utf8Tail(const std::string& text, std::size_t maxBytes);

// CR and LF become blanks, so the text fits on one line of a service file.
std::string flattenLine(std::string text);

}  // namespace svc
