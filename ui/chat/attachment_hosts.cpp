/*
 * Builds the set of outside services a chat view uses and makes it findable from the widget tree.
 * forHub() binds them to a hub's channels, install() hangs the set on a root widget as a property,
 * and of() walks up from a view to the nearest one. Openers left empty are filled with desktop
 * defaults on both ways in.
 */
#include "ui/chat/attachment_hosts.h"

#include <qcoro/qcorosignal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QVariant>
#include <QWidget>
#include <exception>

#include "ui/bridges/file_preview_channel.h"
#include "ui/chat/native_file_drag.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::ui {
namespace {

constexpr const char* kHostsProperty = "norvaletAttachmentHosts";

// Holds the hosts for the widget that carries the scope.
class HostsHolder : public QObject {
 public:
  HostsHolder(QObject* parent, std::shared_ptr<AttachmentHosts> hosts)
      : QObject(parent), hosts(std::move(hosts)) {}
  std::shared_ptr<AttachmentHosts> hosts;
};

void fillDefaults(AttachmentHosts& hosts) {
  if (!hosts.openUrl) {
    hosts.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  }
  if (!hosts.showInFileManager) {
    // Copies openUrl as it is now, so openUrl must be filled first; replacing it later does not
    // change the folder fallback used here.
    hosts.showInFileManager = [open = hosts.openUrl](QString path) {
      return showInDesktopFileManager(std::move(path), open);
    };
  }
}

}  // namespace

std::shared_ptr<AttachmentHosts> AttachmentHosts::forHub(ChannelHub* hub) {
  auto hosts = std::make_shared<AttachmentHosts>();
  if (hub) {
    hosts->fileDrag = hub->channel(QString::fromLatin1(kFileDragChannelName));
    hosts->filePreview = hub->channel(QString::fromLatin1(kFilePreviewChannelName));
    hosts->takePreviewNotice = [previews = hosts->filePreview]() -> std::optional<QString> {
      return FilePreviewChannel(previews).takeUnavailableNotice();
    };
    hosts->openMediaViewer =
        [guarded = QPointer<ChannelHub>(hub)](MediaViewerRequest request) -> QCoro::Task<bool> {
      if (!guarded) co_return false;
      try {
        co_return co_await MediaViewerLauncher::shared(*guarded).open(
            std::move(request.actions), std::move(request.entries), std::move(request.fetch),
            request.startIndex, MediaViewerOpenOptions{request.showOcrPanel});
      } catch (const std::exception& error) {
        // A window that could not be set up leaves the picture to the in-window viewer.
        qWarning("norvalet: the media window did not open: %s", error.what());
        co_return false;
      }
    };
  }
  fillDefaults(*hosts);
  return hosts;
}

void AttachmentHostsScope::install(QWidget* root, std::shared_ptr<AttachmentHosts> hosts) {
  // Writes into the caller's object, which must not be null; openers already set are kept.
  fillDefaults(*hosts);
  auto* holder = new HostsHolder(root, std::move(hosts));
  // Stored as a QObject pointer, the type that of() reads back. The root is the holder's parent
  // and deletes it.
  root->setProperty(kHostsProperty, QVariant::fromValue(static_cast<QObject*>(holder)));
}

std::shared_ptr<AttachmentHosts> AttachmentHostsScope::of(const QWidget* view) {
  for (const QWidget* widget = view; widget; widget = widget->parentWidget()) {
    const QVariant value = widget->property(kHostsProperty);
    if (!value.isValid()) continue;
    if (auto* holder = dynamic_cast<HostsHolder*>(value.value<QObject*>())) return holder->hosts;
  }
  // One shared set for the views outside a scope, so a change made to it shows in each of them.
  static const std::shared_ptr<AttachmentHosts> fallback = AttachmentHosts::forHub(nullptr);
  return fallback;
}

QCoro::Task<bool> showInDesktopFileManager(QString path, std::function<bool(const QUrl&)> openUrl) {
  const QUrl file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The file goes out as an encoded URI: a space in its name is sent as %20.
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // Waits at most 5000 ms; a missing or silent file manager then counts as an error and leads to
    // the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
    const bool answered = !watcher->isError();
    watcher->deleteLater();
    if (answered) co_return true;
  }
  // Without a file manager on the bus the folder opens, the file not selected.
  co_return openUrl&& openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace norvalet::ui
