// Where views find the application state: a root widget carries it, and every widget below looks
// it up through its parents. A view that registers aspects is called back only when one of the
// counters of those aspects has moved since its last call, so a view that shows the banner is not
// rebuilt when the message list changes. Dialogs and pop-ups live outside the main widget tree:
// their builders read the state from the widget that opens them and attach it to the dialog.
#pragma once

#include <QWidget>
#include <functional>
#include <stdexcept>

#include "ui/app/app_state.h"

namespace norvalet::ui {

class AppStateScope {
 public:
  // Makes `state` the state of root and every widget below it.
  static void attach(QWidget* root, AppState* state);

  // The state of the nearest scope above (or at) view, without registering anything.
  static AppState* maybeRead(const QWidget* view);
  // The same; fails with std::logic_error when no scope is above.
  static AppState& read(const QWidget* view);

  // The state, with `rebuild` called whenever a counter of `aspect`, or of any aspect this view
  // registered earlier, has changed (a view has one rebuild callback: the latest given). `all`
  // changes on every notification. Fails with std::logic_error when no scope is above.
  static AppState& of(QWidget* view, std::function<void()> rebuild,
                      AppAspect aspect = AppAspect::all);
  static AppState* maybeOf(QWidget* view, std::function<void()> rebuild,
                           AppAspect aspect = AppAspect::all);
};

}  // namespace norvalet::ui
