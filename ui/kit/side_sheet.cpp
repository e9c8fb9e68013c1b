/*
 * Lays a dimmed layer over the window and slides a panel in from its right edge. The animation
 * only changes the offset, and place() turns the offset and the current size into geometry, so a
 * resize during the slide needs no special case. Barrier clicks and Escape both end in dismiss(),
 * which completes the closed future and schedules deletion; the destructor completes it when the
 * window goes first.
 */
#include "ui/kit/side_sheet.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace norvalet::ui {
namespace {

// The dimmed area left of the panel: invisible itself, it only takes the click.
class Barrier : public QAbstractButton {
 public:
  Barrier(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(label);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

constexpr char kCaptionProperty[] = "norvalet.captionHeight";

}  // namespace

void reserveWindowCaption(QWidget* window, int height) {
  window->setProperty(kCaptionProperty, height);
}

// A window that never reserved a band has no such property, which reads as 0; negative heights
// count as 0 too.
int windowCaptionHeight(const QWidget* window) {
  return window ? std::max(0, window->property(kCaptionProperty).toInt()) : 0;
}

SideSheetLayer::SideSheetLayer(QWidget* context, QWidget* panel, const QString& barrierLabel)
    : QWidget(context->window()),
      m_panel(panel),
      m_barrier(new Barrier(barrierLabel, this)),
      m_slide(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("side-sheet-layer"));
  // The window's palette and font, not copies of the context's, which would keep the theme and
  // the text size of the moment the panel opened.
  setFocusPolicy(Qt::StrongFocus);
  connect(m_barrier, &QAbstractButton::clicked, this, [this] { dismiss(); });
  panel->setParent(this);
  // A child widget does not follow its parent's size by itself, so the layer watches the window
  // for resizes.
  parentWidget()->installEventFilter(this);
  setGeometry(coveredRect());

  m_slide->setDuration(kSlideMs);
  m_slide->setStartValue(1.0);
  m_slide->setEndValue(0.0);
  m_slide->setEasingCurve(QEasingCurve::OutCubic);
  connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_offset = value.toReal();
    place();
  });
  place();
  panel->show();
  show();
  raise();
  focusPanel();
  m_slide->start();
}

// After a dismiss this is the second completion, so complete() has to tolerate being called again.
SideSheetLayer::~SideSheetLayer() { m_closed.complete(); }

void SideSheetLayer::focusPanel() {
  // The keyboard starts inside the panel, at its first control; Escape reaches the layer from
  // there as from anywhere inside it.
  for (QWidget* widget = m_panel->nextInFocusChain(); widget && widget != m_panel.data();
       widget = widget->nextInFocusChain()) {
    if (m_panel->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) &&
        widget->isVisibleTo(m_panel) && widget->isEnabled()) {
      widget->setFocus(Qt::PopupFocusReason);
      return;
    }
  }
  if (m_panel->focusPolicy() != Qt::NoFocus) {
    m_panel->setFocus(Qt::PopupFocusReason);
    return;
  }
  // Nothing in the panel takes focus, so the barrier, normally left out of the focus chain,
  // becomes the keyboard's place inside the layer.
  m_barrier->setFocusPolicy(Qt::TabFocus);
  m_barrier->setFocus(Qt::PopupFocusReason);
}

bool SideSheetLayer::sliding() const { return m_slide->state() == QAbstractAnimation::Running; }

void SideSheetLayer::dismiss() {
  if (m_closed.isDone()) return;
  m_slide->stop();
  m_closed.complete();
  hide();
  // The call may come from the barrier's own clicked signal; deleting at once would destroy the
  // sender while it is still emitting.
  deleteLater();
}

QRect SideSheetLayer::coveredRect() const {
  // Capped at the window's height, so a band of 32 in a window 20 high leaves an empty layer, not
  // a negative one.
  const int top = std::min(windowCaptionHeight(parentWidget()), parentWidget()->height());
  return parentWidget()->rect().adjusted(0, top, 0, 0);
}

int SideSheetLayer::panelWidth() const {
  if (!m_panel) return 0;
  // Equal minimum and maximum widths mean a fixed width; otherwise the size hint decides.
  const int fixed =
      m_panel->minimumWidth() == m_panel->maximumWidth() ? m_panel->maximumWidth() : 0;
  return std::min(width(), fixed > 0 ? fixed : m_panel->sizeHint().width());
}

void SideSheetLayer::place() {
  const int panel = panelWidth();
  // For a layer of 800 and a panel of 260, offset 1 gives 800, 0.5 gives 670 and 0 gives 540. The
  // barrier takes its final area from the start and does not follow the slide.
  const int left = width() - panel + static_cast<int>(std::lround(m_offset * panel));
  if (m_panel) m_panel->setGeometry(left, 0, panel, height());
  m_barrier->setGeometry(0, 0, std::max(0, width() - panel), height());
}

void SideSheetLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(255 * kDimOpacity))));
}

void SideSheetLayer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool SideSheetLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(coveredRect());
    place();
  }
  // The event is only observed; returning true would keep the resize from the window.
  return false;
}

}  // namespace norvalet::ui
