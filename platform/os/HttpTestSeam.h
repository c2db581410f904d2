#pragma once
// Test-only controls of the HTTPS client. Only test code calls these; no
// environment variable or file reaches them.
#include <string>

namespace z27lic::testing {

struct HttpTestOptions {
  std::string caFile;            // extra trust anchor (the fixture's certificate); empty: system store
  long requestTimeoutMs = 15000; // connect and idle limit of one request
  long overallTimeoutMs = 20000; // the whole call
};

void setHttpTestOptions(const HttpTestOptions& options);
void clearHttpTestOptions();

}  // namespace z27lic::testing
