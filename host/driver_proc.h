// One running driver child: its pipes, its exchange lock and its last-use time.
#ifndef QUORVANE_HOST_DRIVER_PROC_H_
#define QUORVANE_HOST_DRIVER_PROC_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/range_reply_reader.h"
#include "host/listing.h"
#include "host/messages.h"
#include "util/fd.h"
#include "util/json_stream.h"
#include "util/result.h"

namespace host {

using driverlib::RangeReplyReader;

using TimePoint = std::chrono::steady_clock::time_point;
// Where the host reads the time; tests put a fake one in.
using Clock = std::function<TimePoint()>;
TimePoint SteadyNow();

// How drivers are started: the executable that runs them (empty: this one),
// the clock their last use is read from (empty: SteadyNow), and the limits
// that keep a driver that neither answers nor ends from holding the host.
struct DriverLaunch {
  std::string executable;
  Clock clock;
  // How long a stop lets the child end on its own before it kills it.
  std::chrono::milliseconds stopGrace{2000};
  // How long an exchange may go without a byte moving either way. Before its
  // listing a driver may be silent for longer while it, or a program it runs,
  // keeps using the processor.
  std::chrono::milliseconds idleLimit{60000};
  // The bytes that loads under way may hold for listings and replies, all
  // together; 0 means DefaultInFlightBudget().
  int64_t inFlightBytes = 0;
};

// Shared by the Store entry and every task inside an exchange with it. Both
// pipe ends stay open until the last owner lets go, so no task ever reads or
// writes a descriptor number that was freed and given to another file.
class driverProc : public std::enable_shared_from_this<driverProc> {
 public:
  ~driverProc();
  driverProc(const driverProc&) = delete;
  driverProc& operator=(const driverProc&) = delete;

  // The right to one request/reply exchange with the instance, one holder at a
  // time. It belongs to whatever holds it, not to a thread: it may be taken on
  // one thread and given back, by dropping it, on another.
  class Exchange {
   public:
    Exchange() = default;
    Exchange(Exchange&& other) noexcept = default;
    Exchange& operator=(Exchange&& other) noexcept;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() { release(); }
    explicit operator bool() const { return proc_ != nullptr; }
    // Lets the next waiter in; a second call does nothing.
    void release();

   private:
    friend class driverProc;
    explicit Exchange(std::shared_ptr<driverProc> proc) : proc_(std::move(proc)) {}
    std::shared_ptr<driverProc> proc_;
  };
  // One request and its reply, serialized per instance. Counts as use even when
  // it fails or waits for the exchange. Errors are the writer's or reader's, unwrapped.
  util::Result<RangeResp> requestRange(const RangeReq& req);

  // One exchange whose reply is read a piece at a time; holds the instance's
  // exchange while it lives. Dropped before the reply was read whole, it
  // reads the rest and throws it away, so that the next exchange starts in step.
  class RangeStream {
   public:
    ~RangeStream();
    RangeStream(const RangeStream&) = delete;
    RangeStream& operator=(const RangeStream&) = delete;
    // See RangeReplyReader::read; a driver silent for the idle limit fails it
    // with a text that says so.
    util::Status read(hugepages::Bytes* out, size_t want);
    const RangeReplyReader& reply() const { return reader_; }

    // Gives the exchange back without reading the rest of the reply: the
    // instance is out of step, so it is told to end (beginStop) first.
    void abandon();

   private:
    friend class driverProc;
    RangeStream(std::shared_ptr<driverProc> proc, Exchange exchange);
    std::shared_ptr<driverProc> proc_;
    Exchange exchange_;
    RangeReplyReader reader_;
    bool broken_ = false;
  };
  // Counts as use even when it fails or waits for the exchange. Errors are the
  // writer's, unwrapped; a wait that `cancel` ended fails too.
  util::Result<std::unique_ptr<RangeStream>> openRange(const RangeReq& req,
                                                       std::stop_token cancel = {});

  void touch();
  TimePoint lastUsedAt();

  // Puts /dev/null under both pipe ends: the driver sees the end of its input
  // (its cue to finish) and a task inside an exchange reads the end of output.
  // Later writes fail. Returns at once; safe to call twice.
  void beginStop();
  // beginStop, then waits for the child to exit, for the launch's stopGrace at most,
  // after which it kills the child; either way the child is collected before
  // this returns. Takes no lock of the exchange. Safe to call twice.
  void stop();

  // Whether the child has ended and been collected. Ended children are
  // collected shortly after they end, stopped or not.
  bool ended();

  // The last exchange or read found the driver silent for the idle limit; its
  // stream is then unusable and the instance should be stopped.
  bool timedOut() const { return timedOut_.load(std::memory_order_acquire); }

  // The loading phase, run by the one task that loads the instance.
  // The next message the driver wrote; valid until the next call.
  util::Result<const json::Document*> readMessage();
  // The next message read straight into *out when it is a listing in the
  // compact form the driver runtime writes; false leaves it for readMessage.
  bool readCompactListing(Listing* out);
  // Writes one line, in pieces, so that a stop cuts a long document short.
  util::Status writeMessage(std::string_view compact_json);
  // Writes the front of a line whose rest is still being made; writeMessage
  // of its last part ends it.
  util::Status writeMessagePart(std::string_view part);

  // Set by the load once it has read the listing. Before that the loading task
  // alone uses the pipes, so no exchange may reach the instance.
  void markListed() { listed_.store(true, std::memory_order_release); }
  bool listed() const { return listed_.load(std::memory_order_acquire); }
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  pid_t pid() const { return pid_; }

 private:
  friend util::Result<std::shared_ptr<driverProc>> startDriver(std::string_view,
                                                               const std::vector<std::string>&,
                                                               const DriverLaunch&);
  driverProc(pid_t pid, int in, int out, const DriverLaunch& launch);
  friend class ChildReaper;

  util::Status writeChecked(std::string_view compact_json, bool last = true);
  // Whether a driver that has not listed yet used the processor since the last look.
  bool stillListing();
  util::Error silenceError(const util::Error& e);
  // Collects the child if it has ended; never blocks unless `block`.
  bool reap(bool block);
  bool reapLocked(bool block);  // waitMu_ held
  // A descriptor that turns readable when the child ends, or -1 where the
  // system has none (or the child is already collected).
  int openExitWatch();
  // Waits for the exchange, in the order asked for; an empty one when
  // `cancel` is asked to stop first.
  Exchange acquire(std::stop_token cancel = {});
  // exchangeMu_ held: moves the turn past the waits called off.
  void passCalledOff();
  // Writes the request and reads one reply; the caller holds the exchange.
  util::Result<const json::Document*> exchangeLocked(const RangeReq& req);

  pid_t pid_;
  Clock clock_;
  std::chrono::milliseconds stopGrace_;
  std::chrono::milliseconds idleLimit_;
  const util::UniqueFd stdin_;  // both closed by the destructor only
  const util::UniqueFd stdout_;
  json::LineWriter enc_;
  json::StreamReader dec_;
  // The exchange: busy_ while an Exchange holds it. Each who asks for it
  // takes a ticket, and takes the exchange when its ticket's turn_ comes; a
  // wait called off gives its turn up (calledOff_, until its turn comes).
  std::mutex exchangeMu_;
  std::condition_variable_any exchangeFree_;
  bool busy_ = false;
  uint64_t nextTicket_ = 0;
  uint64_t turn_ = 0;
  std::set<uint64_t> calledOff_;
  std::mutex lastUsedMu_;
  TimePoint lastUsed_;
  std::once_flag waited_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> listed_{false};
  std::atomic<bool> timedOut_{false};
  int64_t cpuSeen_ = -1;  // the loading task's alone
  // Guards the pid's collection: once collected the number may belong to
  // another process, so nothing may signal or wait for it any more.
  std::mutex waitMu_;
  bool reaped_ = false;
};

// Starts this executable (or launch.executable) as
// `<exe> --driver <driverName> <args...>` with the host's environment and
// working directory, stderr to /dev/null. Nothing is read or written here.
util::Result<std::shared_ptr<driverProc>> startDriver(std::string_view driverName,
                                                      const std::vector<std::string>& args,
                                                      const DriverLaunch& launch = {});

}  // namespace host

#endif  // QUORVANE_HOST_DRIVER_PROC_H_
