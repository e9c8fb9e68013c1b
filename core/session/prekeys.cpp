// Keeps this device's published signed prekey fresh: senders wrap message keys for whatever the
// directory shows, so the server's copy must be the local current prekey and must not be about
// to expire. A few recent prekeys stay on disk and in memory so that messages sealed to them
// shortly before a rotation can still be opened.
#include "core/session/prekeys.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/signed_prekey.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/session_core.h"
#include "core/transport/routes.h"

namespace norvalet::session {
namespace {

constexpr int64_t kRotationMarginMs = int64_t{172800} * 1000;
constexpr int64_t kPrekeyValidityMs = int64_t{604800} * 1000;
constexpr size_t kRetainedPrekeys = 4;
constexpr auto kCheckInterval = std::chrono::hours(6);
constexpr auto kRetryInterval = std::chrono::minutes(30);

// The identity's retained prekeys, or its current one alone when it has kept none yet.
std::vector<RetainedSPK> RetainedOrCurrent(const session::Identity& id) {
  if (!id.SPKs.empty()) return id.SPKs;
  return {RetainedSPK{id.SPKID, id.SPK}};
}

void SortByID(std::vector<RetainedSPK>& spks) {
  std::stable_sort(spks.begin(), spks.end(),
                   [](const RetainedSPK& a, const RetainedSPK& b) { return a.ID < b.ID; });
}

}  // namespace

bool NeedsSPKRotation(uint32_t local_id, uint32_t server_id, int64_t server_expires_at_ms,
                      int64_t now_ms) {
  if (local_id != server_id) return true;
  if (server_expires_at_ms < now_ms) return true;
  // Unsigned, because the server's number may be anything and the difference must not overflow.
  uint64_t left = static_cast<uint64_t>(server_expires_at_ms) - static_cast<uint64_t>(now_ms);
  return left < static_cast<uint64_t>(kRotationMarginMs);
}

std::vector<uint32_t> KeepNewestSPKs(std::vector<uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > kRetainedPrekeys) ids.erase(ids.begin(), ids.end() - kRetainedPrekeys);
  return ids;
}

PrekeyRotation::PrekeyRotation(SessionCore& core, PeerDirectory& directory)
    : core_(core), directory_(directory) {}

Result<bool> PrekeyRotation::RotatePrekeyIfNeeded(const Context& ctx) {
  std::lock_guard rotate_lock(rotate_mu_);
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);

  directory_.InvalidatePeerCache(id->UserID);
  auto own = directory_.RefreshPeer(ctx, id->UserID);
  if (!own) return Fail(Wrap("取自己的目录", own.error()));

  auto it = std::find_if(own->Devices.begin(), own->Devices.end(),
                         [&](const VerifiedDevice& d) { return d.DeviceID == id->DeviceID; });
  if (it == own->Devices.end()) return Fail(kErrOwnDeviceMissing);

  if (!NeedsSPKRotation(id->SPKID, it->SPKID, it->SPKExpiresAt, core_.clock().NowUnixMillis()))
    return false;
  RETURN_IF_ERROR(RotatePrekey(ctx, id, it->SPKID));
  return true;
}

void PrekeyRotation::PrekeyRotationLoop(const Context& ctx) {
  std::optional<Clock::Duration> wait;
  for (;;) {
    if (wait) {
      if (core_.clock().Sleep(ctx, *wait) == SleepResult::kCanceled || ctx.Done()) return;
    } else if (ctx.Done()) {
      return;
    }
    auto checked = RotatePrekeyIfNeeded(ctx);
    if (checked) {
      wait = kCheckInterval;
      continue;
    }
    if (ctx.Done()) return;
    log::Warn("SignedPrekey 轮换检查失败", {{"err", checked.error()}});
    wait = kRetryInterval;
  }
}

Status PrekeyRotation::RotatePrekey(const Context& ctx, const IdentityPtr& id,
                                    uint32_t server_spk_id) {
  auto stored = core_.keys().SignedPrekeyIDs(id->DeviceID);
  if (!stored) return Fail(Wrap("枚举 SPK", stored.error()));

  uint32_t base = std::max(id->SPKID, server_spk_id);
  if (!stored->empty()) base = std::max(base, *std::max_element(stored->begin(), stored->end()));
  if (base == std::numeric_limits<uint32_t>::max()) return Fail(kErrSPKIDExhausted);

  auto key = crypto::GenerateX25519(core_.random());
  if (!key) return Fail(Wrap("生成 SPK", key.error()));

  const uint32_t new_id = base + 1;
  const int64_t expires_at = core_.clock().NowUnixMillis() + kPrekeyValidityMs;
  ASSIGN_OR_RETURN(Sig64 sig, e2ee::SignSignedPrekey(id->DKSig.priv, new_id, expires_at,
                                                     id->DeviceID, key->pub));

  // Saved straight from the key pair's own wiping buffer, so no other copy of it exists.
  if (auto saved = core_.keys().Save(keystore::SignedPrekey(new_id, id->DeviceID), key->priv);
      !saved)
    return Fail(Wrap(fmt::format("保存 SPK {}", new_id), saved.error()));

  transport::PrekeyRequest upload{
      .spk_id = new_id,
      .spk_pub = Base64Encode(key->pub),
      .spk_sig = Base64Encode(sig),
      .spk_expires_at = expires_at,
  };
  Status uploaded =
      core_.api() ? transport::RotatePrekey(*core_.api(), ctx, upload) : Status(Fail(kErrNoServer));
  if (!uploaded) {
    // The server may have stored it after all; keeping the key lets such messages open.
    AddRetainedSPK(id, new_id, *key);
    return Fail(Wrap(fmt::format("上传 SPK {}", new_id), uploaded.error()));
  }

  // Prekeys above the server's current one were made by failed uploads and never published.
  std::vector<uint32_t> candidates{new_id};
  for (uint32_t stored_id : *stored) {
    if (stored_id <= server_spk_id) candidates.push_back(stored_id);
  }
  std::vector<uint32_t> retained = KeepNewestSPKs(std::move(candidates));

  InstallRotatedSPK(id, new_id, *key, retained);
  if (auto pruned = core_.keys().DeleteSignedPrekeys(id->DeviceID, retained); !pruned)
    log::Warn("清理旧 SPK 失败", {{"err", pruned.error()}});
  directory_.InvalidatePeerCache(id->UserID);
  log::Info("SignedPrekey 已轮换",
            {{"spkId", new_id}, {"retained", fmt::format("[{}]", fmt::join(retained, " "))}});
  return Ok();
}

void PrekeyRotation::InstallRotatedSPK(const IdentityPtr& id, uint32_t new_id,
                                       const crypto::X25519KeyPair& key,
                                       const std::vector<uint32_t>& retained) {
  // Nothing changes when id was signed out or replaced meanwhile.
  core_.UpdateIdentity(id, [&](const session::Identity& current) {
    std::vector<RetainedSPK> candidates = RetainedOrCurrent(current);
    candidates.push_back(RetainedSPK{new_id, key});
    std::vector<RetainedSPK> kept;
    // Later candidates win for a repeated ID, so the new key replaces any older one of its ID.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      bool wanted = std::find(retained.begin(), retained.end(), it->ID) != retained.end();
      bool seen = std::any_of(kept.begin(), kept.end(),
                              [&](const RetainedSPK& k) { return k.ID == it->ID; });
      if (wanted && !seen) kept.push_back(*it);
    }
    SortByID(kept);

    auto next = std::make_shared<session::Identity>(current);
    next->SPKs = std::move(kept);
    next->SPK = key;
    next->SPKID = new_id;
    return next;
  });
}

void PrekeyRotation::AddRetainedSPK(const IdentityPtr& id, uint32_t spk_id,
                                    const crypto::X25519KeyPair& key) {
  core_.UpdateIdentity(id, [&](const session::Identity& current) {
    std::vector<RetainedSPK> spks = RetainedOrCurrent(current);
    spks.push_back(RetainedSPK{spk_id, key});
    SortByID(spks);

    auto next = std::make_shared<session::Identity>(current);
    next->SPKs = std::move(spks);
    return next;
  });
}

}  // namespace norvalet::session
