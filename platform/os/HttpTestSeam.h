#pragma once
// Test-only controls of the HTTPS client. Only test code calls these; no
// environment variable or file reaches them.
#include <string>

namespace z27lic::testing {

// Where a test may hold a calling thread, to line it up with process exit.
enum class HoldPoint {
  awaitingAnswer,  // inside the transfer, the request sent, at each of its progress reports
  callLeft,        // after the call has left the calls that exit waits for
};
using HoldHook = void (*)(HoldPoint);

struct HttpTestOptions {
  std::string caFile;            // extra trust anchor (the fixture's certificate); empty: system store
  long requestTimeoutMs = 15000; // connect and idle limit of one request
  long overallTimeoutMs = 20000; // the whole call
  HoldHook hold = nullptr;       // called on the calling thread at each HoldPoint
};

void setHttpTestOptions(const HttpTestOptions& options);
void clearHttpTestOptions();

}  // namespace z27lic::testing
