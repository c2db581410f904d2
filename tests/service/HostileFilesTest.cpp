// Damaged and hostile entries in the data folder, one at a time, met by a
// host process that creates the plug-in in a fresh home. The host stand-in
// must come back, stay small, read nothing from outside the folder, write
// nothing there, and carry on as it does with a missing or damaged file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "DataFiles.h"
#include "ReportSpool.h"
#include "ServiceTestSupport.h"
#include "ServiceTestSeams.h"

using svctest::HomeScope;

namespace {

const std::string kSecret = "SECRET-7f3a";
const std::string kDeadRun =
    "run 2\npid 2147483000\nstart 1750000000\nbeat 1750000010\nn 1\nnf 0\nver 1.1.8\ndev d\n";

enum class Kind { fifo, endlessDevice, outsideLink, tenMegabytes, garbage };

struct NameCase {
  const char* label;
  const char* name;
  std::string plausible;  // what a sound file of this name holds, with the secret in it
};

const NameCase kNames[] = {
    {"run", "run-2147483000.txt", kDeadRun + "c 1750000005 " + kSecret + "\n"},
    {"exc", "exc-2147483000.txt", "1750000011 " + kSecret + "\n"},
    {"update", "update.txt", "checked 1\nver 9.9.9\nurl https://" + kSecret + "\nnotes " + kSecret + "\nlater - 0\n"},
    {"hello", "hello-1.1.8.ok", "1 " + kSecret + "\n"},
    {"report", "rep-1-1.json", "{\"note\":\"" + kSecret + "\"}"},
};

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::fifo: return "fifo";
    case Kind::endlessDevice: return "devzero";
    case Kind::outsideLink: return "outside";
    case Kind::tenMegabytes: return "big";
    case Kind::garbage: return "garbage";
  }
  return "?";
}

// Bytes of every value, NUL and line ends among them, most of it not UTF-8.
std::string garbage() {
  std::string bytes;
  std::uint32_t state = 12345;
  for (int i = 0; i < 4096; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 23);
  }
  return bytes;
}

bool isRegular(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool entryExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// What a host stand-in that meets nothing unusual reads.
std::uint64_t baselineBytesRead(const std::string& nobody) {
  HomeScope empty;
  return svctest::runChild(VEXLO_CRASH_CHILD, {"exit", nobody}, empty.home()).bytesRead;
}

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(Kind kind, std::ostream* out) { *out << kindName(kind); }

using Case = std::tuple<NameCase, Kind>;

class HostileEntry : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(HostileEntry, HostComesBackSmallAndCarriesOnAsWithAMissingFile) {
  const auto& [nameCase, kind] = GetParam();
  const std::string nobody = svctest::refusedHost();
  const std::uint64_t baseline = baselineBytesRead(nobody);

  HomeScope home;
  const std::string dir = svc::dataDirectory();
  const std::string entry = dir + nameCase.name;
  const std::string outside = home.home() + "/outside.txt";
  svctest::writeFile(outside, nameCase.plausible);
  switch (kind) {
    case Kind::fifo: ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); break;
    case Kind::endlessDevice: ASSERT_EQ(::symlink("/dev/zero", entry.c_str()), 0); break;
    case Kind::outsideLink: ASSERT_EQ(::symlink(outside.c_str(), entry.c_str()), 0); break;
    case Kind::tenMegabytes: svctest::writeFile(entry, nameCase.plausible + std::string(10 << 20, 'x')); break;
    case Kind::garbage: svctest::writeFile(entry, garbage()); break;
  }
  const std::string name = nameCase.label;
  if (name == "exc") svctest::writeFile(dir + "run-2147483000.txt", kDeadRun);  // the dead run it belongs to

  const svctest::ChildResult child = svctest::runChild(VEXLO_CRASH_CHILD, {"exit", nobody}, home.home(),
                                                       std::chrono::seconds(60));
  ASSERT_FALSE(child.hung) << "creating the plug-in never came back";
  EXPECT_FALSE(child.signalled) << child.signal;
  EXPECT_EQ(child.exitCode, 0);
  // The host's memory is bounded by what it reads: never more than the largest bound of one file.
  EXPECT_LT(child.bytesRead, baseline + svc::kReportFileLimit) << "read without a bound";
  EXPECT_EQ(svctest::readFile(outside), nameCase.plausible) << "a file outside the folder was written";

  if (name == "report") {
    // The upload pass runs on a detached thread that an orderly exit does not
    // wait for; run it here once more so what it does to the entry is certain.
    svc::testing::setReportHost(nobody);
    svc::reportUploadPass(dir);
    svc::testing::setReportHost("");
  }

  std::vector<std::string> reports;
  std::string crash;
  int crashReports = 0;
  int helloReports = 0;
  for (const std::string& file : svctest::filesWithPrefix(dir, "")) {
    if (!isRegular(dir + file)) continue;
    const std::string text = svctest::readFile(dir + file);
    EXPECT_EQ(text.find(kSecret), std::string::npos) << file << " holds what the entry pointed at";
    if (file.rfind("rep-", 0) != 0) continue;
    reports.push_back(dir + file);
    if (text.find("\"kind\":\"crash\"") != std::string::npos) {
      crash = text;
      ++crashReports;
    }
    helloReports += text.find("\"kind\":\"hello\"") != std::string::npos;
  }
  if (!reports.empty()) {
    EXPECT_TRUE(svctest::strictJson(reports));
  }

  const bool readable = kind == Kind::garbage;  // damaged but a regular file: it is read
  if (name == "run") {
    EXPECT_TRUE(svctest::filesWithPrefix(dir, "run-").empty());
    EXPECT_EQ(crashReports, 0);
  } else if (name == "exc") {
    ASSERT_EQ(crashReports, 1);
    EXPECT_EQ(crash.find("\"exc\":") != std::string::npos, readable) << crash;
    EXPECT_TRUE(svctest::filesWithPrefix(dir, "exc-").empty());
  } else if (name == "update") {
    ASSERT_TRUE(isRegular(entry));
    EXPECT_EQ(svctest::readFile(entry).rfind("checked ", 0), 0u) << "the cache is written afresh";
  } else if (name == "hello") {
    EXPECT_EQ(helloReports, readable ? 0 : 1);
    if (!readable) {
      EXPECT_EQ(svctest::readFile(entry), "1\n");
    }
  } else if (name == "report") {
    const bool regular = kind == Kind::tenMegabytes || kind == Kind::garbage;
    EXPECT_EQ(entryExists(entry), !regular) << "a damaged report goes, anything else is left alone";
  }
}

INSTANTIATE_TEST_SUITE_P(
    DataFolder, HostileEntry,
    ::testing::Combine(::testing::ValuesIn(kNames),
                       ::testing::Values(Kind::fifo, Kind::endlessDevice, Kind::outsideLink, Kind::tenMegabytes,
                                         Kind::garbage)),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(std::get<0>(info.param).label) + "_" + kindName(std::get<1>(info.param));
    });

TEST(HostProgram, ANameThatIsNotUtf8StillGivesStrictJsonReports) {
  HomeScope home;
  const std::string program = home.home() + "/host-\xFF\xFE";
  std::filesystem::copy_file(VEXLO_CRASH_CHILD, program);
  const std::string nobody = svctest::refusedHost();
  ASSERT_TRUE(svctest::runChild(program, {"null", nobody}, home.home()).signalled);
  ASSERT_EQ(svctest::runChild(program, {"exit", nobody}, home.home()).exitCode, 0);

  const std::string dir = home.dataDir();
  std::vector<std::string> reports;
  for (const std::string& name : svctest::filesWithPrefix(dir, "rep-")) {
    reports.push_back(dir + name);
    EXPECT_NE(svctest::readFile(dir + name).find("host-\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos)
        << "each stray byte of the name is a replacement character";
  }
  EXPECT_EQ(reports.size(), 2u) << "the crash report and one hello";
  EXPECT_TRUE(svctest::strictJson(reports));
}

// Links left at every temporary name the service ever used, as a backup or
// sync tool may leave them: each writer still puts its file in place, and the
// linked file is never written.
TEST(TemporaryNames, APrePlacedLinkIsNeverWrittenThrough) {
  svctest::FakeClock clock{1'800'000'000};
  HomeScope home;
  const std::string dir = svc::dataDirectory();
  const std::string outside = home.home() + "/outside.txt";
  svctest::writeFile(outside, "keep");
  const std::string pid = std::to_string(getpid());
  const std::string links[] = {"run-" + pid + ".txt.tmp", "update.txt.tmp", "update.txt." + pid + ".tmp",
                               "hello-1.1.8.ok.tmp", "rep-1800000000-" + pid + ".json.tmp"};
  for (const std::string& link : links) ASSERT_EQ(::symlink(outside.c_str(), (dir + link).c_str()), 0);

  auto* service = svctest::immortalService();
  service->runFilePath = dir + "run-" + pid + ".txt";
  service->writeRunFile();
  EXPECT_TRUE(service->writeUpdateCache(svc::Durability::synced));
  svc::spoolHelloOnce(*service, dir);  // writes the marker, then spools the hello report

  EXPECT_EQ(svctest::readFile(outside), "keep");
  for (const std::string& link : links) EXPECT_FALSE(isRegular(dir + link)) << link << " is still the link";
  EXPECT_EQ(svctest::readFile(service->runFilePath).rfind("run 2\n", 0), 0u);
  EXPECT_EQ(svctest::readFile(dir + "update.txt").rfind("checked ", 0), 0u);
  EXPECT_EQ(svctest::readFile(dir + "hello-1.1.8.ok"), "1\n");
  ASSERT_TRUE(isRegular(dir + "rep-1800000000-" + pid + ".json"));
  EXPECT_NE(svctest::readFile(dir + "rep-1800000000-" + pid + ".json").find("\"kind\":\"hello\""), std::string::npos);
}
