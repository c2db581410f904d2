#pragma once
// Controls that only test code calls. Nothing in a user's environment or files
// reaches them.
#include <chrono>
#include <cstdint>
#include <string>

namespace svc::testing {

// Replaces time() for every decision of the service; null restores it.
void setClock(std::int64_t (*now)());
// Sends reports and update requests to this "host:port"; "" restores the setting.
void setReportHost(const std::string& host);
// Shortens the heartbeat's sleep.
void setHeartbeatInterval(std::chrono::milliseconds interval);
// Makes every later thread start of the service fail, as when the system refuses.
void setThreadStartFailure(bool fail);
// Clears the process-exit flag after a test ran the exit handler.
void resetProcessExit();

}  // namespace svc::testing
