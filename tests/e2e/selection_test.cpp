// Changes to a selection: the lists offer every account that matches the
// search, the confirmation carries their names, and the run takes each
// again: scope, protected accounts and names that stopped matching are
// refused row by row, and a deletion needs the typed count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cgi_process.h"
#include "tests/support/euc.h"

namespace orvanta::test {
namespace {

// admin:s3cret pass, whose scope is the group staff.
constexpr char kOperator[] =
    "admin:$5$MX6VcZh77piiplm0$6dKuwItSohPe489l9OEmuLYO2RGsd8psKxUZR6MhYJB:groups=staff\n";
constexpr char kLogin[] = "HTTP_AUTHORIZATION=Basic YWRtaW46czNjcmV0IHBhc3M=";

class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() {
    std::string passwd = "root:x:0:0::/root:/bin/sh\nsys:x:999:1100:Class 3C:/:/bin/sh\n";
    std::string shadow;
    int uid = 2000;
    for (const char* name : {"s1", "s2", "s3", "s4", "adm1", "out1", "other"}) {
      const std::string n = name;
      const std::string gid = n == "out1" ? "1200" : "1100";
      const std::string gecos = n == "other" ? "Other" : "Class 3C";
      passwd += n + ":x:" + std::to_string(++uid) + ":" + gid + ":" + gecos +
                ":/home/" + n + ":/bin/sh\n";
      shadow += n + ":$y$x:19000:0:99999:7:::\n";
    }
    box_.SetAccounts(passwd, "root:x:0:\nsudo:x:27:adm1\nstaff:x:1100:\ndevel:x:1200:\n");
    box_.SetShadow(shadow);
    box_.WriteFile("operators", kOperator);
    box_.SetConfig("SYSTEMUID=999\nSYSTEMGID=999\nLIST_PAGE_SIZE=2\nAUTH_BASIC=YES\nOPERATORS=" +
                   box_.PathOf("operators") + "\nUSERMOD=" + box_.AddRecordingTool("usermod", 0) +
                   "\nUSERDEL=" + box_.AddRecordingTool("userdel", 0) + "\n");
  }

  std::string Send(CgiRequest request) const {
    request.extra_env = {kLogin};
    return Utf8(box_.Run(request).out);
  }

  // The log's records, each cut after its name.
  std::vector<std::string> Records() const {
    std::vector<std::string> records;
    const std::string log = box_.Exists("orvanta.log") ? box_.ReadFile("orvanta.log") : "";
    for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
      const size_t name_end = log.find(',', log.find(',', at) + 1);
      records.push_back(log.substr(at, name_end - at));
    }
    return records;
  }

  CgiSandbox box_;
};

TEST_F(SelectionTest, ListOffersAndConfirmationCarriesTheMatchingAccounts) {
  // s1-s4: adm1 is protected (sudo), out1 not the operator's, sys a system account.
  for (const char* list : {"LOCK", "DEL"}) {
    EXPECT_NE(Send(Get(std::string("COMMAND=") + list + "&FIND=Class+3C"))
                  .find("<INPUT TYPE=\"HIDDEN\" NAME=\"FIND\" VALUE=\"Class 3C\">\n"
                        "<INPUT TYPE=\"SUBMIT\" VALUE=\"検索に一致する 4 件すべて\">"),
              std::string::npos)
        << list;
  }
  const std::string page = Send(Get("COMMAND=DELALL&FIND=Class+3C"));
  EXPECT_NE(page.find("<P>検索「Class 3C」に一致する 4 件のアカウントが対象です。</P>"),
            std::string::npos);
  EXPECT_NE(page.find("<INPUT TYPE=\"HIDDEN\" NAME=\"COMMAND\" VALUE=\"WILLBEDEL\">\n"
                      "<INPUT TYPE=\"HIDDEN\" NAME=\"SELECTION\" VALUE=\"4\">\n"
                      "<INPUT TYPE=\"HIDDEN\" NAME=\"FIND\" VALUE=\"Class 3C\">\n"
                      "<INPUT TYPE=\"HIDDEN\" NAME=\"NAME\" VALUE=\"s1\">\n"
                      "<INPUT TYPE=\"HIDDEN\" NAME=\"NAME\" VALUE=\"s2\">\n"
                      "<INPUT TYPE=\"HIDDEN\" NAME=\"NAME\" VALUE=\"s3\">\n"
                      "<INPUT TYPE=\"HIDDEN\" NAME=\"NAME\" VALUE=\"s4\">\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("件数（4）を入力してください"), std::string::npos);
}

TEST_F(SelectionTest, RunRefusesRowByRowWithTheReason) {
  // s3 stopped matching after the confirmation was made.
  box_.WriteFile("test.passwd", [&] {
    std::string passwd = box_.ReadFile("test.passwd");
    passwd.replace(passwd.find("Class 3C:/home/s3"), 8, "Moved");
    return passwd;
  }());
  const std::string page = Send(Post("COMMAND=TOBELOCK&ACTION=LOCK&SELECTION=5&FIND=Class+3C"
                                     "&NAME=s1&NAME=s3&NAME=adm1&NAME=out1&NAME=s2"));
  for (const char* row :
       {"<TD>s1</TD><TD>ロックしました。</TD><TD NOWRAP>1 / 5 件</TD></TR>",
        "<TD>s3</TD><TD>検索に一致しなくなりました</TD><TD NOWRAP>2 / 5 件</TD></TR>",
        "<TD>adm1</TD><TD>変更が禁止されています</TD><TD NOWRAP>3 / 5 件</TD></TR>",
        "<TD>out1</TD><TD>この操作は許可されていません。</TD><TD NOWRAP>4 / 5 件</TD></TR>",
        "<TD>s2</TD><TD>ロックしました。</TD><TD NOWRAP>5 / 5 件</TD></TR>"}) {
    EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
  }
  EXPECT_EQ(Records(), (std::vector<std::string>{"LOCK,s1", "LOCK,s2"}));
  EXPECT_EQ(box_.CallsOf("usermod").size(), 2u);
}

TEST_F(SelectionTest, DeletionNeedsTheTypedCount) {
  const std::string body = "COMMAND=WILLBEDEL&HOME=keep&SELECTION=2&FIND=Class+3C&NAME=s1&NAME=s2";
  for (const char* typed : {"", "&COUNT=3", "&COUNT=2+", "&COUNT=02"}) {
    EXPECT_NE(Send(Post(body + typed)).find("入力された件数が対象の件数と一致しません。"),
              std::string::npos)
        << typed;
  }
  EXPECT_TRUE(box_.CallsOf("userdel").empty());
  const std::string page = Send(Post(body + "&COUNT=2"));
  EXPECT_NE(page.find("<TD>s2</TD><TD>削除しました（ホームディレクトリは残しました）。</TD>"
                      "<TD NOWRAP>2 / 2 件</TD></TR>"),
            std::string::npos)
      << page;
  EXPECT_EQ(Records(), (std::vector<std::string>{"DEL,s1", "DEL,s2"}));
}

}  // namespace
}  // namespace orvanta::test
