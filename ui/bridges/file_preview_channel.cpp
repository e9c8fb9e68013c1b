#include "ui/bridges/file_preview_channel.h"

#include <QObject>

namespace norvalet::ui {

namespace {

// The handlers of one channel, kept beside it so that every client finds the same ones.
class PreviewHandlers final : public QObject {
 public:
  using QObject::QObject;
  FilePreviewChannel::ActionHandler documentAction;
  FilePreviewChannel::ClosedHandler documentClosed;
  FilePreviewChannel::ClosedHandler mediaClosed;
  FilePreviewChannel::MediaMessageHandler mediaMessage;
  // The host's reason, kept once it said it cannot show previews; told once.
  std::optional<QString> unavailableReason;
  bool unavailableTold = false;
};

PreviewHandlers* handlersOf(PlatformChannel* channel) {
  if (auto* found = channel->findChild<PreviewHandlers*>(QString(), Qt::FindDirectChildrenOnly)) {
    return found;
  }
  return new PreviewHandlers(channel);
}

QString text(const ChannelValue& arguments, const char* key) {
  const auto* map = arguments.asMap();
  if (!map) return {};
  const auto it = map->find(QString::fromLatin1(key));
  return it == map->end() ? QString() : it->second.asText().value_or(QString());
}

ChannelValue textMap(std::initializer_list<std::pair<const char*, QString>> entries) {
  ChannelValue::Map map;
  for (const auto& [key, value] : entries) map[QString::fromLatin1(key)] = ChannelValue(value);
  return ChannelValue(std::move(map));
}

// The arguments are built outside the coroutines: brace lists held across a suspension are
// miscompiled by some compilers.
ChannelValue openArguments(const FilePreviewOpenArgs& a) {
  return textMap({{"category", a.category},
                  {"dir", a.dir},
                  {"fileName", a.fileName},
                  {"title", a.title},
                  {"sizeText", a.sizeText},
                  {"mode", a.mode},
                  {"messageId", a.messageId},
                  {"userDataDir", a.userDataDir}});
}

ChannelValue mediaArguments(const QString& dir, const QString& payload,
                            const QString& userDataDir) {
  return textMap({{"dir", dir}, {"userDataDir", userDataDir}, {"payload", payload}});
}

ChannelValue oneText(const char* key, const QString& value) { return textMap({{key, value}}); }

}  // namespace

PlatformChannel& FilePreviewChannel::channel() const {
  if (!m_channel) {
    throw ChannelFailure(QStringLiteral("unavailable"), QStringLiteral("预览窗口的通道已关闭"));
  }
  return *m_channel;
}

QCoro::Task<bool> FilePreviewChannel::isAvailable() {
  if (!m_channel) co_return false;
  const ChannelValue value = channelValueOrThrow(
      co_await m_channel->call(ChannelSide::Interface, QStringLiteral("isAvailable")));
  const bool available = value.asBool().value_or(false);
  if (available || !m_channel) co_return available;
  // A host without the method, or one that fails it, leaves the notice without a reason.
  const ChannelReply reason =
      co_await m_channel->call(ChannelSide::Interface, QStringLiteral("unavailableReason"));
  if (m_channel && reason.isSuccess()) {
    if (const std::optional<QString> text = reason.value().asText(); text && !text->isEmpty())
      handlersOf(m_channel)->unavailableReason = *text;
  }
  co_return false;
}

std::optional<QString> FilePreviewChannel::takeUnavailableNotice() {
  if (!m_channel) return std::nullopt;
  PreviewHandlers* shared = handlersOf(m_channel);
  if (!shared->unavailableReason || shared->unavailableTold) return std::nullopt;
  shared->unavailableTold = true;
  return shared->unavailableReason;
}

QCoro::Task<void> FilePreviewChannel::open(FilePreviewOpenArgs a) {
  ChannelValue arguments = openArguments(a);
  channelValueOrThrow(co_await channel().call(ChannelSide::Interface, QStringLiteral("open"),
                                               std::move(arguments)));
}

QCoro::Task<void> FilePreviewChannel::openMedia(QString dir, QString payload, QString userDataDir) {
  ChannelValue arguments = mediaArguments(dir, payload, userDataDir);
  channelValueOrThrow(co_await channel().call(ChannelSide::Interface, QStringLiteral("openMedia"),
                                               std::move(arguments)));
}

QCoro::Task<void> FilePreviewChannel::postMedia(QString payload) {
  ChannelValue arguments = oneText("payload", payload);
  channelValueOrThrow(co_await channel().call(ChannelSide::Interface, QStringLiteral("postMedia"),
                                               std::move(arguments)));
}

QCoro::Task<bool> FilePreviewChannel::copyFile(QString path) {
  ChannelValue arguments = oneText("path", path);
  const ChannelValue value = channelValueOrThrow(co_await channel().call(
      ChannelSide::Interface, QStringLiteral("copyFile"), std::move(arguments)));
  co_return value.asBool().value_or(false);
}

void FilePreviewChannel::setDocumentHandlers(ActionHandler onAction, ClosedHandler onClosed) {
  if (!m_channel) return;
  PreviewHandlers* handlers = handlersOf(m_channel);
  handlers->documentAction = std::move(onAction);
  handlers->documentClosed = std::move(onClosed);
  install();
}

void FilePreviewChannel::setMediaHandlers(ClosedHandler onClosed,
                                          MediaMessageHandler onMediaMessage) {
  if (!m_channel) return;
  PreviewHandlers* handlers = handlersOf(m_channel);
  handlers->mediaClosed = std::move(onClosed);
  handlers->mediaMessage = std::move(onMediaMessage);
  install();
}

void FilePreviewChannel::install() {
  PlatformChannel* channel = m_channel;
  channel->setHandler(ChannelSide::Interface, [channel](const ChannelCall& call,
                                                        const ChannelResponder& responder) {
    PreviewHandlers* handlers = handlersOf(channel);
    const QString category = text(call.arguments, "category");
    if (call.method == QLatin1String("onAction")) {
      if (handlers->documentAction) {
        handlers->documentAction(category, text(call.arguments, "action"),
                                 text(call.arguments, "messageId"));
      }
    } else if (call.method == QLatin1String("onClosed")) {
      const auto& closed =
          category == QLatin1String("media") ? handlers->mediaClosed : handlers->documentClosed;
      if (closed) closed(category);
    } else if (call.method == QLatin1String("onMediaMessage")) {
      if (handlers->mediaMessage) handlers->mediaMessage(text(call.arguments, "raw"));
    }
    responder.success();
  });
}

QString previewUnavailableText(const QString& reason, const QString& instead) {
  return QStringLiteral("预览窗口打不开：") + reason + QStringLiteral("。") + instead;
}

}  // namespace norvalet::ui
