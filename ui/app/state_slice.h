// The base of a feature's part of the application state. The state builds every slice, in the
// order of its accessors, and each one notifies through it, so the per-aspect counters and the
// one `notified` signal stay the state's. A slice hands out its lists as shared immutable values
// only; only its own setters replace them.
#pragma once

#include "ui/app/app_aspects.h"
#include "ui/app/models.h"

namespace norvalet::ui {

class AppState;

class StateSlice {
 public:
  StateSlice(const StateSlice&) = delete;
  StateSlice& operator=(const StateSlice&) = delete;

 protected:
  explicit StateSlice(AppState& state) : m_state(state) {}
  ~StateSlice() = default;

  void notify(AppAspects aspects);
  TimePoint wallNow() const;

  AppState& m_state;
};

}  // namespace norvalet::ui
