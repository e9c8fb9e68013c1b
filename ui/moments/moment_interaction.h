// The region around a list of moments posts that keeps one action bar ("赞" / "评论") and one
// comment box open at a time, the typed text of every comment box by post and reply target, and
// the comments being sent.
//
// States: nothing open -> bar open (`toggle`) -> nothing open (`dismiss`, `toggle` of the same
// post, or a click on one of the bar's items); nothing open -> comment box open (`comment`) ->
// nothing open (`dismiss`, a sent comment, Escape). Opening one closes the other first, so the two
// are never open together. While something is open an application event filter turns the first
// primary click outside the bar, the triggers and the comment box into a dismissal and swallows
// it (press and release), so the click does not also press what lies beneath; Escape, a wheel
// step, the window losing focus, a palette change (the theme's brightness) and a moments page
// starting to load close it as well. The kept texts outlive the boxes.
//
// The window counts as having lost focus only when it is still inactive `kFocusGrace` after it
// was deactivated. Every pop-up (the emoji picker, a menu) grabs the keyboard, which X reports to
// the window as focus going away; when the focus coming back is late, as under load, the toolkit
// deactivates the window until it arrives, and that moment must not close the box being typed in.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "ui/app/models.h"
#include "ui/async/scheduler.h"

namespace norvalet::ui {

class AppState;

// A comment box's identity: the post and the comment it replies to, if any.
using MomentCommentKey = std::pair<QString, std::optional<QString>>;

// Where the 39 px bar of width w goes in a window of `window` size, left of the trigger `anchor`
// (window coordinates), at least 8 px inside the window.
QRect momentActionBarGeometry(QSize window, QRect anchor);

class MomentInteractionRegion : public QWidget {
 public:
  static constexpr Millis kFocusGrace{1000};

  explicit MomentInteractionRegion(QWidget* child, AppState* state = nullptr,
                                   QWidget* parent = nullptr);
  ~MomentInteractionRegion() override;

  void dismiss();
  // Opens the comment box of the post for that reply target and answers its kept text.
  QString comment(const QString& postId, std::optional<MomentComment> replyTo);
  void toggle(const QString& postId, QWidget* trigger, bool liked, std::function<void()> onLike,
              std::function<void()> onComment);

  const std::optional<QString>& openPostId() const { return m_openPostId; }
  const std::optional<MomentCommentKey>& active() const { return m_active; }
  const std::optional<MomentComment>& activeReplyTo() const { return m_activeReplyTo; }
  bool anythingOpen() const { return m_openPostId || m_active; }
  QWidget* actionBar() const { return m_bar; }

  std::map<MomentCommentKey, QString>& drafts() { return m_drafts; }
  std::set<MomentCommentKey>& sending() { return m_sending; }
  void setMenuOpen(bool open) { m_menuOpen = open; }
  void setCommentBox(QWidget* box) { m_commentBox = box; }
  void addAnchor(const QString& postId, QWidget* trigger) { m_anchors[postId] = trigger; }
  void removeAnchor(const QString& postId, QWidget* trigger);

  // `onChanged` runs after every change while `owner` lives.
  void observe(QObject* owner, std::function<void()> onChanged);
  int revision() const { return m_revision; }

  // Whether a primary click at this global position closes what is open.
  bool shouldDismiss(QPoint globalPosition) const;

  // The region around `widget`, if any.
  static MomentInteractionRegion* of(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void changed();
  void closeBar();
  void windowDeactivated();

  QPointer<AppState> m_state;
  std::optional<QString> m_openPostId;
  std::optional<MomentCommentKey> m_active;
  std::optional<MomentComment> m_activeReplyTo;
  std::map<MomentCommentKey, QString> m_drafts;
  std::set<MomentCommentKey> m_sending;
  std::map<QString, QPointer<QWidget>> m_anchors;
  QPointer<QWidget> m_commentBox;
  QPointer<QWidget> m_bar;
  ScheduledTimer m_focusCheck;
  bool m_menuOpen = false;
  bool m_swallowRelease = false;
  bool m_wasLoading = false;
  int m_revision = 0;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_observers;
};

// The ellipsis button of a post that opens its action bar ("赞或评论"): inside a region the region
// shows the bar; outside one the trigger opens it in a layer over the window that closes on a
// click outside the bar.
class MomentActionBarTrigger : public QAbstractButton {
 public:
  MomentActionBarTrigger(QString postId, QWidget* parent = nullptr);
  ~MomentActionBarTrigger() override;
  void setInputs(bool liked, std::function<void()> onLike, std::function<void()> onComment);
  QSize sizeHint() const override { return {36, 28}; }
  // The layer of the bar this trigger opened outside a region, while it is open.
  QWidget* barLayer() const { return m_layer; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString m_postId;
  bool m_liked = false;
  std::function<void()> m_onLike;
  std::function<void()> m_onComment;
  QPointer<MomentInteractionRegion> m_region;
  QPointer<QWidget> m_layer;
};

}  // namespace norvalet::ui
