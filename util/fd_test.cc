#include "util/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace util {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    r.reset(fds[0]);
    w.reset(fds[1]);
  }
  UniqueFd r, w;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

TEST(UniqueFd, OwnsOneDescriptorThroughMovesAndResets) {
  const int raw = OpenNull();
  ASSERT_GE(raw, 0);
  UniqueFd b;
  {
    UniqueFd a(raw);
    b = std::move(a);
    // NOLINTNEXTLINE(bugprone-use-after-move): the emptied owner is what is checked
    EXPECT_EQ(a.get(), -1);
  }  // the moved-from owner must not close it
  EXPECT_TRUE(IsOpen(raw));
  EXPECT_EQ(b.get(), raw);

  UniqueFd& same = b;
  b = std::move(same);
  EXPECT_TRUE(IsOpen(raw));
  b.reset(raw);
  EXPECT_TRUE(IsOpen(raw)) << "taking its own number again closed it";

  const int other = OpenNull();
  UniqueFd c(other);
  c = std::move(b);  // what the target held is closed, what it takes is kept
  EXPECT_FALSE(IsOpen(other));
  EXPECT_TRUE(IsOpen(raw));

  {
    UniqueFd d(std::move(c));
    // NOLINTNEXTLINE(bugprone-use-after-move): the emptied owner is what is checked
    EXPECT_EQ(c.get(), -1);
  }
  EXPECT_FALSE(IsOpen(raw));

  UniqueFd e(OpenNull());
  const int given = e.release();
  EXPECT_FALSE(e.valid());
  e.reset();
  EXPECT_TRUE(IsOpen(given));
  e.reset(given);
  e.reset();
  EXPECT_FALSE(IsOpen(given));
}

TEST(UniqueFd, CloseReportsAFailureWithThePath) {
  UniqueFd fd(OpenNull());
  const int raw = fd.get();
  ASSERT_TRUE(fd.Close("/dev/null").ok());
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_TRUE(fd.Close("/dev/null").ok()) << "an empty owner has nothing to close";

  UniqueFd stale(raw);  // already closed: close itself fails
  Status s = stale.Close("/x");
  EXPECT_EQ(s.text(), "close /x: bad file descriptor");
  EXPECT_EQ(s.error().sys_errno, EBADF);
}

// What ReadAll leaves in a buffer of type B that held `before`, from a pipe
// that carries `text` and then ends.
template <class B>
std::string ReadThroughPipe(const std::string& text, std::string_view before, ReadSizes sizes) {
  Pipe p;
  std::thread writer([&] {
    (void)WriteAll(p.w.get(), text);
    p.w.reset();
  });
  B out;
  out.resize(before.size());
  std::copy(before.begin(), before.end(), out.data());
  EXPECT_TRUE(ReadAll(p.r.get(), &out, "", sizes).ok());
  p.r.reset();  // a writer stopped by the limit fails rather than waits
  writer.join();
  return std::string(out.data(), out.size());
}

TEST(ReadAll, AppendsUpToTheLimitAndKeepsWhatCameBeforeAFailure) {
  struct Case {
    std::string before;
    ReadSizes sizes;
    std::string want;
  };
  const std::string text =
      Pattern(200000);  // more than a pipe holds and than the first read's room
  const Case cases[] = {
      {"", {}, text},
      {"ab", {}, "ab" + text},
      {"", {.first = 10}, text},  // many small reads, growing
      {"",
       {.first = text.size() + 1},
       text},  // room for all of it, as a caller that knows the size
      {"", {.limit = 70000}, text.substr(0, 70000)},  // the limit cuts it
      {"ab", {.limit = 5, .first = 1}, "ab" + text.substr(0, 3)},
  };
  signal(SIGPIPE, SIG_IGN);  // a writer stopped by the limit finds the pipe gone
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "before=" << c.before << " limit=" << c.sizes.limit
                                    << " first=" << c.sizes.first);
    EXPECT_TRUE(ReadThroughPipe<std::string>(text, c.before, c.sizes) == c.want);
    EXPECT_TRUE(ReadThroughPipe<hugepages::Bytes>(text, c.before, c.sizes) == c.want);
  }

  Pipe p;
  std::string out = "kept";
  Status s = ReadAll(p.w.get(), &out, "/w");  // the write end cannot be read
  EXPECT_EQ(s.text(), "read /w: bad file descriptor");
  EXPECT_EQ(out, "kept");
}

TEST(ReadFull, FailsOnAnEarlyEnd) {
  Pipe p;
  ASSERT_TRUE(WriteAll(p.w.get(), "abcdef").ok());
  p.w.reset();
  char buf[4];
  ASSERT_TRUE(ReadFull(p.r.get(), buf, sizeof buf).ok());
  EXPECT_EQ(std::string(buf, 4), "abcd");
  Status s = ReadFull(p.r.get(), buf, sizeof buf, "/dev/urandom");
  EXPECT_EQ(s.text(), "read /dev/urandom: input/output error");
}

// A full non-blocking pipe stops a write part-way, inside any of the buffers;
// what is left must be exactly what the reader has not seen.
TEST(WriteVector, ResumesWhereAFullPipeStoppedIt) {
  Pipe p;
  ASSERT_EQ(fcntl(p.w.get(), F_SETFL, O_NONBLOCK), 0);
  const int pipe_bytes = fcntl(p.w.get(), F_GETPIPE_SZ);
  ASSERT_GT(pipe_bytes, 0);
  std::string parts[] = {Pattern(1000), "", Pattern(static_cast<size_t>(pipe_bytes) * 2 + 3), "",
                         "z"};
  std::string want;
  iovec v[5];
  for (int i = 0; i < 5; ++i) {
    v[i] = {parts[i].data(), parts[i].size()};
    want += parts[i];
  }
  std::span<iovec> pending(v, 5);
  std::string got;
  int stops = 0;
  for (;;) {
    const int err = WriteVector(p.w.get(), &pending);
    if (err == 0) break;
    ASSERT_EQ(err, EAGAIN);
    ++stops;
    size_t left = 0;
    for (const iovec& one : pending) left += one.iov_len;
    int queued = 0;
    ASSERT_EQ(ioctl(p.r.get(), FIONREAD, &queued), 0);
    EXPECT_EQ(got.size() + static_cast<size_t>(queued) + left, want.size());
    std::string chunk(static_cast<size_t>(queued), '\0');
    ASSERT_TRUE(ReadFull(p.r.get(), chunk.data(), chunk.size()).ok());
    got += chunk;
  }
  EXPECT_GE(stops, 2);
  EXPECT_TRUE(pending.empty());
  p.w.reset();
  ASSERT_TRUE(ReadAll(p.r.get(), &got).ok());
  EXPECT_TRUE(got == want);

  iovec empty[2] = {{nullptr, 0}, {nullptr, 0}};
  std::span<iovec> nothing(empty, 2);
  EXPECT_EQ(WriteVector(-1, &nothing), 0) << "nothing to write must make no call";
}

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

// Installs a handler for SIGUSR1 without SA_RESTART, so that a blocked call
// the signal reaches fails with EINTR.
class Interrupting : public testing::Test {
 protected:
  void SetUp() override {
    struct sigaction sa = {};
    sa.sa_handler = CountSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &saved_), 0);
    g_signals = 0;
  }
  void TearDown() override { sigaction(SIGUSR1, &saved_, nullptr); }

  // Signals `t` every 200 µs until `done`.
  static void Pester(pthread_t t, const std::atomic<bool>& done) {
    while (!done) {
      pthread_kill(t, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  struct sigaction saved_ = {};
};

// A writer blocked on a full pipe and a reader blocked on an empty one, both
// signalled over and over: each signal ends a call early, with EINTR or with
// part of the bytes, and no byte may be lost or doubled.
TEST_F(Interrupting, ReadsAndWritesCarryOn) {
  Pipe p;
  (void)fcntl(p.w.get(), F_SETPIPE_SZ, 4096);
  const std::string text = Pattern(4 << 20);
  std::atomic<bool> wrote{false}, read{false};
  Status write_status, read_status;
  std::string got;
  std::thread writer([&] {
    write_status = WriteAll(p.w.get(), text);
    p.w.reset();
    wrote = true;
  });
  std::thread reader([&] {
    read_status = ReadAll(p.r.get(), &got);
    read = true;
  });
  std::thread pester_writer(Pester, writer.native_handle(), std::cref(wrote));
  std::thread pester_reader(Pester, reader.native_handle(), std::cref(read));
  // The pesters first: a thread must not be signalled once it is joined.
  pester_writer.join();
  pester_reader.join();
  writer.join();
  reader.join();
  EXPECT_TRUE(write_status.ok()) << write_status.text();
  EXPECT_TRUE(read_status.ok()) << read_status.text();
  EXPECT_TRUE(got == text) << got.size() << " bytes of " << text.size();
  EXPECT_GT(g_signals.load(), 0);
}

TEST_F(Interrupting, PollWaitsOutItsDeadline) {
  Pipe p;
  pollfd fd{p.r.get(), POLLIN, 0};
  const auto limit = std::chrono::milliseconds(100);
  std::atomic<bool> done{false};
  int r = -2;
  std::chrono::steady_clock::duration took{};
  std::thread waiter([&] {
    // Waited again while no signal came in the wait: the pester may not have
    // run at all on a busy machine.
    int before = 0;
    do {
      before = g_signals.load();
      const auto start = std::chrono::steady_clock::now();
      r = PollUntil({&fd, 1}, start + limit);
      took = std::chrono::steady_clock::now() - start;
    } while (g_signals.load() == before);
    done = true;
  });
  Pester(waiter.native_handle(), done);
  waiter.join();
  EXPECT_EQ(r, 0);
  EXPECT_GE(took, limit);
  EXPECT_GT(g_signals.load(), 0);

  ASSERT_TRUE(WriteAll(p.w.get(), "x").ok());
  EXPECT_EQ(PollUntil({&fd, 1}, std::chrono::steady_clock::time_point::max()), 1);
}

}  // namespace
}  // namespace util
