#include "web/web.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace web {
namespace {

TEST(WebIndex, HoldsTheBytesOfIndexHtml) {
  std::ifstream in(QUORVANE_SOURCE_DIR "/web/index.html", std::ios::binary);
  ASSERT_TRUE(in) << "cannot open index.html";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Compared whole: a dropped byte, a lost trailing newline or a mangled
  // multi-byte character would all change the page the browser gets.
  EXPECT_EQ(std::string(webIndex), bytes.str());
  EXPECT_NE(webIndex.find("<h1>Directory Browser</h1>"), std::string_view::npos);
  EXPECT_EQ(webIndex.back(), '\n');
}

}  // namespace
}  // namespace web
