// Whether what a window shows can be read: every text stands out from the ground it is drawn on,
// and no text of the interface is cut. The contrast is measured on the window's own picture, at
// the place the accessible tree gives each text, so custom-painted rows and bubbles are measured
// as a person sees them, without knowing their classes; the cuts are read from Qt's own labels
// and buttons, whose size hints say what their text needs.
//
// Contrast is the ratio of relative luminances of the ground (the commonest colour in the text's
// box) and the ink (the colour in that box that differs most from the ground), as the web's
// accessibility guidelines define it. Body text, drawn in the window's own text colour, must reach
// 4.5:1; every other text and control (dimmed hints, time labels, glyph buttons, labels on a
// coloured fill, whose colours the design sets) at least 2:1, which a colour left behind by the
// other theme (dark grey on dark grey) falls far below. A selected control (the rail's current
// section, its glyph in the accent on a light fill) at least 1.5:1: its state shows in its fill
// and its filled glyph too. A disabled control is not measured.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "testing/ui/accessibility_walk.h"

namespace norvalet::ui::testing {

inline constexpr double kBodyContrast = 4.5;
inline constexpr double kOtherContrast = 2.0;
inline constexpr double kSelectedContrast = 1.5;

inline double relativeLuminance(QRgb colour) {
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
         0.0722 * channel(qBlue(colour));
}

inline double contrastRatio(QRgb a, QRgb b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct InkOnGround {
  QRgb ink = 0;
  QRgb ground = 0;
  double contrast = 1;
};

// The ground and the ink inside a box of the picture (in the picture's own pixels); none for a
// box with no pixel in the picture.
inline std::optional<InkOnGround> measureInk(const QImage& picture, const QRect& box) {
  const QRect inside = box.intersected(picture.rect());
  if (inside.isEmpty()) return std::nullopt;
  std::unordered_map<QRgb, int> counts;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x)
      ++counts[picture.pixel(x, y) | 0xFF000000u];
  }
  InkOnGround found;
  found.ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                   return a.second < b.second;
                 })->first;
  found.ink = found.ground;
  for (const auto& [colour, count] : counts) {
    const double contrast = contrastRatio(colour, found.ground);
    if (contrast > found.contrast) {
      found.contrast = contrast;
      found.ink = colour;
    }
  }
  return found;
}

// The widget a person sees at `point` of `window`: the topmost shown one there, where a layer
// over the whole window (a menu's barrier) and a layer that lets the pointer through (the
// banners' band) are looked through to what lies under them, as they draw nothing there.
inline QWidget* seenAt(QWidget* window, QWidget* widget, QPoint point) {
  const QList<QObject*> children = widget->children();
  for (auto it = children.crbegin(); it != children.crend(); ++it) {
    auto* child = qobject_cast<QWidget*>(*it);
    if (!child || !child->isVisible() || child->isWindow() || !child->geometry().contains(point) ||
        child->testAttribute(Qt::WA_TransparentForMouseEvents)) {
      continue;
    }
    if (QWidget* inner = seenAt(window, child, point - child->pos())) return inner;
    if (child->rect() == window->rect() && child->mapTo(window, QPoint(0, 0)) == QPoint(0, 0) &&
        !child->autoFillBackground()) {
      continue;
    }
    return child;
  }
  return nullptr;
}

inline QString hexColour(QRgb colour) {
  return QStringLiteral("#%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// One line per accessible text or control under `window` (a top-level widget) whose ink stands
// out less than it must from its ground in `picture`, the window's picture at any scale; with
// `report`, every measurement is appended to it too.
inline QStringList contrastFaults(QWidget* window, const QImage& picture,
                                  QStringList* report = nullptr) {
  QStringList faults;
  const qreal scale = picture.width() / std::max(1.0, qreal(window->width()));
  const QColor bodyText = window->palette().color(QPalette::WindowText);
  walkAccessible(window, [&](const AccessibleNode& item) {
    QAccessibleInterface* node = item.node;
    const QAccessible::Role role = node->role();
    const QString name = node->text(QAccessible::Name).trimmed();
    const bool text = role == QAccessible::StaticText || role == QAccessible::Paragraph;
    if (name.isEmpty() || !(text || isControlRole(role))) return;
    // A control that cannot be used is not held to a contrast, as the guidelines have it.
    if (node->state().disabled) return;
    auto* widget = qobject_cast<QWidget*>(node->object());
    // A list's items stand for the rows it paints; the list itself holds them all.
    if (qobject_cast<QAbstractItemView*>(widget)) return;
    QRect box(window->mapFromGlobal(node->rect().topLeft()), node->rect().size());
    // What draws the node: its widget, or for an item of a list the list's own nearest widget.
    QWidget* owner = widget;
    for (QAccessibleInterface* up = node->parent(); !owner && up; up = up->parent()) {
      owner = qobject_cast<QWidget*>(up->object());
    }
    if (!owner || !owner->isVisible() || owner->window() != window) return;
    if (widget) {
      const QRect shown = widget->visibleRegion().boundingRect();
      if (shown.isEmpty()) return;
      box = QRect(widget->mapTo(window, shown.topLeft()), shown.size());
    }
    box = box.intersected(window->rect());
    if (box.width() < 4 || box.height() < 4) return;
    // A text under a panel or a menu is not what a person reads there.
    QWidget* seen = seenAt(window, window, box.center());
    if (!seen || (seen != owner && !owner->isAncestorOf(seen))) return;
    const QRect device(QPoint(qRound(box.left() * scale), qRound(box.top() * scale)),
                       QSize(qRound(box.width() * scale), qRound(box.height() * scale)));
    const std::optional<InkOnGround> measured = measureInk(picture, device);
    if (!measured) return;
    // Body text: a label in the window's own text colour.
    const bool body = text && widget && widget->palette().color(QPalette::WindowText) == bodyText &&
                      bodyText.alpha() == 255;
    // A chosen control: a checked one, or the selected tab of a set.
    const bool chosen = node->state().checked || node->state().selected;
    const double required = body ? kBodyContrast : chosen ? kSelectedContrast : kOtherContrast;
    const QString line = QStringLiteral("%1 on %2 %3:1 (%4) %5")
                             .arg(hexColour(measured->ink), hexColour(measured->ground))
                             .arg(measured->contrast, 0, 'f', 2)
                             .arg(body ? QStringLiteral("body") : QStringLiteral("other"))
                             .arg(describeAccessible(node));
    if (report) *report << line;
    if (measured->contrast < required) {
      faults << QStringLiteral("too little contrast, ") + line.section(' ', 0, 3) +
                    QStringLiteral(" below %1:1: ").arg(required) +
                    item.path.section(QLatin1Char('/'), -3);
    }
  });
  return faults;
}

// One line per shown label or button under root whose text does not fit the room it was given:
// a one-line label or a button narrower than its text, a wrapping label shorter than its lines.
inline QStringList textCutFaults(QWidget* root) {
  QStringList faults;
  const auto where = [](QWidget* widget, const QString& text) {
    return QStringLiteral("%1 \"%2\" (%3x%4)")
        .arg(QString::fromLatin1(widget->metaObject()->className()), text)
        .arg(widget->width())
        .arg(widget->height());
  };
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
    const QMargins margins = label->contentsMargins();
    if (label->wordWrap()) {
      const int needed = label->heightForWidth(label->width());
      if (needed > label->height() + 1) {
        faults << QStringLiteral("cut lines: ") + where(label, label->text()) +
                      QStringLiteral(" needs %1 high").arg(needed);
      }
      continue;
    }
    const QSize needed = label->sizeHint();
    if (needed.width() > label->width() + 1 || needed.height() > label->height() + 1 ||
        label->fontMetrics().height() > label->height() - margins.top() - margins.bottom() + 1) {
      faults << QStringLiteral("cut text: ") + where(label, label->text()) +
                    QStringLiteral(" needs %1x%2").arg(needed.width()).arg(needed.height());
    }
  }
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    const QSize needed = button->sizeHint();
    if (needed.width() > button->width() + 1 || needed.height() > button->height() + 1) {
      faults << QStringLiteral("cut button: ") + where(button, button->text()) +
                    QStringLiteral(" needs %1x%2").arg(needed.width()).arg(needed.height());
    }
  }
  return faults;
}

}  // namespace norvalet::ui::testing
