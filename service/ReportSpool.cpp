#include "ReportSpool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "DataFiles.h"
#include "HttpClient.h"
#include "ServiceRuntime.h"
#include "ServiceState.h"

namespace svc {
namespace {

const char kUserAgent[] = "VEXLOEQ (Linux)";

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Spooling is part of the start-up pass, on the host's main thread while it
// makes the first instance: it never waits for the disk. A report a power cut
// took is dropped as damaged by the next upload pass.
constexpr Durability kStartupWrites = Durability::unsynced;

std::string helloMarkerName() { return std::string("hello-") + versionString() + ".ok"; }

}  // namespace

void spoolReport(const std::string& dataDir, const std::string& report) {
  std::vector<std::string> names = listFilesWithPrefix(dataDir, "rep-");
  std::size_t pruned = 0;
  while (names.size() - pruned > 7) std::remove((dataDir + names[pruned++]).c_str());

  char base[64];
  std::snprintf(base, sizeof base, "rep-%lld-%ld", static_cast<long long>(serviceNow()), static_cast<long>(getpid()));
  // Two reports spooled in the same second by one process keep separate files;
  // "_" sorts after "." so the later one stays later.
  std::string name = std::string(base) + ".json";
  for (int n = 1; exists(dataDir + name) && n < 1000; ++n) name = std::string(base) + "_" + std::to_string(n) + ".json";
  writeFileAtomically(dataDir + name, report, 0600, kStartupWrites);
}

std::string composeHelloReport(const std::string& fingerprint, const std::string& deviceDescription) {
  return jsonBodyOpen() + ",\"fp\":\"" + fingerprint + "\",\"kind\":\"hello\",\"ver\":\"" + versionString() +
         "\",\"dev\":\"" + jsonEscape(deviceDescription) + "\",\"info\":{}}";
}

void spoolHelloOnce(const ServiceState& service, const std::string& dataDir) {
  const std::string marker = dataDir + helloMarkerName();
  if (!readWholeFile(marker, kTextFileLimit).empty()) return;
  // The marker goes first: a version that cannot record it never says hello.
  if (!writeFileAtomically(marker, "1\n", 0600, kStartupWrites)) return;
  spoolReport(dataDir, composeHelloReport(service.fingerprint, service.deviceDescription));
}

void reportUploadPass(const std::string& dataDir, ServiceState* notes) {
  const auto note = [notes](const char* crumb) {
    if (notes != nullptr) notes->addCrumb(crumb);
  };
  const std::string host = reportHost();
  for (const std::string& name : listFilesWithPrefix(dataDir, "rep-")) {
    const std::string path = dataDir + name;
    // Only what the service itself could have written goes out: never what a
    // link points to, and never bytes that are not one JSON object.
    if (!isRegularFile(path)) {
      note("report skipped");
      continue;
    }
    const std::string report = readWholeFile(path, kReportFileLimit);
    if (!isJsonObjectText(report)) {
      std::remove(path.c_str());
      note("report dropped");
      continue;
    }
    const z27lic::HttpResult result = z27lic::httpPostJson(host, "/v1/report", report, kUserAgent);
    if (result.status == 0) return;  // unreachable: everything waits for the next process
    std::remove(path.c_str());
  }
}

bool startReportUpload(const std::string& dataDir, ServiceState& notes) {
  ServiceState* service = &notes;
  return startDetachedThread([dir = dataDir, service] { reportUploadPass(dir, service); });
}

}  // namespace svc
