// What every road through the real window shares: the fixture that starts an account's window
// on the real X server, and the ways a road finds and reads what the window shows. Each road
// lives in a window_road_<feature>_test.cpp of its own and is its own test at each scale.
//
// Pictures of each stage land in NORVALET_SCREENSHOT_DIR, else in the build folder's
// "screenshots/scale-<QT_SCALE_FACTOR>", for a person to look at; they are never compared.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "desktop/e2e_support.h"
#include "desktop/window_driver_test_util.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/accessibility_walk.h"

namespace norvalet::desktop::e2e {

// The user interface lives in its own library with its own copies of its classes: the test
// finds its parts by object and accessible names and reads them through Qt's own classes.
inline constexpr double kAtBottom = 32;  // the chat's "at the newest message" distance

inline QString screenshotDir() {
  QString dir = QString::fromLocal8Bit(qgetenv("NORVALET_SCREENSHOT_DIR"));
  if (dir.isEmpty()) {
    QString scale = QString::fromLocal8Bit(qgetenv("QT_SCALE_FACTOR"));
    if (scale.isEmpty()) scale = QStringLiteral("1");
    dir = QString::fromStdString(::norvalet::testsupport::BinaryDir()) +
          QStringLiteral("/screenshots/scale-") + scale;
  }
  QDir().mkpath(dir);
  return dir;
}

// Guarded: the events that settle the window may close a pop-up, which then is deleted.
inline void shoot(QPointer<QWidget> window, const QString& name) {
  ui::testing::settle();
  ASSERT_TRUE(window) << name.toStdString() << ": closed before its picture";
  const QPixmap picture = window->grab();
  ASSERT_FALSE(picture.isNull());
  const QString file = QDir(screenshotDir()).filePath(name + ".png");
  ASSERT_TRUE(picture.save(file)) << file.toStdString();
  // Flushed: should the test die later, its log still shows how far it came.
  std::cout << "screenshot " << file.toStdString() << " " << picture.width() << "x"
            << picture.height() << std::endl;
}

template <typename T>
inline T* waitNamed(QWidget* root, const QString& name) {
  T* found = nullptr;
  waitFor([&] {
    found = findNamed<T>(root, name);
    return found != nullptr;
  });
  return found;
}

// The conversation list's row whose accessible text begins with title, clicked.
inline bool openConversation(const WindowDriver& hands, QWidget* window, const QString& title) {
  auto* list = findNamed<QListView>(window, QStringLiteral("会话列表"));
  if (!list || !list->model()) return false;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    const QModelIndex index = list->model()->index(row, 0);
    if (index.data(Qt::AccessibleTextRole).toString().startsWith(title))
      return hands.click(list->viewport(), list->visualRect(index).center());
  }
  return false;
}

// A shown widget under root with this accessible name.
inline QWidget* shownNamed(QWidget* root, const QString& name) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (widget->isVisible() && widget->accessibleName() == name) return widget;
  }
  return nullptr;
}

// A shown top-level widget of this process with this accessible name (pop-ups and dialogs).
inline QWidget* shownTopLevelNamed(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (top->accessibleName() == name) return top;
    if (QWidget* inside = shownNamed(top, name)) return inside;
  }
  return nullptr;
}

// The window of the pop-up that `open` (a click) shows, found by the shown top-level widget
// `name` inside it, once it is exposed and the events have settled; opened again should it have
// closed, and null after three tries. A pop-up closes, and deletes itself, when the window
// system moves the focus or the activation, and under load such a late event can reach it in
// that settling (or in the settling before any later picture: keep it guarded).
template <typename Open>
inline QPointer<QWidget> openSettledPopup(Open open, const QString& name) {
  QPointer<QWidget> popup;
  for (int attempt = 0; attempt < 3 && !popup; ++attempt) {
    if (!open()) return nullptr;
    QWidget* inside = nullptr;
    if (!waitFor([&] { return (inside = shownTopLevelNamed(name)) != nullptr; })) return nullptr;
    popup = inside->window();
    waitFor(
        [&] { return !popup || (popup->windowHandle() && popup->windowHandle()->isExposed()); });
    ui::testing::settle();
  }
  return popup;
}

inline QWidget* shownChat(QWidget* root) {
  for (QWidget* chat : root->findChildren<QWidget*>(QStringLiteral("chat-view"))) {
    if (chat->isVisible()) return chat;
  }
  return nullptr;
}

// The message list of the shown chat, and its offset from the newest message.
inline QAbstractScrollArea* messageList(QWidget* root) {
  QWidget* chat = shownChat(root);
  return chat ? findNamed<QAbstractScrollArea>(chat, QStringLiteral("消息列表")) : nullptr;
}
inline double offsetOf(QAbstractScrollArea* list) {
  const QScrollBar* bar = list->verticalScrollBar();
  return bar->maximum() - bar->value();
}

// The text widget of the shown chat's message whose text is `body`.
inline QWidget* messageText(QWidget* root, const QString& body) {
  QWidget* chat = shownChat(root);
  if (!chat) return nullptr;
  for (QWidget* row : chat->findChildren<QWidget*>(QStringLiteral("message-row"))) {
    if (!row->isVisible()) continue;
    for (QWidget* part : row->findChildren<QWidget*>()) {
      if (part->accessibleName() == body && QLatin1String(part->metaObject()->className()) ==
                                                QLatin1String("norvalet::ui::MentionText")) {
        return part;
      }
    }
  }
  return nullptr;
}

// Whether the last line of the text is on screen and drawn: the text gets the height its lines
// take, that height lies inside its bubble and the message list's viewport, and the window's
// picture has ink in the last line's band.
inline ::testing::AssertionResult lastLineShown(QWidget* window, QWidget* text) {
  if (!text) return ::testing::AssertionFailure() << "no such message";
  const int needed = text->heightForWidth(text->width());
  if (text->height() < needed) {
    return ::testing::AssertionFailure()
           << "the text has " << text->height() << " of the " << needed << " it needs";
  }
  const QRect box(text->parentWidget()->mapTo(window, QPoint(0, 0)), text->parentWidget()->size());
  const QRect band(text->mapTo(window, QPoint(0, needed - 20)), QSize(text->width(), 20));
  if (!box.contains(band))
    return ::testing::AssertionFailure() << "the last line leaves the bubble";
  const QWidget* viewport = messageList(window)->viewport();
  const QRect shown(viewport->mapTo(window, QPoint(0, 0)), viewport->size());
  if (!shown.contains(band)) return ::testing::AssertionFailure() << "the last line is off screen";
  const QImage picture = window->grab().toImage();
  const qreal scale = picture.devicePixelRatio();
  const QRect device(band.topLeft() * scale, band.size() * scale);
  const QRgb paper = picture.pixel(QPoint(box.left() + 3, band.center().y()) * scale);
  int ink = 0;
  for (int y = device.top(); y <= device.bottom(); ++y) {
    for (int x = device.left(); x <= device.right(); ++x) {
      if (std::abs(qGray(picture.pixel(x, y)) - qGray(paper)) > 60) ++ink;
    }
  }
  if (ink < 10) return ::testing::AssertionFailure() << "no ink in the last line's band";
  return ::testing::AssertionSuccess();
}

// The shown message row of the shown chat whose accessible text holds `part`.
inline QWidget* rowSaying(QWidget* window, const QString& part) {
  QWidget* chat = shownChat(window);
  if (!chat) return nullptr;
  for (QWidget* row : chat->findChildren<QWidget*>(QStringLiteral("message-row"))) {
    if (row->isVisible() && row->accessibleName().contains(part)) return row;
  }
  return nullptr;
}

// True once the window's banner shows with its fade-in over (a picture taken sooner catches it
// half drawn).
inline bool bannerFadedIn(QWidget* window) {
  return waitFor([&] {
    QWidget* surface = window->findChild<QWidget*>(QStringLiteral("banner-surface"));
    auto* fade =
        surface ? qobject_cast<QGraphicsOpacityEffect*>(surface->parentWidget()->graphicsEffect())
                : nullptr;
    return surface && surface->isVisible() && (!fade || fade->opacity() > 0.99);
  });
}

// A top-level window of this process (a dialog) with this title, shown.
inline QWidget* shownDialogTitled(const QString& title) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == title) return top;
  }
  return nullptr;
}

// The "添加朋友" dialog opened from the contacts section, shown; null (and a failure) when it
// did not open.
inline QWidget* openAddFriend(const WindowDriver& hands, QWidget* window) {
  auto* contactsTab = waitNamed<QAbstractButton>(window, QStringLiteral("通讯录"));
  auto* add = contactsTab && hands.click(contactsTab)
                  ? waitNamed<QAbstractButton>(window, QStringLiteral("添加朋友"))
                  : nullptr;
  QWidget* dialog = nullptr;
  if (!add || !waitFor([&] { return add->isEnabled(); }) || !hands.click(add) ||
      !waitFor([&] { return (dialog = shownDialogTitled(QStringLiteral("添加朋友"))); }) ||
      !QTest::qWaitForWindowExposed(dialog)) {
    ADD_FAILURE() << "no 添加朋友 dialog: " << shownTexts(window);
    return nullptr;
  }
  return dialog;
}

// A friend added by user ID as a person adds one: the contacts section, "添加朋友", the ID
// typed into the dialog's field, Enter, and "完成" once the friend can be messaged.
inline void addFriendByUserId(const WindowDriver& hands, QWidget* window, const QString& userId) {
  QWidget* dialog = openAddFriend(hands, window);
  ASSERT_NE(dialog, nullptr);
  const WindowDriver dialogHands(dialog);
  auto* field = waitNamed<QLineEdit>(dialog, QStringLiteral("norvalet-user:1:…"));
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(dialogHands.click(field));
  ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
  ASSERT_TRUE(dialogHands.type(userId));
  ASSERT_TRUE(waitFor([&] { return field->text() == userId; }));
  ASSERT_TRUE(dialogHands.key("Return"));
  auto* done = waitNamed<QAbstractButton>(dialog, QStringLiteral("完成"));
  ASSERT_NE(done, nullptr) << shownTexts(dialog);
  ASSERT_TRUE(waitFor([&] { return findNamed<QAbstractButton>(dialog, "发消息") != nullptr; }));
  const QPointer<QWidget> open(dialog);
  ASSERT_TRUE(dialogHands.click(done));
  // The dialog is modal: until it has gone, the next click on the main window goes nowhere.
  ASSERT_TRUE(waitFor([&] { return open.isNull() || !open->isVisible(); })) << shownTexts(dialog);
}

// The shown top-level window that is not `except` and whose title is `title`.
inline QWidget* shownWindow(const QString& title, const QWidget* except = nullptr) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != except && top->isVisible() && top->windowTitle() == title) return top;
  }
  return nullptr;
}

inline QWidget* waitWindow(const QString& title, const QWidget* except = nullptr) {
  QWidget* found = nullptr;
  waitFor([&] {
    found = shownWindow(title, except);
    return found != nullptr;
  });
  return found;
}

// Ctrl+comma in the main window, as a person presses it once the window has the keyboard; the
// settings window once it is exposed.
inline QWidget* openSettingsWindow(const WindowDriver& hands, QWidget* window) {
  if (!hands.click(window, QPoint(window->width() * 3 / 4, window->height() / 2)) ||
      !hands.key("ctrl+comma")) {
    return nullptr;
  }
  QWidget* settings = waitWindow(QStringLiteral("设置"), window);
  return settings && QTest::qWaitForWindowExposed(settings) ? settings : nullptr;
}

// Clicks the button and answers the dialog of this title once it is shown and exposed; none when
// it does not come.
inline QWidget* dialogFrom(const WindowDriver& hands, QAbstractButton* button,
                           const QString& title) {
  if (!button || !hands.click(button)) return nullptr;
  QWidget* dialog = nullptr;
  if (!waitFor([&] { return (dialog = shownDialogTitled(title)); })) return nullptr;
  return QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
}

// The own picture's crop dialog as a person reaches it: the rail's avatar opens the card,
// "更换我的头像" the picker, the picture's path typed into it and Enter; the dialog once it is
// exposed, none when a step does not come.
inline QWidget* openAvatarCrop(const WindowDriver& hands, QWidget* window, const QString& picture) {
  auto* avatar = waitNamed<QAbstractButton>(window, QStringLiteral("个人信息"));
  if (!avatar || !hands.click(avatar)) return nullptr;
  if (!waitNamed<QAbstractButton>(window, QStringLiteral("更换我的头像"))) {
    ADD_FAILURE() << "no card: " << shownTexts(window);
    return nullptr;
  }
  QTest::qWait(300);  // the fade is over; the card has been rebuilt by then
  auto* change = waitNamed<QAbstractButton>(window, QStringLiteral("更换我的头像"));
  QWidget* picker = dialogFrom(hands, change, QStringLiteral("选择头像"));
  if (!picker) return nullptr;
  auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!name) return nullptr;
  const WindowDriver pickerHands(picker);
  if (!pickerHands.click(name) || !waitFor([&] { return name->hasFocus(); }) ||
      !pickerHands.type(picture) || !waitFor([&] { return name->text() == picture; }) ||
      !pickerHands.key("Return")) {
    ADD_FAILURE() << "the picker took no path: " << name->text().toStdString();
    return nullptr;
  }
  QWidget* crop = nullptr;
  if (!waitFor([&] { return (crop = shownDialogTitled(QStringLiteral("设置头像"))); })) {
    return nullptr;
  }
  return QTest::qWaitForWindowExposed(crop) ? crop : nullptr;
}

// "确定" of the crop dialog; true once the dialog has gone.
inline bool confirmAvatarCrop(QWidget* crop) {
  auto* confirm = findNamed<QAbstractButton>(crop, QStringLiteral("确定"));
  if (!confirm || !waitFor([&] { return confirm->isEnabled(); })) return false;
  return WindowDriver(crop).click(confirm) &&
         waitFor([&] { return shownDialogTitled(QStringLiteral("设置头像")) == nullptr; });
}

// The button of a search hit whose subtitle is this text, shown.
inline QAbstractButton* hitWithText(QWidget* root, const QString& text) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->accessibleDescription() == text) return button;
  }
  return nullptr;
}

// Writes a note through the favorites section's "写笔记" composer (the section is shown): types
// the body, checks that "保存" waits for it, saves, and waits for the note's card. With a shot
// name the composer is photographed and its tree checked.
inline void writeNote(QWidget* window, const WindowDriver& hands, const QString& body,
                      const char* shot = nullptr) {
  auto* note = waitNamed<QAbstractButton>(window, QStringLiteral("写笔记"));
  ASSERT_NE(note, nullptr) << shownTexts(window);
  ASSERT_TRUE(waitFor([&] { return note->isEnabled(); }));
  QWidget* composer = dialogFrom(hands, note, QStringLiteral("写笔记"));
  ASSERT_NE(composer, nullptr);
  WindowDriver composerHands(composer);
  auto* field = waitNamed<QPlainTextEdit>(composer, QStringLiteral("这一刻的想法…"));
  ASSERT_NE(field, nullptr);
  auto* save = findNamed<QAbstractButton>(composer, QStringLiteral("保存"));
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());
  ASSERT_TRUE(composerHands.click(field));
  ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
  ASSERT_TRUE(composerHands.type(body));
  ASSERT_TRUE(waitFor([&] { return field->toPlainText() == body; }));
  ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
  if (shot) {
    shoot(composer, QString::fromUtf8(shot));
    EXPECT_EQ(ui::testing::windowAccessibilityFaults(composer).join("; ").toStdString(), "")
        << "note composer";
  }
  ASSERT_TRUE(composerHands.click(save));
  ASSERT_TRUE(waitFor([&] { return shownDialogTitled(QStringLiteral("写笔记")) == nullptr; }));
  // An empty title takes the body's first line.
  ASSERT_NE(waitNamed<QAbstractButton>(window, QStringLiteral("打开收藏：") + body), nullptr)
      << shownTexts(window);
}

// The tag editor of the first shown card's tag button, these tags typed and saved; with a shot
// name the editor is photographed before the save.
inline void tagFavorite(QWidget* window, const WindowDriver& hands, const QString& tags,
                        const char* shot = nullptr) {
  auto* button = waitNamed<QAbstractButton>(window, QStringLiteral("编辑收藏标签"));
  QWidget* editor = dialogFrom(hands, button, QStringLiteral("编辑收藏标签"));
  ASSERT_NE(editor, nullptr);
  WindowDriver editorHands(editor);
  auto* field = waitNamed<QLineEdit>(editor, QStringLiteral("标签"));
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(editorHands.click(field));
  ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
  ASSERT_TRUE(editorHands.type(tags));
  ASSERT_TRUE(waitFor([&] { return field->text() == tags; })) << field->text().toStdString();
  if (shot) shoot(editor, QString::fromUtf8(shot));
  auto* save = findNamed<QAbstractButton>(editor, QStringLiteral("保存"));
  ASSERT_NE(save, nullptr);
  ASSERT_TRUE(editorHands.click(save));
  ASSERT_TRUE(
      waitFor([&] { return shownDialogTitled(QStringLiteral("编辑收藏标签")) == nullptr; }));
}

// A voice message's audio: three seconds of a tone, made with ffmpeg; true once written.
inline bool writeVoiceClip(const std::filesystem::path& path) {
  const std::string command =
      "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 -c:a aac '" +
      path.string() + "'";
  return std::system(command.c_str()) == 0;
}

class WindowRoad : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }
  // The interface of this account started and its window shown; none when either fails.
  QWidget* openWindow(Interface& ui, const char* account) {
    useAccountEnvironment(root_.path() / account, url_, ca_);
    if (!ui.start()) return nullptr;
    QWidget* window = ui.root();
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
  }
  // alice registered through the window's form and bob's core started, ready to write to her;
  // her user ID, empty (with the failure reported) when the form did not go through.
  std::string aliceMeetsBob(Interface& ui, QWidget* window) {
    if (!ui.registerThroughForm(QStringLiteral("alice"))) {
      ADD_FAILURE() << shownTexts(window);
      return {};
    }
    const std::string aliceId = ui.identity()["userId"];
    startPeer();
    return aliceId;
  }
};

}  // namespace norvalet::desktop::e2e
