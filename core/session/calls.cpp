// The signalling of one-to-one voice calls, end-to-end encrypted like any message. The core
// keeps no call state: it checks what arrives just enough to drop nonsense and hands the rest to
// the user interface, which runs the call. Only the final call record is stored.
#include "core/session/calls.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/e2ee/ids.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/connection.h"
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

// Push texts are user-visible. The invitation text goes with SendCallInvite, the missed-call text
// only with a call log whose outcome is "missed".
constexpr std::string_view kInvitePushText = "邀请你语音通话";
constexpr std::string_view kMissedPushText = "未接来电";
constexpr std::string_view kOutcomeMissed = "missed";
// Largest seq that ApplyCallSignal passes on: 2147483647 is posted, 2147483648 is dropped.
// SendCallNegotiate doesn't apply this limit.
constexpr int64_t kMaxReceivedSeq = std::numeric_limits<int32_t>::max();

// An epoch extension marks a group message only if its value is non-empty. With an empty value the
// search goes on, and the header may still count as direct.
bool IsGroupMessage(const wire::Header& header) {
  for (const wire::TLV& ext : header.Ext) {
    if (ext.Type == wire::kExtGroupEpoch && !ext.Value.empty()) return true;
  }
  return false;
}

// The match is exact and case-sensitive, so "pranswer", "Offer" and an empty type are all refused,
// both when sending and when receiving.
bool ValidSDPType(std::string_view type) { return type == "offer" || type == "answer"; }

// Copies both views into the payload, so it doesn't depend on the caller's buffers. Fields of the
// particular kind keep their defaults until the sender fills them in.
payload::Payload CallBody(std::string_view kind, std::string_view call_id) {
  payload::Payload body;
  body.t = std::string(kind);
  body.call_id = std::string(call_id);
  return body;
}

// The reply as received; absent keys stay empty, a key of the wrong type is refused.
Result<session::TurnCredentials> DecodeTurnCredentials(ByteView raw) {
  // The final false turns off exceptions: malformed input gives a discarded value instead, which
  // has to be tested before anything else is read from j.
  nlohmann::json j = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, false);
  if (j.is_discarded()) return Fail(Error("回复不是 JSON"));
  if (!j.is_object()) return Fail(Error("回复不是 JSON 对象"));
  session::TurnCredentials out;
  // An explicit null counts as a missing key. The returned pointer leads into j, so it must not
  // outlive it.
  auto present = [&](const char* key) -> const nlohmann::json* {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  };
  auto text = [&](const char* key, std::string& into) -> Status {
    const nlohmann::json* v = present(key);
    if (!v) return Ok();
    if (!v->is_string()) return Fail(Error(fmt::format("{} 不是字符串", key)));
    into = v->get<std::string>();
    return Ok();
  };
  // One entry that isn't a string refuses the whole reply; the URLs read before it are not
  // returned.
  if (const nlohmann::json* urls = present("urls")) {
    if (!urls->is_array()) return Fail(Error("urls 不是数组"));
    for (const auto& u : *urls) {
      if (!u.is_string()) return Fail(Error("urls 里有非字符串"));
      out.urls.push_back(u.get<std::string>());
    }
  }
  RETURN_IF_ERROR(text("username", out.username));
  RETURN_IF_ERROR(text("credential", out.credential));
  // Without a ttl the default 0 stays. A string or a fraction such as 1.5 is refused, not
  // converted.
  if (const nlohmann::json* ttl = present("ttl")) {
    if (ttl->is_number_integer()) {
      out.ttl = ttl->get<int64_t>();
    } else if (ttl->is_number_unsigned() &&
               ttl->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out.ttl = static_cast<int64_t>(ttl->get<uint64_t>());
    } else {
      return Fail(Error("ttl 不是整数"));
    }
  }
  return out;
}

}  // namespace

Calls::Calls(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

// A failed request keeps its own error, and only a reply that can't be decoded gets the prefix
// added below. That lets a caller tell an unreachable service from a malformed answer.
Result<session::TurnCredentials> Calls::TurnCredentials(const Context& ctx) {
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  if (!core_.api()) return Fail(kErrNoServer);
  ASSIGN_OR_RETURN(transport::RawReply reply,
                   core_.api()->RawRequest(ctx, "GET", "/v1/turn/credentials",
                                           transport::JsonBody{}, transport::Query{}, true));
  auto creds = DecodeTurnCredentials(reply.body);
  if (!creds) return Fail(Wrap("解析 TURN 凭据", creds.error()));
  return creds;
}

// Common last step of all the senders here. push and voip are separate choices: an invitation sets
// both, a missed-call log only push, the other signals neither. The returned ID is that of the
// message, which SendCallLog passes on and the other senders discard.
Result<ID16> Calls::SendCall(const Context& ctx, const payload::Payload& body, bool push, bool voip,
                             std::string_view push_text, const ID16& peer) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  // If the peer's devices can't be determined, the call ends here and nothing has been handed to
  // Deliver.
  ASSIGN_OR_RETURN(auto targets, owner_.sender().EncryptionTargets(ctx, peer));
  DeliverRequest req;
  req.payload = body;
  // Derived from the two user IDs, own ID first. ApplyCallSignal repeats the same derivation to
  // check what it receives, so the two must stay in step.
  req.conv_id = e2ee::ConversationID(id->UserID, peer);
  req.peer_user_id = peer;
  req.devices = std::move(targets);
  req.msg_class = wire::kClassNormal;
  req.push = push;
  req.push_text = std::string(push_text);
  req.voip = voip;
  return owner_.sender().Deliver(ctx, std::move(req));
}

Status Calls::SendCallInvite(const Context& ctx, const ID16& peer, std::string_view call_id,
                             std::string_view sdp, int64_t expires_at_ms) {
  // An invitation is never queued: ringing a phone minutes late would be worse than failing.
  auto conn = owner_.connection().Current();
  // There may be no connection object at all, so the null test has to come before the state is
  // read.
  if (!conn || conn->State() != transport::ConnState::kConnected)
    return Fail(kErrInviteNeedsConnection);
  payload::Payload body = CallBody(payload::kKindCallInvite, call_id);
  body.sdp = std::string(sdp);
  // An absolute time in Unix milliseconds, not a duration. It isn't checked here; the receiving
  // side compares it with its own clock.
  body.expires_at = expires_at_ms;
  RETURN_IF_ERROR(SendCall(ctx, body, true, true, kInvitePushText, peer));
  return Ok();
}

// Unlike an invitation, a hangup doesn't require an established connection. The reason and the
// target device are passed on as given.
Status Calls::SendCallHangup(const Context& ctx, const ID16& peer, std::string_view call_id,
                             std::string_view reason, std::string_view to_device) {
  payload::Payload body = CallBody(payload::kKindCallHangup, call_id);
  body.reason = std::string(reason);
  body.to_device = std::string(to_device);
  RETURN_IF_ERROR(SendCall(ctx, body, false, false, {}, peer));
  return Ok();
}

Status Calls::SendCallCandidates(const Context& ctx, const ID16& peer, std::string_view call_id,
                                 const std::vector<payload::CallCandidate>& cands) {
  // The list is cut before it is filtered, so a message may carry fewer candidates than the limit
  // but never more. An error ends the loop, though earlier batches have already been delivered. An
  // empty list sends nothing and succeeds.
  for (size_t start = 0; start < cands.size(); start += payload::kMaxCallCandidates) {
    size_t end = std::min(cands.size(), start + payload::kMaxCallCandidates);
    std::vector<payload::CallCandidate> batch(cands.begin() + static_cast<ptrdiff_t>(start),
                                              cands.begin() + static_cast<ptrdiff_t>(end));
    std::vector<payload::CallCandidate> valid = payload::ValidCallCandidates(batch);
    // Skips only this batch, since later ones may still hold valid candidates.
    if (valid.empty()) continue;
    payload::Payload body = CallBody(payload::kKindCallCandidates, call_id);
    body.cands = std::move(valid);
    RETURN_IF_ERROR(SendCall(ctx, body, false, false, {}, peer));
  }
  return Ok();
}

Status Calls::SendCallNegotiate(const Context& ctx, const ID16& peer, std::string_view call_id,
                                std::string_view sdp, std::string_view sdp_type, int64_t seq) {
  // Refused before SendCall, so a bad negotiation leaves nothing queued. A seq of 0 is refused
  // like a negative one.
  if (sdp.empty() || !ValidSDPType(sdp_type) || seq <= 0) return Fail(kErrBadNegotiate);
  payload::Payload body = CallBody(payload::kKindCallNegotiate, call_id);
  body.sdp = std::string(sdp);
  body.sdp_type = std::string(sdp_type);
  body.seq = seq;
  RETURN_IF_ERROR(SendCall(ctx, body, false, false, {}, peer));
  return Ok();
}

Result<ID16> Calls::SendCallLog(const Context& ctx, const ID16& peer, std::string_view call_id,
                                std::string_view outcome, int64_t duration_sec) {
  payload::Payload body = CallBody(payload::kKindCallLog, call_id);
  body.outcome = std::string(outcome);
  body.duration_sec = duration_sec;
  bool missed = outcome == kOutcomeMissed;
  // Only the exact text "missed" asks for a push; "Missed" is logged without one. The outcome
  // itself isn't validated.
  return SendCall(ctx, body, missed, false, missed ? kMissedPushText : std::string_view{}, peer);
}

// Dropped signals return Ok just like posted ones, so the status doesn't tell whether an event was
// posted. The checks run from the cheapest, the header alone, to those specific to a kind.
Status Calls::ApplyCallSignal(const Context& ctx, const wire::Header& header,
                              const payload::Payload& body) {
  if (IsGroupMessage(header)) return Ok();
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  // The sender may be this user's own other device, so the peer can't simply be taken from the
  // sender ID. Without a match the signal is dropped.
  std::optional<ID16> peer =
      owner_.directory().ResolveDirectPeer(ctx, header.ConversationID, header.SenderUserID);
  if (!peer) return Ok();
  // The header's conversation must be the one derived from this user and the resolved peer;
  // otherwise a signal could be shown under the wrong contact.
  if (header.ConversationID != e2ee::ConversationID(id->UserID, *peer)) return Ok();

  // The initializers must follow the order in which CallSignal declares its fields. seq starts at
  // 0 and is set only for a negotiation, once the optional value has been checked.
  CallSignal signal{
      .kind = body.t,
      .call_id = body.call_id,
      .sdp = body.sdp,
      .cands = body.cands,
      .sdp_type = body.sdp_type,
      .seq = 0,
      .expires_at = body.expires_at,
      .reason = body.reason,
      .to_device = body.to_device,
      .peer_user_id = *peer,
      .sender_device_id = header.SenderDeviceID,
      .from_self = header.SenderUserID == id->UserID,
      .sent_at = header.SentAtMillis,
      .msg_id = header.MessageID,
  };
  if (body.t == payload::kKindCallInvite) {
    // An invitation that expires exactly now is already too late: now is dropped, now + 1 is
    // posted.
    if (body.expires_at <= core_.clock().NowUnixMillis()) return Ok();
  } else if (body.t == payload::kKindCallNegotiate) {
    // Senders accept any positive seq; the range kept here is what receivers act on.
    if (body.sdp.empty() || !ValidSDPType(body.sdp_type) || !body.seq || *body.seq < 1 ||
        *body.seq > kMaxReceivedSeq)
      return Ok();
    signal.seq = *body.seq;
  } else if (body.t == payload::kKindCallCandidates) {
    // Replaces the unfiltered copy made above. One bad candidate doesn't cost the others: of three
    // with one invalid, two are passed on.
    signal.cands = payload::ValidCallCandidates(body.cands);
    if (signal.cands.empty()) return Ok();
  }
  // Kinds without a branch above, such as a hangup or ringing, arrive here with no check of their
  // own fields.
  core_.PostEvent(std::move(signal));
  return Ok();
}

}  // namespace norvalet::session
