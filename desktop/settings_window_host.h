// The settings window: a second top-level window titled "设置" that runs the user interface's
// second entry point with channels of its own. It carries "norvalet/settings_window" on both
// sides: the main window opens, closes and updates it; every call of the settings root but its
// close is relayed to the main root, and the answer back, each on a later loop turn.
//
// Design note. States: closed (no window, no settings root, nothing pending) -> open (window,
// root and channel; a second open raises it). Every relayed call is recorded as pending until
// answered; closing (from either side, the window manager's close, or the host's end) first
// fails every call still pending with "window_closed" and drops late answers, then stops the
// root and destroys the window; the next open starts a fresh root. Relaying after the main
// channel is gone answers "unavailable". The close asked for by the settings root is answered
// first and done on a later turn, so the root is never destroyed inside its own channel call.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/app_library.h"
#include "desktop/host_window.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

inline constexpr char kSettingsWindowChannel[] = "norvalet/settings_window";

class HostWindowController;

class SettingsWindowHost : public QObject {
 public:
  static constexpr QSize kSize{552, 681};
  // In device pixels, not scaled: on a screen at 150 % the window may be as small as 368 x 374
  // logical pixels, so a work area of 728 pixels still holds it.
  static constexpr QSize kMinimumSize{552, 560};

  // The minimum size in the logical pixels of a screen of this device pixel ratio.
  static QSize minimumSizeAt(qreal devicePixelRatio);

  SettingsWindowHost(ui::ChannelHub& mainHub, HostWindow* mainWindow, AppEntryPoints entry,
                     QStringList arguments);
  ~SettingsWindowHost() override;

  // True when the window is open (now or already).
  bool open();
  void close();

  HostWindow* window() const;
  ui::ChannelHub* childHub() const;
  // The theme hint last given to the window manager: true for dark.
  std::optional<bool> darkHint() const { return m_dark; }
  int pendingCount() const;

 private:
  struct Pending {
    ui::ChannelResponder responder;
    bool pending = true;
  };
  struct Open;

  void handleMain(const ui::ChannelCall& call, const ui::ChannelResponder& responder);
  void handleChild(const ui::ChannelCall& call, const ui::ChannelResponder& responder);
  void forwardToMain(const ui::ChannelCall& call, const ui::ChannelResponder& responder);
  void failPending();
  void setDarkHint(bool dark);

  QPointer<ui::PlatformChannel> m_main;
  QPointer<HostWindow> m_mainWindow;
  AppEntryPoints m_entry;
  QStringList m_arguments;
  std::unique_ptr<Open> m_open;
  std::vector<std::shared_ptr<Pending>> m_pending;
  std::optional<bool> m_dark;
};

}  // namespace norvalet::desktop
