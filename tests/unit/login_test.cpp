// The operators' Basic login in-process (AUTH_BASIC=YES): a locked-out
// pair is refused unchecked even with the right password, and the refusal
// reaches the system log's seam; attempts still being checked are no
// failures, abandoned ones are; counts of an older version still read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "cgi/cgi.h"

namespace orvanta {
namespace {

TEST(LogInOperator, LockedOutPairIsRefusedAndRecorded) {
  char pattern[] = "/tmp/orvanta-login-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  std::ofstream(dir + "/operators")
      << "admin:$5$MX6VcZh77piiplm0$6dKuwItSohPe489l9OEmuLYO2RGsd8psKxUZR6MhYJB:*\n";
  const std::time_t now = std::time(nullptr);
  const std::string stamp = std::to_string(now);
  const std::string abandoned = std::to_string(now - 120);
  std::ofstream(dir + "/orvanta.lock.logins")
      << "192.0.2.10 admin 10 " << stamp << " " << stamp << " -\n"
      << "192.0.2.12 admin 8 " << stamp << " " << stamp << " " << stamp << "\n"
      << "192.0.2.13 admin 9 " << stamp << " " << stamp << " " << abandoned << " 0\n";
  gCGIData.clear();
  SetParam("OPERATORS", dir + "/operators");
  SetParam("LOCKFILE", dir + "/orvanta.lock");
  SetParam("AUTH_BASIC", "YES");
  setenv("HTTP_AUTHORIZATION", "Basic YWRtaW46czNjcmV0IHBhc3M=", 1);  // admin:s3cret pass
  std::vector<std::string> lines;
  SetAuditWriter([&lines](int, const std::string& line) { lines.push_back(line); });

  setenv("REMOTE_ADDR", "192.0.2.10", 1);
  CopyRequestEnvironment();
  try {
    LogInOperator(false);
    ADD_FAILURE() << "a locked-out pair was let in";
  } catch (ErrorCode code) {
    EXPECT_EQ(code, kErrorTooManyAttempts);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" command=LOGIN name=admin result=locked-out"), std::string::npos)
      << lines[0];
  EXPECT_EQ(CurrentOperator().name, "");

  for (const char* address : {"192.0.2.11", "192.0.2.12"}) {
    setenv("REMOTE_ADDR", address, 1);
    CopyRequestEnvironment();
    LogInOperator(false);
    EXPECT_EQ(CurrentOperator().name, "admin") << address;
    EXPECT_EQ(CurrentOperator().scope, "*");
  }
  EXPECT_EQ(lines.size(), 1u);
  setenv("REMOTE_ADDR", "192.0.2.13", 1);
  CopyRequestEnvironment();
  EXPECT_THROW(LogInOperator(false), ErrorCode);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("result=locked-out"), std::string::npos) << lines[1];

  SetAuditWriter({});
  SetCurrentOperator(Operator{"", "*"});
  unsetenv("HTTP_AUTHORIZATION");
  unsetenv("REMOTE_ADDR");
  CopyRequestEnvironment();
  gCGIData.clear();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvanta
