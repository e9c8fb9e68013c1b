// What every connection to the account database starts with, shared by the pools and by the
// conversion of an unencrypted file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/store/sql.h"

namespace norvalet::store::detail {

// One connection with the settings every connection to the account database has: busy time-out,
// the SQL functions of our own, foreign keys and the page cache.
Result<std::unique_ptr<SqlConnection>> OpenConfigured(const std::string& uri, int flags);

// The text of a URI holds the page key: overwritten before its memory goes back.
void WipeText(std::string& s);

// "<op> <path>: <errno text>".
Error FileError(std::string_view op, const std::string& path, int err);

}  // namespace norvalet::store::detail
