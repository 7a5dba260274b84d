// Finding rows in a listing, for the self-test checks: by exact name and kind,
// and with the handle the Store holds for the row.
#ifndef QUORVANE_SELFTEST_SUPPORT_FINDERS_H_
#define QUORVANE_SELFTEST_SUPPORT_FINDERS_H_

#include <span>
#include <string>
#include <string_view>

#include "host/messages.h"
#include "host/store.h"
#include "util/result.h"

namespace selftest_support {

// The first row whose name is `name` byte for byte and whose kind is `kind`
// (an empty kind matches every kind).
util::Result<host::Resource> findResource(std::span<const host::Resource> resources,
                                          std::string_view name, std::string_view kind);

// findResource, then the row's handle as the Store holds it.
util::Result<host::ChildHandle> findResourceHandle(host::Store& store,
                                                   std::span<const host::Resource> resources,
                                                   std::string_view name, std::string_view kind);

// The handle the Store holds for a row already found; `described` names the
// row in the failure texts ("resource X kind K").
util::Result<host::ChildHandle> handleOfRow(host::Store& store, const host::Resource& row,
                                            std::string_view described);

// %+v of rows: [{Name:a Kind:b Size:1 Handle:hdl-1} ...], "[]" for none.
std::string rowsText(std::span<const host::Resource> rows);

}  // namespace selftest_support

#endif  // QUORVANE_SELFTEST_SUPPORT_FINDERS_H_
