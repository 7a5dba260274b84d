// The root and directory drivers' range replies as the host reads them: every
// reply that cannot serve its file says why in "error", an empty file serves no
// bytes without one, and names that are not valid UTF-8 still reach their files
// and folders by the text the host received.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/driver_process.h"
#include "util/base64.h"
#include "util/json.h"

namespace {

using driverlib::RangeResp;
using itest::DriverOptions;
using itest::DriverProcess;
using itest::TempDir;

constexpr std::string_view kFffd = "\xef\xbf\xbd";

// The reply to one range request for `child`, as written.
RangeResp Reply(DriverProcess& p, std::string_view child, int64_t offset = 0, int64_t length = -1) {
  p.Send(R"({"cmd":"range","offset":)" + std::to_string(offset) + R"(,"length":)" +
         std::to_string(length) + R"(,"child":)" + json::Quote(child) + "}");
  RangeResp resp;
  auto raw = p.Next();
  if (!raw.ok()) {
    ADD_FAILURE() << "no reply for " << child << ": " << raw.text();
    return resp;
  }
  auto doc = json::Document::Parse(*raw);
  EXPECT_TRUE(doc.ok() && driverlib::DecodeRangeResp(doc->root(), &resp).ok()) << *raw;
  return resp;
}

// Permissions mean nothing to root: the driver then runs as nobody, the way the
// host runs for an ordinary user. Empty when that cannot be arranged.
std::optional<std::vector<std::string>> OrdinaryUser() {
  if (::geteuid() != 0) return std::vector<std::string>{};
  if (::access("/usr/bin/setpriv", X_OK) != 0) return std::nullopt;
  return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                  "--clear-groups"};
}

TEST(FileServing, UnservableFilesSayWhyAndEmptyFilesDoNot) {
  auto runner = OrdinaryUser();
  if (!runner)
    GTEST_SKIP() << "running as root without /usr/bin/setpriv: cannot read as an ordinary user";
  TempDir t;
  ::chmod(t.path().c_str(), 0755);  // nobody must reach the tree
  const std::string root = t.Mkdir("root");
  t.Write("root/ok.txt", "fine");
  t.Write("root/empty.txt", "");
  ::chmod(t.Write("root/locked.txt", "secret").c_str(), 0);
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/null", (root + "/device").c_str()), 0);
  t.Write("root/gone.txt", "soon removed");
  t.Write("root/sub/deep.txt", "below");

  DriverOptions opt;
  opt.env = {{"QUORVANE_KUBECTL", "/nonexistent"}};
  opt.runner = *runner;
  DriverProcess p({"--driver", "root_driver", root}, opt);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text() << p.Stderr();
  ASSERT_EQ(::unlink((root + "/gone.txt").c_str()), 0);

  struct Case {
    std::string child;
    std::string data;   // decoded
    std::string error;  // a part of the reply's "error"; empty: no error member
  };
  const Case cases[] = {
      {"ok.txt", "fine", ""},
      {"empty.txt", "", ""},
      {"locked.txt", "",
       "cannot read file " + root + "/locked.txt: expected a readable file, got: open " + root +
           "/locked.txt: permission denied"},
      {"pipe", "",
       "cannot read file " + root +
           "/pipe: expected a regular file, got filesystem mode prw-r--r--"},
      {"device", "", "expected a regular file, got filesystem mode Dcrw-rw-rw-"},
      {"gone.txt", "",
       "cannot read file " + root + "/gone.txt: expected a readable file, got: stat " + root +
           "/gone.txt: no such file or directory"},
      {"../outside", "", "refusing to serve \"../outside\": expected a path inside " + root},
      {"sub/deep.txt", "below", ""},
  };
  for (const Case& c : cases) {
    RangeResp r = Reply(p, c.child);
    EXPECT_EQ(base64::Decode(r.data).value(), c.data) << c.child;
    EXPECT_EQ(r.size, static_cast<int64_t>(c.data.size())) << c.child;
    if (c.error.empty()) {
      EXPECT_EQ(r.error, "") << c.child;
    } else {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << c.child << ": " << r.error;
    }
  }
  // Selections that select nothing are not failures.
  for (auto [offset, length] : {std::pair<int64_t, int64_t>{-1, -1}, {4, -1}, {0, 0}}) {
    RangeResp r = Reply(p, "ok.txt", offset, length);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.error, "") << offset << " " << length;
  }
  EXPECT_EQ(p.Wait(), 0);
}

TEST(FileServing, NamesThatAreNotUtf8ReachTheirEntries) {
  TempDir t;
  const std::string root = t.Mkdir("root");
  t.Write("root/caf\xe9.txt", "latin-1 e acute");
  t.Write("root/caf\xe8.txt", "latin-1 e grave");  // written alike, and listed first
  t.Write("root/d\xff/inside.txt", "in the odd folder");
  t.Write("root/plain.txt", "plain");

  DriverOptions opt;
  opt.env = {{"QUORVANE_KUBECTL", "/nonexistent"}};
  DriverProcess p({"--driver", "root_driver", root}, opt);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  const std::string cafe = "caf" + std::string(kFffd) + ".txt";
  const std::string folder = "d" + std::string(kFffd);
  EXPECT_EQ(*rows, (std::vector<driverlib::Resource>{{cafe, "text", 15},
                                                     {cafe, "text", 15},
                                                     {folder, "directory", 0},
                                                     {"plain.txt", "text", 5}}));
  EXPECT_EQ(p.Range(cafe).value(), "latin-1 e grave");
  EXPECT_EQ(p.Range("plain.txt").value(), "plain");
  const std::string folder_path = p.Range(folder).value();
  EXPECT_EQ(folder_path, root + "/d\xff");

  // The folder's path, exact to the byte, is the next driver's document.
  DriverProcess dir({"--driver", "directory_driver"});
  EXPECT_EQ(dir.Next().value(), itest::kDocumentRequest);
  dir.SendDocument(folder_path);
  EXPECT_EQ(dir.Listing().value(), (std::vector<driverlib::Resource>{{"inside.txt", "text", 17}}));
  EXPECT_EQ(dir.Range("inside.txt").value(), "in the odd folder");
  EXPECT_EQ(dir.Wait(), 0);
}

TEST(FileServing, DirectoryDriverServesNamesThatAreNotUtf8) {
  TempDir t;
  t.Write("dir/\xfe\xfe.csv", "a,b\n");
  DriverProcess p({"--driver", "directory_driver"});
  EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
  p.SendDocument(t.path() + "/dir");
  const std::string name = std::string(kFffd) + std::string(kFffd) + ".csv";
  EXPECT_EQ(p.Listing().value(), (std::vector<driverlib::Resource>{{name, "csv", 4}}));
  RangeResp r = Reply(p, name, 2, -1);
  EXPECT_EQ(base64::Decode(r.data).value(), "b\n");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(p.Wait(), 0);
}

}  // namespace
