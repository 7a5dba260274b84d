// A driver's range reply, read in pieces: any bytes must give a verdict or an
// error, never a crash or a read past the input. A document read into a
// string and into growing bytes must come out the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/driverlib/range_reply_reader.h"
#include "util/fuzz_check.h"
#include "util/hugepages.h"

namespace {

// The document use's bytes and verdict for `data`, read into an Out.
template <class Out>
std::string ReadDocument(const uint8_t* data, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  if (write(fds[1], data, size) != static_cast<ssize_t>(size)) {
    close(fds[0]);
    close(fds[1]);
    return "no pipe";
  }
  close(fds[1]);
  std::string got;
  {
    json::StreamReader in(fds[0]);
    driverlib::RangeReplyReader reply(in, driverlib::RangeReplyReader::Use::kDocument);
    Out out;
    util::Status st;
    while (!reply.done() && st.ok()) st = reply.read(&out, 5);
    got = std::string(out.data(), out.size()) + "|" + st.text();
    if (reply.done())
      got += "|" + reply.memberError().text() + "|" + reply.decodeError().text() + "|" +
             reply.driverError();
  }
  close(fds[0]);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Written whole before reading, so the input must fit the pipe.
  if (size > 60000) return 0;
  int fds[2];
  if (pipe(fds) != 0) return 0;
  if (write(fds[1], data, size) != static_cast<ssize_t>(size)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  close(fds[1]);
  {
    json::StreamReader in(fds[0]);
    driverlib::RangeReplyReader reply(in);
    std::string out;
    while (!reply.done()) {
      out.clear();
      if (!reply.read(&out, 5).ok()) break;
    }
    // Only a crash or a sanitizer report counts here: results are dropped.
    if (reply.done()) (void)in.Next();
  }
  close(fds[0]);
  FUZZ_CHECK(ReadDocument<std::string>(data, size) == ReadDocument<hugepages::Bytes>(data, size));
  return 0;
}
