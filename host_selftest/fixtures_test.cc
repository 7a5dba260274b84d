// The fixtures' sizes are part of what the walk and the drivers are checked
// against; a changed sample value must keep them.
#include "host_selftest/fixtures.h"

#include <gtest/gtest.h>

namespace host_selftest {
namespace {

TEST(Fixtures, KeepTheirSizes) {
  EXPECT_EQ(kNoteText.size(), 44u);
  EXPECT_EQ(kNoteURL.size(), 24u);
  EXPECT_NE(kNoteText.find(kNoteURL), std::string_view::npos);
  EXPECT_EQ(kInnerText.size(), 32u);
  EXPECT_EQ(kDeepText.size(), 30u);
  EXPECT_EQ(kSelectedKubeconfig.size(), 28u);
  EXPECT_EQ(kPodManifest.size(), 336u);
  EXPECT_EQ(kPodDocsURL.size(), 28u);
  EXPECT_EQ(kPodManifest.substr(9, 8), R"(ion":"v1)");
  EXPECT_EQ(kWidgetType, "widgets." + std::string(kTestAPIGroup));
}

}  // namespace
}  // namespace host_selftest
