/*
 * Translates favorites between the core's JSON and the UI's types and runs the calls behind the
 * favorite actions. The install step binds the actions: edits go through a wrapper that reports
 * their failure to the caller, while the list load, the single read and the search show a banner
 * themselves. A successful edit is followed by a fresh load of the whole list, so the state is
 * filled from the core's answer and not patched locally. Each coroutine watches whether the
 * session still lives before it touches the state after a wait.
 */
#include "ui/session/favorites/favorites_controller.h"

#include <QJsonArray>
#include <QSet>
#include <chrono>

#include "ui/app/describe.h"
#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

// Comes in an otherwise successful answer to "favorite.add", so it leads to a banner and not to a
// failed action.
constexpr auto kQuotaWarning = "favorite_quota_full";

// Keeps a missing text apart from an empty one: an absent, null or non-text member gives nothing,
// while "" gives an empty text.
std::optional<QString> presentText(const QJsonObject& row, const char* key) {
  const QJsonValue value = row.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// One favorite row. The list keeps its tags as they came; single rows and search hits keep only
// the text members.
FavoriteSummary favoriteFromJson(const QJsonObject& row, bool textTagsOnly) {
  FavoriteSummary favorite;
  favorite.favId = row.value("favId").toString();
  favorite.title = row.value("title").toString();
  favorite.kind = row.value("kind").toString();
  favorite.body = row.value("body").toString();
  favorite.sourceSenderId = row.value("sourceSenderId").toString();
  favorite.createdAt = row.value("createdAt").toInteger(0);
  favorite.blobId = row.value("blobId").toString();
  favorite.localPath = presentText(row, "localPath");
  // JSON numbers are all of the double type in Qt, whole ones included. Without a number the size
  // keeps its default.
  if (row.value("sizeBytes").isDouble()) favorite.sizeBytes = row.value("sizeBytes").toInteger();
  // For the tags ["a", 3, "b"] the strict form gives a and b; the other gives a, an empty text and
  // b, because a number converts to an empty text.
  for (const QJsonValue& tag : row.value("tags").toArray()) {
    if (tag.isString() || !textTagsOnly) favorite.tags << tag.toString();
  }
  return favorite;
}

std::vector<FavoriteSummary> favoriteRows(const QJsonValue& answer) {
  std::vector<FavoriteSummary> rows;
  for (const QJsonValue& item : answer.toObject().value("favorites").toArray()) {
    if (item.isObject()) rows.push_back(favoriteFromJson(item.toObject(), true));
  }
  return rows;
}

// Stands in for the body of a message without text, so that the favorite still says what it is. An
// unknown kind gets the general label, and an empty text message stays empty.
QString placeholderBody(const MessageSummary& message, const MessageAttachment* attachment) {
  const QString& kind = message.kind;
  if (kind == QLatin1String("file")) {
    const QString name = attachment && attachment->name ? *attachment->name : QString();
    // Without a name the label would end in a space, which the loop removes: "[文件] " becomes
    // "[文件]". Spaces at the end of a name go the same way.
    QString body = QStringLiteral("[文件] ") + name;
    while (body.endsWith(QLatin1Char(' '))) body.chop(1);
    return body;
  }
  if (kind == QLatin1String("text")) return QString();
  if (kind == QLatin1String("callLog")) return QStringLiteral("[语音通话]");
  if (kind == QLatin1String("image")) return QStringLiteral("[图片]");
  if (kind == QLatin1String("video")) return QStringLiteral("[视频]");
  if (kind == QLatin1String("voice")) return QStringLiteral("[语音]");
  return QStringLiteral("[消息]");
}

}  // namespace

QJsonObject favoriteParamsOf(const MessageSummary& message, const std::optional<QString>& convId,
                             const QString& senderName, const QString& conversationName) {
  // Borrowed from the message, which outlives this call. Further attachments are not saved.
  const MessageAttachment* attachment =
      message.attachments.empty() ? nullptr : message.attachments.front().get();
  static const QStringList kKeptKinds{"image", "video", "file", "voice"};
  QJsonObject params;
  // Kinds outside the list are saved as text. A call record thus becomes a text favorite whose
  // body is the call label.
  params["kind"] = kKeptKinds.contains(message.kind) ? message.kind : QStringLiteral("text");
  params["title"] = attachment && attachment->name
                        ? *attachment->name
                        : senderName + QStringLiteral(" · ") + conversationName;
  params["body"] = message.body.isEmpty() ? placeholderBody(message, attachment) : message.body;
  params["sourceMsgId"] = message.msgId;
  // Optional members are left out altogether and not sent as null, here and for the local path.
  if (convId) params["sourceConvId"] = *convId;
  params["sourceSenderId"] = message.senderUserId;
  params["sourceSentAt"] = qint64(
      std::chrono::floor<std::chrono::milliseconds>(message.sentAt.time_since_epoch()).count());
  if (attachment) {
    params["blobId"] = attachment->blobId;
    if (attachment->localPath) params["localPath"] = *attachment->localPath;
    params["sizeBytes"] = attachment->size;
  }
  return params;
}

QStringList cleanFavoriteTags(const QStringList& tags) {
  QStringList out;
  QSet<QString> seen;
  for (const QString& tag : tags) {
    const QString trimmed = tag.trimmed();
    // Compared after trimming, so " 工作 " and "工作" count as one tag. Case still matters.
    if (trimmed.isEmpty() || seen.contains(trimmed)) continue;
    seen.insert(trimmed);
    out << trimmed;
  }
  return out;
}

// The lambdas hold a bare pointer to this controller, so it must live as long as the actions can
// be called.
void FavoritesController::install(AppActions& actions) {
  AppActions& a = actions;
  a.addFavorite = [this](const QString& msgId) { return report(addFavorite(msgId)); };
  a.removeFavorite = [this](const QString& favId) { return report(removeFavorite(favId)); };
  a.loadFavorites = [this](std::optional<QString> kind) { return loadFavorites(std::move(kind)); };
  a.getFavorite = [this](const QString& favId) { return getFavorite(favId); };
  a.setFavoriteTags = [this](const QString& favId, const QStringList& tags) {
    return report(setTags(favId, tags));
  };
  a.createFavoriteNote = [this](const QString& title, const QString& body) {
    return report(createNote(title, body));
  };
  a.searchFavorites = [this](const QString& query) { return search(query); };
}

void FavoritesController::signedOut() {
  // Raised before the list is emptied, so a load still under way cannot fill it again after
  // sign-out.
  m_listGeneration.advance();
  m_ctx.state().favorites().setFavorites(makeList<FavoriteSummary>());
}

void FavoritesController::requestFavorites() {
  m_ctx.refresh().request(QStringLiteral("favorites"),
                          [this] { return loadFavorites(std::nullopt); });
}

// Starting a load makes every earlier one stale, whatever its kind, so two quick filter changes
// end with the later choice even if its answer comes first.
QCoro::Task<void> FavoritesController::loadFavorites(std::optional<QString> kind) {
  m_listGeneration.advance();
  const Generation::Guard generation = m_listGeneration.guard();
  const Liveness::Watch alive = m_ctx.watch();
  QJsonObject params;
  if (kind) params["kind"] = *kind;
  QJsonValue answer;
  try {
    answer = co_await m_ctx.link().call(QStringLiteral("favorite.list"), params);
  } catch (const RpcException& error) {
    // The list on display is left as it was when the load fails.
    if (alive) m_ctx.state().showBanner(QStringLiteral("收藏加载失败：") + error.error().msg);
    co_return;
  }
  // The watch comes first, because the generation only tells whether a newer load has started.
  if (!alive || !generation.holds()) co_return;
  std::vector<Shared<FavoriteSummary>> rows;
  for (const QJsonValue& item : answer.toObject().value("favorites").toArray()) {
    if (item.isObject()) {
      rows.push_back(std::make_shared<FavoriteSummary>(favoriteFromJson(item.toObject(), false)));
    }
  }
  m_ctx.state().favorites().setFavorites(makeList(std::move(rows)));
}

QCoro::Task<void> FavoritesController::addFavorite(QString msgId) {
  AppState& state = m_ctx.state();
  Shared<MessageSummary> message;
  for (const auto& row : *state.chat().messages()) {
    if (row->msgId == msgId) message = row;
  }
  // Only messages in the loaded window can be saved, since the parameters are built from the shown
  // message. The refusal reaches the user as the action's error text.
  if (!message) throw ActionRefused(QStringLiteral("这条消息已经不在当前会话里了。"));
  const std::optional<QString> convId = state.chat().selectedConversationId();
  const QJsonObject params =
      favoriteParamsOf(*message, convId, state.displayNameOfUser(message->senderUserId),
                       convId ? state.conversationDisplayName(*convId) : QString());
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("favorite.add"), params);
  if (!alive) co_return;
  co_await loadFavorites(std::nullopt);
  // Tested again because the reload was another wait. The warning is shown after it, so it is not
  // covered by a banner of a failed reload.
  if (alive && answer.toObject().value("warning").toString() == QLatin1String(kQuotaWarning)) {
    m_ctx.state().showBanner(QStringLiteral("收藏空间已满（500 MB），这条收藏只保存在本机"));
  }
}

QCoro::Task<void> FavoritesController::createNote(QString title, QString body) {
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonObject params{{"kind", "text"},
                           {"title", title.isNull() ? QJsonValue() : QJsonValue(title)},
                           {"body", body}};
  co_await m_ctx.link().call(QStringLiteral("favorite.add"), params);
  if (alive) co_await loadFavorites(std::nullopt);
}

QCoro::Task<std::optional<FavoriteSummary>> FavoritesController::getFavorite(QString favId) {
  const Liveness::Watch alive = m_ctx.watch();
  try {
    const QJsonObject params{{"favId", favId}};
    const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("favorite.get"), params);
    // Needs no watch: the result goes only to the caller and nothing of the session is touched.
    co_return favoriteFromJson(answer.toObject(), true);
  } catch (...) {
    if (alive) {
      m_ctx.state().showBanner(QStringLiteral("收藏读取失败：") +
                               describeError(std::current_exception()));
    }
    co_return std::nullopt;
  }
}

// The arguments are taken by value because the coroutine goes on after its caller's variables may
// be gone. A list that cleans down to nothing is sent as an empty array.
QCoro::Task<void> FavoritesController::setTags(QString favId, QStringList tags) {
  const Liveness::Watch alive = m_ctx.watch();
  QJsonArray cleaned;
  for (const QString& tag : cleanFavoriteTags(tags)) cleaned.append(tag);
  const QJsonObject params{{"favId", favId}, {"tags", cleaned}};
  co_await m_ctx.link().call(QStringLiteral("favorite.setTags"), params);
  if (alive) co_await loadFavorites(std::nullopt);
}

QCoro::Task<void> FavoritesController::removeFavorite(QString favId) {
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonObject params{{"favId", favId}};
  co_await m_ctx.link().call(QStringLiteral("favorite.remove"), params);
  if (alive) co_await loadFavorites(std::nullopt);
}

QCoro::Task<std::vector<FavoriteSummary>> FavoritesController::search(QString query) {
  const QString trimmed = query.trimmed();
  // A blank query is answered here with no hits and without a call to the core.
  if (trimmed.isEmpty()) co_return std::vector<FavoriteSummary>();
  const Liveness::Watch alive = m_ctx.watch();
  try {
    const QJsonObject params{{"query", trimmed}};
    const QJsonValue answer =
        co_await m_ctx.link().call(QStringLiteral("search.favorites"), params);
    co_return favoriteRows(answer);
  } catch (...) {
    if (alive) {
      m_ctx.state().showBanner(QStringLiteral("收藏搜索失败：") +
                               describeError(std::current_exception()));
    }
    co_return std::vector<FavoriteSummary>();
  }
}

}  // namespace norvalet::ui
