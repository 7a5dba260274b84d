// A driver taking in its document: a range reply of 64 MiB read off a
// descriptor and decoded into the document's buffer, as FetchUpstreamBytes
// does. The reply sits in a file in memory, so only the reader's own work is
// timed; throughput is counted in document bytes.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "drivers/driverlib/range_reply_reader.h"
#include "util/base64.h"
#include "util/hugepages.h"
#include "util/json_stream.h"

namespace {

constexpr size_t kSize = 64 << 20;

int ReplyFile() {
  static const int fd = [] {
    std::string plain(kSize, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : plain) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    const std::string reply =
        "{\"data\":\"" + base64::Encode(plain) + "\",\"size\":" + std::to_string(kSize) + "}\n";
    const int f = memfd_create("reply", 0);
    for (size_t done = 0; done < reply.size();) {
      const ssize_t n = ::write(f, reply.data() + done, reply.size() - done);
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return f;
  }();
  return fd;
}

void BM_FetchDocument(benchmark::State& state) {
  const int fd = ReplyFile();
  if (fd < 0) return state.SkipWithError("cannot make the reply file");
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    json::StreamReader in(fd);
    driverlib::RangeReplyReader reply(in, driverlib::RangeReplyReader::Use::kDocument);
    hugepages::Bytes bytes;
    while (!reply.done()) {
      if (!reply.read(&bytes, SIZE_MAX).ok()) return state.SkipWithError("read failed");
    }
    if (bytes.size() != kSize || !reply.decodeError().ok())
      return state.SkipWithError("wrong document");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

BENCHMARK(BM_FetchDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
