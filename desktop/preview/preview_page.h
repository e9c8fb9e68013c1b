// What the preview host needs of one preview window and its web view, and of the web engine that
// makes them. The program's implementation is Qt WebEngine; the host's tests use a recording
// fake, so the whole channel and message logic runs without a browser.
#pragma once

#include <QRect>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace norvalet::desktop {

// What a page window tells the host, on the main thread.
struct PreviewPageEvents {
  std::function<void(const QString& sourceUrl, const QString& text)> message;
  std::function<void(const QUrl& url)> navigationStarted;
  // The person closed the window (its close box or Ctrl+W).
  std::function<void()> closeRequested;
};

// Destroying a page closes its window. The host may destroy it inside any of its own events, so
// an implementation defers deleting its widgets to the event loop and touches nothing of itself
// after it called an event.
class PreviewPage {
 public:
  virtual ~PreviewPage() = default;

  // The window's last normal (not maximised, not minimised) geometry.
  virtual QRect normalBounds() const = 0;

  // The file origin serves this folder from now on; false when it cannot be served.
  virtual bool mapFileFolder(const QString& folder) = 0;
  virtual bool navigate(const QUrl& url) = 0;
  virtual void postMessage(const QString& text) = 0;
  virtual void runScript(const QString& script) = 0;
  virtual void setTitle(const QString& title) = 0;
  virtual void setDarkFrame(bool dark) = 0;
  virtual void raise() = 0;
  virtual void minimize() = 0;
  virtual void toggleMaximized() = 0;
  virtual void startMove() = 0;
  virtual void setStaysOnTop(bool onTop) = 0;
  virtual void print() = 0;
};

struct PreviewPageSetup {
  bool media = false;
  QString title;
  // Empty: the engine centres the default size on the main window's screen.
  std::optional<QRect> bounds;
};

class PreviewEngine {
 public:
  virtual ~PreviewEngine() = default;

  // Nothing when the web engine can be started in this process; else why not, for a person.
  virtual std::optional<QString> runtimeBlocker() = 0;
  // Starts making the one browser profile of the host in `dataFolder`; `done` runs later with
  // nothing on success or the failure's text for the log.
  virtual void createEnvironment(const QString& dataFolder,
                                 std::function<void(std::optional<QString> failure)> done) = 0;
  // A shown window with its web view under the host's policy; nothing when it cannot be made.
  virtual std::unique_ptr<PreviewPage> createPage(const PreviewPageSetup& setup,
                                                  PreviewPageEvents events) = 0;
};

// The desktop's services around a previewed file.
class PreviewShell {
 public:
  virtual ~PreviewShell() = default;
  // The display name of the file type's default program; nothing for none, or for ourselves.
  virtual std::optional<QString> defaultAppName(const QString& path) = 0;
  virtual void openWith(const QString& path) = 0;
  virtual bool copyFile(const QString& path) = 0;
};

}  // namespace norvalet::desktop
