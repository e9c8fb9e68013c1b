#include "ui/shell/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

namespace norvalet::ui {
namespace {

constexpr int kOutset = 2;
constexpr QRgb kRingColor = 0xFF07C160;

// Watches focus changes on the application and keeps one ring per window: a ring dies with its
// window, so the watcher holds it weakly and makes a new one in the next window.
class FocusWatcher : public QObject {
 public:
  using QObject::QObject;
  QPointer<FocusRing> ring;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

FocusWatcher* watcher = nullptr;

bool FocusWatcher::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!widget || widget->isWindow() || dynamic_cast<FocusRing*>(widget)) break;
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                              reason == Qt::ShortcutFocusReason;
      if (byKeyboard) {
        if (!ring || ring->parentWidget() != widget->window()) {
          delete ring;
          ring = new FocusRing(widget->window());
        }
        ring->showAround(widget);
      } else if (ring && widget != ring->target()) {
        ring->showAround(nullptr);
      }
      break;
    }
    case QEvent::FocusOut:
    case QEvent::Hide:
      if (ring && watched == ring->target()) ring->showAround(nullptr);
      break;
    case QEvent::Move:
    case QEvent::Resize:
      // A move of the target or of any widget it lies in moves the ring with it.
      if (ring && ring->target() && ring->isVisible()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget != ring &&
            (widget == ring->target() || widget->isAncestorOf(ring->target()))) {
          ring->place();
        }
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace

FocusRing::FocusRing(QWidget* window) : QWidget(window) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QStringLiteral("focus-ring"));
  // Decoration only: a screen reader has nothing to announce here.
  setAccessibleName(QString());
  hide();
}

void FocusRing::install() {
  if (watcher || !qApp) return;
  watcher = new FocusWatcher(qApp);
  qApp->installEventFilter(watcher);
}

QWidget* FocusRing::shownAround() {
  return watcher && watcher->ring && watcher->ring->isVisible() ? watcher->ring->target() : nullptr;
}

void FocusRing::showAround(QWidget* target) {
  m_target = target;
  if (!target) {
    hide();
    return;
  }
  place();
  show();
  raise();
}

void FocusRing::place() {
  if (!m_target || !parentWidget()) return;
  const QRect box(m_target->mapTo(parentWidget(), QPoint(0, 0)), m_target->size());
  setGeometry(box.adjusted(-kOutset, -kOutset, kOutset, kOutset));
  raise();
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(kRingColor), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
}

}  // namespace norvalet::ui
