// The whole road with real processes, offscreen (see e2e_support.h).
#include <gtest/gtest.h>

#include <QProcess>
#include <QTextEdit>
#include <csignal>

#include "desktop/e2e_support.h"
#include "desktop/tray_fakes_test_util.h"
#include "testing/support/tree_paths.h"

namespace norvalet::desktop::e2e {
namespace {

TEST_F(EndToEndTest, RegisterReceiveCloseRestoreAndSurviveACoreCrash) {
  useAccountEnvironment(root_.path() / "alice", url_, ca_);
  Interface ui;
  ASSERT_TRUE(ui.start());

  // The onboarding form registers the account.
  QLineEdit* username = nullptr;
  ASSERT_TRUE(waitFor([&] {
    username = findNamed<QLineEdit>(ui.root(), QStringLiteral("用户名"));
    return username != nullptr;
  }));
  QLineEdit* invite = findNamed<QLineEdit>(ui.root(), QStringLiteral("邀请码"));
  ASSERT_NE(invite, nullptr);
  QTest::keyClicks(username, "alice");
  QTest::keyClicks(invite, kInvite);
  QAbstractButton* submit = findNamed<QAbstractButton>(ui.root(), QStringLiteral("注册并登录"));
  ASSERT_NE(submit, nullptr);
  ASSERT_TRUE(waitFor([&] { return submit->isEnabled(); }));
  QTest::mouseClick(submit, Qt::LeftButton);

  // Phase ready: the conversation list takes the window.
  ASSERT_TRUE(waitFor([&] { return showsConversationList(ui.root()); })) << shownTexts(ui.root());
  const Json alice = ui.identity();
  ASSERT_EQ(alice.value("username", ""), "alice") << alice.dump();
  const std::set<pid_t> firstCore = coreChildrenOf(::getpid());
  ASSERT_EQ(firstCore.size(), 1u);

  // The peer's text brings the conversation with one unread message.
  const Json bob = startPeer();
  ASSERT_FALSE(bob.value("userId", "").empty()) << bob.dump();
  peerSends(alice["userId"], "你好，alice");
  ASSERT_TRUE(waitFor([&] { return showsConversationRow(ui.root(), "bob，1条未读"); }))
      << conversationRows(ui.root()).join(" | ").toStdString();

  // Killing the core mid-way: the user interface starts a new one and the list comes back.
  ::kill(*firstCore.begin(), SIGKILL);
  std::set<pid_t> secondCore;
  ASSERT_TRUE(waitFor([&] {
    secondCore = coreChildrenOf(::getpid());
    return secondCore.size() == 1 && secondCore != firstCore;
  }));
  ASSERT_TRUE(waitFor([&] { return showsConversationRow(ui.root(), "bob，1条未读"); }))
      << conversationRows(ui.root()).join(" | ").toStdString();

  // Closing the window ends the interface and then its core.
  ASSERT_TRUE(ui.closeAndTearDown());
  EXPECT_TRUE(waitFor([] { return coreChildrenOf(::getpid()).empty(); }));

  // A second start restores the account without the form.
  Interface again;
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(waitFor([&] { return showsConversationRow(again.root(), "bob，1条未读"); }))
      << conversationRows(again.root()).join(" | ").toStdString();
  EXPECT_EQ(findNamed<QLineEdit>(again.root(), QStringLiteral("用户名")), nullptr);
  EXPECT_EQ(again.identity(), alice);
  ASSERT_TRUE(again.closeAndTearDown());
  stopPeer();
}

// Opening the chat, the read mark and the reply.
TEST_F(EndToEndTest, TheChatShowsTheTextAndTheReplyReachesThePeer) {
  useAccountEnvironment(root_.path() / "alice", url_, ca_);
  Interface ui;
  ASSERT_TRUE(ui.start());
  QLineEdit* username = nullptr;
  ASSERT_TRUE(waitFor([&] {
    username = findNamed<QLineEdit>(ui.root(), QStringLiteral("用户名"));
    return username != nullptr;
  }));
  QTest::keyClicks(username, "alice");
  QTest::keyClicks(findNamed<QLineEdit>(ui.root(), QStringLiteral("邀请码")), kInvite);
  QAbstractButton* submit = findNamed<QAbstractButton>(ui.root(), QStringLiteral("注册并登录"));
  ASSERT_TRUE(waitFor([&] { return submit->isEnabled(); }));
  QTest::mouseClick(submit, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return showsConversationList(ui.root()); }));
  const Json alice = ui.identity();
  startPeer();
  const std::string first = peerSends(alice["userId"], "你好，alice");
  ASSERT_TRUE(waitFor([&] { return showsConversationRow(ui.root(), "bob，1条未读"); }));

  auto* list = findNamed<QListView>(ui.root(), QStringLiteral("会话列表"));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(0, 0)).center());
  QWidget* chat = nullptr;
  ASSERT_TRUE(waitFor([&] {
    chat = ui.root()->findChild<QWidget*>(QStringLiteral("chat-view"));
    return chat && chat->isVisible();
  }));
  ASSERT_TRUE(waitFor([&] {
    // A row reads through its bubble: sender, text and time.
    for (QWidget* row : chat->findChildren<QWidget*>(QStringLiteral("message-row"))) {
      for (QWidget* part : row->findChildren<QWidget*>()) {
        if (part->accessibleName().contains("你好，alice")) return true;
      }
    }
    return false;
  }));
  // The read mark reaches the peer as a read receipt, and the badge goes.
  ASSERT_TRUE(waitFor([&] {
    return showsConversationRow(ui.root(), "bob") &&
           conversationRows(ui.root()).filter(QStringLiteral("条未读")).isEmpty();
  })) << conversationRows(ui.root()).join(" | ").toStdString();

  // A Chinese reply goes in as an input-method commit, then the send key.
  auto* composer = ui.root()->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  composer->setFocus();
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("收到，谢谢"));
  QApplication::sendEvent(composer, &commit);
  ASSERT_EQ(composer->toPlainText().toStdString(), "收到，谢谢");
  QTest::keyClick(composer, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return composer->toPlainText().isEmpty(); }))
      << "still in the composer: " << composer->toPlainText().toStdString();
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* row : chat->findChildren<QWidget*>(QStringLiteral("message-row"))) {
      for (QWidget* part : row->findChildren<QWidget*>()) {
        if (part->accessibleName().contains("收到，谢谢")) return true;
      }
    }
    return false;
  }));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// The program's hosts with the tray's parts replaced by fakes, and the tray host kept in view.
struct TrayInView : ChannelHostFactory {
  DesktopHosts program;
  TrayAttention* tray = nullptr;
  FakeTray* icon = nullptr;
  FakeSound* sound = nullptr;
  FakeWindowSide* side = nullptr;
  FakeBadge* badge = nullptr;

  TrayInView() {
    program.trayParts = [this] {
      TrayAttentionParts parts;
      parts.tray = std::make_unique<FakeTray>();
      parts.sound = std::make_unique<FakeSound>();
      parts.window = std::make_unique<FakeWindowSide>();
      parts.badge = std::make_unique<FakeBadge>();
      icon = static_cast<FakeTray*>(parts.tray.get());
      sound = static_cast<FakeSound*>(parts.sound.get());
      side = static_cast<FakeWindowSide*>(parts.window.get());
      badge = static_cast<FakeBadge*>(parts.badge.get());
      return parts;
    };
  }
  std::unique_ptr<QObject> create(HostKind kind, const HostContext& context) override {
    auto host = program.create(kind, context);
    if (kind == HostKind::TrayAttention) tray = static_cast<TrayAttention*>(host.get());
    return host;
  }
};

// A peer's text while the window is away: the badge, the blink, the urgency hint and the sound;
// bringing the window back from the tray stops the blink.
TEST_F(EndToEndTest, APeersTextWhileAwayRaisesTheTrayBadge) {
  useAccountEnvironment(root_.path() / "alice", url_, ca_);
  Interface ui;
  auto owned = std::make_unique<TrayInView>();
  TrayInView& hosts = *owned;
  ui.hosts = std::move(owned);
  ASSERT_TRUE(ui.start());
  ASSERT_NE(hosts.tray, nullptr);
  ASSERT_TRUE(ui.registerThroughForm("alice"));
  const Json alice = ui.identity();
  EXPECT_EQ(hosts.tray->unreadCount(), 0);
  const QImage plain = hosts.tray->badgedIcon();

  startPeer();
  peerSends(alice["userId"], "你好，alice");
  ASSERT_TRUE(waitFor([&] { return hosts.tray->unreadCount() == 1 && hosts.sound->played > 0; }))
      << "unread " << hosts.tray->unreadCount() << ", sounds " << hosts.sound->played;
  EXPECT_EQ(hosts.sound->played, 1);
  EXPECT_FALSE(hosts.badge->counts.empty());
  EXPECT_EQ(hosts.badge->counts.back(), 1);
  EXPECT_TRUE(hosts.tray->blinking());
  EXPECT_GE(hosts.side->attention, 1);
  EXPECT_NE(hosts.tray->badgedIcon(), plain);

  // Back from the tray: the window comes forward and the attention stops.
  hosts.side->foreground = true;
  hosts.icon->onOpen();
  ASSERT_TRUE(waitFor([&] { return !hosts.tray->blinking(); }));
  EXPECT_TRUE(ui.root()->isVisible());

  // The tray menu's exit ends the interface, then its core, then the window.
  hosts.icon->onExit();
  ASSERT_TRUE(waitFor([&] { return !ui.root()->isVisible(); }));
  EXPECT_TRUE(waitFor([] { return coreChildrenOf(::getpid()).empty(); }));
  ui.window->teardown();
  ui.window.reset();
  stopPeer();
}

TEST(NorvaletProgramEndToEnd, StartsItsCoreAndSigtermEndsBothWithExitCodeZero) {
  testsupport::TempDir root;
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const auto dir = root.path();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("NORVALET_DATA_DIR", QString::fromStdString((dir / "data").string()));
  environment.insert("HOME", QString::fromStdString((dir / "home").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
  environment.insert("XDG_DATA_HOME", QString::fromStdString((dir / "share").string()));
  environment.insert("DBUS_SESSION_BUS_ADDRESS",
                     QString::fromStdString("unix:path=" + (dir / "no-bus").string()));
  // The core beside the program, as an install has it.
  environment.remove("NORVALET_CORE_BIN");
  environment.remove("NORVALET_INSTANCE");
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QString::fromUtf8(NORVALET_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted(30000));
  const pid_t pid = static_cast<pid_t>(program.processId());
  std::set<pid_t> cores;
  ASSERT_TRUE(waitFor([&] {
    cores = coreChildrenOf(pid);
    return !cores.empty();
  }));
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  for (pid_t core : cores) {
    EXPECT_TRUE(waitFor([core] { return ::kill(core, 0) != 0; })) << "core " << core << " lives on";
  }
}

}  // namespace
}  // namespace norvalet::desktop::e2e
