// The error of a failed system call in the session's file work: "<what>: <the errno's text>",
// with the errno as std::error_code detail so that callers can tell, say, ENOENT through any
// wrapping.
#pragma once

#include <string_view>

#include "core/base/error.h"

namespace norvalet::session {

Error SystemError(std::string_view what, int err);

}  // namespace norvalet::session
