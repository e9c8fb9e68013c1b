// The aspects in which the application state notifies, so that a view rebuilds only for what it
// reads; shared by the state and the feature slices that notify through it.
#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>
#include <initializer_list>

namespace norvalet::ui {

enum class AppAspect {
  all,
  lifecycle,
  shell,
  chat,
  conversations,
  contacts,
  favorites,
  moments,
  avatars,
  rowEnvironment,
  banner,
};
inline constexpr int kAppAspectCount = 11;

QString toString(AppAspect value);

// A set of aspects.
class AppAspects {
 public:
  AppAspects() = default;
  AppAspects(std::initializer_list<AppAspect> aspects) {
    for (AppAspect aspect : aspects) m_bits |= bit(aspect);
  }
  bool contains(AppAspect aspect) const { return m_bits & bit(aspect); }
  AppAspects& operator|=(AppAspect aspect) {
    m_bits |= bit(aspect);
    return *this;
  }
  static AppAspects every();
  friend bool operator==(AppAspects, AppAspects) = default;

 private:
  static quint32 bit(AppAspect aspect) { return 1u << static_cast<int>(aspect); }
  quint32 m_bits = 0;
};

}  // namespace norvalet::ui

Q_DECLARE_METATYPE(norvalet::ui::AppAspects)
