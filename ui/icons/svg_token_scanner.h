// The locale-free number and flag scanner of SVG path data.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace norvalet::ui {

// Reads the numbers and flags of SVG path data by index, with no locale involved.
class SvgTokenScanner {
 public:
  explicit SvgTokenScanner(QString data) : m_data(std::move(data)) {}

  std::optional<double> number();
  template <size_t N>
  std::optional<std::array<double, N>> numbers() {
    std::array<double, N> values{};
    for (double& value : values) {
      std::optional<double> read = number();
      if (!read) return std::nullopt;
      value = *read;
    }
    return values;
  }
  std::optional<bool> flag();

  void skipSeparators();
  bool atEnd() const { return m_position >= m_data.size(); }
  QChar peek() const { return atEnd() ? QChar() : m_data[m_position]; }
  void advance() { ++m_position; }
  qsizetype position() const { return m_position; }

 private:
  bool isDigitAt(qsizetype index) const;

  QString m_data;
  qsizetype m_position = 0;
};

}  // namespace norvalet::ui
