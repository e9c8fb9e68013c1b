/*
 * Answers the calls of the screenshot channel, directly for the clipboard and later for a capture
 * or an edit. Such a job keeps its call's responder in a callback and replies when its overlay,
 * editor window or portal request finishes. The three guarded pointers are the shared state: while
 * one of them is set, a new job is refused. A job that ends without a picture and without an error
 * replies with success and an empty value.
 */
#include "desktop/capture/screen_capture_host.h"

#include <QGuiApplication>
#include <QScreen>

#include "desktop/capture/bounded_image.h"
#include "desktop/capture/clipboard_transfer.h"
#include "desktop/capture/image_editor_window.h"

namespace norvalet::desktop {

namespace {
constexpr char kScreenshotChannelName[] = "com.ostrand.norvalet/screenshot";
}  // namespace

// m_ownDialogs is declared before m_dialogs and so is made first; m_dialogs can then point into
// it. Dialogs handed in are not owned and must outlive the host.
ScreenCaptureHost::ScreenCaptureHost(ui::PlatformChannel* channel, QClipboard& clipboard,
                                     EditorDialogs* dialogs, QObject* parent)
    : QObject(parent),
      m_channel(channel),
      m_clipboard(clipboard),
      m_ownDialogs(dialogs ? nullptr : std::make_unique<DesktopEditorDialogs>()),
      m_dialogs(dialogs ? dialogs : m_ownDialogs.get()) {
  m_channel->setHandler(
      ui::ChannelSide::Host,
      [this](const ui::ChannelCall& call, const ui::ChannelResponder& r) { handle(call, r); });
}

// The handler captures this, so it goes first and no call can reach a host being destroyed. The
// jobs are deleted here, while the members handed to them still exist.
ScreenCaptureHost::~ScreenCaptureHost() {
  m_channel->setHandler(ui::ChannelSide::Host, nullptr);
  delete m_window.data();
  delete m_overlay.data();
  delete m_portal.data();
}

void ScreenCaptureHost::handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder) {
  const QString& method = call.method;
  if (method == QLatin1String("cancel")) {
    // This only asks the job to end; the call that started it gets its own reply through the job's
    // callback, apart from the success answered here.
    if (m_window) m_window->close();
    if (m_overlay) m_overlay->close();
    if (m_portal) m_portal->cancel();
    responder.success();
  } else if (method == QLatin1String("readClipboard")) {
    responder.reply(answerReadClipboard(m_clipboard));
  } else if (method == QLatin1String("writeClipboard")) {
    responder.reply(answerWriteClipboard(m_clipboard, call.arguments));
  } else if (method == QLatin1String("capture")) {
    startCapture(responder);
  } else if (method == QLatin1String("edit")) {
    // Arguments of another type, such as a map, and empty bytes end in the same error.
    const QByteArray bytes = call.arguments.asBytes().value_or(QByteArray());
    if (bytes.isEmpty()) {
      responder.error(QStringLiteral("invalid_arguments"), QStringLiteral("缺少待编辑的 PNG 图片"));
    } else {
      startEdit(bytes, responder);
    }
  } else {
    responder.notImplemented();
  }
}

// When it returns true it has already answered the responder, so the caller must return without
// replying again.
bool ScreenCaptureHost::busy(const ui::ChannelResponder& responder) const {
  if (!m_window && !m_overlay && !m_portal) return false;
  responder.error(QStringLiteral("capture_busy"), QStringLiteral("已有截图正在进行"));
  return true;
}

void ScreenCaptureHost::startCapture(const ui::ChannelResponder& responder) {
  if (busy(responder)) return;
  // Where the desktop gives a client no picture of its screens (Wayland), the portal takes it.
  if (QGuiApplication::platformName() == QLatin1String("wayland")) {
    startPortalCapture(responder);
    return;
  }
  std::expected<ScreenGrab, QString> grab = grabScreens();
  if (!grab) {
    responder.error(QStringLiteral("capture_failed"), grab.error());
    return;
  }
  // The grab and the window list are taken before the overlay is shown, so neither contains it.
  m_overlay = new CaptureOverlay(m_model, std::move(*grab), snappableWindows(), m_dark, m_clipboard,
                                 *m_dialogs);
  connect(m_overlay, &CaptureOverlay::finished, this,
          [responder](const std::optional<QByteArray>& png, const QString& error) {
            if (!error.isEmpty()) {
              responder.error(QStringLiteral("capture_failed"), error);
            } else {
              responder.success(png ? ui::ChannelValue(*png) : ui::ChannelValue());
            }
          });
  // Any change of the screens makes the frozen canvas wrong.
  QPointer<CaptureOverlay> overlay = m_overlay;
  // The overlay is also the context object of the connections below, so they end with it. Screens
  // added later need no geometry connection, since their arrival alone already counts as a change.
  const auto changed = [overlay] {
    if (overlay) overlay->screensChanged();
  };
  auto* app = qGuiApp;
  connect(app, &QGuiApplication::screenAdded, m_overlay, changed);
  connect(app, &QGuiApplication::screenRemoved, m_overlay, changed);
  for (QScreen* screen : QGuiApplication::screens()) {
    connect(screen, &QScreen::geometryChanged, m_overlay, changed);
  }
  m_overlay->show();
  m_overlay->raise();
  m_overlay->activateWindow();
  m_overlay->setFocus();
}

void ScreenCaptureHost::startPortalCapture(const ui::ChannelResponder& responder) {
  m_portal = new PortalScreenshot(
      QDBusConnection::sessionBus(),
      [this, responder](const std::optional<QByteArray>& png, const QString& error) {
        if (!error.isEmpty()) {
          responder.error(QStringLiteral("capture_failed"), error);
        } else {
          responder.success(png ? ui::ChannelValue(*png) : ui::ChannelValue());
        }
        // This may run inside the portal object's own code, so deletion waits for the event loop.
        // Clearing the pointer now lets the next job start without waiting for that.
        if (m_portal) m_portal->deleteLater();
        m_portal = nullptr;
      },
      this);
  m_portal->start();
}

void ScreenCaptureHost::startEdit(const QByteArray& bytes, const ui::ChannelResponder& responder) {
  if (busy(responder)) return;
  std::optional<QImage> image = decodeBoundedImage(bytes);
  if (!image) {
    responder.error(QStringLiteral("capture_failed"),
                    QStringLiteral("无法读取待编辑的 PNG 图片。"));
    return;
  }
  m_window = new ImageEditorWindow(m_model, std::move(*image), m_dark, m_clipboard, *m_dialogs);
  connect(m_window, &ImageEditorWindow::finished, this,
          [responder](const std::optional<QByteArray>& png) {
            responder.success(png ? ui::ChannelValue(*png) : ui::ChannelValue());
          });
  m_window->show();
  m_window->activateWindow();
}

std::unique_ptr<QObject> makeScreenCaptureHost(ui::ChannelHub& hub) {
  return std::make_unique<ScreenCaptureHost>(hub.channel(kScreenshotChannelName),
                                             *QGuiApplication::clipboard());
}

}  // namespace norvalet::desktop
