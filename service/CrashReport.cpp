/*
 * Turns the traces of runs that ended without their exit handler into crash reports at start-up,
 * then sets up this run's own traces. startupCrashScan first calls scanDeadRuns. That reads each
 * run file in the data folder, skips the current run and any run whose pid may still be alive,
 * spools a report built by composeCrashReport, and removes the run and exception files. Only after
 * the scan does it name this run's run file, publish that path and the writer lock for the exit
 * handler, open the exception file and install the signal handlers. The first run-file write and
 * the upload thread come last.
 */
#include "CrashReport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>

#include "CrashCapture.h"
#include "DataFiles.h"
#include "DeviceInfo.h"
#include "ReportSpool.h"
#include "ServiceRuntime.h"
#include "ServiceState.h"

namespace svc {
namespace {

// Parses a leading decimal integer that fits in 32 bits; no digits or an out-of-range value gives
// 0, and text after the digits is ignored. Example: "12 x" gives 12, while " 12" and "+12" give 0
// because from_chars skips no blanks and takes no plus sign.
std::int32_t leadingInteger32(const std::string& text) {
  std::int32_t value = 0;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)next;
  return error == std::errc() ? value : 0;
}

// Signal 0 only checks that the pid exists. EPERM means it exists under another user, so it still
// counts as alive.
bool processAlive(std::int64_t pid) {
  // Values outside 1..INT_MAX are refused before the cast, which could otherwise wrap or reach 0
  // and -1, values kill treats as process groups.
  if (pid < 1 || pid > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

// Splits on LF only: a final LF yields no empty last line, but empty lines in between are kept.
// Example: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The name must be longer than the suffix, so a file named just ".ips" does not match.
bool hasReportSuffix(const std::string& name) {
  for (const std::string suffix : {".ips", ".crash", ".hang", ".spin"}) {
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

// Accepts a bracketed "[1234]" or a "pid" key followed by blanks, tabs or colons and then digits.
// from_chars reads the whole number, so pid 12 does not match "pid": 123.
bool mentionsPid(const std::string& head, std::int64_t pid) {
  std::string bracketed = "[";
  bracketed += std::to_string(pid);
  bracketed += ']';
  if (head.find(bracketed) != std::string::npos) return true;
  const std::string key = "\"pid\"";
  for (std::size_t at = head.find(key); at != std::string::npos; at = head.find(key, at + 1)) {
    std::size_t p = at + key.size();
    while (p < head.size() && (head[p] == ' ' || head[p] == '\t' || head[p] == ':')) ++p;
    // A key not followed by a digit, such as one with a string value, is passed over and the
    // search resumes one character later.
    if (p >= head.size() || head[p] < '0' || head[p] > '9') continue;
    std::int64_t value = 0;
    const auto [next, error] = std::from_chars(head.data() + p, head.data() + head.size(), value);
    (void)next;
    if (error == std::errc() && value == pid) return true;
  }
  return false;
}

struct OsReport {
  std::string name;
  std::string folder;
};

// The system's own report of that process: the newest matching file, the
// last one met among equal times.
OsReport findOsReport(const std::vector<std::string>& folders, std::int64_t pid, std::int64_t runStart) {
  OsReport chosen;
  // A file last modified more than 120 seconds before the run's start cannot be its report.
  const std::int64_t earliest = runStart - 120;
  std::int64_t best = 0;
  for (const std::string& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (!hasReportSuffix(name)) continue;
      struct stat info;
      if (::stat((folder + name).c_str(), &info) != 0) continue;
      const std::int64_t modified = static_cast<std::int64_t>(info.st_mtime);
      // best only rises, so a later file with an equal time replaces the earlier one, and an older
      // file is skipped before its head is read.
      if (modified < earliest || modified < best) continue;
      // Only the first 16384 bytes are searched for the pid.
      if (!mentionsPid(readFileHead(folder + name, 16384), pid)) continue;
      chosen = OsReport{name, folder};
      best = modified;
    }
    ::closedir(dir);
  }
  return chosen;
}

// Appends a comma-led member, so out must already hold at least one member; neither key nor value
// is escaped here.
void quoted(std::string& out, const std::string& key, const std::string& value) {
  out += ",\"" + key + "\":\"" + value + "\"";
}

void number(std::string& out, const std::string& key, std::int64_t value) {
  out += ",\"" + key + "\":" + std::to_string(value);
}

// Callback for the host's end notice; its text becomes a crumb on the service, and null is
// ignored.
void onHostQuit(const char* text) {
  if (text != nullptr) serviceInstance().addCrumb(text);
}

}  // namespace

CrashContext currentCrashContext() {
  return CrashContext{serviceNow(), z27lic::bootTime(), z27lic::diagnosticReportFolders()};
}

bool runMayBeAlive(std::int64_t pid, std::int64_t beat, std::int64_t bootTime) {
  // A beat before a known boot time means the run died in an earlier boot, even if its pid is now
  // reused. Example: bootTime 1000 and beat 900 give false without probing the pid.
  if (bootTime > 0 && beat < bootTime) return false;
  return processAlive(pid);
}

std::string composeCrashReport(const std::string& fingerprint, const std::string& runText, std::int64_t pid,
                               const std::string& dataDir, const CrashContext& context) {
  // Each field comes from a "key value" line of the run file; a missing key gives an empty string
  // or 0. The version is cut to 16 bytes on a UTF-8 boundary.
  const std::string version = utf8Head(findKeyLine(runText, "ver"), 16);
  const std::string device = findKeyLine(runText, "dev");
  const std::int64_t start = leadingInteger(findKeyLine(runText, "start"));
  const std::int64_t beat = leadingInteger(findKeyLine(runText, "beat"));
  const std::int32_t instances = leadingInteger32(findKeyLine(runText, "n"));
  const std::int32_t frozen = leadingInteger32(findKeyLine(runText, "nf"));

  std::string states;
  std::string crumbs;
  std::vector<std::string> stateKeys;
  for (const std::string& line : splitLines(runText)) {
    // State lines are "s name value". At most 12 distinct keys are kept, and a line without a
    // second blank is skipped.
    if (line.compare(0, 2, "s ") == 0 && stateKeys.size() < 12) {
      const std::size_t blank = line.find(' ', 2);
      if (blank == std::string::npos) continue;
      // Names of a damaged file can repeat, or meet once escaped; a strict
      // JSON reader refuses an object with a key twice, so the first stays.
      const std::string key = "s_" + jsonEscape(line.substr(2, blank - 2));
      if (std::find(stateKeys.begin(), stateKeys.end(), key) != stateKeys.end()) continue;
      quoted(states, key, jsonEscape(utf8Head(line.substr(blank + 1), 300)));
      stateKeys.push_back(key);
    } else if (line.compare(0, 2, "c ") == 0) {
      const std::size_t blank = line.find(' ', 2);
      if (blank == std::string::npos) continue;
      if (!crumbs.empty()) crumbs += "; ";
      // Crumb lines are "c time text", and each time is shown relative to the last beat. Example:
      // a crumb at 1005 with beat 1010 becomes "-5s text". The time is parsed from substr(2).
      crumbs += std::to_string(leadingInteger(line.substr(2)) - beat) + "s " + line.substr(blank + 1);
    }
  }
  // Keeps the last 500 bytes, that is the newest crumbs, with the cut moved onto a UTF-8 boundary.
  crumbs = utf8Tail(crumbs, 500);

  std::string exceptions;
  // Each line of the exception file starts with an epoch time written by the signal handler; it is
  // rewritten relative to the beat like the crumbs.
  const std::string exceptionText = readWholeFile(dataDir + "exc-" + std::to_string(pid) + ".txt", kTextFileLimit);
  for (const std::string& line : splitLines(exceptionText)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    if (!exceptions.empty()) exceptions += "; ";
    exceptions += std::to_string(leadingInteger(line) - beat) + "s " + line.substr(blank + 1);
  }
  // Unlike the crumbs, the first 590 bytes are kept, so the earliest signals remain.
  exceptions = utf8Head(exceptions, 590);

  const OsReport osReport = findOsReport(context.reportFolders, pid, start);
  std::string osLog;
  // One byte past the limit is read so utf8Head can see whether the cut at 262144 falls inside a
  // character and step back.
  if (!osReport.name.empty()) osLog = utf8Head(readFileHead(osReport.folder + osReport.name, 262144 + 1), 262144);

  // jsonBodyOpen supplies the opening brace and the first member, which the comma-led helpers rely
  // on. Fingerprint, kind, version and device come first, then an info object with the numbers,
  // states, crumbs, exceptions and boot time, and then the optional oslog.
  std::string report = jsonBodyOpen();
  quoted(report, "fp", fingerprint);
  quoted(report, "kind", "crash");
  quoted(report, "ver", jsonEscape(version));
  quoted(report, "dev", jsonEscape(device));
  // Written by hand because start opens the info object and so takes no leading comma of its own.
  report += ",\"info\":{\"start\":" + std::to_string(start);
  number(report, "beat", beat);
  number(report, "found", context.now);
  number(report, "n", instances);
  number(report, "nf", frozen);
  report += states;
  quoted(report, "crumbs", jsonEscape(crumbs));
  if (!exceptions.empty()) quoted(report, "exc", jsonEscape(exceptions));
  number(report, "boot", context.bootTime);
  if (!osReport.name.empty()) quoted(report, "osfile", jsonEscape(osReport.name));
  report += "}";
  if (!osLog.empty()) quoted(report, "oslog", jsonEscape(osLog));
  report += "}";
  return report;
}

void scanDeadRuns(const ServiceState& service, const std::string& dataDir, std::int64_t selfPid,
                  const CrashContext& context) {
  for (const std::string& name : listFilesWithPrefix(dataDir, "run-")) {
    const std::string path = dataDir + name;
    const std::string text = readWholeFile(path, kTextFileLimit);
    const std::int64_t pid = leadingInteger(findKeyLine(text, "pid"));
    const std::int64_t beat = leadingInteger(findKeyLine(text, "beat"));
    // A file with our own id is ours to overwrite, unless it predates this boot.
    const bool beforeBoot = context.bootTime > 0 && beat < context.bootTime;
    // Our pid with a beat from this boot is the current run. Our pid with a beat from an earlier
    // boot is a dead run whose pid was reused.
    if (pid == selfPid && !beforeBoot) continue;
    if (pid != selfPid && runMayBeAlive(pid, beat, context.bootTime)) continue;
    const std::int32_t instances = leadingInteger32(findKeyLine(text, "n"));
    // A run with no instances, or an empty file, is removed without a report.
    if (instances > 0 && !text.empty())
      spoolReport(dataDir, composeCrashReport(service.fingerprint, text, pid, dataDir, context));
    std::remove(path.c_str());
    std::remove((dataDir + "exc-" + std::to_string(pid) + ".txt").c_str());
  }
  // Exception files left behind without a run file are removed once their pid is gone. A name with
  // no number after "exc-" parses as 0, which processAlive treats as dead.
  for (const std::string& name : listFilesWithPrefix(dataDir, "exc-")) {
    const std::int64_t pid = leadingInteger(name.substr(4));
    if (pid == selfPid || processAlive(pid)) continue;
    std::remove((dataDir + name).c_str());
  }
}

void startupCrashScan(ServiceState& service) {
  const std::string dir = dataDirectory();
  if (dir.empty()) return;
  const std::int64_t self = static_cast<std::int64_t>(getpid());
  scanDeadRuns(service, dir, self, currentCrashContext());
  spoolHelloOnce(service, dir);

  const std::string pidText = std::to_string(self);
  service.startTime = serviceNow();
  // Copied into a process-wide string because the exit handler removes the file without reaching
  // the service object.
  service.runFilePath = dir + "run-" + pidText + ".txt";
  runFileCopyPath = service.runFilePath;
  // The exit handler takes this lock, so a run-file write in progress finishes before the file is
  // removed.
  exitRunLock.store(&service.runFileWriter.turn());
  registerExitCleanupOnce();

  // Crash capture is set up once per process, whatever creates the service.
  if (exceptionFd.load() < 0) {
    const std::string excPath = dir + "exc-" + pidText + ".txt";
    locateModule();
    // A leftover file with this pid is removed first because the open below uses O_EXCL and would
    // fail on it; O_NOFOLLOW refuses a link at the name.
    std::remove(excPath.c_str());
    const int fd = ::open(excPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Handlers are installed only once the file is open, since the handler writes nowhere else.
    if (fd >= 0) {
      exceptionFilePath = excPath;
      exceptionFd.store(fd);
      installCrashHandlers();
    }
  }
  z27lic::watchHostEnd(onHostQuit);
  service.writeRunFile();
  if (!startReportUpload(dir, service)) service.addCrumb("upload thread failed");
}

}  // namespace svc
