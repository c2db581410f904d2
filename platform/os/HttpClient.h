#pragma once
// One blocking HTTPS POST of a JSON body, for the service's worker threads.
#include <string>

namespace z27lic {

struct HttpResult {
  int status = 0;      // HTTP status; 0 when no complete response arrived
  std::string body;    // empty when absent or longer than the cap
  std::string error;   // transport error text, "timed out", or empty
};

// Sets up the HTTPS library for the process. Call it on the thread that
// starts the workers, before they run; httpPostJson calls it too.
void httpGlobalInit();

// host is "name" or "name:port"; path begins with "/". Certificate
// verification is always on and only the https scheme is used. Up to five
// redirects (301, 302, 307, 308) to https addresses are followed with the same
// POST; one that cannot be followed gives status 0 and its reason. Blocks for
// at most the overall wait (20 s).
HttpResult httpPostJson(const std::string& host, const std::string& path,
                        const std::string& body, const std::string& userAgent);

}  // namespace z27lic
