// The text layout the recognition program prints for an image: its size and the lines read, each
// with its text and the four corners of its box, for the OCR panel of the media viewer.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>
#include <array>
#include <stdexcept>

namespace norvalet::ui {

class OcrLayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OcrLine {
  QString text;
  std::array<QPointF, 4> points;
};

class OcrLayout {
 public:
  // Throws OcrLayoutError for anything that is not a layout. Lines with an empty text are
  // dropped; the others keep their order.
  static OcrLayout parse(const QString& output);

  double width() const { return m_width; }
  double height() const { return m_height; }
  const QList<OcrLine>& lines() const { return m_lines; }
  // {"width", "height", "lines": [{"text", "points": [[x, y] x 4]}]}
  QJsonObject toJson() const;

 private:
  double m_width = 0;
  double m_height = 0;
  QList<OcrLine> m_lines;
};

}  // namespace norvalet::ui
