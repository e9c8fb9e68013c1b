// Recalling one's own recent message and the typing notice. Both travel as control bodies
// through the one send pipeline; read marks never leave the account (account sync carries them).
#include "core/session/recall.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/base/test_switch.h"
#include "core/e2ee/ids.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/errors.h"
#include "core/session/groups.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

// Upper end of the recall window: RecallWindow hands it to ShortenedForTests, so a test value can
// only make the window shorter.
constexpr std::chrono::milliseconds kRecallWindow{120'000};

// Shared by the direct and the group recall. The target travels as hex text, which ApplyRecall
// turns back into the 16-byte ID.
payload::Payload RecallBody(const ID16& msg_id) {
  payload::Payload body;
  body.t = payload::kKindRecall;
  body.target = HexEncode(msg_id);
  return body;
}

// Eight hex digits, enough to tell two IDs apart in a log line without writing either in full.
std::string First4(const ID16& id) { return HexEncode(ByteView(id).first(4)); }

}  // namespace

Clock::Duration RecallWindow(const char* switch_value) {
  return ShortenedForTests(switch_value, kRecallWindow);
}

// The first rule that fails decides the error: a received message is "not own" even when it is
// also too old, and a recalled one is "again" whatever its age. Time counts only for sent or
// delivered messages.
Status CheckRecallable(const store::Message& message, int64_t now_ms, Clock::Duration window) {
  const int64_t window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(window).count();
  if (!message.outgoing) return Fail(MessageMarks::kErrRecallNotOwn);
  if (message.recalled) return Fail(MessageMarks::kErrRecallAgain);
  if (message.state == store::MessageState::kSent ||
      message.state == store::MessageState::kDelivered) {
    // Unsigned difference: a sent_at written by another device may be any number.
    bool inside = message.sent_at <= now_ms &&
                  static_cast<uint64_t>(now_ms) - static_cast<uint64_t>(message.sent_at) <=
                      static_cast<uint64_t>(window_ms);
    // With a window of 120000 and now_ms 1000000, a sent_at of 880000 still passes (difference
    // exactly 120000) and 879999 does not. A sent_at of 1000001 lies in the future, fails the
    // first comparison and is also refused as too late.
    if (!inside) {
      return Fail(Error::Make(fmt::format("session: 超过 {:.0f} 秒的消息不能撤回",
                                          static_cast<double>(window_ms) / 1000),
                              &MessageMarks::kErrRecallTooLate, {}));
    }
    return Ok();
  }
  // Every state other than sent or delivered ends here, whatever the message's age.
  return Fail(MessageMarks::kErrRecallNotSent);
}

// The switch is read once, here; changing the environment later does not alter the window of an
// existing object.
MessageMarks::MessageMarks(SessionCore& core, Client& owner)
    : core_(core), owner_(owner), recall_window_(RecallWindow(std::getenv(kRecallWindowSwitch))) {}

// All checks come before the send, so a refused recall leaves nothing sent and nothing changed in
// the store.
Status MessageMarks::Recall(const Context& ctx, const ID16& msg_id, const ID16& peer) {
  ASSIGN_OR_RETURN(auto message, core_.store().messages().Message(ctx, msg_id));
  if (!message) return Fail(kErrMessageMissing);
  RETURN_IF_ERROR(CheckRecallable(*message, core_.clock().NowUnixMillis(), recall_window_));
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);

  ID16 conv_id = e2ee::ConversationID(id->UserID, peer);
  // The recall goes to the peer named here, so it must be that peer's conversation; otherwise
  // the message would be cleared here while its real recipients keep it.
  if (message->conv_id != conv_id) return Fail(kErrRecallNotInConversation);

  ASSIGN_OR_RETURN(auto targets, owner_.sender().EncryptionTargets(ctx, peer));
  DeliverRequest req;
  req.payload = RecallBody(msg_id);
  req.conv_id = conv_id;
  req.peer_user_id = peer;
  req.devices = std::move(targets);
  req.msg_class = wire::kClassNormal;
  RETURN_IF_ERROR(owner_.sender().Deliver(ctx, std::move(req)));

  // Marked only after Deliver succeeded. A failed send returns above with the message unmarked, so
  // the recall can be tried again while the window is open.
  RETURN_IF_ERROR(core_.store().messages().MarkRecalled(ctx, msg_id));
  core_.NotifyChanged("message", HexEncode(conv_id));
  core_.NotifyChanged("conversation");
  return Ok();
}

// The caller names the conversation, so it is compared with the stored one before the recall rules
// run. As in Recall, the local mark follows a successful send.
Status MessageMarks::RecallGroup(const Context& ctx, const ID16& conv_id, const ID16& msg_id) {
  ASSIGN_OR_RETURN(auto message, core_.store().messages().Message(ctx, msg_id));
  if (!message) return Fail(kErrMessageMissing);
  if (message->conv_id != conv_id) return Fail(kErrRecallNotInGroup);
  RETURN_IF_ERROR(CheckRecallable(*message, core_.clock().NowUnixMillis(), recall_window_));

  RETURN_IF_ERROR(
      owner_.groups().SendToGroupPrepared(ctx, RecallBody(msg_id), false, std::nullopt, conv_id));

  RETURN_IF_ERROR(core_.store().messages().MarkRecalled(ctx, msg_id));
  core_.NotifyChanged("message", HexEncode(conv_id));
  core_.NotifyChanged("conversation");
  return Ok();
}

// A message that can't be applied is dropped with Ok; only a failing store call comes back as an
// error.
Status MessageMarks::ApplyRecall(const Context& ctx, const wire::Header& header,
                                 const payload::Payload& body) {
  auto target = HexDecodeFixed<16>(body.target, HexCase::kEither);
  if (!target) {
    log::Warn("撤回消息里的目标 ID 非法", {{"target", body.target}});
    return Ok();
  }
  ASSIGN_OR_RETURN(auto message, core_.store().messages().Message(ctx, *target));
  // A recall that overtakes its message is not kept: the message shows when it comes.
  if (!message) return Ok();

  // Only the author of the stored message may recall it. Without this comparison, anyone able to
  // send a recall naming its ID could clear it here.
  if (header.SenderUserID != message->sender_user_id) {
    log::Error("拒绝越权撤回", {{"claimed", First4(header.SenderUserID)},
                                {"actual", First4(message->sender_user_id)}});
    return Ok();
  }
  RETURN_IF_ERROR(core_.store().messages().MarkRecalled(ctx, *target));
  core_.NotifyChanged("message", HexEncode(header.ConversationID));
  core_.NotifyChanged("conversation");
  return Ok();
}

// A notice to oneself, or one without a connection, ends with Ok and sends nothing; a missing
// identity is an error.
Status MessageMarks::SendTyping(const Context& ctx, bool active, const ID16& peer) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (peer == id->UserID) return Ok();
  // Typing notices are never queued: without a connection there is nothing to tell.
  if (!owner_.connection().Current()) return Ok();

  payload::Payload body;
  body.t = payload::kKindTyping;
  body.active = active;
  // Microseconds on the clock, so a later notice carries a higher number as long as the clock does
  // not step back: 1.5 s after the epoch gives 1500000.
  body.seq =
      std::chrono::duration_cast<std::chrono::microseconds>(core_.clock().Now().time_since_epoch())
          .count();

  ID16 conv_id = e2ee::ConversationID(id->UserID, peer);
  ASSIGN_OR_RETURN(auto targets, owner_.sender().EncryptionTargets(ctx, peer));
  DeliverRequest req;
  req.payload = std::move(body);
  req.conv_id = conv_id;
  req.peer_user_id = peer;
  req.devices = std::move(targets);
  // Recall uses the normal class; this one marks the notice as transient.
  req.msg_class = wire::kClassTransient;
  RETURN_IF_ERROR(owner_.sender().Deliver(ctx, std::move(req)));
  return Ok();
}

}  // namespace norvalet::session
