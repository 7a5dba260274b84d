/*
 * Checks ReadCompactListing against the general reader, which reads a message with
 * StreamReader::Next and decodes it with DecodeDriverMsg. Each case is written to two temporary
 * files, one for each reader. Rows and General print their results in one format, so a taken
 * listing must print exactly as the general reader's decoding of the same bytes. A case that is
 * left must read afterwards as though the compact reader had never looked at it, with the same
 * rows or the same error text. The message that follows must also read the same through both
 * readers.
 */
#include "host/listing_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "host/messages.h"

namespace host {
namespace {

// A reader over `text` as a driver's output, through a file.
class Stream {
 public:
  // The text is flushed and rewound before the descriptor is handed over, because the reader reads
  // the descriptor and not the FILE buffer. Without both steps the reader could find nothing, or
  // start at the end.
  explicit Stream(const std::string& text) : file_(tmpfile(), fclose) {
    fwrite(text.data(), 1, text.size(), file_.get());
    fflush(file_.get());
    rewind(file_.get());
    reader_ = std::make_unique<json::StreamReader>(fileno(file_.get()));
  }
  json::StreamReader& reader() { return *reader_; }

 private:
  // Declared before reader_, so it is destroyed after it: the reader never outlives the open file
  // behind its descriptor.
  std::unique_ptr<FILE, int (*)(FILE*)> file_;
  std::unique_ptr<json::StreamReader> reader_;
};

// What the general reader makes of the next message: its rows, or its error.
std::string General(json::StreamReader& in) {
  // Both outcomes become a single string, so one comparison checks whether a message was read, its
  // rows, and the exact error text when it was not.
  util::Result<const json::Document*> doc = in.Next();
  if (!doc.ok()) return "error: " + doc.text();
  DriverMsg msg;
  util::Status st = DecodeDriverMsg((*doc)->root(), &msg);
  if (!st.ok()) return "error: " + st.text();
  std::string out = "cmd=" + msg.cmd;
  for (const Resource& r : msg.resources) out += fmt::format(" [{}|{}|{}]", r.name, r.kind, r.size);
  return out;
}

std::string Rows(const Listing& rows) {
  // The prefix matches General's "cmd=" plus an empty cmd, which is what a listing message decodes
  // to, as the fuzz target also checks.
  std::string out = "cmd=";
  for (size_t i = 0; i < rows.size(); ++i) {
    out += fmt::format(" [{}|{}|{}]", rows.name(i), rows.kind(i), rows.rowSize(i));
  }
  return out;
}

// Each message is followed by another, which must read the same afterwards
// whichever reader took the first.
constexpr std::string_view kNext = "\n{\"cmd\":\"next\"}\n";

TEST(ReadCompactListing, TakesWhatTheRuntimeWritesAsTheGeneralReaderWould) {
  const char* cases[] = {
      R"({"resources":null})",
      R"({"resources":[]})",
      " \r\n\t{\"resources\":[{\"name\":\"a\",\"kind\":\"json\",\"size\":5}]}",
      R"({"resources":[{"name":"","kind":"","size":0},{"name":"x y<&>","kind":"kv","size":-0}]})",
      (R"({"resources":[{"name":"été ☃ 𝄞","kind":"text","size":9223372036854775807},)"
       R"({"name":"b","kind":"text","size":-9223372036854775808}]})"),
      // Names the reply escapes, beside names it writes as they are.
      (R"({"resources":[{"name":"a","kind":"k<","size":1},{"name":"a&","kind":"kv","size":2},)"
       "{\"name\":\"a\xe2\x80\xa8\",\"kind\":\"kv\",\"size\":3},{\"name\":\"ab\",\"kind\":\"kv\","
       "\"size\":4}]}"),
  };
  // kNext follows each case. After a listing is taken, the compact reader must be standing exactly
  // at that next message.
  for (const char* text : cases) {
    Stream fast(text + std::string(kNext)), general(text + std::string(kNext));
    Listing rows;
    ASSERT_TRUE(ReadCompactListing(fast.reader(), &rows)) << text;
    EXPECT_EQ(Rows(rows), General(general.reader())) << text;
    EXPECT_EQ(General(fast.reader()), "cmd=next") << text;
    // The reply's announced length is its length.
    std::string json;
    rows.appendJSON(&json);
    EXPECT_EQ(json.size(), rows.jsonSize()) << text;
  }
}

// Each case departs from the runtime's form in exactly one way: another command, an extra member,
// a key in other case, a space inside, an escape, members out of order, a fraction, an exponent, a
// leading zero, a size one past either end of the 64-bit range, a size written as text, a bad
// byte, a raw tab, a missing brace or a trailing comma.
TEST(ReadCompactListing, LeavesEverythingElseUnreadForTheGeneralReader) {
  const char* cases[] = {
      R"({"cmd":"range","offset":0,"length":-1})",
      R"({"resources":null,"cmd":""})",
      R"({"Resources":null})",
      R"({ "resources":null})",
      R"({})",
      R"(null)",
      R"({"resources":[{"name":"a\u003c","kind":"kv","size":1}]})",
      R"({"resources":[{"name":"a","kind":"kv","size":1,"handle":"hdl-1"}]})",
      R"({"resources":[{"kind":"kv","name":"a","size":1}]})",
      R"({"resources":[{"name":"a","kind":"kv","size":1.5}]})",
      R"({"resources":[{"name":"a","kind":"kv","size":1e3}]})",
      R"({"resources":[{"name":"a","kind":"kv","size":01}]})",
      R"({"resources":[{"name":"a","kind":"kv","size":9223372036854775808}]})",
      R"({"resources":[{"name":"a","kind":"kv","size":-9223372036854775809}]})",
      R"({"resources":[{"name":"a","kind":"kv","size":"1"}]})",
      "{\"resources\":[{\"name\":\"bad \xff byte\",\"kind\":\"kv\",\"size\":1}]}",
      "{\"resources\":[{\"name\":\"tab\there\",\"kind\":\"kv\",\"size\":1}]}",
      R"({"resources":[{"name":"a","kind":"kv","size":1}])",
      R"({"resources":[{"name":"a","kind":"kv","size":1},]})",
  };
  for (const char* text : cases) {
    Stream fast(text + std::string(kNext)), general(text + std::string(kNext));
    Listing rows;
    EXPECT_FALSE(ReadCompactListing(fast.reader(), &rows)) << text;
    EXPECT_TRUE(rows.empty()) << text;
    // The general reader's result is taken first, so the compact reader's single read can be
    // compared with it, error text included.
    const std::string want = General(general.reader());
    EXPECT_EQ(General(fast.reader()), want) << text;
    // The next read is compared across both readers and not with "cmd=next": after an error, the
    // place each reader stops is whatever the general reader makes of it.
    EXPECT_EQ(General(fast.reader()), General(general.reader())) << text;
  }
}

TEST(ReadCompactListing, StreamsThatEndEarlyAreLeftToTheGeneralReader) {
  // No kNext follows these, so the stream ends inside the form: before any message, in white
  // space, in the middle of a two-byte character, or in the middle of a size.
  for (const std::string& text :
       {std::string(""), std::string("  "), std::string(R"({"resources":[{"name":"é)"),
        std::string(R"({"resources":[{"name":"a","kind":"kv","size":12)")}) {
    Stream fast(text), general(text);
    Listing rows;
    EXPECT_FALSE(ReadCompactListing(fast.reader(), &rows)) << text;
    EXPECT_EQ(General(fast.reader()), General(general.reader())) << text;
  }
}

TEST(ReadCompactListing, ALongListingReadAcrossManyReads) {
  // Multi-byte names land across the reader's refills somewhere in here.
  std::string text = R"({"resources":[)";
  // Sizes run from -3 upward in steps of 7, so both signs are covered, and every third row has a
  // different kind.
  for (int i = 0; i < 100000; ++i) {
    if (i > 0) text += ',';
    text += fmt::format(R"({{"name":"é{}€","kind":"{}","size":{}}})", i, i % 3 == 0 ? "json" : "kv",
                        i * 7 - 3);
  }
  text += "]}";
  Stream fast(text + std::string(kNext)), general(text + std::string(kNext));
  Listing rows;
  ASSERT_TRUE(ReadCompactListing(fast.reader(), &rows));
  ASSERT_EQ(rows.size(), 100000u);
  EXPECT_EQ(Rows(rows), General(general.reader()));
  EXPECT_EQ(General(fast.reader()), "cmd=next");
}

// Rows are consumed as they are taken; when the form is left after many of
// them (across many refills), the general reader still reads the message
// from its first byte: the same rows, or the same error.
TEST(ReadCompactListing, RowsTakenBeforeTheFormIsLeftAreGivenBackExactly) {
  // Builds an unfinished listing with two leading spaces. With negativeZero, the middle row gets
  // "-0"; for n = 3000 that is row 1500.
  auto rows = [](int n, bool negativeZero) {  // "-0" is written back as 0
    std::string text = "  {\"resources\":[";
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      const std::string size = negativeZero && i == n / 2 ? "-0" : std::to_string(i * 7 - 3);
      text += fmt::format(R"({{"name":"é{}€","kind":"{}","size":{}}})", i,
                          i % 3 == 0 ? "json" : "kv", size);
    }
    return text;
  };
  struct Tail {
    const char* text;
    // When set, kNext is not appended, so the general reader meets the stream's end instead of a
    // following message.
    bool ends = false;  // the stream ends right after it
  };
  // Each tail leaves the form only after the rows: a row with an escape or an extra member,
  // another top-level member, a fractional size, a size written as text, a comma with no row after
  // it, a row followed by the stream's end, or the end right after the rows.
  const Tail tails[] = {
      {R"(,{"name":"a\u003c","kind":"kv","size":1}]})"},
      {R"(,{"name":"a","kind":"kv","size":1,"handle":"hdl-1"}]})"},
      {R"(],"other":1})"},
      {R"(,{"name":"a","kind":"kv","size":1.5}]})"},
      {R"(,{"name":"a","kind":"kv","size":"1"}]})"},
      {R"(,})"},
      {R"(,{"name":"a","kind":"kv","size":1})", true},
      {"", true},
  };
  // One row is put back from within a single read; 3000 rows must be put back after many refills.
  for (int n : {1, 3000}) {
    for (bool negativeZero : {false, true}) {
      for (const Tail& tail : tails) {
        const std::string text = rows(n, negativeZero) + tail.text;
        const std::string more = tail.ends ? "" : std::string(kNext);
        Stream fast(text + more), general(text + more);
        Listing taken;
        EXPECT_FALSE(ReadCompactListing(fast.reader(), &taken)) << n << tail.text;
        EXPECT_TRUE(taken.empty());
        const std::string want = General(general.reader());
        EXPECT_EQ(General(fast.reader()), want) << n << negativeZero << tail.text;
        EXPECT_EQ(General(fast.reader()), General(general.reader()))
            << n << negativeZero << tail.text;
      }
    }
  }
}

}  // namespace
}  // namespace host
