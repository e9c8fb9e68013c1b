// Linking a fresh computer to an account, with real processes (see e2e_support.h): the window of
// the fresh computer shows the offer, the account's signed-in device (a peer core, since this
// program has no screen for the authorising side) prepares and authorises it, and the window ends
// signed in as that account with its history.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "desktop/e2e_support.h"

namespace norvalet::desktop::e2e {
namespace {

// A core of its own for a third account, registered and connected.
struct ThirdAccount {
  std::unique_ptr<Child> child;
  std::unique_ptr<RpcPeer> peer;
  Json identity;

  bool start(const std::filesystem::path& dir, const std::string& url,
             const std::filesystem::path& ca, const std::string& username) {
    auto started = Child::Start(peerOptions(dir, url, ca));
    if (!started) {
      ADD_FAILURE() << started.error();
      return false;
    }
    child = std::move(*started);
    notInterfaceCores.insert(child->pid());
    peer = std::make_unique<RpcPeer>(*child);
    identity = registerAndConnect(*peer, url, username);
    return !identity.value("userId", "").empty();
  }
  void stop() {
    if (!child) return;
    child->CloseStdin();
    EXPECT_EQ(child->Wait(30s), 0) << child->Stderr();
    peer.reset();
  }
};

QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
  return findNamed<QAbstractButton>(root, name);
}

TEST_F(EndToEndTest, AFreshComputerIsLinkedByTheAccountsDeviceAndShowsItsHistory) {
  // The account's device (bob) already holds a conversation: carol wrote to it.
  const Json bob = startPeer();
  const std::string bobId = bob.value("userId", "");
  ASSERT_FALSE(bobId.empty()) << bob.dump();
  ThirdAccount carol;
  ASSERT_TRUE(carol.start(root_.path() / "carol", url_, ca_, "carol"));
  const Json conv = ok(*carol.peer, "conv.ensurePeer", Json{{"peerUserId", bobId}});
  const Json staged =
      ok(*carol.peer, "chat.stageText", Json{{"convId", conv["convId"]}, {"text", "来自 carol"}});
  ok(*carol.peer, "chat.transmit", Json{{"msgId", staged["msgId"]}});
  ASSERT_TRUE(peer_
                  ->AwaitEvent(
                      [&](const Json& e) {
                        return e["n"] == "message.received" &&
                               e["p"]["messageId"] == staged["msgId"];
                      },
                      60s)
                  .has_value());

  // The fresh computer opens the link view from the onboarding form.
  useAccountEnvironment(root_.path() / "fresh", url_, ca_);
  Interface ui;
  ASSERT_TRUE(ui.start());
  QAbstractButton* entry = nullptr;
  ASSERT_TRUE(waitFor([&] {
    entry = buttonNamed(ui.root(), QStringLiteral("用已登录的设备扫码登录"));
    return entry != nullptr;
  })) << shownTexts(ui.root());
  QTest::mouseClick(entry, Qt::LeftButton);

  // The offer: the QR code is shown, and its text is what "复制链接" puts on the clipboard.
  QAbstractButton* copy = nullptr;
  ASSERT_TRUE(waitFor([&] {
    copy = buttonNamed(ui.root(), QStringLiteral("复制链接"));
    return copy != nullptr;
  })) << shownTexts(ui.root());
  EXPECT_NE(findNamed<QWidget>(ui.root(), QStringLiteral("登录二维码，用已登录的设备扫描")),
            nullptr);
  QTest::mouseClick(copy, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return buttonNamed(ui.root(), QStringLiteral("重新复制链接")); }));
  const std::string offer = QGuiApplication::clipboard()->text().toStdString();
  ASSERT_FALSE(offer.empty());

  // The account's device reads the offer; both sides show the same code.
  const QString shown = peerPreparesLink(offer);
  ASSERT_FALSE(shown.isEmpty());
  ASSERT_TRUE(waitFor([&] { return showsLabelText(ui.root(), shown); })) << shownTexts(ui.root());

  // It authorises with the history, and the fresh computer confirms the match.
  ok(*peer_, "device.link.authorize", Json{{"platform", 3}, {"history", "all"}});
  QAbstractButton* confirm = buttonNamed(ui.root(), QStringLiteral("两端一致，继续"));
  ASSERT_NE(confirm, nullptr) << shownTexts(ui.root());
  QTest::mouseClick(confirm, Qt::LeftButton);

  // Signed in as bob, with carol's conversation in the list.
  ASSERT_TRUE(waitFor([&] { return showsConversationList(ui.root()); }, 120000))
      << shownTexts(ui.root());
  EXPECT_EQ(ui.identity().value("userId", ""), bobId);
  ASSERT_TRUE(waitFor([&] {
    for (const QString& row : conversationRows(ui.root())) {
      if (row.startsWith(QStringLiteral("carol"))) return true;
    }
    return false;
  })) << conversationRows(ui.root()).join(" | ").toStdString();

  // The account now lists two devices, the fresh one among them.
  const Json devices = ok(*peer_, "device.list");
  EXPECT_EQ(devices.value("devices", Json::array()).size(), 2u) << devices.dump();

  ASSERT_TRUE(ui.closeAndTearDown());
  carol.stop();
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
