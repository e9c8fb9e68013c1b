#include "ui/design/theme_follow.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "ui/design/font_scale.h"
#include "ui/design/theme_follow_detail.h"
#include "ui/design/win_metrics.h"

namespace norvalet::ui {
namespace {

constexpr char kKeeperName[] = "norvalet-theme-keeper";

// What one widget follows; a child object of the widget, so it goes with it.
class ThemeKeeper : public QObject {
 public:
  explicit ThemeKeeper(QWidget* widget) : QObject(widget), m_widget(widget) {
    setObjectName(QLatin1String(kKeeperName));
    widget->installEventFilter(this);
    watchParent();
  }
  ~ThemeKeeper() override { keepersOfSizes().erase(this); }

  static ThemeKeeper* of(QWidget* widget) {
    // Found by its name: a widget's children may include objects built without type
    // information, which a dynamic_cast must not meet.
    for (QObject* child : widget->children()) {
      if (child->objectName() == QLatin1String(kKeeperName))
        return static_cast<ThemeKeeper*>(child);
    }
    return new ThemeKeeper(widget);
  }

  // Touched only on the event loop.
  static std::set<ThemeKeeper*>& keepersOfSizes() {
    static std::set<ThemeKeeper*> keepers;
    return keepers;
  }

  void setInk(QPalette::ColorRole role, Ink ink) {
    auto found = std::find_if(m_inks.begin(), m_inks.end(),
                              [role](const auto& entry) { return entry.first == role; });
    if (found != m_inks.end()) {
      found->second = std::move(ink);
    } else {
      m_inks.emplace_back(role, std::move(ink));
    }
    applyInks();
  }

  void setSize(qreal designPixels, std::optional<QFont::Weight> weight) {
    m_size = designPixels;
    if (weight) m_weight = weight;
    keepersOfSizes().insert(this);
    applySize();
  }

  void setHeight(int designHeight, qreal designPixels) {
    m_height = {designHeight, designPixels};
    keepersOfSizes().insert(this);
    applySize();
  }

  void applySize() {
    if (m_height) {
      const int wanted = heightForText(m_height->first, m_height->second);
      if (m_widget->minimumHeight() != wanted || m_widget->maximumHeight() != wanted) {
        m_widget->setFixedHeight(wanted);
      }
    }
    if (!m_size) return;
    const QFont current = m_widget->font();
    const QFont wanted = textFont(current, *m_size, m_weight);
    if (wanted.pixelSize() != current.pixelSize() || wanted.weight() != current.weight()) {
      m_widget->setFont(wanted);
    }
  }

 protected:
  // The widget hears of a new palette of its parent only when a role it does not set itself
  // changes with it, so the keeper listens to the parent too.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched == m_widget) {
      if (type == QEvent::ParentChange) watchParent();
      if (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange ||
          type == QEvent::ParentChange) {
        applyInks();
      }
    } else if (watched == m_parent && type == QEvent::PaletteChange) {
      applyInks();
    }
    return false;
  }

 private:
  void applyInks() {
    if (m_inks.empty()) return;
    // An ink reads the active colours, whatever state the parent is in: a followed colour is
    // the same whether the widget or its parent is enabled or not.
    QPalette inherited = inheritedPalette(m_widget);
    inherited.setCurrentColorGroup(QPalette::Active);
    QPalette palette = m_widget->palette();
    bool changed = false;
    for (const auto& [role, ink] : m_inks) {
      const QColor colour = ink(inherited);
      bool differs = false;
      for (int group = 0; group < QPalette::NColorGroups; ++group) {
        differs |= palette.color(static_cast<QPalette::ColorGroup>(group), role) != colour;
      }
      if (!differs) continue;
      palette.setColor(role, colour);
      changed = true;
    }
    if (changed) m_widget->setPalette(palette);
  }

  void watchParent() {
    QWidget* parent = m_widget->parentWidget();
    if (parent == m_parent) return;
    if (m_parent) m_parent->removeEventFilter(this);
    m_parent = parent;
    if (m_parent) m_parent->installEventFilter(this);
  }

  QWidget* m_widget;
  QPointer<QWidget> m_parent;
  std::vector<std::pair<QPalette::ColorRole, Ink>> m_inks;
  std::optional<qreal> m_size;
  std::optional<QFont::Weight> m_weight;
  std::optional<std::pair<int, qreal>> m_height;
};

}  // namespace

namespace detail {

void refollowTextSizes() {
  // A size set here may build or free no widget, but copy the set all the same: a keeper goes
  // with its widget, whatever a font change lets run.
  const std::vector<ThemeKeeper*> keepers(ThemeKeeper::keepersOfSizes().begin(),
                                          ThemeKeeper::keepersOfSizes().end());
  for (ThemeKeeper* keeper : keepers) {
    if (ThemeKeeper::keepersOfSizes().count(keeper)) keeper->applySize();
  }
}

}  // namespace detail

Ink inheritedText(qreal opacity) {
  return [opacity](const QPalette& inherited) {
    QColor colour = inherited.color(QPalette::WindowText);
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
  };
}

Ink brightnessInk(QRgb dark, QRgb light) {
  return [dark, light](const QPalette& inherited) {
    return QColor::fromRgba(brightnessOf(inherited) == Brightness::dark ? dark : light);
  };
}

Ink tokenInk(QRgb (DSColors::*token)() const) {
  return [token](const QPalette& inherited) {
    return QColor::fromRgba((DSColors::of(inherited).*token)());
  };
}

Ink paletteInk(QRgb (*pick)(const QPalette&)) {
  return [pick](const QPalette& inherited) { return QColor::fromRgba(pick(inherited)); };
}

QPalette inheritedPalette(const QWidget* widget) {
  const QWidget* parent = widget->parentWidget();
  if (!parent || widget->isWindow()) return QApplication::palette(widget);
  return parent->palette();
}

void followInk(QWidget* widget, QPalette::ColorRole role, Ink ink) {
  ThemeKeeper::of(widget)->setInk(role, std::move(ink));
}

void followInk(QWidget* widget, std::initializer_list<QPalette::ColorRole> roles, const Ink& ink) {
  ThemeKeeper* keeper = ThemeKeeper::of(widget);
  for (QPalette::ColorRole role : roles) keeper->setInk(role, ink);
}

void followTextSize(QWidget* widget, qreal designPixels, std::optional<QFont::Weight> weight) {
  ThemeKeeper::of(widget)->setSize(designPixels, weight);
}

void followTextHeight(QWidget* widget, int designHeight, qreal designPixels) {
  ThemeKeeper::of(widget)->setHeight(designHeight, designPixels);
}

}  // namespace norvalet::ui
