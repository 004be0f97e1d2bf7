// The browser's address: the server's origin and a plain path, nothing that
// could move it to another host.
#include <gtest/gtest.h>

#include "server/page_url.h"

namespace vd {
namespace {

TEST(PageUrl, OnlyPlainPathsOnTheServersOrigin) {
  const std::string server = "https://stats.valdrake.eu";
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/", true},
      {"/runs", true},
      {"/run/AbC-12_x.y~z", true},
      {"/run/%41%2f", true},
      {"/a:b;c=d,e!$&'()*+", true},
      // Another host through the user part, the host name or the authority.
      {"@evil.example/phish", false},
      {".evil.example/x", false},
      {":443@evil.example/", false},
      {"//evil.example/x", false},
      {"/a//b", false},
      {"/@evil.example", false},
      {"/\\evil.example", false},
      {"\\\\evil.example", false},
      {"/x\ny", false},
      {std::string("/x\0y", 4), false},
      {"/x\ty", false},
      {"/x y", false},
      {"/x?y", false},
      {"/x#y", false},
      {"/%zz", false},
      {"/%4", false},
      {"/\xc3\xa9", false},
      {"", false},
      {"runs", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    auto url = pageUrl(server, c.path);
    EXPECT_EQ(url.has_value(), c.ok) << (url ? *url : url.error().text());
    if (url) {
      EXPECT_EQ(*url, server + c.path);
    }
  }
  // The raw error line of one refusal.
  EXPECT_EQ(pageUrl(server, "@evil.example/phish").error().text(), R"(open: path refused: "@evil.example/phish")");
  // A server setting that is no origin leaves nothing to check against.
  EXPECT_FALSE(pageUrl("", "/runs"));
  EXPECT_FALSE(pageUrl("not a url", "/runs"));
  // A server origin ending in "/" still joins as it is.
  EXPECT_EQ(pageUrl("https://h.example/", "/runs").value_or(""), "https://h.example//runs");
}

}  // namespace
}  // namespace vd
