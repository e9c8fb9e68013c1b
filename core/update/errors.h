// The failure classes of the update component. Every check of a manifest or a package fails
// through Invalid, so that callers recognise them all by ErrInvalidUpdate however they are
// wrapped.
#pragma once

#include <string_view>

#include "core/base/error.h"

namespace norvalet::update {

inline const ErrorKind kErrInvalidUpdate{"更新包校验失败"};
inline const ErrorKind kErrNotChecked{"尚未检查更新"};
inline const ErrorKind kErrNetwork{"网络错误"};

// "更新包校验失败：<text>", carrying kErrInvalidUpdate.
Error Invalid(std::string_view text);

// "<what>: <the system's text for err>", for a failed system call.
Error ErrnoError(std::string_view what, int err);

}  // namespace norvalet::update
