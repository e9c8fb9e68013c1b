// The moments: the feed in the state's moments slice and its pages, publishing, comments, likes,
// deleting, one post's interactions, images, the activity list and the reminder.
//
// Design. The feed is newest first, one post per ID (`mergeMomentPages`). Two kinds of load
// change it: a reload of the range already loaded (`loadMoments`) and one older page at its
// end (`loadMomentPage`). Both are ordered by the feed counter: a page load moves it on, so a
// reload that started earlier drops its answer instead of shrinking the extended feed. Page
// loads run one at a time (`m_pageLoad`): loading more joins a running one, paging to a post
// waits for it and a server refresh waits for it before fetching. The reminder has its own
// counter; only the latest started read is stored. Every step remembers the signed-in user and
// drops its answer when the session ended or another account signed in meanwhile.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"
#include "ui/async/guards.h"
#include "ui/async/single_flight.h"

namespace norvalet::ui {

// The feed's order over these posts: one per post ID (the later one in the input), newest
// first, equal times by post ID descending.
std::vector<Shared<MomentPost>> mergeMomentPages(std::vector<Shared<MomentPost>> posts);

// The parameters of "moment.publish"; none when there are more images than a post holds.
std::optional<QJsonObject> momentPublishParams(const QString& text, const QStringList& imagePaths,
                                               const MomentAudience* audience,
                                               const std::optional<QString>& linkURL);

class MomentsController {
 public:
  static constexpr int kPageSize = 50;

  explicit MomentsController(SessionContext& context) : m_ctx(context) {}
  MomentsController(const MomentsController&) = delete;
  MomentsController& operator=(const MomentsController&) = delete;

  void install(AppActions& actions);
  void signedOut();

  QCoro::Task<void> loadMoments();
  QCoro::Task<void> refreshMoments();
  QCoro::Task<bool> loadMoreMoments();
  QCoro::Task<bool> prepareActivityTarget(QString postId);
  QCoro::Task<std::optional<QString>> fetchImage(QString blobId);
  QCoro::Task<void> loadReminder();
  QCoro::Task<void> acknowledgeReminder();
  QCoro::Task<void> openActivities();
  QCoro::Task<void> loadInteractions(QString postId);
  QCoro::Task<void> setLike(QString postId, bool liked);
  QCoro::Task<void> comment(QString postId, QString text, std::optional<QString> replyTo);
  QCoro::Task<std::optional<QString>> deleteComment(QString postId, QString commentId);
  QCoro::Task<void> deletePost(QString postId);
  QCoro::Task<std::optional<QString>> publish(QString text, QStringList imagePaths,
                                              std::shared_ptr<const MomentAudience> audience,
                                              std::optional<QString> linkURL);

  // The routes of the core's notices: posts reload the feed; posts, activity and synced items
  // reread the reminder.
  void requestMoments();
  void requestReminder();

 private:
  QString account() const;
  QCoro::Task<std::vector<Shared<MomentPost>>> readPage(std::optional<qint64> before);
  QCoro::Task<bool> loadMomentPage(bool fetchFromServer);
  // Shows the banner for posts the refresh could not open; true when it showed one.
  bool reportRefreshCounts(const QJsonObject& counts);
  bool feedHolds(const QString& postId) const;

  SessionContext& m_ctx;
  Generation m_feedGeneration;
  Generation m_reminderGeneration;
  SingleFlight<bool> m_pageLoad;
};

}  // namespace norvalet::ui
