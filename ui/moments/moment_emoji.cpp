#include "ui/moments/moment_emoji.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/async/shared_future.h"
#include "ui/kit/glyph_button.h"
#include "ui/media/emoji_picker.h"

namespace norvalet::ui {

QAbstractButton* momentEmojiButton(QWidget* parent) {
  auto* button = new GlyphButton(AppIcon::emoji, AppIconVariant::outline, 28, 18, 0.6,
                                 QStringLiteral("表情"), parent);
  button->setToolTip(QStringLiteral("表情"));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QCoro::Task<std::optional<QString>> pickMomentEmoji(QWidget* anchor) {
  QWidget* window = anchor->window();
  auto* popup = new QWidget(window, Qt::Popup | Qt::FramelessWindowHint);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setAttribute(Qt::WA_TranslucentBackground);
  popup->setObjectName(QStringLiteral("moment-emoji-popup"));
  popup->setAccessibleName(QStringLiteral("表情"));
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(0, 0, 0, 0);
  SharedPromise<std::optional<QString>> picked;
  QPointer<QWidget> open(popup);
  auto* panel = new EmojiPickerPanel(
      [open, picked](const QString& emoji) mutable {
        picked.complete(emoji);
        if (open) open->close();
      },
      popup);
  column->addWidget(panel);
  // Closed any other way (a click outside, Escape, the window going): no emoji.
  QObject::connect(popup, &QObject::destroyed,
                   [picked]() mutable { picked.complete(std::nullopt); });
  // Below the anchor when it fits, else above it; always inside the window.
  constexpr int kSide = EmojiPickerPanel::kSide;
  const QPoint at = anchor->mapTo(window, QPoint(0, 0));
  int top = at.y() + anchor->height() + 4;
  if (top + kSide > window->height() - 8) top = at.y() - kSide - 4;
  top = std::clamp(top, 8, std::max(8, window->height() - kSide - 8));
  const int left =
      std::clamp(at.x() + anchor->width() - kSide, 8, std::max(8, window->width() - kSide - 8));
  popup->resize(kSide, kSide);
  popup->move(window->mapToGlobal(QPoint(left, top)));
  popup->show();
  panel->setFocus();
  co_return co_await picked.future().task();
}

void insertMomentEmoji(QPlainTextEdit* field, const QString& emoji) {
  QTextCursor cursor = field->textCursor();
  cursor.insertText(emoji);  // replaces a selection; the caret ends after the emoji
  field->setTextCursor(cursor);
  field->setFocus();
}

}  // namespace norvalet::ui
