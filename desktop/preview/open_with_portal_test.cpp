// "Open with" asks the desktop portal's chooser: a fake portal on a private session bus records
// the call it receives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "desktop/preview/desktop_shell.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

// Stands in for the portal service. Qt matches the slot to the D-Bus method by the interface name
// in the class info and by its argument types, so changing either would leave the call unanswered
// and the count at 0.
class FakeOpenUri : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

 public:
  int calls = 0;
  QVariantMap options;
  struct stat opened {};

 public slots:
  QDBusObjectPath OpenFile(const QString&, const QDBusUnixFileDescriptor& fd,
                           const QVariantMap& given) {
    ++calls;
    options = given;
    // The identity is read inside the slot because the descriptor belongs to the argument and need
    // not stay open after the call returns.
    fstat(fd.fileDescriptor(), &opened);
    return QDBusObjectPath("/org/freedesktop/portal/desktop/request/1_1/t");
  }
};

TEST(OpenWithPortal, AsksThePortalsChooserWithTheFileItself) {
  QProcess bus;
  bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
  ASSERT_TRUE(ui::testing::waitUntil([&] { return bus.canReadLine(); }));
  const QByteArray address = bus.readLine().trimmed();
  // Before the first use of the session bus in this process (each case runs in its own).
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);

  // A connection of its own, apart from the process's shared session bus, so the request really
  // crosses the daemon although both ends live in this process.
  QDBusConnection portal = QDBusConnection::connectToBus(QString::fromLatin1(address), "portal");
  ASSERT_TRUE(portal.isConnected());
  FakeOpenUri fake;
  // The object is exported before the name is claimed, so a caller that finds the name also finds
  // the object.
  ASSERT_TRUE(portal.registerObject("/org/freedesktop/portal/desktop", &fake,
                                    QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(portal.registerService("org.freedesktop.portal.Desktop"));

  QTemporaryDir dir;
  const QString path = dir.filePath("报告.pdf");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  struct stat expected {};
  ASSERT_EQ(stat(QFile::encodeName(path).constData(), &expected), 0);

  DesktopPreviewShell().openWith(path);
  ASSERT_TRUE(ui::testing::waitUntil([&] { return fake.calls == 1; }));
  EXPECT_EQ(fake.options.value("ask"), QVariant(true));
  // An inode number is unique only within one device, so both numbers must match to prove it is
  // the same file.
  EXPECT_EQ(fake.opened.st_ino, expected.st_ino);
  EXPECT_EQ(fake.opened.st_dev, expected.st_dev);

  QDBusConnection::disconnectFromBus("portal");
  bus.kill();
  bus.waitForFinished();
}

}  // namespace
}  // namespace norvalet::desktop

#include "open_with_portal_test.moc"
