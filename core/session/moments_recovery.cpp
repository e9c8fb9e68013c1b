// Key recovery of moments and the update loop that keeps the feed fresh.
//
// A device may hold a correctly signed post whose epoch key never reached it. It then asks the
// account's other devices and the post's author with "momentsKeyRequest"; a device that holds
// the key answers with "momentsKeyShare", and the asker takes a share only as the answer to a
// request of its own.
//
// State, under recovery_mu_ (never held across a network call or a store access):
// - pending_: request ID -> the request asked, with the account and time. At most 64; an entry
//   5 minutes old is expired and dropped on the next request. Invariant: at most one live entry
//   per owner text and epoch, so a missing key is asked for at most once per 5 minutes.
// - replies_: "<asking device hex><owner text>:<epoch>" -> when it was answered. At most 256;
//   expired after 5 minutes, so a device gets one answer per owner and epoch in that time.
// A share is accepted only while its request is pending, made by the same account, for the same
// owner, epoch and post, and at most 5 minutes old; accepting it removes the entry.
//
// The update loop refreshes on a 5-minute grid and 500 ms after a wake-up; wake-ups that come
// while it settles are taken with it, so a burst ends in one refresh.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/moments.h"
#include "core/store/store.h"
#include "core/transport/routes.h"
#include "core/wire/header.h"

namespace norvalet::session {

namespace {

constexpr std::chrono::minutes kMomentsTick{5};
// Lets a burst of wake-ups (a reconnect, several key messages) end in one refresh.
constexpr std::chrono::milliseconds kMomentsSettle{500};
constexpr int kMomentsRefreshLimit = 30;

constexpr int64_t kRecoveryWindowMs = 5 * 60 * 1000;
constexpr size_t kMaxPendingRequests = 64;
constexpr size_t kMaxAnswers = 256;

bool IsHexID(std::string_view text) { return DecodeHexID(text).has_value(); }

bool EpochInRange(int64_t epoch) {
  return epoch >= 0 && epoch <= std::numeric_limits<uint32_t>::max();
}

payload::Payload RequestBody(std::string_view kind, const MomentKeyRequest& r) {
  nlohmann::json j{{"requestId", r.request_id},
                   {"owner", r.owner},
                   {"epochId", r.epoch_id},
                   {"postId", r.post_id}};
  if (!r.mek.empty()) j["mek"] = r.mek;
  payload::Payload body;
  body.t = std::string(kind);
  body.b = j.dump();
  return body;
}

}  // namespace

std::optional<MomentKeyRequest> DecodeMomentKeyRequest(const payload::Payload& body) {
  const nlohmann::json j = nlohmann::json::parse(body.b, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  MomentKeyRequest r;
  auto text = [&](std::string_view key, std::string& out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("requestId", r.request_id) || !text("owner", r.owner) || !text("postId", r.post_id)) {
    return std::nullopt;
  }
  const auto epoch = j.find("epochId");
  if (epoch == j.end() || !epoch->is_number_integer()) return std::nullopt;
  if (epoch->is_number_unsigned()) {
    if (epoch->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    r.epoch_id = static_cast<int64_t>(epoch->get<uint64_t>());
  } else {
    r.epoch_id = epoch->get<int64_t>();
  }
  if (!EpochInRange(r.epoch_id)) return std::nullopt;
  if (const auto mek = j.find("mek"); mek != j.end()) {
    if (!mek->is_string()) return std::nullopt;
    r.mek = mek->get<std::string>();
  }
  if (!IsHexID(r.request_id) || !IsHexID(r.owner) || !IsHexID(r.post_id)) return std::nullopt;
  return r;
}

void Moments::MomentsUpdateLoop(const Context& ctx) {
  // A ticker on the start time's grid: a wake-up does not move the next tick.
  Clock::TimePoint next_tick = core_.clock().Now() + kMomentsTick;
  while (!ctx.Done()) {
    const Clock::TimePoint now = core_.clock().Now();
    if (now < next_tick) {
      const SleepResult slept = core_.clock().Sleep(ctx, next_tick - now, &wake_);
      if (slept == SleepResult::kCanceled) return;
      if (slept == SleepResult::kElapsed) continue;
    } else {
      while (next_tick <= now) next_tick += kMomentsTick;
    }
    if (core_.clock().Sleep(ctx, kMomentsSettle) == SleepResult::kCanceled) return;
    (void)wake_.TryTake();
    if (Status st = LoopRefresh(ctx); !st && !ctx.Done()) {
      log::Debug("朋友圈通知同步失败，等待低频补偿", {{"err", st.error()}});
    }
  }
}

Status Moments::LoopRefresh(const Context& ctx) {
  std::function<Status(const Context&)> hook;
  {
    std::lock_guard lock(recovery_mu_);
    hook = refresh_for_test_;
  }
  if (hook) return hook(ctx);
  Result<MomentRefreshCounts> counts = RefreshMoments(ctx, 0, kMomentsRefreshLimit);
  if (!counts) return Fail(counts.error());
  return Ok();
}

void Moments::SetMomentsRefreshForTest(std::function<Status(const Context&)> refresh) {
  std::lock_guard lock(recovery_mu_);
  refresh_for_test_ = std::move(refresh);
}

void Moments::RequestMissingMomentKey(const Context& ctx, std::string_view post_id,
                                      std::string_view author, int64_t epoch) {
  const IdentityPtr id = core_.Identity();
  if (!id) return;
  Result<ID16> author_id = DecodeHexID(author);
  if (!author_id || !IsHexID(post_id) || !EpochInRange(epoch)) return;

  MomentKeyRequest record{
      .owner = std::string(author), .epoch_id = epoch, .post_id = std::string(post_id)};
  {
    std::lock_guard lock(recovery_mu_);
    const int64_t now = core_.clock().NowUnixMillis();
    std::erase_if(pending_, [&](const auto& entry) {
      return entry.second.account != id->UserID || now - entry.second.asked_at >= kRecoveryWindowMs;
    });
    for (const auto& [rid, p] : pending_) {
      if (p.record.owner == record.owner && p.record.epoch_id == epoch) return;
    }
    if (pending_.size() >= kMaxPendingRequests) return;
    ID16 request_id;
    if (!core_.random().Fill(request_id)) return;
    record.request_id = HexEncode(request_id);
    pending_[record.request_id] = PendingMomentKeyRequest{record, id->UserID, now};
  }

  const payload::Payload body = RequestBody(payload::kKindMomentsKeyRequest, record);
  owner_.directory().InvalidatePeerCache(id->UserID);
  if (Status st = SendMomentsKeyTo(ctx, body, id->UserID); !st) {
    log::Debug("请求同账号设备补密钥失败", {{"err", st.error()}});
  }
  if (*author_id != id->UserID) {
    if (Status st = SendMomentsKeyTo(ctx, body, *author_id); !st) {
      log::Debug("请求作者补密钥失败", {{"err", st.error()}});
    }
  }
}

Status Moments::AnswerMomentKeyRequest(const Context& ctx, const wire::Header& header,
                                       const payload::Payload& body) {
  const std::optional<MomentKeyRequest> request = DecodeMomentKeyRequest(body);
  if (!request) return Ok();
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (header.SenderDeviceID == id->DeviceID) return Ok();
  const ID16 owner = *DecodeHexID(request->owner);
  const ID16& sender = header.SenderUserID;

  // Another user only ever gets this account's own epochs, and only those granted and still
  // allowed by the server; the account's own devices may have any key this one holds.
  if (sender != id->UserID) {
    if (owner != id->UserID) return Ok();
    ASSIGN_OR_RETURN(std::optional<store::Contact> contact,
                     core_.store().contacts().Contact(ctx, sender));
    if (!contact || contact->identity_changed_at) return Ok();
    ASSIGN_OR_RETURN(bool granted, core_.store().moments().HasMomentKeyGrant(
                                       ctx, id->UserID, request->epoch_id, sender));
    if (!granted) return Ok();
    if (!core_.api()) return Fail(kErrNoServer);
    ASSIGN_OR_RETURN(bool allowed,
                     transport::MomentKeyAccess(*core_.api(), ctx, request->post_id,
                                                HexEncode(sender), request->epoch_id));
    if (!allowed) return Ok();
  }

  ASSIGN_OR_RETURN(std::optional<store::MomentEpochKey> key,
                   core_.store().moments().MomentEpochKey(ctx, owner, request->epoch_id));
  if (!key) return Ok();

  {
    std::lock_guard lock(recovery_mu_);
    const int64_t now = core_.clock().NowUnixMillis();
    std::erase_if(replies_,
                  [&](const auto& entry) { return now - entry.second >= kRecoveryWindowMs; });
    const std::string answer_key =
        fmt::format("{}{}:{}", HexEncode(header.SenderDeviceID), request->owner, request->epoch_id);
    if (replies_.contains(answer_key) || replies_.size() >= kMaxAnswers) {
      Wipe(key->mek);
      return Ok();
    }
    replies_[answer_key] = now;
  }

  MomentKeyRequest share = *request;
  share.mek = Base64Encode(key->mek);
  Wipe(key->mek);
  const payload::Payload reply = RequestBody(payload::kKindMomentsKeyShare, share);
  owner_.directory().InvalidatePeerCache(sender);
  return SendMomentsKeyTo(ctx, reply, sender);
}

Status Moments::ApplyMomentKeyShare(const Context& ctx, const wire::Header& header,
                                    const payload::Payload& body) {
  const std::optional<MomentKeyRequest> share = DecodeMomentKeyRequest(body);
  if (!share) return Ok();
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  const ID16 owner = *DecodeHexID(share->owner);
  if (header.SenderUserID != id->UserID && header.SenderUserID != owner) return Ok();

  store::MomentEpochKey key;
  Result<Bytes> mek = Base64Decode(share->mek);
  const bool fits = mek && CopyFixed(*mek, key.mek);
  if (mek) Wipe(*mek);
  if (!fits) return Ok();

  {
    std::lock_guard lock(recovery_mu_);
    const auto it = pending_.find(share->request_id);
    const int64_t now = core_.clock().NowUnixMillis();
    if (it == pending_.end() || it->second.account != id->UserID ||
        it->second.record.owner != share->owner || it->second.record.epoch_id != share->epoch_id ||
        it->second.record.post_id != share->post_id ||
        now - it->second.asked_at > kRecoveryWindowMs) {
      Wipe(key.mek);
      return Ok();
    }
  }

  key.owner_user_id = owner;
  key.epoch_id = share->epoch_id;
  key.valid_from = core_.clock().NowUnixMillis();
  key.received_at = key.valid_from;
  // A key that arrived meanwhile by "momentsKey" came from its owner and stays.
  const Status stored = core_.store().moments().InsertMissingMomentEpochKey(ctx, key);
  Wipe(key.mek);
  RETURN_IF_ERROR(stored);
  {
    std::lock_guard lock(recovery_mu_);
    pending_.erase(share->request_id);
  }
  core_.NotifyChanged("momentKey");
  wake_.Notify();
  return Ok();
}

}  // namespace norvalet::session
