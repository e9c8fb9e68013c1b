// The emoji of the moments screens: the chat's emoji picker panel in a pop-up that a click
// outside closes, and the insertion of the picked emoji into a text field.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

class QAbstractButton;
class QPlainTextEdit;
class QWidget;

namespace norvalet::ui {

// The grey smiley button with the tooltip "表情".
QAbstractButton* momentEmojiButton(QWidget* parent);

// Opens the picker beside `anchor`, inside its window; answers the picked emoji, none when the
// pop-up closed without one.
QCoro::Task<std::optional<QString>> pickMomentEmoji(QWidget* anchor);

// Replaces the field's selection by the emoji (inserts it at the caret when nothing is selected)
// and puts the caret right after it.
void insertMomentEmoji(QPlainTextEdit* field, const QString& emoji);

}  // namespace norvalet::ui
