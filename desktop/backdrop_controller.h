// The window_backdrop channel: resize limits for the panes, the dark or light theme, and the
// availability of a backdrop material.
//
// Design note.
// State: backdropRequested, darkMode, backdropActive, all false at first.
// - Before the first successful setDarkMode nothing is applied and theme changes are not looked
//   at; from it on every theme change re-applies, and availabilityChanged is sent only when the
//   provider's answer differs from backdropActive.
// - setDarkMode with anything but a bool answers "invalid_argument" and changes no flag.
// - Teardown clears backdropRequested before the channel goes, so nothing is sent while the
//   window is destroyed.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/resize_limits.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

inline constexpr char kWindowBackdropChannel[] = "com.ostrand.norvalet/window_backdrop";

// Whether the desktop can show a backdrop material behind the window for a theme.
class BackdropProvider {
 public:
  virtual ~BackdropProvider() = default;
  // Applies the theme to the window and answers whether the backdrop is in force.
  virtual bool apply(bool darkMode) = 0;
};

// Linux desktops offer no backdrop material to a client window: the answer is always false.
class LinuxBackdropProvider final : public BackdropProvider {
 public:
  bool apply(bool) override { return false; }
};

class BackdropController : public QObject {
  Q_OBJECT

 public:
  using LimitsSource = std::function<std::optional<ResizeLimits>()>;
  using PreviewThemeSink = std::function<void(bool dark)>;

  BackdropController(ui::PlatformChannel* channel, std::unique_ptr<BackdropProvider> provider,
                     LimitsSource limits, QObject* parent = nullptr);
  ~BackdropController() override;

  // The preview host's theme, once it exists.
  void setPreviewThemeSink(PreviewThemeSink sink) { m_previewTheme = std::move(sink); }

  void handleCall(const ui::ChannelCall& call, const ui::ChannelResponder& responder);
  // A theme or palette change of the desktop.
  void themeChanged();
  // Teardown: no notice after this; the handler is removed.
  void detach();

  bool backdropRequested() const { return m_backdropRequested; }
  bool darkMode() const { return m_darkMode; }
  bool backdropActive() const { return m_backdropActive; }

 private:
  ui::PlatformChannel* m_channel;
  std::unique_ptr<BackdropProvider> m_provider;
  LimitsSource m_limits;
  PreviewThemeSink m_previewTheme;
  bool m_backdropRequested = false;
  bool m_darkMode = false;
  bool m_backdropActive = false;
};

}  // namespace norvalet::desktop
