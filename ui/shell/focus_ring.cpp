/*
 * Draws a focus ring over the window and decides when it shows. An event filter on the application
 * remembers whether the last input was a key or the pointer, and turns focus, key and geometry
 * events into showAround() and place() calls on the ring. The ring only stores its target and
 * computes its own box from it. The static queries read the same watcher, so they return nothing
 * until install() has run.
 */
#include "ui/shell/focus_ring.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

#include "ui/design/ds_tokens.h"
#include "ui/design/focus_part.h"

namespace norvalet::ui {
namespace {

// The ring widget is this much larger than the marked part on each side, just enough for the 2 px
// stroke: a 60 by 36 part gets a 64 by 40 ring.
constexpr int kOutset = 2;

// These keys alone do not count as keyboard work, so holding Ctrl for a click does not bring the
// ring back.
bool isModifier(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
      return true;
    default:
      return false;
  }
}

// Watches input and focus changes on the application and keeps one ring per window: a ring dies
// with its window, so the watcher holds it weakly and makes a new one in the next window.
class FocusWatcher : public QObject {
 public:
  using QObject::QObject;
  QPointer<FocusRing> ring;
  bool keyboard = true;  // the last input came from the keyboard (or there was none yet)

  void showAround(QWidget* widget) {
    // Deleting the old ring first keeps at most one ring in the whole application, even when focus
    // moves between windows.
    if (!ring || ring->parentWidget() != widget->window()) {
      delete ring;
      ring = new FocusRing(widget->window());
    }
    ring->showAround(widget);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

FocusWatcher* watcher = nullptr;

bool ringable(QWidget* widget) {
  return widget && !widget->isWindow() && !dynamic_cast<FocusRing*>(widget);
}

bool FocusWatcher::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
      keyboard = false;
      break;
    case QEvent::KeyPress: {
      // Delivered first to the focus widget: the ring comes back on the first key after a click.
      if (isModifier(static_cast<QKeyEvent*>(event)->key())) break;
      keyboard = true;
      auto* widget = qobject_cast<QWidget*>(watched);
      // The filter also sees the key at the native window object and at parents it propagates to;
      // only the widget holding the focus gets a ring. A ring already visible there is left alone.
      if (ringable(widget) && widget->hasFocus() && (!ring || ring->target() != widget ||
                                                     !ring->isVisible())) {
        showAround(widget);
      }
      break;
    }
    case QEvent::FocusIn: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!ringable(widget)) break;
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      const bool byKeys = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                          reason == Qt::ShortcutFocusReason;
      const bool byPointer = reason == Qt::MouseFocusReason;
      // A dialog closed with Escape hands focus back with some other reason while keyboard is
      // true, so the ring shows. Closed with a click, keyboard is false and a ring around another
      // widget is hidden.
      if (byKeys || (keyboard && !byPointer)) {
        showAround(widget);
      } else if (ring && widget != ring->target()) {
        ring->showAround(nullptr);
      }
      break;
    }
    case QEvent::FocusOut:
    case QEvent::Hide:
      // This also clears the target, so later moves of that widget no longer place the ring.
      if (ring && watched == ring->target()) ring->showAround(nullptr);
      break;
    case QEvent::DynamicPropertyChange:
      if (ring && watched == ring->target() && ring->isVisible() &&
          static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == kFocusPartProperty) {
        ring->place();
      }
      break;
    case QEvent::Move:
    case QEvent::Resize:
      // A move of the target or of any widget it lies in moves the ring with it.
      if (ring && ring->target() && ring->isVisible()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // place() changes the ring's own geometry, which comes back through this filter as Move
        // and Resize; those are passed over.
        if (widget && widget != ring &&
            (widget == ring->target() || widget->isAncestorOf(ring->target()))) {
          ring->place();
        }
      }
      break;
    default:
      break;
  }
  // The filter only observes: each event goes on to its receiver.
  return false;
}

}  // namespace

FocusRing::FocusRing(QWidget* window) : QWidget(window) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QStringLiteral("focus-ring"));
  hide();
}

void FocusRing::install() {
  // Without an application nothing is recorded, so a later call can still install the watcher.
  if (watcher || !qApp) return;
  watcher = new FocusWatcher(qApp);
  qApp->installEventFilter(watcher);
}

QWidget* FocusRing::shownAround() {
  return watcher && watcher->ring && watcher->ring->isVisible() ? watcher->ring->target() : nullptr;
}

QRect FocusRing::shownBox() {
  return shownAround() ? watcher->ring->geometry() : QRect();
}

void FocusRing::showAround(QWidget* target) {
  m_target = target;
  if (!target) {
    hide();
    return;
  }
  // Placed before it is shown, so it does not appear at the previous target's position first.
  place();
  show();
  raise();
}

void FocusRing::place() {
  if (!m_target || !parentWidget()) return;
  const QRect part = focusPartOf(m_target);
  // mapTo needs the ring's parent to be an ancestor of the target, which is why a ring serves only
  // one window.
  const QRect box(m_target->mapTo(parentWidget(), part.topLeft()), part.size());
  setGeometry(box.adjusted(-kOutset, -kOutset, kOutset, kOutset));
  raise();
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(kAccentColor), 2));
  painter.setBrush(Qt::NoBrush);
  // The stroke is centred on its path, so a 2 px pen on a rectangle inset by 1 stays wholly inside
  // the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
}

}  // namespace norvalet::ui
