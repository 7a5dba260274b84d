// Table tests of document views: one case per example document, for the view
// tests of the driver units (header only, used by tests).
#ifndef QUORVANE_DRIVERS_DRIVERLIB_VIEW_TESTING_H_
#define QUORVANE_DRIVERS_DRIVERLIB_VIEW_TESTING_H_

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "drivers/driverlib/runtime.h"
#include "drivers/driverlib/views.h"

namespace driverlib {

struct ViewCase {
  std::string what;
  std::string doc;
  std::vector<Resource> rows = {};                // on success, without the final "[manifest]"
  std::map<std::string, std::string> bytes = {};  // what some rows serve
  std::string error = {};                         // the failure, when the view fails
};

// Checks one case: the error, or the rows followed by "[manifest]" serving the
// trimmed document when that is an object; exactly the "json", "text" and
// "file" rows serve bytes.
inline void CheckView(const ListFunc& view, const ViewCase& c) {
  SCOPED_TRACE(c.what);
  util::Result<Listing> got = view(c.doc);
  if (!c.error.empty()) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.text(), c.error);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.text();
  std::vector<Resource> want = c.rows;
  const std::string_view manifest = TrimmedBytes(c.doc);
  if (!manifest.empty() && manifest.front() == '{') {
    want.push_back({"[manifest]", "json", static_cast<int64_t>(manifest.size())});
    EXPECT_EQ(got->children.at("[manifest]"), manifest);
  }
  EXPECT_EQ(got->rows, want);
  std::set<std::string> servable, served;
  for (const Resource& r : got->rows) {
    if (r.kind == "json" || r.kind == "text" || r.kind == "file") servable.insert(r.name);
  }
  for (const auto& [name, bytes] : got->children) served.insert(name);
  EXPECT_EQ(served, servable);
  for (const auto& [name, bytes] : c.bytes) {
    auto it = got->children.find(name);
    ASSERT_NE(it, got->children.end()) << name;
    EXPECT_EQ(it->second, bytes) << name;
  }
}

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_VIEW_TESTING_H_
