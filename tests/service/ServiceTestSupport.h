#pragma once
// Shared helpers of the service tests: temporary homes, a settable clock,
// child processes, the local HTTPS server and a strict JSON check.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ServiceState.h"

namespace svctest {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Points HOME at a fresh folder for the scope; dataDir() is the service's folder in it.
class HomeScope {
 public:
  HomeScope();
  ~HomeScope();
  const std::string& home() const { return home_.path(); }
  std::string dataDir() const;

 private:
  TempDir home_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// The service's clock while set; every decision reads it.
class FakeClock {
 public:
  explicit FakeClock(std::int64_t start);
  ~FakeClock();
  void set(std::int64_t now);
  void advance(std::int64_t seconds);
  std::int64_t now() const;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
std::vector<std::string> filesWithPrefix(const std::string& dir, const std::string& prefix);

// A service for a test, never freed, like the real one: a thread it started
// may outlive the test. The sanitizer tree's leak check is told so by name.
ServiceState* immortalService(ServiceStart start = ServiceStart::bare);

// A test with its own home, the clock at a fixed time and a service that has
// its identity and update cache but no threads.
class BareServiceTest : public ::testing::Test {
 protected:
  HomeScope home;
  FakeClock clock{1'800'000'000};
  ServiceState* service = immortalService();
};

struct ChildResult {
  bool signalled = false;
  int signal = 0;
  int exitCode = -1;
  bool hung = false;             // still running at the watchdog's limit, then killed
  std::uint64_t bytesRead = 0;   // by all of the child's reads, files and sockets alike
};

// Runs program with args and HOME set to home; waits for it, but no longer
// than the watchdog's generous limit, so a child that hangs fails its test.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                     std::chrono::seconds watchdog = std::chrono::seconds(120));

// True when every file is one strict JSON value in valid UTF-8.
bool strictJson(const std::vector<std::string>& paths);

struct RecordedRequest {
  std::string requestLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The local HTTPS server (https_fixture.py); stops when this object ends.
class HttpsFixture {
 public:
  HttpsFixture();
  ~HttpsFixture();
  HttpsFixture(const HttpsFixture&) = delete;
  HttpsFixture& operator=(const HttpsFixture&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string caFile() const { return work_.path() + "/cert.pem"; }
  // One of the fixture's commands: "reply 200 {...}", "big 200 70000", "silent", "stall",
  // "redirect 302 URL", or "on /path " before any of them for that path alone.
  void command(const std::string& line);
  std::vector<RecordedRequest> requests() const;

 private:
  TempDir work_;
  pid_t pid_ = -1;
  int toServer_ = -1;
  int fromServer_ = -1;
  int port_ = 0;
  std::string readLine();
};

// A loopback port with nothing listening on it.
std::string refusedHost();

// Routes the service's HTTPS calls to the fixture with short limits; undone at the end.
class HttpScope {
 public:
  HttpScope(const std::string& host, const std::string& caFile, long requestMs = 1000, long overallMs = 2000);
  ~HttpScope();
};

}  // namespace svctest
