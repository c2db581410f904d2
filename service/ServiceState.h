#pragma once
// The process-wide diagnostics and update service: run file, breadcrumbs and
// state entries, crash capture, report upload and the update check.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DataFiles.h"
#include "NewestWriter.h"

struct Crumb {
  std::int64_t time = 0;
  std::string text;  // at most 80 bytes, no CR or LF
};

struct StateEntry {
  std::string name;
  std::string value;  // at most 300 bytes, no CR or LF
};

// What the update panel shows; all empty when there is nothing to announce.
struct StatusSnapshot {
  std::string noticeVersion;
  std::string noticeUrl;
  std::string noticeNotes;
};

enum class ServiceStart {
  full,  // crash scan, run file, signal capture, upload, heartbeat, first tick
  bare,  // identity and update cache only (for tests that drive the parts)
};

class ServiceState {
 public:
  explicit ServiceState(ServiceStart start = ServiceStart::full);
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  // Used by the plug-in.
  void noteInstanceOpened();
  void noteInstanceClosed();
  void addCrumb(const std::string& text);
  void setState(const std::string& name, const std::string& value);
  void serviceTick();
  StatusSnapshot statusSnapshot();
  void snoozeUpdate(int days);

  // Run monitor. No lock of the service is ever held across a file write:
  // the text is made under its lock and written after it is let go.
  std::string runFileText(std::int64_t beat) const;  // caller holds runLock
  void writeRunFile();    // caller does not hold runLock
  void heartbeatOnce();   // one wake of the heartbeat thread
  void startHeartbeat();  // the thread; a refused start leaves a breadcrumb

  // Update check. readUpdateCache, updateCacheText and startUpdateCheckIfDue
  // expect serviceLock to be held; writeUpdateCache takes it itself.
  void readUpdateCache();
  std::string updateCacheText() const;
  bool writeUpdateCache(svc::Durability durability);
  bool startUpdateCheckIfDue(std::int64_t now);  // false when its thread could not start
  void finishUpdateCheck(int status, const std::string& body);
  std::string updateRequestBody() const;
  void runUpdateCheck(const std::string& body);  // the worker: request, then finishUpdateCheck

  std::mutex serviceLock;
  std::string fingerprint;
  std::string deviceDescription;
  std::atomic<std::int64_t> lastTick{0};

  std::mutex runLock;
  std::string runFilePath;
  std::vector<Crumb> crumbs;
  std::vector<StateEntry> stateEntries;
  bool runDirty = false;
  std::int64_t lastBeat = 0;
  std::int32_t instanceCount = 0;
  std::int64_t startTime = 0;

  std::string updateVersion;
  std::string updateUrl;
  std::string updateNotes;
  std::string snoozedVersion;
  std::int64_t lastCheck = 0;
  std::int64_t snoozeUntil = 0;
  std::atomic<bool> updateInFlight{false};

  svc::NewestWriter runFileWriter;
  svc::NewestWriter updateCacheWriter;
};

// The one service of this process, created on first use and never destroyed.
ServiceState& serviceInstance();

// The running version, "1.1.8".
const char* versionString();
