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
// first post that got no answer. An entry that is not a regular file is left
// alone, a file that is not one JSON object is removed; either is never sent,
// and is noted as a breadcrumb of notes when given.
void reportUploadPass(const std::string& dataDir, ServiceState* notes = nullptr);

// reportUploadPass on a detached thread; false when the thread could not start.
bool startReportUpload(const std::string& dataDir, ServiceState& notes);

}  // namespace svc
