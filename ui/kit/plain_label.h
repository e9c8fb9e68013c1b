// The centred, wrapping label of plain text that placeholder and phase screens show: text from
// users and peers is never read as markup.
#pragma once

#include <QFont>
#include <QString>
#include <optional>

class QLabel;
class QWidget;

namespace norvalet::ui {

// `opacity` dims the inherited text colour and `pixelSize` is a design size: both follow the
// theme and the text scale. Without `weight` the label keeps its font's weight.
QLabel* plainLabel(const QString& text, int pixelSize, qreal opacity, QWidget* parent,
                   std::optional<QFont::Weight> weight = std::nullopt);

// The same as one left-aligned line, as the rows and headers of cards and dialogs show text.
QLabel* lineLabel(const QString& text, int pixelSize, qreal opacity, QWidget* parent,
                  std::optional<QFont::Weight> weight = std::nullopt);

}  // namespace norvalet::ui
