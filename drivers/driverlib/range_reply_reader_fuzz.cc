// A driver's range reply, read in pieces: any bytes must give a verdict or an
// error, never a crash or a read past the input, in either use.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "drivers/driverlib/range_reply_reader.h"
#include "util/hugepages.h"

namespace {

// The read end of a pipe holding `data`, written whole (so it must fit the
// pipe); -1 when that fails.
int PipeOf(const uint8_t* data, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const bool written = write(fds[1], data, size) == static_cast<ssize_t>(size);
  close(fds[1]);
  if (written) return fds[0];
  close(fds[0]);
  return -1;
}

// The document use: bytes kept until the reply ends, in one growing buffer.
void ReadDocument(const uint8_t* data, size_t size) {
  const int fd = PipeOf(data, size);
  if (fd < 0) return;
  {
    json::StreamReader in(fd);
    driverlib::RangeReplyReader reply(in, driverlib::RangeReplyReader::Use::kDocument);
    hugepages::Bytes out;
    util::Status st;
    while (!reply.done() && st.ok()) st = reply.read(&out, 5);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;  // more than a pipe holds
  const int fd = PipeOf(data, size);
  if (fd < 0) return 0;
  {
    json::StreamReader in(fd);
    driverlib::RangeReplyReader reply(in);
    hugepages::Bytes out;
    while (!reply.done()) {
      out.resize(0);
      if (!reply.read(&out, 5).ok()) break;
    }
    // Only a crash or a sanitizer report counts here: results are dropped.
    if (reply.done()) (void)in.Next();
  }
  close(fd);
  ReadDocument(data, size);
  return 0;
}
