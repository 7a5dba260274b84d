// A request body read into a growing byte buffer (hugepages::Bytes) rather
// than a string: a body whose length is known only once read (chunked) grows
// by remapping its pages, so it holds its received bytes and less than a huge
// page more, never a second copy while it grows.
#ifndef QUORVANE_HOST_HTTP_BYTES_BODY_H_
#define QUORVANE_HOST_HTTP_BYTES_BODY_H_

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <cstring>

#include "util/hugepages.h"

namespace host {

struct BytesBody {
  using value_type = hugepages::Bytes;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      // Only what was announced; the parser refuses a longer body.
      if (length) body_.reserve(*length);
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const std::size_t before = body_.size();
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        const char* p = static_cast<const char*>(b.data());
        body_.append(p, p + b.size());
      }
      ec = {};
      return body_.size() - before;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_BYTES_BODY_H_
