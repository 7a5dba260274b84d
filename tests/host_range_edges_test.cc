// Offsets and lengths at both ends of 64 bits, asked through the real host of
// a row of every kind of node: each answers what the range selects (nothing,
// or from the offset to the end), and its node goes on serving every row.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drivers/git_driver/test_repo.h"
#include "drivers/zip_driver/test_zip.h"
#include "tests/support/fake_kubectl.h"
#include "tests/support/host_on_root.h"
#include "tests/support/slow_client.h"

namespace {

using itest::ApiRow;

// The two ends of 64 bits, used in the table below both as offsets and as lengths.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// More than the host's first window, so that a range from the start is asked
// for in windows.
constexpr size_t kLarge = 100000;

// What a row that is not served whole should answer: an empty body, all its bytes, or all of them
// but the first.
enum class Want { kNothing, kAll, kFromSecond };

struct Ask {
  int64_t offset;
  int64_t length;
  Want want;
};

// Each ask pairs an offset and a length with the answer expected. A negative offset or an offset
// of kMax wants nothing, and so does a length of zero. From offset 0, both kMin and kMax want
// every byte, so a negative length there answers the whole row. {1, kMax} wants everything from
// the second byte on.
const Ask kAsks[] = {
    {kMin, -1, Want::kNothing},   {kMin, kMax, Want::kNothing}, {kMin, kMin, Want::kNothing},
    {-1, -1, Want::kNothing},     {-1, kMax, Want::kNothing},   {0, kMin, Want::kAll},
    {0, kMax, Want::kAll},        {1, kMax, Want::kFromSecond}, {kMax, -1, Want::kNothing},
    {kMax, kMax, Want::kNothing}, {kMax, kMin, Want::kNothing}, {kMax, 0, Want::kNothing},
};

// A listed row paired with the bytes its data request is expected to return.
struct Row {
  ApiRow row;
  std::string bytes;
  bool whole = false;  // served whole whatever the range, as a folder's row is
};

// The rows of one opened node, with a label that names the node in each trace.
struct Node {
  std::string what;
  std::vector<Row> rows;
};

class HostRangeEdgesTest : public itest::HostOnRootTest {
 protected:
  // A name missing from the listing records a non-fatal failure and still returns a row with an
  // empty handle. The test therefore goes on, and that row's requests fail under their traces.
  Row RowOf(const std::optional<std::vector<ApiRow>>& rows, std::string_view name,
            std::string bytes, bool whole = false) {
    const ApiRow row = itest::RowNamed(rows, name);
    EXPECT_FALSE(row.handle.empty()) << "no row " << name;
    return {row, std::move(bytes), whole};
  }

  // Built on dir_, so the fake lives in the test's own folder; its path is put into env_ before
  // StartHost.
  itest::FakeKubectl kubectl_{dir_};
};

TEST_F(HostRangeEdgesTest, EveryNodeAnswersBothEndsAndServesItsRowsAfterwards) {
  git_driver::testing::TestRepo git(false);  // git isolated from the user's settings
  const std::string top = itest::Pattern(kLarge, 1);
  const std::string inner = itest::Pattern(kLarge, 2);
  const std::string entry = itest::Pattern(kLarge, 3);
  const std::string committed = itest::Pattern(kLarge, 4);
  const std::string manifest = itest::Pattern(kLarge, 5);
  // The expected answer for JSON member "a" is this text exactly as it is written inside doc.json,
  // spacing included.
  const std::string member = R"({"s": ")" + std::string(kLarge, 'x') + R"("})";
  dir_.Write("root/top.txt", top);
  dir_.Write("root/sub/inner.txt", inner);
  dir_.Write("root/sub/other.txt", "other\n");
  dir_.Write("root/a.zip", zip_driver::testing::WriteZip({{"x.bin", entry}, {"y.txt", "y\n"}}));
  dir_.Write("root/doc.json", R"({"a": )" + member + R"(, "b": {"t": 1}})");
  const std::string repo = root_ + "/repo";
  git.Init(repo);
  dir_.Write("root/repo/c.bin", committed);
  dir_.Write("root/repo/d.txt", "d\n");
  git.GitIn(repo, {"add", "-A"});
  git.GitIn(repo, {"commit", "-q", "-m", "first"});
  // These listings chain context c, namespace n, resource pods, and the pods big and small, which
  // the loop below opens in that order.
  kubectl_.On("config get-contexts -o name", "c\n");
  kubectl_.On("get --context=c namespaces -o name", "namespace/n\n");
  kubectl_.On("api-resources --context=c --verbs=list --namespaced=true -o name", "pods\n");
  kubectl_.On("get --context=c --namespace=n pods -o name", "pod/big\npod/small\n");
  kubectl_.On("get --context=c --namespace=n pods big -o json", manifest);
  kubectl_.On("get --context=c --namespace=n pods small -o json", "{}\n");
  env_["QUORVANE_KUBECTL"] = kubectl_.path();
  // Six root rows: top.txt, sub, a.zip, doc.json, repo and kubernetes.
  ASSERT_NO_FATAL_FAILURE(StartHost(6));

  const auto root = itest::RowsOf(itest::HttpGet(url_, "/api/list").value().body);
  const auto folder = Open(itest::RowNamed(root, "sub"));
  const auto archive = Open(itest::RowNamed(root, "a.zip"));
  const auto members = Open(itest::RowNamed(root, "doc.json"));
  // The Git node is the committed-files row inside repo, not repo itself.
  const auto files =
      Open(itest::RowNamed(Open(itest::RowNamed(root, "repo")), "[committed files at HEAD]"));
  // Starts at the root listing; each Open descends one level, ending at the pods of namespace n.
  auto pods = root;
  for (std::string_view name : {"kubernetes", "c", "n", "pods"}) {
    pods = Open(itest::RowNamed(pods, name));
  }
  // The root's sub and kubernetes rows are marked whole: the first answers its folder's path and
  // the second answers "{}", whatever the range.
  const Node nodes[] = {
      {"root",
       {RowOf(root, "top.txt", top), RowOf(root, "sub", root_ + "/sub", true),
        RowOf(root, "kubernetes", "{}", true)}},
      {"folder", {RowOf(folder, "inner.txt", inner), RowOf(folder, "other.txt", "other\n")}},
      {"ZIP", {RowOf(archive, "x.bin", entry), RowOf(archive, "y.txt", "y\n")}},
      {"JSON", {RowOf(members, "a", member), RowOf(members, "b", R"({"t": 1})")}},
      {"Git", {RowOf(files, "c.bin", committed), RowOf(files, "d.txt", "d\n")}},
      {"Kubernetes", {RowOf(pods, "big", manifest), RowOf(pods, "small", "{}\n")}},
  };

  auto get = [&](const Row& r, const std::string& query) {
    auto reply = itest::HttpGet(url_, DataOf(r.row) + query);
    EXPECT_TRUE(reply.ok()) << reply.text();
    return reply.ok() ? *reply : itest::HttpReply{};
  };
  for (const Node& node : nodes) {
    for (const Row& r : node.rows) {
      for (const Ask& a : kAsks) {
        SCOPED_TRACE(fmt::format("{} row {} at offset {} length {}", node.what, r.row.name,
                                 a.offset, a.length));
        // For example, top.txt asked {1, kMax} wants its kLarge bytes less the first, 99999 bytes;
        // a whole row keeps all its bytes for every ask.
        std::string want = r.bytes;
        if (!r.whole && a.want == Want::kNothing) want.clear();
        if (!r.whole && a.want == Want::kFromSecond) want.erase(0, 1);
        const itest::HttpReply got =
            get(r, fmt::format("&offset={}&length={}", a.offset, a.length));
        EXPECT_EQ(got.status, 200) << got.body;
        // Compared with == rather than EXPECT_EQ, so that a failure prints only the size and the
        // first 200 bytes, not strings of 100000 bytes.
        EXPECT_TRUE(got.body == want)
            << "got " << got.body.size() << " bytes: " << got.body.substr(0, 200);
      }
    }
  }
  // Whatever was asked, every node still has its driver and its rows.
  for (const Node& node : nodes) {
    // Each row is asked with no range at all. Getting its full bytes back shows that no edge ask
    // ended its node's driver or lost its rows.
    for (const Row& r : node.rows) {
      SCOPED_TRACE(node.what + " row " + r.row.name + " afterwards");
      const itest::HttpReply got = get(r, "");
      EXPECT_EQ(got.status, 200) << got.body;
      EXPECT_TRUE(got.body == r.bytes)
          << "got " << got.body.size() << " bytes: " << got.body.substr(0, 200);
    }
  }
}

}  // namespace
