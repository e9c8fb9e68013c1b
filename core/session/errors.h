// The session's error values. Callers recognise each one by identity through any wrapping;
// the request layer turns them into the RPC codes of the user interface.
#pragma once

#include "core/base/error.h"

namespace norvalet::session {

// Every operation that needs an installed account when there is none ("no_identity").
inline const ErrorKind kErrNoIdentity{"session: 本机尚未注册"};
// Logout on the account's only device without confirmation ("last_device").
inline const ErrorKind kErrLastDevice{"session: 这是账号下最后一台设备，退出将永久注销账号"};
// Logout when the server cannot be reached; wraps the cause ("network", retryable).
inline const ErrorKind kErrLogoutOffline{"session: 连不上服务器，无法安全退出，请联网后重试"};
// ClearLocalData and the link of a new device while an account is installed ("bad_request").
inline const ErrorKind kErrAccountPresent{"session: 本机已有账号，请先退出登录再链接"};
// A server operation of a session that was made without a REST client.
inline const ErrorKind kErrNoServer{"session: 未配置服务器客户端"};
// A send whose every target device has a prekey that is no usable key.
inline const ErrorKind kErrNoValidPrekey{"session: 所有目标设备的预密钥都无效"};
// The own directory entry does not list this device (prekey rotation).
inline const ErrorKind kErrOwnDeviceMissing{"session: 自己的目录里没有本机"};

}  // namespace norvalet::session
