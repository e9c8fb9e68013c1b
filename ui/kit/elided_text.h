// Wrapped plain text of a few lines, the last cut with an ellipsis.
#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace norvalet::ui {

// The lines of `text` wrapped to `width`, at most `maxLines`, the last one cut with an ellipsis
// when text remains.
QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines);

// Wrapped plain text of a few lines at most; never interpreted as markup.
class ElidedText : public QWidget {
 public:
  ElidedText(const QString& text, int maxLines, Qt::Alignment alignment, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return m_text; }
  QStringList shownLines() const { return elidedLines(m_text, font(), width(), m_maxLines); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
  int m_maxLines;
  Qt::Alignment m_alignment;
};

}  // namespace norvalet::ui
