// The composer as a person uses it in the real window: "@" in a group and a member picked with the
// keys, an emoji put in through the picker with clicks, a file staged through the files dialog
// into the strip, and the draft still there after a switch to another chat and back. Pointer and
// key events only, at window coordinates. And two messages selected and forwarded to a group.
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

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
};

// The conversation list's row whose accessible text begins with title, clicked.
bool openConversation(const WindowDriver& hands, QWidget* window, const QString& title) {
  auto* list = findNamed<QListView>(window, QStringLiteral("会话列表"));
  if (!list || !list->model()) return false;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    const QModelIndex index = list->model()->index(row, 0);
    if (index.data(Qt::AccessibleTextRole).toString().startsWith(title))
      return hands.click(list->viewport(), list->visualRect(index).center());
  }
  return false;
}

QWidget* shownNamed(QWidget* root, const QString& name) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (widget->isVisible() && widget->accessibleName() == name) return widget;
  }
  return nullptr;
}

// A shown top-level widget of this process with this accessible name (pop-ups and dialogs).
QWidget* shownTopLevelNamed(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (top->accessibleName() == name) return top;
    if (QWidget* inside = shownNamed(top, name)) return inside;
  }
  return nullptr;
}

TEST_F(ComposerRoad, MentionEmojiStagedFileAndADraftKeptAcrossChats) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(aliceWithBobAndAGroup(ui, window, {"hello alice"}).contains("convId"));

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
  ASSERT_TRUE(hands.click(emojiButton));
  QWidget* smile = nullptr;
  ASSERT_TRUE(waitFor([&] { return (smile = shownTopLevelNamed(QStringLiteral("微笑"))); }));
  shoot(smile->window(), "composer-emoji-panel");
  EXPECT_TRUE(ui::testing::accessibilityFaults(smile->window()).isEmpty())
      << ui::testing::accessibilityFaults(smile->window()).join("\n").toStdString();
  shoot(window, "composer-emoji-open");
  // The picker is a pop-up window of its own: the click goes to its coordinates.
  WindowDriver popupHands(smile->window());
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

}  // namespace
}  // namespace norvalet::desktop::e2e
