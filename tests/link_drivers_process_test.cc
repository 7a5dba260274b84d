// The HTML, text and PDF drivers as the host sees them: one listing each, no
// row serves bytes, and the driver ends after its listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/driver_process.h"

namespace {

using itest::DriverProcess;

// The raw listing line the driver writes for `doc`, after which it must end.
std::string ListingLine(const char* driver, std::string_view doc) {
  // The document is sent before any line is read, yet the driver's first line is still the
  // document request; then come the listing line, end of output and a zero exit.
  DriverProcess p({"--driver", driver});
  p.SendDocument(doc);
  EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
  std::string line = p.Next().value();
  EXPECT_EQ(p.Next().text(), "EOF") << driver;
  EXPECT_EQ(p.Wait(), 0);
  return line;
}

TEST(LinkDrivers, ListOverTheProtocol) {
  struct Case {
    const char* driver;
    std::string doc;
    std::string want;
  };
  const Case cases[] = {
      {"text_driver", "a http://x.example/\xff b https://y.example/<c http://x.example/\xff",
       R"({"resources":[{"name":"http://x.example/\ufffd","kind":"url","size":18},)"
       R"({"name":"https://y.example/\u003cc","kind":"url","size":20},)"
       R"({"name":"http://x.example/\ufffd","kind":"url","size":18}]})"},
      {"text_driver", "HTTP://LOUD.EXAMPLE", R"({"resources":null})"},
      {"html_driver", "<title> A &lt;b&gt; </title><a href=\"https://e.example/?a=1&amp;b=2\">",
       R"({"resources":[{"name":"title: A \u003cb\u003e","kind":"kv","size":5},)"
       R"({"name":"https://e.example/?a=1\u0026b=2","kind":"url","size":26}]})"},
      {"html_driver", "\n\n", R"({"resources":null})"},
      {"pdf_driver", "%PDF-1.7\n<< /Type /Page >> << /Type /Page /URI (https://p.example) >>",
       R"({"resources":[{"name":"version: 1.7","kind":"kv","size":3},{"name":"pages: 2","kind":"kv","size":1},)"
       R"({"name":"https://p.example","kind":"url","size":17}]})"},
      {"pdf_driver", " \n", R"({"resources":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ListingLine(c.driver, c.doc), c.want) << c.driver << " " << c.doc;
}

// The header starts at offset 1100, past the first 1024 bytes searched, so the 1108-byte document
// gives one error row whose text is also the driver's whole standard error.
TEST(LinkDrivers, PdfWithoutHeaderIsOneErrorRow) {
  DriverProcess p({"--driver", "pdf_driver"});
  const std::string doc = std::string(1100, ' ') + "%PDF-1.4";
  p.SendDocument(doc);
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok());
  const std::string want =
      "cannot preview the PDF: expected a %PDF- version header within the first 1024 bytes, got "
      "1108 bytes "
      "without one";
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).name, want);
  EXPECT_EQ(rows->at(0).kind, "error");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), want + "\n");
}

}  // namespace
