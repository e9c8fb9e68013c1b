// The server's lasting state in one file, so a server started again on the same file serves the
// same accounts: users and their devices and prekeys, blobs, group chains, moments, sync items
// and the envelopes not yet delivered. What lives only for a connection or a test (tokens,
// nonces, link mailboxes, scripted answers, quotas) starts afresh.
#pragma once

#include <string>

#include "core/base/error.h"
#include "testing/server/state.h"

namespace norvalet::testserver {

inline const ErrorKind kErrBadStateFile{"testserver: 状态文件无效"};

// A missing file leaves the state as it is. The caller holds no lock; nothing else runs yet.
Status LoadStateFile(const std::string& path, State& state);
// Written through a temporary file and a rename, so a crash leaves the last whole state.
Status SaveStateFile(const std::string& path, State& state);

}  // namespace norvalet::testserver
