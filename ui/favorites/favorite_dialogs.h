// The favorites pane's dialogs: the note composer, the tag editor, the delete confirmation and
// the preview of a favorite without a file of its own.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "ui/app/models.h"
#include "ui/favorites/favorite_rules.h"

class QWidget;

namespace norvalet::ui {

class AppState;

// The dialogs open window-modal and answer through their callbacks, called only on the step's
// own button; any other way of closing answers nothing.

// "写笔记": the draft once "保存" is pressed.
void runNoteComposer(QWidget* parent, std::function<void(FavoriteNoteDraft)> onSave);

// "删除这条收藏？": onYes only for "删除收藏".
void confirmFavoriteDeletion(QWidget* parent, std::function<void()> onYes);

// "编辑收藏标签" over the current tags; `save` answers none on success or the text to show
// under the field, which keeps the dialog open.
using FavoriteTagSave = std::function<QCoro::Task<std::optional<QString>>(QStringList pieces)>;
void runFavoriteTagEditor(QWidget* parent, const QStringList& tags, FavoriteTagSave save);

// Opens a favorite: its file straight in a viewer, anything else (and every moment favorite)
// in the preview dialog.
QCoro::Task<void> showFavoritePreview(QPointer<QWidget> context, AppState& state,
                                      FavoriteSummary favorite);

}  // namespace norvalet::ui
