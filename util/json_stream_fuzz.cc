// The stream reader on any bytes, cut into pieces at places drawn from the
// bytes themselves: it reads the same values and the same failure whether the
// text arrives whole or in pieces, it agrees with the span parser on which
// texts are exactly one value, and its first value is ParseFirst's.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/fuzz_check.h"
#include "util/json.h"
#include "util/json_stream.h"

namespace {

// Keeps every piece in one socket buffer, so that one thread writes them all
// before reading; each read of a SOCK_SEQPACKET socket gets exactly one piece.
constexpr size_t kMaxInput = 64 * 1024;
constexpr size_t kMaxPieces = 64;

// Raw texts of the values read until the first failure, then "error: " and its text.
std::vector<std::string> ReadPieces(const std::vector<std::string_view>& pieces) {
  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0);
  for (std::string_view p : pieces) {
    FUZZ_CHECK(send(fds[1], p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(p.size()));
  }
  close(fds[1]);
  std::vector<std::string> out;
  {
    json::StreamReader reader(fds[0]);
    for (;;) {
      util::Result<const json::Document*> doc = reader.Next();
      if (!doc.ok()) {
        out.push_back("error: " + doc.text());
        break;
      }
      out.emplace_back((*doc)->root().raw());
    }
  }
  close(fds[0]);
  return out;
}

// Cuts `text` into non-empty pieces (an empty one would read as the end).
std::vector<std::string_view> Cut(std::string_view text) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  uint32_t seed = 2166136261u;
  for (unsigned char c : text) seed = (seed ^ c) * 16777619u;
  std::minstd_rand rng(seed);
  const size_t count = std::min({text.size(), kMaxPieces, size_t{1} + rng() % 16});
  std::vector<size_t> cuts;
  for (size_t i = 1; i < count; ++i) cuts.push_back(1 + rng() % (text.size() - 1));
  cuts.push_back(0);
  cuts.push_back(text.size());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t i = 0; i + 1 < cuts.size(); ++i)
    pieces.push_back(text.substr(cuts[i], cuts[i + 1] - cuts[i]));
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string_view> whole;
  if (!text.empty()) whole.push_back(text);
  const std::vector<std::string> values = ReadPieces(whole);
  FUZZ_CHECK(!values.empty() && values.back().starts_with("error: "));
  FUZZ_CHECK(ReadPieces(Cut(text)) == values);

  util::Result<json::Document> doc = json::Document::Parse(text);
  FUZZ_CHECK(doc.ok() == (values.size() == 2 && values[1] == "error: EOF"));
  if (doc.ok()) FUZZ_CHECK(values[0] == doc->root().raw());

  util::Result<json::Document> first = json::ParseFirst(text);
  FUZZ_CHECK(first.ok() ? values[0] == first->root().raw() : values[0] == "error: " + first.text());
  return 0;
}
