// The paper-sheet icon of a file card: the sheet in the colour of the file's kind with a folded
// corner, and on it the kind's label, its glyph (pictures, sound, film) or a zipper (archives).
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include "ui/media/file_kind.h"

class QPainter;

namespace norvalet::ui {

// The strong form (solid) is the kind's colour with a white mark; the light form a tint of it with
// the mark in the colour. Unknown files look the same in both.
struct FileIconColors {
  QColor paper;
  QColor fold;
  QColor mark;
};
FileIconColors fileIconColors(FileKind kind, bool solid);

// The sheet with its folded top-right corner, filling a w x h box at its top left.
void paintFilePaper(QPainter& painter, const QSizeF& size, const QColor& paper, const QColor& fold);
// Six teeth alternating left and right above the pull.
void paintZipper(QPainter& painter, const QRectF& box, const QColor& color);
// The whole icon centred in box (drawn at its fixed size).
void paintFileTypeIcon(QPainter& painter, const QRectF& box, FileKind kind, bool solid);

// The mark's text size: 17 px for a one-character label, 11 px for longer ones.
int fileLabelPixelSize(const QString& label);

class FileTypeIcon : public QWidget {
 public:
  static constexpr int kWidth = 37;
  static constexpr int kHeight = 46;

  FileTypeIcon(FileKind kind, bool solid, QWidget* parent = nullptr);

  FileKind kind() const { return m_kind; }
  bool solid() const { return m_solid; }
  QSize sizeHint() const override { return QSize(kWidth, kHeight); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FileKind m_kind;
  bool m_solid;
};

}  // namespace norvalet::ui
