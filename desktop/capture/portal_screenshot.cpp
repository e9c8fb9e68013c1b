/*
 * Gets one screenshot from the desktop portal and hands it on as PNG bytes. start() subscribes to
 * the Request's Response, then makes the call; onResponse() reads and encodes the file that the
 * portal names. Each way out, be it an answer, an error, cancel() or destruction, goes through
 * finish(), which calls m_done at most once.
 */
#include "desktop/capture/portal_screenshot.h"

#include <QBuffer>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QImageWriter>
#include <QUrl>
#include <atomic>

#include "desktop/capture/bounded_image.h"

namespace norvalet::desktop {

namespace {

constexpr char kService[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRequest[] = "org.freedesktop.portal.Request";

QString failedText() { return QStringLiteral("无法读取图片，请重试。"); }

}  // namespace

PortalScreenshot::PortalScreenshot(QDBusConnection bus, Done done, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_done(std::move(done)) {}

// An unanswered request still reports, with neither picture nor text, so whatever m_done refers to
// must outlive this object.
PortalScreenshot::~PortalScreenshot() { finish(std::nullopt, {}); }

void PortalScreenshot::listen(const QString& path) {
  // The portal's reply normally repeats the path already subscribed, and then nothing is to be
  // done.
  if (path == m_request) return;
  if (!m_request.isEmpty()) {
    m_bus.disconnect(QString::fromLatin1(kService), m_request, QString::fromLatin1(kRequest),
                     QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
  }
  m_request = path;
  m_bus.connect(QString::fromLatin1(kService), path, QString::fromLatin1(kRequest),
                QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalScreenshot::start() {
  // Gives each request in the process its own token, and so its own path.
  static std::atomic<int> counter{0};
  const QString token = QStringLiteral("norvalet%1").arg(++counter);
  // The portal's documented Request path: the caller's unique name without its colon, dots as
  // underscores, and the token.
  QString sender = m_bus.baseService();
  // A unique name of ":1.42" becomes "1_42", so the first path ends in "/request/1_42/norvalet1".
  sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
  listen(QStringLiteral("%1/request/%2/%3").arg(QString::fromLatin1(kPath), sender, token));

  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kService), QString::fromLatin1(kPath),
      QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
  call << QString()
       << QVariantMap{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("interactive"), true},
                      {QStringLiteral("modal"), true}};
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    // The reply carries just the Request's path; the picture comes with the Response. If the job
    // has ended by now, nothing may be subscribed again.
    const QDBusPendingReply<QDBusObjectPath> reply = *w;
    if (reply.isError()) {
      finish(std::nullopt, failedText());
      return;
    }
    // An older portal answers another path than the documented one.
    if (!m_finished) listen(reply.value().path());
  });
}

void PortalScreenshot::cancel() {
  if (m_finished) return;
  if (!m_request.isEmpty()) {
    m_bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(kService), m_request,
                                                   QString::fromLatin1(kRequest),
                                                   QStringLiteral("Close")));
  }
  finish(std::nullopt, {});
}

void PortalScreenshot::onResponse(uint response, const QVariantMap& results) {
  if (response == 1) {  // the person cancelled
    finish(std::nullopt, {});
    return;
  }
  const QUrl uri(results.value(QStringLiteral("uri")).toString());
  // An address that is not a local file leaves the name empty, so open() fails and the failure
  // text is given.
  QFile file(uri.isLocalFile() ? uri.toLocalFile() : QString());
  // The size is checked before readAll(), so an oversized file is never loaded.
  if (response != 0 || !file.open(QIODevice::ReadOnly) || file.size() > kMaxImageBytes) {
    finish(std::nullopt, failedText());
    return;
  }
  const std::optional<QImage> image = decodeBoundedImage(file.readAll());
  QByteArray png;
  QBuffer buffer(&png);
  // Encoded anew, so m_done gets a PNG whatever format the decoded file had.
  if (!image || !buffer.open(QIODevice::WriteOnly) ||
      !QImageWriter(&buffer, "png").write(image->convertToFormat(QImage::Format_ARGB32))) {
    finish(std::nullopt, failedText());
    return;
  }
  finish(png, {});
}

void PortalScreenshot::finish(std::optional<QByteArray> png, QString error) {
  if (m_finished) return;
  // Set before m_done runs, so a cancel() from inside it returns at once.
  m_finished = true;
  if (!m_request.isEmpty()) {
    m_bus.disconnect(QString::fromLatin1(kService), m_request, QString::fromLatin1(kRequest),
                     QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
  }
  if (m_done) m_done(std::move(png), std::move(error));
}

}  // namespace norvalet::desktop
