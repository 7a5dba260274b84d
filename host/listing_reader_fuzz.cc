// The compact listing reader against the general one on any bytes: whatever
// it takes, the general reader reads as a listing with the same rows, and
// whatever it leaves, the general reader then reads exactly as from the start.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/listing_reader.h"
#include "host/messages.h"
#include "util/fuzz_check.h"
#include "util/json_stream.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File Holding(const uint8_t* data, size_t size) {
  File f(tmpfile(), fclose);
  fwrite(data, 1, size, f.get());
  fflush(f.get());
  rewind(f.get());
  return f;
}

// The general reader's view of the next message.
std::string General(json::StreamReader& in, std::vector<host::Resource>* rows) {
  util::Result<const json::Document*> doc = in.Next();
  if (!doc.ok()) return "error " + doc.text();
  host::DriverMsg msg;
  util::Status st = host::DecodeDriverMsg((*doc)->root(), &msg);
  if (!st.ok()) return "bad " + st.text();
  *rows = std::move(msg.resources);
  return "cmd " + msg.cmd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  File a = Holding(data, size), b = Holding(data, size);
  json::StreamReader fast(fileno(a.get())), general(fileno(b.get()));
  host::Listing listing;
  std::vector<host::Resource> want;
  const std::string first = General(general, &want);
  if (host::ReadCompactListing(fast, &listing)) {
    FUZZ_CHECK(first == "cmd ");
    FUZZ_CHECK(listing.size() == want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      FUZZ_CHECK(listing.name(i) == want[i].name);
      FUZZ_CHECK(listing.kind(i) == want[i].kind);
      FUZZ_CHECK(listing.rowSize(i) == want[i].size);
    }
    std::string json;
    listing.appendJSON(&json);
    FUZZ_CHECK(json.size() == listing.jsonSize());
  } else {
    FUZZ_CHECK(listing.empty());
    std::vector<host::Resource> got;
    FUZZ_CHECK(General(fast, &got) == first);
    FUZZ_CHECK(got == want);
  }
  // Both go on from the same place.
  std::vector<host::Resource> x, y;
  FUZZ_CHECK(General(fast, &x) == General(general, &y));
  FUZZ_CHECK(x == y);
  return 0;
}
