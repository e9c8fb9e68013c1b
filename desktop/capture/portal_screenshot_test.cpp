// The Wayland path of a capture: a fake desktop portal on a private session bus receives the
// interactive Screenshot call and answers through its Request, as the real one does.
#include "desktop/capture/portal_screenshot.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

// The class info gives the exported slots the interface name under which PortalScreenshot calls
// them.
class FakeScreenshotPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

 public:
  explicit FakeScreenshotPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}
  // Kept from the last call for the tests to look at.
  QVariantMap options;
  QString requestPath;
  // What the Request answers: the response code and the file's address.
  uint response = 0;
  QString uri;

 public slots:
  // QtDBus fills in the trailing QDBusMessage itself; it is not an argument of the D-Bus call, but
  // it tells who is calling.
  QDBusObjectPath Screenshot(const QString&, const QVariantMap& given, const QDBusMessage& call) {
    options = given;
    QString sender = call.service();
    // Builds the path by the same rule as PortalScreenshot::start(); if the two differed, the
    // client would first listen at another path than the one that answers.
    sender.remove(0, 1).replace('.', '_');
    requestPath = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                  given.value("handle_token").toString();
    // The answer follows the call's reply, as the person takes a while.
    QMetaObject::invokeMethod(
        this,
        [this] {
          QDBusMessage signal =
              QDBusMessage::createSignal(requestPath, "org.freedesktop.portal.Request", "Response");
          // response and uri are read when the queued call runs, so a test must set them before
          // ask().
          signal << response << QVariantMap{{"uri", uri}};
          m_bus.send(signal);
        },
        Qt::QueuedConnection);
    return QDBusObjectPath(requestPath);
  }

 private:
  QDBusConnection m_bus;
};

class PortalScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With --nofork the daemon stays this process's child, so that kill() in TearDown ends it. Its
    // address comes as a line on standard output, hence the wait before reading.
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(ui::testing::waitUntil([&] { return bus.canReadLine(); }));
    address = QString::fromLatin1(bus.readLine().trimmed());
    portal = std::make_unique<FakeScreenshotPortal>(QDBusConnection::connectToBus(address, "p"));
    // Connecting again under the name "p" gives the connection that already exists, so the object
    // is registered on the one the fake sends its signals from.
    QDBusConnection side = QDBusConnection::connectToBus(address, "p");
    ASSERT_TRUE(side.registerObject("/org/freedesktop/portal/desktop", portal.get(),
                                    QDBusConnection::ExportAllSlots));
    // The name is claimed last: a client that finds the service finds its object too.
    ASSERT_TRUE(side.registerService("org.freedesktop.portal.Desktop"));
  }
  void TearDown() override {
    // The fake goes first, while its connection is still open, and the bus goes last.
    portal.reset();
    QDBusConnection::disconnectFromBus("p");
    QDBusConnection::disconnectFromBus("c");
    bus.kill();
    bus.waitForFinished();
  }
  struct Answer {
    // Needed as its own flag, because a cancelled request answers with neither picture nor error.
    bool done = false;
    std::optional<QByteArray> png;
    QString error;
  };
  Answer ask() {
    // Declared before shot, whose destructor can still call the callback that writes here.
    Answer answer;
    // The client has its own connection "c", so calls and signals really cross the bus. Later
    // calls of ask() within a test reuse it, and the token keeps their request paths apart.
    PortalScreenshot shot(QDBusConnection::connectToBus(address, "c"),
                          [&](std::optional<QByteArray> png, QString error) {
                            answer = {true, std::move(png), std::move(error)};
                          });
    shot.start();
    EXPECT_TRUE(ui::testing::waitUntil([&] { return answer.done; }));
    return answer;
  }

  QProcess bus;
  QString address;
  std::unique_ptr<FakeScreenshotPortal> portal;
  QTemporaryDir dir;
};

TEST_F(PortalScreenshotTest, AsksInteractivelyAndAnswersThePortalsImage) {
  QImage picture(30, 20, QImage::Format_ARGB32);
  // PNG keeps colours exactly, so the pixel can be compared for equality after the portal's file
  // was decoded and encoded again.
  picture.fill(QColor(10, 200, 30));
  ASSERT_TRUE(picture.save(dir.filePath("shot.png")));
  portal->uri = QUrl::fromLocalFile(dir.filePath("shot.png")).toString();
  const Answer answer = ask();
  EXPECT_EQ(portal->options.value("interactive"), QVariant(true));
  ASSERT_TRUE(answer.png);
  EXPECT_TRUE(answer.error.isEmpty());
  const QImage got = QImage::fromData(*answer.png, "png");
  EXPECT_EQ(got.size(), QSize(30, 20));
  EXPECT_EQ(got.pixelColor(5, 5), QColor(10, 200, 30));
}

TEST_F(PortalScreenshotTest, ACancelAnswersNothingAndAFailureItsText) {
  struct Case {
    uint response;
    QString uri;
    QString error;
  };
  // Response 1 is the person's cancel and gives no text. Response 2 fails without a file. The two
  // with response 0 claim success, but one names a file that does not exist and the other an
  // address that is not local; both must end in the failure text.
  const Case cases[] = {
      {1, "", ""},
      {2, "", "无法读取图片，请重试。"},
      {0, QUrl::fromLocalFile(dir.filePath("missing.png")).toString(), "无法读取图片，请重试。"},
      {0, "https://example.org/x.png", "无法读取图片，请重试。"},
  };
  for (const Case& c : cases) {
    portal->response = c.response;
    portal->uri = c.uri;
    const Answer answer = ask();
    EXPECT_FALSE(answer.png) << c.response;
    EXPECT_EQ(answer.error, c.error) << c.response;
  }
}

}  // namespace
}  // namespace norvalet::desktop

#include "portal_screenshot_test.moc"
