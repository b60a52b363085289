// What the sign-in tests share: the program whose failure wait is short,
// the operator admin (password "s3cret pass") and the session's cookie and
// form token as a response carries them.
#pragma once

#include <regex>
#include <string>

#include "tests/support/cgi_process.h"

namespace orvanta::test {

// The failure wait is shortened in the test build; the sanitizer build has
// none and waits the full time.
#ifdef ORVANTA_SHORTWAITS_CGI_PATH
inline constexpr char kShortWaitsProgram[] = ORVANTA_SHORTWAITS_CGI_PATH;
#else
inline constexpr char kShortWaitsProgram[] = "";
#endif
inline constexpr char kAdminLine[] =
    "admin:$5$MX6VcZh77piiplm0$6dKuwItSohPe489l9OEmuLYO2RGsd8psKxUZR6MhYJB:*\n";
inline constexpr char kBasicGood[] = "HTTP_AUTHORIZATION=Basic YWRtaW46czNjcmV0IHBhc3M=";

// The first group of the pattern in the output; "" when it is not there.
inline std::string Field(const std::string& out, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(out, match, std::regex(pattern)) ? match[1].str() : "";
}
inline std::string Cookie(const CgiResult& r) {
  return Field(r.out, "Set-Cookie: ((__Host-)?orvanta=[0-9a-f]{64});");
}
inline std::string Token(const CgiResult& r) {
  return Field(r.out, "NAME=\"TOKEN\" VALUE=\"([0-9a-f]{64})\"");
}

}  // namespace orvanta::test
