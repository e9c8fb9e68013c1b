// The desktop side of the message-alert channel: the tray icon and its menu, the unread badge
// (on the tray icon and, through the LauncherEntry signal, on docks that show one), the new-
// message sound, the blinking tray icon and the urgency hint, and what closing the main window
// means.
//
// Design note. States: idle (icon shows the application icon with the badge) -> attention (a
// 500 ms timer swaps the icon with a blank one; the window carries the urgency hint) -> idle, by
// the window coming to the front, stopAttention, setUnread without attention, or the host's end.
// Close: a close request hides the window to the tray while a tray icon is (or can be) shown and
// no quit was asked; without a tray the close goes through, so the window can always be closed.
// The quit method, and every close the program itself asks for (HostWindow::requestQuit), pass.
// Every part that reaches the desktop (the tray, the sound, the foreground, the dock badge) is an
// interface, so the alert rules are tested with fakes: offscreen and Xvfb report a minimised
// window as active.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "desktop/host_window.h"
#include "ui/async/scheduler.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

inline constexpr char kMessageAlertsChannel[] = "com.ostrand.norvalet/message_alerts";
inline constexpr ui::Millis kBlinkPeriod{500};

// The tray icon. `show` answers whether an icon is now in a tray.
class TrayIconBackend {
 public:
  virtual ~TrayIconBackend() = default;
  virtual bool show(const QImage& icon) = 0;
  virtual void setIcon(const QImage& icon) = 0;
  virtual void hide() = 0;
  // The icon was clicked, "打开 Norvalet" or "退出" was chosen.
  std::function<void()> onOpen;
  std::function<void()> onExit;
};

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  virtual void playNewMessage() = 0;
};

// The main window as the desktop sees it.
class WindowSide {
 public:
  virtual ~WindowSide() = default;
  virtual bool isForeground(const QWidget& window) const = 0;
  // The urgency hint; activation clears it.
  virtual void requestAttention(QWidget& window) = 0;
};

// The dock badge.
class BadgeSink {
 public:
  virtual ~BadgeSink() = default;
  virtual void setCount(int count) = 0;
};

struct TrayAttentionParts {
  std::unique_ptr<TrayIconBackend> tray;
  std::unique_ptr<SoundPlayer> sound;
  std::unique_ptr<WindowSide> window;
  std::unique_ptr<BadgeSink> badge;
  ui::Scheduler* scheduler = nullptr;  // nothing: the program's timers
  QImage applicationIcon;              // null: the product's icon
};

// The parts of the running program: QSystemTrayIcon, libcanberra, the toolkit's foreground and
// QApplication::alert, the session bus.
TrayAttentionParts desktopTrayParts();

class TrayAttention : public QObject {
 public:
  TrayAttention(ui::PlatformChannel* channel, HostWindow* window, TrayAttentionParts parts);
  ~TrayAttention() override;

  bool iconAdded() const { return m_iconAdded; }
  bool blinking() const { return m_blink.isActive(); }
  int unreadCount() const { return m_unread; }
  // What the tray shows now.
  const QImage& currentIcon() const { return m_current; }
  // The icon with the badge of the unread count.
  QImage badgedIcon() const;
  void showMainWindow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder);
  void alert(bool sound, bool viewing);
  void stopAttention();
  bool addTrayIcon();
  void showIcon(const QImage& icon);
  void tick();
  void notify(const char* method, ui::ChannelValue argument);

  ui::PlatformChannel* m_channel;
  QPointer<HostWindow> m_window;
  TrayAttentionParts m_parts;
  QImage m_blank;
  QImage m_current;
  ui::ScheduledTimer m_blink;
  bool m_iconAdded = false;
  bool m_blankPhase = false;
  bool m_quitting = false;
  int m_unread = 0;
};

}  // namespace norvalet::desktop
