/*
 * Checks how crash and hello reports are composed and how the service's data folder is turned into
 * reports. composeCrashReport reads a run file's text, the exception file for its pid in the data
 * folder, and system crash reports from the folders given. Its output is compared with golden
 * fixtures or probed with member and validJson. ScanFixture runs scanDeadRuns, spoolReport and
 * spoolHelloOnce against the service's data directory, and formatExceptionLine is checked on its
 * own. Crumb and exception times appear relative to the run's last beat.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "CrashCapture.h"
#include "CrashReport.h"
#include "DataFiles.h"
#include "ReportSpool.h"
#include "ServiceState.h"
#include "ServiceTestSupport.h"

using svctest::TempDir;

namespace {

const std::string kFingerprint = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kFixtures = VEXLO_SERVICE_FIXTURES;

std::string fixture(const std::string& name) { return svctest::readFile(kFixtures + "/" + name); }

// Sets both access and modification time; the system report choice goes by modification time.
void touch(const std::string& path, std::int64_t mtime) {
  utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  ::utime(path.c_str(), &times);
}

// Builds run file text: header, pid, start 1000, beat 1012 and instance count n, then extra lines
// such as "s" states and "c" crumbs.
std::string runText(const std::string& extra, std::int64_t pid = 4242, int n = 1) {
  return "run 2\npid " + std::to_string(pid) + "\nstart 1000\nbeat 1012\nn " + std::to_string(n) +
         "\nnf 0\nver 1.1.8\ndev d\n" + extra;
}

svc::CrashContext context(std::vector<std::string> folders = {}) {
  // The context is now 2000 and boot 900, plus the folders to search for system reports.
  return svc::CrashContext{2000, 900, std::move(folders)};
}

std::string compose(const std::string& run, const std::string& dataDir, std::vector<std::string> folders = {}) {
  return svc::composeCrashReport(kFingerprint, run, 4242, dataDir, context(std::move(folders)));
}

// The value of a string member, as it stands in the report (still escaped).
std::string member(const std::string& report, const std::string& key) {
  const std::string pattern = "\"" + key + "\":\"";
  const std::size_t at = report.find(pattern);
  if (at == std::string::npos) return "<absent>";
  std::size_t end = at + pattern.size();
  while (end < report.size() && !(report[end] == '"' && report[end - 1] != '\\')) ++end;
  return report.substr(at + pattern.size(), end - at - pattern.size());
}

// strictJson reads files, so the text is first written to a temporary file.
bool validJson(const std::string& text) {
  TempDir dir;
  svctest::writeFile(dir.path() + "/r.json", text);
  return svctest::strictJson({dir.path() + "/r.json"});
}

}  // namespace

TEST(CrashReport, GoldenReportFromFixtureInputs) {
  TempDir data;
  TempDir reports;
  svctest::writeFile(data.path() + "/exc-4711.txt", fixture("exc-4711.txt"));
  for (const char* name : {"Host_2024.ips", "Host_2025.ips"})
    svctest::writeFile(reports.path() + "/" + name, fixture(name));
  svctest::writeFile(reports.path() + "/Other.crash", "[17] not ours");
  touch(reports.path() + "/Host_2024.ips", 1760000000 - 60);
  touch(reports.path() + "/Host_2025.ips", 1760000030);
  touch(reports.path() + "/Other.crash", 1760000040);

  const svc::CrashContext ctx{1760000600, 1759990000, {reports.path() + "/"}};
  const std::string report =
      svc::composeCrashReport(kFingerprint, fixture("run-4711.txt"), 4711, data.path() + "/", ctx);
  EXPECT_EQ(report, fixture("crash-report.golden.json"));
}

TEST(CrashReport, GoldenHelloReport) {
  EXPECT_EQ(svc::composeHelloReport(kFingerprint, "me@box | Linux 6.1.0 x64 | Host \"Q\""),
            fixture("hello-report.golden.json"));
}

TEST(CrashReport, CrumbsAndExceptionsAreTimedAgainstTheBeat) {
  TempDir data;
  svctest::writeFile(data.path() + "/exc-4242.txt", "1020 SIGSEGV\nnoblank\n");
  const std::string report = compose(runText("c 1000 ui open\nc 1010 preset 3\ncnoblank\n"), data.path() + "/");
  // Against beat 1012, the crumb at 1000 shows as -12s and the one at 1010 as -2s. A "c" line
  // without a blank is dropped.
  EXPECT_EQ(member(report, "crumbs"), "-12s ui open; -2s preset 3");
  // 1020 - 1012 gives 8s, and the exception line without a blank is dropped.
  EXPECT_EQ(member(report, "exc"), "8s SIGSEGV");
  EXPECT_NE(report.find(",\"boot\":900}}"), std::string::npos) << "no system report: info ends with boot";
}

TEST(CrashReport, StateMembersAreLimitedToTwelveAndNeedAValue) {
  std::string states = "s broken\n";
  for (int i = 0; i < 14; ++i) states += "s k" + std::to_string(i) + " v\n";
  // With no data folder there is no exc member at all, while crumbs is present but empty.
  const std::string report = compose(runText(states), "/nonexistent/");
  // Only the first twelve states, k0 to k11, are kept, and "s broken" is skipped because it has no
  // value.
  EXPECT_EQ(member(report, "s_k11"), "v");
  EXPECT_EQ(member(report, "s_k12"), "<absent>");
  EXPECT_EQ(member(report, "s_broken"), "<absent>");
  EXPECT_EQ(member(report, "exc"), "<absent>");
  EXPECT_EQ(member(report, "crumbs"), "");
}

TEST(CrashReport, CutsKeepTheRightEndAndNeverSplitACharacter) {
  TempDir data;
  // Crumb text "-12s " + 496 bytes = 501: the first character goes.
  std::string report = compose(runText("c 1000 " + std::string(496, 'a') + "\n"), data.path() + "/");
  // Crumbs are thus held to 500 bytes, cut from the left.
  EXPECT_EQ(member(report, "crumbs"), "12s " + std::string(496, 'a'));
  svctest::writeFile(data.path() + "/exc-4242.txt", "1012 " + std::string(588, 'b') + "\n");  // "0s " + 588 = 591
  report = compose("pid 4242\nbeat 1012\nn 1\nver 1.1.8-abcdefghijklmn\n", data.path() + "/");
  // "0s " plus 588 bytes is 591, which is cut to 590.
  EXPECT_EQ(member(report, "exc"), "0s " + std::string(587, 'b'));
  // The version is cut to 16 bytes.
  EXPECT_EQ(member(report, "ver"), "1.1.8-abcdefghij");

  // Multi-byte characters across every cut still give valid JSON.
  const std::string euro = "\xE2\x82\xAC";
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += euro;
  svctest::writeFile(data.path() + "/exc-4242.txt", "1012 " + longText + "\n");
  // "1.1" plus five three-byte characters is 18 bytes, so the 16-byte version cut falls inside a
  // character.
  const std::string run = "run 2\npid 4242\nstart 1000\nbeat 1012\nn 1\nnf 0\nver 1.1" + euro + euro + euro + euro +
                          euro + "\ndev d\ns k " + longText + "\nc 1000 " + longText + "\n";
  report = compose(run, data.path() + "/");
  EXPECT_TRUE(validJson(report)) << report;
}

TEST(CrashReport, SystemReportChoice) {
  TempDir data;
  TempDir first;
  TempDir second;
  const std::string a = first.path() + "/";
  const std::string b = second.path() + "/";
  struct File {
    std::string path, content;
    std::int64_t mtime;
  } files[] = {
      {a + ".ips", "[4242]", 1000},              // no name before the suffix
      {a + "x.txt", "[4242]", 1000},             // not a report suffix
      {a + "late.crash", "\"pid\": 42420", 1500},  // another pid
      {a + "old.hang", "[4242]", 1000 - 121},    // too old
      {a + "edge.spin", "[4242]", 1000 - 120},   // just in time
      {a + "q.ips", "x \"pid\" :\t 4242 y", 1300},
      {b + "p.crash", "head [4242] tail", 1300},  // same time, met later
  };
  for (const File& f : files) {
    svctest::writeFile(f.path, f.content);
    touch(f.path, f.mtime);
  }
  // The newest matching file wins. q.ips and p.crash both date 1300, and p.crash is met later in
  // the second folder, so it is chosen and its text becomes oslog.
  std::string report = compose(runText(""), data.path() + "/", {a, b});
  EXPECT_EQ(member(report, "osfile"), "p.crash");
  EXPECT_EQ(member(report, "oslog"), "head [4242] tail");

  report = compose(runText(""), data.path() + "/", {a});
  // With only the first folder, q.ips at 1300 is the newest match.
  EXPECT_EQ(member(report, "osfile"), "q.ips");

  std::remove((a + "q.ips").c_str());
  report = compose(runText(""), data.path() + "/", {a, "/nonexistent/"});
  // edge.spin at 880 is exactly 120 s before the run's start of 1000 and still counts; the missing
  // folder is skipped.
  EXPECT_EQ(member(report, "osfile"), "edge.spin");

  svctest::writeFile(a + "empty.ips", "");
  report = compose(runText(""), data.path() + "/", {a});
  EXPECT_EQ(member(report, "osfile"), "edge.spin") << "an empty file never matches";
}

namespace {

constexpr std::int64_t kDeadPid = 2147483000;  // above any pid_max, so no such process

struct ScanFixture : svctest::BareServiceTest {
  std::string dir;
  void SetUp() override { dir = svc::dataDirectory(); }
  void put(const std::string& name, const std::string& text) { svctest::writeFile(dir + name, text); }
  // start is set ten seconds before the beat.
  std::string run(std::int64_t pid, int n, std::int64_t beat) {
    return "run 2\npid " + std::to_string(pid) + "\nstart " + std::to_string(beat - 10) + "\nbeat " +
           std::to_string(beat) + "\nn " + std::to_string(n) + "\nnf 0\nver 1.1.8\ndev d\n";
  }
  void scan(std::int64_t bootTime = 1'700'000'000) {
    // This process's pid is passed so the scan leaves its own run file alone.
    svc::scanDeadRuns(*service, dir, getpid(), svc::CrashContext{clock.now(), bootTime, {}});
  }
  std::vector<std::string> reports() const { return svctest::filesWithPrefix(dir, "rep-"); }
};

}  // namespace

TEST_F(ScanFixture, DeadRunsBecomeOneReportEachAndTheirFilesGo) {
  const std::int64_t beat = 1'750'000'000;
  put("run-a.txt", run(kDeadPid, 2, beat));
  // An exception 1 s after the beat gives "1s".
  put("exc-" + std::to_string(kDeadPid) + ".txt", "1750000001 SIGBUS\n");
  put("run-b.txt", run(kDeadPid - 1, 0, beat));  // no instance open: no report
  put("exc-" + std::to_string(kDeadPid - 1) + ".txt", "x y\n");
  put("run-c.txt", "");                          // unreadable or empty: pid 0, removed
  scan();
  ASSERT_EQ(reports().size(), 1u);
  const std::string report = svctest::readFile(dir + reports()[0]);
  EXPECT_NE(report.find("\"exc\":\"1s SIGBUS\""), std::string::npos) << report;
  EXPECT_TRUE(svctest::filesWithPrefix(dir, "run-").empty());
  EXPECT_TRUE(svctest::filesWithPrefix(dir, "exc-").empty());
}

TEST_F(ScanFixture, LiveRunsAndOurOwnAreLeftAlone) {
  const std::int64_t beat = 1'750'000'000;
  put("run-self.txt", run(getpid(), 1, beat));
  put("run-parent.txt", run(getppid(), 1, beat));
  put("run-init.txt", run(1, 1, beat));  // alive, or EPERM for other users
  put("exc-1.txt", "");
  put("exc-" + std::to_string(kDeadPid) + ".txt", "");  // orphan of a dead process
  scan();
  EXPECT_EQ(svctest::filesWithPrefix(dir, "run-").size(), 3u);
  // exc-1 stays because pid 1 is not dead, while the orphan of the dead pid is removed.
  EXPECT_EQ(svctest::filesWithPrefix(dir, "exc-"), (std::vector<std::string>{"exc-1.txt"}));
  EXPECT_TRUE(reports().empty());
}

TEST_F(ScanFixture, ARunFromBeforeThisBootIsDeadEvenIfItsPidIsTakenAgain) {
  const std::int64_t boot = 1'700'000'000;
  put("run-parent.txt", run(getppid(), 1, boot - 5));
  put("run-self.txt", run(getpid(), 1, boot - 5));
  put("run-huge.txt", run(4294967297LL, 1, boot + 5));  // outside the pid range: gone
  // Both beats fall before boot, so those runs count as dead despite live pids. With the
  // out-of-range pid that makes three reports.
  scan(boot);
  EXPECT_EQ(reports().size(), 3u);
  EXPECT_TRUE(svctest::filesWithPrefix(dir, "run-").empty());
}

TEST_F(ScanFixture, SpoolKeepsTheEightNewest) {
  // Ten reports plus a .tmp, and the new one makes twelve. The four oldest, rep-100 to rep-103,
  // are removed.
  for (int i = 0; i < 10; ++i) put("rep-10" + std::to_string(i) + "-1.json", "{}");
  put("rep-109-1.json.tmp", "{}");  // an interrupted write counts too
  svc::spoolReport(dir, "{\"new\":1}");
  const auto names = reports();
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names.front(), "rep-104-1.json");
  EXPECT_EQ(svctest::readFile(dir + names.back()), "{\"new\":1}");

  svc::spoolReport(dir, "{\"second\":1}");  // same second, same process: a file of its own
  EXPECT_EQ(reports().size(), 8u);
  EXPECT_EQ(svctest::readFile(dir + reports().back()), "{\"second\":1}");
}

TEST_F(ScanFixture, HelloOncePerVersion) {
  service->fingerprint = kFingerprint;
  service->deviceDescription = "me@box | Linux 6.1.0 x64 | Host \"Q\"";
  put("hello-1.1.8.ok", "");  // empty marker: hello again
  svc::spoolHelloOnce(*service, dir);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(svctest::readFile(dir + reports()[0]), fixture("hello-report.golden.json"));
  // After the hello is spooled, the marker is rewritten with "1\n".
  EXPECT_EQ(svctest::readFile(dir + "hello-1.1.8.ok"), "1\n");
  svc::spoolHelloOnce(*service, dir);
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(ScanFixture, NoHelloWhenItsMarkerCannotBeWritten) {
  ::mkdir((dir + "hello-1.1.8.ok").c_str(), 0700);
  svc::spoolHelloOnce(*service, dir);
  EXPECT_TRUE(reports().empty());
}

TEST(ExceptionLine, Format) {
  svc::setModuleForLines("VEXLO-EQ.so", 0x10000, 0x50000);
  char line[svc::kExceptionLineMax];
  struct Case {
    int signal;
    bool info;
    std::uintptr_t addr, pc, calledFrom;
    std::string expected;
  } cases[] = {
      {SIGSEGV, true, 0, 0x12b40, 0, "1760000512 SIGSEGV addr 0x0 at VEXLO-EQ.so+0x2b40 OURS tid 77\n"},
      {SIGBUS, true, 0x18, 0x9f2e0, 0x13c10,
       "1760000512 SIGBUS addr 0x18 at 0x9f2e0 called from VEXLO-EQ.so+0x3c10 tid 77\n"},
      {SIGABRT, true, 0x5, 0x9000, 0, "1760000512 SIGABRT at 0x9000 tid 77\n"},
      {SIGTRAP, false, 0, 0, 0, "1760000512 SIGTRAP at 0x0 tid 77\n"},
      {SIGUSR1, true, 0xffffffffffffffff, 0x10000, 0,
       "1760000512 SIG? addr 0xffffffffffffffff at VEXLO-EQ.so+0x0 OURS tid 77\n"},
  };
  // A pc inside the module prints name plus offset and OURS (0x12b40 becomes +0x2b40). A pc
  // outside prints raw, with an in-module caller shown as name plus offset (0x13c10 becomes
  // +0x3c10). SIGABRT and calls without info print no addr, and an unknown signal prints SIG?.
  for (const Case& c : cases) {
    const std::size_t n = svc::formatExceptionLine(line, 1760000512, c.signal, c.info, c.addr, c.pc, c.calledFrom, 77);
    EXPECT_EQ(std::string(line, n), c.expected);
  }

  const std::string longName(63, 'm');
  // The 66-byte name is cut to 63 bytes.
  svc::setModuleForLines((longName + "zzz").c_str(), 1, ~std::uintptr_t{0});
  // Extreme time, address and tid must still fit in 240 bytes ending in a line feed; pc 5 against
  // base 1 prints +0x4.
  const std::size_t n =
      svc::formatExceptionLine(line, INT64_MAX, SIGSEGV, true, ~std::uintptr_t{0}, 5, 0, 9223372036854775807L);
  EXPECT_LE(n, 240u);
  EXPECT_EQ(line[n - 1], '\n');
  EXPECT_NE(std::string(line, n).find(longName + "+0x4 OURS tid "), std::string::npos);
  EXPECT_EQ(std::string(line, n).find("zzz"), std::string::npos);
  // Resets the module so later tests do not see this one.
  svc::setModuleForLines("plugin", 0, 0);
}

TEST(CrashReport, InvalidUtf8AndRepeatedStateNamesStillGiveStrictJson) {
  TempDir data;
  const std::string r = "\xEF\xBF\xBD";
  svctest::writeFile(data.path() + "/exc-4242.txt", "1012 SIG\xFF\n");
  // Puts invalid bytes in the version, device, state names and values, the exception, and a
  // cut-off crumb character.
  const std::string run =
      "pid 4242\nbeat 1012\nn 1\nver 1.\xFF\ndev host-\xFE\n"
      "s k\xFF a\xC3\ns k\xFE b\ns k c\ns k c\nc 1000 ui \xE2\x82\n";
  const std::string report = compose(run, data.path() + "/");
  EXPECT_TRUE(validJson(report)) << report;
  EXPECT_EQ(member(report, "dev"), "host-" + r);
  // "k\xFF" and "k\xFE" escape to the same name and the first is kept; "k c" given twice yields
  // one member.
  EXPECT_EQ(member(report, "s_k" + r), "a" + r) << "the first of two names that meet once escaped";
  EXPECT_EQ(member(report, "s_k"), "c");
  EXPECT_EQ(member(report, "exc"), "0s SIG" + r);
  // The two bytes of the unfinished character at the crumb's end each become one copy of r.
  EXPECT_EQ(member(report, "crumbs"), "-12s ui " + r + r);
}
