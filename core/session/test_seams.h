// Test-only seams into the session, one per concern: tests reach a concern's internals through
// its seam alone, never through a friend class of their own.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/session/client.h"

namespace norvalet::session {

// The connection: puts conn (or none) in place of the current one, without a pump.
struct ConnectionSeam {
  static void SetConnection(Client& c, std::shared_ptr<transport::WsConnection> conn) {
    std::unique_lock lock(c.mu_);
    c.conn_ = std::move(conn);
  }
};

// Staged texts: who holds the flight of a message (the table, its owner and every caller
// waiting on it); 0 without one.
struct StagedSeam {
  static long FlightHolders(Client& c, const ID16& msg_id) {
    std::lock_guard lock(c.flights_mu_);
    auto it = c.flights_.find(msg_id);
    return it == c.flights_.end() ? 0 : it->second.use_count();
  }
};

// Background tasks: waits until every task started with Go has ended.
struct TaskSeam {
  static void AwaitTasks(Client& c) { c.tasks_.Wait(); }
};

// Account sync: false until the first round task was started.
struct AccountSyncSeam {
  static bool EverStarted(Client& c) {
    std::lock_guard lock(c.account_sync_.mu);
    return c.account_sync_.done != nullptr;
  }
};

// Prekey rotation: installs a rotated or retained prekey into id as a rotation would.
struct PrekeySeam {
  static void InstallRotatedSPK(PrekeyRotation& p, const IdentityPtr& id, uint32_t new_id,
                                const crypto::X25519KeyPair& key,
                                const std::vector<uint32_t>& retained) {
    p.InstallRotatedSPK(id, new_id, key, retained);
  }
  static void AddRetainedSPK(PrekeyRotation& p, const IdentityPtr& id, uint32_t spk_id,
                             const crypto::X25519KeyPair& key) {
    p.AddRetainedSPK(id, spk_id, key);
  }
};

}  // namespace norvalet::session
