#include "ServiceRuntime.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "ServiceSettings.h"
#include "ServiceTestSeams.h"

namespace svc {
namespace {
std::atomic<std::int64_t (*)()> clockOverride{nullptr};
std::atomic<long long> heartbeatMs{10000};
std::atomic<bool> refuseThreads{false};
std::mutex hostMutex;
// Never destroyed: a worker thread may still ask for the host during exit.
// Made on first use, so that loading the module makes nothing.
std::string& hostOverride() {
  static std::string* host = new std::string;
  return *host;
}
}  // namespace

std::int64_t serviceNow() {
  if (auto* now = clockOverride.load()) return now();
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string reportHost() {
  std::lock_guard<std::mutex> lock(hostMutex);
  return hostOverride().empty() ? std::string(settings::reportHost) : hostOverride();
}

std::chrono::milliseconds heartbeatInterval() { return std::chrono::milliseconds(heartbeatMs.load()); }

bool threadStartsRefused() { return refuseThreads.load(); }

namespace testing {
void setClock(std::int64_t (*now)()) { clockOverride.store(now); }
void setReportHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(hostMutex);
  hostOverride() = host;
}
void setHeartbeatInterval(std::chrono::milliseconds interval) { heartbeatMs.store(interval.count()); }
void setThreadStartFailure(bool fail) { refuseThreads.store(fail); }
}  // namespace testing

}  // namespace svc
