// The Git driver's views opened as the host opens them, for the tests that
// run the driver on real repositories: a mount state, one view with its
// listing, and every view reachable from a document with every row's bytes.
#ifndef QUORVANE_TESTS_SUPPORT_GIT_VIEWS_H_
#define QUORVANE_TESTS_SUPPORT_GIT_VIEWS_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/messages.h"
#include "tests/support/driver_process.h"
#include "util/json.h"

namespace itest {

// The mount state of one view, as a view row serves it.
inline std::string GitState(const std::string& repo, std::string_view view,
                            std::string_view revision = {}) {
  std::string s =
      R"({"repository":)" + json::Quote(repo) + R"(,"view":")" + std::string(view) + '"';
  if (!revision.empty()) s += R"(,"revision":")" + std::string(revision) + '"';
  return s + "}";
}

// A Git driver started on a document, after its raw listing message.
struct OpenedView {
  std::unique_ptr<DriverProcess> p;
  std::string listing;
};
inline OpenedView OpenGitView(std::string_view document, const DriverOptions& opt = {}) {
  OpenedView o{
      std::make_unique<DriverProcess>(std::vector<std::string>{"--driver", "git_driver"}, opt), ""};
  EXPECT_EQ(o.p->Next().value(), kDocumentRequest);
  o.p->SendDocument(document);
  auto msg = o.p->Next();
  o.listing = msg.ok() ? *msg : "<" + msg.text() + ">";
  return o;
}

// The rows of the view a document opens; the driver is then stopped.
inline std::vector<driverlib::Resource> GitViewRows(std::string_view document,
                                                    const DriverOptions& opt = {}) {
  DriverProcess p({"--driver", "git_driver"}, opt);
  EXPECT_EQ(p.Next().value(), kDocumentRequest);
  p.SendDocument(document);
  auto rows = p.Listing();
  EXPECT_TRUE(rows.ok()) << rows.text();
  return rows.ok() ? *rows : std::vector<driverlib::Resource>{};
}

// The listing of one error row, as a view that failed sends it.
inline std::string ErrorListing(std::string_view message) {
  return R"({"resources":[{"name":)" + json::Quote(message) + R"(,"kind":"error","size":0}]})";
}

// Every view reachable from a document, opened as the host opens them: a
// "git" row's bytes are the document of a new driver; every other row's
// bytes are read whole, by the name the listing was written with. Keys are
// the row names on the way down, joined by " / ".
struct WalkedViews {
  std::map<std::string, std::vector<driverlib::Resource>> views;
  std::map<std::string, std::string> bytes;   // rows that served bytes or nothing
  std::map<std::string, std::string> errors;  // rows whose read failed
};
inline void WalkGitViews(const std::string& document, const std::string& at, WalkedViews* out,
                         const DriverOptions& opt = {}, int depth = 0) {
  DriverProcess p({"--driver", "git_driver"}, opt);
  EXPECT_EQ(p.Next().value(), kDocumentRequest);
  p.SendDocument(document);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok()) << at << ": " << rows.text();
  out->views[at] = *rows;
  // A view that failed is its one error row, and the driver has ended.
  if (rows->size() == 1 && (*rows)[0].kind == "error") return;
  for (const driverlib::Resource& row : *rows) {
    auto reply = p.RangeReply(row.name);
    ASSERT_TRUE(reply.ok()) << at << " / " << row.name << ": " << reply.text();
    const std::string key = at + " / " + row.name;
    if (!reply->error.empty()) {
      out->errors[key] = reply->error;
    } else if (row.kind == "git" && depth < 2) {
      WalkGitViews(reply->bytes, key, out, opt, depth + 1);
    } else {
      out->bytes[key] = reply->bytes;
    }
  }
}

inline std::vector<std::string> RowNames(const std::vector<driverlib::Resource>& rows) {
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const driverlib::Resource& r : rows) names.push_back(r.name);
  return names;
}

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_GIT_VIEWS_H_
