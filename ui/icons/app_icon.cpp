/*
 * Turns icon names into vector glyphs read from a JSON resource and paints them, scaled and
 * centred, on any painter or in a small widget. A load fills one table shared by the whole
 * process, and painting looks the glyph up there each time. Until a load has succeeded the lookups
 * return null and icons stay blank without an error, so loading has to come before the first paint
 * that matters.
 */
#include "ui/icons/app_icon.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <memory>

#include "ui/icons/optical_metrics.h"

namespace norvalet::ui {
namespace {

// Indexed by the enum's number, so the order must follow AppIcon exactly; a swapped pair would
// draw the wrong icon without any error. The strings are also the keys looked up in the JSON. A
// missing entry would leave a null pointer at the end, since the array's size is fixed by
// kAppIconCount.
constexpr std::array<const char*, kAppIconCount> kNames = {
    "alertCircle", "alertTriangle", "arrowDown",  "arrowRight", "bell",        "bellSlash",
    "camera",      "chat",          "chatEmpty",  "check",      "checkCircle", "chevronDown",
    "chevronLeft", "chevronRight",  "chevronUp",  "circle",     "close",       "closeCircle",
    "comment",     "copy",          "device",     "doc",        "docRich",     "docText",
    "docZip",      "download",      "ellipsis",   "emoji",      "favorites",   "film",
    "folder",      "forward",       "group",      "heart",      "helpCircle",  "infoCircle",
    "link",        "list",          "lockShield", "mac",        "mic",         "minus",
    "moments",     "more",          "note",       "pencil",     "personAdd",   "personCircle",
    "phone",       "photo",         "photoAlert", "play",       "playCircle",  "plus",
    "plusCircle",  "refresh",       "screenshot", "search",     "shield",      "shieldAlert",
    "shieldCheck", "slides",        "star",       "stopCircle", "table",       "tag",
    "trash",       "waveform",      "window"};

struct GlyphPair {
  IconGlyph outline;
  std::optional<IconGlyph> filled;
};
using GlyphTable = QHash<QString, GlyphPair>;

// Replaced whole when a load completes; touched only on the event loop.
std::unique_ptr<GlyphTable>& table() {
  // Starts out null, which is how the other functions tell "not loaded" from a loaded but empty
  // table.
  static std::unique_ptr<GlyphTable> instance;
  return instance;
}

}  // namespace

QString appIconName(AppIcon icon) { return QString::fromLatin1(kNames[static_cast<int>(icon)]); }

// The match is exact, including case: "arrowDown" is found, "arrowdown" gives nullopt.
std::optional<AppIcon> appIconFromName(const QString& name) {
  for (int i = 0; i < kAppIconCount; ++i) {
    if (name == QLatin1String(kNames[i])) return static_cast<AppIcon>(i);
  }
  return std::nullopt;
}

// Does nothing once a table is there, so it can be called repeatedly. loadFromJson() has no such
// check and replaces the table each time it succeeds.
std::expected<void, QString> AppIconGlyphs::load() {
  if (table()) return {};
  QFile file(QStringLiteral(":/assets/icons/glyphs.json"));
  if (!file.open(QIODevice::ReadOnly)) {
    return std::unexpected(QStringLiteral("无法读取图标字形：") + file.errorString());
  }
  return loadFromJson(QString::fromUtf8(file.readAll()));
}

std::expected<void, QString> AppIconGlyphs::loadFromJson(const QString& text) {
  QJsonParseError parse_error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parse_error);
  if (parse_error.error != QJsonParseError::NoError) {
    return std::unexpected(QStringLiteral("图标字形不是有效的 JSON：") + parse_error.errorString());
  }
  if (!document.isObject() || !document.object().value(QStringLiteral("icons")).isObject()) {
    return std::unexpected(QStringLiteral("图标字形缺少“icons”对象"));
  }
  // Built aside and swapped in at the end, so an error in any entry leaves the previous table as
  // it was.
  auto next = std::make_unique<GlyphTable>();
  const QJsonObject icons = document.object().value(QStringLiteral("icons")).toObject();
  // Keys are not compared with kNames: an unknown one is stored but never looked up, and a missing
  // icon shows only as a null glyph later.
  for (auto it = icons.begin(); it != icons.end(); ++it) {
    if (!it.value().isObject())
      return std::unexpected(QStringLiteral("图标条目不是对象：") + it.key());
    const QJsonObject entry = it.value().toObject();
    const QJsonValue outline = entry.value(QStringLiteral("outline"));
    if (!outline.isObject())
      return std::unexpected(QStringLiteral("图标缺少轮廓字形：") + it.key());
    auto outline_glyph = IconGlyph::fromJson(outline.toObject());
    if (!outline_glyph) return std::unexpected(outline_glyph.error());
    GlyphPair pair{std::move(*outline_glyph), std::nullopt};
    const QJsonValue filled = entry.value(QStringLiteral("filled"));
    // Only an absent "filled" is allowed; an explicit null is a defined value and fails the object
    // check below.
    if (!filled.isUndefined()) {
      if (!filled.isObject())
        return std::unexpected(QStringLiteral("填充字形不是对象：") + it.key());
      auto filled_glyph = IconGlyph::fromJson(filled.toObject());
      if (!filled_glyph) return std::unexpected(filled_glyph.error());
      pair.filled = std::move(*filled_glyph);
    }
    next->insert(it.key(), std::move(pair));
  }
  table() = std::move(next);
  return {};
}

// The pointer leads into the shared table and dies when the table is replaced or reset, so use it
// at once and do not store it. A filled variant that the icon lacks falls back to the outline.
const IconGlyph* AppIconGlyphs::glyph(AppIcon icon, AppIconVariant variant) {
  if (!table()) return nullptr;
  auto found = table()->constFind(appIconName(icon));
  if (found == table()->constEnd()) return nullptr;
  if (variant == AppIconVariant::filled && found->filled) return &*found->filled;
  return &found->outline;
}

bool AppIconGlyphs::loaded() { return table() != nullptr; }

void AppIconGlyphs::resetForTesting() { table().reset(); }

void paintAppIcon(QPainter& painter, const QRectF& area, const IconGlyph& glyph,
                  const QColor& color) {
  const double side = std::min(area.width(), area.height());
  // Written as a negation so that a NaN side returns here too, along with zero and negative sizes.
  if (!(side > 0)) return;
  const IconTransform transform = OpticalMetrics::of(glyph).transformFor(side);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres the square in the area: 40 by 24 gives a side of 24 and a shift of 8 to the right.
  // Moving before scaling keeps dx and dy in the area's units.
  painter.translate(area.left() + (area.width() - side) / 2 + transform.dx,
                    area.top() + (area.height() - side) / 2 + transform.dy);
  painter.scale(transform.scale, transform.scale);
  // The width is in glyph units and grows with the scale set above: a width of 1.5 at scale 2
  // draws 3 units wide.
  QPen pen(color, glyph.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  for (const IconElement& element : glyph.elements) {
    const QPainterPath path = element.path();
    if (element.filled) {
      painter.fillPath(path, color);
    } else {
      painter.strokePath(path, pen);
    }
  }
  painter.restore();
}

AppIconView::AppIconView(AppIcon icon, AppIconVariant variant, int size,
                         std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_variant(variant), m_color(color) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
}

void AppIconView::setIcon(AppIcon icon) {
  if (icon == m_icon) return;
  m_icon = icon;
  update();
}

void AppIconView::setVariant(AppIconVariant variant) {
  if (variant == m_variant) return;
  m_variant = variant;
  update();
}

void AppIconView::setColor(std::optional<QColor> color) {
  if (color == m_color) return;
  m_color = color;
  update();
}

// Without a colour of its own the icon takes the palette's text colour, read at each paint, so a
// palette change shows at the next one.
QColor AppIconView::effectiveColor() const {
  return m_color.value_or(palette().color(QPalette::WindowText));
}

// The glyph is looked up at each paint, so a view created before the load draws correctly once it
// is repainted afterwards.
void AppIconView::paintEvent(QPaintEvent*) {
  const IconGlyph* glyph = AppIconGlyphs::glyph(m_icon, m_variant);
  if (!glyph) return;
  QPainter painter(this);
  paintAppIcon(painter, QRectF(rect()), *glyph, effectiveColor());
}

void paintAppIcon(QPainter& painter, const QRectF& area, AppIcon icon, AppIconVariant variant,
                  const QColor& color) {
  if (const IconGlyph* glyph = AppIconGlyphs::glyph(icon, variant))
    paintAppIcon(painter, area, *glyph, color);
}

}  // namespace norvalet::ui
