/*
 * Turns session events and table changes into frames written through the Server. ForwardEvents
 * runs two Drain loops, one per queue: changes on a thread of its own, events on the calling
 * thread, so the call blocks until both have ended. Each loop waits for output room, pops one item
 * and emits it; an event gets its name from EventNameFor and its payload from EventPayloadFor. The
 * loops share one cancellable context, through which the end of either ends the other.
 */
#include "core/rpc/forwarder.h"

#include <thread>
#include <variant>

#include "core/rpc/host.h"
#include "core/session/client.h"
#include "core/transport/websocket.h"

namespace norvalet::rpc {
namespace {

// The visitor of one lambda per event kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas listed in the braces.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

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
  // These seven keys are written for every signal, even when kind comes out as "" for a body kind
  // that CallKindName does not know.
  Json p = {
      {"kind", CallKindName(s.kind)},      {"callId", s.call_id},
      {"peerUserId", Hex(s.peer_user_id)}, {"senderDeviceId", Hex(s.sender_device_id)},
      {"fromSelf", s.from_self},           {"sentAt", s.sent_at},
      {"messageId", Hex(s.msg_id)},
  };
  // From here on a key appears only when its field holds something. An empty text, an empty list
  // or a zero therefore looks to the reader like a field that was never set: a seq of 0 gives no
  // "seq" key.
  if (!s.cands.empty()) {
    Json cands = Json::array();
    for (const payload::CallCandidate& c : s.cands) {
      Json one = {{"c", c.c}, {"idx", c.idx}};
      // mid is optional and is dereferenced only when present; an empty but present mid is still
      // written.
      if (c.mid) one["mid"] = *c.mid;
      cands.push_back(std::move(one));
    }
    p["cands"] = std::move(cands);
  }
  if (!s.sdp_type.empty()) p["sdpType"] = s.sdp_type;
  if (s.seq != 0) p["seq"] = s.seq;
  if (!s.sdp.empty()) p["sdp"] = s.sdp;
  if (s.expires_at != 0) p["expiresAt"] = s.expires_at;
  if (!s.reason.empty()) p["reason"] = s.reason;
  if (!s.to_device.empty()) p["toDevice"] = s.to_device;
  return p;
}

// Pop answers what is queued even once ctx has ended, so the end is tested on every round. While
// the client does not read, the events wait in the session's queue (which drops what it cannot
// hold) instead of growing the output without bound.
template <class T, class F>
void Drain(const Context& ctx, Server& server, BoundedQueue<T>& queue, F emit) {
  while (!ctx.Done()) {
    // Waiting comes before Pop, so that an item is taken out of the queue only once there is room
    // to write it. In the other order, an item already popped would be held here during the wait,
    // outside the queue.
    server.AwaitOutputRoom(ctx);
    std::optional<T> item = queue.Pop(ctx);
    // No item means there is nothing more to come, because the queue was closed or ctx ended; the
    // caller then stops the other loop.
    if (!item) return;
    emit(*item);
  }
}

}  // namespace

std::string_view EventNameFor(const session::Event& event) {
  // There is no catch-all lambda, so a new event kind does not compile until it gets a name here
  // and a payload in EventPayloadFor.
  return std::visit(Overloaded{
                        [](const session::ConnStateChanged&) { return "conn.state"; },
                        [](const session::MessageReceived&) { return "message.received"; },
                        [](const session::MessageAccepted&) { return "message.accepted"; },
                        [](const session::IdentityChanged&) { return "identity.changed"; },
                        [](const session::GhostRejected&) { return "ghost.rejected"; },
                        [](const session::TypingNotice&) { return "typing"; },
                        [](const session::ErrorNotice&) { return "error"; },
                        [](const session::SessionRevoked&) { return "session.revoked"; },
                        [](const session::CallSignal&) { return "call.signal"; },
                        [](const session::UpgradeRequired&) { return "client.upgradeRequired"; },
                    },
                    event);
}

Json EventPayloadFor(const session::Event& event) {
  // std::visit needs one return type from all the lambdas, hence the explicit Json on those that
  // return a braced list.
  return std::visit(Overloaded{
                        [](const session::ConnStateChanged& e) -> Json {
                          Json p = {{"state", transport::String(e.state)}, {"attempt", e.attempt}};
                          // Said only when it holds: readers that know no reason see none.
                          if (e.tls_failed) p["reason"] = "tls";
                          return p;
                        },
                        [](const session::MessageReceived& e) -> Json {
                          // sender_user_id is not passed on; the reader gets only the two
                          // identifiers and the direction.
                          return {{"conversationId", Hex(e.conv_id)},
                                  {"messageId", Hex(e.msg_id)},
                                  {"outgoing", e.outgoing}};
                        },
                        [](const session::MessageAccepted& e) -> Json {
                          return {{"messageId", Hex(e.msg_id)}, {"envId", e.env_id}};
                        },
                        [](const session::IdentityChanged& e) -> Json {
                          return {{"userId", Hex(e.user_id)}};
                        },
                        [](const session::GhostRejected& e) -> Json {
                          return {{"userId", Hex(e.user_id)}, {"count", e.count}};
                        },
                        [](const session::TypingNotice& e) -> Json {
                          // The device that is typing is left out: notices from two devices of one
                          // user look the same here.
                          return {{"conversationId", Hex(e.conv_id)},
                                  {"userId", Hex(e.user_id)},
                                  {"active", e.active}};
                        },
                        [](const session::ErrorNotice& e) -> Json {
                          return {{"message", e.message}};
                        },
                        [](const session::SessionRevoked&) { return Json::object(); },
                        [](const session::CallSignal& e) { return CallSignalPayload(e); },
                        [](const session::UpgradeRequired&) { return Json::object(); },
                    },
                    event);
}

void ForwardEvents(const Context& ctx, Server& server, BoundedQueue<session::Event>& events,
                   BoundedQueue<session::TableChange>& changes) {
  // Whichever side stops first (a closed queue) takes the other with it.
  auto [fwd_ctx, stop] = WithCancel(ctx);
  // The thread keeps its own copies of the context and the stop function. Server and queues are
  // captured by reference, which holds because the join below comes before this function returns.
  std::thread change_side([&, fwd_ctx = fwd_ctx, stop = stop] {
    Drain(fwd_ctx, server, changes,
          [&](const session::TableChange& c) { server.EmitChanged(c.table, c.scope); });
    // Reached when changes is closed or the context has ended. Cancelling fwd_ctx wakes the events
    // loop, which would otherwise go on waiting on a queue that may stay open.
    stop();
  });
  Drain(fwd_ctx, server, events,
        [&](const session::Event& e) { server.Emit(EventNameFor(e), EventPayloadFor(e)); });
  stop();
  // Must follow stop(), or it could wait for a loop that nobody has told to end. Leaving without
  // the join would destroy a joinable std::thread, which terminates the process.
  change_side.join();
}

// Uses the client's own queues, so the client has to outlive the call.
void ForwardEvents(const Context& ctx, Server& server, session::Client& client) {
  ForwardEvents(ctx, server, client.Events(), client.Changes());
}

}  // namespace norvalet::rpc
