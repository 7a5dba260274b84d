// Message decoding on any bytes, read as the first JSON value the way both the
// driver pipes and request bodies are read: every decoder of the host, of its
// request bodies and of the driver side takes any value, and what a decoder
// filled encodes to a message that decodes to the same again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/envelope.h"
#include "drivers/driverlib/messages.h"
#include "host/api_records.h"
#include "host/messages.h"
#include "util/base64.h"
#include "util/fuzz_check.h"
#include "util/json.h"
#include "util/json_stream.h"

namespace {

template <class T, class Decode>
T DecodeAgain(std::string_view text, Decode decode) {
  util::Result<json::Document> doc = json::Document::Parse(text);
  FUZZ_CHECK(doc.ok());
  T out;
  FUZZ_CHECK(decode(doc->root(), &out).ok());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  util::Result<json::Document> doc = json::ParseFirst(text);
  if (!doc.ok()) return 0;
  const json::Value v = doc->root();

  host::DriverMsg msg;
  if (host::DecodeDriverMsg(v, &msg).ok()) {
    const std::string again = host::EncodeResourcesMsg(msg.resources);
    FUZZ_CHECK(DecodeAgain<host::DriverMsg>(again, host::DecodeDriverMsg).resources ==
               msg.resources);
  }
  host::Resource row;
  if (host::DecodeResource(v, &row).ok()) {
    FUZZ_CHECK(DecodeAgain<host::Resource>(host::EncodeResource(row), host::DecodeResource) == row);
  }

  driverlib::RangeReq req;
  if (driverlib::DecodeRangeReq(v, &req).ok()) {
    const auto back =
        DecodeAgain<driverlib::RangeReq>(driverlib::EncodeRangeReq(req), driverlib::DecodeRangeReq);
    FUZZ_CHECK(back.cmd == req.cmd && back.offset == req.offset && back.length == req.length &&
               back.child == req.child);
  }
  driverlib::RangeResp resp;
  if (driverlib::DecodeRangeResp(v, &resp).ok()) {
    util::Result<std::string> bytes = base64::Decode(resp.data);
    if (bytes.ok()) {
      const auto back = DecodeAgain<driverlib::RangeResp>(driverlib::EncodeRangeResp(*bytes),
                                                          driverlib::DecodeRangeResp);
      FUZZ_CHECK(base64::Decode(back.data).value() == *bytes);
    }
  }
  std::vector<driverlib::Resource> rows;
  if (driverlib::DecodeResourcesMsg(v, &rows).ok()) {
    FUZZ_CHECK(DecodeAgain<std::vector<driverlib::Resource>>(
                   driverlib::EncodeResourcesMsg(rows), driverlib::DecodeResourcesMsg) == rows);
  }
  const driverlib::DriverReadError envelope = driverlib::DecodeDriverReadError(v);
  if (envelope.is_envelope) {
    FUZZ_CHECK(!envelope.message.empty());
    FUZZ_CHECK(driverlib::DecodeDriverReadError(driverlib::EncodeDriverReadError(envelope.message))
                   .message == envelope.message);
  }
  // Read from the raw text, an envelope must also be the whole text.
  FUZZ_CHECK(driverlib::DecodeDriverReadError(text).is_envelope ==
             (envelope.is_envelope && json::Document::Parse(text).ok()));

  host::LoadRequest load;
  // Only a crash or a sanitizer report counts here: results are dropped.
  (void)host::decodeLoadRequest(v, &load);
  host::AutoLoadRequest autoload;
  (void)host::decodeAutoLoadRequest(v, &autoload);
  host::LoadChildRequest child;
  (void)host::decodeLoadChildRequest(v, &child);
  host::UnloadRequest unload;
  (void)host::decodeUnloadRequest(v, &unload);
  return 0;
}
