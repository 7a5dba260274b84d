// The real host started on a Git repository's parent folder, and its views
// opened as a person clicking through the page opens them.
#ifndef QUORVANE_TESTS_SUPPORT_GIT_HOST_H_
#define QUORVANE_TESTS_SUPPORT_GIT_HOST_H_

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drivers/git_driver/test_repo.h"
#include "tests/support/api_json.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace itest {

inline HostOptions WithoutKubectl(HostOptions opt) {
  opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
  return opt;
}

// The host started on a repository's parent, with the repository's row.
struct HostOnRepo {
  HostProcess host;
  std::string url;
  ApiRow repo;

  explicit HostOnRepo(const git_driver::testing::TestRepo& r, const HostOptions& opt = {})
      : host({r.root()}, WithoutKubectl(opt)) {
    auto u = host.WaitForURL();
    EXPECT_TRUE(u.ok()) << u.text();
    url = u.ok() ? *u : "";
    EXPECT_TRUE(host.WaitForLog("Auto-loaded root driver with resources: ")) << host.Log();
    auto root = HttpGet(url, "/api/list");
    EXPECT_TRUE(root.ok()) << root.text();
    repo = RowNamed(root.ok() ? RowsOf(root->body) : std::nullopt, "repo");
  }

  // The rows that a Git row opens into.
  std::optional<std::vector<ApiRow>> Open(const ApiRow& row) {
    auto r = HttpPost(url, "/api/autoLoad",
                      R"({"handle":")" + row.handle + R"(","kind":")" + row.kind + R"("})");
    EXPECT_TRUE(r.ok()) << r.text();
    if (!r.ok()) return std::nullopt;
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(TextMember(r->body, "driver"), "git_driver");
    return RowsOf(r->body);
  }
};

// Everything below a row, keyed by the row names on the way down joined by
// " / ": each view's rows as name, kind and size (handles differ from host to
// host), and each row with bytes downloaded whole.
struct Browsed {
  std::map<std::string, std::vector<std::string>> views;
  std::map<std::string, HttpReply> downloads;
};

// Opens `row` and every "git" row below it, and downloads every row with bytes.
inline void Browse(HostOnRepo& h, const ApiRow& row, const std::string& at, Browsed* out,
                   int depth = 0) {
  auto rows = h.Open(row);
  std::vector<std::string>& view = out->views[at];
  if (!rows) return;  // an empty view
  for (const ApiRow& r : *rows) {
    view.push_back(fmt::format("{} ({}, {})", r.name, r.kind, r.size));
    const std::string key = at + " / " + r.name;
    if (r.kind == "git") {
      if (depth < 4) Browse(h, r, key, out, depth + 1);
      continue;
    }
    if (r.kind == "kv" || r.kind == "error") continue;
    auto data = HttpGet(h.url, "/api/data?handle=" + r.handle + "&offset=0&length=-1");
    ASSERT_TRUE(data.ok()) << key << ": " << data.text();
    out->downloads[key] = *data;
  }
}

// A missing object's failure: an error that names it, and no fetch was tried.
inline std::string MissingObjectText(const std::string& object, const std::string& repository) {
  return "cannot read object " + object + " from repository " + repository +
         ": the object is missing, and browsing fetches nothing";
}
inline void ExpectMissing(const HttpReply& r, const std::string& object,
                          const std::string& repository) {
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_THAT(r.body, ::testing::HasSubstr(MissingObjectText(object, repository)));
}

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_GIT_HOST_H_
