// The favorites section as a person reaches it in the real window: the rail's favorites entry,
// a note written through "写笔记", found by the search, its tags edited, and deleted.
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

// Adds nothing to WindowRoad; the separate type gives these tests a suite name of their own, since
// TEST_F names the suite after the fixture class. GoogleTest builds a fresh fixture for each test,
// so each one opens its own Interface and registers alice again, and can't count on a note left by
// another.
class FavoritesRoad : public WindowRoad {};

// The order of the steps matters: the empty pane can only be checked before the note is written,
// and the word typed into the search stays there while the tags are edited and the note is
// deleted.
TEST_F(FavoritesRoad, ANoteIsWrittenFoundTaggedAndDeleted) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);

  auto* section = waitNamed<QAbstractButton>(window, QStringLiteral("收藏"));
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(hands.click(section));
  auto* note = waitNamed<QAbstractButton>(window, QStringLiteral("写笔记"));
  ASSERT_NE(note, nullptr) << shownTexts(window);
  // Finding the button by name doesn't tell whether it is enabled, and Qt ignores clicks on a
  // disabled button, so that is waited for separately.
  ASSERT_TRUE(waitFor([&] { return note->isEnabled(); }));
  ASSERT_NE(waitNamed<QWidget>(window, QStringLiteral("暂无收藏")), nullptr) << shownTexts(window);
  shoot(window, "favorites-empty");
  // The faults are joined into one string and compared with an empty one, so a failure prints them
  // all. EXPECT lets the rest of the road run on.
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "favorites pane";

  // A fatal assertion inside a helper only returns from that helper. The wrapper turns it into a
  // stop here, before later steps look for a note that was never written.
  ASSERT_NO_FATAL_FAILURE(
      writeNote(window, hands, QStringLiteral("picnic list"), "favorites-note-composer"));
  // The card's accessible name carries the note's text. It serves twice: its presence proves the
  // search hit, and its absence later proves the deletion.
  const QString openName = QStringLiteral("打开收藏：picnic list");
  shoot(window, "favorites-with-note");

  // The search: typed at the sidebar's field, answered by the core.
  auto* search = waitNamed<QLineEdit>(window, QStringLiteral("搜索"));
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(hands.click(search));
  // Typed keys go to whatever has the focus, so typing must wait until the click has moved it into
  // the field.
  ASSERT_TRUE(waitFor([&] { return search->hasFocus(); }));
  ASSERT_TRUE(hands.type(QStringLiteral("picnic")));
  ASSERT_TRUE(waitFor([&] { return showsLabelText(window, QStringLiteral("1 项结果")); }))
      << shownTexts(window);
  ASSERT_NE(waitNamed<QAbstractButton>(window, openName), nullptr);
  shoot(window, "favorites-search");

  // The tags: the editor's field takes them; the card shows them.
  ASSERT_NO_FATAL_FAILURE(
      tagFavorite(window, hands, QStringLiteral("outdoor, food"), "favorites-tag-editor"));
  // The comma separates the tags on the way in: "outdoor, food" is expected back as "#outdoor
  // #food", each with its own sign and two spaces between them.
  ASSERT_TRUE(waitFor([&] { return showsLabelText(window, QStringLiteral("#outdoor  #food")); }))
      << shownTexts(window);
  shoot(window, "favorites-tagged");
  ASSERT_TRUE(ui.setPreference(QStringLiteral("appearance"), ui::ChannelValue("dark")));
  // An accepted preference doesn't mean the colours have changed yet. Waiting for the palette's
  // window colour to become #222222 keeps the next shot from showing the light look.
  ASSERT_TRUE(waitFor([&] {
    return QGuiApplication::palette().color(QPalette::Window) == QColor(0x22, 0x22, 0x22);
  }));
  shoot(window, "favorites-tagged-dark");
  ASSERT_TRUE(ui.setPreference(QStringLiteral("appearance"), ui::ChannelValue("light")));

  // Deleting: the confirmation's own button deletes, and the hit leaves the search too.
  auto* remove = waitNamed<QAbstractButton>(window, QStringLiteral("删除收藏：picnic list"));
  QWidget* confirm = dialogFrom(hands, remove, QStringLiteral("删除这条收藏？"));
  ASSERT_NE(confirm, nullptr);
  shoot(confirm, "favorites-delete-confirm");
  WindowDriver confirmHands(confirm);
  // Looked up inside the confirmation, not the main window, where the card's own delete button has
  // a similar name.
  auto* yes = findNamed<QAbstractButton>(confirm, QStringLiteral("删除收藏"));
  ASSERT_NE(yes, nullptr);
  ASSERT_TRUE(confirmHands.click(yes));
  ASSERT_TRUE(waitFor([&] { return findNamed<QAbstractButton>(window, openName) == nullptr; }))
      << shownTexts(window);
  // With "picnic" still in the field, the pane reports a search without results, not the "暂无收藏" it
  // showed at the start.
  ASSERT_NE(waitNamed<QWidget>(window, QStringLiteral("没有找到相关收藏")), nullptr)
      << shownTexts(window);
  shoot(window, "favorites-deleted");
  ASSERT_TRUE(ui.closeAndTearDown());
}

// The peer's message and alice's note share the word "lighthouse", so a single query has to bring
// up hits of both kinds.
TEST_F(FavoritesRoad, TheListSearchFindsAMessageAndAFavoriteAndOpensThem) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const std::string aliceId = ui.identity().value("userId", "");
  ASSERT_FALSE(aliceId.empty());
  startPeer();
  peerSends(aliceId, "meet at the lighthouse");
  // The row shows that the message has reached this window; searching earlier could run before
  // there was anything to find.
  ASSERT_TRUE(waitFor([&] { return !conversationRows(window).isEmpty(); })) << shownTexts(window);

  // A note saved first, so the search has a favorite to find as well.
  auto* section = waitNamed<QAbstractButton>(window, QStringLiteral("收藏"));
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(hands.click(section));
  ASSERT_NO_FATAL_FAILURE(writeNote(window, hands, QStringLiteral("lighthouse tickets")));

  // Back in the chats, the list's own search field.
  auto* chats = waitNamed<QAbstractButton>(window, QStringLiteral("聊天"));
  ASSERT_NE(chats, nullptr);
  ASSERT_TRUE(hands.click(chats));
  // This field's accessible name differs from the plain "搜索" of the favorites pane, which keeps
  // the two apart.
  auto* search = waitNamed<QLineEdit>(window, QStringLiteral("搜索会话、聊天记录、收藏与朋友圈"));
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(hands.click(search));
  ASSERT_TRUE(waitFor([&] { return search->hasFocus(); }));
  ASSERT_TRUE(hands.type(QStringLiteral("lighthouse")));
  // Filled in by the assignment inside the wait's condition: a null result keeps the wait going,
  // and the pointer that ends it is the one clicked below.
  QAbstractButton* messageHit = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return (messageHit = hitWithText(window, QStringLiteral("meet at the lighthouse")));
  })) << shownTexts(window);
  ASSERT_TRUE(waitFor([&] { return hitWithText(window, QStringLiteral("lighthouse tickets")); }));
  ASSERT_NE(findNamed<QWidget>(window, QStringLiteral("聊天记录")), nullptr);
  shoot(window, "list-search-hits");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "list search";

  // The message hit opens its conversation.
  ASSERT_TRUE(hands.click(messageHit));
  ASSERT_TRUE(waitFor([&] {
    return messageText(window, QStringLiteral("meet at the lighthouse")) != nullptr;
  })) << shownTexts(window);
  shoot(window, "list-search-opened");

  // The favorite hit opens the note's preview.
  QAbstractButton* favoriteHit = nullptr;
  // Looked up again instead of kept from the earlier wait, because opening the conversation in
  // between may have replaced the hit's widget.
  ASSERT_TRUE(waitFor([&] {
    return (favoriteHit = hitWithText(window, QStringLiteral("lighthouse tickets")));
  })) << shownTexts(window);
  ASSERT_TRUE(hands.click(favoriteHit));
  QWidget* preview = nullptr;
  ASSERT_TRUE(
      waitFor([&] { return (preview = shownDialogTitled(QStringLiteral("lighthouse tickets"))); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  shoot(preview, "favorite-preview");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(preview).join("; ").toStdString(), "")
      << "favorite preview";
  WindowDriver previewHands(preview);
  auto* close = findNamed<QAbstractButton>(preview, QStringLiteral("关闭"));
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(previewHands.click(close));
  // The dialog is searched for by title again; the preview pointer isn't touched, as closing may
  // have destroyed the widget.
  ASSERT_TRUE(
      waitFor([&] { return shownDialogTitled(QStringLiteral("lighthouse tickets")) == nullptr; }));
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

TEST_F(FavoritesRoad, AMemberTileOfTheChatInformationOpensTheContactCard) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const std::string aliceId = ui.identity().value("userId", "");
  startPeer();
  peerSends(aliceId, "hello from bob");
  auto* list = waitNamed<QListView>(window, QStringLiteral("会话列表"));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitFor([&] { return !conversationRows(window).isEmpty(); }));
  // Rows of a QListView are painted, not widgets, so the click needs a point. visualRect answers
  // in viewport coordinates, hence the viewport as target. Row 0 exists only because the wait
  // above saw a row.
  ASSERT_TRUE(hands.click(list->viewport(), list->visualRect(list->model()->index(0, 0)).center()));
  auto* info = waitNamed<QAbstractButton>(window, QStringLiteral("聊天信息"));
  ASSERT_NE(info, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(info));
  ASSERT_NE(waitNamed<QAbstractButton>(window, QStringLiteral("查看bob的资料")), nullptr)
      << ui::testing::accessibleNames(window).join(" | ").toStdString();
  QTest::qWait(400);  // the sheet has slid in; its tiles may have been rebuilt meanwhile
  auto* tile = waitNamed<QAbstractButton>(window, QStringLiteral("查看bob的资料"));
  ASSERT_NE(tile, nullptr);
  ASSERT_TRUE(hands.click(tile));
  auto* send = waitNamed<QAbstractButton>(window, QStringLiteral("发消息"));
  ASSERT_NE(send, nullptr) << shownTexts(window);
  ASSERT_NE(findNamed<QAbstractButton>(window, QStringLiteral("核对安全码")), nullptr);
  // Alice and bob share no group, so the count is 0. The same name marks the card as closed
  // further down.
  ASSERT_NE(findNamed<QAbstractButton>(window, QStringLiteral("共同群聊，0 个")), nullptr);
  shoot(window, "contact-card");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "contact card";
  // A click outside closes it.
  ASSERT_TRUE(hands.click(window, QPoint(window->width() / 2, window->height() - 30)));
  ASSERT_TRUE(waitFor([&] {
    return findNamed<QAbstractButton>(window, QStringLiteral("共同群聊，0 个")) == nullptr;
  }));
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// The cropped files' folders still in the private temporary root.
QStringList avatarCropFolders() {
  QString root = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
  // With XDG_RUNTIME_DIR unset or empty, the root is named after the user, such as
  // /tmp/norvalet-1000; with /run/user/1000 it is /run/user/1000/norvalet.
  root = root.isEmpty()
             ? QDir::tempPath() + QStringLiteral("/norvalet-") + QString::number(::getuid())
             : root + QStringLiteral("/norvalet");
  // A root that doesn't exist yields an empty list, and QDir sorts by name by default, so two
  // calls can be compared directly.
  return QDir(root).entryList({QStringLiteral("norvalet-avatar-*")}, QDir::Dirs);
}

TEST_F(FavoritesRoad, TheAvatarIsCroppedInTheDialogAndPublished) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const QString picture = QString::fromStdString((root_.path() / "portrait.png").string());
  QImage source(1200, 800, QImage::Format_RGB32);
  // A new QImage has uninitialised pixels, so it is filled before it is saved.
  source.fill(QColor(0x30, 0x80, 0xC0));
  ASSERT_TRUE(source.save(picture, "PNG"));
  // Taken before the dialog opens, so folders already lying in the root count on both sides of the
  // later comparison.
  const QStringList before = avatarCropFolders();

  QWidget* crop = openAvatarCrop(hands, window, picture);
  ASSERT_NE(crop, nullptr) << shownTexts(window);
  WindowDriver cropHands(crop);
  auto* preview = waitNamed<QWidget>(crop, QStringLiteral("裁剪预览"));
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(cropHands.wheel(preview, 2, true));  // zoom in about the pointer
  shoot(crop, "crop-avatar");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(crop).join("; ").toStdString(), "")
      << "crop dialog";
  ASSERT_TRUE(confirmAvatarCrop(crop));
  // Published: the core has taken the file and its private folder is gone again.
  ASSERT_TRUE(waitFor([&] { return avatarCropFolders() == before; }, 30000))
      << avatarCropFolders().join(" ").toStdString();
  shoot(window, "crop-avatar-published");
  ASSERT_TRUE(ui.closeAndTearDown());
}

}  // namespace
}  // namespace norvalet::desktop::e2e
