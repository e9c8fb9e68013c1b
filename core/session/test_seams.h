// Test-only seams into the session, one per concern: tests reach a concern's internals through
// its seam alone, never through a friend class of their own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/session/account_sync.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/device_link.h"
#include "core/session/moments.h"
#include "core/session/prekeys.h"
#include "core/session/receive.h"
#include "core/session/send.h"
#include "core/session/staged.h"

namespace norvalet::session {

// The connection: puts conn (or none) in place of the current one, without a pump; hands one
// frame to the pump's handler as if it had arrived.
struct ConnectionSeam {
  static void SetConnection(Client& c, std::shared_ptr<transport::WsConnection> conn) {
    ServerConnection& s = c.connection();
    std::unique_lock lock(s.mu_);
    s.conn_ = std::move(conn);
  }
  static void HandleInbound(Client& c, const Context& ctx, const wire::Inbound& frame) {
    c.connection().HandleInbound(ctx, frame);
  }
};

// The new device's link: the current attempt (held weakly, so a test sees it go) and whether a
// payload is cached.
struct DeviceLinkSeam {
  static std::weak_ptr<e2ee::LinkAttempt> Attempt(Client& c) {
    DeviceLink& l = c.device_link();
    std::shared_lock lock(l.mu_);
    return l.attempt_;
  }
  static bool PayloadCached(Client& c) {
    DeviceLink& l = c.device_link();
    std::shared_lock lock(l.mu_);
    return !l.payload_.empty();
  }
};

// The send pipeline's helpers.
struct SenderSeam {
  static Result<std::optional<Bytes>> BuildPush(Client& c, ByteView header, ByteView mk,
                                                const DeliverRequest& req, const ID16& msg_id) {
    return c.sender().BuildPush(header, mk, req, msg_id);
  }
  static Status SendPaced(Client& c, const Context& ctx,
                          const std::shared_ptr<transport::WsConnection>& conn, ByteView envelope) {
    return c.sender().SendPaced(ctx, conn, envelope);
  }
  static size_t PacedWaiting(Client& c) { return c.sender().paced_.waiting(); }
};

// Staged texts: who holds the flight of a message (the table, its owner and every caller
// waiting on it); 0 without one.
struct StagedSeam {
  static long FlightHolders(Client& c, const ID16& msg_id) {
    StagedTexts& s = c.staged();
    std::lock_guard lock(s.flights_mu_);
    auto it = s.flights_.find(msg_id);
    return it == s.flights_.end() ? 0 : it->second.use_count();
  }
};

// Background tasks: waits until every task started with Go has ended.
struct TaskSeam {
  static void AwaitTasks(Client& c) { c.tasks_.Wait(); }
};

// Tiering: the fetches the drains make, in place of the real ones (empty restores those).
struct TieringSeam {
  using Fetch = std::function<Status(const Context&, const ID16&)>;
  static void SetFetches(Client& c, Fetch held, Fetch thumbnail) {
    Attachments& a = c.attachments();
    std::lock_guard lock(a.tiering_mu_);
    a.fetch_override_ = std::move(held);
    a.thumb_fetch_override_ = std::move(thumbnail);
  }
};

// Account sync: false until the first round task was started.
struct AccountSyncSeam {
  static bool EverStarted(Client& c) {
    AccountSync& s = c.account_sync();
    std::lock_guard lock(s.run_.mu);
    return s.run_.done != nullptr;
  }
};

// Moments: the signal that brings the next refresh forward.
struct MomentsSeam {
  static WakeSignal& WakeSignalOf(Client& c) { return c.moments().wake_; }
  static CancellableGate& RefreshGateOf(Client& c) { return c.moments().refresh_gate_; }
  // The key requests waiting for their share, by request ID.
  static std::vector<PendingMomentKeyRequest> PendingKeyRequests(Client& c) {
    std::lock_guard lock(c.moments().recovery_mu_);
    std::vector<PendingMomentKeyRequest> out;
    for (const auto& [id, p] : c.moments().pending_) out.push_back(p);
    return out;
  }
};

// The receiver: a hook run on the thread that opened each frame of a batch, right after.
struct ReceiverSeam {
  static void SetOpenedHook(Client& c, std::function<void(size_t index)> hook) {
    c.receiver().opener_.SetOpenedHook(std::move(hook));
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

// Attachments: the image steps of uploads, in place of the codec's.
struct AttachmentSeam {
  using ImageSteps = Attachments::ImageSteps;
  static void SetImageSteps(Client& c, ImageSteps steps) {
    c.attachments().image_steps_ = std::move(steps);
  }
};

}  // namespace norvalet::session
