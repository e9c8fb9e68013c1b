// The personal contact card: the text a user shares (as a QR code or pasted) so that others
// can find them, "norvalet-user:1:" and the user ID in hex.
#pragma once

#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::e2ee {

inline const ErrorKind kErrNotContactCard{"e2ee: 不是 Norvalet 的个人名片码"};
inline const ErrorKind kErrContactCardUserID{"e2ee: 名片码里的 userID 必须是 32 位十六进制"};
// The unsupported-version error carries the version it found, so it has no sentinel.

std::string EncodeContactCard(const ID16& user_id);
// Accepts surrounding white space and hex digits of either case.
Result<ID16> ParseContactCard(std::string_view text);

}  // namespace norvalet::e2ee
