/*
 * Hands a previewed file to the desktop around it. Opening with a chosen program sends an already
 * open descriptor over the session bus and returns without waiting; the answer arrives later on
 * the event loop, where an error leads to the default program instead.
 */
#include "desktop/preview/desktop_shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>

#include "desktop/capture/clipboard_transfer.h"

namespace norvalet::desktop {

std::optional<QString> DesktopPreviewShell::defaultAppName(const QString& path) {
  return defaultProgramName(path, QCoreApplication::applicationFilePath());
}

void DesktopPreviewShell::openWith(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    QVariantMap options{{QStringLiteral("ask"), true}};
    // QDBusUnixFileDescriptor duplicates the descriptor, so the message keeps its own copy and
    // ours can be closed before the call is sent.
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd)) << options;
    ::close(fd);
    // The portal answers at once with a request handle while its chooser stays open; only when
    // there is no portal does the default program open the file instead.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    // The path is captured by value because the reply comes after this method has returned; the
    // watcher has no parent and frees itself.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [path](QDBusPendingCallWatcher* done) {
                       if (done->isError()) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
                       done->deleteLater();
                     });
    return;
  }
  // Reached when the file could not be opened for reading, so there is no descriptor to pass.
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool DesktopPreviewShell::copyFile(const QString& path) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard && writeFilesClipboard(*clipboard, {path});
}

}  // namespace norvalet::desktop
