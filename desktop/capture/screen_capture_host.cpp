#include "desktop/capture/screen_capture_host.h"

#include <QGuiApplication>

#include "desktop/capture/clipboard_transfer.h"

namespace norvalet::desktop {

namespace {
constexpr char kScreenshotChannelName[] = "com.ostrand.norvalet/screenshot";
}  // namespace

ScreenCaptureHost::ScreenCaptureHost(ui::PlatformChannel* channel, QClipboard& clipboard,
                                     QObject* parent)
    : QObject(parent), m_channel(channel), m_clipboard(clipboard) {
  m_channel->setHandler(
      ui::ChannelSide::Host,
      [this](const ui::ChannelCall& call, const ui::ChannelResponder& r) { handle(call, r); });
}

ScreenCaptureHost::~ScreenCaptureHost() { m_channel->setHandler(ui::ChannelSide::Host, nullptr); }

void ScreenCaptureHost::handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder) {
  const QString& method = call.method;
  if (method == QLatin1String("cancel")) {
    // No job can be running yet, so there is nothing to end.
    responder.success();
  } else if (method == QLatin1String("readClipboard")) {
    responder.reply(answerReadClipboard(m_clipboard));
  } else if (method == QLatin1String("writeClipboard")) {
    responder.reply(answerWriteClipboard(m_clipboard, call.arguments));
  } else if (method == QLatin1String("edit") &&
             call.arguments.asBytes().value_or(QByteArray()).isEmpty()) {
    responder.error(QStringLiteral("invalid_arguments"), QStringLiteral("缺少待编辑的 PNG 图片"));
  } else {
    responder.notImplemented();
  }
}

std::unique_ptr<QObject> makeScreenCaptureHost(ui::ChannelHub& hub) {
  return std::make_unique<ScreenCaptureHost>(hub.channel(kScreenshotChannelName),
                                             *QGuiApplication::clipboard());
}

}  // namespace norvalet::desktop
