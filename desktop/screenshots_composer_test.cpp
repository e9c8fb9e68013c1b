// Pictures of the composer and the message actions for a person to look at, never compared: the
// toolbar, a pending quote, a staged file beside an inline picture, the emoji panel, the mention
// picker in a group, the record bar, the message menu, selection mode with its toolbar, the
// forward and reminder dialogs and the read-aloud bar, light and dark.
// They land beside the window roads' pictures (screenshots/scale-<factor>).
#include <QFile>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>

#include "desktop/appearance_shots_test_util.h"
#include "desktop/desktop_hosts.h"
#include "desktop/voice/fake_pcm_source_test_util.h"
#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

// Whether a widget that reads `text` (in its name or as a label) is on the screen and done
// fading in.
bool shownAndOpaque(QWidget* root, const QString& text) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    const auto* label = qobject_cast<QLabel*>(widget);
    if (!widget->isVisible() || widget->visibleRegion().isEmpty() ||
        !(widget->accessibleName().contains(text) || (label && label->text().contains(text))))
      continue;
    bool opaque = true;
    for (QWidget* up = widget; up; up = up->parentWidget()) {
      const auto* fade = qobject_cast<QGraphicsOpacityEffect*>(up->graphicsEffect());
      opaque = opaque && (!fade || fade->opacity() >= 1.0);
    }
    if (opaque) return true;
  }
  return false;
}

// The screen where the window is, with the pop-ups and overlays over it that a grab of the
// window alone leaves out.
void shootScreen(QWidget* window, const QString& name) {
  ui::testing::settle();
  QScreen* screen = window->screen();
  const QRect frame = window->frameGeometry().translated(-screen->geometry().topLeft());
  const QPixmap picture =
      screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  ASSERT_FALSE(picture.isNull());
  const QString file = QDir(screenshotDir()).filePath(name + ".png");
  ASSERT_TRUE(picture.save(file)) << file.toStdString();
}

class ComposerScreens : public WindowRoad {
 protected:
  // The message's menu opened with a right click where the pointer is; none when it stays shut.
  QWidget* rightClick(const WindowDriver& hands, QWidget* window, const QString& body) {
    QWidget* text = nullptr;
    if (!waitFor([&] { return (text = messageText(window, body)) != nullptr; })) return nullptr;
    if (!hands.moveTo(text) || !hands.xdotool({"click", "3"})) return nullptr;
    QWidget* menu = nullptr;
    waitFor([&] { return (menu = shownNamed(window, QStringLiteral("菜单"))) != nullptr; });
    return menu;
  }
  // The row of the message's menu of this label, clicked.
  bool pick(const WindowDriver& hands, QWidget* window, const QString& body, const QString& label) {
    QWidget* menu = rightClick(hands, window, body);
    QWidget* row = nullptr;
    if (!menu || !waitFor([&] { return (row = shownNamed(menu, label)) != nullptr; })) {
      ADD_FAILURE() << "no menu row " << label.toStdString();
      return false;
    }
    return hands.click(row);
  }
};

TEST_F(ComposerScreens, ComposerMenuSelectionAndDialogsLightAndDark) {
  Interface ui;
  auto microphone = std::make_shared<FakeMicrophone>();
  microphone->total = 48000 * 2;  // two seconds, then silence until the recording stops
  static_cast<DesktopHosts&>(*ui.hosts).voiceSource = [microphone] {
    return std::make_unique<FakePcmSource>(microphone);
  };
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const Json alice = ui.identity();
  const Json bob = startPeer();
  const std::string greeting = peerSends(alice["userId"], "hello alice");
  peerSends(alice["userId"], "the tide turns at six");
  const Json group =
      ok(*peer_, "group.create", Json{{"name", "harbour group"}, {"members", {alice["userId"]}}});
  ASSERT_TRUE(group.contains("convId")) << group.dump();
  ok(*peer_, "group.sendText", Json{{"convId", group["convId"]}, {"text", "welcome aboard"}});
  ASSERT_TRUE(waitFor([&] {
    const QStringList rows = conversationRows(window);
    return rows.filter(QStringLiteral("harbour group")).size() == 1 &&
           rows.filter(QStringLiteral("bob")).size() >= 1;
  })) << conversationRows(window).join(" | ").toStdString();

  // The group: "@" opens the member picker above the composer.
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("harbour group")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "welcome aboard") != nullptr; }));
  auto* editor = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(hands.click(editor));
  ASSERT_TRUE(waitFor([&] { return editor->hasFocus(); }));
  ASSERT_TRUE(hands.type("see you @"));
  ASSERT_TRUE(waitFor([&] { return shownNamed(window, QStringLiteral("选择提醒的人")); }));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-composer-mention-picker"));
  ASSERT_TRUE(hands.key("Escape"));
  ASSERT_TRUE(waitFor([&] { return !shownNamed(window, QStringLiteral("选择提醒的人")); }));

  // The chat with bob: the toolbar under his two messages, with a line typed.
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "the tide turns at six") != nullptr; }));
  editor = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  auto* composer = window->findChild<QWidget*>(QStringLiteral("chat-composer"));
  ASSERT_TRUE(editor && composer);
  ASSERT_TRUE(hands.click(editor));
  ASSERT_TRUE(waitFor([&] { return editor->hasFocus(); }));
  ASSERT_TRUE(hands.type("Shall we meet at the pier?"));
  ASSERT_TRUE(waitFor([&] { return editor->toPlainText() == "Shall we meet at the pier?"; }));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-composer-toolbar"));

  // A pending quote, as the menu's "引用" sets it.
  ASSERT_TRUE(QMetaObject::invokeMethod(composer, "setQuote",
                                        Q_ARG(QString, QString::fromStdString(greeting)),
                                        Q_ARG(QString, QString::fromStdString(bob["userId"])),
                                        Q_ARG(QString, QStringLiteral("hello alice"))));
  QWidget* removeQuote = nullptr;
  ASSERT_TRUE(
      waitFor([&] { return (removeQuote = shownNamed(composer, QStringLiteral("取消引用"))); }));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-composer-quote"));
  ASSERT_TRUE(hands.click(removeQuote));
  ASSERT_TRUE(waitFor([&] { return !shownNamed(composer, QStringLiteral("取消引用")); }));

  // A file and a picture from the files dialog: the file waits in the strip, the picture goes
  // into the text.
  {
    QFile out(QString::fromStdString((root_.path() / "tides.pdf").string()));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("%PDF-1.4 tides");
    QImage photo(480, 320, QImage::Format_RGB32);
    photo.fill(QColor(0x64, 0xB5, 0xF6));
    ASSERT_TRUE(photo.save(QString::fromStdString((root_.path() / "pier.png").string()), "PNG"));
  }
  ASSERT_TRUE(hands.click(shownNamed(composer, QStringLiteral("文件"))));
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<QFileDialog*>(top); found && found->isVisible())
        dialog = found;
    }
    return dialog != nullptr;
  }));
  auto* names = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(names, nullptr);
  dialog->setDirectory(QString::fromStdString(root_.path().string()));
  names->setText(QStringLiteral("\"tides.pdf\" \"pier.png\""));
  QTest::keyClick(names, Qt::Key_Return);
  ASSERT_TRUE(waitFor(
      [&] { return shownNamed(window, QStringLiteral("待发送附件 tides.pdf")) != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return editor->toPlainText().contains(QChar(0xFFFC)); }))
      << editor->toPlainText().toStdString();
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-composer-staged"));

  // The emoji panel, opened afresh in each appearance: a pop-up of its own, kept guarded.
  for (const char* look : {"light", "dark"}) {
    ASSERT_TRUE(inAppearance(ui, look));
    const QPointer<QWidget> panel =
        openSettledPopup([&] { return hands.click(shownNamed(composer, QStringLiteral("表情"))); },
                         QStringLiteral("微笑"));
    ASSERT_TRUE(panel) << "the emoji panel did not stay open for its picture";
    ASSERT_NO_FATAL_FAILURE(shoot(panel, QStringLiteral("shots-composer-emoji-panel-") + look));
    ASSERT_NO_FATAL_FAILURE(
        shootScreen(window, QStringLiteral("shots-composer-emoji-open-") + look));
    if (panel) panel->close();
    ASSERT_TRUE(waitFor([&] { return !shownTopLevelNamed(QStringLiteral("微笑")); }));
  }
  ASSERT_TRUE(inAppearance(ui, "light"));

  // The record bar in the box's place while the microphone gives its two seconds; "取消" ends it.
  ASSERT_TRUE(hands.click(shownNamed(composer, QStringLiteral("录音"))));
  QWidget* bar = nullptr;
  ASSERT_TRUE(waitFor([&] {
    bar = shownNamed(composer, QStringLiteral("录音"));
    return bar && !qobject_cast<QAbstractButton*>(bar) && microphone->waiting.load() &&
           shownTexts(bar).find("00:01") != std::string::npos;
  }));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-composer-recording"));
  ASSERT_TRUE(hands.click(shownNamed(bar, QStringLiteral("取消"))));
  ASSERT_TRUE(waitFor([&] { return editor->isVisible(); }));

  // The message menu, opened afresh in each appearance.
  for (const char* look : {"light", "dark"}) {
    ASSERT_TRUE(inAppearance(ui, look));
    QWidget* menu = rightClick(hands, window, QStringLiteral("hello alice"));
    ASSERT_NE(menu, nullptr);
    shoot(window, QStringLiteral("shots-message-menu-") + look);
    ASSERT_TRUE(hands.key("Escape"));
    ASSERT_TRUE(waitFor([&] { return !shownNamed(window, QStringLiteral("菜单")); }));
  }
  ASSERT_TRUE(inAppearance(ui, "light"));

  // The reminder dialog.
  ASSERT_TRUE(pick(hands, window, QStringLiteral("the tide turns at six"), QStringLiteral("提醒")));
  QWidget* reminder = nullptr;
  ASSERT_TRUE(waitFor([&] { return (reminder = shownDialogTitled(QStringLiteral("提醒"))); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(reminder));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, reminder, "shots-reminder-dialog"));
  QTest::keyClick(reminder, Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !shownDialogTitled(QStringLiteral("提醒")); }));

  // The read-aloud bar, or (without a speech engine here) the banner that says why not; the
  // banner goes after a while, so the reading is begun afresh in each appearance.
  for (const char* look : {"light", "dark"}) {
    ASSERT_TRUE(inAppearance(ui, look));
    ASSERT_TRUE(pick(hands, window, QStringLiteral("hello alice"), QStringLiteral("连续朗读")));
    ASSERT_TRUE(waitFor([&] {
      return shownAndOpaque(window, QStringLiteral("正在朗读")) ||
             shownAndOpaque(window, QStringLiteral("朗读失败"));
    })) << ui::testing::accessibleNames(window).join('|').toStdString();
    ASSERT_NO_FATAL_FAILURE(shootScreen(window, QStringLiteral("shots-read-aloud-") + look));
  }
  ASSERT_TRUE(inAppearance(ui, "light"));

  // Selection mode with both of bob's messages, its toolbar, and the forward dialog.
  ASSERT_TRUE(pick(hands, window, QStringLiteral("hello alice"), QStringLiteral("多选")));
  ASSERT_TRUE(waitFor([&] { return shownNamed(window, QStringLiteral("已选择 1 条消息")); }));
  ASSERT_TRUE(hands.click(messageText(window, QStringLiteral("the tide turns at six"))));
  ASSERT_TRUE(waitFor([&] { return shownNamed(window, QStringLiteral("已选择 2 条消息")); }))
      << shownTexts(window);
  ASSERT_NE(shownNamed(window, QStringLiteral("多选操作")), nullptr);
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-selection"));
  ASSERT_TRUE(hands.click(shownNamed(window, QStringLiteral("转发"))));
  QWidget* forward = nullptr;
  ASSERT_TRUE(waitFor([&] { return (forward = shownTopLevelNamed(QStringLiteral("转发消息"))); }));
  forward = forward->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(forward));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, forward, "shots-forward-dialog"));
  QTest::keyClick(forward, Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !shownTopLevelNamed(QStringLiteral("转发消息")); }));

  // The chat opened afresh while dark, beside the one that was switched to dark while open.
  ASSERT_TRUE(inAppearance(ui, "dark"));
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("harbour group")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "welcome aboard") != nullptr; }));
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "hello alice") != nullptr; }));
  shoot(window, "shots-chat-opened-dark");
  ASSERT_TRUE(inAppearance(ui, "light"));

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
