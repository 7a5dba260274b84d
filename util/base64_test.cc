/*
 * Tests the base64 codec in several ways: known vectors, round trips of every short length, line
 * breaks, exact error texts, and the two stream classes. Most of the checks compare one path with
 * another, such as Encode with Decode, or a stream with DecodeTo, rather than with fixed text. The
 * error cases pin down the whole message, whose byte offset counts CR and LF as input.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/hugepages.h"

namespace base64 {
namespace {

// Fills n bytes with (i*131+7) mod 256. Because 131 is odd, every 256 bytes run through all 256
// values, zero and high bytes included; for example i=0 gives 7, i=1 gives 138 and i=2 gives 13.
std::string AllBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Each vector is checked in both directions. The plain lengths 0 to 6 cover the ends with no '=',
// with one and with two, and the expected "+/+/" makes sure both symbol characters appear.
TEST(Base64, KnownVectors) {
  struct Case {
    std::string plain, encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"The quick brown fox jumps", "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcw=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.plain), c.encoded);
    auto back = Decode(c.encoded);
    // This stops the case before *back is read from a failed Result.
    ASSERT_TRUE(back.ok()) << c.encoded << ": " << back.text();
    EXPECT_EQ(*back, c.plain);
  }
}

TEST(Base64, EncodeToAppends) {
  std::string out = "data:";
  EncodeTo("foob", &out);
  EXPECT_EQ(out, "data:Zm9vYg==");
}

TEST(Base64, DecodeToAppendsAndKeepsPrefixOnFailure) {
  std::string out = "x";
  ASSERT_TRUE(DecodeTo("Zm9v", &out).ok());
  EXPECT_EQ(out, "xfoo");
  // The '!' comes after eight valid characters, so a partial decode of "foobar" must not be left
  // behind in out.
  EXPECT_FALSE(DecodeTo("Zm9vYmFy!", &out).ok());
  EXPECT_EQ(out, "xfoo");
}

// Every length around the encoder's and decoder's block sizes, so that each
// tail path meets each block path.
TEST(Base64, RoundTripsEveryLengthUpTo100) {
  // The lengths 0 to 100 go through every remainder mod 3 many times; for example n=4 must give
  // (4+2)/3*4 = 8 characters.
  for (size_t n = 0; n <= 100; n++) {
    std::string plain = AllBytes(n);
    std::string enc = Encode(plain);
    EXPECT_EQ(enc.size(), (n + 2) / 3 * 4);
    auto back = Decode(enc);
    ASSERT_TRUE(back.ok()) << n << ": " << back.text();
    EXPECT_EQ(*back, plain) << n;
  }
}

TEST(Base64, SkipsLineBreaksAnywhere) {
  std::string plain = AllBytes(300);
  std::string enc = Encode(plain);
  std::string wrapped;
  // This puts a CRLF every 76 characters and a lone LF wherever i%29==5. The breaks then fall
  // inside quanta, and sometimes next to each other.
  for (size_t i = 0; i < enc.size(); i++) {
    if (i % 76 == 0 && i > 0) wrapped += "\r\n";
    if (i % 29 == 5) wrapped += "\n";
    wrapped += enc[i];
  }
  wrapped += "\r\n\n";
  auto back = Decode(wrapped);
  ASSERT_TRUE(back.ok()) << back.text();
  EXPECT_EQ(*back, plain);

  // A break between the two '=', a break after them, a break before the data, and input made only
  // of breaks must all be accepted.
  for (std::string text : {"AB\n==", "A\nB==", "AB=\n=", "AB==\r\n", "\nAAAA", "\r\n"}) {
    EXPECT_TRUE(Decode(text).ok()) << text;
  }
  // Here "foob" is split by CR and LF at several places, one of them between its two pads.
  EXPECT_EQ(*Decode("Zm\r9v\nYg\n=\r\n="), "foob");
}

// 'h' is 33 where 'g' is 32, so the second sextet carries set bits past the one data byte. Those
// bits are ignored, not rejected.
TEST(Base64, AcceptsNonZeroTrailingBits) {
  EXPECT_EQ(*Decode("Zh=="), "f");
  EXPECT_EQ(*Decode("Zm9="), "fo");
}

TEST(Base64, ErrorOffsets) {
  struct Case {
    std::string text;
    size_t offset;
  };
  // Only CR and LF are skipped, so a space, tab, '-' or '_' fails at its own offset. Data after a
  // complete padded quantum fails at its first byte: "AB==AAAA" at 4 and "YWJjZA=====" at 8.
  const std::vector<Case> cases = {
      {"A", 0},         {"AB", 0},        {"ABC", 0},     {"AB=", 3},   {"AB=A", 2},
      {"A===", 1},      {"====", 0},      {"=AAA", 0},    {"A=AA", 1},  {"AAAA=", 4},
      {"AB==AAAA", 4},  {"AAA=AAAA", 4},  {"AB==\nA", 5}, {"!AAA", 0},  {"AAA!", 3},
      {"AAAAA", 4},     {"AAAAAA", 4},    {"A\n", 1},     {"AB=\n", 4}, {"YWJjZA=====", 8},
      {"AAAA AAAA", 4}, {"AAAA\tAAA", 4}, {"AAA-", 3},    {"AAA_", 3},  {"Zg==\n\n!", 6},
  };
  for (const auto& c : cases) {
    auto r = Decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.text(), "illegal base64 data at input byte " + std::to_string(c.offset)) << c.text;
  }
}

TEST(Base64, ErrorOffsetDeepInLongInput) {
  // 3000 bytes encode to 4000 characters with no padding, so enc.size()-1 is still a data
  // character.
  std::string enc = Encode(AllBytes(3000));
  for (size_t at :
       {size_t{0}, size_t{7}, size_t{8}, size_t{1001}, enc.size() - 5, enc.size() - 1}) {
    std::string bad = enc;
    bad[at] = '*';
    auto r = Decode(bad);
    ASSERT_FALSE(r.ok()) << at;
    EXPECT_EQ(r.text(), "illegal base64 data at input byte " + std::to_string(at));
  }
  // A bad byte after a line break is counted with the break included.
  std::string broken = enc.substr(0, 100) + "\r\n" + enc.substr(100);
  // Position 150 lies after the two bytes inserted at 100 and 101, so it replaces what was
  // enc[148].
  broken[150] = '.';
  EXPECT_EQ(Decode(broken).text(), "illegal base64 data at input byte 150");
}

// Every byte outside the alphabet is refused wherever it sits in a block that
// a vector loop would take whole.
TEST(Base64, EveryBadByteAtEveryPlaceOfABlock) {
  const std::string enc = Encode(AllBytes(300));
  // '=' is left out of the bad bytes because a misplaced pad can be reported at another offset;
  // "AAA=AAAA" fails at 4, not at 3. CR and LF are left out because they are skipped.
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n";
  for (int c = 0; c < 256; ++c) {
    if (alphabet.find(static_cast<char>(c)) != std::string::npos) continue;
    for (size_t at = 0; at < 72; ++at) {
      std::string bad = enc;
      bad[at] = static_cast<char>(c);
      ASSERT_EQ(Decode(bad).text(), "illegal base64 data at input byte " + std::to_string(at))
          << c << " at " << at;
    }
  }
}

// Long inputs pass through the codec's small buffers piece by piece: lengths
// around whole pieces, line breaks on the way, and a failure after several
// pieces were appended, which must still leave only the earlier contents.
TEST(Base64, LongInputsAcrossPieces) {
  // Each size is tried one below, at and one above 12288 and 24576 bytes. 100003 leaves a
  // remainder of 1 mod 3, so its text ends in "==".
  for (size_t n : {12287, 12288, 12289, 24575, 24576, 24577, 100003}) {
    const std::string plain = AllBytes(n);
    const std::string enc = Encode(plain);
    ASSERT_EQ(enc.size(), (n + 2) / 3 * 4) << n;
    std::string out = "x";
    ASSERT_TRUE(DecodeTo(enc, &out).ok()) << n;
    EXPECT_TRUE(out == "x" + plain) << n;

    std::string wrapped;
    // CRLF follows every 76-character line, the last one included.
    for (size_t i = 0; i < enc.size(); i += 76) wrapped += enc.substr(i, 76) + "\r\n";
    auto back = Decode(wrapped);
    ASSERT_TRUE(back.ok()) << n << ": " << back.text();
    EXPECT_TRUE(*back == plain) << n;

    std::string bad = enc;
    // size-6 falls in the next-to-last quantum, so nearly the whole text is read before the
    // failure.
    bad[enc.size() - 6] = '!';
    out = "x";
    EXPECT_EQ(DecodeTo(bad, &out).text(),
              "illegal base64 data at input byte " + std::to_string(enc.size() - 6));
    EXPECT_EQ(out, "x");
  }
}

// Decoding a text in pieces gives what decoding it whole gives, bytes or
// error text, wherever the pieces are cut.
TEST(Base64, StreamDecoderMatchesTheWholeDecoderAtEveryCut) {
  // The texts cover valid, padded, wrapped and break-ended inputs, and each kind of failure: a
  // short text, misplaced or extra '=', data after padding, and a bad byte.
  const std::string texts[] = {
      "",          "aGk=",         "aGVsbG8=",
      "aGVsbA==",  "aGVs\r\nbG8=", "aGVsbG8=\n\n",
      "QUJD",      "QUJDREVG",     "aGk",
      "a",         "aGk=x",        "aG=k",
      "a===",      "aGk==",        "QU!D",
      "QUJD=QUJD", "aGVsbA=\n=",   "aGVsbA=\r",
      "\n\r",      "QUJDREVG\n",   Encode(AllBytes(1000)),
  };
  for (const std::string& text : texts) {
    std::string want;
    const util::Status whole = DecodeTo(text, &want);
    for (size_t a = 0; a <= text.size(); ++a) {
      // The cuts a <= b split the text into three pieces, any of which may be empty. For texts
      // longer than 50 characters, b steps by 97 to keep the run short.
      for (size_t b = a; b <= text.size(); b += (text.size() > 50 ? 97 : 1)) {
        // Straight into growing memory, after bytes it already holds.
        StreamDecoder d;
        hugepages::Bytes bytes;
        bytes.append("xy");
        util::Status st = d.Feed(text.substr(0, a), &bytes);
        // Later pieces and Finish run only while every earlier call succeeded, as a caller would
        // do.
        if (st.ok()) st = d.Feed(text.substr(a, b - a), &bytes);
        if (st.ok()) st = d.Feed(text.substr(b), &bytes);
        if (st.ok()) st = d.Finish(&bytes);
        ASSERT_EQ(st.ok(), whole.ok())
            << testing::PrintToString(text) << " cut at " << a << "," << b;
        if (st.ok()) {
          ASSERT_TRUE(bytes.view() == "xy" + want)
              << testing::PrintToString(text) << " cut at " << a << "," << b;
        } else {
          // The error text, offset included, must equal the whole decode's, so the stream counts
          // offsets across pieces.
          ASSERT_EQ(st.text(), whole.text())
              << testing::PrintToString(text) << " cut at " << a << "," << b;
          // Bytes that earlier Feeds appended may stay, so only the "xy" prefix is required.
          ASSERT_TRUE(bytes.view().starts_with("xy"));
        }
      }
    }
  }
}

// Bytes handed to the stream encoder in pieces come out as Encode gives them
// joined, wherever the pieces are cut, within the room MaxText promises.
TEST(Base64, StreamEncoderMatchesEncodeAtEveryCut) {
  for (size_t n : {0, 1, 2, 3, 4, 5, 7, 31, 100, 1000}) {
    const std::string plain = AllBytes(n);
    for (size_t a = 0; a <= n; ++a) {
      for (size_t b = a; b <= n; b += (n > 50 ? 37 : 1)) {
        StreamEncoder e;
        std::string text;
        for (std::string_view piece :
             {std::string_view(plain).substr(0, a), std::string_view(plain).substr(a, b - a),
              std::string_view(plain).substr(b)}) {
          // Each Add gets exactly MaxText(piece.size()) bytes of room, and Finish gets MaxText(0),
          // which is (0+2)/3*4+4 = 4.
          std::string room(StreamEncoder::MaxText(piece.size()), '\0');
          text.append(room.data(), e.Add(piece, room.data()));
        }
        std::string room(StreamEncoder::MaxText(0), '\0');
        text.append(room.data(), e.Finish(room.data()));
        ASSERT_EQ(text, Encode(plain)) << n << " cut at " << a << "," << b;
        // After Finish, size() still counts all n bytes, including those held back between calls.
        ASSERT_EQ(e.size(), n);
      }
    }
  }
}

}  // namespace
}  // namespace base64
