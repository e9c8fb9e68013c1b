// The new device's side of a device link: the offer, the two mailbox waits and the
// installation. The design note and the lock are in device_link.h.
#include "core/session/device_link.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/session/account.h"
#include "core/session/account_sync.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/history_import.h"
#include "core/session/link_payload.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"

namespace norvalet::session {
namespace {

// now + d, or the latest time point when that does not fit.
Clock::TimePoint DeadlineAfter(Clock::TimePoint now, Clock::Duration d) {
  // Testing the remaining span avoids the overflow that now + d would already have caused. With d
  // at Duration::max() and now past the epoch, max() - now is the smaller value, so the result is
  // clamped.
  if (d > Clock::TimePoint::max() - now) return Clock::TimePoint::max();
  return now + d;
}

}  // namespace

DeviceLink::DeviceLink(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

// Members change only after the keys and both mailboxes exist, so a failure before that leaves the
// earlier attempt, its payload and its deadline usable.
Result<LinkOfferInfo> DeviceLink::BeginDeviceLink(const Context& ctx) {
  if (core_.Identity()) return Fail(kErrAccountPresent);
  if (!core_.api()) return Fail(kErrNoServer);
  const Clock::TimePoint now = core_.clock().Now();
  ASSIGN_OR_RETURN(e2ee::LinkAttempt begun,
                   e2ee::BeginLink(kLinkPrekeyValidity, now, core_.random()));
  auto attempt = std::make_shared<e2ee::LinkAttempt>(std::move(begun));
  const ID16 session_id = attempt->Offer.SessionID;

  auto expires_in = transport::CreateLinkSession(*core_.api(), ctx, session_id);
  if (!expires_in) return Fail(Wrap("开启链接会话失败", expires_in.error()));
  // The hello has its own mailbox, whose ID both devices derive from the session ID in the offer.
  auto hello_box =
      transport::CreateLinkSession(*core_.api(), ctx, e2ee::LinkHelloSessionID(session_id));
  if (!hello_box) return Fail(Wrap("开启链接会话失败", hello_box.error()));

  {
    std::unique_lock lock(mu_);
    attempt_ = attempt;  // the earlier attempt's keys are wiped when its last holder lets go
    payload_.Clear();
    // Read afresh because the two requests may have taken time; the window runs from the
    // installation of the attempt.
    deadline_ = core_.clock().Now() + kLinkWindow;
  }
  log::Info("等待扫码", {{"session", HexEncode(ByteView(session_id).first(4))}});
  return LinkOfferInfo{attempt->Offer.QRString(), session_id, attempt->Offer.DeviceID, *expires_in};
}

Status DeviceLink::PollLinkBox(const Context& ctx, const std::weak_ptr<e2ee::LinkAttempt>& attempt,
                               Clock::TimePoint deadline, const ID16& mailbox,
                               const std::function<Status(ByteView)>& handler) {
  Clock& clock = core_.clock();
  for (;;) {
    {
      std::shared_lock lock(mu_);
      // The null test is needed on its own: after a cancel both attempt_ and the expired weak
      // pointer are null and would compare equal.
      if (!attempt_ || attempt_ != attempt.lock()) return Fail(kErrNoLinkInProgress);
    }
    auto taken = transport::TakeLinkBlob(*core_.api(), ctx, mailbox);
    // The handler's view points into taken and is valid only during the call. A handler error ends
    // the wait as well; the blob is not tried again.
    if (taken && *taken && !(*taken)->empty()) return handler(**taken);
    if (!taken) log::Debug("取链接信箱失败，继续等待", {{"err", taken.error()}});
    // Checked after the take, so even a deadline already past gets one try. With instant requests,
    // a five-second timeout takes at 0, 2, 4 and 6 seconds and ends at 6.
    if (clock.Now() >= deadline) return Fail(kErrLinkTimeout);
    if (clock.Sleep(ctx, kLinkPollPeriod) == SleepResult::kCanceled) {
      return Fail(ctx.Err().value_or(Error("context canceled")));
    }
  }
}

Result<std::string> DeviceLink::AwaitDeviceLink(const Context& ctx, Clock::Duration timeout) {
  std::weak_ptr<e2ee::LinkAttempt> attempt;
  Clock::TimePoint deadline;
  ID16 hello_box;
  {
    std::shared_lock lock(mu_);
    if (!attempt_) return Fail(kErrNoLinkInProgress);
    attempt = attempt_;
    deadline = deadline_;
    hello_box = e2ee::LinkHelloSessionID(attempt_->Offer.SessionID);
  }
  if (!core_.api()) return Fail(kErrNoServer);
  // Replaces the window's end only for this call; deadline_ keeps its value for a later adoption.
  if (timeout > Clock::Duration::zero()) deadline = DeadlineAfter(core_.clock().Now(), timeout);

  std::string code;
  RETURN_IF_ERROR(PollLinkBox(ctx, attempt, deadline, hello_box, [&](ByteView hello) -> Status {
    // Exclusive, since accepting the hello changes the attempt that AdoptDeviceLink reads under a
    // shared lock. The attempt is compared again because the lock was free during the request.
    std::unique_lock lock(mu_);
    const auto current = attempt.lock();
    if (!current || current != attempt_) return Fail(kErrNoLinkInProgress);
    auto accepted = current->AcceptHello(hello);
    if (!accepted) return Fail(Wrap("解开链接第一段失败", accepted.error()));
    code = std::move(*accepted);
    return Ok();
  }));
  return code;
}

Result<SecretBytes> DeviceLink::AwaitLinkPayload(const Context& ctx,
                                                 const std::weak_ptr<e2ee::LinkAttempt>& attempt,
                                                 Clock::TimePoint deadline, const ID16& main_box) {
  SecretBytes payload;
  RETURN_IF_ERROR(PollLinkBox(ctx, attempt, deadline, main_box, [&](ByteView sealed) -> Status {
    std::shared_lock lock(mu_);
    const auto current = attempt.lock();
    if (!current || current != attempt_) return Fail(kErrNoLinkInProgress);
    auto opened = e2ee::OpenLinkPayload(sealed, *current);
    if (!opened) {
      if (opened.error().Is(e2ee::kErrLinkEphemeralMismatch)) return Fail(kErrLinkMismatch);
      return Fail(Wrap("解开授权材料失败", opened.error()));
    }
    payload = std::move(opened->payload);
    return Ok();
  }));
  return payload;
}

// Until the identity is published, a failure keeps attempt_ and any cached payload_, so the call
// can be repeated. After that both are gone, and a repeat answers kErrNoLinkInProgress.
Result<int64_t> DeviceLink::AdoptDeviceLink(const Context& ctx) {
  std::weak_ptr<e2ee::LinkAttempt> attempt;
  SecretBytes payload;
  Clock::TimePoint deadline;
  bool hello_accepted = false;
  ID16 main_box;
  {
    std::shared_lock lock(mu_);
    if (!attempt_) return Fail(kErrNoLinkInProgress);
    if (core_.Identity()) return Fail(kErrAccountPresent);
    attempt = attempt_;
    payload = payload_;
    deadline = deadline_;
    hello_accepted = attempt_->HelloAccepted();
    main_box = attempt_->Offer.SessionID;
  }

  // A cached payload skips the hello check and the relay altogether.
  if (payload.empty()) {
    if (!hello_accepted) return Fail(kErrLinkNotAuthorized);
    if (!core_.api()) return Fail(kErrNoServer);
    ASSIGN_OR_RETURN(payload, AwaitLinkPayload(ctx, attempt, deadline, main_box));
    std::unique_lock lock(mu_);
    // An attempt dropped during the wait must not leave its payload behind for the next one. The
    // adoption then stops at the same comparison below.
    if (attempt_ && attempt_ == attempt.lock()) payload_ = payload;
  }

  ASSIGN_OR_RETURN(LinkPayload fields, ParseLinkPayload(payload));
  // Wipes this copy only; payload_ stays for a retry.
  payload.Clear();
  IdentityPtr id;
  {
    std::shared_lock lock(mu_);
    const auto current = attempt.lock();
    if (!current || current != attempt_) return Fail(kErrNoLinkInProgress);
    ASSIGN_OR_RETURN(Identity built, IdentityFromLinkPayload(fields, *current));
    id = std::make_shared<const Identity>(std::move(built));
  }

  // The cached path has not checked api(), so it may be null here.
  const std::string base_url = core_.api() ? core_.api()->BaseURL() : std::string();
  const std::string granted = NormalizeServerURL(fields.server_url);
  // An empty address counts as not given. A differing one is only logged; base_url is what gets
  // saved.
  if (!granted.empty() && granted != NormalizeServerURL(base_url)) {
    log::Warn("授权材料里的服务器地址与本机核心不一致，按本机地址继续",
              {{"payload", fields.server_url}, {"core", base_url}});
  }

  Account& account = owner_.account();
  if (Status st = account.PrepareIdentityInstall(ctx, id->UserID, id->ADK); !st) {
    return Fail(Wrap("隔离旧账号数据", st.error()));
  }
  // Keys go in before the account row, so a failed key save never leaves a new row without its
  // keys.
  if (Status st = id->Persist(core_.keys()); !st) return Fail(Wrap("保存私钥", st.error()));
  const store::Account row{id->UserID, id->Username, id->DeviceID, base_url,
                           core_.clock().NowUnixMillis()};
  if (Status st = core_.store().account().SaveAccount(ctx, row); !st) {
    return Fail(Wrap("保存账号记录", st.error()));
  }

  {
    // Publishing and dropping the attempt share one lock section, so the check at the start of
    // AdoptDeviceLink sees either a pending attempt or the installed account, not a mixture.
    std::unique_lock lock(mu_);
    core_.PublishIdentity(id);
    attempt_.reset();
    payload_.Clear();
  }

  if (Status st = core_.store().messages().RepairSelfSyncDirections(ctx, id->UserID, id->DeviceID);
      !st) {
    log::Warn("修复跨设备自发消息方向失败", {{"err", st.error()}});
  }
  // A failed login undoes nothing: the identity stays published and stored, and the history step
  // is not reached.
  RETURN_IF_ERROR(account.Login(ctx));
  log::Info(
      "设备链接完成",
      {{"userID", fields.user_id}, {"username", fields.username}, {"deviceID", id->DeviceID}});

  if (!fields.history) return 0;
  return ImportLinkedHistory(ctx, fields);
}

void DeviceLink::CancelDeviceLink() {
  std::unique_lock lock(mu_);
  attempt_.reset();
  payload_.Clear();
  // A running wait has its own copy of the deadline; what ends it is the attempt check.
  deadline_ = {};
}

// Needs payload.history to be set. A failed download or import still answers 0, because the
// account already works; the notice is what distinguishes it from an empty history.
Result<int64_t> DeviceLink::ImportLinkedHistory(const Context& ctx, const LinkPayload& payload) {
  auto stats = DownloadHistory(ctx, owner_, *payload.history);
  if (!stats) {
    log::Error("历史包导入失败，账号已可用但老记录没过来", {{"err", stats.error()}});
    // A full queue gives up its oldest event for this one.
    core_.PostEvent(ErrorNotice{"聊天记录没能导入：" + stats.error().Text()});
    return 0;
  }
  log::Info("历史包导入完成",
            {{"messages", stats->messages}, {"skippedLines", stats->skipped_lines}});
  // Runs only after a successful import, and its failure does not change the count.
  if (Status st = owner_.account_sync().ReplayDeferredSyncItems(ctx); !st) {
    log::Warn("重放搁置的同步项失败", {{"err", st.error()}});
  }
  return stats->messages;
}

}  // namespace norvalet::session
