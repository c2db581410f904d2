#pragma once
// The start-up crash scan and the crash reports it makes of dead runs.
#include <cstdint>
#include <string>
#include <vector>

class ServiceState;

namespace svc {

// What a crash report needs from the machine, gathered once per scan.
struct CrashContext {
  std::int64_t now = 0;                    // when the report is composed
  std::int64_t bootTime = 0;               // 0 when unknown
  std::vector<std::string> reportFolders;  // the system's crash-report folders, each ending in "/"
};

CrashContext currentCrashContext();

// One crash report (a JSON object) of the dead run whose run file is runText.
std::string composeCrashReport(const std::string& fingerprint, const std::string& runText, std::int64_t pid,
                               const std::string& dataDir, const CrashContext& context);

// True when the run of pid with its last beat may still be running. A pid
// outside 1..2^31-1 is gone; a beat before this boot is dead whatever the
// pid now belongs to.
bool runMayBeAlive(std::int64_t pid, std::int64_t beat, std::int64_t bootTime);

// Reports and removes the traces of dead runs, then removes orphan exception files.
void scanDeadRuns(const ServiceState& service, const std::string& dataDir, std::int64_t selfPid,
                  const CrashContext& context);

// The whole start-up pass: dead runs, hello, this run's traces and crash
// capture, the first run-file write and the report upload.
void startupCrashScan(ServiceState& service);

}  // namespace svc
