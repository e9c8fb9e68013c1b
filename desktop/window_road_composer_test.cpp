// The composer as a person uses it in the real window: "@" in a group and a member picked with the
// keys, an emoji put in through the picker with clicks, a file staged through the files dialog
// into the strip, and the draft still there after a switch to another chat and back. Pointer and
// key events only, at window coordinates. And two messages selected and forwarded to a group. And
// the toolbar's own road: a screenshot taken through the overlay and sent, the options' hidden
// capture left with Escape, a staged file and a voice message (from the tests' microphone) sent, a
// pending quote shown, cancelled, and sent with a reply; the peer's core receives each.
#include <QDrag>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QTimer>

#include "desktop/voice/fake_pcm_source_test_util.h"
#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

class ComposerRoad : public WindowRoad {
 protected:
  // alice registered in the window; bob writes her `greetings`, then makes a group of the two
  // and greets it with "welcome". Answers the group, or an empty object on a failure.
  Json aliceWithBobAndAGroup(Interface& ui, QWidget* window,
                             std::initializer_list<const char*> greetings) {
    if (!ui.registerThroughForm(QStringLiteral("alice"))) {
      ADD_FAILURE() << shownTexts(window);
      return Json::object();
    }
    const Json alice = ui.identity();
    startPeer();
    for (const char* text : greetings) peerSends(alice["userId"], text);
    const Json group =
        ok(*peer_, "group.create", Json{{"name", "road group"}, {"members", {alice["userId"]}}});
    if (!group.contains("convId")) {
      ADD_FAILURE() << group.dump();
      return Json::object();
    }
    ok(*peer_, "group.sendText", Json{{"convId", group["convId"]}, {"text", "welcome"}});
    if (!waitFor([&] {
          const QStringList rows = conversationRows(window);
          return rows.filter(QStringLiteral("road group")).size() == 1 &&
                 rows.filter(QStringLiteral("bob")).size() >= 1;
        })) {
      ADD_FAILURE() << conversationRows(window).join(" | ").toStdString();
      return Json::object();
    }
    return group;
  }

  struct ChatWithBob {
    Json bob;
    std::string greeting;  // bob's "hello alice"
    std::string convId;    // on bob's side
    QTextEdit* editor = nullptr;
    QWidget* composer = nullptr;
  };
  // alice registered in the window and her chat with bob open, after bob greeted her; the
  // composer's parts are none on a failure.
  ChatWithBob openChatWithBob(Interface& ui, const WindowDriver& hands, QWidget* window);
};

TEST_F(ComposerRoad, MentionEmojiStagedFileAndADraftKeptAcrossChats) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const Json group = aliceWithBobAndAGroup(ui, window, {"hello alice"});
  ASSERT_TRUE(group.contains("convId"));

  // The group: "@" opens the member picker above the composer; Return picks bob.
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("road group")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "welcome") != nullptr; })) << shownTexts(window);
  auto* composer = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(hands.click(composer));
  ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));
  ASSERT_TRUE(hands.type("hi @b"));
  QWidget* picker = nullptr;
  ASSERT_TRUE(waitFor([&] { return (picker = shownNamed(window, QStringLiteral("选择提醒的人"))); }))
      << composer->toPlainText().toStdString();
  EXPECT_TRUE(shownNamed(picker, QStringLiteral("bob")) != nullptr);
  EXPECT_LE(picker->mapTo(window, QPoint(0, picker->height())).y(),
            composer->mapTo(window, QPoint(0, 0)).y());
  shoot(window, "composer-mention-picker");
  // The composer and its picker (the message rows above them are the bubbles' own business).
  for (QWidget* part : {composer->parentWidget(), picker}) {
    EXPECT_TRUE(ui::testing::accessibilityFaults(part).isEmpty())
        << ui::testing::accessibilityFaults(part).join("\n").toStdString();
  }
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return composer->toPlainText() == "hi @bob "; }))
      << composer->toPlainText().toStdString();
  EXPECT_EQ(shownNamed(window, QStringLiteral("选择提醒的人")), nullptr);

  // The emoji button opens the picker; a click on a cell puts the emoji at the caret.
  QWidget* emojiButton = shownNamed(window, QStringLiteral("表情"));
  ASSERT_NE(emojiButton, nullptr);
  const auto openEmoji = [&] { return hands.click(emojiButton); };
  const QString smileName = QStringLiteral("微笑");
  QPointer<QWidget> panel = openSettledPopup(openEmoji, smileName);
  ASSERT_TRUE(panel) << "the emoji panel did not stay open for its picture";
  ASSERT_NO_FATAL_FAILURE(shoot(panel, "composer-emoji-panel"));
  EXPECT_TRUE(ui::testing::accessibilityFaults(panel).isEmpty())
      << ui::testing::accessibilityFaults(panel).join("\n").toStdString();
  ASSERT_NO_FATAL_FAILURE(shoot(window, "composer-emoji-open"));
  // The window's picture settled the events again: a panel closed in it is opened anew.
  if (!panel) panel = openSettledPopup(openEmoji, smileName);
  ASSERT_TRUE(panel) << "the emoji panel did not stay open for the click";
  QWidget* smile = shownNamed(panel, smileName);
  ASSERT_NE(smile, nullptr);
  // The picker is a pop-up window of its own: the click goes to its coordinates.
  WindowDriver popupHands(panel);
  ASSERT_TRUE(popupHands.click(smile));
  const QString smileText = QString::fromUcs4(U"\U0001F642");
  ASSERT_TRUE(waitFor([&] { return composer->toPlainText() == "hi @bob " + smileText; }))
      << composer->toPlainText().toStdString();
  ASSERT_TRUE(waitFor([&] { return shownTopLevelNamed(QStringLiteral("微笑")) == nullptr; }));

  // The files button: the dialog takes a typed path, and the file waits in the strip.
  const QString report = QString::fromStdString((root_.path() / "report.pdf").string());
  {
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("%PDF-1.4 road");
  }
  QWidget* filesButton = shownNamed(window, QStringLiteral("文件"));
  ASSERT_NE(filesButton, nullptr);
  ASSERT_TRUE(hands.click(filesButton));
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<QFileDialog*>(top); found && found->isVisible()) dialog = found;
    }
    return dialog != nullptr && QApplication::activeWindow() == dialog;
  }));
  ASSERT_TRUE(waitFor([&] {
    return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
  }));
  ASSERT_TRUE(hands.type(report));
  ASSERT_TRUE(hands.key("Return"));
  QWidget* card = nullptr;
  ASSERT_TRUE(waitFor([&] { return (card = shownNamed(window, QStringLiteral("待发送附件 report.pdf"))); }));
  EXPECT_EQ(composer->toPlainText(), "hi @bob " + smileText) << "the draft stays as it was";
  shoot(window, "composer-staged-file");
  EXPECT_TRUE(ui::testing::accessibilityFaults(composer->parentWidget()).isEmpty())
      << ui::testing::accessibilityFaults(composer->parentWidget()).join("\n").toStdString();

  // Another chat and back: the draft with its mention and emoji is still there.
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "hello alice") != nullptr; }));
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("road group")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "welcome") != nullptr; }));
  composer = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(waitFor([&] { return composer->toPlainText() == "hi @bob " + smileText; }))
      << composer->toPlainText().toStdString();
  shoot(window, "composer-draft-back");

  // The staged file belonged to the pane that is gone; the text with bob's mention goes to the
  // group with the send button, and bob's core has it.
  EXPECT_EQ(shownNamed(window, QStringLiteral("待发送附件 report.pdf")), nullptr);
  QWidget* send = shownNamed(composer->parentWidget(), QStringLiteral("发送"));
  ASSERT_TRUE(send && waitFor([&] { return send->isEnabled(); }));
  ASSERT_TRUE(hands.click(send));
  ASSERT_TRUE(waitFor([&] { return composer->toPlainText().isEmpty(); }));
  const std::string groupId = group["convId"];
  const std::string sentText = ("hi @bob " + smileText).toStdString();
  std::string page;
  ASSERT_TRUE(waitFor([&] {
    page = ok(*peer_, "chat.messages", Json{{"convId", groupId}}).dump();
    return page.find(sentText) != std::string::npos;
  })) << page;

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// Two of bob's messages picked in selection mode (the row's menu, then a click on the other row)
// and forwarded to the group through the forward dialog; the core sends both there.
TEST_F(ComposerRoad, TwoMessagesSelectedAndForwardedToTheGroup) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const Json group = aliceWithBobAndAGroup(ui, window, {"first line", "second line"});
  ASSERT_TRUE(group.contains("convId"));

  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));
  QWidget* first = nullptr;
  QWidget* second = nullptr;
  ASSERT_TRUE(waitFor([&] {
    first = messageText(window, "first line");
    second = messageText(window, "second line");
    return first && second;
  })) << shownTexts(window);
  // The row's menu opens where the pointer is; its "多选" begins with that message.
  ASSERT_TRUE(hands.moveTo(first) && hands.xdotool({"click", "3"}));
  QWidget* multiple = nullptr;
  ASSERT_TRUE(waitFor([&] { return (multiple = shownNamed(window, QStringLiteral("多选"))); }));
  ASSERT_TRUE(hands.click(multiple));
  QWidget* header = nullptr;
  ASSERT_TRUE(waitFor([&] { return (header = shownNamed(window, QStringLiteral("已选择 1 条消息"))); }))
      << shownTexts(window);
  // A row is built anew whenever its message changes (read, refreshed), which frees the text
  // found before the menu: it is found again right before the click.
  second = messageText(window, "second line");
  ASSERT_NE(second, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(second));
  ASSERT_TRUE(waitFor([&] { return shownNamed(window, QStringLiteral("已选择 2 条消息")) != nullptr; }))
      << shownTexts(window);
  shoot(window, "composer-selection-two");
  QWidget* forward = shownNamed(window, QStringLiteral("转发"));
  ASSERT_NE(forward, nullptr);
  EXPECT_TRUE(forward->isEnabled());
  ASSERT_TRUE(hands.click(forward));

  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    dialog = shownTopLevelNamed(QStringLiteral("转发消息"));
    return dialog && QApplication::activeWindow() == dialog->window();
  }));
  WindowDriver dialogHands(dialog->window());
  QWidget* target = shownNamed(dialog, QStringLiteral("road group"));
  ASSERT_NE(target, nullptr) << shownTexts(dialog);
  // On the radio's circle: a radio button takes clicks only on its circle and its text.
  ASSERT_TRUE(dialogHands.click(target, QPoint(8, target->height() / 2)));
  QWidget* send = shownNamed(dialog, QStringLiteral("发送"));
  ASSERT_NE(send, nullptr);
  ASSERT_TRUE(waitFor([&] { return send->isEnabled(); }));
  shoot(dialog->window(), "composer-forward-dialog");
  ASSERT_TRUE(dialogHands.click(send));

  // Both arrive in the group on bob's side, and the mode has ended.
  const std::string groupId = group["convId"];
  int received = 0;
  ASSERT_TRUE(waitFor([&] {
    while (peer_->AwaitEvent(
               [&](const Json& e) {
                 return e["n"] == "message.received" && e["p"]["outgoing"] == false &&
                        e["p"]["conversationId"] == groupId;
               },
               10ms)
               .has_value()) {
      ++received;
    }
    return received >= 2;
  })) << received;
  const Json page = ok(*peer_, "chat.messages", Json{{"convId", groupId}});
  EXPECT_NE(page.dump().find("first line"), std::string::npos) << page.dump();
  EXPECT_NE(page.dump().find("second line"), std::string::npos) << page.dump();
  EXPECT_TRUE(waitFor([&] { return shownNamed(window, QStringLiteral("已选择 2 条消息")) == nullptr; }));

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

ComposerRoad::ChatWithBob ComposerRoad::openChatWithBob(Interface& ui, const WindowDriver& hands,
                                                        QWidget* window) {
  ChatWithBob chat;
  if (!ui.registerThroughForm(QStringLiteral("alice"))) {
    ADD_FAILURE() << shownTexts(window);
    return chat;
  }
  const Json alice = ui.identity();
  chat.bob = startPeer();
  chat.greeting = peerSends(alice["userId"], "hello alice");
  chat.convId = ok(*peer_, "conv.ensurePeer", Json{{"peerUserId", alice["userId"]}})["convId"];
  if (!waitFor([&] { return conversationRows(window).filter("bob").size() >= 1; }) ||
      !openConversation(hands, window, QStringLiteral("bob")) ||
      !waitFor([&] { return messageText(window, "hello alice") != nullptr; })) {
    ADD_FAILURE() << shownTexts(window);
    return chat;
  }
  chat.editor = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  chat.composer = window->findChild<QWidget*>(QStringLiteral("chat-composer"));
  return chat;
}

// The screenshot overlay once it is up and takes the keys.
QWidget* captureOverlay() {
  QWidget* found = nullptr;
  const bool up = waitFor([&] {
    found = shownDialogTitled(QStringLiteral("Norvalet 截图"));
    return found && found->windowHandle() && found->windowHandle()->isExposed() &&
           found->hasFocus();
  });
  return up ? found : nullptr;
}

// The peer's page of its chat with alice, as text, once it holds `needle`.
std::string peerPageWith(RpcPeer& peer, const std::string& convId, const std::string& needle) {
  std::string page;
  waitFor([&] {
    page = ok(peer, "chat.messages", Json{{"convId", convId}}).dump();
    return page.find(needle) != std::string::npos;
  });
  return page;
}

// The first attachment of the newest message of this kind on bob's side.
Json peerAttachment(RpcPeer& peer, const std::string& convId, const std::string& kind) {
  const Json page = ok(peer, "chat.messages", Json{{"convId", convId}});
  Json found = Json::object();
  for (const Json& message : page.value("messages", Json::array())) {
    if (message.value("kind", "") == kind && !message.value("attachments", Json::array()).empty())
      found = message["attachments"][0];
  }
  return found;
}

TEST_F(ComposerRoad, TheToolbarSendsAScreenshotAFileAVoiceMessageAndAQuotedReply) {
  Interface ui;
  auto microphone = std::make_shared<FakeMicrophone>();
  microphone->total = 48000 * 2;  // two seconds, then silence until the recording stops
  static_cast<DesktopHosts&>(*ui.hosts).voiceSource = [microphone] {
    return std::make_unique<FakePcmSource>(microphone);
  };
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const ChatWithBob chat = openChatWithBob(ui, hands, window);
  ASSERT_TRUE(chat.editor && chat.composer);
  QTextEdit* editor = chat.editor;
  QWidget* composer = chat.composer;
  const std::string& greeting = chat.greeting;
  const std::string& convId = chat.convId;
  const Json& bob = chat.bob;

  // Every control of the toolbar is there, named, and the send button waits for content.
  QWidget* send = shownNamed(composer, QStringLiteral("发送"));
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->isEnabled());
  for (const char* name : {"表情", "文件", "截图", "截图选项", "录音"})
    EXPECT_NE(shownNamed(composer, QString::fromUtf8(name)), nullptr) << name;
  EXPECT_TRUE(ui::testing::accessibilityFaults(composer).isEmpty())
      << ui::testing::accessibilityFaults(composer).join("\n").toStdString();
  shoot(window, "composer-toolbar");
  // With the keys: Tab walks from the editor through the toolbar (the disabled send button is
  // passed over), and Space on the options arrow opens its menu, which Escape closes.
  ASSERT_TRUE(hands.click(editor));
  ASSERT_TRUE(waitFor([&] { return editor->hasFocus(); }));
  for (const char* name : {"表情", "文件", "截图", "截图选项"}) {
    ASSERT_TRUE(hands.key("Tab"));
    ASSERT_TRUE(waitFor([&] {
      return QApplication::focusWidget() &&
             QApplication::focusWidget()->accessibleName() == QString::fromUtf8(name);
    })) << name
        << " has not the focus";
  }
  ASSERT_TRUE(hands.key("space"));
  ASSERT_TRUE(
      waitFor([&] { return shownNamed(window, QStringLiteral("隐藏窗口截图")) != nullptr; }));
  ASSERT_TRUE(hands.key("Escape"));
  ASSERT_TRUE(
      waitFor([&] { return shownNamed(window, QStringLiteral("隐藏窗口截图")) == nullptr; }));
  ASSERT_TRUE(hands.key("Tab"));
  ASSERT_TRUE(waitFor([&] {
    return QApplication::focusWidget() &&
           QApplication::focusWidget()->accessibleName() == QStringLiteral("录音");
  }));

  // "截图": the overlay; a region taken with the pointer lands in the composer, then is sent.
  ASSERT_TRUE(hands.click(shownNamed(composer, QStringLiteral("截图"))));
  QWidget* shade = captureOverlay();
  ASSERT_NE(shade, nullptr);
  QWidget* cancel = nullptr;
  ASSERT_TRUE(waitFor([&] { return (cancel = shownNamed(composer, QStringLiteral("取消截图"))); }));
  shoot(window, "composer-capturing");
  {
    WindowDriver shadeHands(shade);
    const QPoint start = shade->mapFromGlobal(window->mapToGlobal(QPoint(40, 60)));
    ASSERT_TRUE(shadeHands.moveTo(shade, start));
    ASSERT_TRUE(shadeHands.xdotool({"mousedown", "1"}));
    ASSERT_TRUE(shadeHands.moveTo(shade, start + QPoint(60, 40)));
    ASSERT_TRUE(shadeHands.moveTo(shade, start + QPoint(120, 80)));
    ASSERT_TRUE(shadeHands.xdotool({"mouseup", "1"}));
    auto* tools = waitNamed<QWidget>(shade, QStringLiteral("截图工具栏"));
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(waitFor([&] { return tools->isVisible(); }));
    ASSERT_TRUE(shadeHands.key("Return"));
  }
  const QString object(QChar(0xFFFC));
  ASSERT_TRUE(waitFor([&] { return editor->toPlainText() == object; }))
      << editor->toPlainText().toStdString();
  ASSERT_TRUE(waitFor([&] { return shownNamed(composer, QStringLiteral("截图")) != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return send->isEnabled(); }));
  shoot(window, "composer-screenshot-inline");
  ASSERT_TRUE(hands.click(send));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  ASSERT_TRUE(waitFor([&] { return editor->toPlainText().isEmpty(); }));
  EXPECT_NE(peerPageWith(*peer_, convId, "\"image\"").find("\"image\""), std::string::npos);

  // The options arrow: "隐藏窗口截图" hides the window for the capture; Escape leaves it, and the
  // window is back with the composer as it was.
  ASSERT_TRUE(hands.click(shownNamed(composer, QStringLiteral("截图选项"))));
  QWidget* hidden = nullptr;
  ASSERT_TRUE(
      waitFor([&] { return (hidden = shownNamed(window, QStringLiteral("隐藏窗口截图"))); }));
  EXPECT_NE(shownNamed(window, QStringLiteral("截图")), nullptr);
  shoot(window, "composer-screenshot-options");
  ASSERT_TRUE(hands.click(hidden));
  ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
  shade = captureOverlay();
  ASSERT_NE(shade, nullptr);
  ASSERT_TRUE(WindowDriver(shade).key("Escape"));
  ASSERT_TRUE(waitFor([&] { return window->isVisible() && QTest::qWaitForWindowExposed(window); }));
  ASSERT_TRUE(waitFor([&] { return shownNamed(composer, QStringLiteral("截图")) != nullptr; }));
  EXPECT_TRUE(editor->toPlainText().isEmpty());

  // "文件": the dialog takes a typed path; the staged file goes with the send button.
  const QString report = QString::fromStdString((root_.path() / "road-report.pdf").string());
  {
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("%PDF-1.4 road");
  }
  ASSERT_TRUE(hands.click(shownNamed(composer, QStringLiteral("文件"))));
  ASSERT_TRUE(waitFor([&] {
    auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    return focused && qobject_cast<QFileDialog*>(focused->window());
  }));
  ASSERT_TRUE(hands.type(report));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor(
      [&] { return shownNamed(window, QStringLiteral("待发送附件 road-report.pdf")) != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return send->isEnabled(); }));
  ASSERT_TRUE(hands.click(send));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  EXPECT_NE(peerPageWith(*peer_, convId, "road-report.pdf").find("road-report.pdf"),
            std::string::npos);
  // bob's core fetches the file: the same bytes as were staged.
  {
    const Json attachment = peerAttachment(*peer_, convId, "file");
    ASSERT_TRUE(attachment.contains("blobId")) << attachment.dump();
    EXPECT_EQ(attachment.value("name", ""), "road-report.pdf");
    ok(*peer_, "attachment.fetch", Json{{"blobId", attachment["blobId"]}});
    std::string local;
    ASSERT_TRUE(waitFor([&] {
      const Json where = ok(*peer_, "attachment.localPath", Json{{"blobId", attachment["blobId"]}});
      if (where.contains("localPath") && where["localPath"].is_string()) local = where["localPath"];
      return !local.empty();
    }));
    QFile fetched(QString::fromStdString(local));
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), QByteArray("%PDF-1.4 road"));
  }

  // "录音": the record bar takes the box's place; its "发送" sends the voice message.
  ASSERT_TRUE(hands.click(shownNamed(composer, QStringLiteral("录音"))));
  QWidget* bar = nullptr;
  ASSERT_TRUE(waitFor([&] {
    bar = shownNamed(composer, QStringLiteral("录音"));
    return bar && !qobject_cast<QAbstractButton*>(bar);
  }));
  EXPECT_FALSE(editor->isVisible());
  // The microphone has given its two seconds, and the bar has counted past the shortest message.
  QWidget* barSend = nullptr;
  ASSERT_TRUE(waitFor([&] {
    barSend = shownNamed(bar, QStringLiteral("发送"));
    return microphone->waiting.load() && barSend && barSend->isEnabled() &&
           shownTexts(bar).find("00:01") != std::string::npos;
  })) << shownTexts(bar);
  EXPECT_TRUE(ui::testing::accessibilityFaults(bar).isEmpty())
      << ui::testing::accessibilityFaults(bar).join("\n").toStdString();
  shoot(window, "composer-recording");
  ASSERT_TRUE(hands.click(barSend));
  ASSERT_TRUE(peerReceivesFromTheInterface()) << shownTexts(window);
  EXPECT_NE(peerPageWith(*peer_, convId, "\"voice\"").find("\"voice\""), std::string::npos);
  // The microphone's two seconds, with the recorder's waveform.
  const Json voice = peerAttachment(*peer_, convId, "voice");
  EXPECT_EQ(voice.value("durationMs", 0), 2000) << voice.dump();
  EXPECT_TRUE(voice.contains("waveform")) << voice.dump();
  ASSERT_TRUE(waitFor([&] { return editor->isVisible(); }));

  // A pending quote, as the message menu's "引用" sets it: shown under the editor, taken away
  // by its cross; set again, it goes with the reply typed and sent with the button.
  const auto quoteGreeting = [&] {
    return QMetaObject::invokeMethod(composer, "setQuote",
                                     Q_ARG(QString, QString::fromStdString(greeting)),
                                     Q_ARG(QString, QString::fromStdString(bob["userId"])),
                                     Q_ARG(QString, QStringLiteral("hello alice")));
  };
  ASSERT_TRUE(quoteGreeting());
  QWidget* removeQuote = nullptr;
  ASSERT_TRUE(
      waitFor([&] { return (removeQuote = shownNamed(composer, QStringLiteral("取消引用"))); }));
  shoot(window, "composer-quote");
  EXPECT_TRUE(ui::testing::accessibilityFaults(composer).isEmpty())
      << ui::testing::accessibilityFaults(composer).join("\n").toStdString();
  ASSERT_TRUE(hands.click(removeQuote));
  ASSERT_TRUE(waitFor([&] { return shownNamed(composer, QStringLiteral("取消引用")) == nullptr; }));
  ASSERT_TRUE(quoteGreeting());
  ASSERT_TRUE(waitFor([&] { return shownNamed(composer, QStringLiteral("取消引用")) != nullptr; }));
  ASSERT_TRUE(hands.click(editor));
  ASSERT_TRUE(waitFor([&] { return editor->hasFocus(); }));
  ASSERT_TRUE(hands.type("quoted reply"));
  ASSERT_TRUE(waitFor([&] { return editor->toPlainText() == "quoted reply"; }));
  ASSERT_TRUE(hands.click(send));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  ASSERT_TRUE(waitFor([&] { return shownNamed(composer, QStringLiteral("取消引用")) == nullptr; }));
  const Json page = ok(*peer_, "chat.messages", Json{{"convId", convId}});
  bool quoted = false;
  for (const Json& message : page.value("messages", Json::array())) {
    if (message.value("body", "") == "quoted reply" && message.contains("quote"))
      quoted = message["quote"].value("msgId", "") == greeting;
  }
  EXPECT_TRUE(quoted) << page.dump();
  shoot(window, "composer-all-sent");

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// A window of the tests' own that drags file URLs out when pressed, as a file manager does.
class FileDragOrigin : public QWidget {
 public:
  explicit FileDragOrigin(QList<QUrl> urls) : m_urls(std::move(urls)) {
    setWindowTitle(QStringLiteral("drag origin"));
  }
  bool done = false;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(m_urls);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
    done = true;
  }

 private:
  QList<QUrl> m_urls;
};

// The pointer's steps while a drag's own event loop runs, each once what it waits for happened:
// over `target` once the drag has begun, a move inside it, and the release once `over` answers
// true (or, for a drag the target must refuse, after the same few moves). Ends at 3.
class DragHands {
 public:
  DragHands(const WindowDriver& at, QWidget* dragParent, QWidget* target,
            std::function<bool()> over)
      : m_at(at) {
    QObject::connect(&m_timer, &QTimer::timeout, [this, dragParent, target, over] {
      if (m_step == 0 && dragParent->findChild<QDrag*>()) {
        m_step = m_at.moveTo(target, QPoint(40, 20)) ? 1 : 9;
      } else if (m_step == 1) {
        m_step = m_at.moveTo(target, QPoint(60 + m_moves % 2, 24)) ? 1 : 9;
        if (m_step == 1 && (over() || ++m_moves >= 8)) m_step = 2;
      } else if (m_step == 2) {
        if (onOver) onOver();
        m_step = m_at.xdotool({"mouseup", "1"}) ? 3 : 9;
      }
    });
    m_timer.start(20);
  }
  int step() const { return m_step; }
  std::function<void()> onOver;

 private:
  WindowDriver m_at;
  QTimer m_timer;
  int m_step = 0;
  int m_moves = 0;
};

// Two files from outside onto the composer: the picture goes inline, the document to the strip,
// and both go to bob. The document's bubble then dragged out and let go over the composer is not
// staged again.
TEST_F(ComposerRoad, FilesDroppedOnTheComposerAreStagedButOneDraggedOutOfABubbleIsNot) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const ChatWithBob chat = openChatWithBob(ui, hands, window);
  ASSERT_TRUE(chat.editor && chat.composer);
  QTextEdit* editor = chat.editor;
  QWidget* composer = chat.composer;

  const QString picture = QString::fromStdString((root_.path() / "dropped.png").string());
  QImage pixels(48, 32, QImage::Format_RGB32);
  pixels.fill(Qt::darkCyan);
  ASSERT_TRUE(pixels.save(picture));
  const QString notes = QString::fromStdString((root_.path() / "dropped-notes.pdf").string());
  {
    QFile out(notes);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("%PDF-1.4 dropped");
  }
  FileDragOrigin origin({QUrl::fromLocalFile(picture), QUrl::fromLocalFile(notes)});
  origin.setGeometry(QRect(window->mapToGlobal(QPoint(20, 160)), QSize(120, 80)));
  origin.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&origin));
  {
    DragHands drag(hands, &origin, editor, [&] { return composer->property("dragOver").toBool(); });
    drag.onOver = [&] { shoot(window, "composer-drag-over"); };
    WindowDriver atOrigin(&origin);
    ASSERT_TRUE(atOrigin.moveTo(&origin));
    ASSERT_TRUE(atOrigin.xdotool({"mousedown", "1"}));
    ASSERT_TRUE(waitFor([&] { return origin.done; }, 60000)) << drag.step();
    EXPECT_EQ(drag.step(), 3);
  }
  origin.hide();
  ASSERT_TRUE(waitFor([&] {
    return shownNamed(window, QStringLiteral("待发送附件 dropped-notes.pdf")) != nullptr;
  })) << editor->toPlainText().toStdString();
  EXPECT_EQ(editor->toPlainText(), QString(QChar(0xFFFC)));
  EXPECT_FALSE(composer->property("dragOver").toBool());
  shoot(window, "composer-dropped");
  // The same in the dark theme: the box, its border, the strip and the toolbar follow it.
  ASSERT_TRUE(ui.setPreference(QStringLiteral("appearance"), ui::ChannelValue("dark")));
  ASSERT_TRUE(waitFor([&] {
    return QGuiApplication::palette().color(QPalette::Window) == QColor(0x22, 0x22, 0x22);
  }));
  shoot(window, "composer-dropped-dark");
  ASSERT_TRUE(ui.setPreference(QStringLiteral("appearance"), ui::ChannelValue("light")));
  ASSERT_TRUE(waitFor(
      [&] { return qGray(QGuiApplication::palette().color(QPalette::Window).rgb()) >= 128; }));
  QWidget* send = shownNamed(composer, QStringLiteral("发送"));
  ASSERT_TRUE(send && waitFor([&] { return send->isEnabled(); }));
  ASSERT_TRUE(hands.click(send));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  ASSERT_TRUE(peerReceivesFromTheInterface());
  ASSERT_TRUE(waitFor([&] { return editor->toPlainText().isEmpty(); }));

  // The sent document's card, dragged out over the composer and let go there. The card takes a
  // drag once its file is known on this side (its row may be built again meanwhile): the press
  // is tried again, on the card found afresh, until a drag begins.
  const auto card = [&]() -> QWidget* {
    QWidget* smallest = nullptr;
    QWidget* chat = shownChat(window);
    if (!chat) return nullptr;
    for (QWidget* part : chat->findChildren<QWidget*>()) {
      if (!part->isVisible() ||
          !part->accessibleName().contains(QStringLiteral("dropped-notes.pdf")) ||
          part->accessibleName().startsWith(QStringLiteral("待发送附件")))
        continue;
      const int area = part->width() * part->height();
      if (!smallest || area < smallest->width() * smallest->height()) smallest = part;
    }
    return smallest;
  };
  bool dragged = false;
  for (int attempt = 0; attempt < 5 && !dragged; ++attempt) {
    QWidget* bubble = nullptr;
    ASSERT_TRUE(waitFor([&] { return (bubble = card()) != nullptr; })) << shownTexts(window);
    DragHands drag(hands, window, editor, [&] { return composer->property("dragOver").toBool(); });
    ASSERT_TRUE(hands.moveTo(bubble));
    ASSERT_TRUE(hands.xdotool({"mousedown", "1"}));
    ASSERT_TRUE(hands.moveTo(bubble, bubble->rect().center() - QPoint(20, 30)));
    ASSERT_TRUE(hands.moveTo(bubble, bubble->rect().center() - QPoint(40, 60)));
    dragged = waitFor([&] { return drag.step() >= 1; }, 5000);
    if (dragged) {
      ASSERT_TRUE(waitFor([&] { return drag.step() >= 3; }, 60000)) << drag.step();
    } else {
      ASSERT_TRUE(hands.xdotool({"mouseup", "1"}));
    }
  }
  ASSERT_TRUE(dragged) << "the card never began a drag";
  // Nothing comes into the composer from it.
  ASSERT_TRUE(waitFor([&] { return !QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); }));
  EXPECT_EQ(shownNamed(window, QStringLiteral("待发送附件 dropped-notes.pdf")), nullptr);
  EXPECT_TRUE(editor->toPlainText().isEmpty());

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
