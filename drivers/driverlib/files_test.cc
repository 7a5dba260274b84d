/*
 * Checks the file helpers. KindForName and InsideBase are checked by table; the rest run against a
 * fresh tree that TreeTest makes with mkdtemp and deletes after each test. ServeReply runs
 * ServeFileChild on a thread that writes into a pipe, then reads and decodes its single reply and
 * checks the decoded data length against the reply's size. Serve narrows that reply to its bytes
 * and, unless the error is asked for, requires it to be empty.
 */
#include "drivers/driverlib/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "util/base64.h"
#include "util/json.h"

namespace driverlib {
namespace {

// These are used as offsets and lengths at both ends of int64_t, where offset plus length
// overflows. The expected replies are either empty or the clipped file.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(KindForName, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.csv", "csv"},           {"REPORT.PDF", "pdf"},
      {"n.txt", "text"},          {"r.md", "text"},
      {"x.log", "text"},          {"a.zip", "archive"},
      {"a.tar", "archive"},       {"backup.tar.gz", "archive"},
      {"i.html", "html"},         {"i.HTM", "html"},
      {"p.png", "image"},         {"photo.JPEG", "image"},
      {"p.jpg", "image"},         {"p.gif", "image"},
      {"p.bmp", "image"},         {"d.json", "json"},
      {"data.jsonl", "file"},     {"page.xhtml", "file"},
      {"Makefile", "file"},       {"notes.", "file"},
      {"logs.d/current", "file"}, {".profile", "file"},
      {"a.d/b.csv", "csv"},       {"", "file"},
      {"X.G\u0130F", "image"},    {"bad.\xff", "file"},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(KindForName(name), kind) << name;
}

// Containment is lexical. /base/..b is a child named ..b, not a parent step. /base/a/../../base/c
// leaves base and re-enters it, ending inside. An absolute base does not contain a relative
// target.
TEST(InsideBase, Table) {
  const struct {
    std::string_view base, target;
    bool inside;
  } cases[] = {
      {"/base", "/base", true},
      {"/base", "/base/a/../b", true},
      {"/base", "/base/../etc", false},
      {"/base", "/base2", false},
      {"/base", "/base/..b", true},
      {"/base", "/", false},
      {"/", "/anything", true},
      {"/base", "base/x", false},
      {"base", "base/x", true},
      {"/base/", "/base//x/./y", true},
      {"/base", "/base/a/../../base/c", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InsideBase(c.base, c.target), c.inside) << c.base << " " << c.target;
}

// Each test gets its own empty directory under /tmp, so its expectations never see entries made by
// another test.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorvane-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
  std::string Mk(const std::string& rel) {
    std::string p = root_ + "/" + rel;
    ::mkdir(p.c_str(), 0755);
    return p;
  }
  std::string Put(const std::string& rel, const std::string& content) {
    std::string p = root_ + "/" + rel;
    // The temporary stream closes at the end of the statement, so the content is on disk when Put
    // returns.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string root_;
};

TEST_F(TreeTest, FileVersionChangesWithReplacementOrWrite) {
  auto version = [](const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return FileVersion(st);
  };
  const std::string a = Put("a", "same size");
  const std::string first = version(a);
  EXPECT_EQ(version(a), first);
  Put("b", "same size");
  // rename puts another inode in place with the same size, so the size alone cannot tell the two
  // versions apart.
  ASSERT_EQ(::rename((root_ + "/b").c_str(), a.c_str()), 0);
  EXPECT_NE(version(a), first) << "a file put in place by rename is another version";
  const std::string second = version(a);
  // UTIME_OMIT leaves the access time alone. The modification time becomes one second past the
  // epoch, which changes the version without changing the size or inode.
  struct timespec later[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), later, 0), 0);
  EXPECT_NE(version(a), second) << "a write shows in the modification time";
}

// B.txt sorts before b.csv because names are ordered by bytes and B is 0x42 while b is 0x62;
// .hidden is skipped. repo (with a .git directory) and linked (with a .git file) are git. broken's
// .git is a dangling link that stat follows and fails on, so broken stays a directory.
TEST_F(TreeTest, ListsVisibleEntriesInByteOrderWithKindsAndOwnSizes) {
  Mk("outer");
  Put("outer/b.csv", "x,y\n");
  Put("outer/B.txt", "12345");
  Put("outer/.hidden", "h");
  Mk("outer/sub");
  Mk("outer/repo");
  Mk("outer/repo/.git");
  Mk("outer/linked");
  Put("outer/linked/.git", "gitdir: /nowhere\n");  // a linked work tree's marker file
  Mk("outer/broken");
  ASSERT_EQ(::symlink("/does/not/exist", (root_ + "/outer/broken/.git").c_str()), 0);
  // dirlink is examined through lstat, so it is not a directory. Its kind comes from its name, and
  // its size is the link's own, which is the length of the target text root_.
  ASSERT_EQ(::symlink(root_.c_str(), (root_ + "/outer/dirlink").c_str()), 0);

  // The want list has no "." row, so the temporary directory must not lie inside a Git working
  // tree.
  auto rows = ListDirectory(root_ + "/outer");
  ASSERT_TRUE(rows.ok()) << rows.text();
  const std::vector<Resource> want = {
      {"B.txt", "text", 5},       {"b.csv", "csv", 4},
      {"broken", "directory", 0}, {"dirlink", "file", static_cast<int64_t>(root_.size())},
      {"linked", "git", 0},       {"repo", "git", 0},
      {"sub", "directory", 0},
  };
  EXPECT_EQ(*rows, want);
}

// Every directory at or below wt, however deep, starts its listing with the "." git row, while
// plain lists nothing.
TEST_F(TreeTest, GitWorkTreeGetsDotRowAtEveryLevel) {
  Mk("wt");
  Mk("wt/.git");
  Mk("wt/a");
  Mk("wt/a/empty");
  Mk("plain");

  auto top = ListDirectory(root_ + "/wt");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(*top, (std::vector<Resource>{{".", "git", 0}, {"a", "directory", 0}}));
  auto deep = ListDirectory(root_ + "/wt/a/empty");
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(*deep, (std::vector<Resource>{{".", "git", 0}}));
  auto plain = ListDirectory(root_ + "/plain");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->empty());
  // paths::Abs runs first, so the .. is resolved before the upward walk reaches wt/.git.
  EXPECT_TRUE(InsideGitWorkTree(root_ + "/wt/a/../a/empty"));
  EXPECT_FALSE(InsideGitWorkTree(root_ + "/plain"));
}

TEST_F(TreeTest, ListingAMissingDirectoryNamesIt) {
  auto rows = ListDirectory(root_ + "/missing");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.text(), "cannot list directory " + root_ +
                             "/missing: expected a readable directory, got: open " + root_ +
                             "/missing: no such file or directory");
}

// Runs ServeFileChild with its writer on a pipe and returns its one reply,
// decoded.
struct Served {
  std::string bytes, error, version;
};
Served ServeReply(const std::string& path, int64_t offset, int64_t length,
                  std::string_view version = {}) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // A reply longer than the pipe holds needs its reader running.
  std::thread server([&] {
    MessageWriter w(fds[1]);
    ServeFileChild(w, path, offset, length, version);
    ::close(fds[1]);
  });
  MessageReader r(fds[0]);
  auto doc = r.Next();
  EXPECT_TRUE(doc.ok()) << doc.text();
  RangeResp resp;
  EXPECT_TRUE(DecodeRangeResp((*doc)->root(), &resp).ok());
  // The write end closes only when the server thread finishes, so this second read failing shows
  // that the server sent one message and no more.
  EXPECT_FALSE(r.Next().ok());  // exactly one reply
  server.join();
  ::close(fds[0]);
  auto bytes = base64::Decode(resp.data);
  EXPECT_EQ(static_cast<int64_t>(bytes->size()), resp.size);
  return Served{*bytes, resp.error, resp.version};
}

// The bytes of ServeReply; its error goes to *error when asked for, and must
// be empty if not.
std::string Serve(const std::string& path, int64_t offset, int64_t length,
                  std::string* error = nullptr) {
  Served got = ServeReply(path, offset, length);
  if (error != nullptr) {
    *error = got.error;
  } else {
    EXPECT_EQ(got.error, "") << path;
  }
  return got.bytes;
}

// A negative length means up to the end whatever its value, so {0, kMin} gives the whole file. A
// negative offset, or one at or past the end, gives nothing. A length past the end is clipped, so
// {8, 100} gives 89.
TEST_F(TreeTest, ServeFileChildSelectsBytes) {
  const std::string f = Put("f.txt", "0123456789");
  const struct {
    int64_t offset, length;
    std::string_view want;
  } cases[] = {
      {0, -1, "0123456789"},
      {2, 3, "234"},
      {8, 100, "89"},
      {10, -1, ""},
      {0, 0, ""},
      {-1, 5, ""},
      {11, 1, ""},
      // Both ends of 64 bits.
      {kMin, -1, ""},
      {kMin, kMax, ""},
      {-1, kMax, ""},
      {0, kMin, "0123456789"},
      {1, kMax, "123456789"},
      {kMax, -1, ""},
      {kMax, kMax, ""},
      {kMax, kMin, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Serve(f, c.offset, c.length), c.want) << c.offset << "," << c.length;
}

// A large range is encoded and sent in parts; ranges that start, end or cut
// across part edges come back whole.
TEST_F(TreeTest, ServeFileChildLargeRangesAcrossParts) {
  // kPiece is 786432 bytes, and the file holds three of them plus 5 bytes. The cases start at, end
  // at or cross multiples of kPiece.
  constexpr int64_t kPiece = 3 << 18;
  std::string content(3 * kPiece + 5, '\0');
  for (size_t i = 0; i < content.size(); i++)
    content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  const std::string f = Put("big.bin", content);
  const struct {
    int64_t offset, length;
  } cases[] = {{0, -1},          {0, kPiece},         {0, kPiece + 1},
               {kPiece - 1, 2},  {1, 2 * kPiece + 7}, {kPiece, -1},
               {3 * kPiece, 100}};
  for (const auto& c : cases) {
    // A negative length becomes npos, so substr takes everything to the end, as the server does.
    const size_t len = c.length < 0 ? std::string::npos : static_cast<size_t>(c.length);
    // The comparison uses == inside EXPECT_TRUE, so a failure prints the offset and length instead
    // of two multi-megabyte strings.
    EXPECT_TRUE(Serve(f, c.offset, c.length) == content.substr(static_cast<size_t>(c.offset), len))
        << c.offset << "," << c.length;
  }
}

TEST_F(TreeTest, ServeFileChildSpecialPaths) {
  const std::string dir = Mk("d");
  // Offset 5 and length 1 are ignored, because a directory asked for without a version replies
  // with its whole path text.
  EXPECT_EQ(Serve(dir, 5, 1), dir);  // a directory gives its own path, whole
  const std::string target = Put("target.txt", "through the link");
  ASSERT_EQ(::symlink(target.c_str(), (root_ + "/link").c_str()), 0);
  EXPECT_EQ(Serve(root_ + "/link", 0, -1), "through the link");
  // stat follows the link, so a dangling one fails at stat with no such file or directory, just
  // like a missing path.
  ASSERT_EQ(::symlink("/does/not/exist", (root_ + "/dangling").c_str()), 0);
  // A named pipe with no writer must not block the driver.
  const std::string fifo = root_ + "/fifo";
  // The expected mode prw-r--r-- holds only if the process umask leaves 0644 unchanged.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::pair<std::string, std::string> failures[] = {
      {root_ + "/dangling", "cannot read file " + root_ +
                                "/dangling: expected a readable file, got: stat " + root_ +
                                "/dangling: no such file or directory"},
      {root_ + "/missing", "cannot read file " + root_ +
                               "/missing: expected a readable file, got: stat " + root_ +
                               "/missing: no such file or directory"},
      {target + std::string("\0x", 2),
       "cannot read file \"" + target + "\\x00x\": expected a path without NUL bytes"},
      {fifo,
       "cannot read file " + fifo + ": expected a regular file, got filesystem mode prw-r--r--"},
  };
  for (const auto& [path, want] : failures) {
    std::string error;
    EXPECT_EQ(Serve(path, 0, -1, &error), "");
    EXPECT_EQ(error, want);
  }
}

// A download's later windows name the version its first reply gave: they are
// served from that version of the file only, never from one put in its place.
TEST_F(TreeTest, ServeFileChildServesOnlyTheVersionAskedFor) {
  const std::string f = Put("v.bin", "0123456789");
  // A reply to a request without a version still carries the file's version when it has bytes, and
  // later windows pass that version back.
  const Served first = ServeReply(f, 0, 4);
  EXPECT_EQ(first.bytes, "0123");
  ASSERT_FALSE(first.version.empty());
  const Served later = ServeReply(f, 4, 100, first.version);
  EXPECT_EQ(later.bytes, "456789");
  EXPECT_EQ(later.version, first.version);
  // The window that finds the end still says which version ended there.
  EXPECT_EQ(ServeReply(f, 10, 5, first.version).version, first.version);
  EXPECT_EQ(ServeReply(f, 10, 5).version, "")
      << "a plain empty reply stays {\"data\":\"\",\"size\":0}";

  Put("new.bin", "abcdefghij");
  // rename gives the path another inode, so the saved version no longer matches. A directory asked
  // for with a version is refused too, because only regular files are read when a version is
  // given.
  ASSERT_EQ(::rename((root_ + "/new.bin").c_str(), f.c_str()), 0);
  const std::string dir = Mk("d");
  for (const std::string& path : {f, dir}) {
    const Served stale = ServeReply(path, 4, 3, first.version);
    EXPECT_EQ(stale.bytes, "") << path;
    EXPECT_NE(stale.error, "") << path;
  }
  // The refusal text names the version that the request carried.
  EXPECT_NE(ServeReply(f, 4, 3, first.version).error.find("expected the version " + first.version),
            std::string::npos);
}

}  // namespace
}  // namespace driverlib
