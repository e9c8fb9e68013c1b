// Moments as far as messaging reaches them: the epoch keys that travel as control messages.
#include "core/session/moments.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {

namespace {

const ErrorKind kErrMomentsKeyNoEpoch{"session: 朋友圈密钥缺 epochId"};
const ErrorKind kErrMomentsKeyBadMEK{"session: 朋友圈密钥必须是 base64 的 32 字节"};

struct EpochKeyText {
  uint32_t epoch = 0;
  std::string mek;
};

// The key of a "momentsKey" body: its own fields, or those of the JSON text in "b" when it has
// no "epochId".
Result<EpochKeyText> MomentsKeyOf(const payload::Payload& body) {
  if (body.epoch_id) return EpochKeyText{*body.epoch_id, body.mek};
  const nlohmann::json inner = nlohmann::json::parse(body.b, nullptr, /*allow_exceptions=*/false);
  if (!inner.is_object()) return Fail(kErrMomentsKeyNoEpoch);
  const auto epoch = inner.find("epochId");
  if (epoch == inner.end() || !epoch->is_number_unsigned() ||
      epoch->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    return Fail(kErrMomentsKeyNoEpoch);
  }
  EpochKeyText key{static_cast<uint32_t>(epoch->get<uint64_t>()), {}};
  if (const auto mek = inner.find("mek"); mek != inner.end() && mek->is_string()) {
    key.mek = mek->get<std::string>();
  }
  return key;
}

}  // namespace

Moments::Moments(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

Status Moments::SendMomentsKeyTo(const Context& ctx, const payload::Payload& body,
                                 const ID16& user_id) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(std::vector<VerifiedDevice> targets,
                   owner_.sender().EncryptionTargets(ctx, user_id));
  if (targets.empty()) return Ok();

  DeliverRequest req;
  req.payload = body;
  req.conv_id = e2ee::ConversationID(id->UserID, user_id);
  req.peer_user_id = user_id;
  req.devices = std::move(targets);
  req.msg_class = wire::kClassNormal;
  RETURN_IF_ERROR(owner_.sender().Deliver(ctx, std::move(req)));

  // Only an epoch key given away is a grant; the own devices hold every own key anyway.
  if (user_id != id->UserID && body.t == payload::kKindMomentsKey && body.epoch_id) {
    RETURN_IF_ERROR(
        core_.store().moments().RecordMomentKeyGrant(ctx, id->UserID, *body.epoch_id, user_id));
  }
  return Ok();
}

Status Moments::ApplyMomentsKey(const Context& ctx, const wire::Header& header,
                                const payload::Payload& body) {
  ASSIGN_OR_RETURN(EpochKeyText text, MomentsKeyOf(body));
  Result<Bytes> mek = Base64Decode(text.mek);
  store::MomentEpochKey key;
  if (!mek || !CopyFixed(*mek, key.mek)) return Fail(kErrMomentsKeyBadMEK);
  Wipe(*mek);

  // The sender is the owner: a user can only ever place keys under their own ID.
  key.owner_user_id = header.SenderUserID;
  key.epoch_id = text.epoch;
  key.valid_from = core_.clock().NowUnixMillis();
  key.received_at = key.valid_from;
  const Status stored = core_.store().moments().UpsertMomentEpochKey(ctx, key);
  Wipe(key.mek);
  RETURN_IF_ERROR(stored);

  wake_.Notify();
  core_.NotifyChanged("momentKey");
  log::Debug("收到朋友圈纪元密钥",
             {{"owner", ByteView(header.SenderUserID)}, {"epoch", text.epoch}});
  return Ok();
}

void Moments::SendNewestMomentsKey(const Context& ctx, const ID16& user_id) {
  const IdentityPtr id = core_.Identity();
  // A session already going away has no use for the key.
  if (!id || ctx.Done()) return;
  auto key = core_.store().moments().LatestMomentEpochKey(ctx, id->UserID);
  if (!key) {
    log::Debug("补发朋友圈纪元密钥失败", {{"err", key.error()}});
    return;
  }
  if (!key->has_value()) return;
  const store::MomentEpochKey& k = **key;
  if (k.epoch_id < 0 || k.epoch_id > std::numeric_limits<uint32_t>::max()) {
    log::Debug("补发朋友圈纪元密钥失败",
               {{"err", Error(fmt::format("session: 朋友圈纪元 {} 超出范围", k.epoch_id))}});
    return;
  }
  payload::Payload body;
  body.t = payload::kKindMomentsKey;
  body.epoch_id = static_cast<uint32_t>(k.epoch_id);
  body.mek = Base64Encode(k.mek);
  if (auto st = SendMomentsKeyTo(ctx, body, user_id); !st) {
    log::Debug("补发朋友圈纪元密钥失败", {{"err", st.error()}});
  }
}

}  // namespace norvalet::session
