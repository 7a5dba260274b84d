// Finding rows by a part of their name, for the Git checks, whose commit rows
// carry a hash and a date beside the subject.
#ifndef QUORVANE_GIT_SELFTEST_FINDERS_H_
#define QUORVANE_GIT_SELFTEST_FINDERS_H_

#include <span>
#include <string_view>

#include "host/messages.h"
#include "host/store.h"
#include "util/result.h"

namespace git_selftest {

// The first row whose name contains `text` (an empty text matches every name)
// and whose kind is `kind` (an empty kind matches every kind).
util::Result<host::Resource> findResourceContaining(std::span<const host::Resource> resources,
                                                    std::string_view text, std::string_view kind);

// findResourceContaining, then the row's handle as the Store holds it.
util::Result<host::ChildHandle> findResourceHandleContaining(
    host::Store& store, std::span<const host::Resource> resources, std::string_view text,
    std::string_view kind);

}  // namespace git_selftest

#endif  // QUORVANE_GIT_SELFTEST_FINDERS_H_
