// norvalet as a person ends it: the real program on the virtual display, under a window manager
// (and beside a tray for the tray's exit), its account's text waiting in the core's outbox for a
// server that has stopped, once with the settings window open. SIGTERM, Alt+F4 and the tray's
// "退出" each end the program and its core within the bound; how long each took is printed. The
// server then comes back on its state folder, its authority kept, and the text the program left
// pending reaches the peer, once: nothing pending holds the exit, and nothing is lost by it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <fstream>

#include "desktop/e2e_support.h"
#include "desktop/window_driver_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

enum class Way { sigterm, altF4, tray };
enum class Beside { pendingText, settingsWindow };

struct QuitCase {
  Way way;
  Beside beside;
};

std::string nameOf(const QuitCase& c) {
  const char* way = c.way == Way::sigterm ? "Sigterm" : c.way == Way::altF4 ? "AltF4" : "TrayExit";
  return std::string(way) + (c.beside == Beside::settingsWindow ? "WithTheSettingsWindow" : "");
}

std::string caseName(const ::testing::TestParamInfo<QuitCase>& info) { return nameOf(info.param); }

void PrintTo(const QuitCase& c, std::ostream* out) { *out << nameOf(c); }

// xdotool on the display the test was given; its output, or nullopt when it failed.
std::optional<QString> xdotool(const QStringList& arguments) {
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", QString::fromLocal8Bit(kDisplayAtStart));
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral("xdotool"), arguments);
  if (!tool.waitForFinished(30000) || tool.exitCode() != 0) return std::nullopt;
  return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// The first shown X window whose name matches the pattern; empty when none does yet.
QString shownWindow(const QString& pattern) {
  const std::optional<QString> found = xdotool({"search", "--onlyvisible", "--name", pattern});
  return found ? found->section(QLatin1Char('\n'), 0, 0) : QString();
}

bool windowManagerUp() {
  QProcess xprop;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", QString::fromLocal8Bit(kDisplayAtStart));
  xprop.setProcessEnvironment(environment);
  xprop.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
  return xprop.waitForFinished(10000) && xprop.readAllStandardOutput().contains("window id");
}

std::set<pid_t> childrenOf(pid_t parent) {
  std::set<pid_t> children;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task")) {
    std::ifstream list(task.path() / "children");
    pid_t pid = 0;
    while (list >> pid) children.insert(pid);
  }
  return children;
}

class QuitProgramTest : public ::testing::TestWithParam<QuitCase> {
 protected:
  void SetUp() override {
    startServer();
    auto alice = Child::Start(peerOptions(dir("alice"), url_, ca()));
    ASSERT_TRUE(alice.has_value()) << alice.error();
    auto bob = Child::Start(peerOptions(dir("bob"), url_, ca()));
    ASSERT_TRUE(bob.has_value()) << bob.error();
    bobChild_ = std::move(*bob);
    bob_ = std::make_unique<RpcPeer>(*bobChild_);
    const Json bobId = registerAndConnect(*bob_, url_, "bob");
    {
      RpcPeer core(**alice);
      registerAndConnect(core, url_, "alice");
      const Json conv = ok(core, "conv.ensurePeer", Json{{"peerUserId", bobId["userId"]}});
      convId_ = conv.value("convId", "");
      send(core, "before the server stopped");
      ASSERT_TRUE(core.AwaitEvent([](const Json& e) { return e["n"] == "message.accepted"; }, 60s));
      stopServer();
      // The text the program keeps pending: the core holds it in its outbox.
      pendingId_ = send(core, "left pending at the quit");
    }
    (*alice)->CloseStdin();
    ASSERT_EQ((*alice)->Wait(30s), 0) << (*alice)->Stderr();
    startHelper({"openbox"});
    // A window mapped while the window manager still starts may never be shown.
    ASSERT_TRUE(waitFor(windowManagerUp));
  }

  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(10000);
    }
    for (auto& helper : helpers_) {
      helper->kill();
      helper->waitForFinished(10000);
    }
    if (bobChild_) {
      bob_.reset();
      bobChild_->CloseStdin();
      bobChild_->Wait(30s);
    }
    stopServer();
  }

  std::filesystem::path dir(const char* name) const { return root_.path() / name; }
  std::filesystem::path ca() const { return root_.path() / "ca.pem"; }

  void startServer() {
    // Without --invite it takes every code: both accounts register with the same one.
    std::vector<std::string> args = {"--state", (root_.path() / "server").string(), "--ca-out",
                                     ca().string()};
    if (port_ != 0) args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(port_)});
    auto server = Child::Start({.program = NORVALET_TESTSERVER_PROGRAM, .args = args});
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    auto url = server_->ReadStdoutLine();
    ASSERT_TRUE(url.has_value()) << server_->Stderr();
    url_ = *url;
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
  }
  void stopServer() {
    if (!server_) return;
    server_->CloseStdin();
    EXPECT_EQ(server_->Wait(30s), 0);
    server_.reset();
  }

  std::string send(RpcPeer& core, const std::string& text) {
    const Json staged = ok(core, "chat.stageText", Json{{"convId", convId_}, {"text", text}});
    const std::string msgId = staged.value("msgId", "");
    ok(core, "chat.transmit", Json{{"msgId", msgId}});
    return msgId;
  }

  void startHelper(const QStringList& command) {
    auto helper = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLocal8Bit(kDisplayAtStart));
    helper->setProcessEnvironment(environment);
    helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper->start(command.front(), command.mid(1));
    ASSERT_TRUE(helper->waitForStarted(20000)) << command.join(' ').toStdString();
    helpers_.push_back(std::move(helper));
  }

  // The real program for alice's account, its window shown; the window's X id.
  QString startProgram() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : peerOptions(dir("alice"), url_, ca()).set_env)
      environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    environment.insert("NORVALET_CORE_BIN", NORVALET_CORE_PROGRAM);
    environment.insert("DISPLAY", QString::fromLocal8Bit(kDisplayAtStart));
    environment.remove("NORVALET_INSTANCE");
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start(NORVALET_PROGRAM, {});
    if (!program_.waitForStarted(20000)) return {};
    QString window;
    waitFor([&] { return !(window = shownWindow("^Norvalet — alice$")).isEmpty(); });
    return window;
  }

  testsupport::TempDir root_;
  std::unique_ptr<Child> server_;
  std::string url_;
  int port_ = 0;
  std::unique_ptr<Child> bobChild_;
  std::unique_ptr<RpcPeer> bob_;
  std::string convId_;
  std::string pendingId_;
  QProcess program_;
  std::vector<std::unique_ptr<QProcess>> helpers_;
};

TEST_P(QuitProgramTest, EndsWithItsCoreAndTheNextRunDeliversWhatWasPending) {
  const QuitCase c = GetParam();
  if (c.way == Way::tray) {
    startHelper({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                 "--height", "32", "--transparent", "false", "--tint", "0x303030"});
    ASSERT_TRUE(waitFor([] { return xdotool({"search", "--class", "trayer"}).has_value(); }));
  }
  const QString window = startProgram();
  ASSERT_FALSE(window.isEmpty()) << "no window";
  std::set<pid_t> cores;
  ASSERT_TRUE(waitFor([&] { return !(cores = childrenOf(pid_t(program_.processId()))).empty(); }));
  if (c.beside == Beside::settingsWindow) {
    for (int attempt = 0; attempt < 3 && shownWindow("^设置$").isEmpty(); ++attempt) {
      xdotool({"windowactivate", "--sync", window, "key", "ctrl+comma"});
      waitFor([] { return !shownWindow("^设置$").isEmpty(); }, 10000);
    }
    ASSERT_FALSE(shownWindow("^设置$").isEmpty()) << "no settings window";
  }

  QElapsedTimer quit;
  switch (c.way) {
    case Way::sigterm:
      quit.start();
      ::kill(pid_t(program_.processId()), SIGTERM);
      break;
    case Way::altF4:
      quit.start();
      ASSERT_TRUE(xdotool({"windowactivate", "--sync", window, "key", "alt+F4"}));
      break;
    case Way::tray: {
      // The tray's only icon is its middle; its menu's last entry is "退出".
      const QString tray = xdotool({"search", "--onlyvisible", "--class", "trayer"})
                               .value_or(QString())
                               .section(QLatin1Char('\n'), 0, 0);
      const std::optional<QString> shape = xdotool({"getwindowgeometry", "--shell", tray});
      ASSERT_TRUE(shape.has_value());
      std::map<QString, int> geometry;
      for (const QString& line : shape->split(QLatin1Char('\n')))
        geometry[line.section('=', 0, 0)] = line.section('=', 1).toInt();
      const QString x = QString::number(geometry["X"] + geometry["WIDTH"] / 2);
      const QString y = QString::number(geometry["Y"] + geometry["HEIGHT"] / 2);
      ASSERT_TRUE(xdotool({"mousemove", "--sync", x, y, "click", "3"}));
      ASSERT_TRUE(waitFor([] {
        return xdotool({"search", "--onlyvisible", "--class", "norvalet"})
                   .value_or(QString())
                   .count(QLatin1Char('\n')) >= 1;
      }));
      quit.start();
      ASSERT_TRUE(xdotool({"key", "Down", "Down", "Return"}));
      break;
    }
  }
  ASSERT_TRUE(program_.waitForFinished(30000)) << "the program did not end";
  const qint64 took = quit.elapsed();
  std::cout << "quit " << nameOf(c) << ": the program and its core ended " << took
            << " ms after the quit" << std::endl;
  EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_.exitCode(), 0);
  for (pid_t core : cores) EXPECT_NE(::kill(core, 0), 0) << "the core outlived the program";
  EXPECT_TRUE(shownWindow("^设置$").isEmpty());

  // The server back on its folder: the account's core, as the next run starts it, sends what
  // the quit left pending, and the peer gets it once.
  startServer();
  auto alice = Child::Start(peerOptions(dir("alice"), url_, ca()));
  ASSERT_TRUE(alice.has_value()) << alice.error();
  {
    RpcPeer core(**alice);
    ok(core, "client.configure", Json{{"build", "19"}});
    ok(core, "session.restore");
    ok(core, "session.login");
    ok(core, "session.connect");
    EXPECT_TRUE(core.AwaitEvent(
        [&](const Json& e) {
          return e["n"] == "message.accepted" && e["p"]["messageId"] == pendingId_;
        },
        60s))
        << "the pending text was never sent";
  }
  (*alice)->CloseStdin();
  EXPECT_EQ((*alice)->Wait(30s), 0);
  int received = 0;
  while (bob_->AwaitEvent(
      [&](const Json& e) {
        return e["n"] == "message.received" && e["p"]["messageId"] == pendingId_;
      },
      received == 0 ? 60s : 3s)) {
    ++received;
  }
  EXPECT_EQ(received, 1);
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, QuitProgramTest,
                         ::testing::Values(QuitCase{Way::sigterm, Beside::pendingText},
                                           QuitCase{Way::altF4, Beside::pendingText},
                                           QuitCase{Way::tray, Beside::pendingText},
                                           QuitCase{Way::sigterm, Beside::settingsWindow},
                                           QuitCase{Way::altF4, Beside::settingsWindow},
                                           QuitCase{Way::tray, Beside::settingsWindow}),
                         caseName);

}  // namespace
}  // namespace norvalet::desktop::e2e
