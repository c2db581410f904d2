#include "ServiceState.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "CrashCapture.h"
#include "CrashReport.h"
#include "DataFiles.h"
#include "DeviceInfo.h"
#include "HttpClient.h"
#include "ServiceRuntime.h"
#include "ServiceSettings.h"

namespace {

// Keeps the module that holds the service loaded for the rest of the process,
// so detached threads and the signal handler never outlive their code. When
// the service is linked into the program itself there is nothing to pin.
void pinModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&pinModule), &info) == 0 || info.dli_fname == nullptr) return;
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
}

bool isScaleCrumb(const std::string& text) {
  return text.size() >= 4 && text.compare(0, 3, "ui ") == 0 && text.back() == 'x';
}

}  // namespace

const char* versionString() { return "1.1.8"; }

ServiceState::ServiceState(ServiceStart start) {
  // Nothing may escape: once a thread holds this object, it must never be freed.
  try {
    fingerprint = z27lic::deviceFingerprint(svc::settings::fingerprintKey);
    deviceDescription = svc::flattenLine(z27lic::deviceInfo());
    {
      std::lock_guard<std::mutex> lock(serviceLock);
      readUpdateCache();
    }
    if (start == ServiceStart::bare) return;
    z27lic::httpGlobalInit();  // here, never racing a worker thread or process exit
    svc::startupCrashScan(*this);
    startHeartbeat();
    serviceTick();
  } catch (...) {
  }
}

ServiceState& serviceInstance() {
  static ServiceState* const instance = [] {
    pinModule();
    return new ServiceState(ServiceStart::full);
  }();
  return *instance;
}

void ServiceState::serviceTick() {
  if (svc::processExiting.load()) return;
  const std::int64_t now = svc::serviceNow();
  const std::int64_t last = lastTick.load();
  if (now - last >= 0 && now - last < 30) return;
  lastTick.exchange(now);
  bool started = true, recorded = false;
  {
    std::lock_guard<std::mutex> lock(serviceLock);
    const std::int64_t before = lastCheck;
    started = startUpdateCheckIfDue(now);
    recorded = lastCheck != before;
  }
  // The new check time is recorded after serviceLock is let go, and without a
  // sync: this is the host's main thread at every idle tick.
  if (recorded) writeUpdateCache(svc::Durability::unsynced);
  if (!started) addCrumb("update thread failed");
}

std::string ServiceState::runFileText(std::int64_t beat) const {
  char head[256];
  std::snprintf(head, sizeof head, "run 2\npid %ld\nstart %lld\nbeat %lld\nn %d\nnf %d\nver 1.1.8\n",
                static_cast<long>(getpid()), static_cast<long long>(startTime), static_cast<long long>(beat),
                static_cast<int>(instanceCount), 0);
  std::string text = head;
  text += "dev " + deviceDescription + "\n";
  for (const StateEntry& entry : stateEntries) text += "s " + entry.name + " " + entry.value + "\n";
  for (const Crumb& crumb : crumbs) text += "c " + std::to_string(crumb.time) + " " + crumb.text + "\n";
  return text;
}

void ServiceState::writeRunFile() {
  // The run file is rewritten at every beat and replaced whole, and a crash
  // leaves the last one written: it is never synced, so no caller waits on a disk.
  runFileWriter.write(
      [this](std::string& path, std::string& text) {
        std::lock_guard<std::mutex> lock(runLock);
        if (svc::processExiting.load() || runFilePath.empty()) return false;
        const std::int64_t now = svc::serviceNow();
        path = runFilePath;
        text = runFileText(now);
        // A failed write is not retried early; the next beat or change tries again.
        lastBeat = now;
        runDirty = false;
        return true;
      },
      svc::Durability::unsynced);
}

void ServiceState::noteInstanceOpened() {
  {
    std::lock_guard<std::mutex> lock(runLock);
    ++instanceCount;
  }
  writeRunFile();
}

void ServiceState::noteInstanceClosed() {
  {
    std::lock_guard<std::mutex> lock(runLock);
    if (instanceCount > 0) --instanceCount;
  }
  writeRunFile();
}

void ServiceState::addCrumb(const std::string& text) {
  if (text.empty()) return;
  const std::string crumb = svc::flattenLine(svc::utf8Head(text, 80));
  {
    std::lock_guard<std::mutex> lock(runLock);
    const std::int64_t now = svc::serviceNow();
    if (!crumbs.empty()) {
      Crumb& newest = crumbs.back();
      if (newest.text == crumb) {
        newest.time = now;
        runDirty = true;
        return;
      }
      // A run of scale changes ("ui 1.25x", "ui 1.50x") keeps only the last.
      if (isScaleCrumb(crumb) && isScaleCrumb(newest.text)) {
        newest = Crumb{now, crumb};
        runDirty = true;
        return;
      }
    }
    crumbs.push_back(Crumb{now, crumb});
    while (crumbs.size() > 10) crumbs.erase(crumbs.begin());
  }
  writeRunFile();
}

void ServiceState::setState(const std::string& name, const std::string& value) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(runLock);
  const std::string stored = svc::flattenLine(svc::utf8Head(value, 300));
  for (StateEntry& entry : stateEntries) {
    if (entry.name != name) continue;
    if (entry.value != stored) {
      entry.value = stored;
      runDirty = true;
    }
    return;
  }
  if (stateEntries.size() < 12) {
    stateEntries.push_back(StateEntry{name, stored});
    runDirty = true;
  }
}

void ServiceState::heartbeatOnce() {
  if (svc::processExiting.load()) return;
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(runLock);
    const std::int64_t sinceBeat = svc::serviceNow() - lastBeat;
    due = runDirty || sinceBeat < 0 || sinceBeat >= 30;
  }
  if (due) writeRunFile();
  serviceTick();
}

void ServiceState::startHeartbeat() {
  ServiceState* self = this;
  const bool started = svc::startDetachedThread([self] {
    while (!svc::processExiting.load()) {
      std::this_thread::sleep_for(svc::heartbeatInterval());
      self->heartbeatOnce();
    }
  });
  if (!started) addCrumb("heartbeat thread failed");
}
