// The image driver as the host sees it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/driver_process.h"

namespace {

using driverlib::Resource;
using itest::DriverProcess;
using Rows = std::vector<Resource>;

TEST(ImageDriver, ListsFormatAndSizeThenEnds) {
  // A GIF's signature and logical screen descriptor: 640 by 480.
  const std::string gif =
      std::string("GIF89a\x80\x02\xe0\x01\x00\x00\x00", 13) + "rest of the image";
  // The 13 header bytes are the six-byte signature, then width 0x0280 = 640 and height 0x01E0 =
  // 480 stored low byte first, then three more bytes; the explicit length keeps the embedded zero
  // bytes in the string.
  DriverProcess p({"--driver", "image_driver"});
  p.SendDocument(gif);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  EXPECT_EQ(*rows,
            (Rows{{"format: gif", "kv", 3}, {"width: 640", "kv", 3}, {"height: 480", "kv", 3}}));
  // With no child rows to serve, the driver ends after its listing, so the next read reports EOF
  // instead of a message.
  EXPECT_EQ(p.Next().text(), "EOF");
  EXPECT_EQ(p.Wait(), 0);
}

TEST(ImageDriver, UnknownBytesAreOneErrorRow) {
  DriverProcess p({"--driver", "image_driver"});
  p.SendDocument("plain text\n");
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok());
  // The count 11 is the length of "plain text\n".
  const std::string want =
      "cannot decode the image: expected a PNG, JPEG, GIF, or BMP header, got 11 bytes with error: "
      "image: unknown format";
  EXPECT_EQ(*rows, (Rows{{want, "error", 0}}));
  EXPECT_EQ(p.Wait(), 0);
  // The error row's name is also the driver's diagnostic, written once to stderr with a newline.
  EXPECT_EQ(p.Stderr(), want + "\n");
}

TEST(ImageDriver, EmptyDocumentListsNull) {
  DriverProcess p({"--driver", "image_driver"});
  p.SendDocument("");
  // An empty document still gets the document request first, then a listing whose resources are
  // null rather than an empty array.
  EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
  EXPECT_EQ(p.Next().value(), R"({"resources":null})");
  EXPECT_EQ(p.Wait(), 0);
}

}  // namespace
