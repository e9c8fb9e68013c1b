// Colours and text sizes that follow the theme and the text size of the window they are shown in.
//
// Qt hands a new palette to every widget when the theme changes, and a new font when the text
// size does, but a role or a size that a widget set on itself stays as it was set. A screen that
// takes a dimmed text colour or a token's fill from the theme when it builds a widget, or sets a
// text in pixels, would keep the old theme's colour (dark text on the new dark ground) and the
// old size until it was built again. So such values are not set as values: `followInk` and
// `followTextSize` record how each is worked out, and a keeper beside the widget works it out
// again from what the widget inherits whenever that changes (the palette or the font of its
// parent, or the application's). A screen then never needs to rebuild itself for a change of
// theme or text size.
//
// Invariants: a followed role always holds its ink applied to the palette the widget would
// inherit without it; a followed size always holds its design size times the text scale in
// force. The keeper sets a value only when it differs, so its own change events end at once.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRgb>
#include <functional>
#include <optional>

#include "ui/design/ds_tokens.h"

class QWidget;

namespace norvalet::ui {

// How a colour is worked out from the palette a widget inherits.
using Ink = std::function<QColor(const QPalette& inherited)>;

// The inherited text colour at this opacity (secondary texts, hints, glyphs).
Ink inheritedText(qreal opacity = 1);
// One of two colours by the inherited brightness.
Ink brightnessInk(QRgb dark, QRgb light);
// A shared token for the inherited brightness.
Ink tokenInk(QRgb (DSColors::*token)() const);
// A pane colour that reads the inherited palette (the `WinColors` functions).
Ink paletteInk(QRgb (*pick)(const QPalette&));

// The palette the widget inherits: its parent's, or the application's for a window.
QPalette inheritedPalette(const QWidget* widget);

// Sets the role of the widget's palette to the ink now and after every change of what it
// inherits. A later call for the same role replaces the ink.
void followInk(QWidget* widget, QPalette::ColorRole role, Ink ink);
// Several roles to one ink (a fill that is both Window and Base).
void followInk(QWidget* widget, std::initializer_list<QPalette::ColorRole> roles, const Ink& ink);

// The widget's text at this design size (in logical pixels at the text scale 1), now and after
// every change of the text scale; with a weight, that weight too.
void followTextSize(QWidget* widget, qreal designPixels,
                    std::optional<QFont::Weight> weight = std::nullopt);
// The widget's fixed height holds a line of text of that design size (`heightForText`), now and
// after every change of the text scale.
void followTextHeight(QWidget* widget, int designHeight, qreal designPixels);

}  // namespace norvalet::ui
