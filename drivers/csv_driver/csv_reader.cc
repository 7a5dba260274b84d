/*
 * Splits a borrowed buffer into records, one per call to Next. Next skips empty lines, then walks
 * the fields, quoted or bare, and records each as a span. A span points into data_, or into buf_
 * when doubled quotes or CRLFs had to be undone. Views are built only once the whole record has
 * parsed, so a fault leaves *fields empty. pos_ and line_ carry over between calls, and Fault
 * turns a byte offset back into a line and a column.
 */
#include "drivers/csv_driver/csv_reader.h"

#include <fmt/format.h>

#include "util/text.h"

namespace csv_driver {

util::Error Reader::Fault(size_t pos, size_t line, std::string_view what) const {
  // Searching from pos - 1 skips a line feed at pos itself; for "a,b\nc,d\"e\n" the quote at 7
  // finds the break at 3, so the line starts at 4.
  size_t line_start = data_.rfind('\n', pos == 0 ? 0 : pos - 1);
  // At pos 0 a line feed found at offset 0 is not before the fault, so the line starts at 0.
  line_start = (line_start == std::string_view::npos || pos == 0) ? 0 : line_start + 1;
  size_t column = 1;
  // Columns count decoded characters, not bytes: "\xC3\xA9\xC3\xA9," puts the next byte at column
  // 4.
  for (std::string_view s = data_.substr(line_start, pos - line_start); !s.empty();) {
    s.remove_prefix(util::DecodeRune(s).size);
    ++column;
  }
  return util::Error{fmt::format("line {}, column {}: {}", line, column, what)};
}

util::Result<bool> Reader::Next(std::vector<std::string_view>* fields) {
  const std::string_view d = data_;
  const size_t n = d.size();
  // A reference, so every step advances pos_ itself, including on a fault.
  size_t& pos = pos_;

  // Empty lines (a bare line feed, or a carriage return and line feed) hold no record.
  while (pos < n && (d[pos] == '\n' || (d[pos] == '\r' && pos + 1 < n && d[pos + 1] == '\n'))) {
    pos += d[pos] == '\r' ? 2 : 1;
    ++line_;
  }
  fields->clear();
  if (pos >= n) return false;

  buf_.clear();
  spans_.clear();
  for (;;) {
    if (pos < n && d[pos] == '"') {
      // The opening quote's place is kept so an unclosed field is reported where it starts, not at
      // the end of the data.
      const size_t open = pos, open_line = line_;
      // Bytes are copied lazily: a field with no escapes never enters buf_.
      size_t seg = ++pos;  // start of the bytes not yet copied
      bool unescaped = false;
      size_t buf_begin = buf_.size();
      for (;;) {
        if (pos >= n)
          return Fault(open, open_line, "the quoted field that starts here is never closed");
        char c = d[pos];
        if (c == '"') {
          if (pos + 1 < n && d[pos + 1] == '"') {  // a doubled quote stands for one
            // The copy runs through the first quote of the pair, and the second is skipped, so one
            // quote stays.
            buf_.append(d, seg, pos + 1 - seg);
            pos += 2;
            seg = pos;
            unescaped = true;
            continue;
          }
          break;
        }
        if (c == '\n') {
          ++line_;
        } else if (c == '\r' && pos + 1 < n && d[pos + 1] == '\n') {  // CRLF inside becomes LF
          // The copy stops before the carriage return and seg resumes at the line feed, so only
          // the CR is dropped.
          buf_.append(d, seg, pos - seg);
          seg = pos + 1;
          unescaped = true;
        }
        ++pos;
      }
      if (unescaped) {
        buf_.append(d, seg, pos - seg);
        spans_.push_back({true, buf_begin, buf_.size() - buf_begin});
      } else {
        spans_.push_back({false, seg, pos - seg});
      }
      ++pos;  // the closing quote
      if (pos >= n) break;
      if (d[pos] == ',') {
        ++pos;
        continue;
      }
      // Only a comma, LF or CRLF may follow a closing quote; a lone carriage return is a fault.
      if (d[pos] == '\n' || (d[pos] == '\r' && pos + 1 < n && d[pos + 1] == '\n')) {
        pos += d[pos] == '\r' ? 2 : 1;
        ++line_;
        break;
      }
      return Fault(pos, line_, "expected a comma or the end of the line after the closing quote");
    }

    const size_t start = pos;
    while (pos < n) {
      char c = d[pos];
      if (c == ',' || c == '\n') break;
      if (c == '"')
        return Fault(pos, line_, "unexpected double quote in a field that does not start with one");
      ++pos;
    }
    size_t end = pos;
    // A carriage return is dropped only right before a line feed, so "a\rb" keeps its CR.
    if (pos < n && d[pos] == '\n' && end > start && d[end - 1] == '\r') --end;
    spans_.push_back({false, start, end - start});
    // Data ending after a comma yields an empty last field: "a," gives "a" and "".
    if (pos >= n) break;
    ++pos;
    if (d[pos - 1] == '\n') {
      ++line_;
      break;
    }
  }

  // Views into buf_ are made only now, because earlier appends could have moved its storage.
  fields->reserve(spans_.size());
  for (const Span& s : spans_) {
    fields->push_back(s.unescaped ? std::string_view(buf_).substr(s.begin, s.size)
                                  : d.substr(s.begin, s.size));
  }
  return true;
}

}  // namespace csv_driver
