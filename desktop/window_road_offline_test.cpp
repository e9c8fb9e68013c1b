// The window without its server, and the refusals a person can act on, as a person meets them in
// the real window: a text sent while the server is down shows at once as its bubble, its failure
// with the retry, and the connection's state in the rail's menu (also when the server that comes
// back presents a certificate this window cannot verify); the server back, the text goes, once.
// A draft too large to keep and one's own contact card each say why they are refused.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QTextEdit>

#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

// Whether anything of the window (a banner, a row, a button) reads a text holding `part`.
bool readsPart(QWidget* window, const QString& part) {
  return ui::testing::accessibleNames(window).join(QLatin1Char('|')).contains(part);
}

// A shown widget of the row holding `part` with this accessible name.
QWidget* inRow(QWidget* window, const QString& part, const QString& name) {
  QWidget* row = rowSaying(window, part);
  return row ? shownNamed(row, name) : nullptr;
}

// The text of the rail's menu entry that tells the connection, read by opening the menu as a
// person does; the menu is left open for a picture and closed by the caller.
QString connectionEntry(const WindowDriver& hands, QWidget* window, QMenu** open) {
  auto* more = findNamed<QAbstractButton>(window, QStringLiteral("更多"));
  if (!more || !hands.click(more)) return {};
  QMenu* menu = nullptr;
  if (!waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (auto* m = qobject_cast<QMenu*>(top); m && m->isVisible()) menu = m;
        }
        return menu != nullptr;
      })) {
    return {};
  }
  *open = menu;
  const QList<QAction*> entries = menu->actions();
  return entries.isEmpty() ? QString() : entries.back()->text();
}

// The window as the screen shows it, pop-up menus over it included.
void shootScreen(QWidget* window, const QString& name) {
  ui::testing::settle();
  const QRect frame = window->frameGeometry();
  const QPixmap picture =
      window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  ASSERT_FALSE(picture.isNull());
  ASSERT_TRUE(picture.save(QDir(screenshotDir()).filePath(name + ".png")));
  std::cout << "screenshot " << name.toStdString() << std::endl;
}

class OfflineRoad : public WindowRoad {
 protected:
  void SetUp() override {
    WindowRoad::SetUp();
    // The window's core keeps a peer's devices for a second, not five minutes: a text sent
    // while the server is down then fails at once instead of waiting in the outbox unseen.
    qputenv("NORVALET_TEST_PEER_CACHE_TTL_MS", "1000");
  }
  void TearDown() override {
    qunsetenv("NORVALET_TEST_PEER_CACHE_TTL_MS");
    WindowRoad::TearDown();
  }
};

TEST_F(OfflineRoad, ATextSentWithoutTheServerShowsAtOnceFailsAndGoesOnceTheServerIsBack) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const std::string aliceId = ui.identity()["userId"];
  startPeer();
  peerSends(aliceId, "are you there");
  ASSERT_TRUE(waitFor([&] { return conversationRows(window).filter("bob").size() == 1; }));
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "are you there") != nullptr; }));
  QMenu* menu = nullptr;
  EXPECT_EQ(connectionEntry(hands, window, &menu), QStringLiteral("已连接"));
  if (menu) menu->close();

  stopServer();
  ASSERT_TRUE(waitFor([&] {
    QMenu* shown = nullptr;
    const QString entry = connectionEntry(hands, window, &shown);
    if (shown) shown->close();
    return entry == QStringLiteral("等待重新连接…") || entry == QStringLiteral("正在连接…");
  }));
  auto* composer = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(hands.click(composer));
  ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));
  ASSERT_TRUE(hands.type("sent while offline"));
  QElapsedTimer enter;
  enter.start();
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "sent while offline") != nullptr; }, 5000))
      << "no bubble";
  std::cout << "offline send: the bubble showed " << enter.elapsed() << " ms after Enter"
            << std::endl;
  EXPECT_TRUE(composer->toPlainText().isEmpty()) << "the composer is free";
  // Its failure with the retry, and the banner that says why.
  ASSERT_TRUE(waitFor([&] {
    return inRow(window, "sent while offline", QStringLiteral("发送失败，点击重发")) != nullptr;
  })) << ui::testing::accessibleNames(window).join('|').toStdString();
  std::cout << "offline send: the failed state showed " << enter.elapsed() << " ms after Enter"
            << std::endl;
  EXPECT_TRUE(waitFor([&] { return readsPart(window, QStringLiteral("当前网络不可用")); }));
  EXPECT_TRUE(bannerFadedIn(window));
  shoot(window, "offline-send-failed");
  if (connectionEntry(hands, window, &menu).isEmpty()) ADD_FAILURE() << "no rail menu";
  shootScreen(window, "offline-connection-waiting");
  if (menu) menu->close();

  // A server on the same port with an authority of its own, which this window cannot verify
  // (as a new run of scripts/run made one): the menu says so.
  {
    const std::string port = url_.substr(url_.rfind(':') + 1);
    auto impostor = Child::Start({.program = NORVALET_TESTSERVER_PROGRAM,
                                  .args = {"--listen", "127.0.0.1:" + port, "--ca-out",
                                           (root_.path() / "impostor-ca.pem").string()}});
    ASSERT_TRUE(impostor.has_value()) << impostor.error();
    ASSERT_TRUE((*impostor)->ReadStdoutLine().has_value()) << (*impostor)->Stderr();
    QString entry;
    ASSERT_TRUE(waitFor(
        [&] {
          entry = connectionEntry(hands, window, &menu);
          if (entry.contains(QStringLiteral("证书无法验证"))) return true;
          if (menu) menu->close();
          return false;
        },
        120000))
        << entry.toStdString();
    shootScreen(window, "offline-connection-certificate");
    if (menu) menu->close();
    (*impostor)->CloseStdin();
    EXPECT_EQ((*impostor)->Wait(30s), 0);
  }

  // The server back, its authority kept: the window reconnects and the text goes, once.
  startServer();
  ASSERT_TRUE(waitFor(
      [&] {
        const QString entry = connectionEntry(hands, window, &menu);
        if (menu) menu->close();
        return entry == QStringLiteral("已连接");
      },
      120000));
  if (QWidget* retry = inRow(window, "sent while offline", QStringLiteral("发送失败，点击重发")))
    ASSERT_TRUE(hands.click(retry));
  int received = 0;
  while (peer_->AwaitEvent(
      [](const Json& e) { return e["n"] == "message.received" && e["p"]["outgoing"] == false; },
      received == 0 ? 60s : 5s)) {
    ++received;
  }
  EXPECT_EQ(received, 1);
  ASSERT_TRUE(waitFor([&] {
    return inRow(window, "sent while offline", QStringLiteral("发送失败，点击重发")) == nullptr &&
           inRow(window, "sent while offline", QStringLiteral("发送中")) == nullptr;
  }));
  shoot(window, "offline-send-delivered");
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

class ErrorTextsRoad : public WindowRoad {};

// A draft too large for the account's other devices says so (the text itself is sent whole),
// and one's own contact card is refused with the reason.
TEST_F(ErrorTextsRoad, ADraftTooLargeAndOnesOwnCardSayWhy) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const std::string aliceId = ui.identity()["userId"];
  startPeer();
  peerSends(aliceId, "paste something long");
  ASSERT_TRUE(waitFor([&] { return conversationRows(window).filter("bob").size() == 1; }));
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "paste something long") != nullptr; }));
  auto* composer = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(hands.click(composer));
  ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));
  QString longText;
  for (int i = 0; longText.size() < 100000; ++i) longText += QStringLiteral("第%1句话。").arg(i);
  longText.truncate(100000);
  QGuiApplication::clipboard()->setText(longText);
  ASSERT_TRUE(hands.key("ctrl+v"));
  ASSERT_TRUE(waitFor([&] { return composer->toPlainText().size() == longText.size(); }))
      << composer->toPlainText().size();
  ASSERT_TRUE(waitFor([&] {
    return readsPart(window, QStringLiteral("草稿保存失败：同步项超过 16 KiB 上限"));
  })) << ui::testing::accessibleNames(window).join('|').toStdString();
  EXPECT_FALSE(readsPart(window, QStringLiteral("服务暂时不可用")));
  EXPECT_TRUE(bannerFadedIn(window));
  shoot(window, "error-draft-too-large");
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  bool whole = false;
  const Json conv = ok(*peer_, "conv.ensurePeer", Json{{"peerUserId", aliceId}});
  const Json page = ok(*peer_, "chat.messages", Json{{"convId", conv["convId"]}});
  for (const Json& row : page.value("messages", Json::array())) {
    if (QString::fromStdString(row.value("body", "")) == longText) whole = true;
  }
  EXPECT_TRUE(whole) << "the long text arrives whole";

  // One's own user ID in "添加朋友".
  QWidget* dialog = openAddFriend(hands, window);
  ASSERT_NE(dialog, nullptr);
  const WindowDriver dialogHands(dialog);
  auto* field = waitNamed<QLineEdit>(dialog, QStringLiteral("norvalet-user:1:…"));
  ASSERT_NE(field, nullptr);
  // Pasted, as the own user ID copied from the profile card comes.
  QGuiApplication::clipboard()->setText(QString::fromStdString(aliceId));
  auto* paste = waitNamed<QAbstractButton>(dialog, QStringLiteral("从剪贴板粘贴"));
  ASSERT_NE(paste, nullptr);
  ASSERT_TRUE(dialogHands.click(paste));
  ASSERT_TRUE(waitFor([&] { return field->text() == QString::fromStdString(aliceId); }))
      << field->text().toStdString();
  ASSERT_TRUE(dialogHands.click(field));
  ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
  ASSERT_TRUE(dialogHands.key("Return"));
  ASSERT_TRUE(waitFor([&] {
    return showsLabelText(dialog, QStringLiteral("这是你自己的名片，不能把自己加为朋友。"));
  })) << shownTexts(dialog);
  EXPECT_FALSE(showsLabelText(dialog, QStringLiteral("已经加进通讯录了。")));
  shoot(dialog, "error-add-oneself");
  ASSERT_TRUE(dialogHands.key("Escape"));
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
