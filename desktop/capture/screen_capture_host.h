// The host side of "com.ostrand.norvalet/screenshot": the clipboard methods, and one job at a time
// of the image editor: a capture in the overlay over every screen, or an edit in the editor's
// window. A change of the screens during a capture ends it as failed.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "desktop/capture/capture_overlay.h"
#include "desktop/capture/image_editor_model.h"
#include "desktop/capture/image_editor_window.h"
#include "desktop/capture/portal_screenshot.h"
#include "ui/engine/platform_channel.h"

class QClipboard;

namespace norvalet::desktop {

class ScreenCaptureHost final : public QObject {
  Q_OBJECT

 public:
  // dialogs null: the desktop's own save dialog and message box.
  ScreenCaptureHost(ui::PlatformChannel* channel, QClipboard& clipboard,
                    EditorDialogs* dialogs = nullptr, QObject* parent = nullptr);
  ~ScreenCaptureHost() override;

  // The main window's dark flag, taken by the next job.
  void setDarkMode(bool dark) { m_dark = dark; }
  // The running job's window, if any (tests drive it).
  ImageEditorWindow* editorWindow() const { return m_window; }
  CaptureOverlay* captureOverlay() const { return m_overlay; }

 private:
  void handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder);
  bool busy(const ui::ChannelResponder& responder) const;
  void startEdit(const QByteArray& bytes, const ui::ChannelResponder& responder);
  void startCapture(const ui::ChannelResponder& responder);
  void startPortalCapture(const ui::ChannelResponder& responder);

  ui::PlatformChannel* m_channel;
  QClipboard& m_clipboard;
  std::unique_ptr<EditorDialogs> m_ownDialogs;
  EditorDialogs* m_dialogs;
  ImageEditorModel m_model;  // one for the program's life: colour and width stay between jobs
  QPointer<ImageEditorWindow> m_window;
  QPointer<CaptureOverlay> m_overlay;
  QPointer<PortalScreenshot> m_portal;
  bool m_dark = false;
};

// Serves the screenshot channel of hub until the answer is destroyed, on the application's
// clipboard.
std::unique_ptr<QObject> makeScreenCaptureHost(ui::ChannelHub& hub);

}  // namespace norvalet::desktop
