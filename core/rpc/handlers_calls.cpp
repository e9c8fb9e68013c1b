/*
 * Turns signalling requests for calls into sends on the session's call object, and the results
 * into replies. A request is first decoded into one shared parameter record with its peer and call
 * id checked; the handler then checks the fields its own method needs, and the first check to fail
 * gives the answer, so nothing is sent for a refused request. The handlers keep no call state.
 * They hold a reference to the session client, which must outlive their use.
 */
#include "core/rpc/handlers_calls.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/payload/payload.h"
#include "core/rpc/decode.h"
#include "core/session/calls.h"
#include "core/session/client.h"

namespace norvalet::rpc {
namespace {

struct CandidateParams {
  std::string c;
  // Optional so that a candidate without a mid is passed on without one, not with an empty text.
  std::optional<std::string> mid;
  int64_t idx = 0;
};
void DecodeFields(FieldReader& r, CandidateParams& p) {
  r("c", p.c);
  r("mid", p.mid);
  r("idx", p.idx);
}

// One record for every signalling method. For the optional members absent and null both mean
// missing, while a given 0 or empty list counts as given.
struct CallParams {
  std::string peer_user_id;
  std::string call_id;
  std::string sdp;
  std::optional<std::vector<CandidateParams>> cands;
  std::string sdp_type;
  // Optional because a missing seq and a seq of 0 are refused with different messages.
  std::optional<int64_t> seq;
  std::optional<int64_t> expires_at;
  std::string reason;
  std::string to_device;
  std::string outcome;
  std::optional<int64_t> duration_sec;
};
void DecodeFields(FieldReader& r, CallParams& p) {
  r("peerUserId", p.peer_user_id);
  r("callId", p.call_id);
  r("sdp", p.sdp);
  r("cands", p.cands);
  r("sdpType", p.sdp_type);
  r("seq", p.seq);
  r("expiresAt", p.expires_at);
  r("reason", p.reason);
  r("toDevice", p.to_device);
  r("outcome", p.outcome);
  r("durationSec", p.duration_sec);
}

struct ParsedCall {
  CallParams p;
  ID16 peer{};
};

// The checks shared by the signalling methods, in a fixed order: the shape of the parameters, then
// the peer id, then the call id. A request with a bad peerUserId and an empty callId is therefore
// answered with the complaint about peerUserId.
Result<ParsedCall> ParseCallParams(const Params& params) {
  ParsedCall out;
  RETURN_IF_ERROR(Decode(params, out.p));
  ASSIGN_OR_RETURN(out.peer, ParseID(out.p.peer_user_id, "peerUserId"));
  if (out.p.call_id.empty()) return Fail(BadRequest("callId 不能为空"));
  return out;
}

// Has no value type of its own, so handlers can return it directly where a Result<Reply> is
// expected.
std::unexpected<Error> Missing(std::string_view key) {
  return Fail(BadRequest(std::string(key) + " 不能为空"));
}

// Signals answer an empty object.
Result<Reply> SignalReply(const Status& sent) {
  if (!sent) return FailTranslated(sent.error());
  return Json::object();
}

// Sets the kind and the call id alone. What else a kind carries is added by the caller: an answer
// gets its sdp, while ringing goes out as built here.
payload::Payload CallBody(std::string_view kind, const CallParams& p) {
  payload::Payload body;
  body.t = std::string(kind);
  body.call_id = p.call_id;
  return body;
}

// SendCall yields an id, which signals do not report. This drops it and keeps the error, giving
// the Status that SignalReply takes.
Status Sent(const Result<ID16>& sent) {
  if (!sent) return Fail(sent.error());
  return Ok();
}

}  // namespace

void RegisterCallHandlers(Server& server, HostDeps& deps) {
  session::Client& c = deps.client;

  server.Handle("call.invite", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ParsedCall call, ParseCallParams(params));
    if (call.p.sdp.empty()) return Missing("sdp");
    // Must come before the dereference below. A given 0 passes, and whether the invitation has run
    // out is not judged here.
    if (!call.p.expires_at) return Missing("expiresAt");
    return SignalReply(
        c.calls().SendCallInvite(ctx, call.peer, call.p.call_id, call.p.sdp, *call.p.expires_at));
  });
  server.Handle("call.answer", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ParsedCall call, ParseCallParams(params));
    if (call.p.sdp.empty()) return Missing("sdp");
    payload::Payload body = CallBody(payload::kKindCallAnswer, call.p);
    body.sdp = call.p.sdp;
    return SignalReply(Sent(c.calls().SendCall(ctx, body, false, false, {}, call.peer)));
  });
  server.Handle("call.hangup", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ParsedCall call, ParseCallParams(params));
    if (call.p.reason.empty()) return Missing("reason");
    // Checked for its form only; the peer gets the text as written.
    if (!call.p.to_device.empty()) RETURN_IF_ERROR(ParseID(call.p.to_device, "toDevice"));
    return SignalReply(
        c.calls().SendCallHangup(ctx, call.peer, call.p.call_id, call.p.reason, call.p.to_device));
  });
  server.Handle("call.ringing", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ParsedCall call, ParseCallParams(params));
    payload::Payload body = CallBody(payload::kKindCallRinging, call.p);
    return SignalReply(Sent(c.calls().SendCall(ctx, body, false, false, {}, call.peer)));
  });
  server.Handle("call.candidates", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ParsedCall call, ParseCallParams(params));
    // Refuses a missing list but not an empty one, which goes on to the session and is answered
    // like any other signal.
    if (!call.p.cands) return Missing("cands");
    std::vector<payload::CallCandidate> cands;
    cands.reserve(call.p.cands->size());
    for (const CandidateParams& cand : *call.p.cands) {
      cands.push_back(payload::CallCandidate{.c = cand.c, .mid = cand.mid, .idx = cand.idx});
    }
    return SignalReply(c.calls().SendCallCandidates(ctx, call.peer, call.p.call_id, cands));
  });
  server.Handle("call.negotiate", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ParsedCall call, ParseCallParams(params));
    if (call.p.sdp.empty()) return Missing("sdp");
    if (call.p.sdp_type.empty()) return Missing("sdpType");
    if (!call.p.seq) return Missing("seq");
    // An exact comparison, so "Offer" is refused. It runs after the presence checks: a wrong
    // sdpType with no seq is answered with the missing seq.
    if (call.p.sdp_type != "offer" && call.p.sdp_type != "answer") {
      return Fail(BadRequest("sdpType 必须为 offer 或 answer"));
    }
    // The lowest value let through is 1.
    if (*call.p.seq <= 0) return Fail(BadRequest("seq 必须为正整数"));
    return SignalReply(c.calls().SendCallNegotiate(ctx, call.peer, call.p.call_id, call.p.sdp,
                                                   call.p.sdp_type, *call.p.seq));
  });
  server.Handle("call.log", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ParsedCall call, ParseCallParams(params));
    if (call.p.outcome.empty()) return Missing("outcome");
    // A duration of 0 is valid, as for a missed call; an absent one is refused.
    if (!call.p.duration_sec) return Missing("durationSec");
    auto id =
        c.calls().SendCallLog(ctx, call.peer, call.p.call_id, call.p.outcome, *call.p.duration_sec);
    // SignalReply does not fit here, since the answer carries the id of the stored message.
    if (!id) return FailTranslated(id.error());
    return Json{{"messageId", Hex(*id)}};
  });
  server.Handle("call.iceServers", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    auto creds = c.calls().TurnCredentials(ctx);
    if (!creds) return FailTranslated(creds.error());
    // The session keeps no difference between a reply without urls and one with an empty
    // list; both are answered as a reply without urls is.
    Json urls = creds->urls.empty() ? Json(nullptr) : Json(creds->urls);
    return Json{{"urls", std::move(urls)},
                {"username", creds->username},
                {"credential", creds->credential},
                {"ttl", creds->ttl}};
  });
}

}  // namespace norvalet::rpc
