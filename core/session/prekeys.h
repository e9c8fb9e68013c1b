// Signed-prekey rotation: keeps this device's published signed prekey current and a few recent
// ones on disk and in the identity, so messages sealed to them shortly before a rotation can
// still be opened.
//
// Lock: rotate_mu_ makes one rotation (check, upload, install) run at a time. It is taken
// before the published identity's lock (session_core.h), which InstallRotatedSPK and
// AddRetainedSPK take only to swap the identity.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/crypto/crypto.h"
#include "core/session/identity.h"

namespace norvalet::session {

class PeerDirectory;
class SessionCore;

// True when the IDs differ or the server copy expires in less than 48 hours.
bool NeedsSPKRotation(uint32_t local_id, uint32_t server_id, int64_t server_expires_at_ms,
                      int64_t now_ms);
// Sorted, without repeats, the last four.
std::vector<uint32_t> KeepNewestSPKs(std::vector<uint32_t> ids);

class PrekeyRotation {
 public:
  PrekeyRotation(SessionCore& core, PeerDirectory& directory);
  PrekeyRotation(const PrekeyRotation&) = delete;
  PrekeyRotation& operator=(const PrekeyRotation&) = delete;

  // Rotates when the directory's copy is not the local current prekey or expires soon; true
  // when it rotated.
  Result<bool> RotatePrekeyIfNeeded(const Context& ctx);
  // Checks every six hours (every half hour after a failure) until ctx ends.
  void PrekeyRotationLoop(const Context& ctx);

  // Every prekey ID is used up; no rotation is possible any more.
  static inline const ErrorKind kErrSPKIDExhausted{"session: spkId 已用尽"};

 private:
  friend struct PrekeySeam;

  Status RotatePrekey(const Context& ctx, const IdentityPtr& id, uint32_t server_spk_id);
  void InstallRotatedSPK(const IdentityPtr& id, uint32_t new_id, const crypto::X25519KeyPair& key,
                         const std::vector<uint32_t>& retained);
  void AddRetainedSPK(const IdentityPtr& id, uint32_t spk_id, const crypto::X25519KeyPair& key);

  SessionCore& core_;
  PeerDirectory& directory_;
  std::mutex rotate_mu_;
};

}  // namespace norvalet::session
