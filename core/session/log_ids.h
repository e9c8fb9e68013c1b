// How the session's log lines name a message, device or user id.
#pragma once

#include "core/base/bytes.h"

namespace norvalet::session {

// The first four bytes: enough to follow one id through a log, not enough to be the id.
inline ByteView ShortId(const ID16& id) { return ByteView(id).first(4); }

}  // namespace norvalet::session
