// The backgrounds of the moments surfaces, colour tokens of the theme in force. A widget whose
// background was set keeps that colour when the theme changes the application's palette, so each
// surface sets it again whenever `isThemeChange` says its palette moved.
#pragma once

#include <QRgb>

#include "ui/design/ds_tokens.h"

class QEvent;
class QWidget;

namespace norvalet::ui {

// The brightness of the application's palette, which the theme sets.
Brightness themeBrightness();

// Fills the widget with the token's colour for that brightness; nothing changes when it already
// shows it.
void fillWithToken(QWidget* widget, QRgb (DSColors::*token)() const);

bool isThemeChange(const QEvent* event);

}  // namespace norvalet::ui
