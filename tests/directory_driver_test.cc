// The directory driver as the host sees it: its document is a directory path.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/driver_process.h"

namespace {

using driverlib::Resource;
using itest::DriverProcess;
using itest::TempDir;

// Each case names the same work directory a different way: an absolute path ending in a newline, a
// relative name padded with blanks and a tab, a path that goes down and back up through "..", and
// white space alone. The document is trimmed and resolved against the driver's working directory,
// so every case must give the same listing and serve the same children.
TEST(DirectoryDriver, ListsThePathItIsGiven) {
  TempDir t;
  t.Write("work/a.md", "# a");
  t.Write("work/deeper/z.pdf", "%PDF");
  t.Mkdir("work/empty");
  // "secret" lies beside work, outside the listed base, so that the range for "../secret" checks
  // that a child name climbing out of the base serves nothing.
  t.Write("secret", "outside the base");
  const struct {
    std::string document;
    std::string cwd;
  } cases[] = {
      {t.path() + "/work\n", ""},
      {"  work\t", t.path()},
      {"deeper/..", t.path() + "/work"},
      {" \n", t.path() + "/work"},  // white space alone trims to the working directory
  };
  for (const auto& c : cases) {
    DriverProcess p({"--driver", "directory_driver"}, {.cwd = c.cwd});
    p.SendDocument(c.document);
    auto rows = p.Listing();
    ASSERT_TRUE(rows.ok()) << c.document;
    // Only the base's own entries are listed: z.pdf, one level deeper, is absent, directories
    // report size 0 and a.md its three bytes.
    EXPECT_EQ(*rows,
              (std::vector<Resource>{
                  {"a.md", "text", 3}, {"deeper", "directory", 0}, {"empty", "directory", 0}}))
        << c.document;
    EXPECT_EQ(p.Range("deeper/z.pdf").value(), "%PDF");
    // A directory child serves its absolute path instead of bytes, which the host can hand to a
    // new driver as its document.
    EXPECT_EQ(p.Range("deeper").value(), t.path() + "/work/deeper");
    EXPECT_EQ(p.Range("../secret").value(), "");
    EXPECT_EQ(p.Range("../work/a.md").value(), "# a");  // leaves the base only on paper
    EXPECT_EQ(p.Wait(), 0);
  }
}

TEST(DirectoryDriver, EmptyDirectoryStillServes) {
  TempDir t;
  const std::string dir = t.Mkdir("empty");
  DriverProcess p({"--driver", "directory_driver"});
  p.SendDocument(dir);
  auto first = p.Next();  // the document request
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, itest::kDocumentRequest);
  // An empty directory lists as null rather than an empty array, and the driver still answers
  // range requests afterwards.
  EXPECT_EQ(p.Next().value(), R"({"resources":null})");
  EXPECT_EQ(p.Range(".").value(), dir);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), "Directory driver reading directory: " + dir + "\n");
}

// Every failure still ends with exit status 0; only the listing and the standard-error text differ
// per case.
TEST(DirectoryDriver, Failures) {
  TempDir t;
  const std::string file = t.Write("plain.txt", "not a directory");
  const struct {
    std::string document;  // "<close>": stdin closed before the reply
    std::string listing;
    std::string diag;
  } cases[] = {
      {"", R"({"resources":null})", "No directory path provided\n"},
      {file, R"({"resources":null})",
       "Directory driver reading directory: " + file + "\nInvalid directory: " + file + "\n"},
      {t.path() + "/missing", R"({"resources":null})",
       "Directory driver reading directory: " + t.path() +
           "/missing\nInvalid directory: " + t.path() + "/missing\n"},
      {"<close>", "",
       "Failed to fetch the directory path: failed to decode the document response from the parent "
       "driver: EOF\n"},
  };
  for (const auto& c : cases) {
    DriverProcess p({"--driver", "directory_driver"});
    EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
    if (c.document != "<close>") {
      p.SendDocument(c.document);
      EXPECT_EQ(p.Next().value(), c.listing);
      // After the null listing the driver writes nothing more, so the next read from its standard
      // output reports EOF.
      EXPECT_EQ(p.Next().text(), "EOF");
    }
    // The "<close>" case sends no document, so the driver's read of the document reply hits EOF
    // and it reports that without writing a listing.
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stderr(), c.diag) << c.document;
  }
}

}  // namespace
