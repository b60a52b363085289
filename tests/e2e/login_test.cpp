// The operators' own login (OPERATORS): without an operator's valid
// credentials nothing runs, whatever the web server says; guessing one
// name from one address locks that pair out; orvanta-operator keeps the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/cgi_process.h"
#include "tests/support/euc.h"
#include "tests/support/pages.h"

namespace orvanta::test {
namespace {

// The failure wait is shortened in the test build; the sanitizer build has
// none and waits the full time.
#ifdef ORVANTA_SHORTWAITS_CGI_PATH
constexpr char kProgram[] = ORVANTA_SHORTWAITS_CGI_PATH;
#else
constexpr char kProgram[] = "";
#endif
constexpr char kAdminLine[] =
    "admin:$5$MX6VcZh77piiplm0$6dKuwItSohPe489l9OEmuLYO2RGsd8psKxUZR6MhYJB:*\n";
constexpr char kGood[] = "HTTP_AUTHORIZATION=Basic YWRtaW46czNjcmV0IHBhc3M=";  // admin:s3cret pass
constexpr char kWrong[] = "HTTP_AUTHORIZATION=Basic YWRtaW46d3Jvbmc=";         // admin:wrong
constexpr char kRegistration[] =
    "COMMAND=WILLBEADD&NAME=hanako&PASS=abc123&UID=&GID=staff&GCOS=&DIR=/home/&SHELL=/bin/sh";
constexpr char kWithheld[] =
    "orvanta: REMOTE_USER is set but no Authorization header arrived: the web server withholds "
    "it (Apache needs CGIPassAuth On)\n";

std::string LoginPage() {
  return "Status: 401 Unauthorized\nWWW-Authenticate: Basic realm=\"orvanta\", "
         "charset=\"UTF-8\"\n" +
         Utf8(MessagePage("ログインしてください。<BR>\n"));
}

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() {
    box_.SetConfig("SYSTEMUID=999\nSYSTEMGID=999\nSHELL1=/bin/sh\nREQUIRE_AUTH=YES\nUSERADD=" +
                   box_.AddRecordingTool("useradd", 0) + "\nOPERATORS=" + box_.PathOf("operators") +
                   "\nLOCKFILE=" + box_.PathOf("orvanta.lock") + "\n");
    box_.SetAccounts("root:x:0:0:root:/root:/bin/bash\n", "root:x:0:\nstaff:x:1100:\n");
    box_.WriteFile("operators", kAdminLine);
  }

  CgiResult Register(std::vector<std::string> env,
                     const std::string& address = "192.0.2.10") const {
    CgiRequest request = Post(kRegistration);
    request.extra_env = std::move(env);
    request.remote_addr = address;
    return box_.Run(request, {}, kProgram);
  }

  CgiResult Tool(const std::string& arguments, const std::string& input) const {
    CgiRequest request = Post(input);
    return box_.Run(request, {"/bin/sh", "-c",
                              std::string("exec ") + ORVANTA_OPERATOR_TOOL_PATH + " " + arguments +
                                  " --config cfg_file.cfg"});
  }

  CgiSandbox box_;
};

TEST_F(LoginTest, WithoutValidCredentialsNothingRuns) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    const char* stderr_text;
  };
  const std::vector<Case> cases = {
      {"no credentials", {}, ""},
      {"no credentials, the web server's login", {"REMOTE_USER=admin"}, kWithheld},
      {"wrong password, the web server's login", {kWrong, "REMOTE_USER=admin"}, ""},
      {"unknown name", {"HTTP_AUTHORIZATION=Basic bm9ib2R5OnMzY3JldCBwYXNz"}, ""},
      {"not base64", {"HTTP_AUTHORIZATION=Basic YWRtaW46czNjcmV0IHBhc3M"}, ""},
      {"another scheme", {"HTTP_AUTHORIZATION=Bearer YWRtaW46czNjcmV0IHBhc3M="}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box_.WriteFile(".stderr", "");
    const CgiResult result = Register(c.env);
    EXPECT_EQ(Utf8(result.out), LoginPage());
    EXPECT_EQ(box_.ReadFile(".stderr"), c.stderr_text);
  }
  EXPECT_TRUE(box_.CallsOf("useradd").empty());
  EXPECT_TRUE(box_.LogRecords().empty());

  EXPECT_NE(Utf8(Register({kGood}).out).find("ユーザー登録しました。"), std::string::npos);
  EXPECT_EQ(box_.CallsOf("useradd").size(), 1u);
}

TEST_F(LoginTest, TenFailuresLockOutTheNameFromThatAddress) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Utf8(Register({kWrong}).out), LoginPage());
  EXPECT_EQ(Utf8(Register({kGood}).out), LoginPage());
  EXPECT_TRUE(box_.CallsOf("useradd").empty());
  EXPECT_NE(Utf8(Register({kGood}, "192.0.2.11").out).find("ユーザー登録しました。"),
            std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(box_.PathOf("orvanta.lock.logins").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LoginTest, OperatorToolRoundTrip) {
  // The fixture's file is readable by others: refused, then started afresh.
  EXPECT_EQ(Tool("add admin", "first pass\n").exit_status, 1);
  ASSERT_EQ(unlink(box_.PathOf("operators").c_str()), 0);
  EXPECT_EQ(Tool("add admin", "first pass\n").exit_status, 0);
  EXPECT_EQ(Tool("add admin", "again\n").exit_status, 1);
  EXPECT_EQ(Tool("add Bad:Name", "x\n").exit_status, 1);
  EXPECT_EQ(Tool("add teacher --scope 'groups=class2026'", "t pass\n").exit_status, 0);
  EXPECT_EQ(Tool("passwd admin", "s3cret pass\n").exit_status, 0);
  EXPECT_EQ(Tool("remove teacher", "").exit_status, 0);
  EXPECT_EQ(Tool("list", "").out, "admin *\n");
  struct stat info {};
  ASSERT_EQ(stat(box_.PathOf("operators").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(box_.ReadFile("operators").rfind("admin:$y$", 0), std::string::npos);
  EXPECT_NE(Utf8(Register({kGood}).out).find("ユーザー登録しました。"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::test
