/*
 * Maps JSON requests about texts, recalls, typing and peer refresh onto the session client. A
 * handler decodes its parameters into a struct through that struct's DecodeFields, checks ids with
 * ParseID, calls the session and turns the result into a reply. The order of the checks is part of
 * the behaviour, since the first failure is the one the caller sees. Handlers registered with
 * Handle return their reply, while the staging and transmitting ones pass theirs to an Answer,
 * which may happen after they have returned.
 */
#include "core/rpc/handlers_messages.h"

#include <optional>
#include <string>
#include <vector>

#include "core/payload/payload.h"
#include "core/rpc/decode.h"
#include "core/rpc/id_params.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/recall.h"
#include "core/session/send.h"
#include "core/session/staged.h"

namespace norvalet::rpc {
namespace {

// The ids stay text here because "chat.sendText" passes them on unparsed, while "chat.stageText"
// puts them through ParseID first.
struct QuoteParams {
  std::string msg_id;
  std::string sender_user_id;
  std::string preview;
};
void DecodeFields(FieldReader& r, QuoteParams& p) {
  r("msgId", p.msg_id);
  r("senderUserId", p.sender_user_id);
  r("preview", p.preview);
}

struct SendTextParams {
  std::string peer_user_id;
  std::string text;
  std::optional<QuoteParams> quote;
  std::vector<std::string> mentions;
};
void DecodeFields(FieldReader& r, SendTextParams& p) {
  r("peerUserId", p.peer_user_id);
  r("text", p.text);
  r("quote", p.quote);
  r("mentions", p.mentions);
}

struct StageTextParams {
  std::string conv_id;
  std::string text;
  std::optional<QuoteParams> quote;
  std::vector<std::string> mentions;
};
void DecodeFields(FieldReader& r, StageTextParams& p) {
  r("convId", p.conv_id);
  r("text", p.text);
  r("quote", p.quote);
  r("mentions", p.mentions);
}

struct RecallParams {
  std::string msg_id;
  std::string peer_user_id;
};
void DecodeFields(FieldReader& r, RecallParams& p) {
  r("msgId", p.msg_id);
  r("peerUserId", p.peer_user_id);
}

struct TypingParams {
  std::string peer_user_id;
  // Needs its initial value: a request without the key decodes without error and then asks for
  // false.
  bool active = false;
};
void DecodeFields(FieldReader& r, TypingParams& p) {
  r("peerUserId", p.peer_user_id);
  r("active", p.active);
}

// The body's quote record from the texts as the client wrote them.
std::optional<payload::Quote> BodyQuote(const std::optional<QuoteParams>& q) {
  if (!q) return std::nullopt;
  return payload::Quote{.mid = q->msg_id, .sender_uid = q->sender_user_id, .preview = q->preview};
}

// The checks of a staged text's options: the quote's two ids, then every mention, in order.
// Answers the quote record; the mentions go on as the client wrote them.
Result<std::optional<payload::Quote>> StageTextOptions(const std::optional<QuoteParams>& quote,
                                                       const std::vector<std::string>& mentions) {
  if (quote) {
    // With msgId "short" and senderUserId "xyz" the error names quote.msgId, as the first failing
    // check returns.
    RETURN_IF_ERROR(ParseID(quote->msg_id, "quote.msgId"));
    RETURN_IF_ERROR(ParseID(quote->sender_user_id, "quote.senderUserId"));
  }
  // Only the error matters; the parsed ids are dropped. One bad mention refuses the whole text.
  RETURN_IF_ERROR(ParseIDs(mentions, "mentions"));
  return BodyQuote(quote);
}

// Takes the whole Result so that the direct send and the staging callback can both hand over their
// outcome unexamined.
Result<Reply> MsgIDReply(const Result<ID16>& id) {
  if (!id) return FailTranslated(id.error());
  return Json{{"msgId", Hex(*id)}};
}

}  // namespace

void RegisterMessageHandlers(Server& server, HostDeps& deps) {
  // The lambdas capture the client itself through this reference, so they outlive this function
  // but must not outlive the client.
  session::Client& c = deps.client;

  server.Handle("chat.sendText", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    SendTextParams p;
    RETURN_IF_ERROR(Decode(params, p));
    // Comes before the id check, the reverse of "chat.stageText": a bad id with an empty text is
    // reported here as the empty text.
    if (p.text.empty()) return Fail(BadRequest("消息内容不能为空"));
    ASSIGN_OR_RETURN(ID16 peer, ParseID(p.peer_user_id, "peerUserId"));
    return MsgIDReply(c.sender().SendTextWith(ctx, peer, p.text, BodyQuote(p.quote), p.mentions));
  });
  // The two steps of a text from the user interface give their worker back while their write
  // waits for its commit, so that a burst of texts shares a commit instead of queueing behind
  // the workers; each is answered once its commit is durable (and, for the send, once its
  // envelope is handed to the connection).
  server.HandleDeferred("chat.stageText", [&c](const Context& ctx, const Params& params,
                                               Answer answer) {
    StageTextParams p;
    // Called on the spot. The checking macros return a Result, which the deferred handler cannot
    // do, so they run in this inner lambda and the outcome is answered below.
    auto checked = [&]() -> Result<std::pair<ID16, std::optional<payload::Quote>>> {
      RETURN_IF_ERROR(Decode(params, p));
      ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
      if (p.text.empty()) return Fail(BadRequest("消息内容不能为空"));
      ASSIGN_OR_RETURN(std::optional<payload::Quote> quote, StageTextOptions(p.quote, p.mentions));
      return std::pair{conv, std::move(quote)};
    }();
    if (!checked) return answer(Fail(checked.error()));
    // The callback holds its own copy of answer, because it can run after this handler has
    // returned.
    c.staged().StageTextDeferred(ctx, checked->first, p.text, checked->second, p.mentions,
                                 [answer](Result<ID16> staged) { answer(MsgIDReply(staged)); });
  });
  server.HandleDeferred(
      "chat.transmit", [&c](const Context& ctx, const Params& params, Answer answer) {
        MsgIDParams p;
        if (Status st = Decode(params, p); !st) return answer(Fail(st.error()));
        auto msg = ParseID(p.msg_id, "msgId");
        if (!msg) return answer(Fail(msg.error()));
        // The Status carries no id, so the parsed one is captured by value for the reply. An
        // upper-case msgId therefore comes back in Hex's own spelling.
        c.staged().TransmitStagedTextDeferred(ctx, *msg, [answer, id = *msg](Status st) {
          if (!st) return answer(FailTranslated(st.error()));
          answer(Json{{"msgId", Hex(id)}});
        });
      });
  server.Handle("chat.recall", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    RecallParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 msg, ParseID(p.msg_id, "msgId"));
    ASSIGN_OR_RETURN(ID16 peer, ParseID(p.peer_user_id, "peerUserId"));
    return OkOrTranslated(c.marks().Recall(ctx, msg, peer));
  });
  server.Handle("chat.sendTyping", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    TypingParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 peer, ParseID(p.peer_user_id, "peerUserId"));
    return OkOrTranslated(c.marks().SendTyping(ctx, p.active, peer));
  });
  server.Handle("contact.refreshPeer",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  UserIDParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  ASSIGN_OR_RETURN(ID16 user, ParseID(p.user_id, "userId"));
                  auto peer = c.directory().RefreshPeer(ctx, user);
                  if (!peer) return FailTranslated(peer.error());
                  // The name and id come from the refreshed directory entry, and "devices" is the
                  // length of its list: two devices answer 2.
                  return Json{{"userId", Hex(peer->UserID)},
                              {"username", peer->Username},
                              {"devices", peer->Devices.size()}};
                });
}

}  // namespace norvalet::rpc
