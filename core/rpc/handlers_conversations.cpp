/*
 * Turns JSON requests about conversations and messages into calls on the store and the results
 * back into JSON replies. A handler that takes parameters decodes them and parses its ids before
 * it changes anything, so a malformed request leaves the store as it was; store failures go back
 * translated. Registration has an order: the sync wrappers take the plain handlers out of the
 * server and put themselves in their place, so the plain ones must be there first. The handlers
 * hold references to the store, the client or the server, and these must live as long as requests
 * can arrive.
 */
#include "core/rpc/handlers_conversations.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/rpc/decode.h"
#include "core/rpc/query_text.h"
#include "core/rpc/records.h"
#include "core/session/account_sync.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

constexpr int64_t kMaxPage = 500;
constexpr int64_t kDefaultMessagesPage = 100;
constexpr int64_t kDefaultSearchPage = 50;

struct ConvIDParams {
  std::string conv_id;
};
// The quoted names here and in the overloads below are the keys that clients send, so renaming a
// member is harmless while changing a string breaks the protocol.
void DecodeFields(FieldReader& r, ConvIDParams& p) { r("convId", p.conv_id); }

// A request without "value" keeps the false set here, so it clears the flag and is not an error.
struct BoolFlagParams {
  std::string conv_id;
  bool value = false;
};
void DecodeFields(FieldReader& r, BoolFlagParams& p) {
  r("convId", p.conv_id);
  r("value", p.value);
}

struct DraftParams {
  std::string conv_id;
  std::string text;
};
void DecodeFields(FieldReader& r, DraftParams& p) {
  r("convId", p.conv_id);
  r("text", p.text);
}

struct MarkReadParams {
  std::string conv_id;
  int64_t up_to_env_id = 0;
};
void DecodeFields(FieldReader& r, MarkReadParams& p) {
  r("convId", p.conv_id);
  r("upToEnvId", p.up_to_env_id);
}

// before and before_msg_id together form a cursor, and before may also stand alone. Zero, or an
// empty string, means not given.
struct MessagesParams {
  std::string conv_id;
  int64_t before = 0;
  std::string before_msg_id;
  int64_t limit = 0;
};
void DecodeFields(FieldReader& r, MessagesParams& p) {
  r("convId", p.conv_id);
  r("before", p.before);
  r("beforeMsgId", p.before_msg_id);
  r("limit", p.limit);
}

struct MsgSearchParams {
  std::string query;
  std::string conv_id;
  int64_t limit = 0;
};
void DecodeFields(FieldReader& r, MsgSearchParams& p) {
  r("query", p.query);
  r("convId", p.conv_id);
  r("limit", p.limit);
}

// The optional tells a missing or null list, which is refused, from an empty one, which is
// accepted and deletes nothing.
struct DeleteMessagesParams {
  std::optional<std::vector<std::string>> msg_ids;
};
void DecodeFields(FieldReader& r, DeleteMessagesParams& p) { r("msgIds", p.msg_ids); }

struct PeerParams {
  std::string peer_user_id;
};
void DecodeFields(FieldReader& r, PeerParams& p) { r("peerUserId", p.peer_user_id); }

// What any of the four wrapped methods may carry.
struct SyncParams {
  // A request names some of these fields and the rest keep their defaults. That is enough, because
  // the SyncField of a method reads just the one field that belongs to it.
  std::string conv_id;
  bool value = false;
  std::string text;
  int64_t up_to_env_id = 0;
};
void DecodeFields(FieldReader& r, SyncParams& p) {
  r("convId", p.conv_id);
  r("value", p.value);
  r("text", p.text);
  r("upToEnvId", p.up_to_env_id);
}

Result<ID16> ParseConvID(const Params& params) {
  ConvIDParams p;
  RETURN_IF_ERROR(Decode(params, p));
  return ParseID(p.conv_id, "convId");
}

// A limit out of range falls back to the default and is not cut to the nearest bound: with a
// fallback of 100, 500 stays 500 but 501, 0 and -1 become 100. Both fallbacks lie within 1 to 500
// too, so callers can narrow the result to int.
int64_t ClampPage(int64_t limit, int64_t fallback) {
  return limit < 1 || limit > kMaxPage ? fallback : limit;
}

using FlagSetter = Status (store::ConversationTable::*)(const Context&, const ID16&, bool);

// One body serves pinning and muting; the table method to call is stored in the handler as a
// member pointer.
Handler SetFlag(store::Store& st, FlagSetter set) {
  return [&st, set](const Context& ctx, const Params& params) -> Result<Reply> {
    BoolFlagParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    return OkOrTranslated((st.conversations().*set)(ctx, conv, p.value));
  };
}

// The one field of a sync record that a wrapped method changes.
using SyncField = void (*)(const SyncParams& p, store::SyncPayload& change);

Handler SyncWrapper(Handler wrapped, SyncField field, SyncStager stage) {
  return [wrapped = std::move(wrapped), field, stage = std::move(stage)](
             const Context& ctx, const Params& params) -> Result<Reply> {
    // The local change comes first. If it fails, its error is returned from here and nothing is
    // staged.
    ASSIGN_OR_RETURN(Reply reply, wrapped(ctx, params));
    SyncParams p;
    // The parameters are decoded a second time because the wrapped handler hands back a reply and
    // not what it parsed.
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    store::SyncPayload change;
    field(p, change);
    // The local change is already stored at this point and is not undone. The caller gets the
    // staging error although this device shows the new value.
    if (Status st = stage(ctx, store::SyncDomain::kConversation, conv, change); !st) {
      return FailTranslated(st.error());
    }
    return reply;
  };
}

}  // namespace

// Takes the store's Result whole, so a handler can pass a query straight in and leave its failure
// to be translated here.
Result<Reply> MessagesReply(const Context& ctx, store::Store& st,
                            const Result<std::vector<store::Message>>& page) {
  if (!page) return FailTranslated(page.error());
  auto list = MessageList(ctx, st, *page);
  if (!list) return FailTranslated(list.error());
  return std::move(*list);
}

void RegisterConversationHandlers(Server& server, HostDeps& deps) {
  // The lambdas capture st by reference, which binds them to the store itself and not to this
  // local name, so they stay valid after the function returns.
  store::Store& st = deps.store;

  server.Handle("conv.list", [&st](const Context& ctx, const Params&) -> Result<Reply> {
    auto convs = st.conversations().Conversations(ctx);
    if (!convs) return FailTranslated(convs.error());
    // Starts as an array so that an account without conversations answers [] and not null.
    Json list = Json::array();
    for (const store::Conversation& conv : *convs) list.push_back(ConvDTO(conv));
    return Json{{"conversations", std::move(list)}};
  });
  server.Handle("conv.get", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ID16 id, ParseConvID(params));
    auto conv = st.conversations().Conversation(ctx, id);
    // Two levels to test: the Result says whether the query worked, the optional inside it whether
    // there is such a conversation.
    if (!conv) return FailTranslated(conv.error());
    if (!*conv) return Fail(NotFound("会话不存在"));
    return ConvDTO(**conv);
  });
  server.Handle("conv.setPinned", SetFlag(st, &store::ConversationTable::SetPinned));
  server.Handle("conv.setMuted", SetFlag(st, &store::ConversationTable::SetMuted));
  server.Handle("chat.saveDraft", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    DraftParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    return OkOrTranslated(st.conversations().SaveDraft(ctx, conv, p.text));
  });
  server.Handle("chat.messages", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    MessagesParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    const int limit = static_cast<int>(ClampPage(p.limit, kDefaultMessagesPage));
    // A time below 1 counts as no cursor, so before 0 gives the newest page.
    const bool before_counts = p.before >= 1;
    if (!p.before_msg_id.empty()) {
      auto cursor_id = ParseID(p.before_msg_id, "beforeMsgId");
      // An id continues a page only together with its time, so a missing time and a malformed id
      // get the same message about the pair.
      if (!cursor_id || !before_counts) {
        return Fail(BadRequest("beforeMsgId 需要有效的消息 ID 和 before 时间"));
      }
      // The pair lets a page end between messages of the same millisecond. With a time alone, as
      // below, the next page skips the rest of that millisecond.
      return MessagesReply(ctx, st,
                           st.messages().MessagesBefore(ctx, conv, {p.before, *cursor_id}, limit));
    }
    const std::optional<int64_t> before =
        before_counts ? std::optional<int64_t>(p.before) : std::nullopt;
    return MessagesReply(ctx, st, st.messages().Messages(ctx, conv, before, limit));
  });
  server.Handle("chat.markRead", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    MarkReadParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    return OkOrTranslated(st.conversations().MarkRead(ctx, conv, p.up_to_env_id));
  });
  server.Handle("chat.clearHistory",
                [&st](const Context& ctx, const Params& params) -> Result<Reply> {
                  ASSIGN_OR_RETURN(ID16 conv, ParseConvID(params));
                  return OkOrTranslated(st.conversations().ClearConversationHistory(ctx, conv));
                });
  server.Handle("chat.deleteMessages",
                [&st, &server](const Context& ctx, const Params& params) -> Result<Reply> {
                  DeleteMessagesParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  if (!p.msg_ids) return Fail(BadRequest("缺少 msgIds"));
                  std::vector<ID16> ids;
                  // A set, so deleting many messages of one conversation announces it once.
                  std::set<ID16> touched;
                  for (const std::string& text : *p.msg_ids) {
                    ASSIGN_OR_RETURN(ID16 id, ParseID(text, "msgIds"));
                    // The conversation has to be looked up before the deletion, since afterwards
                    // the message no longer tells where it belonged. An unknown id adds no
                    // conversation but is still passed on for deletion, and is no error.
                    auto msg = st.messages().Message(ctx, id);
                    if (!msg) return FailTranslated(msg.error());
                    if (*msg) touched.insert((*msg)->conv_id);
                    ids.push_back(id);
                  }
                  // The deletion waits until the whole list has been parsed, so one malformed id
                  // at the end keeps the earlier ones from being deleted.
                  if (Status deleted = st.messages().DeleteMessages(ctx, ids); !deleted) {
                    return FailTranslated(deleted.error());
                  }
                  // Announced after the deletion, so that a listener who reads again on the event
                  // finds the messages gone.
                  for (const ID16& conv : touched) {
                    server.EmitChanged("message", Hex(conv));
                    server.EmitChanged("conversation", Hex(conv));
                  }
                  return OkReply();
                });
  server.Handle(
      "search.messages", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
        MsgSearchParams p;
        RETURN_IF_ERROR(Decode(params, p));
        // Refuses an unfit query with a clear message before it gets to the search engine.
        RETURN_IF_ERROR(CheckQueryText(p.query, "query"));
        const int limit = static_cast<int>(ClampPage(p.limit, kDefaultSearchPage));
        std::optional<ID16> conv;
        // Without a convId the search covers all conversations, and conv stays empty to say so.
        if (!p.conv_id.empty()) {
          ASSIGN_OR_RETURN(conv, ParseID(p.conv_id, "convId"));
        }
        return MessagesReply(ctx, st, st.messages().SearchMessagesIn(ctx, conv, p.query, limit));
      });
}

void RegisterPeerConversationHandler(Server& server, HostDeps& deps) {
  session::Client& c = deps.client;
  server.Handle("conv.ensurePeer", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    PeerParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 peer, ParseID(p.peer_user_id, "peerUserId"));
    auto ensured = c.directory().EnsurePeerConversation(ctx, peer);
    if (!ensured) return FailTranslated(ensured.error());
    // Has to follow the step above, because synced state for a conversation this device did not
    // have yet is waiting for it to exist. If the replay fails, the request fails but the
    // conversation stays.
    if (Status st = c.account_sync().ReplayDeferredSyncItems(ctx); !st) {
      return FailTranslated(st.error());
    }
    // Read back, so the answer carries what the replay changed.
    auto conv = c.Store().conversations().Conversation(ctx, ensured->conv_id);
    if (!conv) return FailTranslated(conv.error());
    if (!*conv) return Fail(NotFound("会话不存在"));
    return ConvDTO(**conv);
  });
}

// Call this once per server: a second call would wrap the wrappers and stage every change twice.
void RegisterConversationSyncHandlers(Server& server, HostDeps&, SyncStager stage) {
  struct Wrapped {
    const char* method;
    SyncField field;
  };
  const Wrapped wrapped[] = {
      {"conv.setPinned", [](const SyncParams& p, store::SyncPayload& c) { c.pinned = p.value; }},
      {"conv.setMuted", [](const SyncParams& p, store::SyncPayload& c) { c.muted = p.value; }},
      // An empty draft is staged as an empty text: that is what clears it elsewhere.
      {"chat.saveDraft", [](const SyncParams& p, store::SyncPayload& c) { c.draft = p.text; }},
      {"chat.markRead",
       [](const SyncParams& p, store::SyncPayload& c) { c.read_watermark = p.up_to_env_id; }},
  };
  for (const Wrapped& w : wrapped) {
    std::optional<Handler> plain = server.Lookup(w.method);
    if (!plain) {
      log::Error("rpc: 请先注册会话处理器再接入账号同步", {{"method", w.method}});
      std::abort();
    }
    // stage is copied into each wrapper and not moved, since the next round of the loop needs it
    // again.
    server.Replace(w.method, SyncWrapper(std::move(*plain), w.field, stage));
  }
}

}  // namespace norvalet::rpc
