/*
 * Decodes glyph JSON into shapes and derives from each shape a painter path, a bounding box and a
 * text form. Decoding stops at the first problem and passes its message up through std::expected,
 * so a caller gets a complete glyph or none. Path data is stored as text without being parsed, so
 * unreadable data raises no error here and shows up later as a shortened path or missing bounds.
 * The text forms joined by cacheKey stand for the drawing, so a new field that affects it has to
 * appear there too.
 */
#include "ui/icons/icon_glyph.h"

#include <QJsonArray>
#include <QStringList>
#include <charconv>
#include <cmath>

#include "ui/icons/svg_path.h"

namespace norvalet::ui {
namespace {

QString typeError(const QString& member, const char* expected) {
  return QStringLiteral("图标字形的成员“%1”缺失或不是%2").arg(member, QString::fromUtf8(expected));
}

// A number in quotes is rejected, not converted. A missing key gives an undefined value, which
// fails the same test.
std::expected<double, QString> toDouble(const QJsonObject& map, const QString& key) {
  const QJsonValue value = map.value(key);
  if (!value.isDouble()) return std::unexpected(typeError(key, "数字"));
  return value.toDouble();
}

// Only an absent key takes the fallback; an explicit null is a JSON value of its own and fails as
// a non-boolean, as 1 does.
std::expected<bool, QString> optionalBool(const QJsonObject& map, const QString& key,
                                          bool fallback) {
  const QJsonValue value = map.value(key);
  if (value.isUndefined()) return fallback;
  if (!value.isBool()) return std::unexpected(typeError(key, "布尔值"));
  return value.toBool();
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// Without a format argument, to_chars writes the shortest text that reads back as the same double,
// whatever the locale, so different finite values give different texts in a cache key.
QString shortestReal(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  QString text = QString::fromLatin1(buffer, ec == std::errc() ? end - buffer : 0);
  // A whole number such as 12 comes out as "12" and gets its ".0" here. Exponent forms such as
  // "1e+20" stay as they are, and so do infinity and NaN.
  if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) text += u".0";
  return text;
}

std::expected<IconElement, QString> IconElement::fromJson(const QJsonObject& map) {
  const QJsonValue type_value = map.value(QStringLiteral("type"));
  if (!type_value.isString()) return std::unexpected(typeError(QStringLiteral("type"), "文本"));
  const QString type = type_value.toString();
  // Checked before the type is compared, so a bad "filled" is reported even when the type is
  // unknown too.
  const auto filled = optionalBool(map, QStringLiteral("filled"), false);
  if (!filled) return std::unexpected(filled.error());

  IconElement element;
  element.filled = *filled;
  if (type == u"path") {
    const QJsonValue d = map.value(QStringLiteral("d"));
    if (!d.isString()) return std::unexpected(typeError(QStringLiteral("d"), "文本"));
    const auto even_odd = optionalBool(map, QStringLiteral("evenOdd"), false);
    if (!even_odd) return std::unexpected(even_odd.error());
    element.shape = IconPath{d.toString(), *even_odd};
    return element;
  }
  // Reads the keys in the order given and stops at the first bad one. On success there is one
  // value per key, which the fixed indexes below rely on.
  auto numbers =
      [&map](
          std::initializer_list<const char*> keys) -> std::expected<std::vector<double>, QString> {
    std::vector<double> values;
    for (const char* key : keys) {
      const auto value = toDouble(map, QString::fromLatin1(key));
      if (!value) return std::unexpected(value.error());
      values.push_back(*value);
    }
    return values;
  };
  if (type == u"circle") {
    const auto v = numbers({"cx", "cy", "r"});
    if (!v) return std::unexpected(v.error());
    element.shape = IconCircle{(*v)[0], (*v)[1], (*v)[2]};
    return element;
  }
  if (type == u"rect") {
    const auto v = numbers({"x", "y", "width", "height", "rx"});
    if (!v) return std::unexpected(v.error());
    element.shape = IconRectangle{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4]};
    return element;
  }
  return std::unexpected(QStringLiteral("未知的图标元素类型：") + type);
}

// Measures the bare outline; inkBounds adds the stroke. The corner radius is left out because
// rounding a corner does not change the rectangle's extent. Only a path can come back without
// bounds.
std::optional<IconRect> IconElement::bounds() const {
  if (const auto* p = std::get_if<IconPath>(&shape)) return svgPathBounds(p->d);
  if (const auto* c = std::get_if<IconCircle>(&shape)) {
    return IconRect{c->cx - c->r, c->cy - c->r, 2 * c->r, 2 * c->r};
  }
  const auto& r = std::get<IconRectangle>(shape);
  return IconRect{r.x, r.y, r.width, r.height};
}

QPainterPath IconElement::path() const {
  if (const auto* p = std::get_if<IconPath>(&shape)) return buildSvgPath(p->d, p->evenOdd);
  QPainterPath path;
  if (const auto* c = std::get_if<IconCircle>(&shape)) {
    path.addEllipse(QPointF(c->cx, c->cy), c->r, c->r);
    return path;
  }
  const auto& r = std::get<IconRectangle>(shape);
  // NaN fails the comparison and so counts as no rounding, like a negative radius.
  const double radius = r.rx > 0 ? r.rx : 0;
  path.addRoundedRect(QRectF(r.x, r.y, r.width, r.height), radius, radius);
  return path;
}

QString IconElement::description() const {
  if (const auto* p = std::get_if<IconPath>(&shape)) {
    // The multi-argument arg() substitutes in one pass, so a percent sign inside the path data is
    // not taken for a placeholder.
    return QStringLiteral("IconPath(%1, filled: %2, evenOdd: %3)")
        .arg(p->d, flag(filled), flag(p->evenOdd));
  }
  if (const auto* c = std::get_if<IconCircle>(&shape)) {
    return QStringLiteral("IconCircle(%1, %2, %3, filled: %4)")
        .arg(shortestReal(c->cx), shortestReal(c->cy), shortestReal(c->r), flag(filled));
  }
  const auto& r = std::get<IconRectangle>(shape);
  return QStringLiteral("IconRectangle(%1, %2, %3, %4, %5, filled: %6)")
      .arg(shortestReal(r.x), shortestReal(r.y), shortestReal(r.width), shortestReal(r.height),
           shortestReal(r.rx), flag(filled));
}

// "strokeWidth" may be absent and then keeps the default 1.4, while "elements" has to be present,
// even if empty.
std::expected<IconGlyph, QString> IconGlyph::fromJson(const QJsonObject& map) {
  IconGlyph glyph;
  const QJsonValue stroke = map.value(QStringLiteral("strokeWidth"));
  if (!stroke.isUndefined()) {
    if (!stroke.isDouble())
      return std::unexpected(typeError(QStringLiteral("strokeWidth"), "数字"));
    glyph.strokeWidth = stroke.toDouble();
  }
  const QJsonValue elements = map.value(QStringLiteral("elements"));
  if (!elements.isArray()) return std::unexpected(typeError(QStringLiteral("elements"), "数组"));
  for (const QJsonValue& value : elements.toArray()) {
    if (!value.isObject())
      return std::unexpected(typeError(QStringLiteral("elements"), "对象数组"));
    auto element = IconElement::fromJson(value.toObject());
    if (!element) return std::unexpected(element.error());
    glyph.elements.push_back(std::move(*element));
  }
  return glyph;
}

std::optional<IconRect> IconGlyph::inkBounds() const {
  BoundsAccumulator ink;
  for (const IconElement& element : elements) {
    std::optional<IconRect> box = element.bounds();
    if (!box) continue;
    // A stroke straddles its outline, so the box moves out by half the width and grows by the
    // whole width: 8 to 16 with a stroke of 2 becomes 7 to 17.
    if (!element.filled) {
      const double half = strokeWidth / 2;
      box = IconRect{box->left - half, box->top - half, box->width + strokeWidth,
                     box->height + strokeWidth};
    }
    // Two opposite corners are enough to extend the union by the whole box.
    ink.addPoint(box->left, box->top);
    ink.addPoint(box->left + box->width, box->top + box->height);
  }
  return ink.rect();
}

// Element order is part of the key, and a glyph without elements still has one, such as "@1.4".
QString IconGlyph::cacheKey() const {
  QStringList parts;
  for (const IconElement& element : elements) parts << element.description();
  return parts.join(u'|') + u'@' + shortestReal(strokeWidth);
}

}  // namespace norvalet::ui
