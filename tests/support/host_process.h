// Runs the built executable as the host, listening on a free loopback port, and
// follows its log.
#ifndef QUORVANE_TESTS_SUPPORT_HOST_PROCESS_H_
#define QUORVANE_TESTS_SUPPORT_HOST_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/wait.h"
#include "util/result.h"

namespace itest {

struct HostOptions {
  std::string cwd;  // empty: the test's own
  // Set, or unset when nullopt, over the test's environment. Unless given here,
  // QUORVANE_ADDR is 127.0.0.1:0, and the display is unset with BROWSER=true so
  // that the host's browser opener shows nothing.
  std::map<std::string, std::optional<std::string>> env;
  // Starts the host with this soft limit on open descriptors (through prlimit),
  // and with this hard one when given.
  std::optional<unsigned long> nofileSoft;
  std::optional<unsigned long> nofileHard;
  // A program, with its arguments, that runs the host as its last arguments in
  // the same process (such as setpriv to start it as another user).
  std::vector<std::string> wrapper;
};

class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& args, const HostOptions& opt = {});
  ~HostProcess();  // ends the host if it still runs: SIGTERM, and SIGKILL if that fails
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Waits for the "Quorvane is running at" line and returns the base of its URL,
  // "http://host:port". The access token in that URL is remembered for the
  // base, so the HTTP client sends it on every call (HttpCall::sendToken).
  util::Result<std::string> WaitForURL(std::chrono::milliseconds limit = kEventDeadline);
  // After WaitForURL: the URL as printed, token included, and the token.
  std::string PrintedURL();
  std::string Token();
  // Waits until the log has a line containing `text`.
  bool WaitForLog(std::string_view text, std::chrono::milliseconds limit = kEventDeadline);
  // Waits for the process to end (no signal is sent) and returns its exit status,
  // or 128+signal; Log() is then complete.
  int Wait();

  std::string Log();  // standard error so far
  pid_t pid() const { return pid_; }

 private:
  void ReadLog(int fd);

  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string log_;
  std::string printedURL_;
  std::string token_;
  bool logClosed_ = false;
  std::thread reader_;
};

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_HOST_PROCESS_H_
