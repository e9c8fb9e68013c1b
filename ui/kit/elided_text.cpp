/*
 * Wraps plain text to a width, within a limit of lines, and paints the result. elidedLines does
 * all the wrapping; heightForWidth counts its lines and paintEvent draws them with the same font,
 * so the height reported for a width matches what is drawn at it. No lines are cached: each call
 * lays the text out again.
 */
#include "ui/kit/elided_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "ui/design/accessible_role.h"

namespace norvalet::ui {

QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || width <= 0 || maxLines <= 0) return lines;
  // QTextLayout breaks lines only at the Unicode line separator.
  QString text_lines = text;
  // One character replaces one, so offsets into text_lines also hold for text, as the size
  // comparison below needs.
  text_lines.replace(u'\n', QChar::LineSeparator);
  QTextLayout layout(text_lines, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (lines.size() < maxLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The line has no extent until its width is set, so textStart and textLength are read only
    // after this.
    line.setLineWidth(width);
    const QString part = text_lines.mid(line.textStart(), line.textLength());
    // With maxLines 2 and 30 characters, a second line covering 10 to 19 ends at 20, short of 30,
    // so everything from 10 on is joined and elided.
    if (lines.size() == maxLines - 1 && line.textStart() + line.textLength() < text.size()) {
      // The last allowed line takes the rest of the text, cut to fit.
      QString rest = text_lines.mid(line.textStart());
      rest.replace(QChar::LineSeparator, u' ');
      lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    QString shown = part;
    while (shown.endsWith(QChar::LineSeparator)) shown.chop(1);
    lines << shown;
  }
  layout.endLayout();
  return lines;
}

ElidedText::ElidedText(const QString& text, int maxLines, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), m_text(text), m_maxLines(maxLines), m_alignment(alignment) {
  setAccessibleRole(this, QAccessible::StaticText);
  setAccessibleName(text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ElidedText::setText(const QString& text) {
  m_text = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

int ElidedText::heightForWidth(int width) const {
  // Empty text or a zero width gives no lines; one line of height is kept anyway.
  const int lines = std::max<int>(1, elidedLines(m_text, font(), width, m_maxLines).size());
  return lines * QFontMetrics(font()).lineSpacing();
}

QSize ElidedText::sizeHint() const {
  const QFontMetrics metrics(font());
  int widest = 0;
  for (const QString& line : m_text.split(u'\n'))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  return {widest + 1, heightForWidth(widest + 1)};
}

QSize ElidedText::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void ElidedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const int spacing = QFontMetrics(font()).lineSpacing();
  int y = 0;
  for (const QString& line : shownLines()) {
    // Lines stack from the top; the vertical part of m_alignment is masked off.
    painter.drawText(
        QRect(0, y, width(), spacing),
        (m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += spacing;
  }
}

}  // namespace norvalet::ui
