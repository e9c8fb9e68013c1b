// The moments as a person reaches them in the real window: the rail's discover section, the
// "朋友圈" entry, a post written through the composer (a picture picked in the open dialog and a
// line of text), then a like and a comment on it through the post's action bar; the cover
// replaced through the crop dialog, expanded and collapsed.
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolTip>

#include "desktop/appearance_shots_test_util.h"
#include "desktop/moments_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

class MomentsRoad : public FriendRoad {};

const QString kSmile = QString::fromUtf8("\U0001F642");

// Stands in for the desktop's default program: it keeps what it was asked to open.
class VideoOpener : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url); }
};

// The label that shows exactly this text, shown.
QLabel* labelShowing(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == text) return label;
  }
  return nullptr;
}

// Turns the wheel over the feed until the whole control shows and answers it, found afresh each
// time (a reloaded post rebuilds its cell's controls); none when it never shows.
QWidget* wheelIntoView(const WindowDriver& hands, QWidget* feed,
                       const std::function<QWidget*()>& find) {
  const auto shows = [&find] {
    QWidget* control = find();
    return control && control->visibleRegion().boundingRect().height() == control->height();
  };
  for (int turn = 0; turn < 10 && !shows(); ++turn) {
    if (!hands.wheel(feed, 2, false)) return nullptr;
    waitFor(shows, 500);
  }
  return shows() ? find() : nullptr;
}

// The shown control of the post that shows this text, by its accessible name.
QWidget* postControl(QWidget* window, const QString& postText, const QString& name) {
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == postText) {
      return findNamed<QAbstractButton>(label->parentWidget(), name);
    }
  }
  return nullptr;
}

// The shown emoji pop-up that `button` opens: "微笑" clicked in it; false when any step fails.
bool pickSmile(const WindowDriver& hands, QAbstractButton* button) {
  if (!button || !hands.click(button)) return false;
  QWidget* popup = nullptr;
  if (!waitFor([&] { return (popup = QApplication::activePopupWidget()) && popup->isVisible(); }))
    return false;
  if (!QTest::qWaitForWindowExposed(popup)) return false;
  auto* smile = waitNamed<QAbstractButton>(popup, QStringLiteral("微笑"));
  if (!smile || smile->text() != kSmile) return false;
  WindowDriver popupHands(popup);
  return popupHands.click(smile) &&
         waitFor([] { return QApplication::activePopupWidget() == nullptr; });
}

// "发朋友圈" opens the picture picker first: the file's path is typed into it; then the composer
// takes a line of text (and, asked for, the smile from its emoji button) and "发表" publishes.
void publishThroughComposer(const WindowDriver& hands, QAbstractButton* compose,
                            const std::filesystem::path& picture, const QString& line,
                            bool withSmile = false) {
  ASSERT_TRUE(hands.click(compose));
  QFileDialog* picker = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
        picker = dialog;
      }
    }
    return picker != nullptr;
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
  WindowDriver pickerHands(picker);
  auto* fileName = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(fileName, nullptr);
  ASSERT_TRUE(pickerHands.click(fileName));
  ASSERT_TRUE(pickerHands.type(QString::fromStdString(picture.string())));
  ASSERT_TRUE(waitFor([&] { return fileName->text().endsWith(".png"); }));
  ASSERT_TRUE(pickerHands.key("Return"));

  QWidget* composer = nullptr;
  ASSERT_TRUE(waitFor([&] { return (composer = shownTopLevel(QStringLiteral("发朋友圈"))); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(composer));
  WindowDriver composerHands(composer);
  auto* text = composer->findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(composerHands.click(text));
  ASSERT_TRUE(composerHands.type(line));
  ASSERT_TRUE(waitFor([&] { return text->toPlainText() == line; }));
  if (withSmile) {
    ASSERT_TRUE(pickSmile(composerHands, findNamed<QAbstractButton>(composer, "表情")));
    ASSERT_TRUE(waitFor([&] { return text->toPlainText() == line + kSmile; }))
        << text->toPlainText().toStdString();
  }
  ASSERT_NE(findNamed<QAbstractButton>(composer, QStringLiteral("移除图片")), nullptr)
      << "the picked picture is in the grid";
  shoot(composer, "moments-compose");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(composer).join("; ").toStdString(), "")
      << "compose dialog";
  auto* publish = findNamed<QAbstractButton>(composer, QStringLiteral("发表"));
  ASSERT_NE(publish, nullptr);
  ASSERT_TRUE(composerHands.click(publish));
  ASSERT_TRUE(waitFor([&] { return shownTopLevel(QStringLiteral("发朋友圈")) == nullptr; }, 60000));
}

// An orange test picture in the test's folder.
std::filesystem::path writePicture(const std::filesystem::path& folder) {
  const std::filesystem::path picture = folder / "sunrise.png";
  QImage sunrise(320, 200, QImage::Format_RGB32);
  sunrise.fill(QColor(0xF0, 0x9A, 0x3E));
  EXPECT_TRUE(sunrise.save(QString::fromStdString(picture.string())));
  return picture;
}

bool hasNameEnding(QWidget* root, const QString& end) {
  for (const QString& name : ui::testing::accessibleNames(root)) {
    if (name.endsWith(end)) return true;
  }
  return false;
}


// The picture file typed into the open dialog titled `title` that `button` opens, then Enter.
void pickThroughDialog(const WindowDriver& hands, QAbstractButton* button, const QString& title,
                       const QString& path) {
  ASSERT_TRUE(hands.click(button));
  QWidget* picker = nullptr;
  ASSERT_TRUE(waitFor([&] { return (picker = shownDialogTitled(title)); })) << title.toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
  auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  WindowDriver pickerHands(picker);
  ASSERT_TRUE(pickerHands.click(name));
  ASSERT_TRUE(waitFor([&] { return name->hasFocus(); }));
  ASSERT_TRUE(pickerHands.type(path));
  ASSERT_TRUE(waitFor([&] { return name->text() == path; })) << name->text().toStdString();
  ASSERT_TRUE(pickerHands.key("Return"));
}

// The cover crop dialog framed with the wheel and confirmed with "完成"; with a shot name it is
// photographed and its tree checked.
void cropCover(const char* shot) {
  QWidget* crop = nullptr;
  ASSERT_TRUE(waitFor([&] { return (crop = shownDialogTitled(QStringLiteral("设置朋友圈封面"))); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(crop));
  WindowDriver cropHands(crop);
  auto* preview = waitNamed<QWidget>(crop, QStringLiteral("裁剪预览"));
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(cropHands.wheel(preview, 1, true));
  auto* done = findNamed<QAbstractButton>(crop, QStringLiteral("完成"));
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(waitFor([&] { return done->isEnabled(); }));
  if (shot) {
    shoot(crop, QString::fromUtf8(shot));
    EXPECT_EQ(ui::testing::windowAccessibilityFaults(crop).join("; ").toStdString(), "")
        << "cover crop dialog";
  }
  ASSERT_TRUE(cropHands.click(done));
  ASSERT_TRUE(waitFor(
      [&] { return shownDialogTitled(QStringLiteral("设置朋友圈封面")) == nullptr; }));
}

// The colour the window shows at the middle of a control.
QColor shownColour(QWidget* window, QWidget* control) {
  const QImage picture = window->grab().toImage();
  const QPoint middle = control->mapTo(window, control->rect().center());
  return picture.pixelColor(middle * picture.devicePixelRatio());
}

bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
         std::abs(a.blue() - b.blue()) < 40;
}

TEST_F(MomentsRoad, APostIsWrittenLikedAndCommentedOn) {
  const std::filesystem::path picture = writePicture(root_.path());

  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);

  // The rail's discover section, then its one entry.
  auto* entry = momentsEntry(hands, window);
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(entry));
  auto* compose = waitNamed<QAbstractButton>(window, QStringLiteral("发朋友圈"));
  ASSERT_NE(compose, nullptr);
  ASSERT_NE(waitNamed<QAbstractButton>(window, QStringLiteral("更换朋友圈封面")), nullptr)
      << "the own cover without a picture offers to change it";
  shoot(window, "moments-empty-feed");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "discover page and feed";

  const QString said = QStringLiteral("Morning light over the bay") + kSmile;
  ASSERT_NO_FATAL_FAILURE(publishThroughComposer(
      hands, compose, picture, QStringLiteral("Morning light over the bay"), true));

  // The post is in the feed.
  QLabel* postText = nullptr;
  ASSERT_TRUE(waitFor([&] { return (postText = labelShowing(window, said)); }, 60000))
      << shownTexts(window);
  ASSERT_TRUE(waitFor([&] {
    return postControl(window, said, QStringLiteral("查看第 1 张图片")) != nullptr;
  }, 60000)) << "the picture is fetched and shown";

  // Like it through the action bar.
  auto* feed = findNamed<QScrollArea>(window, QStringLiteral("朋友圈"));
  ASSERT_NE(feed, nullptr);
  const auto trigger = [&] {
    return postControl(window, said, QStringLiteral("赞或评论"));
  };
  // The post's action bar opened with the pointer, and its control `name`. A reload of the feed
  // (a notice, a fetched picture) rebuilds the post's cell and takes an open bar with it; a
  // person then opens it again, and so does the road. A person also clicks only a trigger they
  // see: one under the header or a banner is not clicked until the window shows it.
  std::string barMissing;
  const auto openBar = [&](const QString& name) -> QAbstractButton* {
    for (int attempt = 0; attempt < 3; ++attempt) {
      QWidget* shownTrigger = nullptr;
      QWidget* covering = nullptr;
      const bool reachable = waitFor([&] {
        shownTrigger = wheelIntoView(hands, feed, trigger);
        if (!shownTrigger) return false;
        covering = window->childAt(shownTrigger->mapTo(window, shownTrigger->rect().center()));
        return covering == shownTrigger || shownTrigger->isAncestorOf(covering);
      }, 10000);
      if (!reachable) {
        barMissing = "the trigger is " +
                     (shownTrigger ? "under " + (covering ? covering->metaObject()->className() +
                                                                std::string(" ") +
                                                                covering->objectName().toStdString()
                                                          : std::string("nothing"))
                                   : std::string("never shown"));
        continue;
      }
      if (!hands.click(shownTrigger)) return nullptr;
      QAbstractButton* control = nullptr;
      if (waitFor([&] {
            control = findNamed<QAbstractButton>(window, name);
            return control && control->isVisible();
          }, 10000)) {
        return control;
      }
      barMissing = "the click opened no bar";
    }
    shoot(window, "moments-action-bar-missing");
    barMissing += "; shown: " + ui::testing::accessibleNames(window).join(" | ").toStdString();
    return nullptr;
  };
  ASSERT_NE(openBar(QStringLiteral("赞")), nullptr) << barMissing;
  shoot(window, "moments-action-bar");
  // The picture's events may have rebuilt the cell, and closed the bar, while the window
  // settled: the control is found again right before the click, the bar reopened if it went.
  auto* like = findNamed<QAbstractButton>(window, QStringLiteral("赞"));
  if (like == nullptr || !like->isVisible()) like = openBar(QStringLiteral("赞"));
  ASSERT_NE(like, nullptr) << barMissing;
  ASSERT_TRUE(hands.click(like));
  const auto namedEnding = [&](const QString& end) { return hasNameEnding(window, end); };
  ASSERT_TRUE(waitFor([&] { return namedEnding(QStringLiteral(" 赞了")); }, 60000)) << ui::testing::accessibleNames(window).join(" | ").toStdString();

  // Comment on it: the bar's "评论", a line typed, Enter.
  auto* comment = openBar(QStringLiteral("评论"));
  ASSERT_NE(comment, nullptr) << barMissing;
  ASSERT_TRUE(hands.click(comment));
  // The box is built anew with its cell (its text is kept as the post's draft), so its field
  // and emoji button are found afresh at every use.
  const auto commentField = [&]() -> QPlainTextEdit* {
    for (auto* edit : window->findChildren<QPlainTextEdit*>()) {
      if (edit->isVisible() && edit->placeholderText() == QStringLiteral("评论")) return edit;
    }
    return nullptr;
  };
  const auto commentIs = [&](const QString& text) {
    QPlainTextEdit* field = commentField();
    return field != nullptr && field->toPlainText() == text;
  };
  const auto emojiButton = [&]() -> QAbstractButton* {
    QPlainTextEdit* field = commentField();
    return field ? findNamed<QAbstractButton>(field->parentWidget(), "表情") : nullptr;
  };
  ASSERT_TRUE(waitFor([&] {
    QPlainTextEdit* field = commentField();
    return field != nullptr && field->hasFocus();
  }));
  ASSERT_TRUE(hands.type(QStringLiteral("What a view")));
  ASSERT_TRUE(waitFor([&] { return commentIs("What a view"); }));
  // The box's emoji button: the smile lands at the caret and the box stays open.
  // (A short window shows the box's lower edge by scrolling the feed: a turn of the wheel would
  // close the box.)
  ASSERT_NE(emojiButton(), nullptr);
  feed->ensureWidgetVisible(emojiButton(), 0, 20);
  ASSERT_TRUE(waitFor([&] {
    QAbstractButton* emoji = emojiButton();
    return emoji && emoji->visibleRegion().boundingRect().size() == emoji->size();
  }));
  ASSERT_TRUE(pickSmile(hands, emojiButton()));
  ASSERT_TRUE(waitFor([&] { return commentIs("What a view" + kSmile); }))
      << (commentField() ? commentField()->toPlainText().toStdString() : std::string("no box"));
  ASSERT_TRUE(waitFor([&] {
    QPlainTextEdit* field = commentField();
    return field != nullptr && field->hasFocus();
  }));
  shoot(window, "moments-comment-box");
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return namedEnding("：What a view" + kSmile); }, 60000))
      << ui::testing::accessibleNames(window).join(" | ").toStdString();
  shoot(window, "moments-feed");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "feed with a post";
  ASSERT_TRUE(ui.closeAndTearDown());
}

// The own cover: a click on the empty cover opens the open dialog, the crop dialog frames the
// picture and the feed shows it; expanded, "换封面" replaces it again and Escape collapses it.
TEST_F(MomentsRoad, TheCoverIsReplacedThroughTheCropDialogExpandsAndCollapses) {
  const QString teal = QString::fromStdString((root_.path() / "teal.png").string());
  const QString plum = QString::fromStdString((root_.path() / "plum.png").string());
  const QColor tealColour(0x20, 0xA0, 0x90), plumColour(0x80, 0x30, 0x70);
  for (const auto& [path, colour] : {std::pair(teal, tealColour), std::pair(plum, plumColour)}) {
    QImage source(900, 1600, QImage::Format_RGB32);
    source.fill(colour);
    ASSERT_TRUE(source.save(path, "PNG"));
  }
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  auto* entry = momentsEntry(hands, window);
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(entry));

  auto* change = waitNamed<QAbstractButton>(window, QStringLiteral("更换朋友圈封面"));
  ASSERT_NE(change, nullptr);
  ASSERT_NO_FATAL_FAILURE(pickThroughDialog(hands, change, QStringLiteral("选择封面"), teal));
  ASSERT_NO_FATAL_FAILURE(cropCover("crop-cover"));
  auto* expand = waitNamed<QAbstractButton>(window, QStringLiteral("展开朋友圈封面"));
  ASSERT_NE(expand, nullptr) << ui::testing::accessibleNames(window).join(" | ").toStdString();
  ASSERT_TRUE(waitFor([&] { return near(shownColour(window, expand), tealColour); }))
      << shownColour(window, expand).name().toStdString();
  shoot(window, "moments-cover");

  // Expanded: the floating controls give way, "换封面" offers the next picture.
  ASSERT_TRUE(hands.click(expand));
  auto* collapse = waitNamed<QAbstractButton>(window, QStringLiteral("收起朋友圈封面"));
  ASSERT_NE(collapse, nullptr);
  EXPECT_TRUE(waitFor([&] { return findNamed<QAbstractButton>(window, "发朋友圈") == nullptr; }));
  QTest::qWait(400);  // the 240 ms growth is over
  EXPECT_GT(collapse->height(), 328);
  shoot(window, "moments-cover-expanded");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "expanded cover";
  auto* replace = waitNamed<QAbstractButton>(window, QStringLiteral("换封面"));
  ASSERT_NE(replace, nullptr);
  ASSERT_NO_FATAL_FAILURE(pickThroughDialog(hands, replace, QStringLiteral("选择封面"), plum));
  ASSERT_NO_FATAL_FAILURE(cropCover(nullptr));
  ASSERT_TRUE(waitFor([&] {
    QWidget* shown = findNamed<QAbstractButton>(window, QStringLiteral("收起朋友圈封面"));
    return shown && near(shownColour(window, shown), plumColour);
  }, 30000)) << "the replaced cover shows";

  // Escape collapses it and the floating controls come back.
  collapse = findNamed<QAbstractButton>(window, QStringLiteral("收起朋友圈封面"));
  ASSERT_NE(collapse, nullptr);
  ASSERT_TRUE(hands.click(collapse));
  expand = waitNamed<QAbstractButton>(window, QStringLiteral("展开朋友圈封面"));
  ASSERT_NE(expand, nullptr);
  ASSERT_TRUE(waitFor([&] { return expand->height() == 315; })) << "the collapse has ended";
  ASSERT_TRUE(hands.click(expand));
  collapse = waitNamed<QAbstractButton>(window, QStringLiteral("收起朋友圈封面"));
  ASSERT_NE(collapse, nullptr);
  ASSERT_TRUE(waitFor([&] { return collapse->hasFocus(); }));
  ASSERT_TRUE(hands.key("Escape"));
  ASSERT_NE(waitNamed<QAbstractButton>(window, QStringLiteral("展开朋友圈封面")), nullptr);
  EXPECT_NE(waitNamed<QAbstractButton>(window, QStringLiteral("发朋友圈")), nullptr);
  ASSERT_TRUE(ui.closeAndTearDown());
}

// A friend's post with a video: its poster shows in the feed and a click hands the fetched video
// to the default program.
TEST_F(MomentsRoad, AFriendsVideoPosterOpensTheVideo) {
  VideoOpener opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
  const std::filesystem::path poster = writePicture(root_.path());
  const std::filesystem::path clip = writeClip(root_.path(), 4096, '\x42');
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  if (befriendPeer(ui, hands, window).isEmpty()) return;
  ok(*peer_, "moment.publish", Json{{"text", "A clip for alice"},
                                    {"videoPath", clip.string()},
                                    {"videoPosterPath", poster.string()}});

  auto* entry = momentsEntry(hands, window);
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  auto* feed = findNamed<QScrollArea>(window, QStringLiteral("朋友圈"), false);
  ASSERT_NE(feed, nullptr);
  // The feed is refreshed from the entry until bob's post has come.
  ASSERT_TRUE(waitFor([&] {
    if (!labelShowing(window, QStringLiteral("A clip for alice"))) hands.click(entry);
    return waitFor([&] { return labelShowing(window, QStringLiteral("A clip for alice")); }, 3000);
  }, 60000)) << shownTexts(window);
  const auto play = [&] {
    return postControl(window, QStringLiteral("A clip for alice"), QStringLiteral("播放视频"));
  };
  ASSERT_TRUE(waitFor([&] { return play() != nullptr; }, 60000)) << "the poster is fetched";
  QWidget* shownPlay = wheelIntoView(hands, feed, play);
  ASSERT_NE(shownPlay, nullptr);
  shoot(window, "moments-video-poster");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "feed with a video poster";
  // A reloaded post rebuilds its cell's controls, also while the screenshot and the accessibility
  // walk let events run: the control is found again right before the click.
  shownPlay = wheelIntoView(hands, feed, play);
  ASSERT_NE(shownPlay, nullptr);
  ASSERT_TRUE(hands.click(shownPlay));
  ASSERT_TRUE(waitFor([&] { return !opener.opened.empty(); }, 60000))
      << shownTexts(window);
  const QUrl opened = opener.opened.front();
  EXPECT_TRUE(opened.isLocalFile());
  EXPECT_TRUE(opened.toLocalFile().endsWith(QStringLiteral(".mp4"))) << opened.toString().toStdString();
  QFile played(opened.toLocalFile());
  ASSERT_TRUE(played.open(QIODevice::ReadOnly));
  EXPECT_EQ(played.readAll(), QByteArray(4096, '\x42')) << "the fetched video is bob's file";
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// The peer, a friend added by user ID, sees the post and likes it, which lights the bell's dot,
// then comments on it; the feed refreshed, the bell's pop-over lists both and locates the post.
// The peer's comment carries the mark of a comment its post's author has not attested, in both
// themes, and its row is tinted while its menu is open; a reply to it reaches the peer.
TEST_F(MomentsRoad, ThePeersLikeAndCommentReachTheActivityPopoverAndAReplyReachesThePeer) {
  const std::filesystem::path picture = writePicture(root_.path());
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  // Alice adds bob by his user ID; bob learns of alice.
  if (befriendPeer(ui, hands, window).isEmpty()) return;

  // Alice posts from the discover section.
  auto* entry = momentsEntry(hands, window);
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(entry));
  auto* compose = waitNamed<QAbstractButton>(window, QStringLiteral("发朋友圈"));
  ASSERT_NE(compose, nullptr);
  ASSERT_NO_FATAL_FAILURE(publishThroughComposer(hands, compose, picture, "For bob to see"));
  ASSERT_TRUE(waitFor([&] { return labelShowing(window, "For bob to see") != nullptr; }, 60000));

  // Bob finds the post, likes it and comments on it.
  std::string postId;
  ASSERT_TRUE(waitFor([&] {
    ok(*peer_, "moment.refresh", Json{{"limit", 50}});
    const Json timeline = ok(*peer_, "moment.timeline", Json{{"limit", 10}});
    for (const Json& row : timeline.value("posts", Json::array())) {
      if (row.value("text", "") == "For bob to see") postId = row.value("postId", "");
    }
    return !postId.empty();
  }, 60000));
  ok(*peer_, "moment.setLike", Json{{"postId", postId}, {"liked", true}});
  // The like alone lights the bell's dot.
  ASSERT_TRUE(waitFor([&] { return findNamed<QWidget>(window, "有未读互动消息") != nullptr; }, 60000))
      << "the unread dot";
  ok(*peer_, "moment.comment", Json{{"postId", postId}, {"text", "Lovely"}});
  // The feed refreshed until the comment shows: the post's likes are loaded again on the way,
  // and the like that lit the dot stays unread.
  const auto lovelyShown = [&] {
    for (QWidget* row : window->findChildren<QWidget*>()) {
      if (row->accessibleName().endsWith(QStringLiteral("：Lovely"))) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor(
      [&] {
        if (auto* refresh = findNamed<QAbstractButton>(window, QStringLiteral("刷新朋友圈"))) {
          hands.click(refresh);
        }
        return waitFor(lovelyShown, 3000);
      },
      60000))
      << ui::testing::accessibleNames(window).join(" | ").toStdString();
  ASSERT_TRUE(waitFor([&] { return findNamed<QWidget>(window, "有未读互动消息") != nullptr; }, 60000))
      << "the dot after the refresh";

  // The pop-over with both, and a click on an entry.
  auto* bell = findNamed<QAbstractButton>(window, QStringLiteral("全部互动消息"));
  ASSERT_NE(bell, nullptr);
  ASSERT_TRUE(hands.click(bell));
  QWidget* popover = nullptr;
  ASSERT_TRUE(waitFor([&] {
    popover = shownTopLevel(QStringLiteral("全部互动消息"));
    return popover && hasNameEnding(popover, QStringLiteral(" 赞了你")) &&
           hasNameEnding(popover, QStringLiteral(" Lovely"));
  }, 60000)) << (popover ? ui::testing::accessibleNames(popover).join(" | ").toStdString() : "");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
  shoot(popover, "moments-activity-popover");
  EXPECT_EQ(ui::testing::accessibilityFaults(popover).join("; ").toStdString(), "");
  QAbstractButton* likeEntry = nullptr;
  for (auto* button : popover->findChildren<QAbstractButton*>()) {
    if (button->accessibleName().endsWith(QStringLiteral(" 赞了你"))) likeEntry = button;
  }
  ASSERT_NE(likeEntry, nullptr);
  WindowDriver popoverHands(popover);
  ASSERT_TRUE(popoverHands.click(likeEntry));
  ASSERT_TRUE(waitFor([&] { return shownTopLevel(QStringLiteral("全部互动消息")) == nullptr; }));
  QTest::qWait(400);  // the locate's 200 ms scroll is over

  // Alice replies to bob's comment: a click on it opens the box for the reply.
  QWidget* commentRow = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* row : window->findChildren<QWidget*>()) {
      if (row->isVisible() && row->accessibleName().endsWith(QStringLiteral("：Lovely"))) {
        commentRow = row;
      }
    }
    return commentRow != nullptr;
  }, 60000)) << ui::testing::accessibleNames(window).join(" | ").toStdString();
  auto* feed = findNamed<QScrollArea>(window, QStringLiteral("朋友圈"));
  ASSERT_NE(feed, nullptr);
  const auto lovely = [&]() -> QWidget* {
    for (QWidget* row : window->findChildren<QWidget*>()) {
      if (row->isVisible() && row->accessibleName().endsWith(QStringLiteral("：Lovely"))) return row;
    }
    return nullptr;
  };
  commentRow = wheelIntoView(hands, feed, lovely);
  ASSERT_NE(commentRow, nullptr);

  // Bob's comment is not attested by its post's author (alice's device makes no attestation): it
  // carries the help-circle mark, whose tooltip says so.
  QWidget* mark = commentRow->findChild<QWidget*>(QStringLiteral("momentCommentUnattested"));
  ASSERT_NE(mark, nullptr);
  ASSERT_TRUE(mark->isVisible());
  EXPECT_EQ(commentRow->accessibleDescription(), QStringLiteral("待验证：作者尚未确认"));
  ASSERT_TRUE(hands.moveTo(mark));
  EXPECT_TRUE(waitFor([&] {
    return QToolTip::isVisible() && QToolTip::text() == QStringLiteral("作者尚未确认这条评论的来源");
  })) << QToolTip::text().toStdString();
  shoot(window, "moments-unattested-tooltip");
  ASSERT_TRUE(hands.moveTo(feed, QPoint(4, 4)));
  ASSERT_NO_FATAL_FAILURE(shootBoth(ui, window, "moments-unattested-comment"));
  // A right click opens the comment's menu, and the row is tinted while it is open.
  commentRow = wheelIntoView(hands, feed, lovely);
  ASSERT_NE(commentRow, nullptr);
  const QImage untinted = commentRow->grab().toImage();
  ASSERT_TRUE(hands.moveTo(commentRow) && hands.xdotool({"click", "3"}));
  ASSERT_NE(waitNamed<QWidget>(window, QStringLiteral("复制")), nullptr)
      << ui::testing::accessibleNames(window).join(" | ").toStdString();
  EXPECT_TRUE(waitFor([&] {
    QWidget* row = lovely();
    return row && row->grab().toImage() != untinted;
  })) << "the tint while the menu is open";
  shoot(window, "moments-comment-menu");
  ASSERT_TRUE(hands.key("Escape"));
  ASSERT_TRUE(waitFor([&] {
    QWidget* copy = findNamed<QWidget>(window, QStringLiteral("复制"));
    return copy == nullptr || !copy->isVisible();
  }));
  EXPECT_TRUE(waitFor([&] {
    QWidget* row = lovely();
    return row && row->grab().toImage() == untinted;
  })) << "the tint goes with the menu";

  commentRow = wheelIntoView(hands, feed, lovely);
  ASSERT_NE(commentRow, nullptr);
  ASSERT_TRUE(hands.click(commentRow));
  // The box is built anew with its cell (its text kept as the draft): found afresh at each use.
  const auto replyField = [&]() -> QPlainTextEdit* {
    for (auto* edit : window->findChildren<QPlainTextEdit*>()) {
      if (edit->isVisible() && edit->placeholderText().startsWith(QStringLiteral("回复 "))) {
        return edit;
      }
    }
    return nullptr;
  };
  ASSERT_TRUE(waitFor([&] {
    QPlainTextEdit* reply = replyField();
    return reply != nullptr && reply->hasFocus();
  }));
  ASSERT_TRUE(hands.type(QStringLiteral("Thanks")));
  ASSERT_TRUE(waitFor([&] {
    QPlainTextEdit* reply = replyField();
    return reply != nullptr && reply->toPlainText() == "Thanks";
  }));
  ASSERT_TRUE(hands.key("Return"));
  // Bob reloads the post's interactions and finds the reply among its comments.
  const auto bobSeesTheReply = [&] {
    ok(*peer_, "moment.interactions", Json{{"postId", postId}});
    const Json timeline = ok(*peer_, "moment.timeline", Json{{"limit", 10}});
    for (const Json& row : timeline.value("posts", Json::array())) {
      if (row.value("postId", "") != postId) continue;
      for (const Json& comment : row.value("comments", Json::array())) {
        if (comment.value("text", "") == "Thanks" && comment.value("replyTo", "") != "") {
          return true;
        }
      }
    }
    return false;
  };
  ASSERT_TRUE(waitFor(bobSeesTheReply, 60000))
      << ok(*peer_, "moment.timeline", Json{{"limit", 10}}).dump();
  shoot(window, "moments-reply");
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e

#include "window_road_moments_test.moc"
