#include "HttpClient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <mutex>

#include "HttpTestSeam.h"

namespace z27lic {
namespace {

constexpr std::size_t kBodyCap = 65536;
constexpr int kMaxRedirects = 5;

std::mutex optionsMutex;
testing::HttpTestOptions activeOptions;

testing::HttpTestOptions currentOptions() {
  std::lock_guard<std::mutex> lock(optionsMutex);
  return activeOptions;
}

struct BodySink {
  std::string body;
  bool overflow = false;
};

// Keeps reading past the cap so the response completes, but keeps nothing.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  if (!sink->overflow) {
    if (sink->body.size() + length > kBodyCap) {
      sink->overflow = true;
      std::string().swap(sink->body);
    } else {
      sink->body.append(data, length);
    }
  }
  return length;
}

// A host setting is a name or address with an optional port, nothing that
// could change the shape of the address (no user part, path or query).
bool plainHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

bool plainPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (unsigned char c : path)
    if (c <= 0x20 || c >= 0x7f || c == '#' || c == '?' || c == '\\') return false;
  return true;
}

// The moves a client follows; any other status is the answer.
bool followedRedirect(long status) { return status == 301 || status == 302 || status == 307 || status == 308; }

bool httpsAddress(const char* url) {
  const char* scheme = "https://";
  for (std::size_t i = 0; scheme[i] != '\0'; ++i)
    if (url[i] == '\0' || (url[i] | 0x20) != scheme[i]) return false;
  return true;
}

// A peer that closes early must not kill the host with SIGPIPE: block it on
// this thread for the call and swallow one that arrived meanwhile.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!alreadyPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        sigtimedwait(&pipeSet_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipeSet_{};
  sigset_t previous_{};
  bool alreadyPending_ = false;
};

// Calls in flight, so that process exit can wait for them: where the TLS
// library tears itself down at exit (a host set it up so), a transfer still
// running then could crash the host. Never destroyed, because a late worker
// may still touch them; made by the first call, so a module that is loaded
// and unloaded without one (a host's plug-in scan) leaves nothing behind.
struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  int calls = 0;
};
InFlight& inFlight() {
  static InFlight* calls = new InFlight;
  return *calls;
}
std::atomic<bool> exiting{false};

// Runs before the TLS library's own exit clean-up, where a host that set the
// library up before us has it (registered earlier, so later in the list):
// running transfers are told to stop, and exit waits a bounded time for them.
void stopTransfersAtExit() {
  exiting.store(true);
  InFlight& calls = inFlight();
  std::unique_lock<std::mutex> lock(calls.mutex);
  calls.idle.wait_for(lock, std::chrono::seconds(2), [&calls] { return calls.calls == 0; });
}

int abortWhenExiting(void* user, curl_off_t, curl_off_t, curl_off_t sendTotal, curl_off_t sent) {
  const auto* options = static_cast<const testing::HttpTestOptions*>(user);
  if (options->hold != nullptr && sendTotal > 0 && sent == sendTotal) options->hold(testing::HoldPoint::awaitingAnswer);
  return exiting.load() ? 1 : 0;
}

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without the TLS library's exit clean-up: it would free what a transfer
    // that exit gave up waiting for still uses. The process's end returns the
    // memory anyway. A host that set the library up earlier keeps its own choice.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::atexit(stopTransfersAtExit);
  });
}

class InFlightCall {
 public:
  InFlightCall() {
    std::lock_guard<std::mutex> lock(inFlight().mutex);
    ++inFlight().calls;
  }
  ~InFlightCall() {
    std::lock_guard<std::mutex> lock(inFlight().mutex);
    --inFlight().calls;
    inFlight().idle.notify_all();
  }
  InFlightCall(const InFlightCall&) = delete;
  InFlightCall& operator=(const InFlightCall&) = delete;
};

// The TLS library's state for this thread (its random generators and error
// queue) goes when the transfer ends, while exit still waits for the call.
// Left to the thread's end, it would be freed after exit stopped waiting,
// perhaps at the moment the library's exit clean-up frees it too.
class ThreadTlsState {
 public:
  ThreadTlsState() = default;
  ~ThreadTlsState() { OPENSSL_thread_stop(); }
  ThreadTlsState(const ThreadTlsState&) = delete;
  ThreadTlsState& operator=(const ThreadTlsState&) = delete;
};

}  // namespace

namespace testing {
void setHttpTestOptions(const HttpTestOptions& options) {
  std::lock_guard<std::mutex> lock(optionsMutex);
  activeOptions = options;
}
void clearHttpTestOptions() {
  std::lock_guard<std::mutex> lock(optionsMutex);
  activeOptions = HttpTestOptions{};
}
}  // namespace testing

void httpGlobalInit() { initialiseOnce(); }

namespace {

HttpResult post(const std::string& host, const std::string& path, const std::string& body,
                const std::string& userAgent, const testing::HttpTestOptions& options) {
  HttpResult result;
  SigpipeGuard sigpipeGuard;

  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.error = "no transfer handle";
    return result;
  }
  std::string userAgentHeader = "User-Agent: " + userAgent;
  for (char& c : userAgentHeader)
    if (c == '\r' || c == '\n') c = ' ';
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, userAgentHeader.c_str());
  headers = curl_slist_append(headers, "Expect:");

  const std::string url = "https://" + host + path;
  char errorText[CURL_ERROR_SIZE] = {0};
  BodySink sink;
  const long idleSeconds = options.requestTimeoutMs >= 2000 ? options.requestTimeoutMs / 1000 : 1;

  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed below, by our own rules.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.requestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenExiting);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &options);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // No cookies, cache or credentials are kept: each call has its own handle.

  const auto started = std::chrono::steady_clock::now();
  const auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  // A server that moved is followed, the POST and its body with it, up to
  // kMaxRedirects times and only to https addresses, under the same TLS rules
  // and the one overall limit. A move that is not followed gives no answer:
  // what was sent counts as delivered only when the last server says so.
  std::string address = url;
  std::string refused;
  CURLcode code = CURLE_OK;
  long status = 0;
  for (int redirects = 0;; ++redirects) {
    sink = BodySink{};
    errorText[0] = '\0';
    const long left = options.overallTimeoutMs - static_cast<long>(elapsedMs());
    if (left <= 0) {
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, left);
    code = curl_easy_perform(curl);
    if (code != CURLE_OK) break;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const char* location = nullptr;
    if (!followedRedirect(status) || curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr)
      break;
    if (!httpsAddress(location)) {
      refused = "redirect to an address that is not https";
      break;
    }
    if (redirects == kMaxRedirects) {
      refused = "too many redirects";
      break;
    }
    address = location;
  }

  if (!refused.empty()) {
    result.error = refused;
  } else if (code == CURLE_OK) {
    result.status = static_cast<int>(status);
    if (!sink.overflow) result.body = std::move(sink.body);
  } else if (code == CURLE_OPERATION_TIMEDOUT && elapsedMs() >= options.overallTimeoutMs) {
    result.error = "timed out";
  } else {
    result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace

HttpResult httpPostJson(const std::string& host, const std::string& path, const std::string& body,
                        const std::string& userAgent) {
  HttpResult result;
  if (!plainHost(host) || !plainPath(path)) {
    result.error = "bad address";
    return result;
  }
  initialiseOnce();
  testing::HoldHook hold = nullptr;
  {
    InFlightCall inFlightCall;
    if (exiting.load()) {
      result.error = "process exiting";
      return result;
    }
    // Read while counted: exit waits for counted calls before it destroys the options.
    const testing::HttpTestOptions options = currentOptions();
    hold = options.hold;
    // A call refused at exit leaves the library alone: it may be in its exit clean-up by then.
    const ThreadTlsState threadTlsState;
    result = post(host, path, body, userAgent, options);
  }
  if (hold != nullptr) hold(testing::HoldPoint::callLeft);
  return result;
}

}  // namespace z27lic
