/*
 * Reads the JSON text of a recognised image into an OcrLayout and writes a layout back as JSON.
 * Reading is all or nothing: the first wrong piece throws through fail, so a caller never holds a
 * half-read layout. The size is checked first, then each line in turn, and the earliest fault
 * decides the message. Members that parse does not know are ignored and so are missing from what
 * toJson writes.
 */
#include "ui/bridges/ocr_layout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace norvalet::ui {
namespace {

[[noreturn]] void fail(const char* what) { throw OcrLayoutError(what); }

double positiveSize(const QJsonValue& value) {
  if (!value.isDouble()) fail("Invalid OCR image dimensions");
  const double size = value.toDouble();
  if (!std::isfinite(size) || size <= 0) fail("Invalid OCR image dimensions");
  return size;
}

QPointF point(const QJsonValue& value) {
  const QJsonArray pair = value.toArray();
  // toArray gives an empty array for other types, and the size is tested before the elements, so
  // pair[0] and pair[1] are read only when both exist. Coordinates may be negative or lie outside
  // the image; they only have to be finite.
  if (!value.isArray() || pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble()) {
    fail("Invalid OCR point");
  }
  const double x = pair[0].toDouble();
  const double y = pair[1].toDouble();
  if (!std::isfinite(x) || !std::isfinite(y)) fail("Invalid OCR point");
  return {x, y};
}

}  // namespace

OcrLayout OcrLayout::parse(const QString& output) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    fail("OCR layout is not a JSON object");
  }
  const QJsonObject root = document.object();
  OcrLayout layout;
  layout.m_width = positiveSize(root.value("width"));
  layout.m_height = positiveSize(root.value("height"));
  // A missing list is refused, an empty one is a valid layout without lines.
  if (!root.value("lines").isArray()) fail("OCR layout lines are not a list");
  for (const QJsonValue& entry : root.value("lines").toArray()) {
    if (!entry.isObject()) fail("OCR layout line is not an object");
    const QJsonObject line = entry.toObject();
    if (!line.value("text").isString() || !line.value("points").isArray()) {
      fail("OCR layout line has no text or points");
    }
    const QJsonArray points = line.value("points").toArray();
    OcrLine parsed{line.value("text").toString(), {}};
    // Every point is checked before the count, so a malformed point is reported as such even in a
    // polygon of the wrong length; three good points give the polygon error.
    for (const QJsonValue& p : points) point(p);
    if (points.size() != 4) fail("Invalid OCR polygon");
    // Fills a fixed array of four, which is why the count has to be settled first.
    for (int i = 0; i < 4; ++i) parsed.points[i] = point(points[i]);
    // Dropped only after its points passed: an empty line with a bad polygon still fails the whole
    // layout.
    if (!parsed.text.isEmpty()) layout.m_lines.append(parsed);
  }
  return layout;
}

// What this writes for a layout that came from parse is accepted by parse again.
QJsonObject OcrLayout::toJson() const {
  QJsonArray lines;
  for (const OcrLine& line : m_lines) {
    QJsonArray points;
    for (const QPointF& p : line.points) points.append(QJsonArray{p.x(), p.y()});
    lines.append(QJsonObject{{"text", line.text}, {"points", points}});
  }
  return {{"width", m_width}, {"height", m_height}, {"lines", lines}};
}

}  // namespace norvalet::ui
