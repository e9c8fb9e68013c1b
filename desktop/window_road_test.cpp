// The main road as a person travels it, on a real X server: the desktop program's window with
// the real user interface library and its own core, driven only by pointer and key events sent
// through the X server at window coordinates (window_driver_test_util.h). What the window shows is
// then read from its widgets and its accessible tree.
#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

TEST_F(WindowRoad, RegisterOpenSendScrollReceiveAndReadEveryLine) {
  useAccountEnvironment(root_.path() / "alice", url_, ca_);
  Interface ui;
  ASSERT_TRUE(ui.start());
  QWidget* window = ui.root();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  WindowDriver hands(window);
  // At every scale the whole window, caption and all, lies on the screen.
  ASSERT_NE(window->screen(), nullptr);
  EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()))
      << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " at "
      << window->frameGeometry().x() << "," << window->frameGeometry().y();

  // Onboarding: the form reads well, and registering takes only clicks and typing.
  auto* username = waitNamed<QLineEdit>(window, QStringLiteral("用户名"));
  ASSERT_NE(username, nullptr);
  auto* invite = findNamed<QLineEdit>(window, QStringLiteral("邀请码"));
  auto* submit = findNamed<QAbstractButton>(window, QStringLiteral("注册并登录"));
  ASSERT_TRUE(invite && submit);
  shoot(window, "onboarding");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window), QStringList()) << "onboarding";
  ASSERT_TRUE(hands.click(username));
  ASSERT_TRUE(waitFor([&] { return username->hasFocus(); }));
  ASSERT_TRUE(hands.type("alice"));
  ASSERT_TRUE(waitFor([&] { return username->text() == "alice"; }))
      << username->text().toStdString();
  ASSERT_TRUE(hands.click(invite));
  ASSERT_TRUE(waitFor([&] { return invite->hasFocus(); }));
  ASSERT_TRUE(hands.type(kInvite));
  ASSERT_TRUE(waitFor([&] { return submit->isEnabled(); }));
  ASSERT_TRUE(hands.click(submit));
  ASSERT_TRUE(waitFor([&] { return showsConversationList(window); })) << shownTexts(window);

  // The peer writes: three lines, then a long text that takes many more lines than the window.
  const Json alice = ui.identity();
  startPeer();
  const QString threeLines = QStringLiteral("line one\nline two\nline three");
  QString longText;
  for (int i = 0; longText.size() < 5000; ++i) longText += QStringLiteral("word%1 ").arg(i);
  longText += QStringLiteral("THE-END");
  peerSends(alice["userId"], longText.toStdString());
  peerSends(alice["userId"], threeLines.toStdString());
  for (int i = 1; i <= 4; ++i) peerSends(alice["userId"], "note " + std::to_string(i));
  ASSERT_TRUE(waitFor([&] { return showsConversationRow(window, "bob，6条未读"); }))
      << conversationRows(window).join(" | ").toStdString();

  // Enter opens the conversation the keyboard is on.
  auto* list = findNamed<QListView>(window, QStringLiteral("会话列表"));
  ASSERT_NE(list, nullptr);
  const QRect firstRow = list->visualRect(list->model()->index(0, 0));
  ASSERT_TRUE(hands.click(list->viewport(), QPoint(firstRow.center().x(), firstRow.bottom() + 40)));
  ASSERT_TRUE(waitFor([&] { return list->hasFocus(); }));
  ASSERT_TRUE(hands.key("Down"));
  ASSERT_TRUE(waitFor([&] { return list->currentIndex().isValid(); }));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return messageText(window, longText) != nullptr; }))
      << shownTexts(window);

  // The received long text shows to its last line; the three lines keep their breaks.
  QAbstractScrollArea* messages = messageList(window);
  ASSERT_NE(messages, nullptr);
  ASSERT_TRUE(hands.wheel(messages->viewport(), 2, true));
  ASSERT_TRUE(waitFor([&] { return lastLineShown(window, messageText(window, longText)); }))
      << lastLineShown(window, messageText(window, longText)).message();
  QWidget* three = messageText(window, threeLines);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->height(), 60) << "three lines of 20";
  shoot(window, "chat-long-text");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window), QStringList()) << "chat";

  // A reply: click into the composer, type, send with Enter.
  auto* composer = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(hands.click(composer));
  ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));
  ASSERT_TRUE(hands.type("hello bob"));
  ASSERT_TRUE(waitFor([&] { return composer->toPlainText() == "hello bob"; }));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "hello bob") != nullptr; }));
  ASSERT_TRUE(peerReceivesFromTheInterface());

  // Reading further up: what arrives does not pull the view down, and sending goes to the end.
  ASSERT_TRUE(waitFor([&] { return offsetOf(messages) < 1; }));
  ASSERT_TRUE(hands.wheel(messages->viewport(), 1, true));
  ASSERT_TRUE(waitFor([&] { return offsetOf(messages) > kAtBottom; }));
  // The lowest row whose top edge is in view is where the reader's eyes are.
  const auto rowTops = [&] {
    std::map<QString, int> tops;
    for (QWidget* row : shownChat(window)->findChildren<QWidget*>(QStringLiteral("message-row"))) {
      if (row->isVisible())
        tops[row->accessibleName()] = row->mapTo(messages->viewport(), QPoint()).y();
    }
    return tops;
  };
  QString anchor;
  int anchorTop = -1;
  for (const auto& [name, top] : rowTops()) {
    if (top >= 0 && top < messages->viewport()->height() && top > anchorTop) {
      anchor = name;
      anchorTop = top;
    }
  }
  ASSERT_FALSE(anchor.isEmpty());
  const int rangeBefore = messages->verticalScrollBar()->maximum();
  peerSends(alice["userId"], "while you read");
  ASSERT_TRUE(waitFor([&] { return messages->verticalScrollBar()->maximum() > rangeBefore; }));
  // The list keeps that row where it was: the view is not pulled down to what arrived.
  ASSERT_TRUE(waitFor([&] {
    const auto tops = rowTops();
    const auto found = tops.find(anchor);
    return found != tops.end() && found->second == anchorTop;
  })) << anchor.toStdString();
  EXPECT_GT(offsetOf(messages), kAtBottom);
  ASSERT_TRUE(hands.click(composer));
  ASSERT_TRUE(hands.type("back at the end"));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "back at the end") != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return offsetOf(messages) < 1; })) << offsetOf(messages);

  // Tab leaves the composer; Shift+Enter breaks the line instead of sending.
  ASSERT_TRUE(hands.click(composer));
  ASSERT_TRUE(hands.type("a"));
  ASSERT_TRUE(hands.key("shift+Return"));
  ASSERT_TRUE(hands.type("b"));
  ASSERT_TRUE(waitFor([&] { return composer->toPlainText() == "a\nb"; }))
      << composer->toPlainText().toStdString();
  ASSERT_TRUE(hands.key("Tab"));
  ASSERT_TRUE(waitFor([&] { return !composer->hasFocus(); }));
  EXPECT_EQ(composer->toPlainText(), "a\nb");

  // The narrow layout: the chat alone with its way back; the list alone; a click opens the chat.
  window->resize(700, window->height());
  auto* back = waitNamed<QAbstractButton>(window, QStringLiteral("返回会话列表"));
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(waitFor([&] { return messageText(window, "back at the end") != nullptr; }));
  shoot(window, "narrow-chat");
  ASSERT_TRUE(hands.click(back));
  QListView* narrowList = nullptr;
  ASSERT_TRUE(waitFor([&] {
    narrowList = findNamed<QListView>(window, QStringLiteral("会话列表"));
    return narrowList != nullptr && shownChat(window) == nullptr;
  }));
  shoot(window, "narrow-list");
  ASSERT_TRUE(hands.click(narrowList->viewport(),
                          narrowList->visualRect(narrowList->model()->index(0, 0)).center()));
  ASSERT_TRUE(waitFor([&] { return messageText(window, longText) != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "back at the end") != nullptr; }));

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// The contacts list's rows as a screen reader reads them.
QStringList contactRows(QListView* list) {
  QStringList rows;
  if (!list || !list->model()) return rows;
  for (int row = 0; row < list->model()->rowCount(); ++row)
    rows << list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
  return rows;
}

// The contacts section: a friend added by user ID in the add-friend dialog joins the list, its
// detail opens from the list, and its safety number opens from the detail.
TEST_F(WindowRoad, AFriendAddedByUserIdJoinsTheContactsAndShowsItsSafetyNumber) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const Json bob = startPeer();
  const QString bobId = QString::fromStdString(bob.value("userId", ""));
  ASSERT_FALSE(bobId.isEmpty());

  auto* contactsTab = waitNamed<QAbstractButton>(window, QStringLiteral("通讯录"));
  ASSERT_NE(contactsTab, nullptr);
  ASSERT_TRUE(hands.click(contactsTab));
  auto* list = waitNamed<QListView>(window, QStringLiteral("联系人列表"));
  ASSERT_NE(list, nullptr);
  auto* add = waitNamed<QAbstractButton>(window, QStringLiteral("添加朋友"));
  ASSERT_NE(add, nullptr);
  ASSERT_TRUE(waitFor([&] { return add->isEnabled(); }));
  shoot(window, "contacts-empty");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window), QStringList()) << "contacts";

  // The dialog: the field takes the user ID, Enter adds, and the added friend can be messaged.
  ASSERT_TRUE(hands.click(add));
  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = shownDialogTitled(QStringLiteral("添加朋友"))); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  WindowDriver dialogHands(dialog);
  auto* field = waitNamed<QLineEdit>(dialog, QStringLiteral("norvalet-user:1:…"));
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(dialogHands.click(field));
  ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
  ASSERT_TRUE(dialogHands.type(bobId));
  ASSERT_TRUE(waitFor([&] { return field->text() == bobId; })) << field->text().toStdString();
  ASSERT_TRUE(dialogHands.key("Return"));
  auto* message = waitNamed<QAbstractButton>(dialog, QStringLiteral("发消息"));
  ASSERT_NE(message, nullptr) << shownTexts(dialog);
  shoot(dialog, "add-friend-added");
  auto* done = findNamed<QAbstractButton>(dialog, QStringLiteral("完成"));
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(dialogHands.click(done));
  ASSERT_TRUE(waitFor([&] { return shownDialogTitled(QStringLiteral("添加朋友")) == nullptr; }));

  // The friend's row, its detail, and the safety number from the detail.
  int bobRow = -1;
  ASSERT_TRUE(waitFor([&] {
    const QStringList rows = contactRows(list);
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].contains(QStringLiteral("bob"))) bobRow = i;
    }
    return bobRow >= 0;
  })) << contactRows(list).join(" | ").toStdString();
  ASSERT_TRUE(hands.click(list->viewport(),
                          list->visualRect(list->model()->index(bobRow, 0)).center()));
  auto* check = waitNamed<QAbstractButton>(window, QStringLiteral("核对安全码"));
  ASSERT_NE(check, nullptr) << shownTexts(window);
  ASSERT_NE(findNamed<QAbstractButton>(window, QStringLiteral("发消息")), nullptr);
  shoot(window, "contacts-detail");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window), QStringList()) << "contact detail";
  // The detail is built anew at every notice of the contacts (the friend's profile, presence),
  // which frees its buttons: the safety number's is found again right before the click.
  check = findNamed<QAbstractButton>(window, QStringLiteral("核对安全码"));
  ASSERT_NE(check, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(check));
  QWidget* safety = nullptr;
  const QString safetyTitle = QStringLiteral("与bob的安全码");
  ASSERT_TRUE(waitFor([&] { return (safety = shownDialogTitled(safetyTitle)); }));
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* part : safety->findChildren<QWidget*>()) {
      if (part->isVisible() && part->accessibleName().startsWith(QStringLiteral("安全码 ")))
        return true;
    }
    return false;
  })) << shownTexts(safety);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(safety));
  shoot(safety, "safety-number");
  WindowDriver safetyHands(safety);
  auto* close = findNamed<QAbstractButton>(safety, QStringLiteral("关闭"));
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(safetyHands.click(close));
  ASSERT_TRUE(waitFor([&] { return shownDialogTitled(safetyTitle) == nullptr; }));

  // From the detail into the conversation; its information panel opens the chat history.
  auto* talk = findNamed<QAbstractButton>(window, QStringLiteral("发消息"));
  ASSERT_NE(talk, nullptr);
  ASSERT_TRUE(hands.click(talk));
  auto* info = waitNamed<QAbstractButton>(window, QStringLiteral("聊天信息"));
  ASSERT_NE(info, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(info));
  // The panel is built anew at every change of the window's state (a receipt, the peer's
  // presence), which frees its rows: the search row is found again after each step that lets
  // events run, and clicked with none between.
  const auto searchRow = [&] {
    return findNamed<QAbstractButton>(window, QStringLiteral("查找聊天内容"));
  };
  ASSERT_TRUE(waitFor([&] {
    QAbstractButton* row = searchRow();
    return row && row->isEnabled();
  })) << shownTexts(window);
  QTest::qWait(400);  // the sheet has slid in
  shoot(window, "chat-info");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "chat info";
  QAbstractButton* search = searchRow();
  ASSERT_NE(search, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(search));
  QWidget* history = nullptr;
  const QString historyTitle = QStringLiteral("与“bob”的聊天记录");
  ASSERT_TRUE(waitFor([&] { return (history = shownDialogTitled(historyTitle)); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
  ASSERT_TRUE(waitFor([&] {
    return shownTexts(history).find("暂无聊天记录") != std::string::npos;
  })) << shownTexts(history);
  shoot(history, "chat-history");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(history).join("; ").toStdString(), "")
      << "chat history";
  WindowDriver historyHands(history);
  auto* closeHistory = findNamed<QAbstractButton>(history, QStringLiteral("关闭"));
  ASSERT_NE(closeHistory, nullptr);
  ASSERT_TRUE(historyHands.click(closeHistory));
  ASSERT_TRUE(waitFor([&] { return shownDialogTitled(historyTitle) == nullptr; }));

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// Linking this computer: the registration form's entry shows the core's link offer as a QR code,
// and cancelling brings the form back.
TEST_F(WindowRoad, TheLinkEntryShowsTheQrCodeAndCancelReturnsToTheForm) {
  Interface ui;
  QWidget* window = openWindow(ui, "linking");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  auto* entry = waitNamed<QAbstractButton>(window, QStringLiteral("用已登录的设备扫码登录"));
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(entry));
  auto* code = waitNamed<QWidget>(window, QStringLiteral("登录二维码，用已登录的设备扫描"));
  ASSERT_NE(code, nullptr) << shownTexts(window);
  shoot(window, "link-qr");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window), QStringList()) << "link";
  auto* cancel = findNamed<QAbstractButton>(window, QStringLiteral("取消"));
  ASSERT_NE(cancel, nullptr);
  // A short window scrolls the column to its last button.
  const auto cancelShows = [&] {
    return cancel->visibleRegion().boundingRect().height() == cancel->height();
  };
  for (int turn = 0; turn < 5 && !cancelShows(); ++turn) {
    ASSERT_TRUE(hands.wheel(code, 3, false));
    waitFor(cancelShows, 500);
  }
  ASSERT_TRUE(cancelShows());
  ASSERT_TRUE(hands.click(cancel));
  ASSERT_NE(waitNamed<QLineEdit>(window, QStringLiteral("用户名")), nullptr) << shownTexts(window);
  ASSERT_TRUE(ui.closeAndTearDown());
}

// A window whose core cannot start says why and closes from its caption.
TEST_F(WindowRoad, AFailedStartSaysWhyAndTheCaptionClosesIt) {
  const struct {
    const char* what;
    bool coreMissing;
    const char* says;
  } cases[] = {
      {"failed-start-core-missing", true, "启动核心失败"},
      {"failed-start-folder-in-use", false, "另一个 Norvalet 窗口"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = root_.path() / c.what;
    useAccountEnvironment(dir, url_, ca_);
    std::unique_ptr<Child> holder;
    std::unique_ptr<RpcPeer> holderLink;
    if (c.coreMissing) {
      qputenv("NORVALET_CORE_BIN", QByteArray::fromStdString((dir / "no-such-core").string()));
    } else {
      // Another window's core holds the account's data folder.
      auto child = Child::Start(peerOptions(dir, url_, ca_));
      ASSERT_TRUE(child.has_value()) << child.error();
      holder = std::move(*child);
      notInterfaceCores.insert(holder->pid());
      holderLink = std::make_unique<RpcPeer>(*holder);
      ok(*holderLink, "core.version");
    }
    Interface ui;
    ASSERT_TRUE(ui.start());
    QWidget* window = ui.root();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitFor([&] { return shownTexts(window).find(c.says) != std::string::npos; }))
        << shownTexts(window);
    shoot(window, c.what);
    WindowDriver hands(window);
    auto* close = findNamed<QAbstractButton>(window, QStringLiteral("关闭"));
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(hands.click(close));
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); })) << "the window stays";
    ui.window->teardown();
    ui.window.reset();
    if (holder) {
      holderLink.reset();
      holder->CloseStdin();
      EXPECT_EQ(holder->Wait(30s), 0);
    }
  }
}

}  // namespace
}  // namespace norvalet::desktop::e2e
