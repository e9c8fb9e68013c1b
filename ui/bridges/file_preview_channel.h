// The interface's client of "norvalet/file_preview": the calls to the preview host, and the
// calls it makes back (a page's button, a window closed, a media page's message), dispatched to
// the handlers that the document launcher and the media viewer each set. Every client of one
// channel shares those handlers, and the host's reason when it cannot show previews, which the
// window tells a person once.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "ui/bridges/channel_failure.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::ui {

inline constexpr char kFilePreviewChannelName[] = "norvalet/file_preview";

struct FilePreviewOpenArgs {
  QString category, dir, fileName, title, sizeText, mode, messageId, userDataDir;
};

class FilePreviewChannel {
 public:
  using ActionHandler =
      std::function<void(const QString& category, const QString& action, const QString& id)>;
  using ClosedHandler = std::function<void(const QString& category)>;
  using MediaMessageHandler = std::function<void(const QString& raw)>;

  explicit FilePreviewChannel(PlatformChannel* channel) : m_channel(channel) {}

  // Failures throw ChannelFailure. A false answer also fetches the host's reason.
  QCoro::Task<bool> isAvailable();
  // The host's reason why it cannot show previews, once: the first call after an isAvailable()
  // that answered false gives it, every other call nothing.
  std::optional<QString> takeUnavailableNotice();
  QCoro::Task<void> open(FilePreviewOpenArgs args);
  QCoro::Task<void> openMedia(QString dir, QString payload, QString userDataDir);
  QCoro::Task<void> postMedia(QString payload);
  QCoro::Task<bool> copyFile(QString path);

  // The document's handlers.
  void setDocumentHandlers(ActionHandler onAction, ClosedHandler onClosed);
  // The media viewer's handlers.
  void setMediaHandlers(ClosedHandler onClosed, MediaMessageHandler onMediaMessage);

 private:
  void install();
  // The channel, or a ChannelFailure once it is gone.
  PlatformChannel& channel() const;

  // Held weakly: the process's launchers that use it may outlive the channel at exit.
  QPointer<PlatformChannel> m_channel;
};

// What a person reads when the preview windows cannot open: the host's reason, then what is done
// instead. Every screen that opens previews says it in these words.
QString previewUnavailableText(const QString& reason, const QString& instead);

}  // namespace norvalet::ui
