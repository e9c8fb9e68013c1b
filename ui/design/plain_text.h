// Tooltips that show user and peer text literally, never as markup.
#pragma once

#include <QString>
#include <QTextDocument>

namespace norvalet::ui {

// A tooltip that shows its text literally. Qt guesses whether a tooltip is markup, so text from
// peers and users is escaped and wrapped as a paragraph: it is shown as typed and nothing in it
// (an image, a link) is ever read as markup.
inline QString plainTooltip(const QString& text) {
  return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace norvalet::ui
