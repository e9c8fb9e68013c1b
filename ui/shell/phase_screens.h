// The screens of the signed-out and revoked phases: the own avatar and name, a line of
// explanation and one action button.
//
// The action button is idle or busy. A press while idle makes it busy and clears the error; when
// the action answers, a button that is still shown goes back to idle and shows the answer (an
// error text, or nothing). Presses while busy, or without an action, do nothing.
#pragma once

#include <QAbstractButton>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/kit/progress_ring.h"

class QLabel;

namespace norvalet::ui {

class AppState;

class PhaseActionButton : public QWidget {
 public:
  using Action = std::function<QCoro::Task<std::optional<QString>>()>;

  PhaseActionButton(QString label, Action action, QWidget* parent = nullptr);

  bool busy() const { return m_busy; }
  bool actionable() const { return static_cast<bool>(m_action) && !m_busy; }
  QAbstractButton* button() const { return m_button; }
  QLabel* errorLabel() const { return m_error; }

 private:
  QCoro::Task<> run();
  void sync();

  QString m_label;
  Action m_action;
  QAbstractButton* m_button;
  QLabel* m_error;
  bool m_busy = false;
};

// The screen of the phase `loading`: a ring of 22 pixels, 12 pixels, "正在载入…".
QWidget* loadingScreen();
// The screen of the phase `signedOut`: "登录" runs the state's login action.
QWidget* signedOutScreen(AppState& state);
// The screen of the phase `revoked`: "扫码重新登入" runs the relinking action.
QWidget* revokedScreen(AppState& state);

}  // namespace norvalet::ui
