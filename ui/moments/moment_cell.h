// One moments post: the author's avatar, the name (with the signature-failure line of an
// unverified post), the text, the link card, the pictures or the video poster, the actions row
// (time, delete, the "赞或评论" trigger) and the likes and comments with the comment box.
//
// Inside a `MomentInteractionRegion` the cell hands its comment box and its action bar to the
// region; without one (a cell shown alone) it keeps its own commenting flag. The cell rebuilds its
// content when its post changes or the region's open box moves to or from it; the typed text lives
// in the region's drafts, so it survives the rebuild.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/models.h"
#include "ui/async/scheduler.h"
#include "ui/design/ds_tokens.h"

class QPlainTextEdit;
class QPushButton;

namespace norvalet::ui {

class AppState;
class MomentInteractionRegion;
class MomentTile;

// How many comment rows show, and the label of the expand line (empty for none).
struct MomentCommentDisplay {
  int rows = 0;
  QString expandLabel;
};
MomentCommentDisplay momentCommentDisplay(int comments, bool expanded, bool canLoad);

// The paragraph of one comment as escaped rich text in the theme's colours: the name, " 回复 " and
// the replied name when it replies, then "：" and the text, dimmed when the post's author has not
// attested the comment.
QString momentCommentParagraph(const MomentPost& post, const MomentComment& comment,
                               const DSColors& colors = DSColors(Brightness::light));

// The pictures the viewer opens for a click on picture `tapped`: those with a stored local path,
// titled by their place in the post, and the viewer's start (the last one not after `tapped`).
struct MomentViewerImages {
  std::vector<std::pair<QString, QString>> images;  // path, title
  int initialIndex = 0;
};
MomentViewerImages momentViewerImages(const MomentPost& post, int tapped);

struct MomentCellActions {
  std::function<QCoro::Task<void>(const QString& postId, bool liked)> onLike;
  std::function<QCoro::Task<void>(const QString& postId, const QString& text,
                                  std::optional<QString> replyTo)>
      onComment;
  std::function<QCoro::Task<void>(const QString& postId)> onDelete;
  std::function<QCoro::Task<void>(const QString& postId)> onLoadInteractions;
};

class MomentCell : public QWidget {
 public:
  MomentCell(AppState& state, Shared<MomentPost> post, QString currentUserId,
             MomentCellActions actions, Scheduler& scheduler = QtScheduler::instance(),
             QWidget* parent = nullptr);

  void setPost(Shared<MomentPost> post);
  const Shared<MomentPost>& post() const { return m_post; }
  // Pictures start downloading only while allowed (the feed allows cells near the viewport).
  void setFetchAllowed(bool allowed);
  bool fetchAllowed() const { return m_fetchAllowed; }

  bool commenting() const;
  QPlainTextEdit* commentField() const { return m_field; }
  QPushButton* sendButton() const { return m_send; }
  std::vector<MomentTile*> tiles() const;

  // The comment box for the post (no reply target) or for a reply to `comment`.
  void startComment(std::optional<MomentComment> replyTo);
  void closeComment();
  QCoro::Task<> sendComment();
  QCoro::Task<> expandInteractions();
  // Whether the comment's row is tinted, as it is while its menu is open.
  bool commentHighlighted(const QString& commentId) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void openImage(int index);
  QString stateKey() const;
  std::optional<MomentComment> replyTo() const;
  QCoro::Task<> confirmDelete();
  QCoro::Task<> commentMenu(MomentComment comment, QPoint global);
  QCoro::Task<> openCommentEmoji(QWidget* anchor);
  QCoro::Task<> openVideo();
  void updateSendButton();
  void setHighlightedComment(std::optional<QString> commentId);

  QPointer<AppState> m_state;
  Shared<MomentPost> m_post;
  QString m_me;
  MomentCellActions m_actions;
  Scheduler& m_scheduler;
  QPointer<MomentInteractionRegion> m_region;
  QWidget* m_content = nullptr;
  QPlainTextEdit* m_field = nullptr;
  QPushButton* m_send = nullptr;
  QString m_builtKey;
  Brightness m_builtBrightness = Brightness::light;
  bool m_fetchAllowed = false;
  bool m_ownCommenting = false;
  std::optional<MomentComment> m_replyTarget;
  bool m_expanded = false;
  bool m_loadingInteractions = false;
  bool m_interactionsLoaded = false;
  std::optional<QString> m_highlightedCommentId;
};

}  // namespace norvalet::ui
