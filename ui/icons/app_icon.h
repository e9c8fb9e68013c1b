// The icon set: every icon's name, the glyph table read from the embedded drawings, and the
// widget and painter calls that draw one glyph.
#pragma once

#include <QColor>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <expected>
#include <optional>

#include "ui/icons/icon_glyph.h"

namespace norvalet::ui {

// Every icon the interface draws; looked up in the glyph table by exactly these names.
enum class AppIcon {
  alertCircle,
  alertTriangle,
  arrowDown,
  arrowRight,
  bell,
  bellSlash,
  camera,
  chat,
  chatEmpty,
  check,
  checkCircle,
  chevronDown,
  chevronLeft,
  chevronRight,
  chevronUp,
  circle,
  close,
  closeCircle,
  comment,
  copy,
  device,
  doc,
  docRich,
  docText,
  docZip,
  download,
  ellipsis,
  emoji,
  favorites,
  film,
  folder,
  forward,
  group,
  heart,
  helpCircle,
  infoCircle,
  link,
  list,
  lockShield,
  mac,
  mic,
  minus,
  moments,
  more,
  note,
  pencil,
  personAdd,
  personCircle,
  phone,
  photo,
  photoAlert,
  play,
  playCircle,
  plus,
  plusCircle,
  refresh,
  screenshot,
  search,
  shield,
  shieldAlert,
  shieldCheck,
  slides,
  star,
  stopCircle,
  table,
  tag,
  trash,
  waveform,
  window
};
inline constexpr int kAppIconCount = 69;

QString appIconName(AppIcon icon);
std::optional<AppIcon> appIconFromName(const QString& name);

enum class AppIconVariant { outline, filled };

// The process-wide glyph table, read once from the application's glyph asset.
class AppIconGlyphs {
 public:
  // Reads the embedded asset unless a table is already installed.
  static std::expected<void, QString> load();
  // Installs a table only when the whole text decodes; a failed load changes nothing.
  static std::expected<void, QString> loadFromJson(const QString& text);
  static const IconGlyph* glyph(AppIcon icon, AppIconVariant variant);
  static bool loaded();
  // For tests that need a fresh process state.
  static void resetForTesting();
};

// Draws a glyph optically centred in the centred square of the shorter side of `area`.
void paintAppIcon(QPainter& painter, const QRectF& area, const IconGlyph& glyph,
                  const QColor& color);
// The same for an icon of the loaded set; nothing is drawn when the set has no such glyph.
void paintAppIcon(QPainter& painter, const QRectF& area, AppIcon icon, AppIconVariant variant,
                  const QColor& color);

// A square icon box; stays empty but keeps its size when the icon has no glyph.
class AppIconView : public QWidget {
 public:
  AppIconView(AppIcon icon, AppIconVariant variant, int size,
              std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

  AppIcon icon() const { return m_icon; }
  void setIcon(AppIcon icon);
  void setColor(std::optional<QColor> color);
  void setVariant(AppIconVariant variant);
  // The given colour, else the surrounding text colour.
  QColor effectiveColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppIcon m_icon;
  AppIconVariant m_variant;
  std::optional<QColor> m_color;
};

}  // namespace norvalet::ui
