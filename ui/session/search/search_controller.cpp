/*
 * Serves message search, moments search and chat history as coroutines that send one RPC call over
 * the core link and turn the JSON answer into UI types. install() hands the three methods to the
 * action table, through which the UI reaches them. The methods share only the session context and
 * keep nothing between calls. Each takes a liveness watch before its await and tests it before
 * using the session again.
 */
#include "ui/session/search/search_controller.h"

#include <QJsonArray>
#include <QJsonObject>

#include "ui/app/describe.h"
#include "ui/rpc/core_link.h"

namespace norvalet::ui {

// The lambdas hold a bare `this`, so the controller must outlive every use of these actions. The
// methods take their arguments by value because a coroutine parameter held by reference could
// dangle once the call suspends.
void SearchController::install(AppActions& a) {
  a.searchMessages = [this](const QString& query, std::optional<QString> convId) {
    return searchMessages(query, std::move(convId));
  };
  a.searchMoments = [this](const QString& query) { return searchMoments(query); };
  a.chatHistory = [this](const QString& convId, const ChatHistoryQuery& query) {
    return chatHistory(convId, query);
  };
}

QCoro::Task<std::vector<MessageSearchHit>> SearchController::searchMessages(
    QString query, std::optional<QString> convId) {
  // An empty conversation id counts as none, so it neither narrows the search nor lets a blank
  // query through.
  const bool inConversation = convId && !convId->isEmpty();
  if (query.trimmed().isEmpty() && !inConversation) co_return std::vector<MessageSearchHit>{};
  const Liveness::Watch alive = m_ctx.watch();
  QJsonObject params{{"query", query}};
  if (inConversation) params.insert("convId", *convId);
  std::vector<MessageSearchHit> hits;
  try {
    const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("search.messages"), params);
    // toObject() and toArray() give empty results on a wrong type, so a misshapen answer means no
    // hits rather than an error.
    for (const QJsonValue& item : answer.toObject().value("messages").toArray()) {
      if (!item.isObject()) continue;
      const QJsonObject row = item.toObject();
      MessageSearchHit hit;
      hit.msgId = row.value("msgId").toString();
      hit.convId = row.value("convId").toString();
      hit.body = MessageSearchHit::bodyOrPlaceholder(row.value("body").toString(),
                                                     row.value("kind").toString());
      // The title comes from session state, so after the session has ended the hits are still
      // returned, but untitled.
      if (alive) hit.title = m_ctx.state().conversationDisplayName(hit.convId);
      hits.push_back(std::move(hit));
    }
  } catch (...) {
    if (alive)
      m_ctx.state().showBanner(QStringLiteral("搜索失败：") +
                               describeError(std::current_exception()));
    co_return std::vector<MessageSearchHit>{};
  }
  co_return hits;
}

QCoro::Task<std::vector<MomentPost>> SearchController::searchMoments(QString query) {
  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty()) co_return std::vector<MomentPost>{};
  const Liveness::Watch alive = m_ctx.watch();
  // The trimmed text is what gets sent, unlike in searchMessages, which passes the query on as
  // typed.
  const QJsonObject params{{"query", trimmed}};
  std::vector<MomentPost> posts;
  try {
    const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("search.moments"), params);
    // The name lookup below reads session state while posts are parsed, so an ended session must
    // leave before it.
    if (!alive) co_return posts;
    AppState& state = m_ctx.state();
    const auto names = [&state](const QString& userId) { return state.displayNameOfUser(userId); };
    for (const QJsonValue& item : answer.toObject().value("posts").toArray()) {
      if (item.isObject()) posts.push_back(MomentPost::fromJson(item.toObject(), names));
    }
  } catch (...) {
    if (alive) {
      m_ctx.state().showBanner(QStringLiteral("朋友圈搜索失败：") +
                               describeError(std::current_exception()));
    }
    co_return std::vector<MomentPost>{};
  }
  co_return posts;
}

QCoro::Task<SharedList<MessageSummary>> SearchController::chatHistory(QString convId,
                                                                      ChatHistoryQuery query) {
  const Liveness::Watch alive = m_ctx.watch();
  // Text and category are sent even when empty; the day bounds and the cursor go in only when set,
  // so a first page carries no "before".
  QJsonObject params{{"convId", convId}, {"query", query.query}, {"category", query.category}};
  if (query.from) params.insert("from", *query.from);
  if (query.until) params.insert("until", *query.until);
  if (query.before) {
    params.insert("before",
                  QJsonObject{{"sentAt", query.before->sentAt}, {"msgId", query.before->msgId}});
  }
  std::vector<Shared<MessageSummary>> rows;
  try {
    const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("chat.history"), params);
    if (!alive) co_return makeList<MessageSummary>();
    const SenderNames names = m_ctx.state().senderNames();
    for (const QJsonValue& item : answer.toObject().value("messages").toArray()) {
      if (item.isObject()) rows.push_back(MessageSummary::fromJson(item.toObject(), names));
    }
  } catch (...) {
    if (alive) {
      m_ctx.state().showBanner(QStringLiteral("聊天记录读取失败：") +
                               describeError(std::current_exception()));
    }
    co_return makeList<MessageSummary>();
  }
  co_return makeList(std::move(rows));
}

}  // namespace norvalet::ui
