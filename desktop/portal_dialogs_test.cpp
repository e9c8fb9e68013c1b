// The choice of the desktop's file dialogs, against a fake portal on a private session bus.
#include "desktop/portal_dialogs.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <cstdlib>
#include <future>

#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

// Stands in for the portal's file chooser. The class info gives the exported property the
// interface name that the code under test asks for, and uint travels as the D-Bus UINT32 which
// that code requires.
class FakeFileChooser : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
  Q_PROPERTY(uint version READ version)

 public:
  uint version() const { return 3; }
};

// One environment variable set (or unset) for a scope, and put back after it.
class EnvironmentValue {
 public:
  EnvironmentValue(const char* name, const char* value) : m_name(name) {
    // Copied into a string, because the pointer from getenv may not survive the setenv or unsetenv
    // below.
    if (const char* was = std::getenv(name)) m_was = was;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvironmentValue() {
    if (m_was) {
      setenv(m_name, m_was->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  // Only the pointer is kept, so the name has to outlive the scope; the tests pass literals.
  const char* m_name;
  // Empty when the variable was unset, which differs from set to an empty string and is restored
  // by unsetting.
  std::optional<std::string> m_was;
};

// Gives each test a bus daemon of its own, whose printed address is the only link to it. No portal
// is on that bus until servePortal is called, so a test can check both situations in turn.
class PortalDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    // The address can be read only once the daemon has printed its line.
    ASSERT_TRUE(ui::testing::waitUntil([&] { return bus.canReadLine(); }));
    address = bus.readLine().trimmed().toStdString();
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("portal");
    bus.kill();
    bus.waitForFinished();
  }
  void servePortal() {
    QDBusConnection side = QDBusConnection::connectToBus(QString::fromStdString(address), "portal");
    ASSERT_TRUE(side.registerObject("/org/freedesktop/portal/desktop", &chooser,
                                    QDBusConnection::ExportAllProperties));
    // The name is taken after the object is registered, so whoever finds the portal by name also
    // finds its property.
    ASSERT_TRUE(side.registerService("org.freedesktop.portal.Desktop"));
  }
  // The blocking question on a thread of its own, as this thread serves the fake portal.
  template <typename F>
  auto answered(F question) {
    auto answer = std::async(std::launch::async, question);
    // Polled with a zero wait, because calling get at once would block this thread and the fake
    // portal could not reply before the question times out.
    EXPECT_TRUE(ui::testing::waitUntil([&] {
      return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    return answer.get();
  }

  QProcess bus;
  std::string address;
  FakeFileChooser chooser;
};

TEST_F(PortalDialogsTest, ThePortalsThemeIsChosenWhereAFileChooserRunsAndNoThemeWasChosen) {
  EnvironmentValue session("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  {
    EnvironmentValue theme("QT_QPA_PLATFORMTHEME", nullptr);
    // Must come before servePortal, as the bus has no portal only until then.
    EXPECT_EQ(answered([this] { return fileChooserPortalVersion(address); }), std::nullopt);
    answered([] {
      preferPortalFileDialogs();
      return 0;
    });
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORMTHEME"), nullptr) << "no portal runs";
  }
  servePortal();
  EXPECT_EQ(answered([this] { return fileChooserPortalVersion(address); }), 3u);
  {
    // Each block starts from a theme value of its own and undoes what preferPortalFileDialogs set,
    // so one case cannot decide the next.
    EnvironmentValue theme("QT_QPA_PLATFORMTHEME", nullptr);
    answered([] {
      preferPortalFileDialogs();
      return 0;
    });
    ASSERT_NE(std::getenv("QT_QPA_PLATFORMTHEME"), nullptr);
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORMTHEME"), "xdgdesktopportal");
  }
  {
    EnvironmentValue theme("QT_QPA_PLATFORMTHEME", "gtk3");
    answered([] {
      preferPortalFileDialogs();
      return 0;
    });
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORMTHEME"), "gtk3") << "the person's own choice stays";
  }
  // Asked directly on this thread: the connection itself fails, so no reply from the fake portal
  // is needed.
  EXPECT_EQ(fileChooserPortalVersion("unix:path=/nonexistent/bus"), std::nullopt);
}

}  // namespace
}  // namespace norvalet::desktop

#include "portal_dialogs_test.moc"
