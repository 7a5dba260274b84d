// Runs the built executable as a driver child and speaks the protocol with it,
// for tests that check drivers the way the host sees them.
#ifndef QUORVANE_TESTS_SUPPORT_DRIVER_PROCESS_H_
#define QUORVANE_TESTS_SUPPORT_DRIVER_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/messages.h"
#include "util/fd.h"
#include "util/json_stream.h"
#include "util/result.h"

namespace itest {

struct DriverOptions {
  std::string cwd = {};                                        // empty: the test's own
  std::map<std::string, std::optional<std::string>> env = {};  // value set, or unset when nullopt
  // A command that runs the driver, given before the executable (e.g. setpriv
  // and its arguments, to run it as another user); empty: run it directly.
  std::vector<std::string> runner = {};
};

// The test's own environment with `changes` applied (set, or unset when nullopt),
// as "NAME=value" entries for process::Options::env.
std::vector<std::string> EnvironmentWith(
    const std::map<std::string, std::optional<std::string>>& changes);

class DriverProcess {
 public:
  // Starts QUORVANE_BIN with `args` (e.g. {"--driver", "root_driver", dir}).
  explicit DriverProcess(const std::vector<std::string>& args, const DriverOptions& opt = {});
  ~DriverProcess();  // closes stdin and waits

  // Writes one line (a newline is added).
  void Send(std::string_view json_line);
  // Sends the RangeResp carrying `document`, for a driver's document request.
  void SendDocument(std::string_view document);
  // Sends {"cmd":"range","offset":o,"length":l,"child":child} and returns the decoded reply bytes.
  util::Result<std::string> Range(std::string_view child, int64_t offset = 0, int64_t length = -1);
  // A whole range reply: its decoded bytes, "version" and "error".
  struct Reply {
    std::string bytes, version, error;
  };
  // The same request naming `version` when it is not empty, and its whole reply.
  util::Result<Reply> RangeReply(std::string_view child, int64_t offset = 0, int64_t length = -1,
                                 std::string_view version = {});

  // The next value the driver wrote, as its raw JSON text; error "EOF" at the end.
  util::Result<std::string> Next();
  // Reads values until the listing (a message without "cmd") and returns its rows.
  util::Result<std::vector<driverlib::Resource>> Listing();

  // Closes stdin, waits, and returns the exit status (as from waitpid's WEXITSTATUS, or
  // 128+signal); Stderr() is then complete.
  int Wait();
  const std::string& Stderr();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  util::UniqueFd in_, out_, err_;
  std::unique_ptr<json::StreamReader> reader_;
  std::string stderr_;
  bool waited_ = false;
  int status_ = 0;
};

// {"cmd":"range","offset":0,"length":-1}
inline constexpr std::string_view kDocumentRequest = R"({"cmd":"range","offset":0,"length":-1})";

// A fresh temporary directory, removed with everything below it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes a file (parents made) and returns its full path.
  std::string Write(std::string_view rel, std::string_view content);
  std::string Mkdir(std::string_view rel);

 private:
  std::string path_;
};

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_DRIVER_PROCESS_H_
