#include "ui/chat/composer_toolbar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/design/win_metrics.h"
#include "ui/kit/glyph_button.h"
#include "ui/media/emoji_picker.h"

namespace norvalet::ui {

QPoint emojiPanelTopLeft(const QRect& button, const QSize& window) {
  constexpr int kPanel = EmojiPickerPanel::kSide;
  const int top = std::clamp(button.top() - kPanel - 8, 8, std::max(8, window.height() - kPanel - 8));
  const int left = std::clamp(button.left(), 8, std::max(8, window.width() - kPanel - 8));
  return QPoint(left, top);
}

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
        if (guard) guard->close();
        if (onPicked) onPicked(emoji);
      },
      popup);
  column->addWidget(panel);
  const QRect button(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
  const QPoint inWindow = emojiPanelTopLeft(button, window->size());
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
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
  }
  QFont textFont = font();
  textFont.setPixelSize(12);
  painter.setFont(textFont);
  painter.setPen(isEnabled() ? QColor(Qt::white) : QColor::fromRgba(WinColors::sendOffText(palette())));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

ComposerToolbar::ComposerToolbar(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* emoji = new GlyphButton(AppIcon::emoji, AppIconVariant::outline, 28, 20, 0.7,
                                QStringLiteral("表情"), this);
  emoji->setToolTip(QStringLiteral("表情"));
  emoji->setCursor(Qt::PointingHandCursor);
  m_emoji = emoji;
  auto* files = new GlyphButton(AppIcon::folder, AppIconVariant::outline, 28, 20, 0.7,
                                QStringLiteral("文件"), this);
  files->setToolTip(QStringLiteral("文件"));
  files->setCursor(Qt::PointingHandCursor);
  m_files = files;
  m_send = new ComposerSendButton(this);
  row->addWidget(emoji);
  row->addWidget(files);
  row->addStretch(1);
  row->addWidget(m_send);
}

}  // namespace norvalet::ui
