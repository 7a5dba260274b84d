// Loads over real HTTP against a Store whose in-flight budget is a few bytes:
// a load waits while another holds the room, and a listing larger than the
// whole budget is refused with the sizes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "host/api_test_support.h"
#include "host/store.h"
#include "tests/support/wait.h"

namespace host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int64_t kBudget = 2000;

constexpr char kRows[] = "rows";

class HttpBudgetTest : public FakeDriverApiTest<kRows, kBudget> {
 protected:
  static void SetUpTestSuite() {
    gate_ = fmt::format("{}/quorvane-budget-gate-{}", ::testing::TempDir(), getpid());
    setenv("FAKE_GATE", gate_.c_str(), 1);
    FakeDriverApiTest::SetUpTestSuite();
  }
  void TearDown() override {
    for (const char* suffix : {"", ".started", ".marked"}) std::filesystem::remove(gate_ + suffix);
  }

  static ApiReply LoadChild(size_t row, const std::string& driver) {
    return Post("/api/loadChild",
                fmt::format(R"({{"handle":"{}","driver":"{}"}})", HandleAt(row), driver));
  }
  // Waits for a file that a driver makes when it runs.
  static ::testing::AssertionResult Appears(const std::string& path) {
    return itest::WaitUntil([&] { return std::filesystem::exists(path); }, itest::kEventDeadline,
                            path + " to appear");
  }

  static inline std::string gate_;
};

TEST_F(HttpBudgetTest, ALoadWaitsWhileAnotherHoldsTheRoom) {
  auto first = std::async(std::launch::async, [] { return LoadChild(0, "gated"); });
  ASSERT_TRUE(Appears(gate_ + ".started"));
  auto second = std::async(std::launch::async, [] { return LoadChild(1, "marked"); });
  // The second load is not even started while the first holds the room.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(std::filesystem::exists(gate_ + ".marked"));
  // All the budget but the lane kept for small loads.
  EXPECT_EQ(store_->inFlight().held(), kBudget - store_->inFlight().smallLane());

  std::filesystem::create_directories(std::filesystem::path(gate_).parent_path());
  { std::ofstream(gate_).put('x'); }
  ApiReply a = first.get(), b = second.get();
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(b.status, 200) << b.body;
  EXPECT_NE(a.body.find(R"("name":"x")"), std::string::npos) << a.body;
  EXPECT_EQ(store_->inFlight().held(), 0);
}

TEST_F(HttpBudgetTest, AListingLargerThanTheWholeBudgetIsRefusedWithTheSizes) {
  ApiReply r = LoadChild(2, "many_rows");
  EXPECT_EQ(r.status, 500);
  const std::string instance = "many_rows_" + HandleAt(2);
  EXPECT_TRUE(r.body.starts_with(
      fmt::format("cannot load driver many_rows on handle {} child dir: cannot keep the "
                  "listing of {}: its 100 rows need ",
                  HandleAt(2), instance)))
      << r.body;
  EXPECT_TRUE(
      r.body.ends_with(fmt::format(" bytes with their reply, but the host holds at most {} bytes "
                                   "for documents and replies in flight\n",
                                   kBudget)))
      << r.body;
  // Nothing of it is kept: the instance is stopped and the room given back.
  EXPECT_EQ(store_->getDriver(instance), nullptr);
  EXPECT_EQ(store_->inFlight().held(), 0);
  EXPECT_EQ(LoadChild(2, "marked").status, 200);
}

}  // namespace
}  // namespace host
