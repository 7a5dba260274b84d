#include "host/http_json_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "host/http_reply.h"
#include "util/json_stream.h"
#include "util/process.h"
#include "util/syserr.h"

namespace host {

util::Status decodeFirstJSONValue(std::string_view text,
                                  const std::function<util::Status(const json::Value&)>& decode) {
  // The stream reader is the one that stops after a value and words the errors
  // of a cut or empty input; it reads a descriptor, so the text goes through a pipe.
  int fds[2];
#ifdef __linux__
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
#else
  if (::pipe(fds) != 0) return util::SysError("pipe", "", errno);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  int readEnd = fds[0], writeEnd = fds[1];
  std::thread writer([text, &writeEnd] {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(writeEnd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the reader has stopped reading
      done += static_cast<size_t>(n);
    }
    process::CloseFd(&writeEnd);
  });
  util::Status result;
  {
    json::StreamReader reader(readEnd);
    auto doc = reader.Next();
    result = doc.ok() ? decode((*doc)->root()) : util::Status(doc.error());
  }
  process::CloseFd(&readEnd);  // unblocks the writer if it still has bytes to give
  writer.join();
  return result;
}

util::Status decodeJSONBody(HttpRequest& req, bool* tooLarge,
                            const std::function<util::Status(const json::Value&)>& decode) {
  *tooLarge = false;
  auto body = req.readBody(maxJSONBodyBytes);
  if (!body.ok()) return body.status();
  if (body->overLimit) {
    *tooLarge = true;
    return util::Error{"request body too large"};
  }
  return decodeFirstJSONValue(body->bytes, decode);
}

void replyJSONBodyTooLarge(HttpResponse& res, std::string_view route) {
  replyError(res, 413,
             fmt::format("cannot read {} request: expected a JSON body of at most {} bytes, got more", route,
                         maxJSONBodyBytes));
}

}  // namespace host
