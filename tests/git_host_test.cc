// A Git working tree browsed through the real host: the root's "git" row opens
// down to a staged file, whose download is the bytes of the index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drivers/git_driver/test_repo.h"
#include "tests/support/api_json.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace {

using git_driver::testing::TestRepo;

TEST(GitHost, ExpandsAGitRowDownToAStagedFileAndDownloadsIt) {
  using namespace std::string_literals;
  const std::string indexBytes = "staged \x00\xff bytes\n"s;
  TestRepo repo;
  repo.Write("notes.txt", "committed\n");
  repo.Commit("first");
  repo.Write("notes.txt", indexBytes);
  repo.Git({"add", "notes.txt"});
  repo.Write("notes.txt", "working tree\n");

  itest::HostOptions opt;
  opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
  itest::HostProcess host({repo.root()}, opt);
  auto url = host.WaitForURL();
  ASSERT_TRUE(url.ok()) << url.text();
  ASSERT_TRUE(host.WaitForLog("Auto-loaded root driver with resources: 2")) << host.Log();

  auto open = [&](const itest::ApiRow& row) {
    auto r = itest::HttpPost(*url, "/api/autoLoad",
                             R"({"handle":")" + row.handle + R"(","kind":")" + row.kind + R"("})");
    EXPECT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.ok() ? r->status : 0, 200) << (r.ok() ? r->body : "");
    if (r.ok()) {
      EXPECT_EQ(itest::TextMember(r->body, "driver"), "git_driver");
    }
    return r.ok() ? itest::RowsOf(r->body) : std::nullopt;
  };

  auto root = itest::HttpGet(*url, "/api/list");
  ASSERT_TRUE(root.ok()) << root.text();
  const itest::ApiRow repoRow = itest::RowNamed(itest::RowsOf(root->body), "repo");
  ASSERT_EQ(repoRow.kind, "git") << root->body;

  auto summary = open(repoRow);
  EXPECT_EQ(itest::RowNamed(summary, "branch: main").kind, "kv");
  const itest::ApiRow stagedRow = itest::RowNamed(summary, "[staged changes]");
  ASSERT_EQ(stagedRow.kind, "git");

  auto staged = open(stagedRow);
  ASSERT_TRUE(staged.has_value());
  ASSERT_EQ(staged->size(), 1u);
  const itest::ApiRow file = (*staged)[0];
  EXPECT_EQ(file.name, "modified: notes.txt");
  EXPECT_EQ(file.kind, "text");
  EXPECT_EQ(file.size, -1);

  auto data = itest::HttpGet(*url, "/api/data?handle=" + file.handle + "&offset=0&length=-1");
  ASSERT_TRUE(data.ok()) << data.text();
  EXPECT_EQ(data->status, 200);
  EXPECT_EQ(data->body, indexBytes);
}

}  // namespace
