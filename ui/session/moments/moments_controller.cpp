/*
 * Runs the moments feed, its reminder and its activity list for the signed-in account. Changes
 * such as likes, comments, deletions and posts go to the core first, and the feed is then read
 * again by loadMoments instead of being edited in place. Whole-feed reloads are arbitrated by a
 * feed generation, while page loads share the single slot m_pageLoad. Coroutines take a liveness
 * watch, and those that could mix accounts compare the user before and after an await. Failures
 * end up as banners, as returned text or in silence, depending on the action.
 */
#include "ui/session/moments/moments_controller.h"

#include <QJsonArray>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <exception>

#include "ui/app/describe.h"
#include "ui/app/json_fields.h"
#include "ui/rpc/core_link.h"

namespace norvalet::ui {
namespace {

// The refusal text in publish spells out the same number, so the two have to change together.
constexpr int kMaxImages = 9;

// Rounds down, also before the epoch: 1500.7 ms gives 1500 and -1.5 ms gives -2, where a plain
// cast would give -1.
qint64 millisOf(TimePoint time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Relies on the feed being sorted newest first, as mergeMomentPages leaves it; the last post is
// then the oldest.
std::optional<qint64> oldestTime(const SharedList<MomentPost>& feed) {
  if (feed->empty()) return std::nullopt;
  return millisOf(feed->back()->createdAt);
}

// To be called inside a catch handler, where the current exception is set. Callers keep the text
// in a QString whose null state means that nothing failed.
QString currentFailure() { return describeError(std::current_exception()); }

}  // namespace

std::vector<Shared<MomentPost>> mergeMomentPages(std::vector<Shared<MomentPost>> posts) {
  std::vector<Shared<MomentPost>> kept;
  QSet<QString> seen;
  // Walking backwards lets the last copy of a post win: [A old, B, A new] keeps A new and B.
  // Callers therefore append the fresher page behind the older posts.
  for (auto it = posts.rbegin(); it != posts.rend(); ++it) {
    if (seen.contains((*it)->postId)) continue;
    seen.insert((*it)->postId);
    kept.push_back(*it);
  }
  // Newest first, with the ID deciding between equal times. Without that second key std::sort
  // could order such posts differently from one merge to the next.
  std::sort(kept.begin(), kept.end(), [](const Shared<MomentPost>& a, const Shared<MomentPost>& b) {
    if (a->createdAt != b->createdAt) return a->createdAt > b->createdAt;
    return a->postId > b->postId;
  });
  return kept;
}

// Answers nullopt for one reason only, too many images: 9 pass, 10 do not.
std::optional<QJsonObject> momentPublishParams(const QString& text, const QStringList& imagePaths,
                                               const MomentAudience* audience,
                                               const std::optional<QString>& linkURL) {
  if (imagePaths.size() > kMaxImages) return std::nullopt;
  QJsonObject params;
  // A post with neither words nor images uses its link as text, or an empty string without a link.
  // As soon as there is an image, the text is sent as typed, even if blank.
  params["text"] =
      text.trimmed().isEmpty() && imagePaths.isEmpty() ? linkURL.value_or(QString()) : text;
  if (!imagePaths.isEmpty()) params["imagePaths"] = QJsonArray::fromStringList(imagePaths);
  // A null audience leaves the field out, whereas an audience without users sends an empty array.
  // The two are different requests.
  if (audience) params["audience"] = QJsonArray::fromStringList(audience->userIds);
  if (linkURL && !linkURL->isEmpty()) params["linkURL"] = *linkURL;
  return params;
}

void MomentsController::install(AppActions& actions) {
  AppActions& a = actions;
  a.refreshMoments = [this] { return refreshMoments(); };
  a.loadMoreMoments = [this] { return loadMoreMoments(); };
  a.prepareMomentActivityTarget = [this](const QString& postId) {
    return prepareActivityTarget(postId);
  };
  // This variant shows a failure as a banner; publishMomentWithOptions hands the text back to its
  // caller. The reference parameters are not read after the await, since publish holds its own
  // copies.
  a.publishMoment = [this](const QString& text, const QStringList& imagePaths) -> QCoro::Task<> {
    const Liveness::Watch alive = m_ctx.watch();
    const std::optional<QString> failure =
        co_await publish(text, imagePaths, nullptr, std::nullopt);
    if (failure && alive) m_ctx.state().showBanner(*failure);
  };
  a.publishMomentWithOptions = [this](const QString& text, const QStringList& imagePaths,
                                      std::shared_ptr<const MomentAudience> audience,
                                      std::optional<QString> linkURL) {
    return publish(text, imagePaths, std::move(audience), std::move(linkURL));
  };
  a.deleteMomentComment = [this](const QString& postId, const QString& commentId) {
    return deleteComment(postId, commentId);
  };
  a.deleteMoment = [this](const QString& postId) { return deletePost(postId); };
  a.commentOnMoment = [this](const QString& postId, const QString& text,
                             std::optional<QString> replyTo) {
    return comment(postId, text, std::move(replyTo));
  };
  a.setMomentLike = [this](const QString& postId, bool liked) { return setLike(postId, liked); };
  a.loadMomentInteractions = [this](const QString& postId) { return loadInteractions(postId); };
  a.fetchMomentImage = [this](const QString& blobId) { return fetchImage(blobId); };
  a.acknowledgeMomentReminder = [this] { return acknowledgeReminder(); };
  a.openMomentActivities = [this] { return openActivities(); };
}

void MomentsController::signedOut() {
  // Both generations move on so that a feed or reminder load still running for the old account
  // cannot fill the cleared state again.
  m_feedGeneration.advance();
  m_reminderGeneration.advance();
  MomentsState& moments = m_ctx.state().moments();
  moments.setMoments(makeList<MomentPost>());
  moments.setMomentActivities(makeList<MomentActivity>());
  // hasMore goes back to true because loadMoreMoments refuses to run while it is false, which
  // would block the next account.
  moments.setMomentPaging(/*hasMore=*/true, /*loading=*/false);
  moments.setMomentReminderActor(std::nullopt);
  moments.setMomentActivityUnread(0);
}

// Only notices and similar requests pass through this key; the actions below await loadMoments
// directly. Overlapping runs are therefore possible, and the feed generation decides which of them
// may write.
void MomentsController::requestMoments() {
  m_ctx.refresh().request(QStringLiteral("moments"), [this] { return loadMoments(); });
}

void MomentsController::requestReminder() {
  m_ctx.refresh().request(QStringLiteral("momentReminder"), [this] { return loadReminder(); });
}

// Empty while nobody is signed in. Coroutines take this value before an await and compare it
// afterwards to notice a change of account.
QString MomentsController::account() const {
  const Shared<Identity>& identity = m_ctx.state().identity();
  return identity ? identity->userId : QString();
}

bool MomentsController::feedHolds(const QString& postId) const {
  const auto& feed = *m_ctx.state().moments().moments();
  return std::any_of(feed.begin(), feed.end(),
                     [&](const Shared<MomentPost>& post) { return post->postId == postId; });
}

// Reads one page, the newest when before is not set. Errors pass to the caller. A session that
// ended gives an empty page, which looks like the end of the feed, so callers must test liveness
// themselves.
QCoro::Task<std::vector<Shared<MomentPost>>> MomentsController::readPage(
    std::optional<qint64> before) {
  QJsonObject params{{"limit", kPageSize}};
  if (before) params["before"] = *before;
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("moment.timeline"), params);
  if (!alive) co_return std::vector<Shared<MomentPost>>{};
  const AppState& state = m_ctx.state();
  const auto names = [&state](const QString& userId) { return state.displayNameOfUser(userId); };
  std::vector<Shared<MomentPost>> page;
  for (const QJsonValue& row : answer.toObject().value("posts").toArray()) {
    if (row.isObject()) {
      page.push_back(std::make_shared<MomentPost>(MomentPost::fromJson(row.toObject(), names)));
    }
  }
  co_return page;
}

// Reloads as far back as the feed reached before, so someone who has scrolled down does not lose
// the older posts. With full pages and a previous oldest time of 1000, pages ending at 3000 and
// 1800 go on, and one ending at 900 stops. An empty feed reads a single page.
QCoro::Task<void> MomentsController::loadMoments() {
  m_feedGeneration.advance();
  const Generation::Guard generation = m_feedGeneration.guard();
  const Liveness::Watch alive = m_ctx.watch();
  const QString user = account();
  // Taken before the first await, because the feed may be replaced while the pages arrive.
  const std::optional<qint64> previousOldest = oldestTime(m_ctx.state().moments().moments());
  const auto current = [&] { return alive && generation.holds() && account() == user; };
  std::vector<Shared<MomentPost>> collected;
  QString failure;
  try {
    std::optional<qint64> before;
    while (true) {
      const std::vector<Shared<MomentPost>> page = co_await readPage(before);
      // Checked after each page: an overtaken load gives up everything collected so far.
      if (!current()) co_return;
      if (page.empty()) break;
      collected.insert(collected.end(), page.begin(), page.end());
      const qint64 last = millisOf(page.back()->createdAt);
      if (!previousOldest || last <= *previousOldest || int(page.size()) < kPageSize) break;
      // Guards against an endless loop. If the cursor was 1800 and the page again ends at 1800,
      // the next request would be the same one.
      if (before && last >= *before) break;
      before = last;
    }
  } catch (...) {
    failure = currentFailure();
  }
  // An error on a later page throws away the earlier pages too, so the feed on screen stays whole
  // instead of being cut short.
  if (!failure.isNull()) {
    if (alive && account() == user)
      m_ctx.state().showBanner(QStringLiteral("朋友圈加载失败：") + failure);
    co_return;
  }
  // Nothing suspends between the last current() check and this write, so the check still holds. An
  // empty first page empties the feed.
  m_ctx.state().moments().setMoments(makeList(mergeMomentPages(std::move(collected))));
}

// Shows at most one banner, missing keys before rejected signatures. The answer says whether one
// was shown; loadMomentPage then leaves hasMore as it was.
bool MomentsController::reportRefreshCounts(const QJsonObject& counts) {
  const qint64 missingKeys = json::integer(counts, "missingKeys");
  const qint64 rejected = json::integer(counts, "rejected");
  if (missingKeys >= 1) {
    m_ctx.state().showBanner(QStringLiteral("有 ") + QString::number(missingKeys) +
                             QStringLiteral(" 条动态缺少解密密钥，正文与互动都拉不到"));
    return true;
  }
  if (rejected >= 1) {
    m_ctx.state().showBanner(QStringLiteral("本次刷新有 ") + QString::number(rejected) +
                             QStringLiteral(" 条内容签名验不过，已丢弃"));
    return true;
  }
  return false;
}

QCoro::Task<void> MomentsController::refreshMoments() {
  const Liveness::Watch alive = m_ctx.watch();
  // Waits for a running page load first, so that the two do not work on the feed at once. Its
  // outcome does not matter here.
  if (SharedFuture<bool> running = m_pageLoad.current(); running.isValid()) {
    try {
      co_await running;
    } catch (...) {
    }
  }
  if (!alive) co_return;
  const QString user = account();
  QJsonObject counts;
  QString failure;
  try {
    const QJsonObject params{{"limit", kPageSize}};
    counts = (co_await m_ctx.link().call(QStringLiteral("moment.refresh"), params)).toObject();
  } catch (...) {
    failure = currentFailure();
  }
  if (!failure.isNull()) {
    // A refresh the core gave up because its request was cancelled is no failure to show.
    if (alive && !failure.contains(QLatin1String("context canceled"))) {
      m_ctx.state().showBanner(QStringLiteral("朋友圈刷新失败：") + failure);
    }
    co_return;
  }
  if (!alive || account() != user) co_return;
  // loadMoments reports its own errors and does not throw, so the lines below run even if the
  // reload failed.
  co_await loadMoments();
  if (!alive) co_return;
  // A feed that had come to its end can be paged again after a refresh, as new posts may have
  // arrived.
  m_ctx.state().moments().setMomentPaging(/*hasMore=*/true);
  if (account() == user) reportRefreshCounts(counts);
}

// Adds the page that follows the oldest post shown and answers whether it held a post the feed
// lacked. With fetchFromServer the core refreshes that range first; without it, only
// moment.timeline is read.
QCoro::Task<bool> MomentsController::loadMomentPage(bool fetchFromServer) {
  const Liveness::Watch alive = m_ctx.watch();
  const QString user = account();
  MomentsState& moments = m_ctx.state().moments();
  const std::optional<qint64> before = oldestTime(moments.moments());
  const auto current = [&] { return alive && account() == user; };
  // The flag is left alone after a change of account, since signedOut has reset it, and the
  // moments reference must not be used once the session is gone.
  const auto clearLoading = [&] {
    if (current()) moments.setMomentPaging(std::nullopt, /*loading=*/false);
  };
  moments.setMomentPaging(std::nullopt, /*loading=*/true);
  QString failure;
  try {
    QJsonObject counts;
    if (fetchFromServer) {
      QJsonObject params{{"limit", kPageSize}};
      if (before) params["before"] = *before;
      counts = (co_await m_ctx.link().call(QStringLiteral("moment.refresh"), params)).toObject();
      if (!current()) {
        clearLoading();
        co_return false;
      }
    }
    const std::vector<Shared<MomentPost>> page = co_await readPage(before);
    if (!current()) {
      clearLoading();
      co_return false;
    }
    // A loadMoments still running read the feed without this page. Moving the generation on makes
    // it drop its answer rather than overwrite the merged list.
    m_feedGeneration.advance();
    std::vector<Shared<MomentPost>> merged(moments.moments()->begin(), moments.moments()->end());
    bool added = false;
    // Must run before setMoments: afterwards feedHolds would find each post of the page, and added
    // would stay false.
    for (const Shared<MomentPost>& post : page) added = added || !feedHolds(post->postId);
    merged.insert(merged.end(), page.begin(), page.end());
    moments.setMoments(makeList(mergeMomentPages(std::move(merged))));
    // Only a server fetch may change hasMore. A full page with at least one new post gives true; a
    // short page, or a full one of known posts, gives false.
    if (fetchFromServer && !reportRefreshCounts(counts)) {
      moments.setMomentPaging(/*hasMore=*/added && int(page.size()) == kPageSize);
    }
    clearLoading();
    co_return added;
  } catch (...) {
    failure = currentFailure();
  }
  if (current()) m_ctx.state().showBanner(QStringLiteral("更多动态加载失败：") + failure);
  clearLoading();
  co_return false;
}

// Joins a page load already running instead of starting a second one for the same range. That one
// may come from prepareActivityTarget, and its answer is passed on as it is.
QCoro::Task<bool> MomentsController::loadMoreMoments() {
  if (m_ctx.disposed() || !m_ctx.state().moments().momentsHasMore()) co_return false;
  if (SharedFuture<bool> running = m_pageLoad.current(); running.isValid()) {
    co_return co_await running;
  }
  co_return co_await m_pageLoad.run(loadMomentPage(/*fetchFromServer=*/true));
}

// Pages backwards through what the core already has until the post is in the feed. Each load
// started here either adds a post or ends the loop, so it cannot go round without progress.
QCoro::Task<bool> MomentsController::prepareActivityTarget(QString postId) {
  const Liveness::Watch alive = m_ctx.watch();
  const QString user = account();
  while (alive && account() == user) {
    if (feedHolds(postId)) co_return true;
    if (SharedFuture<bool> running = m_pageLoad.current(); running.isValid()) {
      // The result is not needed: the loop looks for the post again and decides from the feed
      // itself.
      co_await running;
      continue;
    }
    const bool added = co_await m_pageLoad.run(loadMomentPage(/*fetchFromServer=*/false));
    if (!added) break;
  }
  co_return false;
}

// nullopt covers both a failed call and a reply with no usable path, and no banner is shown.
// "localPath" is preferred over "path".
QCoro::Task<std::optional<QString>> MomentsController::fetchImage(QString blobId) {
  QJsonObject answer;
  try {
    const QJsonObject params{{"blobId", blobId}};
    answer = (co_await m_ctx.link().call(QStringLiteral("moment.fetchImage"), params)).toObject();
  } catch (...) {
    // The image cell asks again by itself.
    co_return std::nullopt;
  }
  if (auto path = json::nonEmptyText(answer, "localPath")) co_return path;
  co_return json::nonEmptyText(answer, "path");
}

QCoro::Task<void> MomentsController::loadReminder() {
  if (m_ctx.disposed()) co_return;
  const Liveness::Watch alive = m_ctx.watch();
  const QString user = account();
  // Advanced when the load starts, so among overlapping loads the one started last wins, whatever
  // order the replies come in.
  m_reminderGeneration.advance();
  const Generation::Guard generation = m_reminderGeneration.guard();
  QJsonObject answer;
  try {
    answer = (co_await m_ctx.link().call(QStringLiteral("moment.reminder"))).toObject();
  } catch (...) {
    co_return;
  }
  if (!alive || account() != user || !generation.holds()) co_return;
  MomentsState& moments = m_ctx.state().moments();
  // A reply with no actor, or an empty one, clears the reminder.
  moments.setMomentReminderActor(json::nonEmptyText(answer, "actorUserId"));
  moments.setMomentActivityUnread(json::integer(answer, "activityUnread"));
}

QCoro::Task<void> MomentsController::acknowledgeReminder() {
  if (m_ctx.disposed()) co_return;
  const Liveness::Watch alive = m_ctx.watch();
  QJsonArray postIds;
  // Only the posts now in the feed are acknowledged. The IDs are collected before the await, since
  // the feed may change during it; the reload then shows what reminder is left.
  for (const Shared<MomentPost>& post : *m_ctx.state().moments().moments()) {
    postIds.append(post->postId);
  }
  try {
    const QJsonObject params{{"postIds", postIds}};
    co_await m_ctx.link().call(QStringLiteral("moment.acknowledgeReminder"), params);
  } catch (...) {
    co_return;
  }
  if (alive) co_await loadReminder();
}

QCoro::Task<void> MomentsController::openActivities() {
  if (m_ctx.disposed()) co_return;
  const Liveness::Watch alive = m_ctx.watch();
  const QString user = account();
  try {
    const QJsonObject params{{"limit", 100}};
    const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("moment.activity"), params);
    if (!alive || account() != user) co_return;
    std::vector<Shared<MomentActivity>> rows;
    for (const QJsonValue& row : answer.toObject().value("events").toArray()) {
      if (row.isObject())
        rows.push_back(std::make_shared<MomentActivity>(MomentActivity::fromJson(row.toObject())));
    }
    // Stored before the rows are marked as read, so the list appears even if that second call
    // fails; the unread count then stays as it was.
    m_ctx.state().moments().setMomentActivities(makeList(std::move(rows)));
    co_await m_ctx.link().call(QStringLiteral("moment.markActivityRead"));
  } catch (...) {
    co_return;
  }
  if (!alive || account() != user) co_return;
  // Everything is read once the core says so. The reload below may be overtaken by a newer one
  // (a notice's) and then leaves the count alone, so the count must not wait for it.
  m_ctx.state().moments().setMomentActivityUnread(0);
  co_await loadReminder();
}

// Only the count of rejected entries is used from the reply. The interactions themselves reach the
// feed through the reload at the end, which runs even when some were rejected.
QCoro::Task<void> MomentsController::loadInteractions(QString postId) {
  const Liveness::Watch alive = m_ctx.watch();
  QJsonObject answer;
  QString failure;
  try {
    const QJsonObject params{{"postId", postId}};
    answer = (co_await m_ctx.link().call(QStringLiteral("moment.interactions"), params)).toObject();
  } catch (...) {
    failure = currentFailure();
  }
  if (!alive) co_return;
  if (!failure.isNull()) {
    m_ctx.state().showBanner(QStringLiteral("赞与评论拉取失败：") + failure);
    co_return;
  }
  if (const qint64 rejected = json::integer(answer, "rejected"); rejected > 0) {
    m_ctx.state().showBanner(QStringLiteral("有 ") + QString::number(rejected) +
                             QStringLiteral(" 条互动签名验不过，已丢弃"));
  }
  co_await loadMoments();
}

// The like is not shown in advance: the feed changes only through the reload, after the core has
// accepted it.
QCoro::Task<void> MomentsController::setLike(QString postId, bool liked) {
  const Liveness::Watch alive = m_ctx.watch();
  QString failure;
  try {
    const QJsonObject params{{"postId", postId}, {"liked", liked}};
    co_await m_ctx.link().call(QStringLiteral("moment.setLike"), params);
  } catch (...) {
    failure = currentFailure();
  }
  if (!alive) co_return;
  if (!failure.isNull()) {
    m_ctx.state().showBanner((liked ? QStringLiteral("点赞") : QStringLiteral("取消赞")) +
                             QStringLiteral("失败：") + failure);
    co_return;
  }
  co_await loadMoments();
}

QCoro::Task<void> MomentsController::comment(QString postId, QString text,
                                             std::optional<QString> replyTo) {
  // Blank text ends without a call or an error. Other text is sent untrimmed, as typed.
  if (text.trimmed().isEmpty()) co_return;
  const Liveness::Watch alive = m_ctx.watch();
  // Kept as an exception and not as text, because it is both described in the banner and thrown on
  // to the caller.
  std::exception_ptr failure;
  try {
    QJsonObject params{{"postId", postId}, {"text", text}};
    if (replyTo) params["replyTo"] = *replyTo;
    co_await m_ctx.link().call(QStringLiteral("moment.comment"), params);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (alive) {
      m_ctx.state().showBanner(QStringLiteral("评论发送失败：") + describeError(failure));
    }
    // Rethrown even when the session has ended, so an awaiting caller does not take the comment
    // for sent.
    std::rethrow_exception(failure);
  }
  if (alive) co_await loadMoments();
}

// Hands the error text to the caller and shows no banner; nullopt means the comment was deleted. A
// failure of the reload afterwards does not change that answer, as loadMoments reports it
// separately.
QCoro::Task<std::optional<QString>> MomentsController::deleteComment(QString postId,
                                                                     QString commentId) {
  const Liveness::Watch alive = m_ctx.watch();
  try {
    const QJsonObject params{{"postId", postId}, {"commentId", commentId}};
    co_await m_ctx.link().call(QStringLiteral("moment.deleteComment"), params);
  } catch (...) {
    co_return QStringLiteral("删除评论失败：") + currentFailure();
  }
  if (alive) co_await loadMoments();
  co_return std::nullopt;
}

QCoro::Task<void> MomentsController::deletePost(QString postId) {
  const Liveness::Watch alive = m_ctx.watch();
  QString failure;
  try {
    const QJsonObject params{{"postId", postId}};
    co_await m_ctx.link().call(QStringLiteral("moment.delete"), params);
  } catch (...) {
    failure = currentFailure();
  }
  if (!alive) co_return;
  if (!failure.isNull()) {
    m_ctx.state().showBanner(QStringLiteral("删除失败：") + failure);
    co_return;
  }
  // The reload replaces the feed with what it reads and does not merge it into the old list, so a
  // post the core no longer returns disappears.
  co_await loadMoments();
}

// Answers nullopt on success and otherwise a text to show. The parameters are built before the
// first await, and an image limit that is exceeded stops here without a call.
QCoro::Task<std::optional<QString>> MomentsController::publish(
    QString text, QStringList imagePaths, std::shared_ptr<const MomentAudience> audience,
    std::optional<QString> linkURL) {
  const std::optional<QJsonObject> params =
      momentPublishParams(text, imagePaths, audience.get(), linkURL);
  if (!params) co_return QStringLiteral("一条朋友圈最多 9 张图片");
  const Liveness::Watch alive = m_ctx.watch();
  try {
    co_await m_ctx.link().call(QStringLiteral("moment.publish"), *params);
  } catch (...) {
    co_return QStringLiteral("发布失败：") + currentFailure();
  }
  if (alive) co_await loadMoments();
  co_return std::nullopt;
}

}  // namespace norvalet::ui
