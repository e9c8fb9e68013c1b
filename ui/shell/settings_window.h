// Opening the settings from the main window (Ctrl+comma and the rail's settings entry).
//
// The desktop program is asked first to open its own settings window. When it cannot be asked
// (no handler on its side, or it answers "channel-error" or "unimplemented"), the settings are
// shown as a modal layer inside the main window instead, while the asking view is still shown.
// Any other failure (the desktop program's "open_failed" among them) reaches the caller and
// nothing is shown. The in-window dialog holds its frame (title bar and close control) around the
// settings view.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <stdexcept>

#include "ui/app/app_actions.h"
#include "ui/app/preferences.h"
#include "ui/app/update_controller.h"
#include "ui/async/shared_future.h"

namespace norvalet::ui {

class PlatformChannel;

using SignOutAction = decltype(AppActions::signOut);

// The desktop program refused to open the settings window.
class SettingsWindowError : public std::runtime_error {
 public:
  SettingsWindowError(QString code, const QString& message)
      : std::runtime_error(message.toStdString()), m_code(std::move(code)) {}
  const QString& code() const { return m_code; }

 private:
  QString m_code;
};

// The settings as a modal layer over the whole window: a panel of at most 760 by 640, 24 from
// the window's edges; a click outside the panel, its close control or Escape closes it.
class SettingsDialog : public QWidget {
 public:
  static constexpr int kMaxWidth = 760;
  static constexpr int kMaxHeight = 640;
  static constexpr int kMargin = 24;
  static constexpr int kTitleBarHeight = 44;

  // Covers `window` (a top-level widget) until closed; deletes itself when closed. `body` makes
  // what fills the panel under the title bar (an empty placeholder without it).
  explicit SettingsDialog(QWidget* window,
                          std::function<QWidget*(SettingsDialog*)> body = {});
  ~SettingsDialog() override;

  QRect panelRect() const;
  QWidget* panel() const { return m_panel; }
  QAbstractButton* closeButton() const { return m_close; }
  // Done once the dialog is closed or gone.
  SharedFuture<> finished() const { return m_finished.future(); }
  void closeDialog();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  QPointer<QWidget> m_previousFocus;
  QWidget* m_panel;
  QAbstractButton* m_close;
  SharedPromise<> m_finished;
};

// What the main window opens its settings with: the settings window's channel (none when the
// window has no desktop program behind it), the preferences and the update controller.
struct SettingsWindowContext {
  QPointer<PlatformChannel> channel;
  QPointer<AppPreferences> preferences;
  QPointer<UpdateController> updateController;
};

class SettingsWindowScope {
 public:
  // Makes `context` the settings context of root and every widget below it.
  static void install(QWidget* root, SettingsWindowContext context);
  static SettingsWindowContext of(const QWidget* view);
};

// Asks the desktop program for its settings window, else shows SettingsDialog over the window of
// `context`; finishes when the request succeeded or the dialog closed. Throws SettingsWindowError
// for a refusal other than "cannot be asked".
QCoro::Task<> showSettingsWindow(QWidget* context, SignOutAction signOut,
                                 AppPreferences* preferences, UpdateController* updateController);

// The settings entry of the main window: while `context` is shown, opens the settings with the
// scope's preferences and update controller and the application state's sign-out action. A
// refusal is logged; nothing else reports it.
void openSettings(QWidget* context);

// Binds Ctrl+comma (no Shift, Alt or Meta; auto-repeats too) on every window of the application
// to openSettings(root).
void installOpenSettingsShortcut(QWidget* root);

}  // namespace norvalet::ui
