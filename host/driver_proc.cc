#include "host/driver_proc.h"

#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "util/base64.h"

#include "util/process.h"

namespace host {

TimePoint SteadyNow() { return std::chrono::steady_clock::now(); }

driverProc::driverProc(pid_t pid, int in, int out, Clock clock)
    : pid_(pid),
      clock_(std::move(clock)),
      stdin_(in),
      stdout_(out),
      enc_(in),
      dec_(out),
      lastUsed_(clock_()) {}

driverProc::~driverProc() {
  // The Store drops an instance only through stop; a record that never got there
  // (a test, a failed hand-over) must not leave a zombie or a blocked child.
  stop();
  close(stdin_);
  close(stdout_);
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

util::Status driverProc::writeChecked(std::string_view compact_json) {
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
  return enc_.Write(compact_json);
}

util::Result<const json::Document*> driverProc::exchangeLocked(const RangeReq& req) {
  util::Status st = writeChecked(EncodeRangeReq(req));
  if (!st.ok()) return st.error();
  return dec_.Next();
}

util::Result<RangeResp> driverProc::requestRange(const RangeReq& req) {
  touch();
  std::lock_guard<std::mutex> lock(mu_);
  util::Result<const json::Document*> msg = exchangeLocked(req);
  if (!msg.ok()) return msg.error();
  RangeResp resp;
  util::Status st = DecodeRangeResp((*msg)->root(), &resp);
  if (!st.ok()) return st.error();
  return resp;
}

util::Result<driverProc::RangeBytes> driverProc::requestRangeBytes(const RangeReq& req) {
  touch();
  std::lock_guard<std::mutex> lock(mu_);
  util::Result<const json::Document*> msg = exchangeLocked(req);
  if (!msg.ok()) return msg.error();
  static constexpr std::array<std::string_view, 2> kFields = {"data", "size"};
  json::Value data;
  int64_t size = 0;
  util::Status st = json::FillRecord((*msg)->root(), kFields, [&](size_t f, const json::Value& m) {
    if (f == 1) return json::ReadInt64(m, "size", &size);
    if (!m.is_string()) {
      std::string unused;
      return json::ReadString(m, "data", &unused);  // the type error
    }
    data = m;
    return util::Status::Ok();
  });
  RangeBytes out;
  std::string_view text = data.found() ? data.raw().substr(1, data.raw().size() - 2) : "";
  if (st.ok() && size != 0 && !text.empty()) {
    out.decode = base64::DecodeTo(text, &out.bytes);
    // No base64 character is a backslash, so only a failed text can hold escapes.
    if (!out.decode.ok() && text.find('\\') != std::string_view::npos) {
      out.decode = base64::DecodeTo(data.str(), &out.bytes);
    }
  }
  // The reply's text can be as large as the row; keep none of it once decoded.
  dec_.Release();
  if (!st.ok()) return st.error();
  return out;
}

util::Result<const json::Document*> driverProc::readMessage() { return dec_.Next(); }

util::Status driverProc::writeMessage(std::string_view compact_json) {
  return writeChecked(compact_json);
}

void driverProc::stop() {
  std::call_once(waited_, [this] {
    stopped_.store(true, std::memory_order_release);
    // Dropping our write end is the driver's cue to finish; dropping our read
    // end frees a child blocked writing output that nobody will read. Both
    // numbers stay taken, so a task still in an exchange meets /dev/null.
    process::ReplaceWithDevNull(stdin_);
    process::ReplaceWithDevNull(stdout_);
    (void)process::Wait(pid_);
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
  Clock clock = launch.clock ? launch.clock : Clock(SteadyNow);
  return std::shared_ptr<driverProc>(new driverProc(child->pid, child->in, child->out, clock));
}

}  // namespace host
