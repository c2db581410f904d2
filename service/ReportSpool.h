#pragma once
// The report spool in the data folder, its upload, and the hello report.
#include <string>

class ServiceState;

namespace svc {

// Keeps at most eight reports: prunes the oldest, then writes this one.
void spoolReport(const std::string& dataDir, const std::string& report);

std::string composeHelloReport(const std::string& fingerprint, const std::string& deviceDescription);

// Spools the hello report once per version (the marker file records it).
void spoolHelloOnce(const ServiceState& service, const std::string& dataDir);

// Posts the spool oldest first; removes what the server answered, stops at the
// first post that got no answer.
void reportUploadPass(const std::string& dataDir);

// reportUploadPass on a detached thread; false when the thread could not start.
bool startReportUpload(const std::string& dataDir);

}  // namespace svc
