#include "core/rpc/forwarder.h"

#include <thread>

#include "core/rpc/host.h"
#include "core/session/client.h"

namespace norvalet::rpc {
namespace {

using session::EventKind;

// The body kind of a call signal as the user interface names it; "" for anything else.
std::string_view CallKindName(std::string_view body_kind) {
  if (body_kind == payload::kKindCallAnswer) return "answer";
  if (body_kind == payload::kKindCallHangup) return "hangup";
  if (body_kind == payload::kKindCallInvite) return "invite";
  if (body_kind == payload::kKindCallRinging) return "ringing";
  if (body_kind == payload::kKindCallNegotiate) return "negotiate";
  if (body_kind == payload::kKindCallCandidates) return "candidates";
  return "";
}

Json CallSignalPayload(const session::CallSignal& s) {
  Json p = {
      {"kind", CallKindName(s.Kind)},    {"callId", s.CallID},
      {"peerUserId", Hex(s.PeerUserID)}, {"senderDeviceId", Hex(s.SenderDeviceID)},
      {"fromSelf", s.FromSelf},          {"sentAt", s.SentAt},
      {"messageId", Hex(s.MessageID)},
  };
  if (!s.Cands.empty()) {
    Json cands = Json::array();
    for (const payload::CallCandidate& c : s.Cands) {
      Json one = {{"c", c.c}, {"idx", c.idx}};
      if (c.mid) one["mid"] = *c.mid;
      cands.push_back(std::move(one));
    }
    p["cands"] = std::move(cands);
  }
  if (!s.SDPType.empty()) p["sdpType"] = s.SDPType;
  if (s.Seq != 0) p["seq"] = s.Seq;
  if (!s.SDP.empty()) p["sdp"] = s.SDP;
  if (s.ExpiresAt != 0) p["expiresAt"] = s.ExpiresAt;
  if (!s.Reason.empty()) p["reason"] = s.Reason;
  if (!s.ToDevice.empty()) p["toDevice"] = s.ToDevice;
  return p;
}

// Pop answers what is queued even once ctx has ended, so the end is tested on every round.
template <class T, class F>
void Drain(const Context& ctx, BoundedQueue<T>& queue, F emit) {
  while (!ctx.Done()) {
    std::optional<T> item = queue.Pop(ctx);
    if (!item) return;
    emit(*item);
  }
}

}  // namespace

std::string_view ConnStateName(int state) {
  switch (state) {
    case 0:
      return "idle";
    case 1:
      return "connecting";
    case 2:
      return "connected";
    case 3:
      return "waitingToReconnect";
    case 4:
      return "stopped";
  }
  return "unknown";
}

std::string_view EventNameFor(EventKind kind) {
  switch (kind) {
    case EventKind::kConnState:
      return "conn.state";
    case EventKind::kMessageReceived:
      return "message.received";
    case EventKind::kMessageAccepted:
      return "message.accepted";
    case EventKind::kIdentityChanged:
      return "identity.changed";
    case EventKind::kGhostRejected:
      return "ghost.rejected";
    case EventKind::kTyping:
      return "typing";
    case EventKind::kError:
      return "error";
    case EventKind::kSessionRevoked:
      return "session.revoked";
    case EventKind::kCallSignal:
      return "call.signal";
    case EventKind::kUpgradeRequired:
      return "client.upgradeRequired";
  }
  return "error";
}

Json EventPayloadFor(const session::Event& e) {
  switch (e.Kind) {
    case EventKind::kConnState:
      return {{"state", ConnStateName(e.ConnState)}, {"attempt", e.Attempt}};
    case EventKind::kMessageReceived:
      return {{"conversationId", Hex(e.ConversationID)},
              {"messageId", Hex(e.MessageID)},
              {"outgoing", e.Outgoing}};
    case EventKind::kMessageAccepted:
      return {{"messageId", Hex(e.MessageID)}, {"envId", e.EnvID}};
    case EventKind::kIdentityChanged:
      return {{"userId", Hex(e.UserID)}};
    case EventKind::kGhostRejected:
      return {{"userId", Hex(e.UserID)}, {"count", e.Count}};
    case EventKind::kTyping:
      return {{"conversationId", Hex(e.ConversationID)},
              {"userId", Hex(e.UserID)},
              {"active", e.Active}};
    case EventKind::kSessionRevoked:
    case EventKind::kUpgradeRequired:
      return Json::object();
    case EventKind::kCallSignal:
      return e.CallSignal ? CallSignalPayload(*e.CallSignal) : Json::object();
    case EventKind::kError:
      break;
  }
  return {{"message", e.Message}};
}

void ForwardEvents(const Context& ctx, Server& server, BoundedQueue<session::Event>& events,
                   BoundedQueue<session::TableChange>& changes) {
  // Whichever side stops first (a closed queue) takes the other with it.
  auto [fwd_ctx, stop] = WithCancel(ctx);
  std::thread change_side([&, fwd_ctx = fwd_ctx, stop = stop] {
    Drain(fwd_ctx, changes,
          [&](const session::TableChange& c) { server.EmitChanged(c.Table, c.Scope); });
    stop();
  });
  Drain(fwd_ctx, events,
        [&](const session::Event& e) { server.Emit(EventNameFor(e.Kind), EventPayloadFor(e)); });
  stop();
  change_side.join();
}

void ForwardEvents(const Context& ctx, Server& server, session::Client& client) {
  ForwardEvents(ctx, server, client.Events(), client.Changes());
}

}  // namespace norvalet::rpc
