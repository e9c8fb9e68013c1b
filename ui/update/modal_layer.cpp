/*
 * Covers the host with a barrier, centres the card on it and follows the host's size through an
 * event filter. A barrier press and Escape both end in closeLayer, which hides the layer at once
 * and leaves its deletion to the event loop. closeLayer and the destructor share m_closed, so
 * whichever runs first emits the signal and the other stays silent.
 */
#include "ui/update/modal_layer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/design/ds_tokens.h"
#include "ui/kit/side_sheet.h"

namespace norvalet::ui {
namespace {

const char kHostProperty[] = "norvalet.dialogHost";
constexpr int kMargin = 24;

}  // namespace

// The order matters: relayout reads the layer's size and places the card in the layer's
// coordinates, so the new parent and the geometry come first.
ModalLayer::ModalLayer(QWidget* host, QWidget* card, Options options)
    : QWidget(host), m_host(host), m_card(card), m_options(std::move(options)) {
  setObjectName(QStringLiteral("modal-layer"));
  card->setParent(this);
  host->installEventFilter(this);
  setGeometry(coveredRect());
  relayout();
  show();
  raise();
}

ModalLayer::~ModalLayer() {
  if (!m_closed) {
    m_closed = true;
    emit closed();
  }
}

void ModalLayer::markDialogHost(QWidget* widget) { widget->setProperty(kHostProperty, true); }

// The search starts at `from` itself and the nearest mark wins. Without a mark it ends at the
// window.
QWidget* ModalLayer::dialogHost(QWidget* from) {
  for (QWidget* at = from; at; at = at->parentWidget()) {
    if (at->property(kHostProperty).toBool()) return at;
    if (at->isWindow()) return at;
  }
  return from;
}

void ModalLayer::closeLayer() {
  if (m_closed) return;
  // Set before the signal, so a slot that calls closeLayer again returns at the check above.
  m_closed = true;
  if (m_host) m_host->removeEventFilter(this);
  hide();
  emit closed();
  // The call may come from a click handler of the card or the layer, which must not be destroyed
  // while it still runs.
  deleteLater();
}

QRect ModalLayer::coveredRect() const {
  // The window's own caption band stays uncovered: its close button ends the program even while
  // a dialog is open, as a person who closes the window expects.
  const QRect all = m_host->rect();
  // With a caption of 32, a host at the window's top leaves 32 uncovered and one starting at 20
  // leaves 12. One starting at 40 gives -8, clamped to 0.
  const int band = windowCaptionHeight(m_host->window()) -
                   m_host->mapTo(m_host->window(), QPoint(0, 0)).y();
  return all.adjusted(0, std::clamp(band, 0, all.height()), 0, 0);
}

void ModalLayer::relayout() {
  const QSize room = size();
  QSize wanted;
  if (m_options.cardSize) {
    wanted = m_options.cardSize(room);
  } else {
    // A card that wishes 420 in a room of 400 gets 352, and its height is then asked for that
    // width.
    const int width = std::max(0, std::min(m_card->sizeHint().width(), room.width() - 2 * kMargin));
    const int height =
        m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    wanted = QSize(width, std::min(height, std::max(0, room.height() - 2 * kMargin)));
  }
  m_card->setGeometry(QRect(
      QPoint((room.width() - wanted.width()) / 2, (room.height() - wanted.height()) / 2), wanted));
}

bool ModalLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_host && event->type() == QEvent::Resize) {
    setGeometry(coveredRect());
    relayout();
  }
  // The event arrives while the child may still be under construction, when the cast below could
  // not yet tell a layer. The queued call looks once it is complete.
  if (watched == m_host && event->type() == QEvent::ChildAdded && !m_closed) {
    // A layer opened later lies above this one; nothing else may cover it.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (m_closed || !m_host) return;
          for (QObject* child : m_host->children()) {
            if (child != this && qobject_cast<ModalLayer*>(child)) return;
          }
          raise();
        },
        Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

bool ModalLayer::event(QEvent* event) {
  // Once accepted here, the key comes back as an ordinary press and reaches keyPressEvent.
  if (event->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Escape belongs to the dialog, never to a window shortcut beneath it.
    event->accept();
    return true;
  }
  // Sent when the card's size hint changes; the layer has no layout of its own to answer it.
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(event);
}

void ModalLayer::paintEvent(QPaintEvent*) {
  const bool dark = brightnessOf(palette()) == Brightness::dark;
  QColor barrier(Qt::black);
  barrier.setAlphaF(dark ? m_options.darkBarrier : m_options.lightBarrier);
  QPainter(this).fillRect(rect(), barrier);
}

void ModalLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (m_options.barrierCloses && !m_card->geometry().contains(event->position().toPoint())) {
    closeLayer();
  }
}

void ModalLayer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (m_options.escapeCloses) closeLayer();
    // Accepted even when closing is not allowed, so the key does not travel on to the host.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ModalLayer::focusNextPrevChild(bool next) {
  // The card's controls in the window's own focus order.
  QList<QWidget*> stops;
  QWidget* at = m_card;
  do {
    if ((at == m_card || m_card->isAncestorOf(at)) && at->isVisible() && at->isEnabled() &&
        (at->focusPolicy() & Qt::TabFocus)) {
      stops << at;
    }
    at = at->nextInFocusChain();
  } while (at && at != m_card);
  if (stops.isEmpty()) return true;
  const qsizetype index = stops.indexOf(focusWidget());
  const qsizetype count = stops.size();
  // Wraps at both ends: of three stops, going back from 0 gives (0 + 2) % 3 = 2. Focus outside the
  // list starts at the first stop.
  const qsizetype to = index < 0 ? 0 : (index + (next ? 1 : count - 1)) % count;
  stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace norvalet::ui
