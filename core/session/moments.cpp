// Moments as far as messaging reaches them: the refresh loop of a connection and the epoch keys
// that travel as control messages. The feed itself and key recovery come with the moments
// service; until then a refresh has nothing to fetch and recovery messages are let go.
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
#include "core/session/client.h"

namespace norvalet::session {

namespace {

const ErrorKind kErrMomentsKeyNoEpoch{"session: 朋友圈密钥缺 epochId"};
const ErrorKind kErrMomentsKeyBadMEK{"session: 朋友圈密钥必须是 base64 的 32 字节"};

constexpr std::chrono::minutes kMomentsTick{5};
// Lets a burst of wake-ups (a reconnect, several key messages) end in one refresh.
constexpr std::chrono::milliseconds kMomentsSettle{500};
constexpr int kMomentsRefreshLimit = 30;

// The feed refresh of the moments service (newest page: before 0, this limit). Nothing is
// fetched yet.
Status RefreshMomentsFeed(const Context& ctx, int64_t before, int limit) {
  (void)ctx;
  (void)before;
  (void)limit;
  return Ok();
}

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

void Client::MomentsUpdateLoop(const Context& ctx) {
  // A ticker on the start time's grid: a wake-up does not move the next tick.
  Clock::TimePoint next_tick = clock().Now() + kMomentsTick;
  while (!ctx.Done()) {
    const Clock::TimePoint now = clock().Now();
    if (now < next_tick) {
      const SleepResult slept = clock().Sleep(ctx, next_tick - now, &moments_wake_);
      if (slept == SleepResult::kCanceled) return;
      if (slept == SleepResult::kElapsed) continue;
    } else {
      while (next_tick <= now) next_tick += kMomentsTick;
    }
    if (clock().Sleep(ctx, kMomentsSettle) == SleepResult::kCanceled) return;
    (void)moments_wake_.TryTake();
    if (Status st = RefreshMomentsFeed(ctx, 0, kMomentsRefreshLimit); !st && !ctx.Done()) {
      log::Debug("朋友圈通知同步失败，等待低频补偿", {{"err", st.error()}});
    }
  }
}

Status Client::SendMomentsKeyTo(const Context& ctx, const payload::Payload& body,
                                const ID16& user_id) {
  IdentityPtr id = Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(std::vector<VerifiedDevice> targets, EncryptionTargets(ctx, user_id));
  if (targets.empty()) return Ok();

  DeliverRequest req;
  req.Payload = body;
  req.ConvID = e2ee::ConversationID(id->UserID, user_id);
  req.PeerUserID = user_id;
  req.Devices = std::move(targets);
  req.Class = wire::kClassNormal;
  RETURN_IF_ERROR(Deliver(ctx, std::move(req)));

  // Only an epoch key given away is a grant; the own devices hold every own key anyway.
  if (user_id != id->UserID && body.t == payload::kKindMomentsKey && body.epoch_id) {
    RETURN_IF_ERROR(
        store_.moments().RecordMomentKeyGrant(ctx, id->UserID, *body.epoch_id, user_id));
  }
  return Ok();
}

Status Client::ApplyMomentsKey(const Context& ctx, const wire::Header& header,
                               const payload::Payload& body) {
  ASSIGN_OR_RETURN(EpochKeyText text, MomentsKeyOf(body));
  Result<Bytes> mek = Base64Decode(text.mek);
  store::MomentEpochKey key;
  if (!mek || !CopyFixed(*mek, key.mek)) return Fail(kErrMomentsKeyBadMEK);
  Wipe(*mek);

  // The sender is the owner: a user can only ever place keys under their own ID.
  key.owner_user_id = header.SenderUserID;
  key.epoch_id = text.epoch;
  key.valid_from = clock().NowUnixMillis();
  key.received_at = key.valid_from;
  const Status stored = store_.moments().UpsertMomentEpochKey(ctx, key);
  Wipe(key.mek);
  RETURN_IF_ERROR(stored);

  moments_wake_.Notify();
  NotifyChanged("momentKey");
  log::Debug("收到朋友圈纪元密钥",
             {{"owner", ByteView(header.SenderUserID)}, {"epoch", text.epoch}});
  return Ok();
}

Status Client::AnswerMomentKeyRequest(const Context& ctx, const wire::Header& header,
                                      const payload::Payload& body) {
  (void)ctx;
  (void)body;
  log::Debug("朋友圈补密钥请求暂不处理", {{"sender", ByteView(header.SenderUserID)}});
  return Ok();
}

Status Client::ApplyMomentKeyShare(const Context& ctx, const wire::Header& header,
                                   const payload::Payload& body) {
  (void)ctx;
  (void)body;
  log::Debug("朋友圈补密钥回复暂不处理", {{"sender", ByteView(header.SenderUserID)}});
  return Ok();
}

}  // namespace norvalet::session
