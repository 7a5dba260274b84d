/*
 * Tests listPDF on hand-built byte strings. The cases cover which page objects count, which URI
 * links are kept and merged, the empty listing for blank input, and where the version header must
 * lie. Each expected row is compared whole: name, kind and size.
 */
#include "drivers/pdf_driver/pdf_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace pdf_driver {
namespace {

using driverlib::Resource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A url row's size is the byte length of its link.
Resource Url(const std::string& link) { return {link, "url", static_cast<int64_t>(link.size())}; }

TEST(ListPDF, VersionPagesAndDistinctLinks) {
  // Object 1 is /Pages and object 5 has /PageLabel and /Pagex, so only objects 2 to 4 count,
  // including /Type/Page written with no space and with a newline. The repeated https link is
  // listed once, the ftp URI not at all, and the space before object 3's link is dropped.
  std::string pdf =
      "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
      "1 0 obj << /Type /Pages /Kids [2 0 R 3 0 R 4 0 R] >> endobj\n"
      "2 0 obj << /Type /Page /Annots [<< /A << /S /URI /URI (https://a.example/x) >> >>] >>\n"
      "3 0 obj << /Type/Page /A << /URI ( http://b.example/\xff) >> >>\n"
      "4 0 obj << /Type\n/Page >> << /URI (https://a.example/x) >> /URI (ftp://no)\n"
      "5 0 obj << /Type /PageLabel >> /Type /Pagex\n";
  auto got = listPDF(pdf);
  ASSERT_TRUE(got.ok()) << got.text();
  EXPECT_THAT(got->rows,
              ElementsAre(Resource{"version: 1.7", "kv", 3}, Resource{"pages: 3", "kv", 1},
                          Url("https://a.example/x"), Url("http://b.example/\xff")));
  EXPECT_TRUE(got->children.empty());
}

// The stream bytes are not inflated, so nothing inside them is read, and only the version row
// appears.
TEST(ListPDF, NoPageObjectsNoPagesRow) {
  auto got = listPDF(
      "%PDF-2.0\n1 0 obj << /Filter /FlateDecode /Length 9 >> stream\nx\x9c\x01\nendstream");
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(got->rows, ElementsAre(Resource{"version: 2.0", "kv", 3}));
}

TEST(ListPDF, BlankDocumentListsNothing) {
  for (std::string_view doc : {"", "\n\n\n", " \t\r\n"}) {
    auto got = listPDF(doc);
    ASSERT_TRUE(got.ok());
    EXPECT_THAT(got->rows, IsEmpty());
  }
}

TEST(ListPDF, HeaderMustLieInTheFirst1024Bytes) {
  auto message = [](size_t n) {
    return "cannot preview the PDF: expected a %PDF- version header within the first 1024 bytes, "
           "got " +
           std::to_string(n) + " bytes without one";
  };
  std::string late = std::string(1100, ' ') + "%PDF-1.4\n";
  std::string cut = std::string(1024 - 8, 'x') + "%PDF-1.45";  // the 5 lies past the limit
  // This string ends one byte past the limit, so the head keeps "%PDF-1." with no minor digit and
  // the header fails.
  std::string just_out = std::string(1024 - 7, 'x') + "%PDF-1.4";
  struct Case {
    std::string doc;
    std::string version;  // empty: the header error
  };
  // 1016 x's plus "%PDF-1.4" ends exactly at byte 1024 and passes; 1015 x's plus "%PDF-1.45" also
  // ends at 1024 and keeps both minor digits.
  const Case cases[] = {
      {late, ""},
      {"hello, not a pdf", ""},
      {"%PDF-x.y", ""},
      {cut, "1.4"},
      {just_out, ""},
      {std::string(1024 - 8, 'x') + "%PDF-1.4", "1.4"},
      {std::string(1024 - 9, 'x') + "%PDF-1.45", "1.45"},
      {"  %PDF-10.12", "10.12"},
  };
  for (const auto& c : cases) {
    auto got = listPDF(c.doc);
    if (c.version.empty()) {
      // Only the last 20 bytes are printed, since the padding before them shows nothing.
      ASSERT_FALSE(got.ok()) << c.doc.substr(c.doc.size() > 20 ? c.doc.size() - 20 : 0);
      // The message reports the whole document size, not the number of bytes searched.
      EXPECT_EQ(got.text(), message(c.doc.size()));
    } else {
      ASSERT_TRUE(got.ok()) << got.text();
      EXPECT_EQ(got->rows.at(0),
                (Resource{"version: " + c.version, "kv", static_cast<int64_t>(c.version.size())}));
    }
  }
}

}  // namespace
}  // namespace pdf_driver
