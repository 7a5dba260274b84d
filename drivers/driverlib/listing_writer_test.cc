/*
 * Checks that ListingWriter writes byte for byte what EncodeResourcesMsg gives, including for
 * empty, odd-byte, extreme-size and multi-part listings. It then tests the writer's name table and
 * how it behaves after a write fails.
 */
#include "drivers/driverlib/listing_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <limits>
#include <vector>

namespace driverlib {
namespace {

// What a ListingWriter wrote for `rows`, read back from a file.
std::string Written(const std::vector<Resource>& rows, bool present) {
  // The message is written to a temporary file and read back with pread from offset 0, which needs
  // no rewind of the file position.
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  json::LineWriter w(::fileno(f));
  ListingWriter listing(w);
  for (const Resource& r : rows) listing.Add(r);
  EXPECT_TRUE(listing.Finish(present).ok());
  EXPECT_EQ(listing.rows(), rows.size());
  std::string out;
  char buf[1 << 16];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(::fileno(f), buf, sizeof buf, at)) > 0; at += n)
    out.append(buf, static_cast<size_t>(n));
  std::fclose(f);
  return out;
}

TEST(ListingWriter, WritesTheBytesOfTheWholeMessage) {
  std::vector<Resource> many;  // several parts' worth
  many.reserve(30000);
  // Each row is tens of bytes, so 30000 of them pass kPartBytes (128 KiB) several times and
  // exercise WritePart between rows.
  for (int i = 0; i < 30000; ++i)
    many.push_back({"row \"" + std::to_string(i) + "\" <&>", "json", i * 1000003LL});
  const std::vector<std::vector<Resource>> cases = {
      {},
      {{"", "", 0}},
      {{"a\"b\\c\n\t\x01", "text", -1},
       {"caf\xe9 \xff\xfe", "file", std::numeric_limits<int64_t>::max()}},
      {{"<script>&\xe2\x80\xa8", "kv", std::numeric_limits<int64_t>::min()},
       {"\xc3\xa9", "directory", 0}},
      many,
  };
  for (const auto& rows : cases) {
    for (bool present : {false, true}) {
      // LineWriter ends the message with one newline, which the expected text adds.
      EXPECT_EQ(Written(rows, present), EncodeResourcesMsg(rows, present) + "\n")
          << rows.size() << " rows, present " << present;
    }
  }
}

TEST(ListingWriter, KnowsTheNamesAsWritten) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  json::LineWriter w(::fileno(f));
  ListingWriter listing(w);
  for (int i = 0; i < 20000; ++i) listing.Add("[" + std::to_string(i) + "]", "json", i);
  listing.Add("caf\xe9", "text", 1);
  listing.Add("caf\xe8", "text", 2);
  ASSERT_TRUE(listing.Finish().ok());
  // The host's text has U+FFFD where the byte \xe9 was; Resolve maps it back to the name as
  // written. caf\xe8 reads the same way, and the first name added is the one expected.
  EXPECT_EQ(listing.names().Resolve("caf\xef\xbf\xbd"), "caf\xe9");
  EXPECT_EQ(listing.names().Resolve("[7]"), "[7]");
  std::fclose(f);
}

TEST(ListingWriter, AFailedWriteEndsTheTextButNotTheCount) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads
  // The read end is closed, so writes fail; with SIGPIPE ignored they fail with an error instead
  // of ending the test process.
  std::signal(SIGPIPE, SIG_IGN);
  json::LineWriter w(fds[1]);
  ListingWriter listing(w);
  // 20000 rows exceed one part, so a write fails inside Add, before Finish is called.
  for (int i = 0; i < 20000; ++i) listing.Add("row " + std::to_string(i), "json", i);
  EXPECT_FALSE(listing.ok());
  EXPECT_FALSE(listing.Finish().ok());
  EXPECT_EQ(listing.rows(), 20000u);
  ::close(fds[1]);
}

}  // namespace
}  // namespace driverlib
