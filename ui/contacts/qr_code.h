// A text drawn as a QR code at error-correction level L in the smallest version that holds it:
// square modules of at least 4 px, a white frame with a 16 px quiet zone.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

namespace norvalet::ui {

struct QrMatrix {
  int modules = 0;
  std::vector<bool> dark;  // row by row
  bool at(int row, int column) const { return dark[size_t(row) * modules + column]; }
};

// None for a text that no QR version holds (more than 2,953 bytes at level L).
std::optional<QrMatrix> encodeQr(const QString& text);

// The module side for n modules in a drawing meant to be `side` wide: never below 4.
int qrModuleSize(int modules, int side);

class QrCodeImage : public QWidget {
 public:
  static constexpr int kQuietZone = 16;

  QrCodeImage(const QString& text, int side, QWidget* parent = nullptr);

  bool encoded() const { return m_matrix.has_value(); }
  int modules() const { return m_matrix ? m_matrix->modules : 0; }
  // The drawing without the frame: n x s, or the blank side for an empty text.
  int drawingSide() const { return m_drawingSide; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QrMatrix> m_matrix;
  int m_moduleSize = 0;
  int m_drawingSide;
  QImage m_drawing;  // painted once: the matrix never changes
};

}  // namespace norvalet::ui
