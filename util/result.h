// Errors as values: a Result<T> holds a T or an Error, a Status holds nothing or an Error.
#ifndef QUORVANE_UTIL_RESULT_H_
#define QUORVANE_UTIL_RESULT_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace util {

struct Error {
  std::string text;
  // errno of the failed system call, 0 when the error did not come from one.
  int sys_errno = 0;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : err_(std::move(e)), ok_(false) {}  // NOLINT: implicit by design
  static Status Ok() { return Status(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return err_; }
  const std::string& text() const { return err_.text; }

 private:
  Error err_;
  bool ok_ = true;
};

// A Result built from an OK Status would be a failure with no text. Builds with
// QUORVANE_STRICT (the test scripts') abort there; others report it as an error.
inline Error FailedStatusError(const Status& s) {
  if (!s.ok()) return s.error();
#ifdef QUORVANE_STRICT
  std::fputs("util::Result built from an OK util::Status\n", stderr);
  std::abort();
#else
  return Error{"internal error: a result was built from a success"};
#endif
}

// The implicit moves throw only where T's own do.
template <class T>
class [[nodiscard]] Result {  // NOLINT(bugprone-exception-escape)
 public:
  Result(T v) : v_(std::move(v)) {}                      // NOLINT: implicit by design
  Result(Error e) : v_(std::move(e)) {}                  // NOLINT
  Result(const Status& s) : v_(FailedStatusError(s)) {}  // NOLINT: only from a failed Status

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }
  const std::string& text() const { return error().text; }
  Status status() const { return ok() ? Status() : Status(error()); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace util

#endif  // QUORVANE_UTIL_RESULT_H_
