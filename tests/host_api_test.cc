// The HTTP API of the real host, over HTTP: routes, replies, errors and the
// wrapper in front of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/proc_stat.h"
#include "tests/support/wait.h"

namespace {

using itest::HttpCall;
using itest::HttpGet;
using itest::HttpPost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Twenty different characters, so any range served from a.txt can be told from any other. For
// example, offset 9 and length 8 give "9abcdefg".
constexpr std::string_view kTextFile = "0123456789abcdefghij";

// One host serves root/, holding a.txt, notes.txt and sub/, and is started in a separate cwd/
// holding cwdfile.txt. A listing of the working directory can therefore be told from one of the
// served folder. Host and folder are shared by every test, so the test that ends the root driver
// runs last.
class HostApiTest : public ::testing::Test {
 protected:
  // The log line reporting 3 resources means the root listing of a.txt, notes.txt and sub exists
  // before any test runs.
  static void SetUpTestSuite() {
    dir_ = new itest::TempDir();
    dir_->Write("root/a.txt", kTextFile);
    dir_->Write("root/notes.txt", R"({"k":"v"})");
    dir_->Write("root/sub/inner.txt", "inner bytes");
    dir_->Write("cwd/cwdfile.txt", "x");
    itest::HostOptions opt;
    opt.cwd = dir_->path() + "/cwd";
    opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
    host_ = new itest::HostProcess({dir_->path() + "/root"}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    url_ = *url;
    ASSERT_TRUE(host_->WaitForLog("Auto-loaded root driver with resources: 3")) << host_->Log();
  }
  // The host is deleted before the folder it serves.
  static void TearDownTestSuite() {
    delete host_;
    delete dir_;
  }

  // The root row of that name, with its handle.
  static itest::ApiRow RootRow(std::string_view name) {
    auto list = HttpGet(url_, "/api/list");
    EXPECT_TRUE(list.ok()) << list.text();
    // A failed list has already been recorded as a failure. Returning a default ApiRow lets the
    // caller go on to its own checks.
    return list.ok() ? itest::RowNamed(itest::RowsOf(list->body), name) : itest::ApiRow{};
  }

  // Post and Get both record a transport failure and return a default HttpReply, so the test keeps
  // running and reports its own mismatches.
  static itest::HttpReply Post(std::string target, std::string body) {
    auto r = HttpPost(url_, std::move(target), std::move(body));
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? *r : itest::HttpReply{};
  }
  static itest::HttpReply Get(std::string target) {
    auto r = HttpGet(url_, std::move(target));
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? *r : itest::HttpReply{};
  }

  // Every error reply is checked the same way: the exact status, the message followed by exactly
  // one newline, plain UTF-8 text and nosniff.
  static void ExpectErrorReply(const itest::HttpReply& r, int status, std::string_view text) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.body, std::string(text) + "\n");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  }

  static inline itest::TempDir* dir_ = nullptr;
  static inline itest::HostProcess* host_ = nullptr;
  static inline std::string url_;
};

// The root listing is JSON ending in a newline, with one row for each of the 3 entries. Every row
// has a handle beginning "hdl-", a.txt's size is the 20 bytes of kTextFile, and sub is a
// directory.
TEST_F(HostApiTest, RootListHasEveryEntryWithAHandle) {
  auto r = Get("/api/list");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  ASSERT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.back(), '\n');
  auto rows = itest::RowsOf(r.body);
  ASSERT_TRUE(rows.has_value()) << r.body;
  ASSERT_EQ(rows->size(), 3u) << r.body;
  for (const auto& row : *rows) EXPECT_THAT(row.handle, StartsWith("hdl-")) << row.name;
  EXPECT_EQ(itest::RowNamed(rows, "a.txt").size, static_cast<int64_t>(kTextFile.size()));
  EXPECT_EQ(itest::RowNamed(rows, "sub").kind, "directory");
}

// Opening the sub row starts directory_driver in a session named after the driver and the handle.
// The rows it returns have handles that /api/data serves at once.
TEST_F(HostApiTest, AutoLoadOfADirectoryListsItAndServesItsFiles) {
  const auto sub = RootRow("sub");
  auto r = Post("/api/autoLoad", R"({"handle":")" + sub.handle + R"(","kind":"directory"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(itest::TextMember(r.body, "driver"), "directory_driver");
  EXPECT_EQ(itest::TextMember(r.body, "session"), "directory_driver_" + sub.handle);
  const auto inner = itest::RowNamed(itest::RowsOf(r.body), "inner.txt");
  ASSERT_FALSE(inner.handle.empty()) << r.body;
  auto data = Get("/api/data?handle=" + inner.handle + "&offset=0&length=-1");
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(data.body, "inner bytes");
}

// notes.txt lists as text, yet a posted kind of json opens it with json_driver: the posted kind
// picks the driver, not the row's own.
TEST_F(HostApiTest, AutoLoadOpensByThePostedKind) {
  const auto notes = RootRow("notes.txt");
  ASSERT_EQ(notes.kind, "text");
  auto r = Post("/api/autoLoad", R"({"handle":")" + notes.handle + R"(","kind":"json"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(itest::TextMember(r.body, "driver"), "json_driver");
  EXPECT_EQ(itest::TextMember(r.body, "session"), "json_driver_" + notes.handle);
}

// For kv, url and error a known handle gets the fixed leaf reply: no rows, driver "leaf" and an
// empty session. An unknown handle gets 404 whatever the kind.
TEST_F(HostApiTest, KindsThatOpenNothingGetTheLeafReply) {
  const auto a = RootRow("a.txt");
  for (std::string kind : {"kv", "url", "error"}) {
    SCOPED_TRACE(kind);
    // Member names match without regard to case.
    auto r = Post("/api/autoLoad", R"({"Handle":")" + a.handle + R"(","KIND":")" + kind + R"("})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"resources\":[],\"driver\":\"leaf\",\"session\":\"\"}\n");
    ExpectErrorReply(Post("/api/autoLoad", R"({"handle":"hdl-999999","kind":")" + kind + R"("})"),
                     404, "unknown handle");
  }
}

TEST_F(HostApiTest, AutoLoadBodyErrors) {
  // Any method is accepted; an empty body is the reader's end of input.
  ExpectErrorReply(Get("/api/autoLoad"), 400, "EOF");
  ExpectErrorReply(Post("/api/autoLoad", R"({"handle":)"), 400, "unexpected EOF");
  // A number where the handle's text belongs is refused with 400. Only the status is pinned here,
  // not the message.
  auto wrongType = Post("/api/autoLoad", R"({"handle":5})");
  EXPECT_EQ(wrongType.status, 400) << wrongType.body;
  // Only the first JSON value counts: what follows it is never read.
  ExpectErrorReply(Post("/api/autoLoad", R"({"handle":"nope","kind":"text"} not json at all)"), 404,
                   "unknown handle");
}

TEST_F(HostApiTest, DataServesTheRangeTheQueryAsks) {
  const auto a = RootRow("a.txt");
  struct Case {
    std::string query;
    std::string want;
  };
  // With no offset or length the whole file is served. An offset at the end, 20, or a length of 0
  // gives an empty 200. In each case Content-Length matches the body. "%2B3" decodes to "+3", so
  // offset 3 and length 2 give "34". "%31%30" decodes to "10", so the reply is "abc".
  const Case cases[] = {
      {"", std::string(kTextFile)},
      {"&offset=0&length=-1", std::string(kTextFile)},
      {"&offset=9&length=8", std::string(kTextFile.substr(9, 8))},
      {"&offset=15", std::string(kTextFile.substr(15))},
      {"&offset=%2B3&length=2", "34"},                            // form-decoded: %2B is "+"
      {"&offset=3&length=-2", std::string(kTextFile.substr(3))},  // any negative length: to the end
      {"&offset=20", ""},
      {"&offset=0&length=0", ""},
      {"&offset=%31%30&length=3", "abc"},          // escapes that decode to a number
      {"&offset=10&offset=abc&length=3", "abc"},   // the first value counts
      {"&offset=10&length=3&length=%zz", "abc"},   // a later bad escape is never read
      {"&off%zzset=5&offset=10&length=3", "abc"},  // a name that does not decode is not "offset"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = Get("/api/data?handle=" + a.handle + c.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.want);
    EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.want.size()));
  }
  // No handle parameter at all and a handle never issued get the same 404.
  ExpectErrorReply(Get("/api/data"), 404, "unknown handle");
  ExpectErrorReply(Get("/api/data?handle=hdl-999999"), 404, "unknown handle");
}

// The body is 32 bytes, which the upload reply must report as its size. Loading it with
// json_driver names the session "json_driver_" followed by the res id, and the tags row serves its
// value as JSON text.
TEST_F(HostApiTest, UploadLoadAndUnload) {
  auto up = Post("/api/upload", R"({"city":"Oslo","tags":["a","b"]})");
  ASSERT_EQ(up.status, 200) << up.body;
  const std::string res = itest::TextMember(up.body, "res_id");
  ASSERT_THAT(res, StartsWith("res-"));
  EXPECT_THAT(up.body, HasSubstr(R"("size":32})"));

  auto load = Post("/api/load", R"({"res_id":")" + res + R"(","driver":"json_driver"})");
  ASSERT_EQ(load.status, 200) << load.body;
  const std::string session = "json_driver_" + res;
  EXPECT_EQ(itest::TextMember(load.body, "driver"), "json_driver");
  EXPECT_EQ(itest::TextMember(load.body, "session"), session);
  auto rows = itest::RowsOf(load.body);
  ASSERT_TRUE(rows && !rows->empty()) << load.body;
  const std::string listed = itest::RowNamed(rows, "tags").handle;
  EXPECT_EQ(Get("/api/data?handle=" + listed).body, R"(["a","b"])");

  EXPECT_EQ(Post("/api/unload", R"({"session":")" + session + R"("})").body,
            R"({"session":")" + session + R"(","stopped":true})" + "\n");
  // The instance's handles and the upload went with it.
  ExpectErrorReply(Get("/api/data?handle=" + listed), 404, "unknown handle");
  ExpectErrorReply(Post("/api/load", R"({"res_id":")" + res + R"(","driver":"json_driver"})"), 404,
                   "cannot load driver json_driver: uploaded resource id " + res + " is unknown");
  // A second unload of the same session is no error: it reports stopped:false.
  EXPECT_EQ(Post("/api/unload", R"({"session":")" + session + R"("})").body,
            R"({"session":")" + session + R"(","stopped":false})" + "\n");
}

// An unknown res id is a 404 naming both the driver and the id. A body that is not the expected
// object, or an empty unload body, is a 400 whose text first names the route and the members it
// expected.
TEST_F(HostApiTest, LoadFailures) {
  ExpectErrorReply(Post("/api/load", R"({"res_id":"res-999999","driver":"csv_driver"})"), 404,
                   "cannot load driver csv_driver: uploaded resource id res-999999 is unknown");
  auto bad = Post("/api/load", "[");
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(
      bad.body,
      StartsWith(
          "cannot decode /api/load request: expected JSON with res_id and driver, got error: "));
  auto badUnload = Post("/api/unload", "");
  ExpectErrorReply(badUnload, 400,
                   "cannot decode /api/unload request: expected JSON with session, got error: EOF");
}

TEST_F(HostApiTest, LoadChild) {
  const auto sub = RootRow("sub");
  // No driver and no kind: the row's own kind decides.
  auto byOwnKind = Post("/api/loadChild", R"({"handle":")" + sub.handle + R"("})");
  ASSERT_EQ(byOwnKind.status, 200) << byOwnKind.body;
  EXPECT_EQ(itest::TextMember(byOwnKind.body, "driver"), "directory_driver");
  // A named driver is taken as it is, whatever the row's kind.
  const auto notes = RootRow("notes.txt");
  auto json =
      Post("/api/loadChild", R"({"handle":")" + notes.handle + R"(","driver":"json_driver"})");
  ASSERT_EQ(json.status, 200) << json.body;
  EXPECT_EQ(itest::TextMember(json.body, "session"), "json_driver_" + notes.handle);
  EXPECT_EQ(itest::RowNamed(itest::RowsOf(json.body), "k: v").kind, "kv") << json.body;
  // A kind of url on the directory row gives the leaf reply: a posted kind wins over the row's own
  // kind here too.
  EXPECT_EQ(Post("/api/loadChild", R"({"handle":")" + sub.handle + R"(","kind":"url"})").body,
            "{\"resources\":[],\"driver\":\"leaf\",\"session\":\"\"}\n");
  ExpectErrorReply(Post("/api/loadChild", R"({"handle":"hdl-999999"})"), 404,
                   "cannot load child: handle hdl-999999 is unknown");
  // A bare number in place of the request object is refused with 400. Only the start of the
  // message is pinned, not the decoder's own error.
  auto bad = Post("/api/loadChild", "7");
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(
      bad.body,
      StartsWith("cannot decode /api/loadChild request: expected JSON with handle and optional "
                 "driver, got error: "));
}

// The root driver chosen by name lists the served folder as the root does,
// never the host's working directory, and leaves the root's instance and its
// handles alone.
TEST_F(HostApiTest, TheRootDriverChosenByNameListsTheServedFolder) {
  const auto rootList = Get("/api/list");
  const auto names = [](const itest::HttpReply& r) {
    std::vector<std::string> out;
    for (const auto& row : itest::RowsOf(r.body).value_or(std::vector<itest::ApiRow>{}))
      out.push_back(row.name);
    return out;
  };
  const auto sub = RootRow("sub");
  const auto a = RootRow("a.txt");
  // The uploaded bytes are the name of the file in the host's working directory. A listing that
  // followed them there would show cwdfile.txt instead of root's entries.
  const std::string res = itest::TextMember(Post("/api/upload", "cwdfile.txt").body, "res_id");
  ASSERT_THAT(res, StartsWith("res-"));
  struct Case {
    std::string route;
    std::string body;
    std::string id;  // of the row or upload opened
  };
  const Case cases[] = {
      {"/api/loadChild", R"({"handle":")" + sub.handle + R"(","driver":"root_driver"})",
       sub.handle},
      {"/api/loadChild", R"({"handle":")" + a.handle + R"(","driver":"root_driver"})", a.handle},
      {"/api/load", R"({"res_id":")" + res + R"(","driver":"root_driver"})", res},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Post(c.route, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string session = "root_driver_" + c.id;
    EXPECT_EQ(itest::TextMember(r.body, "session"), session);
    EXPECT_EQ(names(r), names(rootList)) << r.body;
    const auto rows = itest::RowsOf(r.body);
    EXPECT_EQ(Get("/api/data?handle=" + itest::RowNamed(rows, "a.txt").handle).body, kTextFile);
    // The sub row's bytes must be its full path under the served folder, whichever row or upload
    // the instance was opened on.
    EXPECT_EQ(Get("/api/data?handle=" + itest::RowNamed(rows, "sub").handle).body,
              dir_->path() + "/root/sub");
    // Each session is unloaded before the next case starts. The root's own listing must then be
    // byte-identical, handles included, and a.txt's old handle must still serve.
    EXPECT_EQ(Post("/api/unload", R"({"session":")" + session + R"("})").body,
              R"({"session":")" + session + R"(","stopped":true})" + "\n");
    // The root's rows keep their handles, which still serve.
    EXPECT_EQ(Get("/api/list").body, rootList.body);
    EXPECT_EQ(Get("/api/data?handle=" + a.handle).body, kTextFile);
  }
}

// Requests that cannot mean what they ask are refused before anything is
// started or served, and a body whose end cannot be told closes the connection.
TEST_F(HostApiTest, RequestsThatCannotBeTakenAsMeantGet400) {
  const std::string res = itest::TextMember(Post("/api/upload", "a,b\n").body, "res_id");
  const std::string sub = RootRow("sub").handle;
  const std::string a = RootRow("a.txt").handle;
  const std::string port = url_.substr(url_.rfind(':') + 1);
  // Raw requests are written to a socket so that odd targets and Transfer-Encoding headers reach
  // the host unchanged. Each carries Connection: close, so reading to the end of the stream
  // collects the whole reply.
  auto request = [&](std::string head, const std::string& body = "") {
    head += "Host: 127.0.0.1:" + port + "\r\nAuthorization: Bearer " + host_->Token() + "\r\n";
    if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "Connection: close\r\n\r\n" + body;
  };
  auto load = [&](std::string_view driver) {
    return request("POST /api/load HTTP/1.1\r\n",
                   R"({"res_id":")" + res + R"(","driver":")" + std::string(driver) + R"("})");
  };
  auto loadChild = [&](std::string_view driver) {
    return request("POST /api/loadChild HTTP/1.1\r\n",
                   R"({"handle":")" + sub + R"(","driver":")" + std::string(driver) + R"("})");
  };
  auto data = [&](std::string_view range) {
    return request("GET /api/data?handle=" + a + std::string(range) + " HTTP/1.1\r\n");
  };
  // A body in another coding, followed by what would be read as a request.
  auto coded = [&](std::string_view coding) {
    // The header block ends right after Transfer-Encoding, with no Connection: close. A host that
    // took the coding would read the GET that follows as a second request.
    return "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAuthorization: Bearer " +
           host_->Token() + "\r\nTransfer-Encoding: " + std::string(coding) +
           "\r\n\r\nGET /api/list HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
  };
  // The names every unknown driver is checked against, in the order /api/drivers returns them
  // below. Adding a driver changes both lists.
  const std::string drivers =
      "[root_driver directory_driver git_driver zip_driver text_driver kubernetes_driver "
      "json_driver k8s_pod_driver k8s_workload_driver k8s_service_driver k8s_configmap_driver "
      "k8s_node_driver image_driver pdf_driver html_driver csv_driver]";
  // Shared text of the offset and length errors; each case appends the raw value in quotes.
  const std::string number = " to be a decimal integer of at most 64 bits, got ";
  const std::string coding =
      "cannot read request: expected Transfer-Encoding \"chunked\" alone, got ";
  struct Case {
    std::string what, request, text;
  };
  const Case cases[] = {
      {"load with a driver no one has", load("nope"),
       "cannot load driver \"nope\": expected one of " + drivers},
      {"load with no driver", load(""), "cannot load driver \"\": expected one of " + drivers},
      {"load with a path for a driver", load("../x"),
       "cannot load driver \"../x\": expected one of " + drivers},
      {"loadChild with a driver no one has", loadChild("nope"),
       "cannot load driver \"nope\": expected one of " + drivers},
      {"loadChild with a path for a driver", loadChild("../x"),
       "cannot load driver \"../x\": expected one of " + drivers},
      {"offset with a plus, which the query reads as a blank", data("&offset=+5"),
       "cannot read /api/data request: expected offset" + number + "\" 5\""},
      {"offset in hexadecimal", data("&offset=0x10"),
       "cannot read /api/data request: expected offset" + number + "\"0x10\""},
      {"offset past 64 bits", data("&offset=100000000000000000000000"),
       "cannot read /api/data request: expected offset" + number + "\"100000000000000000000000\""},
      {"length in letters", data("&length=abc"),
       "cannot read /api/data request: expected length" + number + "\"abc\""},
      {"length with a fraction", data("&offset=1&length=1.5"),
       "cannot read /api/data request: expected length" + number + "\"1.5\""},
      // A value that does not decode is not taken as missing, nor is a later one read.
      {"offset with a bad escape", data("&offset=10%zz&length=3"),
       "cannot read /api/data request: expected offset" + number + "\"10%zz\""},
      {"length with a bad escape", data("&offset=10&length=3%zz"),
       "cannot read /api/data request: expected length" + number + "\"3%zz\""},
      {"length that is a lone percent sign", data("&offset=10&length=%"),
       "cannot read /api/data request: expected length" + number + "\"%\""},
      {"offset with a bad escape, then a good one", data("&offset=10%zz&offset=20&length=3"),
       "cannot read /api/data request: expected offset" + number + "\"10%zz\""},
      {"identity coding", coded("identity"), coding + "\"identity\""},
      {"gzip coding", coded("gzip"), coding + "\"gzip\""},
      {"chunked, then gzip", coded("chunked, gzip"), coding + "\"chunked, gzip\""},
      {"gzip, then chunked", coded("gzip, chunked"), coding + "\"gzip, chunked\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    boost::asio::connect(sock, boost::asio::ip::tcp::resolver(io).resolve("127.0.0.1", port));
    boost::asio::write(sock, boost::asio::buffer(c.request));
    // One reply, then the close: nothing more is read as a request.
    std::string reply;
    boost::system::error_code ec;
    // The read ends when the host closes the connection. The error code it ends with is expected
    // and therefore not checked.
    boost::asio::read(sock, boost::asio::dynamic_buffer(reply), ec);
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 "));
    EXPECT_THAT(reply, HasSubstr("\r\n\r\n" + c.text + "\n"));
    // A second status line after the first would mean the appended GET was answered as a request
    // of its own.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
  }
}

// Lowercase "post" is refused like GET and PUT: the method name is matched with its case.
TEST_F(HostApiTest, PostOnlyRoutesRefuseOtherMethods) {
  for (std::string path : {"/api/upload", "/api/load", "/api/loadChild", "/api/unload"}) {
    for (std::string method : {"GET", "PUT", "post"}) {
      SCOPED_TRACE(::testing::Message() << method << " " << path);
      HttpCall call;
      call.method = method;
      call.target = path;
      call.body = "{}";
      auto r = itest::HttpDo(url_, call);
      ASSERT_TRUE(r.ok()) << r.text();
      ExpectErrorReply(*r, 405, "POST required for " + path);
    }
  }
}

// A handle of 1048576 x's plus the JSON around it is just over the limit. A body sent with
// Content-Length and a chunked one must get the same 413.
TEST_F(HostApiTest, JsonBodiesOverOneMebibyteAreRefused) {
  const std::string big = R"({"handle":")" + std::string(1 << 20, 'x') + R"("})";
  for (std::string path : {"/api/load", "/api/autoLoad", "/api/loadChild", "/api/unload"}) {
    for (bool chunked : {false, true}) {
      SCOPED_TRACE(path + (chunked ? " chunked" : ""));
      HttpCall call;
      call.method = "POST";
      call.target = path;
      call.body = big;
      call.chunked = chunked;
      auto r = itest::HttpDo(url_, call);
      ASSERT_TRUE(r.ok()) << r.text();
      ExpectErrorReply(*r, 413,
                       "cannot read " + path +
                           " request: expected a JSON body of at most 1048576 bytes, got more");
    }
  }
}

// Every path gets an empty 200 with the CORS headers, an unknown path and a foreign Origin
// included. None of these replies lists allowed methods.
TEST_F(HostApiTest, OptionsIsAnsweredOnEveryPath) {
  for (std::string path : {"/api/upload", "/api/unload", "/api/list", "/nowhere"}) {
    SCOPED_TRACE(path);
    HttpCall call;
    call.method = "OPTIONS";
    call.target = path;
    call.headers = {{"Origin", "http://elsewhere.example"}};
    auto r = itest::HttpDo(url_, call);
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r->Header("Access-Control-Allow-Headers"), "Content-Type");
    EXPECT_FALSE(r->Has("Access-Control-Allow-Methods"));
  }
}

TEST_F(HostApiTest, EveryReplyCarriesTheCorsHeaders) {
  // The set includes a 404, for data with no handle, and a 405, for upload by GET. Error replies
  // carry the same two headers.
  for (const auto& r : {Get("/api/list"), Get("/"), Get("/api/data"), Get("/api/upload")}) {
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*") << r.status;
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Content-Type") << r.status;
  }
}

// Only exact API paths are routed. A trailing slash, upper case, a bare /api or an unknown path
// with a query all get the HTML page with 200.
TEST_F(HostApiTest, EveryOtherPathGetsThePage) {
  for (std::string path :
       {"/", "/api/list/", "/API/list", "/index.html", "/api", "/deep/path.html?x=1"}) {
    SCOPED_TRACE(path);
    auto r = Get(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(r.body, HasSubstr("Directory Browser"));
  }
}

// Escapes in the path are decoded before routing, so "%69" gives "i" and "%64" gives "d". An
// absolute-form target is routed by its path. A path with a malformed escape or a lone trailing
// "%" matches no route and gets the page.
TEST_F(HostApiTest, TargetsAreRoutedByTheirDecodedPath) {
  const std::string authority = url_.substr(std::string_view("http://").size());
  struct Case {
    std::string target;
    std::string bodyStart;
  };
  const Case cases[] = {
      {"/api/dr%69vers", "[\"root_driver\""},
      {"http://" + authority + "/api/drivers?x=1", "[\"root_driver\""},
      {"http://" + authority + "/api/%64ata?handle=nope", "unknown handle"},
      // The target's host stands in for the Host header, and is checked like it.
      {"http://evil.example:1/api/drivers", "refusing request for host \"evil.example:1\""},
      {"/api/drivers%zz", "<!DOCTYPE html>"},
      {"/api%2Fdrivers%", "<!DOCTYPE html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Get(c.target).body.substr(0, c.bodyStart.size()), c.bodyStart);
  }
}

// Both replies are pinned in full, newline included. The limits read 64 MiB per upload and 256 MiB
// retained, with a 30-minute idle timeout.
TEST_F(HostApiTest, DriversAndUploadSettings) {
  EXPECT_EQ(
      Get("/api/drivers").body,
      R"(["root_driver","directory_driver","git_driver","zip_driver","text_driver","kubernetes_driver",)"
      R"("json_driver","k8s_pod_driver","k8s_workload_driver","k8s_service_driver","k8s_configmap_driver",)"
      R"("k8s_node_driver","image_driver","pdf_driver","html_driver","csv_driver"])"
      "\n");
  EXPECT_EQ(
      Get("/api/upload-settings").body,
      R"({"max_upload_bytes":67108864,"max_retained_upload_bytes":268435456,"upload_idle_timeout":"30m0s",)"
      R"("explanation":"Each upload must fit the per-file limit. Quorvane evicts the least recently used )"
      R"(inactive uploads to stay within the retained-memory limit; unloading a preview releases its bytes )"
      R"(and handles immediately."})"
      "\n");
}

// No Origin, or the host's own URL as the Origin, passes; any other, "null" included, is refused
// with 403. localhost and [::1] are accepted as Host even on port 1, while another name is
// refused. Every reply, refused or not, allows any origin.
TEST_F(HostApiTest, ForeignOriginsAndHostNamesAreRefused) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string bodyStart;
  };
  const Case cases[] = {
      {{}, 200, "{"},
      {{{"Origin", url_}}, 200, "{"},
      {{{"Origin", "http://evil.example"}},
       403,
       "refusing cross-origin request from \"http://evil.example\": "},
      {{{"Origin", "null"}}, 403, "refusing cross-origin request from \"null\": "},
      {{{"Host", "localhost:1"}}, 200, "{"},
      {{{"Host", "[::1]:1"}}, 200, "{"},
      // A page of another site that had its name point at this machine.
      {{{"Host", "evil.example:1"}, {"Origin", "http://evil.example:1"}},
       403,
       "refusing request for host \"evil.example:1\": "},
  };
  for (const auto& c : cases) {
    HttpCall call;
    call.target = "/api/list";
    call.headers = c.headers;
    auto r = itest::HttpDo(url_, call);
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_THAT(r->body, StartsWith(c.bodyStart));
    EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), "*");
  }
}

TEST_F(HostApiTest, ConnectionsStayOpenBetweenRequests) {
  itest::HttpConnection conn(url_);
  for (int i = 0; i < 3; ++i) {
    HttpCall call;
    call.target = "/api/drivers";
    auto r = conn.Do(call);
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r->status, 200);
    // Each of the three replies on the one connection must leave it open for the next request.
    EXPECT_TRUE(r->keepAlive);
  }
}

TEST_F(HostApiTest, AStalledRequestDoesNotHoldUpOthers) {
  // A client that announces a body and never sends it keeps its handler waiting.
  // Its request is sent first, so the host takes it before the next one.
  itest::HttpConnection stalled(url_);
  HttpCall call;
  call.method = "PATCH";
  call.target = "/api/autoLoad";
  call.headers = {{"Content-Length", "100"}};
  ASSERT_TRUE(stalled.Send(call).ok());
  EXPECT_EQ(Get("/api/list").status, 200);
  // The stalled request then gets its body and its own reply: had the list
  // waited for it, the host would have given up on it by then.
  std::string body = R"({"handle":"no-such-handle","kind":"text"})";
  // The body is padded with spaces to the 100 bytes announced, so the host reads exactly that much
  // and decodes the JSON at its start. The PATCH is accepted because autoLoad takes any method.
  body.resize(100, ' ');
  ASSERT_TRUE(stalled.SendBytes(body).ok());
  auto reply = stalled.Receive();
  ASSERT_TRUE(reply.ok()) << reply.text();
  EXPECT_EQ(reply->status, 404) << reply->body;
  EXPECT_EQ(reply->body, "unknown handle\n");
}

// Last, since it ends the root driver twice: each time the next look at the
// root starts it again, and the row keeps its handle, which works.
TEST_F(HostApiTest, AnEndedRootDriverIsStartedAgainByTheNextList) {
  const std::string before = RootRow("a.txt").handle;
  EXPECT_EQ(Post("/api/unload", R"({"session":"root_driver"})").body,
            R"({"session":"root_driver","stopped":true})"
            "\n");
  EXPECT_EQ(RootRow("a.txt").handle, before);
  EXPECT_EQ(Get("/api/data?handle=" + before).body, kTextFile);

  // The root's instance: those opened on rows with the root driver are unloaded.
  const std::vector<pid_t> root = itest::ChildrenRunning(
      host_->pid(), std::string("root_driver\0", 12) + dir_->path() + "/root");
  // The pattern is root_driver, a NUL, then the served folder's path. Exactly one child of the
  // host must match it.
  ASSERT_EQ(root.size(), 1u);
  // The driver is killed outright rather than unloaded, so the next list must also restart a
  // driver that ended on its own.
  ASSERT_EQ(kill(root[0], SIGKILL), 0);
  ASSERT_TRUE(itest::WaitUntil([&] { return itest::ProcessEnded(root[0]); }, itest::kEventDeadline,
                               "the killed root driver to end"));
  // After the killed driver has ended, the next list must give a.txt the same handle as before,
  // and that handle still serves the file.
  EXPECT_EQ(RootRow("a.txt").handle, before);
  EXPECT_EQ(Get("/api/data?handle=" + before).body, kTextFile);
}

}  // namespace
