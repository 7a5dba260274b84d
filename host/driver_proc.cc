#include "host/driver_proc.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <thread>

#include "host/listing_reader.h"
#include "util/base64.h"
#include "util/duration.h"
#include "util/process.h"

namespace host {

TimePoint SteadyNow() { return std::chrono::steady_clock::now(); }

namespace {
constexpr int kPipeBytes = 1 << 20;
}  // namespace

// Collects every driver child shortly after it ends, so that a driver that
// ends on its own (most do once they have nothing to serve) leaves no zombie
// behind while its instance stays registered. One task for all of them.
class ChildReaper {
 public:
  static ChildReaper& get() {
    static ChildReaper* reaper = new ChildReaper();  // never destroyed: its task runs on
    return *reaper;
  }

  void watch(const std::shared_ptr<driverProc>& proc) {
    std::lock_guard<std::mutex> lock(mu_);
    procs_.push_back(proc);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
  }

 private:
  static constexpr std::chrono::milliseconds kPeriod{200};

  [[noreturn]] void run() {
    std::vector<std::shared_ptr<driverProc>> live;
    for (;;) {
      std::this_thread::sleep_for(kPeriod);
      {
        std::lock_guard<std::mutex> lock(mu_);
        std::erase_if(procs_, [&](const std::weak_ptr<driverProc>& w) {
          std::shared_ptr<driverProc> p = w.lock();
          if (!p) return true;
          live.push_back(std::move(p));
          return false;
        });
      }
      for (const auto& p : live) {
        if (p->reap(false)) forget(p.get());
      }
      // The last owner may be this task; the destructor only closes pipes then.
      live.clear();
    }
  }

  void forget(driverProc* done) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(procs_, [&](const std::weak_ptr<driverProc>& w) {
      std::shared_ptr<driverProc> p = w.lock();
      return !p || p.get() == done;
    });
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<driverProc>> procs_;
  bool started_ = false;
};

driverProc::driverProc(pid_t pid, int in, int out, const DriverLaunch& launch)
    : pid_(pid),
      clock_(launch.clock ? launch.clock : Clock(SteadyNow)),
      stopGrace_(launch.stopGrace),
      idleLimit_(launch.idleLimit),
      stdin_(in),
      stdout_(out),
      enc_(in),
      dec_(out),
      lastUsed_(clock_()) {
  // Non-blocking ends let every read and write give up after the idle limit.
  for (int fd : {in, out}) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A larger pipe lets the driver encode the next piece of a range while the
    // host decodes the last, with fewer switches between them; the system may refuse.
    (void)fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
  }
  dec_.SetIdleLimit(idleLimit_);
  enc_.SetIdleLimit(idleLimit_);
  dec_.SetStillWorking([this] { return stillListing(); });
}

bool driverProc::stillListing() {
  // A driver listing a large archive says nothing until it is done, while one
  // that is stuck uses no processor time. After the listing the limit holds
  // as it is: there a silent driver keeps requests for its rows waiting.
  if (listed()) return false;
  // Any change counts: the total falls for a moment when a program of the tree
  // ends and its time moves to its parent between two reads of the walk.
  const int64_t ticks = process::CpuTicks(pid_);
  const bool working = ticks != cpuSeen_;
  cpuSeen_ = ticks;
  return working && ticks >= 0;
}

util::Error driverProc::silenceError(const util::Error& e) {
  if (!dec_.TimedOut() && e.text.find("no progress for") == std::string::npos) return e;
  timedOut_.store(true, std::memory_order_release);
  return util::Error{
      fmt::format("the driver did not answer for {}", util::FormatDuration(idleLimit_))};
}

bool driverProc::reap(bool block) {
  std::unique_lock<std::mutex> lock(waitMu_, std::defer_lock);
  if (block) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;  // another task is collecting it
  }
  return reapLocked(block);
}

bool driverProc::reapLocked(bool block) {
  if (reaped_) return true;
  if (block) {
    (void)process::Wait(pid_);  // only reaps it: how the driver ended is not used
    reaped_ = true;
    return true;
  }
  int status = 0;
  const pid_t r = util::RetryOnEintr([&] { return waitpid(pid_, &status, WNOHANG); });
  // Not our child any more (ECHILD) counts as collected: there is nothing left to wait for.
  if (r == pid_ || r < 0) reaped_ = true;
  return reaped_;
}

int driverProc::openExitWatch() {
#ifdef SYS_pidfd_open
  // Under the collection lock, so that the number still names our child.
  std::lock_guard<std::mutex> lock(waitMu_);
  if (reaped_) return -1;
  return static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#else
  return -1;
#endif
}

bool driverProc::ended() {
  // Waits for a collection under way, so that an ended child never reads as running.
  std::lock_guard<std::mutex> lock(waitMu_);
  return reapLocked(false);
}

driverProc::~driverProc() {
  // The Store drops an instance only through stop; a record that never got there
  // (a test, a failed hand-over) must not leave a zombie or a blocked child.
  stop();
}

void driverProc::touch() {
  TimePoint now = clock_();
  std::lock_guard<std::mutex> lock(lastUsedMu_);
  lastUsed_ = now;
}

TimePoint driverProc::lastUsedAt() {
  std::lock_guard<std::mutex> lock(lastUsedMu_);
  return lastUsed_;
}

util::Status driverProc::writeChecked(std::string_view compact_json, bool last) {
  // A stop waits at most for the piece under way; after it /dev/null sits
  // under stdin and would quietly take the rest.
  static constexpr size_t kPiece = size_t{1} << 20;
  const util::Error closed{"write |1: file already closed"};
  while (compact_json.size() > kPiece) {
    if (stopped()) return closed;
    util::Status st = enc_.WritePart(compact_json.substr(0, kPiece));
    if (!st.ok()) return st;
    compact_json.remove_prefix(kPiece);
  }
  if (stopped()) return closed;
  return last ? enc_.Write(compact_json) : enc_.WritePart(compact_json);
}

util::Result<const json::Document*> driverProc::exchangeLocked(const RangeReq& req) {
  util::Status st = writeChecked(EncodeRangeReq(req));
  if (!st.ok()) return silenceError(st.error());
  util::Result<const json::Document*> msg = dec_.Next();
  if (!msg.ok()) return silenceError(msg.error());
  return msg;
}

driverProc::Exchange& driverProc::Exchange::operator=(Exchange&& other) noexcept {
  if (this != &other) {
    release();
    proc_ = std::move(other.proc_);
  }
  return *this;
}

void driverProc::Exchange::release() {
  if (!proc_) return;
  {
    std::lock_guard<std::mutex> lock(proc_->exchangeMu_);
    proc_->busy_ = false;
  }
  // Only the next in turn goes on.
  proc_->exchangeFree_.notify_all();
  proc_.reset();
}

void driverProc::passCalledOff() {
  while (!calledOff_.empty() && *calledOff_.begin() == turn_) {
    calledOff_.erase(calledOff_.begin());
    ++turn_;
  }
}

driverProc::Exchange driverProc::acquire(std::stop_token cancel) {
  std::unique_lock<std::mutex> lock(exchangeMu_);
  // Taken in the order asked for: a task that takes the exchange a window at
  // a time must not take it back, between two windows, before a request that
  // was woken to take it has run.
  const uint64_t ticket = nextTicket_++;
  if (!exchangeFree_.wait(lock, std::move(cancel), [&] { return !busy_ && turn_ == ticket; })) {
    if (turn_ == ticket) {
      ++turn_;
      passCalledOff();
      exchangeFree_.notify_all();
    } else {
      calledOff_.insert(ticket);
    }
    return Exchange();
  }
  busy_ = true;
  ++turn_;
  passCalledOff();
  return Exchange(shared_from_this());
}

util::Result<RangeResp> driverProc::requestRange(const RangeReq& req) {
  touch();
  Exchange exchange = acquire();
  util::Result<const json::Document*> msg = exchangeLocked(req);
  if (!msg.ok()) return msg.error();
  RangeResp resp;
  util::Status st = DecodeRangeResp((*msg)->root(), &resp);
  if (!st.ok()) return st.error();
  return resp;
}

driverProc::RangeStream::RangeStream(std::shared_ptr<driverProc> proc, Exchange exchange)
    : proc_(std::move(proc)), exchange_(std::move(exchange)), reader_(proc_->dec_) {}

driverProc::RangeStream::~RangeStream() {
  try {
    hugepages::Bytes scratch;
    while (!broken_ && !reader_.done()) {
      scratch.resize(0);
      if (!read(&scratch, size_t{1} << 20).ok()) break;
    }
  } catch (...) {
    // Memory ran out on the way: the reply cannot be read to its end, so the
    // instance cannot be brought back in step.
    proc_->beginStop();
  }
  // The reply's text can be as large as the row; keep none of it.
  proc_->dec_.Release();
}

void driverProc::RangeStream::abandon() {
  if (!reader_.done()) {
    proc_->beginStop();
    broken_ = true;
  }
}

util::Status driverProc::RangeStream::read(hugepages::Bytes* out, size_t want) {
  util::Status st = reader_.read(out, want);
  if (!st.ok()) {
    broken_ = true;
    return proc_->silenceError(st.error());
  }
  return st;
}

util::Result<std::unique_ptr<driverProc::RangeStream>> driverProc::openRange(
    const RangeReq& req, std::stop_token cancel) {
  touch();
  Exchange exchange = acquire(std::move(cancel));
  if (!exchange) return util::Error{"the request was cancelled"};
  util::Status st = writeChecked(EncodeRangeReq(req));
  if (!st.ok()) return silenceError(st.error());
  return std::unique_ptr<RangeStream>(new RangeStream(shared_from_this(), std::move(exchange)));
}

util::Result<const json::Document*> driverProc::readMessage() {
  util::Result<const json::Document*> msg = dec_.Next();
  if (!msg.ok()) return silenceError(msg.error());
  return msg;
}

bool driverProc::readCompactListing(Listing* out) {
  cpuSeen_ = process::CpuTicks(pid_);  // what the driver does from here counts as work
  if (!ReadCompactListing(dec_, out)) return false;
  dec_.Release();  // the buffer grew to hold the whole listing
  return true;
}

util::Status driverProc::writeMessage(std::string_view compact_json) {
  util::Status st = writeChecked(compact_json);
  if (!st.ok()) return silenceError(st.error());
  return st;
}

util::Status driverProc::writeMessagePart(std::string_view part) {
  util::Status st = writeChecked(part, false);
  if (!st.ok()) return silenceError(st.error());
  return st;
}

void driverProc::beginStop() {
  if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
  // Dropping our write end is the driver's cue to finish; dropping our read
  // end frees a child blocked writing output that nobody will read. Both
  // numbers stay taken, so a task still in an exchange meets /dev/null.
  process::ReplaceWithDevNull(stdin_.get());
  process::ReplaceWithDevNull(stdout_.get());
}

void driverProc::stop() {
  std::call_once(waited_, [this] {
    beginStop();
    const auto deadline = util::SaturatingAdd(std::chrono::steady_clock::now(), stopGrace_);
    // Woken by the exit itself where the system offers that: a driver that
    // holds a large document takes a few milliseconds to end, and pauses
    // would add up to as much again to every replacing load.
    util::UniqueFd exited(openExitWatch());
    auto pause = std::chrono::milliseconds(1);
    while (!reap(false)) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (exited.valid()) {
        pollfd p{exited.get(), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(left.count()));
        continue;
      }
      std::this_thread::sleep_for(std::min(pause, left));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    exited.reset();
    {
      // A driver that is stuck, or stopped by a signal, would keep the stop
      // (and a task in an exchange with it) waiting for ever.
      std::lock_guard<std::mutex> lock(waitMu_);
      if (!reaped_) kill(pid_, SIGKILL);
    }
    reap(true);
  });
}

util::Result<std::shared_ptr<driverProc>> startDriver(std::string_view driverName,
                                                      const std::vector<std::string>& args,
                                                      const DriverLaunch& launch) {
  std::string exe = launch.executable;
  if (exe.empty()) {
    util::Result<std::string> self = process::SelfExe();
    if (!self.ok()) {
      return util::Error{fmt::format(
          "cannot start embedded driver {}: expected the current Quorvane executable path, got "
          "error: {}",
          driverName, self.text())};
    }
    exe = *self;
  }
  std::vector<std::string> argv = {exe, "--driver", std::string(driverName)};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options opt;
  opt.in = process::Stream::kPipe;
  opt.out = process::Stream::kPipe;
  opt.err = process::Stream::kNull;
  util::Result<process::Child> child = process::Spawn(exe, argv, opt);
  if (!child.ok()) return child.error();
  std::shared_ptr<driverProc> proc(new driverProc(child->pid, child->in, child->out, launch));
  ChildReaper::get().watch(proc);
  return proc;
}

}  // namespace host
