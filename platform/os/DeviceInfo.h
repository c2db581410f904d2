#pragma once
// Identity of the machine and the host program, and other small system facts
// the diagnostics service reports.
#include <cstdint>
#include <string>
#include <vector>

namespace z27lic {

// "user@host | Linux 6.1.0 x64 | program"; never holds CR or LF.
std::string deviceInfo();

// "mid:" + the machine id, or "none" when the machine has none.
std::string platformUuid();

// Keyed BLAKE2b (32 bytes) of identifier under key, as 64 lower-case hex digits.
std::string fingerprintOf(const std::string& identifier, const std::string& key);

// fingerprintOf(platformUuid(), key).
std::string deviceFingerprint(const std::string& key);

// The machine's boot time in epoch seconds, 0 when it cannot be read.
std::int64_t bootTime();

// Folders where the system keeps its own crash reports (none on Linux).
std::vector<std::string> diagnosticReportFolders();

// Registers, once per process, a callback for the host program's orderly
// termination notice. Linux hosts give no such notice, so after the once-only
// bookkeeping nothing is registered. A null callback is ignored.
void watchHostEnd(void (*callback)(const char* text));

// True once watchHostEnd has accepted a callback in this process.
bool hostEndWatched();

}  // namespace z27lic
