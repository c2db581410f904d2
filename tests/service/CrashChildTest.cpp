/*
 * Runs the crash child program as a separate process in a temporary HOME and checks what each
 * crash mode leaves on disk. Once the child has died by its signal, the data folder must hold one
 * exception file whose text matches the case's pattern, and one run file. A second, orderly start
 * must then turn these into exactly one crash report beside one hello report, all strict JSON. A
 * separate test checks that an orderly exit with network transfers still hanging ends within a few
 * seconds and leaves no run or exception file.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>

#include "ServiceTestSupport.h"

using svctest::HomeScope;

namespace {

struct CrashCase {
  const char* mode;
  int signal;
  const char* line;  // the one exception line, as a pattern
};

// Faults inside the child's own code show its name plus an offset and OURS. A raised SIGSEGV shows
// raw addresses, with the caller optional. An abort line has no addr.
const CrashCase kCases[] = {
    {"null", SIGSEGV, R"(\d+ SIGSEGV addr 0x0 at service_crash_child\+0x[0-9a-f]+ OURS tid \d+\n)"},
    {"raise", SIGSEGV, R"(\d+ SIGSEGV addr 0x[0-9a-f]+ at 0x[0-9a-f]+( called from service_crash_child\+0x[0-9a-f]+)? tid \d+\n)"},
    {"abort", SIGABRT, R"(\d+ SIGABRT at 0x[0-9a-f]+ called from service_crash_child\+0x[0-9a-f]+ tid \d+\n)"},
    {"trap", SIGTRAP, R"(\d+ SIGTRAP addr 0x0 at service_crash_child\+0x[0-9a-f]+ OURS tid \d+\n)"},
};

// Names each parameter by its mode in test output.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.mode; }

class CrashChild : public ::testing::TestWithParam<CrashCase> {};

}  // namespace

TEST_P(CrashChild, DiesByItsSignalAndTheNextStartReportsItOnce) {
  const CrashCase& c = GetParam();
  HomeScope home;
  const std::string dir = home.dataDir();
  // Reports are aimed at a host that refuses connections, so they stay in the data folder to be
  // counted.
  const std::string nobody = svctest::refusedHost();

  const svctest::ChildResult crashed = svctest::runChild(VEXLO_CRASH_CHILD, {c.mode, nobody}, home.home());
  ASSERT_TRUE(crashed.signalled) << "exit code " << crashed.exitCode;
  EXPECT_EQ(crashed.signal, c.signal);

  const auto excFiles = svctest::filesWithPrefix(dir, "exc-");
  ASSERT_EQ(excFiles.size(), 1u);
  const std::string lines = svctest::readFile(dir + excFiles[0]);
  EXPECT_TRUE(std::regex_match(lines, std::regex(c.line))) << lines;
  ASSERT_EQ(svctest::filesWithPrefix(dir, "run-").size(), 1u);

  const svctest::ChildResult next = svctest::runChild(VEXLO_CRASH_CHILD, {"exit", nobody}, home.home());
  EXPECT_FALSE(next.signalled);
  EXPECT_EQ(next.exitCode, 0);

  EXPECT_TRUE(svctest::filesWithPrefix(dir, "run-").empty()) << "dead run and the orderly run are both gone";
  EXPECT_TRUE(svctest::filesWithPrefix(dir, "exc-").empty());
  std::vector<std::string> reports;
  int crashReports = 0;
  for (const std::string& name : svctest::filesWithPrefix(dir, "rep-")) {
    reports.push_back(dir + name);
    const std::string text = svctest::readFile(dir + name);
    // Only the crash report carries kind "crash", so the hello report is counted but not checked
    // further.
    if (text.find("\"kind\":\"crash\"") == std::string::npos) continue;
    ++crashReports;
    EXPECT_NE(text.find("\"s_preset\":\"Even Keel\""), std::string::npos) << text;
    EXPECT_NE(text.find("s ui open\""), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\"exc\":\"")), std::string::npos) << text;
    // The report must name the case's signal after a space.
    EXPECT_NE(text.find(std::string(" ") + (c.signal == SIGSEGV ? "SIGSEGV" : c.signal == SIGABRT ? "SIGABRT" : "SIGTRAP")),
              std::string::npos);
  }
  EXPECT_EQ(crashReports, 1);
  EXPECT_EQ(reports.size(), 2u) << "the crash report and one hello";
  EXPECT_TRUE(svctest::strictJson(reports));
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashChild, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.mode); });

TEST(OrderlyExit, WithTransfersUnderwayEndsCleanly) {
  svctest::HttpsFixture server;
  server.command("silent");  // the hello upload and the update check hang
  HomeScope home;
  const auto start = std::chrono::steady_clock::now();
  const svctest::ChildResult ended =
      svctest::runChild(VEXLO_CRASH_CHILD, {"exit", server.host(), server.caFile()}, home.home());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(ended.signalled) << "signal " << ended.signal;
  EXPECT_EQ(ended.exitCode, 0);
  // Finishing in under four seconds shows the exit does not wait out the hanging transfers.
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_TRUE(svctest::filesWithPrefix(home.dataDir(), "run-").empty());
  EXPECT_TRUE(svctest::filesWithPrefix(home.dataDir(), "exc-").empty());
}
