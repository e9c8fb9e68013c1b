// Pictures of the favorites, moments and profile screens for a person to look at, never compared:
// a friend's posts with grids of one to nine pictures, a link card and a video poster, the
// composer holding nine pictures with its audience dialog and friend picker, the activity pop-over, the favorites
// pane with a note, the profile card, the conversation list's search results and a friend's
// contact card, light and dark.
// They land beside the window roads' pictures (screenshots/scale-<factor>).
#include <QDesktopServices>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QScrollArea>

#include "desktop/appearance_shots_test_util.h"
#include "desktop/moments_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

class MomentsScreens : public FriendRoad {
 protected:
  // A picture file of one colour in the test's folder.
  QString picture(const QString& name, QColor colour, QSize size = {400, 300}) {
    const QString path = QString::fromStdString((root_.path() / name.toStdString()).string());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
};

QFileDialog* shownFileDialog() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

TEST_F(MomentsScreens, FeedComposerFavoritesAndProfileLightAndDark) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  if (befriendPeer(ui, hands, window).isEmpty()) return;

  // Bob's posts: a video poster, a link card, then grids of one to nine pictures (newest last).
  const QColor colours[] = {
      QColor(0xE5, 0x73, 0x73), QColor(0x64, 0xB5, 0xF6), QColor(0x81, 0xC7, 0x84),
      QColor(0xFF, 0xD5, 0x4F), QColor(0xBA, 0x68, 0xC8), QColor(0x4D, 0xB6, 0xAC),
      QColor(0xFF, 0x8A, 0x65), QColor(0x90, 0xA4, 0xAE), QColor(0xA1, 0x88, 0x7F)};
  const std::filesystem::path clip = writeClip(root_.path(), 2048, '\x17');
  ok(*peer_, "moment.publish",
     Json{{"text", "The harbour at dusk"},
          {"videoPath", clip.string()},
          {"videoPosterPath", picture("poster.png", colours[5], {640, 360}).toStdString()}});
  ok(*peer_, "moment.publish",
     Json{{"text", "Worth a read"},
          {"linkURL", "https://example.org/tides"},
          {"linkTitle", "How the tides work"},
          {"linkSummary", "Sun, moon and the shape of the coast."}});
  for (int count = 1; count <= 9; ++count) {
    Json paths = Json::array();
    for (int i = 0; i < count; ++i) {
      paths.push_back(
          picture(QStringLiteral("grid-%1-%2.png").arg(count).arg(i), colours[(count + i) % 9])
              .toStdString());
    }
    ok(*peer_, "moment.publish",
       Json{{"text", QStringLiteral("%1 张图片").arg(count).toStdString()}, {"imagePaths", paths}});
  }

  // The discover page, then the feed refreshed until bob's posts are in.
  auto* entry = momentsEntry(hands, window);
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  ASSERT_TRUE(waitFor(
      [&] {
        if (!showsLabelText(window, QStringLiteral("The harbour at dusk"))) hands.click(entry);
        return waitFor(
            [&] { return showsLabelText(window, QStringLiteral("The harbour at dusk")); }, 3000);
      },
      60000))
      << shownTexts(window);
  auto* feed = findNamed<QScrollArea>(window, QStringLiteral("朋友圈"));
  ASSERT_NE(feed, nullptr);
  // Every picture near the viewport is fetched before the picture is taken.
  const auto fetched = [&] {
    for (QAbstractButton* tile : feed->findChildren<QAbstractButton*>()) {
      if (tile->isVisible() && tile->visibleRegion().isEmpty()) continue;
      if (tile->isVisible() && tile->accessibleName().startsWith(QStringLiteral("第 "))) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(waitFor(fetched, 60000));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-feed-top"));
  // Down the feed a viewport at a time: the larger grids, the link card and the video poster.
  for (int page = 1; page <= 4; ++page) {
    QScrollBar* bar = feed->verticalScrollBar();
    bar->setValue(std::min(bar->maximum(), bar->value() + feed->viewport()->height() * 9 / 10));
    ASSERT_TRUE(waitFor(fetched, 60000)) << "page " << page;
    ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, QStringLiteral("shots-feed-%1").arg(page)));
  }
  bool sawLink = false, sawPoster = false;
  for (QAbstractButton* button : feed->findChildren<QAbstractButton*>()) {
    sawLink |= button->accessibleName() == QStringLiteral("How the tides work");
    sawPoster |= button->accessibleName() == QStringLiteral("播放视频");
  }
  EXPECT_TRUE(sawLink);
  EXPECT_TRUE(sawPoster);
  feed->verticalScrollBar()->setValue(0);

  // The composer with nine pictures, and its audience dialog.
  auto* compose = waitNamed<QAbstractButton>(window, QStringLiteral("发朋友圈"));
  ASSERT_NE(compose, nullptr);
  QStringList nine;
  for (int i = 0; i < 9; ++i) {
    picture(QStringLiteral("mine-%1.png").arg(i), colours[i]);
    nine << QStringLiteral("\"mine-%1.png\"").arg(i);
  }
  QTest::mouseClick(compose, Qt::LeftButton);
  QFileDialog* picker = nullptr;
  ASSERT_TRUE(waitFor([&] { return (picker = shownFileDialog()); }));
  auto* names = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(names, nullptr);
  // Several files are named in the dialog's folder, each in quotes.
  picker->setDirectory(QString::fromStdString(root_.path().string()));
  names->setText(nine.join(' '));
  QTest::keyClick(names, Qt::Key_Return);
  QWidget* composer = nullptr;
  ASSERT_TRUE(waitFor([&] { return (composer = shownTopLevel(QStringLiteral("发朋友圈"))); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(composer));
  auto* text = composer->findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  QTest::keyClicks(text, QStringLiteral("Nine colours for bob"));
  ASSERT_TRUE(waitFor([&] {
    int removers = 0;
    for (QAbstractButton* button : composer->findChildren<QAbstractButton*>()) {
      removers += button->isVisible() && button->accessibleName() == QStringLiteral("移除图片");
    }
    return removers == 9;
  })) << "the nine pictures are in the grid";
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, composer, "shots-compose-nine"));
  auto* audience = findNamed<QAbstractButton>(composer, QStringLiteral("谁可以看"));
  ASSERT_NE(audience, nullptr);
  QTest::mouseClick(audience, Qt::LeftButton);
  QWidget* audienceDialog = nullptr;
  ASSERT_TRUE(waitFor([&] {
    QWidget* shown = shownTopLevel(QStringLiteral("谁可以看"));
    audienceDialog = shown && shown != composer ? shown : nullptr;
    return audienceDialog != nullptr;
  })) << ui::testing::accessibleNames(composer).join(" | ").toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(audienceDialog));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, audienceDialog, "shots-audience"));
  // "谁可以看" opens the friend picker: bob ticked on the left shows on the right.
  auto* include = findNamed<QAbstractButton>(audienceDialog, QStringLiteral("谁可以看"));
  ASSERT_NE(include, nullptr);
  // A radio button takes a click on its mark and its words, at its start.
  QTest::mouseClick(include, Qt::LeftButton, {}, QPoint(8, include->height() / 2));
  QWidget* friends = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top != composer && top != audienceDialog &&
          top->windowTitle() == QStringLiteral("谁可以看")) {
        friends = top;
      }
    }
    return friends != nullptr;
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(friends));
  auto* bob = waitNamed<QAbstractButton>(friends, QStringLiteral("bob"));
  ASSERT_NE(bob, nullptr) << ui::testing::accessibleNames(friends).join(" | ").toStdString();
  QTest::mouseClick(bob, Qt::LeftButton);
  ASSERT_NE(waitNamed<QAbstractButton>(friends, QStringLiteral("移除bob")), nullptr);
  EXPECT_EQ(friends->size(), QSize(720, 520));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, friends, "shots-audience-friends"));
  auto* cancelFriends = findNamed<QAbstractButton>(friends, QStringLiteral("取消"));
  ASSERT_NE(cancelFriends, nullptr);
  QTest::mouseClick(cancelFriends, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !friends->isVisible(); }));
  QTest::keyClick(audienceDialog, Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !audienceDialog->isVisible(); }));
  auto* publish = findNamed<QAbstractButton>(composer, QStringLiteral("发表"));
  ASSERT_NE(publish, nullptr);
  QTest::mouseClick(publish, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return shownTopLevel(QStringLiteral("发朋友圈")) == nullptr; }, 60000));

  // Bob likes and answers it; the bell's pop-over lists both.
  std::string postId;
  ASSERT_TRUE(waitFor(
      [&] {
        ok(*peer_, "moment.refresh", Json{{"limit", 50}});
        for (const Json& row :
             ok(*peer_, "moment.timeline", Json{{"limit", 20}}).value("posts", Json::array())) {
          if (row.value("text", "") == "Nine colours for bob") postId = row.value("postId", "");
        }
        return !postId.empty();
      },
      60000));
  ok(*peer_, "moment.setLike", Json{{"postId", postId}, {"liked", true}});
  ok(*peer_, "moment.comment", Json{{"postId", postId}, {"text", "Lovely colours"}});
  ASSERT_TRUE(
      waitFor([&] { return findNamed<QWidget>(window, "有未读互动消息") != nullptr; }, 60000));
  auto* bell = findNamed<QAbstractButton>(window, QStringLiteral("全部互动消息"));
  ASSERT_NE(bell, nullptr);
  // The pop-over is opened afresh in each appearance: a change of the palette closes it.
  for (const char* look : {"light", "dark"}) {
    ASSERT_TRUE(inAppearance(ui, look));
    QTest::mouseClick(bell, Qt::LeftButton);
    QWidget* popover = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
          popover = shownTopLevel(QStringLiteral("全部互动消息"));
          if (!popover) return false;
          for (const QString& name : ui::testing::accessibleNames(popover)) {
            if (name.endsWith(QStringLiteral("Lovely colours"))) return true;
          }
          return false;
        },
        60000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    shoot(popover, QStringLiteral("shots-activity-popover-") + look);
    popover->close();
    ASSERT_TRUE(waitFor([&] { return shownTopLevel(QStringLiteral("全部互动消息")) == nullptr; }));
  }
  ASSERT_TRUE(inAppearance(ui, "light"));

  // The favorites pane with a note and its preview.
  auto* favorites = waitNamed<QAbstractButton>(window, QStringLiteral("收藏"));
  ASSERT_NE(favorites, nullptr);
  QTest::mouseClick(favorites, Qt::LeftButton);
  auto* note = waitNamed<QAbstractButton>(window, QStringLiteral("写笔记"));
  ASSERT_NE(note, nullptr);
  ASSERT_TRUE(waitFor([&] { return note->isEnabled(); }));
  QTest::mouseClick(note, Qt::LeftButton);
  QWidget* noteComposer = nullptr;
  ASSERT_TRUE(
      waitFor([&] { return (noteComposer = shownDialogTitled(QStringLiteral("写笔记"))); }));
  auto* noteField = waitNamed<QPlainTextEdit>(noteComposer, QStringLiteral("这一刻的想法…"));
  ASSERT_NE(noteField, nullptr);
  QTest::keyClicks(noteField, QStringLiteral("Tide tables for the weekend, high water at 06:40"));
  auto* save = findNamed<QAbstractButton>(noteComposer, QStringLiteral("保存"));
  ASSERT_NE(save, nullptr);
  ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return shownDialogTitled(QStringLiteral("写笔记")) == nullptr; }));
  // The note's card, and a click on it for its preview.
  const QString noteText = QStringLiteral("Tide tables for the weekend, high water at 06:40");
  auto* card = waitNamed<QAbstractButton>(window, QStringLiteral("打开收藏：") + noteText);
  ASSERT_NE(card, nullptr) << shownTexts(window);
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-favorites-list"));
  // The preview is opened afresh in each appearance, as a person opens it; and opened light,
  // then switched to dark while it is open.
  struct PreviewShot {
    const char* opened;
    const char* shown;
    const char* name;
  };
  for (const PreviewShot& shot :
       {PreviewShot{"light", "light", "shots-favorite-preview-light"},
        PreviewShot{"dark", "dark", "shots-favorite-preview-dark"},
        PreviewShot{"light", "dark", "shots-favorite-preview-switched-dark"}}) {
    ASSERT_TRUE(inAppearance(ui, shot.opened));
    card = waitNamed<QAbstractButton>(window, QStringLiteral("打开收藏：") + noteText);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(hands.click(card));
    QWidget* preview = nullptr;
    ASSERT_TRUE(waitFor([&] { return (preview = shownDialogTitled(noteText)); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
    ASSERT_TRUE(inAppearance(ui, shot.shown));
    shoot(preview, QString::fromUtf8(shot.name));
    auto* closePreview = findNamed<QAbstractButton>(preview, QStringLiteral("关闭"));
    ASSERT_NE(closePreview, nullptr);
    QTest::mouseClick(closePreview, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shownDialogTitled(noteText) == nullptr; }));
  }
  ASSERT_TRUE(inAppearance(ui, "light"));

  // The own profile card.
  auto* avatar = waitNamed<QAbstractButton>(window, QStringLiteral("个人信息"));
  ASSERT_NE(avatar, nullptr);
  QTest::mouseClick(avatar, Qt::LeftButton);
  ASSERT_NE(waitNamed<QAbstractButton>(window, QStringLiteral("个人资料更多操作")), nullptr);
  QTest::qWait(300);  // the fade is over
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-profile-panel"));
  // A click outside closes it.
  ASSERT_TRUE(hands.click(window, QPoint(window->width() - 40, window->height() - 40)));
  ASSERT_TRUE(waitFor([&] {
    return findNamed<QAbstractButton>(window, QStringLiteral("个人资料更多操作")) == nullptr;
  }));

  // The conversation list's search over a chat line, the note and bob's link card.
  const std::string aliceId = ui.identity().value("userId", "");
  peerSends(aliceId, "The tide tables look right");
  auto* chats = waitNamed<QAbstractButton>(window, QStringLiteral("聊天"));
  ASSERT_NE(chats, nullptr);
  ASSERT_TRUE(hands.click(chats));
  ASSERT_TRUE(waitFor([&] {
    return !conversationRows(window).filter(QStringLiteral("bob")).isEmpty();
  })) << conversationRows(window).join(" | ").toStdString();
  auto* search = waitNamed<QLineEdit>(window, QStringLiteral("搜索会话、聊天记录、收藏与朋友圈"));
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(hands.click(search));
  ASSERT_TRUE(waitFor([&] { return search->hasFocus(); }));
  ASSERT_TRUE(hands.type("tide"));
  ASSERT_TRUE(waitFor([&] {
    return showsLabelText(window, QStringLiteral("聊天记录")) &&
           showsLabelText(window, QStringLiteral("收藏"));
  })) << shownTexts(window);
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-search-results"));
  search->clear();
  ASSERT_TRUE(waitFor([&] { return !showsLabelText(window, QStringLiteral("聊天记录")); }));

  // bob's contact card, from his picture in the chat's information panel.
  auto* list = findNamed<QListView>(window, QStringLiteral("会话列表"));
  ASSERT_TRUE(list && list->model());
  QModelIndex bobRow;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    const QModelIndex index = list->model()->index(row, 0);
    if (index.data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("bob")))
      bobRow = index;
  }
  ASSERT_TRUE(bobRow.isValid());
  ASSERT_TRUE(hands.click(list->viewport(), list->visualRect(bobRow).center()));
  ASSERT_TRUE(
      waitFor([&] { return messageText(window, "The tide tables look right") != nullptr; }));
  auto* info = waitNamed<QAbstractButton>(window, QStringLiteral("聊天信息"));
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(hands.click(info));
  auto* bobPicture = waitNamed<QAbstractButton>(window, QStringLiteral("查看bob的资料"));
  ASSERT_NE(bobPicture, nullptr) << shownTexts(window);
  // The panel slides in, and is built again when what it shows changes: a click that lands
  // while it moves is tried again, on the picture found afresh.
  const auto cardShown = [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && findNamed<QWidget>(top, QStringLiteral("资料卡"))) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor(
      [&] {
        bobPicture = findNamed<QAbstractButton>(window, QStringLiteral("查看bob的资料"));
        if (!cardShown() && bobPicture) hands.click(bobPicture);
        return waitFor(cardShown, 2000);
      },
      20000))
      << ui::testing::accessibleNames(window).join(" | ").toStdString();
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "shots-contact-card"));
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
