/*
 * Checks the device-identity helpers. The fingerprint is a keyed hash of a platform identifier,
 * shown as 64 hex digits and stable across calls. The identifier comes from /etc/machine-id, or is
 * "none". The file also checks the one-line user, host, system and program description, the boot
 * time, code ranges found for a module, and the watch on the host's end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "DeviceInfo.h"
#include "ModuleInfo.h"

namespace {
// Its address lies in the test program's own code, the module moduleCodeRange must find.
int localFunction() { return 7; }
}  // namespace

TEST(Fingerprint, KeyedBlake2bOfTheIdentifier) {
  // Known answer, computed independently for the identifier "none".
  EXPECT_EQ(z27lic::fingerprintOf("none", "ZmbVexloEqFp14"),
            "965ad79443b761d3e042f2f1095f6a81874344ef34e7c4c33d9fe649b65e6916");
  // Changing the key alone changes the result.
  EXPECT_NE(z27lic::fingerprintOf("none", "ZmbVexloEqFp15"), z27lic::fingerprintOf("none", "ZmbVexloEqFp14"));
  const std::string once = z27lic::deviceFingerprint("ZmbVexloEqFp14");
  EXPECT_EQ(once, z27lic::deviceFingerprint("ZmbVexloEqFp14"));
  EXPECT_TRUE(std::regex_match(once, std::regex("[0-9a-f]{64}")));
}

TEST(Fingerprint, IdentifierIsTheMachineId) {
  // Reads the first whitespace-delimited token. A missing file leaves id empty, which takes the
  // "none" branch.
  std::ifstream in("/etc/machine-id");
  std::string id;
  in >> id;
  const std::string uuid = z27lic::platformUuid();
  if (id.size() == 32)
    EXPECT_EQ(uuid, "mid:" + id);
  else
    EXPECT_EQ(uuid, "none");
}

TEST(DeviceInfo, DescribesUserHostSystemAndProgram) {
  const std::string text = z27lic::deviceInfo();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"([^@\r\n]+@[^\r\n]+ \| Linux \d+\.\d+\.\d+ x64 \| os_tests)")))
      << text;
}

TEST(BootTime, ComesFromTheKernelAndIsInThePast) {
  const std::int64_t boot = z27lic::bootTime();
  EXPECT_GT(boot, 0);
  EXPECT_LE(boot, static_cast<std::int64_t>(std::time(nullptr)));
}

TEST(ModuleRange, FindsTheProgramAndSharedLibraries) {
  const z27lic::ModuleRange own = z27lic::moduleCodeRange(reinterpret_cast<const void*>(&localFunction));
  const auto address = reinterpret_cast<std::uintptr_t>(&localFunction);
  // The range is half-open: start ≤ address < end.
  EXPECT_LE(own.start, address);
  EXPECT_LT(address, own.end);
  EXPECT_NE(own.path.find("os_tests"), std::string::npos) << own.path;

  // A C library function no sanitizer replaces with its own (fputs is, under AddressSanitizer).
  const z27lic::ModuleRange libc = z27lic::moduleCodeRange(reinterpret_cast<const void*>(&::getpid));
  EXPECT_NE(libc.path.find("libc.so"), std::string::npos) << libc.path;
  EXPECT_NE(libc.start, own.start);

  // A null address gives an empty range of zeros.
  const z27lic::ModuleRange none = z27lic::moduleCodeRange(nullptr);
  EXPECT_EQ(none.start, 0u);
  EXPECT_EQ(none.end, 0u);
}

TEST(HostEnd, WatchedOnceAndNullIgnored) {
  EXPECT_TRUE(z27lic::diagnosticReportFolders().empty());
  // A null callback is ignored and leaves the host's end unwatched.
  z27lic::watchHostEnd(nullptr);
  EXPECT_FALSE(z27lic::hostEndWatched());
  z27lic::watchHostEnd([](const char*) {});
  EXPECT_TRUE(z27lic::hostEndWatched());
}
