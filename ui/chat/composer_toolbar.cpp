#include "ui/chat/composer_toolbar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/design/accessible_role.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/font_scale.h"
#include "ui/design/painting.h"
#include "ui/design/win_metrics.h"
#include "ui/kit/pane_kit.h"
#include "ui/media/emoji_picker.h"

namespace norvalet::ui {

namespace {

// The rectangle is drawn one pixel inside the button, because a pen of 1.5 spreads 0.75 to either
// side and would be cut off at the edge.
void paintFocus(QAbstractButton* button, QPainter& painter) {
  if (!button->hasFocus()) return;
  painter.setPen(QPen(button->palette().color(QPalette::Highlight), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(button->rect()).adjusted(1, 1, -1, -1), 4, 4);
}

void paintGlyph(QPainter& painter, const QRectF& box, AppIcon icon, qreal side, QColor ink) {
  const IconGlyph* glyph = AppIconGlyphs::glyph(icon, AppIconVariant::outline);
  // A missing glyph leaves the button blank but usable.
  if (!glyph) return;
  const QPointF centre = box.center();
  paintAppIcon(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), *glyph,
               ink);
}

}  // namespace

// Puts the panel above the button with a gap of 8, its left edge in line with the button's. A
// button whose top is at kPanel + 100 gives a top of 92; one at kPanel + 10 would give 2 and is
// held at 8.
QPoint emojiPanelTopLeft(const QRect& button, const QSize& window) {
  constexpr int kPanel = EmojiPickerPanel::kSide;
  // The inner max keeps the upper bound from falling below 8 in a window too small for the panel;
  // std::clamp is undefined when its bounds are reversed.
  const int top = std::clamp(button.top() - kPanel - 8, 8, std::max(8, window.height() - kPanel - 8));
  const int left = std::clamp(button.left(), 8, std::max(8, window.width() - kPanel - 8));
  return QPoint(left, top);
}

// The popup belongs to the anchor's window and deletes itself when it closes, by a choice or by a
// click outside. A caller that keeps the returned pointer has to watch for that.
QWidget* openEmojiPopup(QWidget* anchor, std::function<void(const QString&)> onPicked) {
  QWidget* window = anchor->window();
  auto* popup = new QWidget(window, Qt::Popup | Qt::FramelessWindowHint);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setAttribute(Qt::WA_TranslucentBackground);
  popup->setObjectName(QStringLiteral("emoji-popup"));
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(0, 0, 0, 0);
  QPointer<QWidget> guard(popup);
  auto* panel = new EmojiPickerPanel(
      [guard, onPicked = std::move(onPicked)](const QString& emoji) {
        // Closes first, so the popup is out of the way when the callback runs. Deletion on close
        // is deferred by Qt, so this function object, which the panel inside the popup owns, is
        // still alive for the next line.
        if (guard) guard->close();
        if (onPicked) onPicked(emoji);
      },
      popup);
  column->addWidget(panel);
  const QRect button(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
  const QPoint inWindow = emojiPanelTopLeft(button, window->size());
  // The position was worked out inside the window, but a popup is a top-level widget and moves in
  // global coordinates.
  popup->move(window->mapToGlobal(inWindow));
  popup->resize(EmojiPickerPanel::kSide, EmojiPickerPanel::kSide);
  popup->show();
  panel->setFocus();
  return popup;
}

ComposerSendButton::ComposerSendButton(QWidget* parent) : QAbstractButton(parent) {
  setText(QStringLiteral("发送"));
  setAccessibleName(QStringLiteral("发送"));
  setFixedSize(56, 24);
  setCursor(Qt::PointingHandCursor);
}

// The toolbar only enables and disables the button; the cursor follows from here, whoever makes
// the change.
void ComposerSendButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange)
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ComposerSendButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(isEnabled() ? WinColors::sendOn(palette())
                                                : WinColors::sendOff(palette())));
  painter.drawRoundedRect(QRectF(rect()), 4, 4);
  // The dotted ring lies inside the filled shape, with a radius of 3 instead of 4 to run parallel
  // to its corners.
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
  }
  painter.setFont(textFont(font(), 12));
  painter.setPen(isEnabled() ? QColor(Qt::white) : QColor::fromRgba(WinColors::sendOffText(palette())));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

ToolbarAction::ToolbarAction(AppIcon icon, const QString& label, int width, qreal iconSize,
                             QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_width(width), m_iconSize(iconSize) {
  setFixedSize(width, 28);
  setText(label);
  setAccessibleName(label);
  setPlainToolTip(this, label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Thirty degrees every 50 milliseconds make a full turn in twelve steps, or 600 milliseconds.
  // The timer does not run until setBusy(true).
  m_turn.setInterval(50);
  connect(&m_turn, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void ToolbarAction::setBusy(bool busy) {
  // Repeated calls with the same value leave the running timer alone; starting it again would
  // delay the next step.
  if (busy == m_busy) return;
  m_busy = busy;
  if (busy) {
    m_turn.start();
  } else {
    m_turn.stop();
  }
  update();
}

void ToolbarAction::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_busy) {
    // Behind the glyph: a 22 by 22 ring of stroke 1.5.
    painter.setPen(QPen(QColor::fromRgba(kAccentColor), 1.5, Qt::SolidLine, Qt::RoundCap));
    // The inset of 0.75 is half the stroke, so the outer edge measures 22. In a button of 28 by 28
    // the rectangle starts at 14 - 11 + 0.75 = 3.75.
    const QRectF ring(width() / 2.0 - 11 + 0.75, height() / 2.0 - 11 + 0.75, 20.5, 20.5);
    // Qt counts arcs in sixteenths of a degree, counterclockwise. The minus sign makes the ring
    // turn clockwise: an angle of 30 starts at -480. The span of 270 degrees leaves a quarter
    // open.
    painter.drawArc(ring, -m_angle * 16, 270 * 16);
  }
  paintGlyph(painter, QRectF(rect()), m_icon, m_iconSize,
             QColor::fromRgba(WinColors::toolbarIcon(palette())));
  paintFocus(this, painter);
}

DisabledAction::DisabledAction(AppIcon icon, const QString& label, const QString& reason,
                               QWidget* parent)
    : QAbstractButton(parent), m_icon(icon) {
  setFixedSize(28, 28);
  setText(label);
  setAccessibleName(label);
  // The tooltip joins label and reason, as in 录音（录音暂不可用）, so that the user learns why the button
  // is grey.
  setPlainToolTip(this, label + QStringLiteral("（") + reason + QStringLiteral("）"));
  setEnabled(false);
}

// Draws no focus ring, since a disabled widget cannot hold the focus.
void DisabledAction::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintGlyph(painter, QRectF(rect()), m_icon, 20.5, textInk(this, 0.25));
}

ComposerToolbar::ComposerToolbar(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  m_emoji = new ToolbarAction(AppIcon::emoji, QStringLiteral("表情"), 28, 20.5, this);
  m_files = new ToolbarAction(AppIcon::folder, QStringLiteral("文件"), 28, 20.5, this);
  // The stand-in of the files button keeps its place: a glyph of 20.5 centred in 28 by 28.
  m_filesPending = new QWidget(this);
  m_filesPending->setFixedSize(28, 28);
  auto* pendingBox = new QHBoxLayout(m_filesPending);
  pendingBox->setContentsMargins(0, 0, 0, 0);
  pendingBox->addWidget(
      new PendingAction(AppIcon::folder, QStringLiteral("文件"), 21, m_filesPending), 0,
      Qt::AlignCenter);
  // The wrapper lets sync() show or hide both buttons together and keeps the row's spacing of 8
  // from coming between them.
  m_screenshotPair = new QWidget(this);
  auto* pair = new QHBoxLayout(m_screenshotPair);
  pair->setContentsMargins(0, 0, 0, 0);
  pair->setSpacing(0);
  m_screenshot =
      new ToolbarAction(AppIcon::screenshot, QStringLiteral("截图"), 26, 20.5, m_screenshotPair);
  m_screenshotOptions = new ToolbarAction(AppIcon::chevronDown, QStringLiteral("截图选项"), 16, 7.5,
                                          m_screenshotPair);
  pair->addWidget(m_screenshot);
  pair->addWidget(m_screenshotOptions);
  m_cancelScreenshot =
      new ToolbarAction(AppIcon::close, QStringLiteral("取消截图"), 28, 20.5, this);
  // This button appears only during a capture, so its ring is switched on once here and sync()
  // does not have to touch it.
  m_cancelScreenshot->setBusy(true);
  m_voice = new ToolbarAction(AppIcon::mic, QStringLiteral("录音"), 28, 20.5, this);
  m_voiceDisabled = new DisabledAction(AppIcon::mic, QStringLiteral("录音"),
                                       QStringLiteral("录音暂不可用"), this);
  m_send = new ComposerSendButton(this);
  // The order here is the order on screen. The casts give the braced list a single element type,
  // without which it would not compile.
  for (QWidget* control :
       {static_cast<QWidget*>(m_emoji), static_cast<QWidget*>(m_files), m_filesPending,
        m_screenshotPair, static_cast<QWidget*>(m_cancelScreenshot), static_cast<QWidget*>(m_voice),
        static_cast<QWidget*>(m_voiceDisabled)})
    row->addWidget(control);
  row->addStretch(1);
  row->addWidget(m_send);
  sync(Shown{});
}

void ComposerToolbar::sync(const Shown& shown) {
  m_files->setVisible(shown.canSendFile);
  m_filesPending->setVisible(!shown.canSendFile);
  m_screenshotPair->setVisible(!shown.capturing);
  m_cancelScreenshot->setVisible(shown.capturing);
  m_voice->setVisible(shown.voiceAvailable);
  m_voiceDisabled->setVisible(!shown.voiceAvailable);
  m_send->setEnabled(shown.canSend);
}

}  // namespace norvalet::ui
