/*
 * Tests the service's update check: writing and tolerantly reading the cache file, when a check is
 * due, how a server answer changes the stored version, address and notes, version comparison and
 * the raw string reader, the status notice with its snooze, and the request body. The fixture's
 * snapshotFor sets the three update fields under the service lock and then takes a snapshot, so
 * each snapshot reflects exactly those values.
 */
#include <gtest/gtest.h>

#include "DataFiles.h"
#include "ServiceSettings.h"
#include "ServiceState.h"
#include "ServiceTestSeams.h"
#include "ServiceTestSupport.h"
#include "UpdateText.h"

namespace {

struct UpdateFixture : svctest::BareServiceTest {
  std::string cache() const { return svctest::readFile(home.dataDir() + "update.txt"); }
  // The inner scope releases serviceLock before statusSnapshot is called.
  StatusSnapshot snapshotFor(const std::string& version, const std::string& url = "https://x.example/dl") {
    {
      std::lock_guard<std::mutex> lock(service->serviceLock);
      service->updateVersion = version;
      service->updateUrl = url;
      service->updateNotes = "notes";
    }
    return service->statusSnapshot();
  }
};

}  // namespace

TEST_F(UpdateFixture, CacheRoundTripWithEmptyValuesAndNoSnooze) {
  service->lastCheck = 123;
  ASSERT_TRUE(service->writeUpdateCache(svc::Durability::synced));
  // Every key is written even when its value is empty, leaving a trailing blank; with no snooze
  // the later line holds "-" and 0.
  EXPECT_EQ(cache(), "checked 123\nver \nurl \nnotes \nlater - 0\n");
  std::lock_guard<std::mutex> lock(service->serviceLock);
  service->readUpdateCache();
  EXPECT_EQ(service->snoozedVersion, "-");
  EXPECT_EQ(service->snoozeUntil, 0);
  // A synced write goes through an update.txt.-prefixed temporary, which must be gone afterwards.
  EXPECT_TRUE(svctest::filesWithPrefix(home.dataDir(), "update.txt.").empty()) << "no temporary left";
}

TEST_F(UpdateFixture, ReadingDamagedCacheAndSnoozeSplitAtLastBlank) {
  // A non-numeric checked value reads as 0 and a missing url line as empty. The later value splits
  // at its last blank, so "1.2 beta 1900000000" yields version "1.2 beta" and time 1900000000.
  svctest::writeFile(home.dataDir() + "update.txt", "checked x\nver 1.2 beta\nlater 1.2 beta 1900000000\n");
  std::lock_guard<std::mutex> lock(service->serviceLock);
  service->readUpdateCache();
  EXPECT_EQ(service->lastCheck, 0);
  EXPECT_EQ(service->updateUrl, "");
  EXPECT_EQ(service->snoozedVersion, "1.2 beta");
  EXPECT_EQ(service->snoozeUntil, 1900000000);

  // "later 1.2.0" has no blank inside its value, so no snooze is taken and both fields stay empty
  // and 0.
  svctest::writeFile(home.dataDir() + "update.txt", "later 1.2.0\n");
  ServiceState* other = svctest::immortalService();  // reads the cache
  EXPECT_EQ(other->snoozedVersion, "");
  EXPECT_EQ(other->snoozeUntil, 0);
}

// 21600 s is six hours: 21599 s ago is not yet due, exactly 21600 s is. A lastCheck in the future
// means the clock went back and is due. INT64_MIN must not overflow the subtraction.
TEST_F(UpdateFixture, DueAfterSixHoursOrWhenClockWentBack) {
  svc::testing::setThreadStartFailure(true);  // observe the decision without a network thread
  const std::int64_t now = clock.now();
  struct Case {
    std::int64_t lastCheck;
    bool due;
  } cases[] = {
      {now - 21599, false}, {now - 21600, true}, {now + 60, true}, {0, true},
      {INT64_MIN, true},  // a damaged cache never blocks the check for good
  };
  for (const Case& c : cases) {
    std::lock_guard<std::mutex> lock(service->serviceLock);
    service->lastCheck = c.lastCheck;
    const bool started = service->startUpdateCheckIfDue(now);
    EXPECT_EQ(!started, c.due) << c.lastCheck;  // a due check tries to start and is refused
    // A due check stamps lastCheck with now even when its thread cannot start, so a failing start
    // is not retried at once; a check that is not due leaves lastCheck as it was.
    EXPECT_EQ(service->lastCheck, c.due ? now : c.lastCheck);
    EXPECT_FALSE(service->updateInFlight.load());
  }
  svc::testing::setThreadStartFailure(false);
}

// A check already in flight makes startUpdateCheckIfDue return true without touching lastCheck,
// although lastCheck 0 would otherwise be due.
TEST_F(UpdateFixture, ACheckInFlightIsNotStartedTwice) {
  std::lock_guard<std::mutex> lock(service->serviceLock);
  service->updateInFlight.store(true);
  EXPECT_TRUE(service->startUpdateCheckIfDue(clock.now()));
  EXPECT_EQ(service->lastCheck, 0);
}

// Status 0 with an empty body counts as no answer: lastCheck becomes now - 19800, so with the
// 21600 s rule the next check is due 1800 s later, and that value is written to the cache.
TEST_F(UpdateFixture, OutcomesOfAnAnswer) {
  service->updateVersion = "1.1.9";
  service->finishUpdateCheck(0, "");
  EXPECT_EQ(service->lastCheck, clock.now() - 19800);
  EXPECT_EQ(svc::findKeyLine(cache(), "checked"), std::to_string(clock.now() - 19800));

  // A 500 status and a reply whose ok member is not written exactly as "ok":true are both ignored,
  // leaving the version and lastCheck unchanged.
  service->lastCheck = 5;
  service->finishUpdateCheck(500, "{\"ok\":true,\"ver\":\"9.9.9\"}");
  service->finishUpdateCheck(200, "{\"ok\": true,\"ver\":\"9.9.9\"}");
  EXPECT_EQ(service->updateVersion, "1.1.9");
  EXPECT_EQ(service->lastCheck, 5);

  // The escaped \n in the notes is kept as backslash and n; the raw carriage return becomes a
  // blank, so the notes stay on one cache line.
  service->finishUpdateCheck(200, "{\"ok\":true,\"ver\":\"1.2.0\",\"url\":\"https://d.example/v\",\"notes\":\"a\\nb\rc\"}");
  EXPECT_EQ(service->updateVersion, "1.2.0");
  EXPECT_EQ(service->updateUrl, "https://d.example/v");
  EXPECT_EQ(service->updateNotes, "a\\nb c");
  EXPECT_EQ(svc::findKeyLine(cache(), "notes"), "a\\nb c");

  service->finishUpdateCheck(200, "{\"ok\":true}");
  EXPECT_EQ(service->updateVersion, "") << "members missing from the reply clear the notice";
  EXPECT_FALSE(service->updateInFlight.load());
}

// Compared part by part as numbers, so 1.1.10 beats 1.1.8 and a suffix after the numbers still
// counts. A leading "v", an empty string or a part too large to hold gives false.
TEST(VersionText, NewerThanRunning) {
  struct Case {
    const char* version;
    bool newer;
  } cases[] = {
      {"1.1.8", false}, {"1.1.10", true},    {"1.2", true},          {"2.0.0-beta", true},
      {"v2.0.0", false}, {"", false},        {"1.1.7", false},       {"0.9.9", false},
      {"99999999999.0.0", false},            {"1.99999999999.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(svc::versionIsNewer(c.version, "1.1.8"), c.newer) << c.version;
}

// No unescaping is done; a space after the colon or a missing closing quote gives an empty string.
TEST(VersionText, StringFieldTakesRawTextUpToTheNextQuote) {
  EXPECT_EQ(svc::jsonStringField("{\"ver\":\"1.2.0\"}", "ver"), "1.2.0");
  EXPECT_EQ(svc::jsonStringField("{\"notes\":\"a\\nb\"}", "notes"), "a\\nb");
  EXPECT_EQ(svc::jsonStringField("{\"ver\": \"1.2.0\"}", "ver"), "");
  EXPECT_EQ(svc::jsonStringField("{\"ver\":\"1.2.0", "ver"), "");
}

// Only a version newer than the running 1.1.8 is announced; an address not starting with https, or
// an empty one, is replaced by productPageUrl.
TEST_F(UpdateFixture, SnapshotAnnouncesOnlyNewerVersionsWithAnHttpsAddress) {
  EXPECT_EQ(snapshotFor("1.1.8").noticeVersion, "");
  const StatusSnapshot newer = snapshotFor("1.1.10");
  EXPECT_EQ(newer.noticeVersion, "1.1.10");
  EXPECT_EQ(newer.noticeUrl, "https://x.example/dl");
  EXPECT_EQ(newer.noticeNotes, "notes");
  EXPECT_EQ(snapshotFor("1.2.0", "http://x.example/dl").noticeUrl, svc::settings::productPageUrl);
  EXPECT_EQ(snapshotFor("1.2.0", "").noticeUrl, svc::settings::productPageUrl);
}

// Days are stored as seconds, so 7 days is now + 604800. The snooze hides only its own version
// while now is before snoozeUntil, and it shows again exactly at snoozeUntil. Zero or negative
// days become one day.
TEST_F(UpdateFixture, SnoozeHidesThatVersionForItsDaysOnly) {
  snapshotFor("1.2.0");
  service->snoozeUpdate(7);
  EXPECT_EQ(service->snoozeUntil, clock.now() + 7 * 86400);
  EXPECT_EQ(svc::findKeyLine(cache(), "later"), "1.2.0 " + std::to_string(clock.now() + 7 * 86400));
  EXPECT_EQ(service->crumbs.back().text, "update later");
  EXPECT_EQ(snapshotFor("1.2.0").noticeVersion, "");
  EXPECT_EQ(snapshotFor("1.3.0").noticeVersion, "1.3.0") << "another version shows at once";
  snapshotFor("1.2.0");
  clock.advance(7 * 86400);
  EXPECT_EQ(service->statusSnapshot().noticeVersion, "1.2.0");

  service->snoozeUpdate(0);
  EXPECT_EQ(service->snoozeUntil, clock.now() + 86400);
  service->snoozeUpdate(-3);
  EXPECT_EQ(service->snoozeUntil, clock.now() + 86400);
}

// Fields appear in a fixed order: product, fingerprint, then the running version.
TEST_F(UpdateFixture, RequestBody) {
  service->fingerprint = std::string(64, 'a');
  EXPECT_EQ(service->updateRequestBody(),
            "{\"product\":\"VEXLOEQ\",\"fp\":\"" + std::string(64, 'a') + "\",\"ver\":\"1.1.8\"}");
}
