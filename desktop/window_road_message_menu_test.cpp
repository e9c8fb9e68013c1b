// A message's menu as a person uses it in the real window: a right click on the message opens it
// at the pointer, rows are picked with the keys and with the pointer, and each choice is checked
// where it lands: the copy on the clipboard, the recall at the peer's core, the delete in the list,
// the quote in the composer's focus, the favourite in the favorites section.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QPointer>
#include <QTextEdit>
#include <cstdlib>

#include "desktop/preview/web_view_test_util.h"
#include "desktop/message_menu_road_test_util.h"
#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

// Stands in for the desktop's default program: it keeps what it was asked to open.
class KeptUrls : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url); }
};

// Whether anything of the window (a banner, a row) reads this text to accessibility.
bool reads(QWidget* window, const QString& text) {
  return ui::testing::accessibleNames(window).contains(text);
}

// The right click on the message's text; the menu once it is shown.
QWidget* rightClick(const WindowDriver& hands, QWidget* window, const QString& body) {
  QWidget* text = nullptr;
  if (!waitFor([&] { return (text = messageText(window, body)) != nullptr; })) return nullptr;
  if (!hands.moveTo(text) || !hands.xdotool({"click", "3"})) return nullptr;
  QWidget* menu = nullptr;
  waitFor([&] { return (menu = shownMenu(window)) != nullptr; });
  return menu;
}

// The peer's copy of its conversation with the user, newest included.
std::vector<Json> peerMessages(RpcPeer& peer, const std::string& convId) {
  const Json page = ok(peer, "chat.messages", Json{{"convId", convId}});
  const Json& rows = page.is_array() ? page : page.value("messages", Json::array());
  return std::vector<Json>(rows.begin(), rows.end());
}

class MessageMenuRoad : public WindowRoad {
 protected:
  // bob's conversation with alice, as his core names it.
  std::string bobsConversation(const std::string& aliceId) {
    return ok(*peer_, "conv.ensurePeer", Json{{"peerUserId", aliceId}}).value("convId", "");
  }
  // The window's chat with bob, opened with a click once the list shows it.
  bool openBob(const WindowDriver& hands, QWidget* window) {
    if (!waitFor([&] { return conversationRows(window).filter("bob").size() == 1; })) {
      ADD_FAILURE() << conversationRows(window).join(" | ").toStdString();
      return false;
    }
    return openConversation(hands, window, QStringLiteral("bob"));
  }
};

// The recall that comes too late: the window offers "撤回" for two minutes, the core refuses
// once its own window has passed, and the window says the core's reason, where it said the
// service was unavailable. The window's core runs with its recall window cut to a few seconds
// by its test switch, so the road need not wait out the two minutes; its answer to the window
// is the text it always gives.
class MessageMenuLateRoad : public MessageMenuRoad {
 protected:
  static constexpr int kWindowMs = 4000;
  void SetUp() override {
    MessageMenuRoad::SetUp();
    qputenv("NORVALET_TEST_RECALL_WINDOW_MS", QByteArray::number(kWindowMs));
  }
  void TearDown() override {
    qunsetenv("NORVALET_TEST_RECALL_WINDOW_MS");
    MessageMenuRoad::TearDown();
  }
};

TEST_F(MessageMenuLateRoad, ARecallPastItsWindowSaysSo) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const std::string aliceId = aliceMeetsBob(ui, window);
  ASSERT_FALSE(aliceId.empty());
  peerSends(aliceId, "hello alice");
  ASSERT_TRUE(openBob(hands, window));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "hello alice") != nullptr; }));
  auto* composer = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(hands.click(composer));
  ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));
  ASSERT_TRUE(hands.type("said too soon"));
  QElapsedTimer sent;
  sent.start();
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  // The core took the text as sent before bob had it: once its window has passed since then,
  // the recall is surely late, however long the way was.
  const qint64 late = sent.elapsed() + kWindowMs + 1000;
  ASSERT_TRUE(waitFor([&] { return sent.elapsed() >= late; }, int(late) + 5000));
  QWidget* menu = rightClick(hands, window, QStringLiteral("said too soon"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menuRows(menu).contains(QStringLiteral("撤回")))
      << menuRows(menu).join(' ').toStdString() << " at " << sent.elapsed() << " ms";
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("撤回")));
  ASSERT_TRUE(waitFor([&] { return reads(window, QStringLiteral("超过 120 秒的消息不能撤回")); }))
      << ui::testing::accessibleNames(window).join('|').toStdString();
  EXPECT_FALSE(reads(window, QStringLiteral("服务暂时不可用，请稍后重试。")));
  ASSERT_TRUE(bannerFadedIn(window));
  shoot(window, "error-late-recall");
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

TEST_F(MessageMenuRoad, CopyRecallDeleteQuoteAndFavouriteFromTheMenu) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const std::string aliceId = aliceMeetsBob(ui, window);
  ASSERT_FALSE(aliceId.empty());
  peerSends(aliceId, "hello alice");
  peerSends(aliceId, "delete me");
  const std::string peerConv = bobsConversation(aliceId);
  ASSERT_TRUE(openBob(hands, window));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "delete me") != nullptr; }))
      << shownTexts(window);

  // Alice answers from the composer; the answer reaches bob.
  auto* composer = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(hands.click(composer));
  ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));
  ASSERT_TRUE(hands.type("my own words"));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  ASSERT_TRUE(waitFor([&] { return messageText(window, "my own words") != nullptr; }));

  // Bob's message: its rows as the menu reads to accessibility.
  QWidget* menu = rightClick(hands, window, QStringLiteral("hello alice"));
  ASSERT_NE(menu, nullptr) << shownTexts(window);
  EXPECT_EQ(menuRows(menu).join(' ').toStdString(), "复制 连续朗读 转发… 收藏 提醒 多选 引用 删除");

  // "复制" with the keys: Down puts the focus on the first row, Return takes it.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  ASSERT_TRUE(hands.key("Down"));
  ASSERT_TRUE(waitFor([&] {
    QWidget* focused = QApplication::focusWidget();
    return focused && focused->accessibleName() == QStringLiteral("复制");
  }));
  shoot(window, "message-menu-incoming");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "the chat with its menu open";
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return shownMenu(window) == nullptr; }));
  ASSERT_TRUE(waitFor([&] {
    return QGuiApplication::clipboard()->text() == QStringLiteral("hello alice");
  })) << QGuiApplication::clipboard()->text().toStdString();
  ASSERT_TRUE(waitFor([&] { return reads(window, QStringLiteral("已复制")); }))
      << ui::testing::accessibleNames(window).join('|').toStdString();

  // The own message, fresh: "撤回" with the pointer; bob's copy reads as recalled.
  menu = rightClick(hands, window, QStringLiteral("my own words"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuRows(menu).join(' ').toStdString(),
            "复制 连续朗读 转发… 收藏 提醒 多选 引用 撤回 删除");
  shoot(window, "message-menu-own");
  std::string recalledId;
  for (const Json& row : peerMessages(*peer_, peerConv)) {
    if (row.value("body", "") == "my own words") recalledId = row.value("msgId", "");
  }
  ASSERT_FALSE(recalledId.empty());
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("撤回")));
  ASSERT_TRUE(waitFor([&] {
    return ui::testing::accessibleNames(window).join('|').contains(
        QStringLiteral("你撤回了一条消息"));
  })) << ui::testing::accessibleNames(window).join('|').toStdString();
  ASSERT_TRUE(waitFor([&] {
    for (const Json& row : peerMessages(*peer_, peerConv)) {
      if (row.value("msgId", "") == recalledId) return row.value("recalled", false);
    }
    return false;
  }));

  // "删除": the question, then "删除" in it; the row leaves the list.
  menu = rightClick(hands, window, QStringLiteral("delete me"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("删除")));
  QWidget* question = nullptr;
  ASSERT_TRUE(
      waitFor([&] { return (question = shownDialogTitled(QStringLiteral("删除这条消息？"))); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(question));
  shoot(question, "message-menu-delete-question");
  WindowDriver questionHands(question);
  QAbstractButton* remove = nullptr;
  for (QAbstractButton* button : question->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->text() == QStringLiteral("删除")) remove = button;
  }
  ASSERT_NE(remove, nullptr) << shownTexts(question);
  ASSERT_TRUE(questionHands.click(remove));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "delete me") == nullptr; }));
  EXPECT_NE(messageText(window, "hello alice"), nullptr);

  // "引用": the composer shows the pending quote and takes the focus for the answer; the
  // quote's cross takes it away again.
  menu = rightClick(hands, window, QStringLiteral("hello alice"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("引用")));
  ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));
  // The strip may go with its cross, so the cross is held weakly.
  QPointer<QAbstractButton> removeQuote =
      waitNamed<QAbstractButton>(window, QStringLiteral("取消引用"));
  ASSERT_NE(removeQuote, nullptr);
  ASSERT_TRUE(waitFor([&] { return removeQuote && removeQuote->isVisible(); }));
  shoot(window, "message-menu-quote");
  ASSERT_TRUE(hands.click(removeQuote));
  ASSERT_TRUE(waitFor([&] { return !removeQuote || !removeQuote->isVisible(); }));

  // "收藏": the favorites section then holds the message.
  menu = rightClick(hands, window, QStringLiteral("hello alice"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("收藏")));
  ASSERT_TRUE(waitFor([&] { return shownMenu(window) == nullptr; }));
  shoot(window, "message-menu-after");
  auto* favorites = waitNamed<QAbstractButton>(window, QStringLiteral("收藏"));
  ASSERT_NE(favorites, nullptr);
  ASSERT_TRUE(hands.click(favorites));
  // One card, which shows the message's text.
  ASSERT_TRUE(waitFor([&] {
    int cards = 0;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      if (button->isVisible() && button->accessibleName().startsWith(QStringLiteral("打开收藏：")))
        ++cards;
    }
    return cards == 1 && showsLabelText(window, QStringLiteral("hello alice"));
  })) << shownTexts(window);
  shoot(window, "message-menu-favourite");

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// The rows that open the pane's own parts: the forward dialog (the peer gets the message), the
// reminder dialog, reading aloud, and selection mode with its exports to mail and a folder.
TEST_F(MessageMenuRoad, ForwardRemindReadAloudAndSelectFromTheMenu) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const std::string aliceId = aliceMeetsBob(ui, window);
  ASSERT_FALSE(aliceId.empty());
  peerSends(aliceId, "hello alice");
  peerSends(aliceId, "second");
  const std::string peerConv = bobsConversation(aliceId);
  ASSERT_TRUE(openBob(hands, window));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "second") != nullptr; }));

  // "转发…": the dialog, bob picked, "发送"; bob receives his own words back from alice.
  QWidget* menu = rightClick(hands, window, QStringLiteral("hello alice"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("转发…")));
  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    dialog = shownDialogTitled(QStringLiteral("转发消息"));
    return dialog && QApplication::activeWindow() == dialog;
  }));
  WindowDriver dialogHands(dialog);
  QWidget* target = shownNamed(dialog, QStringLiteral("bob"));
  ASSERT_NE(target, nullptr) << shownTexts(dialog);
  // On the radio's circle: a radio button takes clicks only on its circle and its text.
  ASSERT_TRUE(dialogHands.click(target, QPoint(8, target->height() / 2)));
  QWidget* send = shownNamed(dialog, QStringLiteral("发送"));
  ASSERT_NE(send, nullptr);
  ASSERT_TRUE(waitFor([&] { return send->isEnabled(); }));
  ASSERT_TRUE(dialogHands.click(send));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  ASSERT_TRUE(waitFor([&] {
    for (const Json& row : peerMessages(*peer_, peerConv)) {
      if (!row.value("outgoing", true) && row.value("body", "") == "hello alice") return true;
    }
    return false;
  }));

  // "提醒": the dialog names the message; a preset schedules it and closes the dialog.
  menu = rightClick(hands, window, QStringLiteral("second"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("提醒")));
  QWidget* reminder = nullptr;
  ASSERT_TRUE(waitFor([&] {
    reminder = shownDialogTitled(QStringLiteral("提醒"));
    return reminder && QApplication::activeWindow() == reminder;
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(reminder));
  shoot(reminder, "message-menu-reminder");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(reminder).join("; ").toStdString(), "");
  QWidget* preset = shownNamed(reminder, QStringLiteral("30 分钟后"));
  ASSERT_NE(preset, nullptr) << ui::testing::accessibleNames(reminder).join('|').toStdString();
  ASSERT_TRUE(WindowDriver(reminder).click(preset));
  ASSERT_TRUE(waitFor([&] { return shownDialogTitled(QStringLiteral("提醒")) == nullptr; }));

  // "连续朗读": the bar reads, or (without a speech engine here) the banner says why not.
  menu = rightClick(hands, window, QStringLiteral("hello alice"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("连续朗读")));
  ASSERT_TRUE(waitFor([&] {
    const QString names = ui::testing::accessibleNames(window).join('|');
    return names.contains(QStringLiteral("正在朗读")) || names.contains(QStringLiteral("朗读失败"));
  })) << ui::testing::accessibleNames(window).join('|').toStdString();
  shoot(window, "message-menu-read-aloud");

  // "多选": selection mode begins with the message; Escape ends it.
  menu = rightClick(hands, window, QStringLiteral("second"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("多选")));
  ASSERT_TRUE(
      waitFor([&] { return shownNamed(window, QStringLiteral("已选择 1 条消息")) != nullptr; }));
  shoot(window, "message-menu-selecting");
  // A right click while selecting opens no menu.
  ASSERT_TRUE(hands.moveTo(messageText(window, QStringLiteral("hello alice"))));
  ASSERT_TRUE(hands.xdotool({"click", "3"}));
  ui::testing::settle();
  EXPECT_EQ(shownMenu(window), nullptr);
  ASSERT_TRUE(hands.key("Escape"));
  ASSERT_TRUE(
      waitFor([&] { return shownNamed(window, QStringLiteral("已选择 1 条消息")) == nullptr; }));

  // The selection's exports, begun from the menu: to mail (the text on the clipboard and the
  // mail program asked for a new mail), then into a folder typed into the folder dialog.
  KeptUrls mail;
  QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "open");
  const auto exportFromMenu = [&](const QString& choice) {
    QWidget* rowMenu = rightClick(hands, window, QStringLiteral("second"));
    ASSERT_NE(rowMenu, nullptr);
    ASSERT_TRUE(pick(hands, rowMenu, QStringLiteral("多选")));
    // The toolbar's "更多", not the rail's.
    QWidget* more = nullptr;
    ASSERT_TRUE(waitFor([&] {
      QWidget* toolbar = shownNamed(window, QStringLiteral("多选操作"));
      return toolbar && (more = shownNamed(toolbar, QStringLiteral("更多")));
    }));
    ASSERT_TRUE(hands.click(more));
    QWidget* exports = nullptr;
    ASSERT_TRUE(waitFor([&] {
      exports = shownMenu(window);
      return exports && menuRows(exports).contains(choice);
    })) << ui::testing::accessibleNames(window).join('|').toStdString();
    ASSERT_TRUE(pick(hands, exports, choice));
  };
  ASSERT_NO_FATAL_FAILURE(exportFromMenu(QStringLiteral("添加至邮件")));
  ASSERT_TRUE(waitFor([&] { return !mail.opened.empty(); }));
  EXPECT_EQ(mail.opened.front().scheme(), QStringLiteral("mailto"));
  EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("\nsecond")))
      << QGuiApplication::clipboard()->text().toStdString();
  QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

  ASSERT_NO_FATAL_FAILURE(exportFromMenu(QStringLiteral("保存到文件夹")));
  QFileDialog* folderDialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<QFileDialog*>(top); found && found->isVisible())
        folderDialog = found;
    }
    return folderDialog != nullptr && QApplication::activeWindow() == folderDialog;
  }));
  ASSERT_TRUE(
      waitFor([&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; }));
  const auto exported = root_.path() / "exported";
  std::filesystem::create_directories(exported);
  const QString folder = QString::fromStdString(exported.string());
  ASSERT_TRUE(hands.key("ctrl+a"));
  ASSERT_TRUE(hands.type(folder));
  ASSERT_TRUE(waitFor([&] {
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    return field && field->text() == folder;
  }));
  ASSERT_TRUE(hands.key("Return"));
  const QString record = QDir(folder).filePath(QStringLiteral("聊天记录.txt"));
  ASSERT_TRUE(waitFor([&] { return QFileInfo(record).size() > 0; }));
  QFile text(record);
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_EQ(text.readAll(), QByteArray("second"));

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// A picture, a file and a voice message from bob: the rows that reach their files (copy, edit,
// open, recognise, reveal, save) and transcription through the real recognition program.
TEST_F(MessageMenuRoad, PictureFileAndVoiceRowsReachTheirFiles) {
  KeptUrls opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const std::string aliceId = aliceMeetsBob(ui, window);
  ASSERT_FALSE(aliceId.empty());
  const auto files = root_.path() / "peer-files";
  std::filesystem::create_directories(files);
  QImage sunset(QSize(320, 240), QImage::Format_RGB32);
  sunset.fill(QColor(240, 140, 60));
  const std::string picture = (files / "sunset.png").string();
  ASSERT_TRUE(sunset.save(QString::fromStdString(picture)));
  const std::string report = (files / "report.txt").string();
  {
    QFile file(QString::fromStdString(report));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("quarterly numbers\n");
  }
  const std::filesystem::path voice = files / "hello.m4a";
  ASSERT_TRUE(writeVoiceClip(voice));
  const auto sent = [&](std::string_view method, Json params) {
    params["peerUserId"] = aliceId;
    ok(*peer_, method, params);
  };
  sent("attachment.sendVoice",
       Json{{"filePath", voice.string()}, {"durationMs", 3000}, {"waveform", "AAgQIEBggKDA4P8="}});
  sent("attachment.send", Json{{"filePath", report}, {"kind", "file"}});
  sent("attachment.send", Json{{"filePath", picture}, {"kind", "image"}});
  ASSERT_TRUE(openBob(hands, window));
  const QString kPicture = QStringLiteral("bob，图片，");
  const QString kReport = QStringLiteral("文件 report.txt");
  ASSERT_TRUE(waitFor([&] {
    return tileIn(window, kPicture, QStringLiteral("image-bubble")) &&
           tileIn(window, kReport, QStringLiteral("file-bubble")) &&
           tileIn(window, QStringLiteral("语音 3 秒"), QStringLiteral("voice-bubble"));
  })) << ui::testing::accessibleNames(window).join('|').toStdString();

  // The picture's rows.
  QWidget* menu = rightClickOn(hands, window, kPicture, QStringLiteral("image-bubble"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuRows(menu).join(' ').toStdString(),
            "复制 编辑 另存为… 用窗口打开 提取文字 转发… 收藏 提醒 多选 引用 删除");
  shoot(window, "message-menu-picture");
  // "复制": the picture itself on the clipboard, through the desktop's clipboard.
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("复制")));
  ASSERT_TRUE(
      waitFor([&] { return QGuiApplication::clipboard()->image().size() == QSize(320, 240); }));
  ASSERT_TRUE(waitFor([&] { return reads(window, QStringLiteral("已复制")); }));

  // The media page's condition for its loaded picture with the text panel shown or not.
  const auto ocrPanelShown = [](bool shown) {
    return QStringLiteral(
               "(function(){var p=document.getElementById('ocrPanel'),"
               "i=document.getElementById('image');return !!p&&!!i&&i.complete&&"
               "i.naturalWidth>0&&p.hidden===%1;})()")
        .arg(shown ? QStringLiteral("false") : QStringLiteral("true"));
  };
  // "提取文字": the media window on the picture, with its panel of recognised text open.
  menu = rightClickOn(hands, window, kPicture, QStringLiteral("image-bubble"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("提取文字")));
  QWebEngineView* media = nullptr;
  ASSERT_TRUE(
      waitFor([&] { return (media = shownWebView(QStringLiteral(" / "))) != nullptr; }, 60000))
      << ui::testing::accessibleNames(window).join('|').toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(media->window()));
  fitOnScreen(media->window());
  ASSERT_TRUE(waitForScript(media, ocrPanelShown(true)));
  EXPECT_EQ(findNamed<QWidget>(window, QStringLiteral("图片查看器")), nullptr);
  const auto closeMedia = [&] {
    ASSERT_TRUE(WindowDriver(media->window())
                    .click(media, elementCentre(media, QStringLiteral("#close"))));
    ASSERT_TRUE(waitFor([&] { return shownWebView(QStringLiteral(" / ")) == nullptr; }));
  };
  closeMedia();

  // "用窗口打开": the media window on the picture, its text panel closed.
  menu = rightClickOn(hands, window, kPicture, QStringLiteral("image-bubble"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("用窗口打开")));
  ASSERT_TRUE(
      waitFor([&] { return (media = shownWebView(QStringLiteral(" / "))) != nullptr; }, 60000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(media->window()));
  fitOnScreen(media->window());
  ASSERT_TRUE(waitForScript(media, ocrPanelShown(false)));
  closeMedia();
  ASSERT_TRUE(window->isVisible());

  // "编辑": the desktop's image editor; "完成" finishes it and the edited picture is copied.
  QGuiApplication::clipboard()->clear();
  menu = rightClickOn(hands, window, kPicture, QStringLiteral("image-bubble"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("编辑")));
  QWidget* editor = nullptr;
  ASSERT_TRUE(waitFor([&] {
    editor = shownDialogTitled(QStringLiteral("Norvalet 图片编辑"));
    return editor && QApplication::activeWindow() == editor;
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
  shoot(editor, "message-menu-edit-picture");
  QWidget* done = shownNamed(editor, QStringLiteral("完成"));
  ASSERT_NE(done, nullptr) << ui::testing::accessibleNames(editor).join('|').toStdString();
  ASSERT_TRUE(WindowDriver(editor).click(done));
  ASSERT_TRUE(waitFor([&] {
    return QGuiApplication::clipboard()->image().size() == QSize(320, 240);
  })) << ui::testing::accessibleNames(window).join('|').toStdString();
  ASSERT_TRUE(
      waitFor([&] { return shownDialogTitled(QStringLiteral("Norvalet 图片编辑")) == nullptr; }));

  // The file's rows; "在文件夹中显示" opens its folder (no file manager answers here).
  menu = rightClickOn(hands, window, kReport, QStringLiteral("file-bubble"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuRows(menu).join(' ').toStdString(),
            "复制 另存为… 编辑 在文件夹中显示 转发… 收藏 提醒 多选 引用 删除");
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("在文件夹中显示")));
  ASSERT_TRUE(waitFor([&] { return !opener.opened.empty(); }));
  EXPECT_TRUE(QFileInfo(opener.opened.back().toLocalFile()).isDir())
      << opener.opened.back().toString().toStdString();

  // "复制" of the file: a file list on the clipboard.
  QGuiApplication::clipboard()->clear();
  menu = rightClickOn(hands, window, kReport, QStringLiteral("file-bubble"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("复制")));
  ASSERT_TRUE(waitFor([&] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasUrls() && data->urls().value(0).toLocalFile().endsWith("report.txt");
  }));

  // "另存为…": the save dialog, a place typed, the copy made there.
  menu = rightClickOn(hands, window, kReport, QStringLiteral("file-bubble"));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("另存为…")));
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<QFileDialog*>(top); found && found->isVisible())
        dialog = found;
    }
    return dialog != nullptr && QApplication::activeWindow() == dialog;
  }));
  ASSERT_TRUE(
      waitFor([&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; }));
  const QString target = QString::fromStdString((root_.path() / "saved report.txt").string());
  auto* name = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_TRUE(hands.key("ctrl+a"));
  ASSERT_TRUE(hands.type(target));
  ASSERT_TRUE(waitFor([&] { return name->text() == target; }));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(target); }));
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("quarterly numbers\n"));

  // "转文字": the real recognition program, which cannot transcribe yet, says so in the card.
  menu = rightClickOn(hands, window, QStringLiteral("语音 3 秒"), QStringLiteral("voice-bubble"));
  ASSERT_NE(menu, nullptr);
  const QStringList voiceRows = menuRows(menu);
  EXPECT_TRUE(voiceRows.contains(QStringLiteral("转文字"))) << voiceRows.join(' ').toStdString();
  EXPECT_FALSE(voiceRows.contains(QStringLiteral("复制")));
  ASSERT_TRUE(pick(hands, menu, QStringLiteral("转文字")));
  ASSERT_TRUE(waitFor([&] {
    return ui::testing::accessibleNames(window).join('|').contains(
        QStringLiteral("识别组件不完整，请重新安装 Norvalet。"));
  })) << ui::testing::accessibleNames(window).join('|').toStdString();
  shoot(window, "message-menu-transcript");

  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e

#include "window_road_message_menu_test.moc"
