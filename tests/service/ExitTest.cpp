// The host process ends while the service's workers post over HTTPS. The
// crash child lines its workers up with exit (see its Lineup) so that each
// case happens every run rather than now and then; the TLS library's state
// for them must be neither freed twice nor left behind, which the sanitizer
// tree's checks see.
#include <gtest/gtest.h>

#include "ServiceTestSupport.h"

namespace {

struct ExitCase {
  const char* mode;
  const char* server;  // the fixture's command
};

const ExitCase kCases[] = {
    // Calls that have ended, threads that end only after the TLS library's exit clean-up.
    {"exit-held", "reply 200 {}"},
    // The same in a host that set the TLS library up itself, with its exit clean-up.
    {"exit-held-hosttls", "reply 200 {}"},
    // Transfers still running when exit's bounded wait gives up on them.
    {"exit-abandoned", "silent"},
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.mode; }

class ExitWithWorkers : public ::testing::TestWithParam<ExitCase> {};

}  // namespace

TEST_P(ExitWithWorkers, EndsCleanly) {
  const ExitCase& c = GetParam();
  svctest::HttpsFixture server;
  server.command(c.server);
  svctest::HomeScope home;
  const svctest::ChildResult ended =
      svctest::runChild(VEXLO_CRASH_CHILD, {c.mode, server.host(), server.caFile()}, home.home());
  EXPECT_FALSE(ended.signalled) << "signal " << ended.signal;
  // 3: the workers never lined up; 4: they never ended; others: the sanitizer's report.
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_TRUE(svctest::filesWithPrefix(home.dataDir(), "exc-").empty());
}

INSTANTIATE_TEST_SUITE_P(Lineups, ExitWithWorkers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                           std::string name = info.param.mode;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });
