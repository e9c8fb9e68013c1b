// The moments screens over a state with fake actions and the fake clock.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QFile>
#include <QDesktopServices>
#include <QUrl>
#include <cmath>
#include <limits>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/held_calls.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/timestamps.h"
#include "ui/kit/popup_menu.h"
#include "ui/moments/moment_cell.h"
#include "ui/moments/moment_compose.h"
#include "ui/moments/moment_interaction.h"
#include "ui/moments/moment_media.h"
#include "ui/moments/moments_view.h"
#include "ui/moments/discover_view.h"
#include "ui/moments/moment_emoji.h"
#include "ui/moments/moment_friends_dialog.h"
#include "ui/media/emoji_picker.h"
#include <QScrollArea>
#include <QScrollBar>

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

// Returns the first visible match, or nullptr. A widget counts as visible only once its window is
// shown, so call this after show(). Hidden buttons of the same name are passed over.
QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == name && button->isVisible()) return button;
  }
  return nullptr;
}

// Builds a post that raises no warnings: signature verified, comments attested. IDs follow from
// the arguments, so tests can name them: comments are c0, c1 and so on, and the first picture of
// post p0 is blob-p0-0. Pictures get no local path, which makes a tile fetch them.
std::shared_ptr<MomentPost> makePost(QString id, QString author, int comments = 0, int images = 0) {
  auto post = std::make_shared<MomentPost>();
  post->postId = std::move(id);
  post->authorUserId = author;
  post->authorName = author;
  post->sigVerified = true;
  post->text = QStringLiteral("hello");
  for (int i = 0; i < comments; ++i) {
    MomentComment comment;
    comment.commentId = QStringLiteral("c%1").arg(i);
    comment.commenterUserId = QStringLiteral("peer");
    comment.name = QStringLiteral("Peer");
    comment.text = QStringLiteral("comment %1").arg(i);
    comment.attested = true;
    post->comments.push_back(comment);
  }
  for (int i = 0; i < images; ++i) {
    MomentImage image;
    image.blobId = QStringLiteral("blob-%1-%2").arg(post->postId).arg(i);
    post->images.push_back(image);
  }
  return post;
}

// The expected widths agree with these rules: one picture takes 42% of the space up to 244, three
// or more columns' worth take 66% up to 426. Two or four pictures fill two of the three columns
// with a gap of 3: at 600 the full width is 396, a column (396 - 6) / 3 = 130, and two of them 2 *
// 130 + 3 = 263. No pictures, no space or infinite space give 0.
TEST(MomentMediaTest, WidthForTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int count;
    double available;
    double width;
  } cases[] = {{1, 600, 244}, {2, 600, 263}, {4, 600, 263}, {3, 600, 396}, {5, 600, 396},
               {1, 300, 126}, {2, 300, 131}, {3, 300, 198}, {9, 1000, 426}, {1, 0, 0},
               {3, inf, 0},   {0, 600, 0},   {10, 1000, 426}};
  for (const Case& c : cases) {
    EXPECT_NEAR(MomentMediaLayout::widthFor(c.count, c.available), c.width, 1e-9)
        << c.count << " in " << c.available;
  }
}

// A known size is scaled so that its longer side is 244: 1000 by 500 becomes 244 by 122, even with
// just 300 available. If either side is unknown, the width falls back to the single-picture width,
// 126 at 300.
TEST(MomentMediaTest, SingleImageAndPosterSizes) {
  EXPECT_EQ(singleImageSize(1000, 500, 600), QSizeF(244, 122));
  EXPECT_EQ(singleImageSize(100, 400, 600), QSizeF(61, 244));
  EXPECT_EQ(singleImageSize(std::nullopt, std::nullopt, 600), QSizeF(244, 244));
  EXPECT_EQ(singleImageSize(1000, 500, 300), QSizeF(244, 122));
  EXPECT_NEAR(singleImageSize(std::nullopt, 500, 300).width(), 126, 1e-9);
  // Posters keep the width of 244 and derive the height: 244 * 1080 / 1920 = 137.25. A very tall
  // video stops at 1.6 times the width, 390.4, and an unknown size is taken as 3:4.
  EXPECT_NEAR(videoPosterSize(1920, 1080, 600).height(), 137.25, 1e-9);
  EXPECT_NEAR(videoPosterSize(100, 10000, 600).height(), 390.4, 1e-9);
  EXPECT_NEAR(videoPosterSize(std::nullopt, std::nullopt, 600).height(), 4 * 244 / 3.0, 1e-9);
}

// openMomentLink answers nullopt when the link was opened and a message otherwise. The scheme is
// compared in any case, and a link without a host is refused.
TEST(MomentMediaTest, OpenMomentLinkTable) {
  struct Case {
    const char* url;
    bool reachesOpener;
  } cases[] = {{"ftp://example.com/x", false}, {"https://", false},    {"http:///path", false},
               {"not a url at all", false},    {"%%zz://", false},     {"HTTPS://x.y", true},
               {"http://example.com", true},   {"HtTp://Example.com/a?b=1", true}};
  for (const Case& c : cases) {
    // Counts the opener's calls, to show that a refused link does not reach the browser at all
    // rather than failing there.
    int started = 0;
    const auto answer = openMomentLink(QString::fromUtf8(c.url), [&](const QUrl&) {
      ++started;
      return true;
    });
    EXPECT_EQ(started, c.reachesOpener ? 1 : 0) << c.url;
    // Exactly one of the two happens here, since this opener reports success whenever it is
    // called.
    EXPECT_EQ(answer.has_value(), !c.reachesOpener) << c.url;
    if (answer) EXPECT_EQ(*answer, QStringLiteral("链接地址无效"));
  }
  // A valid link whose opener returns false gets a different message from an invalid one.
  EXPECT_EQ(openMomentLink(QStringLiteral("https://a.b"), [](const QUrl&) { return false; }),
            QStringLiteral("系统浏览器未能打开链接"));
}

// Logs each blob ID asked for and holds its answer, so entry n of m_fetched belongs to call n of
// m_fetches. The fixtures for the cells and the feed build on this one.
class MomentStateTest : public ::testing::Test {
 protected:
  MomentStateTest() {
    m_state.actions().fetchMomentImage = [this](const QString& blobId) {
      m_fetched << blobId;
      return m_fetches.next();
    };
  }
  testing::FakeScheduler m_clock;
  AppState m_state{m_clock};
  QStringList m_fetched;
  HeldCalls<std::optional<QString>> m_fetches;
};

// A stored file is used if it exists; otherwise the blob is fetched. The file type is checked on
// either path, so a fetched script is refused just like a stored one.
TEST_F(MomentStateTest, AVideoOpensOnlyAsAVideoFileStoredOrFetched) {
  QTemporaryDir dir;
  // Creates real files, since a stored path that does not exist leads to a fetch. They hold the
  // same single byte, so the name decides what counts as a video, and fetched.MOV shows that its
  // case does not matter.
  const auto file = [&](const char* name) {
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
    return path;
  };
  const QString stored = file("clip.mp4"), fetched = file("fetched.MOV"), script = file("run.sh");
  struct Case {
    std::optional<QString> localPath;
    bool fetches;
    std::optional<QString> fetchAnswer;
    bool openerWorks;
    std::optional<QString> opened;
    std::optional<QString> failure;
  } cases[] = {
      {stored, false, {}, true, stored, {}},
      {std::nullopt, true, fetched, true, fetched, {}},
      {dir.filePath("gone.mp4"), true, fetched, true, fetched, {}},  // stored but missing
      {std::nullopt, true, std::nullopt, true, {}, "视频下载失败，请重试"},
      {script, false, {}, true, {}, "打开视频失败：这不是视频文件"},
      {std::nullopt, true, script, true, {}, "打开视频失败：这不是视频文件"},
      {stored, false, {}, false, stored, "打开视频失败：系统没有能播放它的程序"},
  };
  // Advances only in cases that fetch, because the held calls run on through the whole table.
  int fetchIndex = 0;
  for (const Case& c : cases) {
    MomentImage video;
    video.blobId = QStringLiteral("video-blob");
    video.localPath = c.localPath;
    std::optional<QString> opened;
    // Two levels: the outer optional tells whether the coroutine has finished, the inner one is
    // its result, nullopt for success or the failure text.
    std::optional<std::optional<QString>> answer;
    // Kept in a named variable because the coroutine reads its captures through the lambda object,
    // which must still exist when the held fetch is answered.
    const auto run = [&]() -> QCoro::Task<> {
      answer = co_await openMomentVideo(m_state, video, [&](const QUrl& url) {
        opened = url.toLocalFile();
        return c.openerWorks;
      });
    };
    run();
    settle();
    if (c.fetches) {
      ASSERT_EQ(m_fetched.size(), fetchIndex + 1) << c.localPath.value_or("none").toStdString();
      EXPECT_EQ(m_fetched.last(), QStringLiteral("video-blob"));
      m_fetches.answer(fetchIndex++, c.fetchAnswer);
    }
    ASSERT_TRUE(answer) << c.localPath.value_or("none").toStdString();
    EXPECT_EQ(*answer, c.failure);
    // In the last case both are set: the opener did get the file and then reported failure.
    EXPECT_EQ(opened, c.opened);
  }
  EXPECT_EQ(m_fetched.size(), fetchIndex) << "a stored file is not fetched again";
}

TEST_F(MomentStateTest, TileRetriesAtTwoFiveAndFifteenSecondsThenWaitsForAClick) {
  MomentImage image;
  image.blobId = QStringLiteral("b1");
  MomentTile tile(m_state, image, 0, 100, m_clock);
  settle();
  EXPECT_EQ(m_fetched.size(), 0) << "no fetch before the owner allows it";
  // Permission alone starts the first download; the owner gives it when the tile comes near the
  // viewport.
  tile.setFetchAllowed(true);
  settle();
  ASSERT_EQ(m_fetched.size(), 1);
  const std::vector<Millis> delays{Millis(2000), Millis(5000), Millis(15000)};
  // Round i fails fetch i, expects a single timer with delay i, and lets it run out. With i = 1,
  // fetch 1 fails, 5 seconds pass, and the total becomes 3 fetches.
  for (size_t i = 0; i < delays.size(); ++i) {
    m_fetches.answer(int(i), std::nullopt);
    EXPECT_TRUE(tile.failed());
    // The tile already offers the click while its own retry is still waiting.
    EXPECT_EQ(tile.accessibleName(), QStringLiteral("重新下载这张图片"));
    ASSERT_EQ(m_clock.pendingDelays(), std::vector<Millis>{delays[i]});
    m_clock.advance(delays[i]);
    settle();
    EXPECT_EQ(m_fetched.size(), int(i) + 2);
  }
  // Index 3 is the fourth fetch: the first one plus three retries. Its failure sets no further
  // timer.
  m_fetches.answer(3, std::nullopt);
  EXPECT_EQ(m_clock.pendingCount(), 0) << "three retries at most";
  tile.activate();
  settle();
  EXPECT_EQ(m_fetched.size(), 5) << "a click fetches again";
  EXPECT_EQ(tile.retries(), 3) << "without resetting the count";
  m_fetches.answer(4, QStringLiteral("/tmp/x.png"));
  EXPECT_EQ(tile.path(), QStringLiteral("/tmp/x.png"));

  MomentImage other;
  other.blobId = QStringLiteral("b2");
  // Another blob starts afresh: retry count and path are cleared and the fetch begins at once, as
  // the permission given earlier still holds.
  tile.setImage(other);
  settle();
  EXPECT_EQ(tile.retries(), 0);
  EXPECT_EQ(tile.path(), std::nullopt);
  EXPECT_EQ(m_fetched.last(), QStringLiteral("b2"));
}

// In this state the tile counts as failed before anything was fetched, so being allowed to fetch
// is not enough; it takes a click.
TEST_F(MomentStateTest, AnExpiredTileShowsTheRefreshAtOnceAndNeverRetriesByItself) {
  MomentImage image;
  image.blobId = QStringLiteral("b1");
  image.state = 4;
  MomentTile tile(m_state, image, 0, 100, m_clock);
  tile.setFetchAllowed(true);
  settle();
  EXPECT_TRUE(tile.failed());
  EXPECT_EQ(m_fetched.size(), 0);
  tile.activate();
  settle();
  ASSERT_EQ(m_fetched.size(), 1);
  // Even a failed click fetch sets no timer here, unlike the first failures of an ordinary tile.
  m_fetches.answer(0, std::nullopt);
  EXPECT_EQ(m_clock.pendingCount(), 0);
}

TEST_F(MomentStateTest, AStaleFetchAnswerIsDroppedWhenTheTileShowsAnotherBlob) {
  MomentImage first;
  first.blobId = QStringLiteral("b1");
  MomentTile tile(m_state, first, 0, 100, m_clock);
  tile.setFetchAllowed(true);
  settle();
  MomentImage second;
  second.blobId = QStringLiteral("b2");
  tile.setImage(second);
  settle();
  ASSERT_EQ(m_fetched, (QStringList{"b1", "b2"}));
  // The answer for b1 comes while b2 is shown. Without the check against the current blob, the
  // tile would show the wrong picture until b2 arrived, or for good if b2 failed.
  m_fetches.answer(0, QStringLiteral("/tmp/first.png"));
  EXPECT_EQ(tile.path(), std::nullopt);
  m_fetches.answer(1, QStringLiteral("/tmp/second.png"));
  EXPECT_EQ(tile.path(), QStringLiteral("/tmp/second.png"));
}

// The bar is 180 by 39, sits 8 left of the trigger and is centred on its height: x = 500 - 180 - 8
// = 312, y = 200 + 14 - 19.5, cut to 194. It keeps 8 from the window's edges, so a window 100 wide
// leaves it 100 - 16 = 84, and a trigger at the very top pushes it down to y = 8.
TEST(MomentInteractionTest, BarGeometryStaysInsideTheWindow) {
  EXPECT_EQ(momentActionBarGeometry(QSize(800, 600), QRect(500, 200, 36, 28)),
            QRect(312, 194, 180, 39));
  EXPECT_EQ(momentActionBarGeometry(QSize(100, 600), QRect(60, 200, 36, 28)),
            QRect(8, 194, 84, 39));
  EXPECT_EQ(momentActionBarGeometry(QSize(800, 600), QRect(20, 0, 36, 28)),
            QRect(8, 8, 180, 39));
}

// Three rows show until the post is expanded. The label offers the hidden comments first; with
// none hidden, it offers loading the rest if that is possible, and otherwise stays empty.
TEST(MomentCellTest, CommentDisplayTable) {
  struct Case {
    int comments;
    bool expanded;
    bool canLoad;
    int rows;
    const char* label;
  } cases[] = {{4, false, true, 3, "展开全部 4 条评论"}, {4, true, true, 4, ""},
               {3, false, true, 3, "查看全部赞与评论"},   {3, false, false, 3, ""},
               {0, false, false, 0, ""}};
  for (const Case& c : cases) {
    const MomentCommentDisplay display = momentCommentDisplay(c.comments, c.expanded, c.canLoad);
    EXPECT_EQ(display.rows, c.rows);
    EXPECT_EQ(display.expandLabel, QString::fromUtf8(c.label));
  }
}

TEST(MomentCellTest, CommentParagraphEscapesEveryPieceAndNamesTheRepliedComment) {
  auto post = makePost("p", "me", 0);
  MomentComment first;
  first.commentId = "c1";
  first.name = "<b>Ann</b>";
  first.text = "a & b";
  MomentComment reply;
  reply.commentId = "c2";
  reply.name = "Bob";
  reply.text = "<i>x</i>";
  reply.replyTo = "c1";
  // Replies to an ID that is not among the post's comments, so the name cannot be looked up and a
  // fixed text takes its place.
  MomentComment orphan = reply;
  orphan.replyTo = "gone";
  auto edited = std::make_shared<MomentPost>(*post);
  edited->comments = {first, reply};
  const QString html = momentCommentParagraph(*edited, reply);
  EXPECT_TRUE(html.contains("回复")) << html.toStdString();
  EXPECT_TRUE(html.contains("&lt;b&gt;Ann&lt;/b&gt;"));
  EXPECT_TRUE(html.contains("&lt;i&gt;x&lt;/i&gt;"));
  // Together with the escaped form above, this shows that the comment's own markup never gets into
  // the rich text, where Qt would render it.
  EXPECT_FALSE(html.contains("<i>"));
  EXPECT_TRUE(momentCommentParagraph(*edited, orphan).contains("原评论已删除或未加载"));
  EXPECT_FALSE(momentCommentParagraph(*edited, first).contains("回复"));
}

// Only pictures with a local path go to the viewer, so positions shift: of three pictures the
// second has none, and the list holds the first and third. Titles keep the place in the post,
// while initialIndex counts within the shorter list.
TEST(MomentCellTest, TheViewerGetsTheStoredPicturesAndStartsAtTheLastNotAfterTheTapped) {
  auto post = makePost("p", "peer", 0, 3);
  post->images[0].localPath = "/a/1.png";
  post->images[2].localPath = "/a/3.png";
  const MomentViewerImages second = momentViewerImages(*post, 1);
  ASSERT_EQ(second.images.size(), 2u);
  EXPECT_EQ(second.initialIndex, 0);
  EXPECT_EQ(second.images[0].second, QStringLiteral("第 1 张图片"));
  EXPECT_EQ(second.images[1].second, QStringLiteral("第 3 张图片"));
  // The third picture is stored, so tapping it starts there: place 2 in the post is index 1 in the
  // list.
  EXPECT_EQ(momentViewerImages(*post, 2).initialIndex, 1);
  post->images[0].localPath.reset();
  EXPECT_EQ(momentViewerImages(*post, 1).initialIndex, 0) << "none before it: the first";
}

// The shown emoji pop-up's first cell, clicked; its emoji.
QString pickFirstEmoji() {
  // Found through the active pop-up and waited for, as the panel need not be there right after the
  // click that opens it.
  EmojiPickerPanel* panel = nullptr;
  EXPECT_TRUE(testing::waitUntil([&] {
    QWidget* popup = QApplication::activePopupWidget();
    panel = popup ? popup->findChild<EmojiPickerPanel*>() : nullptr;
    return panel != nullptr;
  }));
  // The empty string tells the caller that nothing was picked; callers assert on it before using
  // the result.
  if (!panel || panel->cells().isEmpty()) return QString();
  QAbstractButton* cell = panel->cells().first();
  // Read before the click, because the click closes the pop-up and the cell may be gone
  // afterwards.
  const QString emoji = cell->text().isEmpty() ? cell->accessibleName() : cell->text();
  QTest::mouseClick(cell, Qt::LeftButton);
  settle();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a pick closes the pop-up";
  return emoji;
}

// The caret moves by two for this emoji, which lies outside the basic plane and takes a surrogate
// pair. From caret 2 it ends at 4; with "bc" selected it replaces both and ends at 1 + 2 = 3.
TEST(MomentEmojiTest, InsertsAtTheCaretOrOverTheSelectionAndPutsTheCaretAfterIt) {
  struct Case {
    int anchor, position;
    const char* text;
    int caret;  // in UTF-16 units
  } cases[] = {
      {2, 2, "ab\U0001F600cd", 4},  // the caret
      {1, 3, "a\U0001F600d", 3},    // a selection is replaced
      {3, 1, "a\U0001F600d", 3},    // whichever way it was made
      {4, 4, "abcd\U0001F600", 6},  // at the end
  };
  for (const Case& c : cases) {
    QPlainTextEdit field;
    field.setPlainText(QStringLiteral("abcd"));
    QTextCursor cursor = field.textCursor();
    // The first call moves anchor and position together, the second moves just the position. That
    // is how the pair 3 and 1 becomes a selection made backwards.
    cursor.setPosition(c.anchor);
    cursor.setPosition(c.position, QTextCursor::KeepAnchor);
    field.setTextCursor(cursor);
    insertMomentEmoji(&field, QString::fromUtf8("\U0001F600"));
    EXPECT_EQ(field.toPlainText(), QString::fromUtf8(c.text)) << c.anchor << "-" << c.position;
    EXPECT_EQ(field.textCursor().position(), c.caret);
    EXPECT_FALSE(field.textCursor().hasSelection());
  }
}

// Two cells in one region, so that tests can see what opening something on one does to the other.
// The user is "me" and both posts are by "peer".
class MomentRegionTest : public MomentStateTest {
 protected:
  MomentRegionTest() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    MomentCellActions actions;
    // Logged as the post ID with + for a like and - for taking it back. It finishes at once,
    // unlike a comment.
    actions.onLike = [this](const QString& postId, bool liked) -> QCoro::Task<void> {
      m_likes << postId + (liked ? "+" : "-");
      co_return;
    };
    actions.onComment = [this](const QString& postId, const QString& text,
                               std::optional<QString> replyTo) -> QCoro::Task<void> {
      // Logged as post, text and reply target, the last one empty for a plain comment. The call
      // then stays held, which keeps the box in its sending state until a test answers or fails
      // it.
      m_comments << postId + ":" + text + ":" + replyTo.value_or("");
      co_await m_commentCalls.next();
    };
    // p1 carries one comment by someone else, the target for replies; p2 has none.
    m_first = new MomentCell(m_state, makePost("p1", "peer", 1), "me", actions, m_clock);
    m_second = new MomentCell(m_state, makePost("p2", "peer", 0), "me", actions, m_clock);
    layout->addWidget(m_first);
    layout->addWidget(m_second);
    layout->addStretch(1);
    m_region = new MomentInteractionRegion(column, &m_state, &m_window);
    m_window.resize(600, 700);
    m_region->setGeometry(m_window.rect());
    m_window.show();
    // Needed because the region closes what is open when the window stays inactive.
    QApplication::setActiveWindow(&m_window);
    settle();
  }
  QAbstractButton* trigger(MomentCell* cell) {
    return buttonNamed(cell, QStringLiteral("赞或评论"));
  }
  // A null point stands for the widget's centre. QPoint(0, 0) is null too, so the very corner
  // cannot be clicked through this helper.
  void click(QWidget* widget, QPoint at = {}, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(widget, button, {}, at.isNull() ? widget->rect().center() : at);
    settle();
  }

  QWidget m_window;
  MomentInteractionRegion* m_region;
  MomentCell* m_first;
  MomentCell* m_second;
  QStringList m_likes;
  QStringList m_comments;
  HeldCalls<void> m_commentCalls;
};

// A trigger outside any region opens the bar in a layer of its own, left of the trigger as the
// region places it; a click outside the bar only closes the layer, and an item closes it before
// its action runs.
TEST_F(MomentStateTest, WithoutARegionTheBarOpensInALayerThatAClickOutsideCloses) {
  QWidget window;
  window.resize(600, 400);
  auto* column = new QVBoxLayout(&window);
  QStringList likes;
  MomentCellActions actions;
  actions.onLike = [&](const QString& postId, bool liked) -> QCoro::Task<void> {
    likes << postId + (liked ? "+" : "-");
    co_return;
  };
  auto* cell = new MomentCell(m_state, makePost("p1", "peer", 0), "me", actions, m_clock);
  column->addWidget(cell);
  auto* beneath = new QPushButton("beneath", &window);
  int pressed = 0;
  QObject::connect(beneath, &QPushButton::clicked, [&] { ++pressed; });
  column->addWidget(beneath);
  window.show();
  // The bar is placed from the trigger's position in the window, so the layout must have settled
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  settle();
  // The cast is needed for barLayer(), which the button type returned by the search does not have.
  auto* trigger = dynamic_cast<MomentActionBarTrigger*>(buttonNamed(cell, QStringLiteral("赞或评论")));
  ASSERT_NE(trigger, nullptr);

  QTest::mouseClick(trigger, Qt::LeftButton);
  ASSERT_NE(trigger->barLayer(), nullptr);
  QWidget* layer = trigger->barLayer();
  // The layer covers the whole window; that is how it catches clicks meant for the controls below
  // it.
  EXPECT_EQ(layer->geometry(), window.rect());
  EXPECT_EQ(layer->accessibleName(), QStringLiteral("关闭赞或评论"));
  QAbstractButton* like = buttonNamed(layer, QStringLiteral("赞"));
  ASSERT_NE(like, nullptr);
  // The trigger's rectangle in window coordinates, the same input the geometry function gets in
  // its own test.
  const QRect anchor(trigger->mapTo(&window, QPoint(0, 0)), trigger->size());
  EXPECT_EQ(like->parentWidget()->geometry(), momentActionBarGeometry(window.size(), anchor));
  EXPECT_LT(like->parentWidget()->geometry().right(), anchor.left());

  // Sent to the layer at the spot where the button lies, since QTest delivers a click to the
  // widget it is given and does not look for the topmost one.
  QTest::mouseClick(layer, Qt::LeftButton, {}, beneath->mapTo(&window, beneath->rect().center()));
  ASSERT_TRUE(testing::waitUntil([&] { return trigger->barLayer() == nullptr; }));
  EXPECT_EQ(pressed, 0) << "the click outside only closed the bar";
  // The button itself works; the click before was simply taken by the layer.
  QTest::mouseClick(beneath, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);

  QTest::mouseClick(trigger, Qt::LeftButton);
  ASSERT_NE(trigger->barLayer(), nullptr);
  like = buttonNamed(trigger->barLayer(), QStringLiteral("赞"));
  ASSERT_NE(like, nullptr);
  QTest::mouseClick(like, Qt::LeftButton);
  settle();
  // The plus shows that an unliked post is liked. The action has run by now, while the layer may
  // take a moment longer to go.
  EXPECT_EQ(likes, QStringList{"p1+"});
  ASSERT_TRUE(testing::waitUntil([&] { return trigger->barLayer() == nullptr; }));
}

TEST_F(MomentRegionTest, TheSameTriggerClosesAndAnotherMovesTheBarInOneClick) {
  click(trigger(m_first));
  ASSERT_EQ(m_region->openPostId(), QStringLiteral("p1"));
  ASSERT_TRUE(m_region->actionBar());
  // A second click on the same trigger must close the bar. Were it treated as a click outside and
  // then as a click on the trigger, the bar would close and open again at once.
  click(trigger(m_first));
  EXPECT_EQ(m_region->openPostId(), std::nullopt);
  click(trigger(m_first));
  // One click does both, closing the bar for p1 and opening it for p2; the like below proves that
  // the bar now acts for p2.
  click(trigger(m_second));
  EXPECT_EQ(m_region->openPostId(), QStringLiteral("p2"));
  click(buttonNamed(m_region->actionBar(), QStringLiteral("赞")));
  EXPECT_EQ(m_likes, QStringList{"p2+"});
  EXPECT_FALSE(m_region->anythingOpen());
}

TEST_F(MomentRegionTest, AnOutsideClickOnlyDismissesThenTheNextOneReachesTheControl) {
  click(trigger(m_first));
  ASSERT_TRUE(m_region->anythingOpen());
  // The second cell's trigger lies outside the bar: a click on a trigger moves the bar, so use a
  // plain control beneath instead.
  auto* beneath = new QPushButton("beneath", m_second);
  int pressed = 0;
  QObject::connect(beneath, &QPushButton::clicked, [&] { ++pressed; });
  beneath->show();
  settle();
  click(beneath);
  EXPECT_FALSE(m_region->anythingOpen());
  // The first click is used up by closing the bar, so a stray click while it is open cannot set
  // off the control beneath.
  EXPECT_EQ(pressed, 0);
  click(beneath);
  EXPECT_EQ(pressed, 1);
}

TEST_F(MomentRegionTest, EscapeIsConsumedOnlyWhileSomethingIsOpen) {
  click(trigger(m_first));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // The trigger receives the key, yet the press ends accepted and the bar is gone: the region took
  // it.
  EXPECT_TRUE(QApplication::sendEvent(trigger(m_first), &escape) && escape.isAccepted());
  EXPECT_FALSE(m_region->anythingOpen());
  // Nothing open: the region lets the key go on (a plain widget ignores it).
  QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  again.ignore();
  QApplication::sendEvent(m_first, &again);
  EXPECT_FALSE(again.isAccepted());
}

TEST_F(MomentRegionTest, LoadingAPagePaletteChangeAndWheelCloseIt) {
  click(trigger(m_first));
  // The second argument marks a page as loading. The feed may be about to change under the bar, so
  // it closes.
  m_state.moments().setMomentPaging(std::nullopt, true);
  settle();
  EXPECT_FALSE(m_region->anythingOpen());
  // Loading ends before the bar is opened again, so the next close can come only from the palette.
  m_state.moments().setMomentPaging(std::nullopt, false);
  click(trigger(m_first));
  QPalette changed = m_region->palette();
  changed.setColor(QPalette::Window, Qt::black);
  m_region->setPalette(changed);
  settle();
  EXPECT_FALSE(m_region->anythingOpen());
  click(trigger(m_first));
  // One notch of the wheel, downwards. It goes to the cell, not to the bar, which shows that
  // scrolling anywhere in the content closes it.
  QWheelEvent wheel(QPointF(5, 5), m_first->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(m_first, &wheel);
  EXPECT_FALSE(m_region->anythingOpen());
}

// A pop-up's keyboard grab can deactivate the window for a moment; only a window that stays
// inactive has lost its focus.
TEST_F(MomentRegionTest, TheWindowLosingFocusClosesItOnlyWhenTheFocusStaysAway) {
  click(trigger(m_first));
  // Just the event is sent while the window stays the active one, so when the grace period ends
  // the region finds it active and keeps the bar.
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(&m_window, &deactivate);
  m_clock.advance(MomentInteractionRegion::kFocusGrace);
  settle();
  EXPECT_TRUE(m_region->anythingOpen()) << "the window was active again";

  // Now a second window really takes over. The bar survives until one millisecond before the grace
  // period ends and closes on that last millisecond.
  QWidget elsewhere;
  elsewhere.show();
  QApplication::setActiveWindow(&elsewhere);
  settle();
  m_clock.advance(MomentInteractionRegion::kFocusGrace - Millis(1));
  EXPECT_TRUE(m_region->anythingOpen());
  m_clock.advance(Millis(1));
  EXPECT_FALSE(m_region->anythingOpen());
  // Hands the active window back before the other one is destroyed.
  QApplication::setActiveWindow(&m_window);
  settle();
}

// A draft belongs to a post together with the comment it replies to, so a plain comment and a
// reply on the same post do not share text. Opening one box closes any other in the region but
// keeps its draft.
TEST_F(MomentRegionTest, DraftsAreKeptPerPostAndReplyTargetAndEnterSendsOnce) {
  m_first->startComment(std::nullopt);
  settle();
  ASSERT_TRUE(m_first->commentField());
  QTest::keyClicks(m_first->commentField(), "first draft");
  m_second->startComment(std::nullopt);
  settle();
  EXPECT_FALSE(m_first->commenting());
  ASSERT_TRUE(m_second->commentField());
  EXPECT_EQ(m_second->commentField()->toPlainText(), QString());
  // The reply on p1 starts empty although p1 has a draft; going back to the plain comment brings
  // that draft up again.
  m_first->startComment(m_first->post()->comments[0]);
  settle();
  EXPECT_EQ(m_first->commentField()->toPlainText(), QString()) << "a reply has its own text";
  EXPECT_EQ(m_first->commentField()->placeholderText(), QStringLiteral("回复 Peer"));
  m_first->startComment(std::nullopt);
  settle();
  EXPECT_EQ(m_first->commentField()->toPlainText(), QStringLiteral("first draft"));

  // A click inside the comment box keeps it open.
  click(m_first->commentField());
  EXPECT_TRUE(m_first->commenting());
  // Shift+Enter breaks the line; Enter twice posts once.
  QTest::keyClick(m_first->commentField(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(m_first->commentField()->toPlainText(), QStringLiteral("first draft\n"));
  QTest::keyClick(m_first->commentField(), Qt::Key_Return);
  // The first Enter is still held by m_commentCalls, so this one arrives during sending and must
  // not post a second time.
  QTest::keyClick(m_first->commentField(), Qt::Key_Return);
  settle();
  // The line break typed above is gone from the end: the text is trimmed when sent, not in the
  // field.
  EXPECT_EQ(m_comments, QStringList{"p1:first draft:"});
  EXPECT_FALSE(m_first->sendButton()->isEnabled());
  // Success is what clears the draft. It has to go with the box, or the sent text would turn up
  // again on the next opening.
  m_commentCalls.answer(0);
  EXPECT_FALSE(m_first->commenting()) << "a sent comment closes the box";
  m_first->startComment(std::nullopt);
  settle();
  EXPECT_EQ(m_first->commentField()->toPlainText(), QString()) << "and it starts empty after";
}

TEST_F(MomentRegionTest, AFailedSendKeepsTheText) {
  m_first->startComment(std::nullopt);
  settle();
  QTest::keyClicks(m_first->commentField(), "kept");
  QTest::keyClick(m_first->commentField(), Qt::Key_Return);
  settle();
  // The call ends in an error, which must reach the user as a banner while box and text stay as
  // they were for another try.
  m_commentCalls.fail(0, "评论发送失败：offline");
  EXPECT_TRUE(m_first->commenting());
  EXPECT_EQ(m_first->commentField()->toPlainText(), QStringLiteral("kept"));
  ASSERT_TRUE(m_state.banner());
  EXPECT_EQ(m_state.banner()->text, QStringLiteral("评论发送失败：offline"));
}

TEST_F(MomentRegionTest, OwnCommentTapDoesNothingAndAnotherPersonsStartsAReply) {
  auto post = makePost("p3", "peer", 0);
  MomentComment own;
  own.commentId = "mine";
  // The same user ID that the cells were built with, which makes this comment the user's own.
  own.commenterUserId = "me";
  own.name = "Me";
  own.text = "own";
  MomentComment theirs = own;
  theirs.commentId = "theirs";
  theirs.commenterUserId = "peer";
  theirs.name = "Peer";
  post->comments = {own, theirs};
  // Gives the first cell another post, so its rows are rebuilt; from here on it shows p3.
  m_first->setPost(post);
  settle();
  // Rows carry their comment's ID in the object name, which is how the tests find a particular
  // one.
  click(m_first->findChild<QWidget*>("moment-comment-mine"));
  EXPECT_FALSE(m_first->commenting());
  click(m_first->findChild<QWidget*>("moment-comment-theirs"));
  ASSERT_TRUE(m_first->commenting());
  // active() holds a pair whose second part is the ID of the comment being replied to.
  EXPECT_EQ(m_region->active()->second, QStringLiteral("theirs"));
}

// A comment its post's author has not attested carries the help-circle mark with its tooltip
// and reads fainter; an attested one carries none. While a comment's menu is open its row is
// tinted, and the tint goes with the menu.
TEST_F(MomentRegionTest, AnUnattestedCommentIsMarkedAndAnOpenMenuTintsItsRow) {
  auto post = makePost("p3", "peer", 2);
  post->comments[1].attested = false;
  m_first->setPost(post);
  settle();
  auto* attested = m_first->findChild<QWidget*>("moment-comment-c0");
  auto* unattested = m_first->findChild<QWidget*>("moment-comment-c1");
  ASSERT_NE(attested, nullptr);
  ASSERT_NE(unattested, nullptr);
  EXPECT_EQ(attested->findChild<QWidget*>("momentCommentUnattested"), nullptr);
  auto* mark = unattested->findChild<QWidget*>("momentCommentUnattested");
  ASSERT_NE(mark, nullptr);
  EXPECT_TRUE(mark->isVisible());
  EXPECT_EQ(mark->toolTip(), QStringLiteral("作者尚未确认这条评论的来源"));
  EXPECT_EQ(mark->accessibleName(), QStringLiteral("待验证：作者尚未确认"));
  EXPECT_EQ(unattested->accessibleDescription(), QStringLiteral("待验证：作者尚未确认"));
  const DSColors colors = DSColors::of(m_first->palette());
  // Looks for an opacity of 0.6 at the end of a colour in the paragraph's markup. The same search
  // on the attested comment finds nothing.
  EXPECT_TRUE(momentCommentParagraph(*post, post->comments[1], colors).contains("0.6)"));
  EXPECT_FALSE(momentCommentParagraph(*post, post->comments[0], colors).contains("0.6)"));

  // A click on the mark is a click on the row: it starts the reply.
  click(mark);
  ASSERT_TRUE(m_first->commenting());
  EXPECT_EQ(m_region->active()->second, QStringLiteral("c1"));
  // Closes the reply box, so that the picture taken of the row below differs from the later one by
  // the tint alone.
  m_region->dismiss();
  settle();

  EXPECT_FALSE(m_first->commentHighlighted("c0"));
  // Looked up again, since opening and closing the box may have rebuilt the rows and left the old
  // pointer dangling.
  unattested = m_first->findChild<QWidget*>("moment-comment-c1");
  const QImage before = unattested->grab().toImage();
  click(unattested, {}, Qt::RightButton);
  // The overlay has no meta-object of its own: it is told apart by its C++ type.
  PopupMenuOverlay* menu = nullptr;
  for (QWidget* widget : m_window.findChildren<QWidget*>()) {
    if (auto* overlay = dynamic_cast<PopupMenuOverlay*>(widget); overlay && overlay->isVisible()) {
      menu = overlay;
    }
  }
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(m_first->commentHighlighted("c1"));
  EXPECT_FALSE(m_first->commentHighlighted("c0"));
  // Compares rendered pixels, because the flag alone would not show that the tint is actually
  // painted.
  EXPECT_NE(unattested->grab().toImage(), before) << "the tint shows";
  menu->dismiss();
  settle();
  EXPECT_FALSE(m_first->commentHighlighted("c1"));
}

TEST_F(MomentRegionTest, TheCommentBoxsEmojiButtonPutsThePickAtTheCaretAndKeepsTheBoxOpen) {
  m_first->startComment(std::nullopt);
  settle();
  ASSERT_TRUE(m_first->commentField());
  QTest::keyClicks(m_first->commentField(), "nice");
  QTextCursor cursor = m_first->commentField()->textCursor();
  // Puts the caret between "ni" and "ce", so an insertion at the end or the start would be
  // noticed.
  cursor.setPosition(2);
  m_first->commentField()->setTextCursor(cursor);
  QAbstractButton* emoji = buttonNamed(m_first, QStringLiteral("表情"));
  ASSERT_NE(emoji, nullptr);
  EXPECT_EQ(emoji->toolTip(), QStringLiteral("表情"));
  click(emoji);
  const QString picked = pickFirstEmoji();
  ASSERT_FALSE(picked.isEmpty());
  EXPECT_TRUE(m_first->commenting()) << "the pick does not count as a click outside";
  EXPECT_EQ(m_first->commentField()->toPlainText(), "ni" + picked + "ce");
  // Advances by the emoji's length in UTF-16 units, which for many emoji is more than one.
  EXPECT_EQ(m_first->commentField()->textCursor().position(), 2 + picked.size());
  // The send button follows the text after an insertion by code just as it does after typing.
  EXPECT_TRUE(m_first->sendButton()->isEnabled());
  // The text is the region's draft: the box reopened for the post shows it.
  m_second->startComment(std::nullopt);
  settle();
  m_first->startComment(std::nullopt);
  settle();
  EXPECT_EQ(m_first->commentField()->toPlainText(), "ni" + picked + "ce");
}

TEST_F(MomentRegionTest, TheCellsReadWithoutFaults) {
  // Comments, three pictures and an open comment box together, so that the walk meets the controls
  // of each.
  auto post = makePost("p1", "peer", 2, 3);
  m_first->setPost(post);
  m_first->startComment(std::nullopt);
  settle();
  EXPECT_EQ(testing::accessibilityFaults(&m_window).join("\n").toStdString(), "");
}


// Two results look alike but differ: nullopt is everyone, while an empty list is nobody else.
// Private ignores the IDs it holds. Include and exclude walk the contacts, which gives their order
// and drops both duplicates and IDs that are no longer contacts.
TEST(MomentComposeTest, AudienceResolvesInContactOrder) {
  const QStringList contacts{"a", "b", "c"};
  EXPECT_EQ(MomentAudienceSelection{}.resolve(contacts), std::nullopt);
  EXPECT_EQ((MomentAudienceSelection{MomentAudienceMode::private_, {"a"}}.resolve(contacts)),
            QStringList());
  EXPECT_EQ((MomentAudienceSelection{MomentAudienceMode::include, {"c", "a", "gone", "a"}}
                 .resolve(contacts)),
            (QStringList{"a", "c"}));
  EXPECT_EQ((MomentAudienceSelection{MomentAudienceMode::exclude, {"b", "gone"}}.resolve(contacts)),
            (QStringList{"a", "c"}));
}

// The friend picker: a search by display or user name in any case, a tick in the left pane lists
// the friend on the right in contact order with its remove button, "完成" only with one there, and
// a friend who leaves the contacts drops out of both panes and the answer.
TEST_F(MomentStateTest, TheFriendPickerListsTheTickedOnTheRightAndAnswersThemInContactOrder) {
  const auto contact = [](QString id, QString name, QString username) {
    auto c = std::make_shared<ContactSummary>();
    c->userId = std::move(id);
    c->displayName = std::move(name);
    c->username = std::move(username);
    return c;
  };
  m_state.contacts().setContacts(makeList(std::vector<Shared<ContactSummary>>{
      contact("a", "Ann", "ann01"), contact("b", "Bob", "bobby"), contact("c", "Cleo", "cc")}));
  // Opens with c already chosen, so both panes must reflect it before the first click.
  MomentFriendsDialog dialog(m_state, QStringLiteral("谁可以看"), {"c"});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  settle();
  EXPECT_EQ(dialog.size(), QSize(720, 520));
  // Searches anew on each call and gives nullptr once the friend's row is gone, which the end of
  // the test relies on.
  const auto row = [&](const char* id) {
    return dialog.findChild<QAbstractButton*>(QStringLiteral("momentFriend-") + id);
  };
  // The right pane is read through its remove buttons, told apart by their tooltips. Their order
  // is compared as well.
  const auto removeButtons = [&] {
    QStringList names;
    for (auto* button : dialog.findChildren<QPushButton*>()) {
      if (button->isVisible() && button->toolTip().startsWith(QStringLiteral("移除"))) {
        names << button->toolTip();
      }
    }
    return names;
  };
  ASSERT_NE(row("a"), nullptr);
  EXPECT_TRUE(row("c")->isChecked());
  EXPECT_EQ(removeButtons(), QStringList{"移除Cleo"});

  QTest::mouseClick(row("a"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(row("a")->isChecked());
  // Ticked after Cleo, yet listed before her: the answer follows the contacts and not the order of
  // the clicks.
  EXPECT_EQ(dialog.chosen(), (QStringList{"a", "c"}));
  EXPECT_EQ(removeButtons(), (QStringList{"移除Ann", "移除Cleo"}));

  struct Case {
    const char* query;
    std::vector<const char*> shown;
  };
  // The query is trimmed and compared without case. "ann0" matches just the user name, as the
  // display name is Ann, and "c" finds only Cleo.
  const Case cases[] = {
      {"  BOBBY ", {"b"}}, {"c", {"c"}}, {"ann0", {"a"}}, {"", {"a", "b", "c"}}, {"zz", {}}};
  for (const Case& c : cases) {
    dialog.searchField()->setText(QString::fromUtf8(c.query));
    settle();
    QStringList shown;
    for (const char* id : {"a", "b", "c"}) {
      // A row that does not match is hidden and not deleted, so a tick survives a search that
      // leaves it out.
      if (row(id)->isVisible()) shown << id;
    }
    QStringList want;
    for (const char* id : c.shown) want << id;
    EXPECT_EQ(shown, want) << c.query;
  }
  dialog.searchField()->clear();

  // Removing on the right unticks on the left.
  for (auto* button : dialog.findChildren<QPushButton*>()) {
    if (button->isVisible() && button->toolTip() == QStringLiteral("移除Cleo")) {
      QTest::mouseClick(button, Qt::LeftButton);
    }
  }
  settle();
  EXPECT_FALSE(row("c")->isChecked());
  EXPECT_EQ(dialog.chosen(), QStringList{"a"});
  // One friend is left, and one is enough for the button to stay enabled.
  EXPECT_TRUE(dialog.doneButton()->isEnabled());

  // Ann leaves the contacts: nothing is chosen and "完成" cannot be pressed.
  m_state.contacts().setContacts(makeList(std::vector<Shared<ContactSummary>>{
      contact("b", "Bob", "bobby"), contact("c", "Cleo", "cc")}));
  settle();
  EXPECT_EQ(row("a"), nullptr);
  EXPECT_EQ(dialog.chosen(), QStringList());
  EXPECT_EQ(removeButtons(), QStringList());
  EXPECT_FALSE(dialog.doneButton()->isEnabled());
  EXPECT_EQ(testing::accessibilityFaults(&dialog).join("\n").toStdString(), "");
}

// The order of the checks shows in the answers. A video next to pictures, whether in the same
// choice or already added, is reported as mixing before video as such is refused. After that come
// the file types and then the limit of 9: 3 new with 7 present make 10 and are refused, 2 with 7
// make 9 and pass. Only the names matter, in any case.
TEST(MomentComposeTest, SelectionChecksTable) {
  struct Case {
    QStringList paths;
    int existing;
    const char* answer;
  } cases[] = {
      {{"/a/clip.MOV", "/a/b.png"}, 0, "不能同时选择图片或视频"},
      {{"/a/clip.MOV"}, 3, "不能同时选择图片或视频"},
      {{"/a/clip.mov"}, 0, "暂不支持发表视频"},
      {{"/a/b.bmp"}, 0, "请选择 PNG、JPEG、GIF 或 WebP 图片"},
      {{"/a/noextension"}, 0, "请选择 PNG、JPEG、GIF 或 WebP 图片"},
      {QStringList(10, "/a/x.jpg"), 0, "一条朋友圈最多 9 张图片"},
      {{"/a/1.png", "/a/2.png", "/a/3.png"}, 7, "一条朋友圈最多 9 张图片"},
      {{"/a/1.WEBP", "/a/2.gif"}, 7, ""},
      {QStringList(9, "/a/x.jpeg"), 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateMomentSelection(c.paths, c.existing).value_or(QString()),
              QString::fromUtf8(c.answer))
        << c.paths.join(",").toStdString();
  }
}

// There are three kinds of answer: the trimmed link, an empty string for a blank field, which
// means no link, and nullopt for a text that is refused. The link's own case is left as typed.
TEST(MomentComposeTest, LinkDialogAcceptsHttpAndHttpsWithAHostOnly) {
  EXPECT_EQ(acceptedMomentLink(" HTTPS://x.y "), QStringLiteral("HTTPS://x.y"));
  EXPECT_EQ(acceptedMomentLink("  "), QString());
  for (const char* refused : {"ftp://x.y", "x.y/path", "https://"}) {
    EXPECT_EQ(acceptedMomentLink(refused), std::nullopt) << refused;
  }
}

// Opens the composer with its publish action and its keep-the-draft question both held, so a test
// decides when and how each is answered.
class MomentComposerTest : public ::testing::Test {
 protected:
  MomentComposerTest() {
    m_state.actions().publishMomentWithOptions =
        [this](const QString& text, const QStringList& images,
               std::shared_ptr<const MomentAudience> audience,
               std::optional<QString> link) -> ReportAnswer {
      // Writes one call as text, pictures, audience and link, divided by bars. A null audience is
      // written as "all", so it cannot be mistaken for an empty one.
      m_published << text + "|" + images.join(",") + "|" +
                         (audience ? audience->userIds.join(",") : QString("all")) + "|" +
                         link.value_or("");
      return m_publishes.next();
    };
  }
  MomentComposeDialog* open(MomentComposerDraft draft) {
    auto* dialog = new MomentComposeDialog(m_state, std::move(draft), {}, &m_window);
    // The dialog deletes itself once closed, which is why tests that close it hold it in a
    // QPointer and read a null pointer as closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Replaces the real question, which nobody would answer in a test. True keeps the draft, false
    // drops it, and nullopt means the question was closed.
    dialog->askKeep = [this](QWidget*) { return m_prompts.next(); };
    dialog->show();
    settle();
    return dialog;
  }
  testing::FakeScheduler m_clock;
  AppState m_state{m_clock};
  QWidget m_window;
  QStringList m_published;
  HeldCalls<std::optional<QString>> m_publishes;
  HeldCalls<std::optional<bool>> m_prompts;
};

TEST_F(MomentComposerTest, AnEmptyCancelKeepsNoDraftAndAskedChoicesKeepOrDrop) {
  QPointer<MomentComposeDialog> empty = open({});
  // Nothing was written, so there is nothing to ask about: the dialog goes without a prompt.
  empty->cancel();
  settle();
  EXPECT_TRUE(empty.isNull());
  EXPECT_EQ(m_prompts.count(), 0);
  EXPECT_EQ(m_state.moments().momentDraft(), nullptr);

  QPointer<MomentComposeDialog> typed = open({});
  QTest::keyClicks(typed->textField(), "keep me");
  typed->cancel();
  settle();
  ASSERT_EQ(m_prompts.count(), 1);
  m_prompts.answer(0, std::nullopt);
  EXPECT_FALSE(typed.isNull()) << "a prompt closed unanswered keeps the composer";
  // The unanswered question did not block the next one: cancelling again asks anew.
  typed->cancel();
  settle();
  m_prompts.answer(1, true);
  EXPECT_TRUE(typed.isNull());
  ASSERT_NE(m_state.moments().momentDraft(), nullptr);
  EXPECT_EQ(m_state.moments().momentDraft()->text, QStringLiteral("keep me"));

  // Reopened from the stored draft, which stays stored while the dialog is open.
  QPointer<MomentComposeDialog> again = open(*m_state.moments().momentDraft());
  EXPECT_EQ(again->textField()->toPlainText(), QStringLiteral("keep me"));
  again->cancel();
  settle();
  // Dropping has to clear the stored draft as well as the dialog's text, or the old words would be
  // offered next time.
  m_prompts.answer(2, false);
  EXPECT_EQ(m_state.moments().momentDraft(), nullptr);
}

TEST_F(MomentComposerTest, AFailedPublishKeepsEverythingAndASuccessClosesAndDropsTheDraft) {
  QPointer<MomentComposeDialog> dialog = open({});
  EXPECT_FALSE(dialog->publishButton()->isEnabled());
  // Typed spaces do not enable the button, yet they remain part of the text and are sent along
  // with the link further down.
  QTest::keyClicks(dialog->textField(), "   ");
  EXPECT_FALSE(dialog->publishButton()->isEnabled()) << "spaces are no content";
  dialog->setLink("https://example.com");
  EXPECT_TRUE(dialog->publishButton()->isEnabled()) << "a link alone is";
  dialog->publish();
  settle();
  EXPECT_EQ(dialog->publishButton()->text(), QStringLiteral("发表中..."));
  // A string is the error: the dialog stays, shows it and can be published again with its content
  // untouched.
  m_publishes.answer(0, QStringLiteral("发布失败：offline"));
  ASSERT_FALSE(dialog.isNull());
  EXPECT_EQ(dialog->errorText(), QStringLiteral("发布失败：offline"));
  EXPECT_EQ(dialog->textField()->toPlainText(), QStringLiteral("   "));
  EXPECT_TRUE(dialog->publishButton()->isEnabled());
  // Puts a draft into the state first, so that the check after the success proves it was removed
  // and not just absent.
  m_state.moments().setMomentDraft(std::make_shared<MomentComposerDraft>());
  dialog->publish();
  settle();
  m_publishes.answer(1, std::nullopt);
  EXPECT_TRUE(dialog.isNull());
  EXPECT_EQ(m_state.moments().momentDraft(), nullptr);
  // Two equal entries: the second attempt sends just what the failed one did.
  EXPECT_EQ(m_published, (QStringList{"   ||all|https://example.com",
                                      "   ||all|https://example.com"}));
}

TEST_F(MomentComposerTest, TheEmojiButtonInsertsAtTheCaretAndIsLockedWhilePublishing) {
  // The braces fill the draft's members in order; only the text is given.
  MomentComposeDialog* dialog = open({QStringLiteral("sunny day"), {}, {}, {}});
  QAbstractButton* emoji = dialog->emojiButton();
  ASSERT_NE(emoji, nullptr);
  EXPECT_EQ(emoji->accessibleName(), QStringLiteral("表情"));
  QTextCursor cursor = dialog->textField()->textCursor();
  // Right after "sunny", so the emoji must land before the space.
  cursor.setPosition(5);
  dialog->textField()->setTextCursor(cursor);
  QTest::mouseClick(emoji, Qt::LeftButton);
  settle();
  const QString picked = pickFirstEmoji();
  ASSERT_FALSE(picked.isEmpty());
  EXPECT_EQ(dialog->textField()->toPlainText(), "sunny" + picked + " day");
  EXPECT_EQ(dialog->textField()->textCursor().position(), 5 + picked.size());
  // Closed without a pick: nothing changes.
  QTest::mouseClick(emoji, Qt::LeftButton);
  settle();
  ASSERT_NE(QApplication::activePopupWidget(), nullptr);
  // Closes the pop-up from outside, as a click elsewhere would, without choosing a cell.
  QApplication::activePopupWidget()->close();
  settle();
  EXPECT_EQ(dialog->textField()->toPlainText(), "sunny" + picked + " day");
  dialog->publish();
  settle();
  EXPECT_FALSE(emoji->isEnabled()) << "locked while publishing";
  m_publishes.answer(0, QStringLiteral("发表失败"));
  // The failure unlocks the button again; otherwise the text could not be changed before the next
  // attempt.
  EXPECT_TRUE(emoji->isEnabled());
}

TEST_F(MomentComposerTest, TheDialogReadsWithoutFaults) {
  QPointer<MomentComposeDialog> dialog = open({});
  EXPECT_EQ(testing::accessibilityFaults(dialog).join("\n").toStdString(), "");
  // The walk above finds controls without a proper name; this list makes sure that the expected
  // ones are there at all.
  const QStringList names = testing::accessibleNames(dialog);
  for (const char* name : {"这一刻的想法...", "添加图片", "谁可以看", "链接", "取消", "发表"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
  }
}

// Ages are cut down, not rounded: 3599 seconds are 59 minutes and 5400 seconds are 1 hour. A time
// up to half a minute ahead, as clocks that disagree can give, still reads as just now.
TEST(MomentActivityTest, TimeTable) {
  const QDateTime now(QDate(2026, 3, 4), QTime(10, 30, 0));
  struct Case {
    QDateTime created;
    const char* text;
  } cases[] = {{now.addSecs(-59), "刚刚"},        {now.addSecs(30), "刚刚"},
               {now.addSecs(-60), "1 分钟前"},     {now.addSecs(-3599), "59 分钟前"},
               {now.addSecs(-5400), "1 小时前"}};
  for (const Case& c : cases) {
    EXPECT_EQ(momentActivityTime(c.created, now), QString::fromUtf8(c.text));
  }
  // At 00:30 a moment 90 minutes old belongs to the day before, 23:00. It gets the list's
  // timestamp, although the same age within one day reads as 1 hour.
  const QDateTime early(QDate(2026, 3, 4), QTime(0, 30, 0));
  const QDateTime beforeMidnight = early.addSecs(-5400);
  EXPECT_EQ(momentActivityTime(beforeMidnight, early), listTimestamp(beforeMidnight, early));
}

// Counts page loads and refreshes when they start. Page loads finish at once and add no posts;
// refreshes and the search for a single post stay held.
class MomentsFeedTest : public MomentStateTest {
 protected:
  MomentsFeedTest() {
    m_state.actions().loadMoreMoments = [this]() -> QCoro::Task<bool> {
      ++m_pageLoads;
      co_return true;
    };
    m_state.actions().refreshMoments = [this]() -> QCoro::Task<void> {
      // Counted before the wait, so a refresh still under way is already in the number.
      ++m_refreshes;
      co_await m_refreshCalls.next();
    };
    m_state.actions().prepareMomentActivityTarget = [this](const QString& id) {
      m_prepared << id;
      return m_prepares.next();
    };
  }
  // Replaces the whole list with posts p0, p1 and so on, then lets the view take it in.
  void setPosts(int count, int images = 0) {
    auto list = std::make_shared<std::vector<Shared<MomentPost>>>();
    for (int i = 0; i < count; ++i) list->push_back(makePost(QString("p%1").arg(i), "peer", 0, images));
    m_state.moments().setMoments(list);
    settle();
  }
  // The view is a child of m_window and gets a fixed size, on which the number of cells near the
  // viewport depends.
  MomentsView* show(MomentsViewInputs inputs = {}) {
    m_view = new MomentsView(m_state, std::move(inputs), {}, m_clock, &m_window);
    m_window.resize(700, 800);
    m_view->setGeometry(m_window.rect());
    m_window.show();
    settle();
    return m_view;
  }
  QWidget m_window;
  MomentsView* m_view = nullptr;
  int m_pageLoads = 0;
  int m_refreshes = 0;
  HeldCalls<void> m_refreshCalls;
  QStringList m_prepared;
  HeldCalls<bool> m_prepares;
};

TEST_F(MomentsFeedTest, AnEmptyFeedLoadsOnePageByItselfAndNPostsGiveNPlusTwoItems) {
  MomentsView* view = show();
  // An empty feed has one item more than the two fixed ones; with 4 posts that extra item is gone
  // and 4 + 2 = 6.
  EXPECT_EQ(view->itemCount(), 3);
  EXPECT_EQ(m_pageLoads, 1);
  setPosts(4);
  EXPECT_EQ(view->itemCount(), 6);
  // The footer of a short feed is near: one more page for the new last post, not again for it.
  EXPECT_EQ(m_pageLoads, 2);
  // New paging values with the same last post do not ask again. Without that memory, a feed too
  // short to fill the window would load page after page.
  m_state.moments().setMomentPaging(true, false);
  settle();
  EXPECT_EQ(m_pageLoads, 2);
}

TEST_F(MomentsFeedTest, PicturesStartDownloadingOnlyForCellsNearTheViewport) {
  setPosts(30, 1);
  MomentsView* view = show();
  const int first = int(m_fetched.size());
  EXPECT_GT(first, 0);
  // A loose upper limit, half of the 30 posts: the exact number depends on cell heights and fonts.
  EXPECT_LT(first, 15) << "cells far below the viewport fetch nothing yet";
  EXPECT_TRUE(m_fetched.contains("blob-p0-0"));
  EXPECT_FALSE(m_fetched.contains("blob-p29-0"));
  QScrollBar* bar = view->scrollArea()->verticalScrollBar();
  // Jumps to the end in one step, so the last cell comes near the viewport without each one
  // between being shown on the way.
  bar->setValue(bar->maximum());
  settle();
  EXPECT_TRUE(m_fetched.contains("blob-p29-0"));
  // The first fetch for p0 is still unanswered, so a second request for the same picture would be
  // counted here.
  EXPECT_EQ(m_fetched.count("blob-p0-0"), 1) << "a cell fetches once";
}

TEST_F(MomentsFeedTest, OnlyCellsNearTheViewportHoldTheirDecodedPictures) {
  QTemporaryDir dir;
  const QString file = dir.filePath("shown.png");
  QImage picture(300, 200, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  ASSERT_TRUE(picture.save(file));
  auto list = std::make_shared<std::vector<Shared<MomentPost>>>();
  for (int i = 0; i < 30; ++i) {
    auto post = makePost(QString("p%1").arg(i), "peer", 0, 1);
    // The pictures are already stored, so the test is about decoding and not about downloads.
    post->images[0].localPath = file;
    list->push_back(post);
  }
  m_state.moments().setMoments(list);
  MomentsView* view = show();
  // Asks the post's first tile whether it has a decoded picture in memory; a cell without tiles
  // counts as holding none.
  const auto holds = [&](const char* postId) {
    const auto tiles = view->cellFor(postId)->tiles();
    return !tiles.empty() && tiles.front()->holdsPicture();
  };
  // Decoding takes its own time, hence the wait here and after each scroll.
  ASSERT_TRUE(testing::waitUntil([&] { return holds("p0"); })) << "the shown picture is decoded";
  QScrollBar* bar = view->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  settle();
  EXPECT_TRUE(testing::waitUntil([&] { return holds("p29"); }));
  // This is what bounds memory in a long feed: decoded pictures go again when their cell moves far
  // away.
  EXPECT_FALSE(holds("p0")) << "a picture far above the viewport is let go";
  bar->setValue(0);
  EXPECT_TRUE(testing::waitUntil([&] { return holds("p0"); })) << "and decoded again on return";
}

TEST_F(MomentsFeedTest, ScrolledStateStartsAboveOnePixel) {
  setPosts(20);
  MomentsView* view = show();
  QScrollBar* bar = view->scrollArea()->verticalScrollBar();
  // One pixel does not count as scrolled yet; two do. The state follows the scroll bar directly,
  // so no settle() is needed.
  bar->setValue(1);
  EXPECT_FALSE(view->scrolled());
  bar->setValue(2);
  EXPECT_TRUE(view->scrolled());
}

TEST_F(MomentsFeedTest, ASecondRefreshTapIsIgnored) {
  MomentsView* view = show();
  view->refreshButton()->click();
  settle();
  view->refreshButton()->click();
  // Calls refresh() directly as well, to show that the guard sits there and not just in the
  // button.
  view->refresh();
  settle();
  EXPECT_EQ(m_refreshes, 1);
  // The button's name tells a screen reader that a refresh is running, and changes back when it
  // ends.
  EXPECT_EQ(view->refreshButton()->accessibleName(), QStringLiteral("正在刷新朋友圈"));
  m_refreshCalls.answer(0);
  EXPECT_EQ(view->refreshButton()->accessibleName(), QStringLiteral("刷新朋友圈"));
}

TEST_F(MomentsFeedTest, LocateScrollsToALoadedPostOrReportsAMissingOne) {
  setPosts(20);
  MomentsView* view = show();
  view->locate("p15");
  settle();
  EXPECT_TRUE(m_prepared.isEmpty()) << "a loaded post needs no fetch";
  // The scrolling may take several steps, so the test waits until the bar has left the top.
  EXPECT_TRUE(testing::waitUntil([&] { return view->scrollArea()->verticalScrollBar()->value() > 0; }));
  view->locate("gone");
  settle();
  ASSERT_EQ(m_prepared, QStringList{"gone"});
  // False means that the post could not be brought in, which is reported to the user.
  m_prepares.answer(0, false);
  ASSERT_TRUE(m_state.banner());
  EXPECT_EQ(m_state.banner()->text, QStringLiteral("这条动态已删除或尚未加载"));
  // Clears the first banner, or the check at the end would find it and say nothing about the
  // second locate.
  m_state.dismissBanner();
  view->locate("gone2");
  settle();
  MomentsViewInputs away;
  // The view goes inactive while the search is still held. Its late answer must not raise a
  // message about a section the user has left.
  away.active = false;
  view->setInputs(away);
  m_prepares.answer(1, false);
  EXPECT_FALSE(m_state.banner()) << "leaving the section ends the locate silently";
}

TEST_F(MomentsFeedTest, TheFeedAndItsCellsFollowAThemeChange) {
  setPosts(1);
  MomentsView* view = show();
  // Kept to be put back at the end, because the palette belongs to the application and would leak
  // into the tests that follow.
  const QPalette before = QApplication::palette();
  QPalette dark = before;
  dark.setColor(QPalette::Window, QColor(0x22, 0x22, 0x22));
  dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
  // The view does not adopt this window colour. It tells from the palette that the theme is dark
  // and takes its own dark colours, as the next check shows.
  QApplication::setPalette(dark);
  settle();
  EXPECT_EQ(view->palette().color(QPalette::Window),
            QColor::fromRgba(DSColors(Brightness::dark).chatBackground()));
  // Finds the text's label afresh by its content, since a theme change may rebuild the cell. An
  // empty result makes the check fail.
  const auto postTextInk = [&] {
    for (QLabel* label : view->cellFor("p0")->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == QStringLiteral("hello")) return label->styleSheet();
    }
    return QString();
  };
  // The style sheet writes colours with their alpha, so the expected one is formatted the same
  // way.
  EXPECT_TRUE(postTextInk().contains(
      QColor::fromRgba(DSColors(Brightness::dark).incomingText()).name(QColor::HexArgb)))
      << postTextInk().toStdString();
  QApplication::setPalette(before);
  settle();
  EXPECT_EQ(view->palette().color(QPalette::Window),
            QColor::fromRgba(DSColors(Brightness::light).chatBackground()));
  EXPECT_TRUE(postTextInk().contains(
      QColor::fromRgba(DSColors(Brightness::light).incomingText()).name(QColor::HexArgb)));
}

TEST_F(MomentsFeedTest, TheFeedReadsWithoutFaults) {
  // Both actions are in place before the view is built; the names expected below include the
  // buttons for them.
  m_state.actions().setMomentLike = [](const QString&, bool) -> QCoro::Task<void> { co_return; };
  m_state.actions().publishMomentWithOptions =
      [](const QString&, const QStringList&, std::shared_ptr<const MomentAudience>,
         std::optional<QString>) -> ReportAnswer { co_return std::nullopt; };
  setPosts(3, 2);
  show();
  EXPECT_EQ(testing::accessibilityFaults(&m_window).join("\n").toStdString(), "");
  const QStringList names = testing::accessibleNames(&m_window);
  for (const char* name : {"全部互动消息", "发朋友圈", "刷新朋友圈", "赞或评论"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
  }
}

// Adds the reminder that new activity leaves behind. It counts how often that is acknowledged, and
// starts with the discover section selected, which the test about leaving depends on.
class DiscoverTest : public MomentsFeedTest {
 protected:
  DiscoverTest() {
    m_state.actions().acknowledgeMomentReminder = [this]() -> QCoro::Task<void> {
      ++m_acknowledged;
      co_return;
    };
    m_state.selectSection(AppSection::discover);
  }
  DiscoverView* discover(bool narrow) {
    auto* view = new DiscoverView(m_state, narrow, {}, m_clock, &m_window);
    m_window.resize(900, 700);
    view->setGeometry(m_window.rect());
    m_window.show();
    settle();
    return view;
  }
  int m_acknowledged = 0;
};

TEST_F(DiscoverTest, ADoubleTapRefreshesOnceThenAcknowledgesAfterTheFeedIsAtItsTop) {
  DiscoverView* view = discover(false);
  view->entry()->click();
  // Comes before the first click has been settled, so both reach the view while one refresh is
  // under way.
  view->entry()->click();
  settle();
  EXPECT_EQ(m_refreshes, 1);
  // Nothing is acknowledged while the refresh is held: the user has not seen the new posts yet.
  EXPECT_EQ(m_acknowledged, 0);
  m_refreshCalls.answer(0);
  // The answer sends the feed to its top and acknowledges in the same step, each once in spite of
  // two clicks.
  EXPECT_EQ(view->scrollToTop(), 1);
  EXPECT_EQ(m_acknowledged, 1);
}

TEST_F(DiscoverTest, LeavingDuringARefreshAcknowledgesAtOnceAndOnce) {
  DiscoverView* view = discover(false);
  view->entry()->click();
  settle();
  // Leaving the section ends the wait: the acknowledgement happens now instead of after the
  // refresh.
  m_state.selectSection(AppSection::chats);
  settle();
  EXPECT_EQ(m_acknowledged, 1);
  // The late answer finds the visit already over, so it neither acknowledges a second time nor
  // scrolls the feed.
  m_refreshCalls.answer(0);
  EXPECT_EQ(m_acknowledged, 1);
  EXPECT_EQ(view->scrollToTop(), 0);
}

TEST_F(DiscoverTest, WithoutRefreshTheWideEntryIsInertAndTheNarrowOneStillOpensTheFeed) {
  // Removed before either view is built, so both see a state that cannot refresh.
  m_state.actions().refreshMoments = nullptr;
  DiscoverView* wide = discover(false);
  EXPECT_FALSE(wide->entry()->isEnabled());
  delete wide;
  settle();
  // Set back so that the count below belongs to the narrow view alone, whatever the wide one did
  // while it existed.
  m_acknowledged = 0;
  DiscoverView* narrow = discover(true);
  EXPECT_TRUE(narrow->entry()->isEnabled());
  // With nothing to refresh, the step is skipped and the rest still runs: scroll to the top,
  // acknowledge, and show the feed in place of the entries.
  narrow->refreshAndAcknowledge();
  settle();
  EXPECT_EQ(narrow->scrollToTop(), 1);
  EXPECT_EQ(m_acknowledged, 1);
  EXPECT_FALSE(narrow->showsEntries());
}

}  // namespace
}  // namespace norvalet::ui
