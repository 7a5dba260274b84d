// Reads a driver's listing straight off its output into a Listing, without
// building a document of the whole message first. Only the exact form the
// driver runtime writes is taken this way:
//   {"resources":null} or {"resources":[{"name":S,"kind":S,"size":N},...]}
// compact, with texts of printable ASCII or valid UTF-8 and no escapes, and N
// an integer within the signed 64-bit range. Anything else (another message,
// white space, other members, escapes, a read failure, the stream's end) is
// left for the general reader to take with its own rules and errors. Rows are
// consumed as they are taken, so that a long listing is never held whole; when
// the form is left after some rows, those rows are put back in front of the
// rest exactly as they were written.
// Timed by bench/listing_bench.cc, line BM_ReadCompactListing: a million-row
// listing in about 26 ms, against 40 ms before plain rows were read in one pass.
#ifndef QUORVANE_HOST_LISTING_READER_H_
#define QUORVANE_HOST_LISTING_READER_H_

#include "host/listing.h"
#include "util/json_stream.h"

namespace host {

// True when the next message was such a listing: it is consumed and its rows
// appended to *out. False when it was not: *out is left empty and the unread
// bytes are the message as it was, from its first byte, with more buffered.
bool ReadCompactListing(json::StreamReader& in, Listing* out);

}  // namespace host

#endif  // QUORVANE_HOST_LISTING_READER_H_
