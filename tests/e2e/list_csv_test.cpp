// The lists as CSV files through the real program: the download's
// headers, UTF-8's byte order mark, RFC 4180 quoting, the formula guard on
// text cells only, empty cells for unset days, and the operator's scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cgi_process.h"

namespace orvanta::test {
namespace {

// admin:s3cret pass; the scope is set per case.
constexpr char kHash[] = "$5$MX6VcZh77piiplm0$6dKuwItSohPe489l9OEmuLYO2RGsd8psKxUZR6MhYJB";
constexpr char kLogin[] = "HTTP_AUTHORIZATION=Basic YWRtaW46czNjcmV0IHBhc3M=";

std::string Download(const std::string& file, const std::string& rows) {
  return "X-Frame-Options: DENY\n"
         "Content-Security-Policy: frame-ancestors 'none'\n"
         "X-Content-Type-Options: nosniff\n"
         "Referrer-Policy: same-origin\n"
         "Cache-Control: no-store\n"
         "Content-Type: text/csv; charset=UTF-8\n"
         "Content-Disposition: attachment; filename=\"" +
         file + "\"\n\n\xEF\xBB\xBF" + rows;
}

struct ExportCase {
  const char* query;
  std::string scope;  // "" : no operators
  std::string file, rows;
};

TEST(ListCsv, WholeListsQuotedGuardedAndScoped) {
  CgiSandbox box;
  box.SetAccounts(
      "root:x:0:0:root:/root:/bin/sh\n"
      "taro:x:1001:100:=1+2:/home/taro:/bin/sh\n"
      "hana:x:1002:1100:-x, \"y\":/home/hana:/bin/sh\n"
      "ken:x:1003:100:@SUM(A1)\tz:/home/ken:+cmd\n",
      "root:x:0:\nusers:x:100:taro,ken\nstaff:x:1100:\n");
  box.SetShadow("taro:$y$x:19000:0:99999:7:::\nhana:!$y$x:19000::::::\nken:$y$x:0::::::\n");
  box.WriteFile("orvanta.log",
                "ADD,=x,192.0.2.1,2026/01/01 00:00\n"
                "LOCK,hana,192.0.2.1,2026/01/02 00:00,admin\n");
  const std::string every_user =
      "NAME,UID,GID,GROUP,GCOS,DIR,SHELL\r\n"
      "root,0,0,root,root,/root,/bin/sh\r\n"
      "taro,1001,100,users,'=1+2,/home/taro,/bin/sh\r\n"
      "hana,1002,1100,staff,\"'-x, \"\"y\"\"\",/home/hana,/bin/sh\r\n"
      "ken,1003,100,users,'@SUM(A1)\tz,/home/ken,'+cmd\r\n";
  const std::vector<ExportCase> cases = {
      // The search is the list's only with pages.
      {"VIEWCSV&FIND=taro", "", "users.csv", every_user},
      {"GVIEWCSV", "", "groups.csv",
       "NAME,GID,MEMBERS\r\nroot,0,\r\nusers,100,taro ken\r\nstaff,1100,\r\n"},
      {"LOCKCSV", "", "locks.csv",
       "NAME,UID,GCOS,STATE,EXPIRE\r\n"
       "taro,1001,'=1+2,open,\r\n"
       "hana,1002,\"'-x, \"\"y\"\"\",password-locked,\r\n"
       "ken,1003,'@SUM(A1)\tz,open,\r\n"},
      {"AGECSV", "", "ageing.csv",
       "NAME,UID,LASTCHANGE,FORCED,MAXDAYS,MINDAYS,WARNDAYS,INACTDAYS,EXPIRE\r\n"
       "root,0,,0,,,,,\r\n"
       "taro,1001,2022-01-08,0,99999,0,7,,\r\n"
       "hana,1002,2022-01-08,0,,,,,\r\n"
       "ken,1003,,1,,,,,\r\n"},
      {"LOGCSV", "", "history.csv",
       "TIME,CODE,NAME,ADDRESS,OPERATOR\r\n"
       "2026/01/01 00:00,ADD,'=x,192.0.2.1,\r\n"
       "2026/01/02 00:00,LOCK,hana,192.0.2.1,admin\r\n"},
      // An operator of the group staff, without view and log: their own.
      {"VIEWCSV", "groups=staff;actions=lock", "users.csv",
       "NAME,UID,GID,GROUP,GCOS,DIR,SHELL\r\n"
       "hana,1002,1100,staff,\"'-x, \"\"y\"\"\",/home/hana,/bin/sh\r\n"},
      {"GVIEWCSV", "groups=staff;actions=lock", "groups.csv",
       "NAME,GID,MEMBERS\r\nstaff,1100,\r\n"},
      {"LOCKCSV", "groups=staff;actions=lock", "locks.csv",
       "NAME,UID,GCOS,STATE,EXPIRE\r\nhana,1002,\"'-x, \"\"y\"\"\",password-locked,\r\n"},
      {"LOGCSV", "groups=staff;actions=lock", "history.csv",
       "TIME,CODE,NAME,ADDRESS,OPERATOR\r\n2026/01/02 00:00,LOCK,hana,192.0.2.1,admin\r\n"},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.scope);
    std::string config = "SYSTEMUID=999\nSYSTEMGID=999\n";
    CgiRequest request = Get(std::string("COMMAND=") + c.query);
    if (!c.scope.empty()) {
      box.WriteFile("operators", "admin:" + std::string(kHash) + ":" + c.scope + "\n");
      config += "AUTH_BASIC=YES\nOPERATORS=" + box.PathOf("operators") + "\n";
      request.extra_env = {kLogin};
    }
    box.SetConfig(config);
    EXPECT_EQ(box.Run(request).out, Download(c.file, c.rows));
  }
  // Without the lock action, no lock list either way.
  box.WriteFile("operators", "admin:" + std::string(kHash) + ":actions=view\n");
  CgiRequest refused = Get("COMMAND=LOCKCSV");
  refused.extra_env = {kLogin};
  EXPECT_EQ(box.Run(refused).out.find("text/csv"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::test
