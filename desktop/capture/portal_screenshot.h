// Where the desktop gives a client no picture of its screens (Wayland), a screenshot is the
// desktop portal's: its interactive Screenshot call lets the person choose the area, and its
// Request's Response names the file it wrote. No window snapping exists there.
//
// Design note. States: idle -> asked (one Screenshot call, its Request's Response awaited) ->
// answered (exactly once: PNG bytes, nothing when the person cancelled, or an error text).
// The Response is subscribed at the Request path the portal will use before the call is made,
// so that an answer that comes at once is not missed.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace norvalet::desktop {

class PortalScreenshot final : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(std::optional<QByteArray> png, QString error)>;

  PortalScreenshot(QDBusConnection bus, Done done, QObject* parent = nullptr);
  ~PortalScreenshot() override;

  // Asks the portal; the answer comes later through done.
  void start();
  // Closes the portal's request and answers nothing.
  void cancel();

 private slots:
  void onResponse(uint response, const QVariantMap& results);

 private:
  void finish(std::optional<QByteArray> png, QString error);
  void listen(const QString& path);

  QDBusConnection m_bus;
  Done m_done;
  QString m_request;
  bool m_finished = false;
};

}  // namespace norvalet::desktop
