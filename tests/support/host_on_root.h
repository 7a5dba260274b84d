// A fixture for tests of the real host started on a folder of their own files.
#ifndef QUORVANE_TESTS_SUPPORT_HOST_ON_ROOT_H_
#define QUORVANE_TESTS_SUPPORT_HOST_ON_ROOT_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace itest {

// The host started on a folder of the test's files.
class HostOnRootTest : public ::testing::Test {
 protected:
  // Started on `root`, or on root_ when it is empty; `rows` is the count the
  // root listing must give.
  void StartHost(int rows, const std::string& root = "") {
    HostOptions opt;
    opt.env = env_;
    opt.env.try_emplace("QUORVANE_KUBECTL", "quorvane-test-no-kubectl");  // unless env_ names one
    host_ =
        std::make_unique<HostProcess>(std::vector<std::string>{root.empty() ? root_ : root}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    url_ = *url;
    ASSERT_TRUE(
        host_->WaitForLog("Auto-loaded root driver with resources: " + std::to_string(rows)))
        << host_->Log();
  }

  ApiRow RootRow(std::string_view name) {
    auto list = HttpGet(url_, "/api/list");
    EXPECT_TRUE(list.ok()) << list.text();
    return list.ok() ? RowNamed(RowsOf(list->body), name) : ApiRow{};
  }

  // Opens a row as the page does; its rows, or nullopt after a test failure.
  std::optional<std::vector<ApiRow>> Open(const ApiRow& row) {
    auto r = HttpPost(url_, "/api/autoLoad",
                      R"({"handle":")" + row.handle + R"(","kind":")" + row.kind + R"("})");
    EXPECT_TRUE(r.ok()) << r.text();
    if (!r.ok()) return std::nullopt;
    EXPECT_EQ(r->status, 200) << r->body;
    return RowsOf(r->body);
  }

  static std::string DataOf(const ApiRow& row) { return "/api/data?handle=" + row.handle; }

  TempDir dir_;
  std::string root_ = dir_.Mkdir("root");
  std::map<std::string, std::optional<std::string>> env_;  // for the host, set before StartHost
  std::unique_ptr<HostProcess> host_;
  std::string url_;
};

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_HOST_ON_ROOT_H_
