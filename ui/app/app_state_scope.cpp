/*
 * Stores the state as a dynamic property on a root widget and finds it by walking up the parents.
 * A view that registers gets one child object per state, which compares the counters on each
 * notification and runs the view's rebuild; as a child of the view, it is destroyed with it.
 */
#include "ui/app/app_state_scope.h"

#include <QPointer>
#include <QVariant>

namespace norvalet::ui {
namespace {

constexpr const char* kScopeProperty = "norvaletAppState";

// One per dependent view: the aspects it reads and their counters at its last rebuild.
class AppStateDependency : public QObject {
 public:
  AppStateDependency(QWidget* view, AppState* state) : QObject(view), m_state(state) {
    // Starting from the present counters keeps changes made before registration from causing a
    // rebuild.
    m_seen = state->aspectVersions();
    connect(state, &AppState::notified, this, [this] { check(); });
  }

  void add(AppAspect aspect, std::function<void()> rebuild) {
    m_aspects |= aspect;
    m_rebuild = std::move(rebuild);
  }
  AppState* state() const { return m_state; }

 private:
  void check() {
    if (!m_state) return;
    const auto& now = m_state->aspectVersions();
    bool changed = false;
    for (int i = 0; i < kAppAspectCount; ++i) {
      if (m_aspects.contains(static_cast<AppAspect>(i)) && now[i] != m_seen[i]) changed = true;
    }
    // Stored before the rebuild, so a notification raised inside the rebuild is not measured
    // against the old counters and does not repeat this change.
    m_seen = now;
    if (changed && m_rebuild) m_rebuild();
  }

  QPointer<AppState> m_state;
  AppAspects m_aspects;
  AppState::AspectVersions m_seen{};
  std::function<void()> m_rebuild;
};

AppStateDependency* dependencyOf(QWidget* view, AppState* state) {
  // Reusing the child lets aspects add up over several registrations instead of running several
  // callbacks.
  for (QObject* child : view->children()) {
    auto* dependency = dynamic_cast<AppStateDependency*>(child);
    if (dependency && dependency->state() == state) return dependency;
  }
  return new AppStateDependency(view, state);
}

}  // namespace

void AppStateScope::attach(QWidget* root, AppState* state) {
  root->setProperty(kScopeProperty, QVariant::fromValue(static_cast<QObject*>(state)));
}

AppState* AppStateScope::maybeRead(const QWidget* view) {
  for (const QWidget* widget = view; widget; widget = widget->parentWidget()) {
    const QVariant value = widget->property(kScopeProperty);
    // The nearest widget with the property ends the search, even if the pointer it holds is null.
    if (value.isValid()) return qobject_cast<AppState*>(value.value<QObject*>());
  }
  return nullptr;
}

AppState& AppStateScope::read(const QWidget* view) {
  AppState* state = maybeRead(view);
  if (!state) throw std::logic_error("AppStateScope: no application state above this view");
  return *state;
}

AppState* AppStateScope::maybeOf(QWidget* view, std::function<void()> rebuild, AppAspect aspect) {
  AppState* state = maybeRead(view);
  if (state) dependencyOf(view, state)->add(aspect, std::move(rebuild));
  return state;
}

AppState& AppStateScope::of(QWidget* view, std::function<void()> rebuild, AppAspect aspect) {
  AppState* state = maybeOf(view, std::move(rebuild), aspect);
  if (!state) throw std::logic_error("AppStateScope: no application state above this view");
  return *state;
}

}  // namespace norvalet::ui
