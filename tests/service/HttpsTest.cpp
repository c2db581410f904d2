/*
 * Drives the service's HTTPS client and the code built on it against a local HttpsFixture server.
 * Each test sets the server's behaviour with text commands and afterwards inspects the requests it
 * recorded. HttpScope gives the client that server's host and CA file, and in one test also a
 * per-request and an overall time limit. The tests cover status and body handling, redirect
 * following, failures that give status 0, the update check's request and stored reply, and the
 * upload pass that posts spooled rep- files and then deletes or keeps them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "DataFiles.h"
#include "HttpClient.h"
#include "ReportSpool.h"
#include "ServiceState.h"
#include "ServiceTestSeams.h"
#include "ServiceTestSupport.h"

using svctest::HomeScope;
using svctest::HttpScope;
using svctest::HttpsFixture;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so the timing checks are not upset if the wall clock is changed.
long millisSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Names are kept in the order the server recorded them, which the header-order checks rely on.
std::vector<std::string> headerNames(const svctest::RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  return names;
}

// Returns the first matching header; <absent> makes a missing header show up as a readable
// mismatch.
std::string header(const svctest::RecordedRequest& request, const std::string& name) {
  for (const auto& h : request.headers)
    if (h.first == name) return h.second;
  return "<absent>";
}

// Waits for the service's update thread to finish; a hung thread fails the test.
bool waitForUpdateCheck(ServiceState& service) {
  // Polls at most 1000 times at 10 ms each, about ten seconds. The flag is read again after the
  // loop because the last pass may have ended with it cleared.
  for (int i = 0; i < 1000 && service.updateInFlight.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !service.updateInFlight.load();
}

}  // namespace

// 65536 is the largest body kept, so a body of exactly that size arrives whole. error stays empty
// in every case, even for status 500 and for the dropped oversized body.
TEST(HttpsClient, AnswersFromTheServer) {
  HttpsFixture server;
  HttpScope scope(server.host(), server.caFile());
  struct Case {
    std::string command;
    int status;
    std::size_t bodySize;
  } cases[] = {
      {"reply 200 {\"ok\":true}", 200, 11},
      {"reply 500 oops", 500, 4},
      {"big 200 70000", 200, 0},  // over the cap: dropped, status kept
      {"big 200 65536", 200, 65536},
  };
  for (const Case& c : cases) {
    server.command(c.command);
    const z27lic::HttpResult result = z27lic::httpPostJson(server.host(), "/v1/report", "{}", "UA");
    EXPECT_EQ(result.status, c.status) << c.command << " " << result.error;
    EXPECT_EQ(result.body.size(), c.bodySize) << c.command;
    EXPECT_EQ(result.error, "") << c.command;
  }
}

// A server that moved is followed with the same POST, to https addresses only
// and at most five times; a move that cannot be followed is no answer.
TEST(HttpsClient, RedirectsToHttpsAreFollowedUpToFiveTimes) {
  // Each case gets its own server, so its recorded requests start empty. 301, 302, 307 and 308 are
  // followed, and a relative target is resolved against the same server. In the six case the
  // original request and five follows make six requests, and the sixth redirect is refused. A 303
  // is returned as the answer, and a move to http sends no further request.
  struct Case {
    const char* name;
    std::vector<std::string> commands;  // "BASE" stands for https://127.0.0.1:PORT
    int status;                         // 0: no answer
    std::vector<std::string> paths;     // what the server was asked, in order
    std::string error;
  } cases[] = {
      {"301", {"on /v1/report redirect 301 BASE/moved", "reply 200 {}"}, 200, {"/v1/report", "/moved"}, ""},
      {"302", {"on /v1/report redirect 302 BASE/moved", "reply 200 {}"}, 200, {"/v1/report", "/moved"}, ""},
      {"307", {"on /v1/report redirect 307 BASE/moved", "reply 200 {}"}, 200, {"/v1/report", "/moved"}, ""},
      {"308 relative", {"on /v1/report redirect 308 /moved", "reply 201 {}"}, 201, {"/v1/report", "/moved"}, ""},
      {"five",
       {"on /v1/report redirect 301 BASE/1", "on /1 redirect 302 BASE/2", "on /2 redirect 307 BASE/3",
        "on /3 redirect 308 BASE/4", "on /4 redirect 301 BASE/5", "reply 200 {}"},
       200,
       {"/v1/report", "/1", "/2", "/3", "/4", "/5"},
       ""},
      {"six", {"redirect 302 BASE/again"}, 0, {"/v1/report", "/again", "/again", "/again", "/again", "/again"},
       "too many redirects"},
      {"to http", {"on /v1/report redirect 301 http://127.0.0.1:9/plain", "reply 200 {}"}, 0, {"/v1/report"},
       "redirect to an address that is not https"},
      {"303 is an answer", {"on /v1/report redirect 303 BASE/moved", "reply 200 {}"}, 303, {"/v1/report"}, ""},
  };
  for (const Case& c : cases) {
    HttpsFixture server;
    HttpScope scope(server.host(), server.caFile());
    for (std::string command : c.commands) {
      if (const size_t at = command.find("BASE"); at != std::string::npos)
        command.replace(at, 4, "https://" + server.host());
      server.command(command);
    }
    const z27lic::HttpResult result = z27lic::httpPostJson(server.host(), "/v1/report", "{\"a\":1}", "UA");
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.error;
    EXPECT_EQ(result.error, c.error) << c.name;
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) {
      // The path is everything after the first blank of the request line, so POST /moved gives
      // /moved. Every hop must repeat POST with the original body.
      paths.push_back(request.requestLine.substr(request.requestLine.find(' ') + 1));
      EXPECT_EQ(request.requestLine.rfind("POST ", 0), 0u) << c.name;
      EXPECT_EQ(request.body, "{\"a\":1}") << c.name;
    }
    EXPECT_EQ(paths, c.paths) << c.name;
  }
}

// Both silent and stall must give status 0, no body and some error, within the overall limit plus
// a second of slack. The last case sets a 5000 ms request limit under a 1000 ms overall limit and
// expects timed out, so the overall limit cuts the longer one short.
TEST(HttpsClient, NoCompleteResponseGivesStatusZeroWithinTheLimit) {
  HttpsFixture server;
  struct Case {
    std::string command;
    long requestMs, overallMs;
    std::string error;  // "" : any text
  } cases[] = {
      {"silent", 1000, 2000, ""},
      {"stall", 1000, 2000, ""},
      {"stall", 5000, 1000, "timed out"},
  };
  for (const Case& c : cases) {
    HttpScope scope(server.host(), server.caFile(), c.requestMs, c.overallMs);
    server.command(c.command);
    const auto start = Clock::now();
    const z27lic::HttpResult result = z27lic::httpPostJson(server.host(), "/v1/update", "{}", "UA");
    EXPECT_LT(millisSince(start), c.overallMs + 1000) << c.command;
    EXPECT_EQ(result.status, 0) << c.command;
    EXPECT_EQ(result.body, "");
    EXPECT_FALSE(result.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(result.error, c.error);
    }
  }
}

TEST(HttpsClient, RefusedPortAndUnverifiedServerGiveStatusZero) {
  HttpsFixture server;
  server.command("reply 200 {}");
  {
    HttpScope scope(server.host(), "");  // the system's trust store does not know the test certificate
    const z27lic::HttpResult result = z27lic::httpPostJson(server.host(), "/v1/update", "{}", "UA");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.error.empty());
  }
  HttpScope scope(server.host(), server.caFile());
  // Both unreachable hosts must fail in under a second rather than waiting out a timeout.
  for (const std::string& host : {svctest::refusedHost(), std::string("127.0.0.1:9")}) {
    const auto start = Clock::now();
    const z27lic::HttpResult result = z27lic::httpPostJson(host, "/v1/update", "{}", "UA");
    EXPECT_EQ(result.status, 0) << host;
    EXPECT_FALSE(result.error.empty());
    EXPECT_LT(millisSince(start), 1000) << host;
  }
  // Text that would change the address never reaches the network.
  for (const std::string& host : {server.host() + "/x", std::string("u@") + server.host(), std::string("")}) {
    EXPECT_EQ(z27lic::httpPostJson(host, "/v1/update", "{}", "UA").status, 0) << host;
  }
  // A path without a leading slash is refused too. None of these attempts may reach the server, so
  // its request list stays empty.
  EXPECT_EQ(z27lic::httpPostJson(server.host(), "v1/update", "{}", "UA").status, 0);
  EXPECT_TRUE(server.requests().empty());
}

namespace {
// Members are built in declaration order, so server exists before scope reads its host and CA
// file.
struct UpdateOverHttps : svctest::BareServiceTest {
  HttpsFixture server;
  HttpScope scope{server.host(), server.caFile()};
};
}  // namespace

TEST_F(UpdateOverHttps, RequestAndStoredReply) {
  server.command(R"(reply 200 {"ok":true,"ver":"1.2.0","url":"https://d.example/v","notes":"a\nb"})");
  // The tick starts the update check on its own thread; waiting for it makes the request and the
  // cache final before they are checked.
  service->serviceTick();
  ASSERT_TRUE(waitForUpdateCheck(*service));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "POST /v1/update");
  EXPECT_EQ(requests[0].body, "{\"product\":\"VEXLOEQ\",\"fp\":\"" + service->fingerprint + "\",\"ver\":\"1.1.8\"}");
  const auto names = headerNames(requests[0]);
  // at gives a header's position, or names.size() if the header is absent, so the third comparison
  // confirms that User-Agent was sent at all.
  const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("Content-Type"), at("Accept"));
  EXPECT_LT(at("Accept"), at("User-Agent"));
  EXPECT_LT(at("User-Agent"), static_cast<long>(names.size()));
  EXPECT_EQ(header(requests[0], "Content-Type"), "application/json");
  EXPECT_EQ(header(requests[0], "Accept"), "application/json");
  EXPECT_EQ(header(requests[0], "User-Agent"), "VEXLOEQ (Linux)");

  // checked holds the fixture's current time, the newline in notes is stored as the two characters
  // \n, and the last line is written as shown.
  EXPECT_EQ(svctest::readFile(home.dataDir() + "update.txt"),
            "checked 1800000000\nver 1.2.0\nurl https://d.example/v\nnotes a\\nb\nlater - 0\n");
  EXPECT_EQ(service->statusSnapshot().noticeVersion, "1.2.0");
}

TEST_F(UpdateOverHttps, NoAnswerRetriesInThirtyMinutes) {
  server.command("silent");
  service->serviceTick();
  ASSERT_TRUE(waitForUpdateCheck(*service));
  // An unanswered check sets lastCheck 19800 s before now. The calls below show that the next
  // check falls due exactly 1800 s after now, which is 21600 s after that stored time.
  EXPECT_EQ(service->lastCheck, 1'800'000'000 - 19800);
  std::lock_guard<std::mutex> lock(service->serviceLock);
  svctest::HttpScope nowhere(svctest::refusedHost(), "");
  // The lock is held around these calls. A refused host and a forced thread-start failure mean a
  // due check cannot run, so false reports a failed start, while true means nothing was due.
  svc::testing::setThreadStartFailure(true);
  EXPECT_TRUE(service->startUpdateCheckIfDue(1'800'000'000 + 1799)) << "not due yet";
  EXPECT_FALSE(service->startUpdateCheckIfDue(1'800'000'000 + 1800)) << "due: tries to start";
  svc::testing::setThreadStartFailure(false);
}

namespace {

struct UploadFixture : ::testing::Test {
  HttpsFixture server;
  HttpScope scope{server.host(), server.caFile()};
  HomeScope home;
  std::string dir = svc::dataDirectory();
  void spool(const std::vector<std::string>& bodies) {
    // Bodies are spooled as rep-100-1.json, rep-101-1.json and so on, in the order given.
    int n = 100;
    for (const std::string& body : bodies) svctest::writeFile(dir + "rep-" + std::to_string(n++) + "-1.json", body);
  }
  // Every recorded request must be a POST to /v1/report; the bodies are returned in the order they
  // arrived.
  std::vector<std::string> sentBodies() const {
    std::vector<std::string> bodies;
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.requestLine, "POST /v1/report");
      bodies.push_back(r.body);
    }
    return bodies;
  }
};

}  // namespace

// Any HTTP answer counts as delivery, so status 500 still deletes the reports. The empty file is
// deleted without being posted.
TEST_F(UploadFixture, AnsweredReportsAreDeletedWhateverTheStatus) {
  spool({"{\"a\":1}", "", "{\"b\":2}"});
  server.command("reply 500 no");
  svc::reportUploadPass(dir);
  EXPECT_EQ(sentBodies(), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"})) << "the empty file is not posted";
  EXPECT_TRUE(svctest::filesWithPrefix(dir, "rep-").empty());

  spool({"{\"c\":3}"});
  server.command("reply 200 {}");
  svc::reportUploadPass(dir);
  EXPECT_TRUE(svctest::filesWithPrefix(dir, "rep-").empty());
}

TEST_F(UploadFixture, AReportCountsAsDeliveredOnlyWhenTheLastServerAnswers) {
  // In the first pass the 308 to http is not followed, so the file stays. In the second pass the
  // 308 to https is followed and the 200 from /v2/report deletes it. That makes three requests in
  // all: one from the first pass and two hops in the second.
  spool({"{\"a\":1}"});
  server.command("on /v1/report redirect 308 http://" + server.host() + "/v1/report");
  svc::reportUploadPass(dir);
  EXPECT_EQ(svctest::filesWithPrefix(dir, "rep-").size(), 1u) << "a move to http is not followed";

  server.command("on /v1/report redirect 308 https://" + server.host() + "/v2/report");
  server.command("reply 200 {}");
  svc::reportUploadPass(dir);
  EXPECT_TRUE(svctest::filesWithPrefix(dir, "rep-").empty());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].requestLine, "POST /v2/report");
  EXPECT_EQ(requests[2].body, "{\"a\":1}");
}

TEST_F(UploadFixture, UnreachableServerKeepsEveryReport) {
  spool({"{\"a\":1}", "{\"b\":2}"});
  // A refused host gives no answer, so both files stay for a later pass.
  svctest::HttpScope nowhere(svctest::refusedHost(), server.caFile());
  svc::reportUploadPass(dir);
  EXPECT_EQ(svctest::filesWithPrefix(dir, "rep-").size(), 2u);
}

TEST_F(UploadFixture, HelloGoesOncePerVersion) {
  server.command("reply 200 {}");
  // Two simulated starts each spool and upload. The marker the first spoolHelloOnce writes makes
  // the second spool nothing, so only one hello is posted.
  for (int start = 0; start < 2; ++start) {
    auto* service = svctest::immortalService();
    svc::spoolHelloOnce(*service, dir);
    svc::reportUploadPass(dir);
  }
  const auto bodies = sentBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("\"kind\":\"hello\""), std::string::npos);
}

TEST_F(UploadFixture, OnlyRegularFilesHoldingOneJsonObjectAreSent) {
  const std::string outside = home.home() + "/outside.json";
  svctest::writeFile(outside, "{\"secret\":1}");
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "rep-100-1.json").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "rep-101-1.json").c_str(), 0600), 0);
  svctest::writeFile(dir + "rep-102-1.json", "{\"a\":");             // cut short
  svctest::writeFile(dir + "rep-103-1.json", "{\"a\":\"\xFF\"}");   // not UTF-8
  svctest::writeFile(dir + "rep-104-1.json", "root:x:0:0:root\n");  // not JSON at all
  server.command("reply 200 {}");
  auto* service = svctest::immortalService();
  // With a service passed in, the pass also records what it did as crumbs on that service.
  svc::reportUploadPass(dir, service);

  EXPECT_TRUE(server.requests().empty());
  // The link and the fifo are left in place and the outside file is never read. The cut-short,
  // non-UTF-8 and non-JSON files are deleted without being posted.
  EXPECT_EQ(svctest::filesWithPrefix(dir, "rep-"), (std::vector<std::string>{"rep-100-1.json", "rep-101-1.json"}))
      << "what is not a regular file is left alone, the rest goes";
  EXPECT_EQ(svctest::readFile(outside), "{\"secret\":1}");
  std::vector<std::string> crumbs;
  for (const Crumb& crumb : service->crumbs) crumbs.push_back(crumb.text);
  // The crumbs record one report skipped and one report dropped, in that order.
  EXPECT_EQ(crumbs, (std::vector<std::string>{"report skipped", "report dropped"}));
}
