/*
 * Encodes a text with libqrencode and paints the result as black squares on white. The constructor
 * encodes once and fixes the widget's size from the matrix; the first paint draws the modules into
 * an image that later paints reuse. A text that can't be encoded leaves a blank white frame.
 */
#include "ui/contacts/qr_code.h"

#include <qrencode.h>

#include <QPainter>
#include <algorithm>

#include "ui/design/accessible_role.h"

namespace norvalet::ui {

std::optional<QrMatrix> encodeQr(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // The library reads a C string and would stop at a zero byte, encoding just the text before it.
  if (utf8.isEmpty() || utf8.contains('\0')) return std::nullopt;
  QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!code) return std::nullopt;
  QrMatrix matrix;
  matrix.modules = code->width;
  matrix.dark.resize(size_t(code->width) * code->width);
  // The lowest bit of a module's byte is its colour; the others describe its role in the code.
  for (size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = code->data[i] & 1;
  QRcode_free(code);
  return matrix;
}

// With a side of 200, 33 modules get 6 px each and draw 198 px; 57 modules would get 3, are raised
// to 4 and draw 228 px, wider than asked.
int qrModuleSize(int modules, int side) { return modules > 0 ? std::max(4, side / modules) : 0; }

QrCodeImage::QrCodeImage(const QString& text, int side, QWidget* parent)
    : QWidget(parent), m_drawingSide(side) {
  if (!text.isEmpty()) m_matrix = encodeQr(text);
  if (m_matrix) {
    m_moduleSize = qrModuleSize(m_matrix->modules, side);
    m_drawingSide = m_matrix->modules * m_moduleSize;
  }
  setFixedSize(m_drawingSide + 2 * kQuietZone, m_drawingSide + 2 * kQuietZone);
  setAccessibleRole(this, QAccessible::Graphic);
  setAccessibleName(QStringLiteral("登录二维码，用已登录的设备扫描"));
}

void QrCodeImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.setPen(QColor(0, 0, 0, 24));
  // The half-pixel inset puts the 1 px line on the middle of the edge pixels, inside the widget.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  if (!m_matrix) return;
  if (m_drawing.isNull()) {
    m_drawing = QImage(m_drawingSide, m_drawingSide, QImage::Format_ARGB32_Premultiplied);
    m_drawing.fill(Qt::white);
    QPainter modules(&m_drawing);
    for (int row = 0; row < m_matrix->modules; ++row) {
      for (int column = 0; column < m_matrix->modules; ++column) {
        if (m_matrix->at(row, column)) {
          modules.fillRect(column * m_moduleSize, row * m_moduleSize, m_moduleSize, m_moduleSize,
                           Qt::black);
        }
      }
    }
  }
  painter.drawImage(kQuietZone, kQuietZone, m_drawing);
}

}  // namespace norvalet::ui
