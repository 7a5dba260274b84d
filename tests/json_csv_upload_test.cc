// Uploaded JSON and CSV files through the real host: load, open a nested row,
// and fetch row bytes, the way the page does.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace {

// Each test gets its own host process rooted at a fresh temporary directory, and every helper
// sends its requests to the URL that host reports.
class JsonCsvUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Mkdir("root");
    itest::HostOptions opt;
    // The host gets QUORVANE_KUBECTL set to a fixed name rather than whatever the test's own
    // environment holds.
    opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
    host_ =
        std::make_unique<itest::HostProcess>(std::vector<std::string>{dir_.path() + "/root"}, opt);
    auto url = host_->WaitForURL();
    // Asserting here ends the test before any helper runs against an empty URL.
    ASSERT_TRUE(url.ok()) << url.text();
    url_ = *url;
  }

  // Uploads `body` and loads `driver` on it; returns the load reply's body.
  std::string UploadAndLoad(const std::string& body, const std::string& driver) {
    auto up = itest::HttpPost(url_, "/api/upload", body);
    EXPECT_TRUE(up.ok() && up->status == 200) << (up.ok() ? up->body : up.text());
    // Only a transport failure returns early; a non-200 reply is flagged above, but its body still
    // goes on to the id lookup.
    if (!up.ok()) return "";
    const std::string id = itest::TextMember(up->body, "res_id");
    // The body is built by concatenation, so an id of r1 with json_driver sends
    // {"res_id":"r1","driver":"json_driver"}.
    auto load = itest::HttpPost(url_, "/api/load",
                                R"({"res_id":")" + id + R"(","driver":")" + driver + R"("})");
    EXPECT_TRUE(load.ok() && load->status == 200) << (load.ok() ? load->body : load.text());
    if (!load.ok()) return "";
    // The session is named driver, underscore, id, for example json_driver_r1.
    EXPECT_EQ(itest::TextMember(load->body, "session"), driver + "_" + id);
    return load->body;
  }

  std::string Open(const itest::ApiRow& row) {
    // Posting the row's handle and kind is how the page opens a row; the reply body feeds RowsOf
    // for the next level.
    auto r = itest::HttpPost(url_, "/api/autoLoad",
                             R"({"handle":")" + row.handle + R"(","kind":")" + row.kind + R"("})");
    EXPECT_TRUE(r.ok() && r->status == 200) << (r.ok() ? r->body : r.text());
    return r.ok() ? r->body : "";
  }

  std::string Data(const itest::ApiRow& row) {
    // Offset 0 with length -1 asks for the row's whole bytes.
    auto r = itest::HttpGet(url_, "/api/data?handle=" + row.handle + "&offset=0&length=-1");
    EXPECT_TRUE(r.ok() && r->status == 200) << (r.ok() ? r->body : r.text());
    return r.ok() ? r->body : "";
  }

  itest::TempDir dir_;
  std::unique_ptr<itest::HostProcess> host_;
  std::string url_;
};

TEST_F(JsonCsvUploadTest, JsonOpensLevelByLevel) {
  auto rows = itest::RowsOf(
      UploadAndLoad(R"({"name": "web", "spec": {"ports": [80, 443]}})", "json_driver"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(itest::RowNamed(rows, "name: web").kind, "kv");
  const itest::ApiRow spec = itest::RowNamed(rows, "spec");
  EXPECT_EQ(spec.kind, "json");
  // A container row serves its source text as written, spaces included.
  EXPECT_EQ(Data(spec), R"({"ports": [80, 443]})");

  auto inner = itest::RowsOf(Open(spec));
  ASSERT_TRUE(inner);
  const itest::ApiRow ports = itest::RowNamed(inner, "ports");
  EXPECT_EQ(ports.kind, "json");
  // Size 9 is the length of "[80, 443]".
  EXPECT_EQ(ports.size, 9);
  auto elements = itest::RowsOf(Open(ports));
  ASSERT_TRUE(elements);
  EXPECT_EQ(itest::RowNamed(elements, "[1]: 443").kind, "kv");
}

TEST_F(JsonCsvUploadTest, CsvRecordsOpenAsJson) {
  auto rows = itest::RowsOf(UploadAndLoad("host,port\nweb,80\ndb,5432\n", "csv_driver"));
  ASSERT_TRUE(rows);
  // The header line is not a record, so the three lines list as rows: 2.
  EXPECT_EQ(itest::RowNamed(rows, "rows: 2").kind, "kv");
  const itest::ApiRow second = itest::RowNamed(rows, "[1]");
  // Record [1] is the second data line, served as a JSON object keyed by the header with every
  // cell a string.
  EXPECT_EQ(Data(second), R"({"host":"db","port":"5432"})");
  auto cells = itest::RowsOf(Open(second));
  ASSERT_TRUE(cells);
  // Size 6 is the JSON text "5432" with its two quotes.
  EXPECT_EQ(itest::RowNamed(cells, "port: 5432").size, 6);
}

TEST_F(JsonCsvUploadTest, BrokenUploadsListTheirError) {
  auto rows = itest::RowsOf(UploadAndLoad(std::string(100000, '['), "json_driver"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().kind, "error");
  // rfind from position 0 returning 0 checks only that the name starts with this prefix, leaving
  // the parser's detail unpinned.
  EXPECT_EQ(rows->front().name.rfind(
                "cannot parse JSON array: expected a well-formed array, got 100000 bytes", 0),
            0u);

  rows = itest::RowsOf(UploadAndLoad("a\n\"open\n", "csv_driver"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(
      rows->front().name,
      "cannot parse the CSV document: expected comma-separated records, got 8 bytes with error: "
      "line 2, column 1: the quoted field that starts here is never closed");
}

}  // namespace
