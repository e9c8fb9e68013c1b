/*
 * Shows the like and comment bar of a post and tracks which bar or comment box is open. A trigger
 * registers with the nearest enclosing region when shown; its click goes to that region's toggle,
 * or opens a layer over the window when there is no region. The region holds the open post, the
 * active comment key and the kept drafts. Both toggle and comment go through dismiss first, and
 * changed then tells the observers. An application-wide event filter turns outside clicks, Escape,
 * wheel steps and lost focus into the same dismiss.
 */
#include "ui/moments/moment_interaction.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/app/app_state.h"
#include "ui/design/accessible_role.h"
#include "ui/design/painting.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

constexpr int kBarHeight = 39;
constexpr int kBarWidth = 180;
constexpr int kMargin = 8;

// Null and hidden widgets contain nothing. The visibility test matters because a hidden widget
// still has a position and size that a click could fall into.
bool contains(const QWidget* widget, QPoint global) {
  if (!widget || !widget->isVisible()) return false;
  return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).contains(global);
}

// A bar item's action: what holds the bar closes it first. None without an action, so the item
// shows disabled.
template <class Holder>
std::function<void()> afterClosing(QPointer<Holder> holder, void (Holder::*close)(),
                                   std::function<void()> action) {
  if (!action) return {};
  // Closing comes first because the action may itself open a comment box in the region, which a
  // later dismiss would close again. The guarded pointer lets the action still run when the holder
  // is gone.
  return [holder, close, action] {
    if (holder) (holder.data()->*close)();
    action();
  };
}

// One item of the bar: the glyph and the label in white.
class ActionBarItem : public QAbstractButton {
 public:
  ActionBarItem(AppIcon icon, const QString& label, bool active, std::function<void()> onTap,
                QWidget* parent)
      : QAbstractButton(parent), m_icon(icon), m_active(active) {
    setText(label);
    setAccessibleName(label);
    // An empty action disables the item, which is why afterClosing hands back an empty function
    // instead of a wrapper around nothing.
    setEnabled(static_cast<bool>(onTap));
    setCursor(onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [onTap] {
      if (onTap) onTap();
    });
  }
  QSize sizeHint() const override { return {90, kBarHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    const int textWidth = painter.fontMetrics().horizontalAdvance(text());
    const int total = 16 + 4 + textWidth;
    // Centres glyph, gap and label as one block. In an item 90 wide with a 26 px label the block
    // is 16 + 4 + 26 = 46, so the glyph starts at 22 and the label at 42.
    const int left = (width() - total) / 2;
    const QRectF mark(left, (height() - 16) / 2.0, 16, 16);
    if (const IconGlyph* glyph = AppIconGlyphs::glyph(
            m_icon, m_active ? AppIconVariant::filled : AppIconVariant::outline)) {
      paintAppIcon(painter, mark, *glyph, m_active ? QColor(0xFA, 0x51, 0x51) : Qt::white);
    }
    painter.setPen(Qt::white);
    painter.drawText(QRect(left + 20, 0, textWidth + 2, height()), Qt::AlignVCenter, text());
  }

 private:
  AppIcon m_icon;
  bool m_active;
};

// The dark bar itself, drawn above the window's content.
class ActionBar : public QWidget {
 public:
  ActionBar(bool liked, std::function<void()> onLike, std::function<void()> onComment,
            QWidget* parent)
      : QWidget(parent) {
    setAccessibleName(QStringLiteral("赞或评论"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    // An already liked post gets the undo label and the active look, a filled red heart; the
    // action is the same callback either way.
    row->addWidget(new ActionBarItem(AppIcon::heart,
                                     liked ? QStringLiteral("取消") : QStringLiteral("赞"), liked,
                                     std::move(onLike), this));
    row->addWidget(new ActionBarItem(AppIcon::comment, QStringLiteral("评论"), false,
                                     std::move(onComment), this));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fillRoundedBox(painter, QRectF(rect()), 4, QColor(0x4C, 0x4C, 0x4C));
    // The divider is centred on the 1 px spacing between the two items and stops 8 px short of the
    // top and bottom edges.
    painter.fillRect(QRectF(width() / 2.0 - 0.5, 8, 1, height() - 16), QColor(0x3A, 0x3A, 0x3A));
  }
};

// The bar of a trigger outside any region: a layer over the whole window that lets nothing
// beneath take the pointer, with the bar where the region would place it. A click outside the bar
// or Escape closes the layer; each item closes it before its action runs. The layer fades in and
// out over 90 ms.
class ActionBarLayer : public QWidget {
 public:
  static constexpr int kFadeMs = 90;

  ActionBarLayer(QWidget* top, QRect barGeometry, bool liked, std::function<void()> onLike,
                 std::function<void()> onComment)
      : QWidget(top) {
    setObjectName(QStringLiteral("momentActionBarLayer"));
    // Read as what a click on it does.
    setAccessibleRole(this, QAccessible::Button);
    setAccessibleName(QStringLiteral("关闭赞或评论"));
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(top->rect());
    // The item actions hold the layer through this guarded pointer, since the fade ends with the
    // layer deleting itself.
    QPointer<ActionBarLayer> self(this);
    m_bar = new ActionBar(liked, afterClosing(self, &ActionBarLayer::close, std::move(onLike)),
                          afterClosing(self, &ActionBarLayer::close, std::move(onComment)), this);
    m_bar->setGeometry(barGeometry);
    m_fade = new QGraphicsOpacityEffect(this);
    m_fade->setOpacity(0);
    setGraphicsEffect(m_fade);
    // A child is not resized along with its parent, so the layer watches the window to keep
    // covering it.
    top->installEventFilter(this);
    show();
    raise();
    // Escape reaches keyPressEvent only while the layer or a child of it has the focus.
    setFocus(Qt::PopupFocusReason);
    fadeTo(1, {});
  }

  QWidget* bar() const { return m_bar; }

  void close() {
    // The layer stays alive and clickable during the fade-out, so further clicks must not start a
    // second fade and deletion.
    if (m_closing) return;
    m_closing = true;
    QPointer<ActionBarLayer> self(this);
    fadeTo(0, [self] {
      if (self) self->deleteLater();
    });
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    // Presses that no item handles, such as on the gap between the items, arrive here too, so the
    // position decides whether to close.
    if (!m_bar->geometry().contains(event->position().toPoint())) close();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
    }
    return false;
  }

 private:
  void fadeTo(double opacity, std::function<void()> done) {
    // No start value is set, so the fade begins at the current opacity; a layer closed halfway
    // through its fade-in fades out from there without a jump.
    auto* fade = new QPropertyAnimation(m_fade, "opacity", this);
    fade->setDuration(kFadeMs);
    fade->setEndValue(opacity);
    if (done) connect(fade, &QPropertyAnimation::finished, this, std::move(done));
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }

  QWidget* m_bar = nullptr;
  QGraphicsOpacityEffect* m_fade = nullptr;
  bool m_closing = false;
};

}  // namespace

// Puts the bar 8 px left of the trigger and centres it vertically. For a trigger at (600, 200) of
// 36 x 28 in a 720 x 600 window, x is 600 - 8 - 180 = 412 and y is floor(200 - 5.5) = 194.
QRect momentActionBarGeometry(QSize window, QRect anchor) {
  // In a narrow window the bar shrinks: at 150 wide it gets 134. The std::max in the limits below
  // keeps each upper bound from falling under the lower one, which std::clamp requires.
  const int w = std::clamp(window.width() - 2 * kMargin, 0, kBarWidth);
  const int x =
      std::clamp(anchor.left() - kMargin - w, kMargin, std::max(window.width() - w - kMargin, kMargin));
  const int y = std::clamp(int(std::floor(anchor.top() + (anchor.height() - kBarHeight) / 2.0)), kMargin,
                           std::max(window.height() - kBarHeight - kMargin, kMargin));
  return {x, y, w, kBarHeight};
}

MomentInteractionRegion::MomentInteractionRegion(QWidget* child, AppState* state, QWidget* parent)
    : QWidget(parent), m_state(state) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(child);
  // Filtering on the application lets the region see clicks anywhere in its window, including
  // outside its own area.
  qApp->installEventFilter(this);
  if (state) {
    // Taking the current value first keeps a load already under way from counting as a new one.
    // Only the change from idle to loading dismisses, so repeated notifications during one load
    // leave an open box alone.
    m_wasLoading = state->moments().momentsLoading();
    connect(state, &AppState::notified, this, [this](AppAspects) {
      if (!m_state) return;
      const bool loading = m_state->moments().momentsLoading();
      if (!m_wasLoading && loading) dismiss();
      m_wasLoading = loading;
    });
  }
}

MomentInteractionRegion::~MomentInteractionRegion() {
  m_focusCheck.cancel();
  qApp->removeEventFilter(this);
  // The bar is a child of the window, not of the region, so it would outlive the region if it were
  // not closed here.
  closeBar();
  // The triggers below unregister themselves from the region: they go while its maps still stand.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  m_observers.clear();
}

MomentInteractionRegion* MomentInteractionRegion::of(QWidget* widget) {
  for (QWidget* up = widget; up; up = up->parentWidget()) {
    // The region class declares no Q_OBJECT, so dynamic_cast is what tells it from other widgets.
    // The search starts at the widget itself and the innermost region wins.
    if (auto* region = dynamic_cast<MomentInteractionRegion*>(up)) return region;
  }
  return nullptr;
}

void MomentInteractionRegion::observe(QObject* owner, std::function<void()> onChanged) {
  // Entries of destroyed owners are dropped here, at the next registration; until then changed
  // skips them.
  std::erase_if(m_observers, [](const auto& entry) { return !entry.first; });
  m_observers.emplace_back(owner, std::move(onChanged));
}

void MomentInteractionRegion::removeAnchor(const QString& postId, QWidget* trigger) {
  auto found = m_anchors.find(postId);
  // A newer trigger of the same post may have taken over the entry, and the old one's destruction
  // must not remove it.
  if (found != m_anchors.end() && (found->second == trigger || !found->second)) {
    m_anchors.erase(found);
  }
}

void MomentInteractionRegion::changed() {
  ++m_revision;
  // An observer may rebuild a cell, which changes the list: run over a copy.
  auto observers = m_observers;
  // The owner is tested just before its call because an earlier observer in this loop may have
  // destroyed it.
  for (auto& [owner, onChanged] : observers) {
    if (owner) onChanged();
  }
}

void MomentInteractionRegion::closeBar() {
  if (m_bar) {
    // Hiding takes effect at once, while the deletion waits for the event loop: this can run
    // inside a click handler of one of the bar's own items.
    m_bar->hide();
    m_bar->deleteLater();
  }
  m_bar = nullptr;
}

void MomentInteractionRegion::dismiss() {
  if (!anythingOpen()) return;
  // The state is cleared before the focus moves, so a nested dismiss caused by the focus change
  // finds nothing open and returns. Drafts are left alone, and observers run last, when the bar is
  // already gone.
  m_openPostId.reset();
  m_active.reset();
  m_activeReplyTo.reset();
  if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
    focused->clearFocus();
  }
  closeBar();
  changed();
}

QString MomentInteractionRegion::comment(const QString& postId,
                                         std::optional<MomentComment> replyTo) {
  dismiss();
  // The key must be built before replyTo is moved from on the next line. A comment on the post
  // itself has an empty second part, so its draft is separate from that of every reply.
  m_active = MomentCommentKey(postId, replyTo ? std::optional(replyTo->commentId) : std::nullopt);
  m_activeReplyTo = std::move(replyTo);
  const auto kept = m_drafts.find(*m_active);
  const QString text = kept == m_drafts.end() ? QString() : kept->second;
  changed();
  return text;
}

void MomentInteractionRegion::toggle(const QString& postId, QWidget* trigger, bool liked,
                                     std::function<void()> onLike,
                                     std::function<void()> onComment) {
  // Read before dismiss resets it. With the bar open on post A, a click on A's trigger only closes
  // it, while a click on B's closes A's bar and opens B's.
  const bool wasOpen = m_openPostId == postId;
  dismiss();
  if (wasOpen || !trigger) return;
  m_openPostId = postId;
  // As a child of the window the bar is not clipped by the region or a scroll area, and its
  // geometry is in window coordinates.
  QWidget* top = window();
  QPointer<MomentInteractionRegion> self(this);
  auto* bar = new ActionBar(liked,
                            afterClosing(self, &MomentInteractionRegion::dismiss, std::move(onLike)),
                            afterClosing(self, &MomentInteractionRegion::dismiss,
                                         std::move(onComment)),
                            top);
  const QRect anchor(trigger->mapTo(top, QPoint(0, 0)), trigger->size());
  bar->setGeometry(momentActionBarGeometry(top->size(), anchor));
  bar->show();
  bar->raise();
  m_bar = bar;
  changed();
}

// The order of the tests matters. Triggers are spared only while a bar is open, so that their
// click reaches toggle; with just a comment box open, a click on a trigger dismisses it.
bool MomentInteractionRegion::shouldDismiss(QPoint global) const {
  if (m_menuOpen) return false;
  if (contains(m_commentBox, global)) return false;
  if (contains(m_bar, global)) return false;
  if (!m_openPostId) return true;
  for (const auto& [postId, trigger] : m_anchors) {
    if (contains(trigger, global)) return false;
  }
  return true;
}

bool MomentInteractionRegion::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!anythingOpen() || mouse->button() != Qt::LeftButton) break;
      auto* target = qobject_cast<QWidget*>(watched);
      // Menus and dialogs are windows of their own, so clicks in them pass through. The filter
      // also sees events for objects that are not widgets, which the cast rules out.
      if (!target || target->window() != window()) break;
      if (!shouldDismiss(mouse->globalPosition().toPoint())) break;
      dismiss();
      // By the time of the release nothing is open any more, so this flag is what ties the release
      // to the swallowed press.
      m_swallowRelease = true;
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (m_swallowRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        m_swallowRelease = false;
        return true;
      }
      break;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      auto* target = qobject_cast<QWidget*>(watched);
      if (key->key() == Qt::Key_Escape && anythingOpen() && target &&
          target->window() == window()) {
        dismiss();
        // Consuming Escape keeps it from also closing a dialog around the region.
        return true;
      }
      break;
    }
    case QEvent::Wheel: {
      auto* target = qobject_cast<QWidget*>(watched);
      // The wheel event is not consumed, so the list still scrolls.
      if (target && isAncestorOf(target)) dismiss();
      break;
    }
    case QEvent::WindowDeactivate:
      if (watched == window()) windowDeactivated();
      break;
    default:
      break;
  }
  return false;
}

void MomentInteractionRegion::windowDeactivated() {
  if (!anythingOpen()) return;
  Scheduler& clock = m_state ? m_state->scheduler() : QtScheduler::instance();
  // A new deactivation restarts the wait: after ones at 0 and 600 ms, a single check runs at 1600
  // ms.
  m_focusCheck.cancel();
  // Cancelled by the destructor, so the check never outlives the region.
  m_focusCheck = clock.schedule(kFocusGrace, [this] {
    if (!window()->isActiveWindow()) dismiss();
  });
}

void MomentInteractionRegion::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) dismiss();
  QWidget::changeEvent(event);
}

// ---- MomentActionBarTrigger

MomentActionBarTrigger::MomentActionBarTrigger(QString postId, QWidget* parent)
    : QAbstractButton(parent), m_postId(std::move(postId)) {
  setCursor(Qt::PointingHandCursor);
  setToolTip(QStringLiteral("赞或评论"));
  setAccessibleName(QStringLiteral("赞或评论"));
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Covers a click that comes before showEvent has found a region, or after that region was
    // destroyed.
    if (!m_region) m_region = MomentInteractionRegion::of(this);
    if (m_region) {
      m_region->toggle(m_postId, this, m_liked, m_onLike, m_onComment);
      return;
    }
    // Outside a region the bar opens in a layer of its own, placed as the region places it.
    if (!isVisible() || m_layer) return;
    QWidget* top = window();
    const QRect anchor(mapTo(top, QPoint(0, 0)), size());
    // The guarded pointer clears itself when the layer is deleted after its fade-out; until then
    // further clicks open nothing.
    m_layer = new ActionBarLayer(top, momentActionBarGeometry(top->size(), anchor), m_liked,
                                 m_onLike, m_onComment);
  });
}

MomentActionBarTrigger::~MomentActionBarTrigger() {
  if (m_region) m_region->removeAnchor(m_postId, this);
}

// Takes effect from the next click on. A bar that is already open keeps the copies it was opened
// with.
void MomentActionBarTrigger::setInputs(bool liked, std::function<void()> onLike,
                                       std::function<void()> onComment) {
  m_liked = liked;
  m_onLike = std::move(onLike);
  m_onComment = std::move(onComment);
}

void MomentActionBarTrigger::showEvent(QShowEvent* event) {
  // Looked up at every show because the trigger may have been given another parent since. The
  // trigger shown last becomes the post's anchor.
  m_region = MomentInteractionRegion::of(this);
  if (m_region) m_region->addAnchor(m_postId, this);
  QAbstractButton::showEvent(event);
}

void MomentActionBarTrigger::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor ink = palette().color(QPalette::WindowText);
  fillRoundedBox(painter, QRectF(rect()), 4, withOpacity(ink, underMouse() ? 0.10 : 0.04));
  if (const IconGlyph* glyph = AppIconGlyphs::glyph(AppIcon::ellipsis, AppIconVariant::outline)) {
    paintAppIcon(painter, QRectF(width() / 2.0 - 6, height() / 2.0 - 6, 12, 12), *glyph,
                 withOpacity(ink, 0.6));
  }
}

}  // namespace norvalet::ui
