/*
 * Serves three requests over the store: messages around an anchor, a filtered and paged history,
 * and a clear of all histories. Each handler decodes its parameters into a plain struct, checks
 * them, and then makes one store call whose result becomes the reply. A bad parameter therefore
 * ends a request before the store is asked for messages.
 */
#include "core/rpc/handlers_history.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rpc/decode.h"
#include "core/rpc/query_text.h"
#include "core/rpc/handlers_conversations.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kMaxLimit = 500;

// Compared byte for byte, so "ALL" is refused though "all" is taken. A request that omits the
// category leaves the string default-constructed, and that value has to stay in this list.
constexpr std::string_view kCategories[] = {"", "all", "files", "links", "media"};

struct MessagesAroundParams {
  std::string conv_id;
  std::string msg_id;
  std::optional<int64_t> limit;
};
void DecodeFields(FieldReader& r, MessagesAroundParams& p) {
  r("convId", p.conv_id);
  r("msgId", p.msg_id);
  r("limit", p.limit);
}

struct CursorParams {
  // Optional, so that a cursor without a time can be told from one whose time is 0.
  std::optional<int64_t> sent_at;
  std::string msg_id;
};
void DecodeFields(FieldReader& r, CursorParams& p) {
  r("sentAt", p.sent_at);
  r("msgId", p.msg_id);
}

struct ChatHistoryParams {
  std::string conv_id;
  std::string query;
  std::string category;
  std::optional<int64_t> from;
  std::optional<int64_t> until;
  std::optional<CursorParams> before;
  std::optional<int64_t> limit;
};
void DecodeFields(FieldReader& r, ChatHistoryParams& p) {
  r("convId", p.conv_id);
  r("query", p.query);
  r("category", p.category);
  r("from", p.from);
  r("until", p.until);
  r("before", p.before);
  r("limit", p.limit);
}

// Unlike "chat.messages", a small limit is taken at its word: at least one message.
int HistoryLimit(const std::optional<int64_t>& limit) {
  if (!limit) return kDefaultLimit;
  // Compared as 64-bit values before the cast, so a huge limit cannot wrap in int: 501 gives 500,
  // 2 gives 2, and 0 or -3 gives 1.
  if (*limit > kMaxLimit) return kMaxLimit;
  if (*limit < 2) return 1;
  return static_cast<int>(*limit);
}

bool KnownCategory(std::string_view category) {
  for (std::string_view c : kCategories) {
    if (c == category) return true;
  }
  return false;
}

}  // namespace

void RegisterChatHistoryHandlers(Server& server, HostDeps& deps) {
  // The handlers keep a reference to the store, not to deps, so the store must outlive the server.
  store::Store& st = deps.store;

  server.Handle(
      "chat.messagesAround", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
        MessagesAroundParams p;
        RETURN_IF_ERROR(Decode(params, p));
        // The ids are parsed in turn; if both are malformed, the error names convId.
        ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
        ASSIGN_OR_RETURN(ID16 anchor, ParseID(p.msg_id, "msgId"));
        return MessagesReply(
            ctx, st, st.messages().MessagesAround(ctx, conv, anchor, HistoryLimit(p.limit)));
      });
  server.Handle("chat.history", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    ChatHistoryParams p;
    RETURN_IF_ERROR(Decode(params, p));
    RETURN_IF_ERROR(CheckQueryText(p.query, "query"));
    ASSIGN_OR_RETURN(ID16 conv, ParseID(p.conv_id, "convId"));
    if (!KnownCategory(p.category)) return Fail(BadRequest("未知聊天历史分类"));
    std::optional<store::ChatHistoryCursor> cursor;
    // A null or absent cursor starts at the newest message. A given one needs both its time and
    // its id.
    if (p.before) {
      if (!p.before->sent_at) return Fail(BadRequest("分页游标缺少 sentAt"));
      ASSIGN_OR_RETURN(ID16 id, ParseID(p.before->msg_id, "before.msgId"));
      cursor = store::ChatHistoryCursor{*p.before->sent_at, id};
    }
    return MessagesReply(ctx, st,
                         st.messages().ChatHistory(ctx, conv, p.category, p.query, p.from, p.until,
                                                   cursor, HistoryLimit(p.limit)));
  });
  server.Handle("conv.clearAll", [&st](const Context& ctx, const Params&) -> Result<Reply> {
    return OkOrTranslated(st.conversations().ClearAllConversationHistory(ctx));
  });
}

}  // namespace norvalet::rpc
