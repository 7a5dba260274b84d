// A driver's range reply, read in pieces: any bytes must give a verdict or an
// error, never a crash or a read past the input, in either use.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "drivers/driverlib/range_reply_reader.h"
#include "util/fd.h"
#include "util/hugepages.h"

namespace {

// The read end of a pipe holding `data`, written whole (so it must fit the
// pipe); none when that fails.
util::UniqueFd PipeOf(const uint8_t* data, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  util::UniqueFd in(fds[0]);
  const util::UniqueFd out(fds[1]);
  if (!util::WriteAll(out.get(), {reinterpret_cast<const char*>(data), size}).ok()) return {};
  return in;
}

// The forward use: each piece handed on, and the stream read on after it.
void ReadForward(const uint8_t* data, size_t size) {
  const util::UniqueFd fd = PipeOf(data, size);
  if (!fd.valid()) return;
  json::StreamReader in(fd.get());
  driverlib::RangeReplyReader reply(in);
  hugepages::Bytes out;
  while (!reply.done()) {
    out.resize(0);
    if (!reply.read(&out, 5).ok()) break;
  }
  if (reply.done()) (void)in.Next();
}

// The document use: bytes kept until the reply ends, in one growing buffer.
void ReadDocument(const uint8_t* data, size_t size) {
  const util::UniqueFd fd = PipeOf(data, size);
  if (!fd.valid()) return;
  json::StreamReader in(fd.get());
  driverlib::RangeReplyReader reply(in, driverlib::RangeReplyReader::Use::kDocument);
  hugepages::Bytes out;
  util::Status st;
  while (!reply.done() && st.ok()) st = reply.read(&out, 5);
}

}  // namespace

// Only a crash or a sanitizer report counts here: results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;  // more than a pipe holds
  ReadForward(data, size);
  ReadDocument(data, size);
  return 0;
}
