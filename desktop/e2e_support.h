// What the end-to-end tests and the screenshots share: norvalet-testserver on loopback, the user
// interface of the test process loaded from the real libnorvalet-app.so through the desktop
// program's own code and starting its own norvalet-core, and a peer account on a second
// norvalet-core driven over its pipes. Every wait is for a condition, with generous limits.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "core/cmd/core_test_util.h"
#include "desktop/desktop_hosts.h"
#include "desktop/engine_window.h"
#include "testing/support/temp_dir.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop::e2e {

using Json = nlohmann::json;
using cmd::testing::RpcPeer;
using testsupport::Child;
using testsupport::ChildOptions;
using namespace std::chrono_literals;

inline constexpr char kInvite[] = "ABCDE-FGHIJ-KLMNO-PQRST";
inline constexpr int kLimitMs = 60000;

inline bool waitFor(const std::function<bool()>& condition, int limitMs = kLimitMs) {
  return ui::testing::waitUntil(condition, limitMs);
}

// Cores of this process that the user interface did not start (the peer's).
inline std::set<pid_t> notInterfaceCores;

// The norvalet-core processes whose parent is `parent`, less the peer's.
inline std::set<pid_t> coreChildrenOf(pid_t parent) {
  std::set<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces, so read after the last ')'.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && name == "norvalet-core" && state != 'Z' &&
        !notInterfaceCores.count(pid)) {
      found.insert(pid);
    }
  }
  ::closedir(proc);
  return found;
}

template <typename T>
T* findNamed(QWidget* root, const QString& accessibleName, bool shownOnly = true) {
  for (T* widget : root->findChildren<T*>()) {
    if (widget->accessibleName() == accessibleName && (!shownOnly || widget->isVisible())) {
      return widget;
    }
  }
  return nullptr;
}

// Phase ready: the conversation list is in the window (hidden while it has no rows).
inline bool showsConversationList(QWidget* root) {
  return findNamed<QListView>(root, QStringLiteral("会话列表"), false) != nullptr;
}

// Every text shown under root, for failure messages.
inline std::string shownTexts(QWidget* root) {
  QStringList texts;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
  }
  return texts.join(" | ").toStdString();
}

// True once a shown label under root reads exactly text.
inline bool showsLabelText(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == text) return true;
  }
  return false;
}

// The accessible names of the conversation list's rows ("bob，1条未读，note 4，04:07").
inline QStringList conversationRows(QWidget* root) {
  QStringList rows;
  auto* list = findNamed<QListView>(root, QStringLiteral("会话列表"), false);
  if (!list || !list->model()) return rows;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    rows << list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
  }
  return rows;
}

// Whether a row of the conversation list begins with `beginning` ("bob，1条未读"): the rest reads
// the last message and its time.
inline bool showsConversationRow(QWidget* root, const QString& beginning) {
  for (const QString& row : conversationRows(root)) {
    if (row == beginning || row.startsWith(beginning + QStringLiteral("，"))) return true;
  }
  return false;
}

// Puts the folders of one account, the test authority and the server into this process's
// environment, which the user interface hands on to the core it starts.
inline void useAccountEnvironment(const std::filesystem::path& dir, const std::string& server,
                           const std::filesystem::path& ca) {
  const auto set = [](const char* name, const std::string& value) {
    qputenv(name, QByteArray::fromStdString(value));
  };
  set("NORVALET_CORE_BIN", NORVALET_CORE_PROGRAM);
  set("NORVALET_DATA_DIR", (dir / "data").string());
  set("HOME", (dir / "home").string());
  set("XDG_CONFIG_HOME", (dir / "config").string());
  set("XDG_DATA_HOME", (dir / "share").string());
  set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  set("SSL_CERT_FILE", ca.string());
  set("NORVALET_SERVER", server);
  for (const char* name : {"NORVALET_INSTANCE", "DISPLAY", "WAYLAND_DISPLAY"}) qunsetenv(name);
}

inline ChildOptions peerOptions(const std::filesystem::path& dir, const std::string& server,
                         const std::filesystem::path& ca) {
  ChildOptions o;
  o.program = NORVALET_CORE_PROGRAM;
  o.set_env = {{"NORVALET_DATA_DIR", (dir / "data").string()},
               {"HOME", (dir / "home").string()},
               {"XDG_CONFIG_HOME", (dir / "config").string()},
               {"XDG_DATA_HOME", (dir / "share").string()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
               {"NORVALET_SERVER", server},
               {"SSL_CERT_FILE", ca.string()}};
  o.unset_env = {"NORVALET_INSTANCE", "DISPLAY", "WAYLAND_DISPLAY", "NORVALET_CORE_BIN"};
  return o;
}

inline Json ok(RpcPeer& peer, std::string_view method, const std::optional<Json>& params = std::nullopt) {
  auto res = peer.Call(method, params, 60s);
  if (!res) {
    ADD_FAILURE() << method << ": no answer";
    return Json();
  }
  EXPECT_EQ((*res)["ok"], true) << method << ": " << res->dump();
  return res->value("p", Json::object());
}

// A core of its own: configures it, registers the account, signs in and connects; the identity,
// once the connection is up.
inline Json registerAndConnect(RpcPeer& peer, const std::string& url, const std::string& username) {
  ok(peer, "client.configure", Json{{"build", "19"}});
  ok(peer, "session.restore");
  Json identity = ok(peer, "session.register",
                     Json{{"inviteCode", "peer-invite"}, {"username", username}, {"serverUrl", url}});
  ok(peer, "session.login");
  ok(peer, "session.connect");
  EXPECT_TRUE(peer.AwaitEvent([](const Json& e) {
                    return e["n"] == "conn.state" && e["p"]["state"] == "connected";
                  }, 60s).has_value());
  return identity;
}

// The user interface of this process in its own main window.
struct Interface {
  // The program's own hosts, so the tests run what the program runs.
  std::unique_ptr<ChannelHostFactory> hosts = std::make_unique<DesktopHosts>();
  std::unique_ptr<EngineWindow> window;

  bool start() {
    auto entry = loadAppLibrary(NORVALET_APP_LIBRARY);
    if (!entry) {
      ADD_FAILURE() << entry.error().toStdString();
      return false;
    }
    window = std::make_unique<EngineWindow>(*entry, QStringList{}, *hosts);
    if (!window->create()) return false;
    return waitFor([&] { return window->window().isVisible(); });
  }
  QWidget* root() { return &window->window(); }

  // The identity the settings window would show, asked over its channel.
  Json identity() {
    auto reply = std::make_shared<std::optional<ui::ChannelReply>>();
    window->hub()
        .channel(QStringLiteral("norvalet/settings_window"))
        ->invoke(ui::ChannelSide::Host, QStringLiteral("getSnapshot"), {},
                 [reply](const ui::ChannelReply& r) { *reply = r; });
    if (!waitFor([&] { return reply->has_value(); }) || !(*reply)->isSuccess()) return Json();
    const ui::ChannelValue identity = (*reply)->value().value(QStringLiteral("identity"));
    if (identity.isNull()) return Json();
    return Json{
        {"userId",
         identity.value(QStringLiteral("userID")).asText().value_or(QString()).toStdString()},
        {"username",
         identity.value(QStringLiteral("username")).asText().value_or(QString()).toStdString()}};
  }

  // Fills in the onboarding form and registers; true once the list shows (phase ready).
  bool registerThroughForm(const QString& name) {
    QLineEdit* username = nullptr;
    if (!waitFor([&] {
          username = findNamed<QLineEdit>(root(), QStringLiteral("用户名"));
          return username != nullptr;
        })) {
      return false;
    }
    QLineEdit* invite = findNamed<QLineEdit>(root(), QStringLiteral("邀请码"));
    QAbstractButton* submit = findNamed<QAbstractButton>(root(), QStringLiteral("注册并登录"));
    if (!invite || !submit) return false;
    QTest::keyClicks(username, name);
    QTest::keyClicks(invite, kInvite);
    if (!waitFor([&] { return submit->isEnabled(); })) return false;
    QTest::mouseClick(submit, Qt::LeftButton);
    return waitFor([&] { return showsConversationList(root()); });
  }

  // One preference changed as the settings window changes it.
  bool setPreference(const QString& key, const ui::ChannelValue& value) {
    auto reply = std::make_shared<std::optional<ui::ChannelReply>>();
    window->hub()
        .channel(QStringLiteral("norvalet/settings_window"))
        ->invoke(ui::ChannelSide::Host, QStringLiteral("action"),
                 ui::ChannelValue::Map{
                     {QStringLiteral("name"), QStringLiteral("preference")},
                     {QStringLiteral("arguments"),
                      ui::ChannelValue::Map{{QStringLiteral("key"), key},
                                            {QStringLiteral("value"), value}}}},
                 [reply](const ui::ChannelReply& r) { *reply = r; });
    return waitFor([&] { return reply->has_value(); }) && (*reply)->isSuccess();
  }

  // A quitting close, as SIGTERM gives it: the window closes once the interface is done.
  bool closeAndTearDown() {
    window->window().close();
    const bool closed = waitFor([&] { return !window->window().isVisible(); });
    // The core was ended before the window went.
    EXPECT_TRUE(coreChildrenOf(::getpid()).empty());
    window->teardown();
    window.reset();
    return closed;
  }
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = root_.path() / "ca.pem";
    startServer();
  }
  void TearDown() override { stopServer(); }

  // The server on loopback; once it has run, again on its port, its accounts and authority kept
  // in a folder of the test's, as a server that stopped and came back.
  void startServer() {
    std::vector<std::string> args = {
        "--ca-out", ca_.string(),  "--invite", kInvite,
        "--invite", "peer-invite", "--state",  (root_.path() / "server").string()};
    if (!url_.empty()) args.insert(args.end(), {"--listen", url_.substr(url_.rfind('/') + 1)});
    auto server = Child::Start({.program = NORVALET_TESTSERVER_PROGRAM, .args = args});
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    auto url = server_->ReadStdoutLine();
    ASSERT_TRUE(url.has_value()) << server_->Stderr();
    url_ = *url;
  }
  void stopServer() {
    if (!server_) return;
    server_->CloseStdin();
    EXPECT_EQ(server_->Wait(30s), 0);
    server_.reset();
  }

  // The peer's core, registered and connected; its identity.
  Json startPeer() {
    auto child = Child::Start(peerOptions(root_.path() / "peer", url_, ca_));
    if (!child) {
      ADD_FAILURE() << child.error();
      return Json();
    }
    peerChild_ = std::move(*child);
    notInterfaceCores.insert(peerChild_->pid());
    peer_ = std::make_unique<RpcPeer>(*peerChild_);
    return registerAndConnect(*peer_, url_, "bob");
  }

  // The peer, signed in to the account, reads a fresh computer's link offer; the confirmation
  // code as the fresh window shows it ("123 456"), empty when the peer answered none.
  QString peerPreparesLink(const std::string& offer) {
    const Json prepared = ok(*peer_, "device.link.prepare", Json{{"qr", offer}});
    const QString code = QString::fromStdString(prepared.value("code", ""));
    EXPECT_EQ(code.size(), 6) << prepared.dump();
    return code.size() == 6 ? code.left(3) + QLatin1Char(' ') + code.mid(3) : QString();
  }

  // The peer sends a text to the user; its message ID once the server has taken it.
  std::string peerSends(const std::string& userId, const std::string& text) {
    const Json conv = ok(*peer_, "conv.ensurePeer", Json{{"peerUserId", userId}});
    const Json staged = ok(*peer_, "chat.stageText", Json{{"convId", conv["convId"]}, {"text", text}});
    const std::string msgId = staged.value("msgId", "");
    ok(*peer_, "chat.transmit", Json{{"msgId", msgId}});
    EXPECT_TRUE(peer_->AwaitEvent([&](const Json& e) {
                       return e["n"] == "message.accepted" && e["p"]["messageId"] == msgId;
                     }, 60s).has_value());
    return msgId;
  }

  // True once the peer received a message the interface sent. The interface's own steps of the
  // send run on its event loop, so the loop keeps turning while the peer waits.
  bool peerReceivesFromTheInterface() {
    return waitFor([&] {
      return peer_
          ->AwaitEvent(
              [](const Json& e) {
                return e["n"] == "message.received" && e["p"]["outgoing"] == false;
              },
              20ms)
          .has_value();
    });
  }

  void stopPeer() {
    if (!peerChild_) return;
    peerChild_->CloseStdin();
    EXPECT_EQ(peerChild_->Wait(30s), 0) << peerChild_->Stderr();
    peer_.reset();
  }

  testsupport::TempDir root_;
  std::filesystem::path ca_;
  std::unique_ptr<Child> server_;
  std::string url_;
  std::unique_ptr<Child> peerChild_;
  std::unique_ptr<RpcPeer> peer_;
};

}  // namespace norvalet::desktop::e2e
