// The own moments epochs: the current one, the next one on rotation, and handing them out.
// Creating an epoch (the first on first use, or the next on rotation) runs under epoch_mu_, so
// two callers at the same moment never both draw a key for one epoch: the second finds the
// first's key stored. Distribution runs outside that lock; it only reads keys.
#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/moments.h"
#include "core/store/store.h"

namespace norvalet::session {

namespace {

const ErrorKind kErrNoEpochsToDistribute{"session: 没有要分发的纪元"};

Result<uint32_t> WireEpoch(int64_t epoch) {
  if (epoch < 0 || epoch > std::numeric_limits<uint32_t>::max()) {
    return Fail(Error(fmt::format("session: 朋友圈纪元 {} 超出范围", epoch)));
  }
  return static_cast<uint32_t>(epoch);
}

}  // namespace

Result<store::MomentEpochKey> Moments::CurrentMomentsEpoch(const Context& ctx) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  std::lock_guard lock(epoch_mu_);
  return CurrentEpochHeld(ctx, id->UserID);
}

Result<store::MomentEpochKey> Moments::CurrentEpochHeld(const Context& ctx, const ID16& own_user) {
  ASSIGN_OR_RETURN(std::optional<store::MomentEpochKey> latest,
                   core_.store().moments().LatestMomentEpochKey(ctx, own_user));
  if (latest) return std::move(*latest);
  return NewMomentsEpoch(ctx, 1);
}

Result<store::MomentEpochKey> Moments::NewMomentsEpoch(const Context& ctx, uint32_t epoch_id) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  store::MomentEpochKey key;
  if (Status drawn = core_.random().Fill(key.mek); !drawn) {
    return Fail(Wrap("session: 生成纪元密钥", drawn.error()));
  }
  key.owner_user_id = id->UserID;
  key.epoch_id = epoch_id;
  key.valid_from = core_.clock().NowUnixMillis();
  key.received_at = key.valid_from;
  if (Status stored = core_.store().moments().UpsertMomentEpochKey(ctx, key); !stored) {
    Wipe(key.mek);
    return Fail(stored.error());
  }
  return key;
}

Result<Moments::Rotation> Moments::RotateMomentsEpoch(const Context& ctx) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  Rotation rotation;
  {
    std::lock_guard lock(epoch_mu_);
    ASSIGN_OR_RETURN(store::MomentEpochKey current, CurrentEpochHeld(ctx, id->UserID));
    Wipe(current.mek);
    ASSIGN_OR_RETURN(uint32_t current_epoch, WireEpoch(current.epoch_id));
    if (current_epoch == std::numeric_limits<uint32_t>::max()) {
      return Fail(Error("session: 朋友圈纪元已用尽"));
    }
    ASSIGN_OR_RETURN(store::MomentEpochKey next, NewMomentsEpoch(ctx, current_epoch + 1));
    Wipe(next.mek);
    rotation.epoch_id = current_epoch + 1;
  }
  const int64_t epochs[] = {rotation.epoch_id};
  rotation.distribution = DistributeMomentsKey(ctx, epochs);
  return rotation;
}

Status Moments::DistributeMomentsKey(const Context& ctx, std::span<const int64_t> epoch_ids) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (epoch_ids.empty()) return Fail(kErrNoEpochsToDistribute);
  ASSIGN_OR_RETURN(std::vector<store::Contact> contacts, core_.store().contacts().Contacts(ctx));

  std::vector<std::string> failed;
  for (const int64_t epoch : epoch_ids) {
    ASSIGN_OR_RETURN(std::optional<store::MomentEpochKey> key,
                     core_.store().moments().MomentEpochKey(ctx, id->UserID, epoch));
    if (!key) return Fail(Error(fmt::format("session: 纪元 {} 不存在", epoch)));
    ASSIGN_OR_RETURN(uint32_t wire_epoch, WireEpoch(epoch));
    payload::Payload body;
    body.t = payload::kKindMomentsKey;
    body.epoch_id = wire_epoch;
    body.mek = Base64Encode(key->mek);
    Wipe(key->mek);

    for (const store::Contact& contact : contacts) {
      if (Status sent = SendMomentsKeyTo(ctx, body, contact.user_id); !sent) {
        const std::string peer = HexEncode(contact.user_id);
        log::Warn("分发朋友圈密钥失败", {{"peer", peer}, {"err", sent.error()}});
        failed.push_back(peer);
      }
    }
    if (Status sent = SendMomentsKeyTo(ctx, body, id->UserID); !sent) {
      log::Warn("给自己的其他设备分发朋友圈密钥失败", {{"err", sent.error()}});
    }
    Wipe(body.mek.data(), body.mek.size());
  }
  if (failed.empty()) return Ok();
  return Fail(Error(fmt::format("session: {} 个好友没收到朋友圈密钥: [{}]", failed.size(),
                                fmt::join(failed, " "))));
}

}  // namespace norvalet::session
