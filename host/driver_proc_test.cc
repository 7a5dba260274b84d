#include "host/driver_proc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "host/store_test_support.h"
#include "tests/support/proc_stat.h"
#include "tests/support/wait.h"
#include "util/base64.h"
#include "util/process.h"

namespace host {
namespace {

using namespace std::chrono_literals;

RangeReq Req(std::string child, int64_t off = 0, int64_t len = -1) {
  RangeReq r;
  r.cmd = "range";
  r.offset = off;
  r.length = len;
  r.child = std::move(child);
  return r;
}

std::string ListingName(driverProc& p) {
  auto msg = p.readMessage();
  if (!msg.ok()) return "error: " + msg.text();
  DriverMsg m;
  if (!DecodeDriverMsg((*msg)->root(), &m).ok() || m.resources.empty()) return "no rows";
  return m.resources[0].name;
}

TEST(DriverProc, StartsWithDriverArgumentsAndTheHostEnvironment) {
  process::IgnoreSigpipe();
  FakeClock clock;
  auto p = startDriver("args", {"one", "two words"}, FakeLaunch(clock));
  ASSERT_TRUE(p.ok()) << p.text();
  EXPECT_EQ(ListingName(**p), "args one two words");

  setenv("FAKE_ENV_PROBE", "seen", 1);
  auto q = startDriver("env", {}, FakeLaunch(clock));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(ListingName(**q), "seen");
  unsetenv("FAKE_ENV_PROBE");
}

TEST(DriverProc, StartFailureIsReturnedUnwrapped) {
  DriverLaunch launch;
  launch.executable = "/nonexistent/quorvane";
  auto p = startDriver("root_driver", {}, launch);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.text(), "start /nonexistent/quorvane: no such file or directory");
}

TEST(DriverProc, RequestRangeExchangesOneReplyAndCountsAsUse) {
  FakeClock clock;
  auto p = startDriver("rows", {}, FakeLaunch(clock));
  ASSERT_TRUE(p.ok());
  const TimePoint started = (*p)->lastUsedAt();
  EXPECT_EQ(started, clock.now());
  ASSERT_EQ(ListingName(**p), "a.txt");

  clock.advance(5s);
  EXPECT_EQ((*p)->lastUsedAt(), started);  // nothing happened yet
  auto resp = (*p)->requestRange(Req("a.txt", 9, 8));
  ASSERT_TRUE(resp.ok()) << resp.text();
  EXPECT_EQ(*base64::Decode(resp->data), "a.txt:9:8");
  EXPECT_EQ(resp->size, 9);
  EXPECT_EQ((*p)->lastUsedAt(), started + 5s);
}

TEST(DriverProc, ExchangeWithAnEndedChildFailsAndStillCountsAsUse) {
  process::IgnoreSigpipe();
  FakeClock clock;
  auto p = startDriver("list_then_exit", {}, FakeLaunch(clock));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "gone");
  clock.advance(1min);
  // The write may or may not see the broken pipe first; the read then sees EOF.
  auto resp = (*p)->requestRange(Req("gone"));
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.text() == "EOF" || resp.text() == "write: broken pipe") << resp.text();
  EXPECT_EQ((*p)->lastUsedAt(), clock.now());
  (*p)->stop();  // an ended child is only collected
  (*p)->stop();
  auto after = (*p)->requestRange(Req("gone"));
  EXPECT_FALSE(after.ok());
}

// A file that a stand-in driver creates when it gets to a point a test waits
// for; removed with the object.
class Marker {
 public:
  explicit Marker(std::string_view what)
      : path_(fmt::format("{}driver-proc-test-{}-{}", ::testing::TempDir(), getpid(), what)) {
    unlink(path_.c_str());
  }
  ~Marker() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  bool made() const { return access(path_.c_str(), F_OK) == 0; }

 private:
  std::string path_;
};

// The result of `f`, run on another task; fails the test if it does not
// return at all, and then kills the child so that nothing stays blocked.
template <class F>
auto Returns(const std::shared_ptr<driverProc>& proc, std::string_view what, F f) {
  auto done = std::async(std::launch::async, std::move(f));
  if (done.wait_for(itest::kEventDeadline) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return";
    kill(proc->pid(), SIGKILL);
  }
  return done.get();
}

void Stop(const std::shared_ptr<driverProc>& proc) {
  Returns(proc, "stop", [proc] { proc->stop(); });
}

// A stop takes no lock: it does not wait for an exchange whose reply never
// comes, and that exchange fails once the child has gone.
TEST(DriverProc, StopDoesNotWaitForAnExchange) {
  FakeClock clock;
  Marker asked("mute");
  DriverLaunch launch = FakeLaunch(clock);
  launch.idleLimit = std::chrono::hours(1);  // only the stop can end the exchange
  auto p = startDriver("mute", {asked.path()}, launch);
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "x");
  std::shared_ptr<driverProc> proc = *p;
  auto exchange = std::async(std::launch::async, [proc] { return proc->requestRange(Req("x")); });
  const auto taken = itest::WaitUntil([&] { return asked.made(); }, itest::kEventDeadline,
                                      "the driver to take the request");
  if (!taken) kill(proc->pid(), SIGKILL);  // so that the exchange ends
  ASSERT_TRUE(taken);
  Stop(proc);
  util::Result<RangeResp> r = exchange.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.text() == "EOF" || r.text() == "write |1: file already closed") << r.text();
  auto after = proc->requestRange(Req("x"));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.text(), "write |1: file already closed");
}

// Nor does it wait for a long document a driver takes in slowly: the write
// ends early and fails.
TEST(DriverProc, StopCutsADocumentShort) {
  process::IgnoreSigpipe();
  FakeClock clock;
  Marker sipping("sip");
  auto p = startDriver("sip", {sipping.path()}, FakeLaunch(clock));
  ASSERT_TRUE(p.ok());
  std::shared_ptr<driverProc> proc = *p;
  ASSERT_TRUE(proc->readMessage().ok());
  auto write = std::async(std::launch::async, [proc] {
    // At the driver's pace this would take half a minute.
    return proc->writeMessage(EncodeRangeResp(std::string(24 << 20, 'x')));
  });
  const auto sipped = itest::WaitUntil([&] { return sipping.made(); }, itest::kEventDeadline,
                                       "the driver to take in the first piece of its document");
  if (!sipped) kill(proc->pid(), SIGKILL);  // so that the write ends
  ASSERT_TRUE(sipped);
  Stop(proc);
  EXPECT_FALSE(write.get().ok());
}

// A child that keeps writing output nobody reads must still end on stop.
TEST(DriverProc, StopEndsAChildBlockedOnItsOutput) {
  FakeClock clock;
  auto p = startDriver("flood", {}, FakeLaunch(clock));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "x");
  Stop(*p);
}

bool Gone(pid_t pid) { return access(fmt::format("/proc/{}", pid).c_str(), F_OK) != 0; }

// No zombie is left behind by a driver that ends on its own, stopped or not.
TEST(DriverProc, AnEndedChildIsCollectedWithoutAStop) {
  FakeClock clock;
  auto p = startDriver("list_then_exit", {}, FakeLaunch(clock));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "gone");
  const pid_t pid = (*p)->pid();
  EXPECT_TRUE(itest::WaitUntil([&] { return Gone(pid); }, itest::kEventDeadline,
                               "the ended driver to leave the process table (it stays a zombie)"));
  EXPECT_TRUE((*p)->ended());
  (*p)->stop();
}

// Beginning a stop ends the driver's input at once without waiting for it: the
// driver ends on its own, no exchange reaches it any more, and the stop that
// follows collects it.
TEST(DriverProc, ABegunStopEndsTheInputAndTheStopCollectsTheChild) {
  FakeClock clock;
  auto p = startDriver("empty", {}, FakeLaunch(clock));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "no rows");
  (*p)->beginStop();
  EXPECT_TRUE((*p)->stopped());
  EXPECT_TRUE(itest::WaitUntil([&] { return (*p)->ended(); }, itest::kEventDeadline,
                               "the driver to end once its input ended"));
  auto after = (*p)->requestRange(Req("x"));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.text(), "write |1: file already closed");
  Stop(*p);
  EXPECT_TRUE(Gone((*p)->pid()));
}

// A driver that never sees its input end (or never acts on it) is killed
// once the grace is over, and collected.
TEST(DriverProc, StopKillsAChildThatDoesNotEndWithinTheGrace) {
  FakeClock clock;
  auto p = startDriver("deaf", {}, QuickLaunch(clock));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "x");
  const auto start = std::chrono::steady_clock::now();
  Stop(*p);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);  // the grace was given
  EXPECT_TRUE(Gone((*p)->pid()));
}

// A driver stopped by a signal: the exchange gives up once the idle limit is
// over, with a clear text, and a stop still ends the driver.
TEST(DriverProc, ASilentDriverFailsTheExchangeAfterTheLimit) {
  FakeClock clock;
  auto p = startDriver("rows", {}, QuickLaunch(clock));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "a.txt");
  std::shared_ptr<driverProc> proc = *p;
  ASSERT_EQ(kill(proc->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = Returns(proc, "the exchange", [proc] { return proc->requestRange(Req("a.txt")); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.text(), "the driver did not answer for 2s");
  EXPECT_TRUE(proc->timedOut());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  Stop(proc);
  EXPECT_TRUE(Gone(proc->pid()));
}

// The same for a document the driver does not take in: the write gives up.
TEST(DriverProc, ADriverThatTakesNoInputFailsTheWriteAfterTheLimit) {
  process::IgnoreSigpipe();
  FakeClock clock;
  auto p = startDriver("deaf", {}, QuickLaunch(clock));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "x");
  std::shared_ptr<driverProc> proc = *p;
  const auto start = std::chrono::steady_clock::now();
  util::Status st = Returns(proc, "the write", [proc] {
    return proc->writeMessage(EncodeRangeResp(std::string(4 << 20, 'x')));
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.text(), "the driver did not answer for 2s");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  Stop(proc);
}

TEST(DriverProc, ExchangesWithOneInstanceAreSerialized) {
  FakeClock clock;
  auto p = startDriver("rows", {}, FakeLaunch(clock));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "a.txt");
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 10; ++j) {
        auto r = (*p)->requestRange(Req("c" + std::to_string(i), j, i));
        if (r.ok() && *base64::Decode(r->data) == fmt::format("c{}:{}:{}", i, j, i)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

// A download opens its exchange on one thread and ends it on another: the
// exchange belongs to its holder, and the next request goes through once the
// holder drops it there. A wait for it can be called off.
TEST(DriverProc, AnExchangeOpenedOnOneThreadIsEndedOnAnother) {
  FakeClock clock;
  auto p = startDriver("rows", {}, FakeLaunch(clock));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "a.txt");
  auto held = (*p)->openRange(Req("first"));
  ASSERT_TRUE(held.ok()) << held.text();

  std::stop_source cancel;
  auto waiting = std::async(std::launch::async, [&] {
    auto r = (*p)->openRange(Req("never"), cancel.get_token());
    return r.ok() ? std::string("opened") : r.text();
  });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  cancel.request_stop();
  EXPECT_EQ(waiting.get(), "the request was cancelled");

  auto next = std::async(std::launch::async, [&] { return (*p)->requestRange(Req("second")); });
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
  std::thread([stream = std::move(*held)]() mutable {
    hugepages::Bytes bytes;
    EXPECT_TRUE(stream->read(&bytes, 100).ok());
    EXPECT_EQ(bytes.view(), "first:0:-1");
    stream.reset();
  }).join();
  auto reply = next.get();
  ASSERT_TRUE(reply.ok()) << reply.text();
  EXPECT_EQ(*base64::Decode(reply->data), "second:0:-1");
}

// A holder that gives the exchange back and asks again at once, as a load
// taking its document a window at a time does, comes after a request that was
// waiting for it. The stand-in logs the requests in the order they reach it.
TEST(DriverProc, ARequestWaitingForTheExchangeGoesBeforeItsHolderAsksAgain) {
  const std::string log = ::testing::TempDir() + "driver_proc_order_" + std::to_string(getpid());
  ::unlink(log.c_str());
  setenv("FAKE_LOG", log.c_str(), 1);
  FakeClock clock;
  auto p = startDriver("ranged", {}, FakeLaunch(clock));
  unsetenv("FAKE_LOG");
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(ListingName(**p), "x");
  auto read = [](driverProc::RangeStream& s) {
    hugepages::Bytes bytes;
    while (!s.reply().done()) {
      if (!s.read(&bytes, 100).ok()) return false;
    }
    return true;
  };
  auto held = (*p)->openRange(Req("x", 0, 1));
  ASSERT_TRUE(held.ok()) << held.text();
  ASSERT_TRUE(read(**held));

  // Both on one processor, the waiter at the lowest priority: once woken, it
  // runs only when this thread waits, as a busy machine may have it.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  struct Restore {
    cpu_set_t set;
    ~Restore() { sched_setaffinity(0, sizeof set, &set); }
  } restore{before};
  clock.advance(1s);
  const TimePoint asked = clock.now();
  std::atomic<pid_t> tid{0};
  auto waiting = std::async(std::launch::async, [&] {
    sched_param idle{};
    const bool lowered = sched_setaffinity(0, sizeof one, &one) == 0 &&
                         sched_setscheduler(0, SCHED_IDLE, &idle) == 0;
    tid = gettid();
    return lowered && (*p)->requestRange(Req("x", 1, 1)).ok();
  });
  // Its use counted, it sleeps only in the wait for the exchange.
  ASSERT_TRUE(itest::WaitUntil(
      [&] {
        const auto st = itest::ReadProcStat(getpid(), tid.load());
        return tid.load() != 0 && (*p)->lastUsedAt() == asked && st && st->state == 'S';
      },
      itest::kEventDeadline, "the request to wait for the exchange"));
  held->reset();
  auto again = (*p)->openRange(Req("x", 2, 1));
  ASSERT_TRUE(again.ok()) << again.text();
  EXPECT_TRUE(read(**again));
  again->reset();
  EXPECT_TRUE(waiting.get());
  Stop(*p);
  std::ifstream in(log);
  std::string offsets;
  for (std::string line; std::getline(in, line);) {
    offsets += line.substr(line.find("\"offset\":") + 9, 1);
  }
  EXPECT_EQ(offsets, "012");
  ::unlink(log.c_str());
}

}  // namespace
}  // namespace host
