/*
 * Drives the chat history dialog through fake actions and checks what it asks for and what it then
 * shows. Each search the dialog starts is recorded with an open promise, so a test decides when
 * and in what order answers arrive. The fixture also records located messages, banners and closes,
 * and stands in for the date picker. The plain tests at the top check the text and day-boundary
 * helpers without a dialog. Dialog tests call open() first, then answer() with the index of a
 * recorded search, counted from that open().
 */
#include "ui/chat/chat_history_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <ctime>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/legibility_check.h"
#include "testing/ui/qt_wait.h"
#include "ui/async/shared_future.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/elided_text.h"

namespace norvalet::ui {
namespace {

using testing::settle;

// The sender is the same for each message, so a test that needs another sender, kind or
// verification state copies the result and changes the copy.
Shared<MessageSummary> message(QString id, qint64 sentAtMs, QString kind = QStringLiteral("text"),
                               QString body = QStringLiteral("hello")) {
  auto out = std::make_shared<MessageSummary>();
  out->msgId = std::move(id);
  out->sentAt = timeFromMillis(sentAtMs);
  out->kind = std::move(kind);
  out->body = std::move(body);
  out->senderUserId = QStringLiteral("peer");
  out->senderName = QStringLiteral("Bob");
  return out;
}

// Ids count up while the times go down by one second per row, so a page runs from newest to
// oldest. With firstId 100 the rows continue where page(100) ended: id 99 is 99 s before the base
// time and id 100 is 100 s before it.
SharedList<MessageSummary> page(int count, int firstId = 0) {
  std::vector<Shared<MessageSummary>> rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back(message(QString::number(firstId + i), 1767603600000 - (firstId + i) * 1000));
  }
  return makeList(std::move(rows));
}

// One search as the dialog sent it, with the promise that answers it. Until a test completes the
// promise, the dialog is still waiting for that page.
struct Call {
  ChatHistorySearch search;
  SharedPromise<SharedList<MessageSummary>> answer;
};

class ChatHistoryDialogTest : public ::testing::Test {
 protected:
  // The icon glyphs are loaded before a test builds a dialog.
  ChatHistoryDialogTest() { EXPECT_TRUE(AppIconGlyphs::load()); }

  // With locate false, locateMessage stays empty, which is how a test gets a dialog whose rows
  // can't jump to the chat.
  ChatHistoryActions actions(bool locate = true) {
    ChatHistoryActions out;
    out.chatHistory = [this](const QString& convId, const ChatHistorySearch& search) {
      EXPECT_EQ(convId, QStringLiteral("c1"));
      // The call is stored before its future is handed out, so the promise stays in calls for
      // answer() to complete later.
      calls.push_back({search, {}});
      return calls.back().answer.future().task();
    };
    if (locate) {
      out.locateMessage = [this](const QString&, const QString& msgId) {
        located << msgId;
        // Each locate waits on the newest promise in locates. A test that locates a second time
        // must append a fresh one first, because the earlier promise is already completed.
        return locates.back().future().task();
      };
    }
    out.showBanner = [this](const QString& text) { banners << text; };
    out.displayNameOfUser = [](const QString& id) { return QStringLiteral("name of ") + id; };
    return out;
  }
  void open(ChatHistoryActions given) {
    // Cleared before the new dialog is built, so the first search of that dialog has index 0 even
    // when a test opens several in a row.
    calls.clear();
    dialog = std::make_unique<ChatHistoryDialog>(
        std::move(given), QStringLiteral("c1"), QStringLiteral("Bob"), [this] { ++closes; },
        [this](QWidget*, QDate) { return pickedDay; });
    dialog->resize(560, 660);
    dialog->show();
    settle();
  }
  // at() throws for an index with no recorded search, so a test that expects a search the dialog
  // never made fails here.
  void answer(int index, SharedList<MessageSummary> rows) {
    calls.at(index).answer.complete(std::move(rows));
    settle();
  }

  std::vector<Call> calls;
  std::vector<SharedPromise<std::optional<QString>>> locates{1};
  QStringList located;
  QStringList banners;
  // What the fake date picker returns; an empty value stands for a cancelled picker.
  std::optional<QDate> pickedDay;
  int closes = 0;
  std::unique_ptr<ChatHistoryDialog> dialog;
};

TEST(ChatHistoryTextTest, BodiesTimestampsAndDateLabels) {
  // Without a third argument the message has no attachment at all; with QString() it has one whose
  // name is null. The two cases are different inputs and both must end in a readable label.
  auto row = [](QString kind, QString body, std::optional<QString> name = std::nullopt) {
    auto m = std::make_shared<MessageSummary>();
    m->kind = std::move(kind);
    m->body = std::move(body);
    if (name) {
      auto attachment = std::make_shared<MessageAttachment>();
      attachment->name = name;
      m->attachments.push_back(attachment);
    }
    return chatHistoryBodyText(*m);
  };
  // A call log shows its label even though it has a body. For the other kinds the body comes
  // first, then the attachment name, then a label for the kind.
  EXPECT_EQ(row("callLog", "x"), QStringLiteral("[语音通话]"));
  EXPECT_EQ(row("text", "hi"), QStringLiteral("hi"));
  EXPECT_EQ(row("file", "", QStringLiteral("a.pdf")), QStringLiteral("a.pdf"));
  EXPECT_EQ(row("image", "", QString()), QStringLiteral("[图片]"));
  EXPECT_EQ(row("file", ""), QStringLiteral("[文件]"));
  EXPECT_EQ(row("voice", "", QString()), QStringLiteral("[语音]"));
  EXPECT_EQ(row("text", ""), QStringLiteral("[消息]"));
  // Month and day are written without padding, hour and minute with two digits: 5 March, 9:07
  // gives 3月5日 09:07.
  EXPECT_EQ(chatHistoryTimestamp(QDateTime(QDate(2024, 3, 5), QTime(9, 7))),
            QStringLiteral("2024年3月5日 09:07"));
  EXPECT_EQ(chatHistoryDateLabel(QDate(2024, 3, 5)), QStringLiteral("3月5日"));
  EXPECT_EQ(chatHistoryDateLabel(std::nullopt), QStringLiteral("日期"));
}

TEST(ChatHistoryTextTest, ADayEndsAtTheNextLocalMidnightAcrossSummerTime) {
  // A null value means TZ was unset, which the end of the test must tell apart from an empty one.
  // The checks between are EXPECTs, so a mismatch still reaches the restore.
  const QByteArray saved = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  // The C library reads TZ again on tzset(), hence a call after the change and another after the
  // restore.
  tzset();
  const auto [from, until] = localDayBounds(QDate(2026, 3, 29));
  // Berlin starts this day at UTC+1 and ends it at UTC+2, so midnight to midnight is 23:00 to
  // 22:00 UTC, or 23 hours. Adding a fixed 24 hours to the start would run one hour into the next
  // day.
  EXPECT_EQ(from.toUTC(), QDateTime(QDate(2026, 3, 28), QTime(23, 0), Qt::UTC));
  EXPECT_EQ(until.toUTC(), QDateTime(QDate(2026, 3, 29), QTime(22, 0), Qt::UTC));
  EXPECT_EQ(from.secsTo(until), 23 * 3600);
  const auto [autumnFrom, autumnUntil] = localDayBounds(QDate(2026, 10, 25));
  EXPECT_EQ(autumnFrom.secsTo(autumnUntil), 25 * 3600);
  const auto [plainFrom, plainUntil] = localDayBounds(QDate(2026, 5, 1));
  EXPECT_EQ(plainFrom.secsTo(plainUntil), 24 * 3600);
  if (saved.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", saved);
  }
  tzset();
}

TEST_F(ChatHistoryDialogTest, EmptyTextsFollowTheFilters) {
  open(actions());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].search.query, QString());
  EXPECT_EQ(calls[0].search.category, QStringLiteral("all"));
  EXPECT_FALSE(calls[0].search.from);
  EXPECT_FALSE(calls[0].search.before);
  EXPECT_FALSE(dialog->placeholder()) << "the ring shows while the first page loads";
  answer(0, page(0));
  EXPECT_EQ(dialog->placeholder(), QStringLiteral("暂无聊天记录"));

  // Two spaces count as no query: the search goes out with an empty one and the text stays that of
  // an empty chat, not of a search without hits.
  QTest::keyClicks(dialog->searchField(), QStringLiteral("  "));
  // The last index is used because typing may start more than one search, and only the newest
  // answer counts.
  answer(int(calls.size()) - 1, page(0));
  EXPECT_EQ(calls.back().search.query, QString());
  EXPECT_EQ(dialog->placeholder(), QStringLiteral("暂无聊天记录"));

  QTest::mouseClick(dialog->categoryButton(ChatHistoryCategory::media), Qt::LeftButton);
  EXPECT_EQ(calls.back().search.category, QStringLiteral("media"));
  answer(int(calls.size()) - 1, page(0));
  EXPECT_EQ(dialog->placeholder(), QStringLiteral("没有找到相关记录"));

  // Without a search function there is nothing to wait for, so the text shows without an answer.
  open(ChatHistoryActions{});
  EXPECT_EQ(dialog->placeholder(), QStringLiteral("聊天记录检索还没接上"));
}

TEST_F(ChatHistoryDialogTest, OnlyAFullPageOffersMoreAndTheNextPageCarriesTheCursor) {
  // One row either side of the page size: only exactly 100 rows count as a full page, so 101
  // offers no more either.
  for (int size : {99, 101}) {
    open(actions());
    answer(0, page(size));
    EXPECT_FALSE(dialog->hasMore()) << size;
    EXPECT_EQ(dialog->moreButton(), nullptr) << size;
  }
  open(actions());
  answer(0, page(100));
  EXPECT_TRUE(dialog->hasMore());
  EXPECT_EQ(dialog->rows().size(), 100u);
  ASSERT_NE(dialog->moreButton(), nullptr);
  QTest::mouseClick(dialog->moreButton(), Qt::LeftButton);
  ASSERT_EQ(calls.size(), 2u);
  // The cursor is the last row already shown, with both id and time: row 99, sent 99 s before the
  // first.
  ASSERT_TRUE(calls[1].search.before);
  EXPECT_EQ(calls[1].search.before->msgId, QStringLiteral("99"));
  EXPECT_EQ(calls[1].search.before->sentAt, 1767603600000 - 99 * 1000);
  dialog->search(false);  // ignored while the page loads
  EXPECT_EQ(calls.size(), 2u);
  // Ids 100 to 102 are appended to the first 100, and three rows are not a full page, so the
  // button goes away.
  answer(1, page(3, 100));
  EXPECT_EQ(dialog->results().size(), 103u);
  EXPECT_FALSE(dialog->hasMore());
}

TEST_F(ChatHistoryDialogTest, TheLaterQueryWinsOverAnEarlierAnswerArrivingLate) {
  open(actions());
  answer(0, page(0));
  QTest::keyClicks(dialog->searchField(), QStringLiteral("ab"));
  // Opening made search 0, and each typed letter made one more: "a" is search 1 and "ab" is search
  // 2.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].search.query, QStringLiteral("a"));
  EXPECT_EQ(calls[2].search.query, QStringLiteral("ab"));
  // The newer search is answered first. The five rows of the older one then arrive late and must
  // neither replace the single row 7 nor bring back the loading state.
  answer(2, page(1, 7));
  answer(1, page(5));
  ASSERT_EQ(dialog->results().size(), 1u);
  EXPECT_EQ(dialog->results()[0]->msgId, QStringLiteral("7"));
  EXPECT_FALSE(dialog->loading());
}

TEST_F(ChatHistoryDialogTest, CategoriesToggleAndAllClearsTheFiltersButNotTheQuery) {
  open(actions());
  EXPECT_FALSE(dialog->allButton()->isVisible());
  QTest::keyClicks(dialog->searchField(), QStringLiteral("x"));
  dialog->categoryButton(ChatHistoryCategory::files)->click();
  EXPECT_TRUE(dialog->categoryButton(ChatHistoryCategory::files)->isChecked());
  EXPECT_EQ(calls.back().search.category, QStringLiteral("files"));
  // A second click on the active category releases it and falls back to "all".
  dialog->categoryButton(ChatHistoryCategory::files)->click();
  EXPECT_EQ(calls.back().search.category, QStringLiteral("all"));
  // The query "x" is still set here, so a query alone doesn't bring up the button that clears the
  // filters.
  EXPECT_FALSE(dialog->allButton()->isVisible());

  pickedDay = QDate(2026, 1, 3);
  dialog->categoryButton(ChatHistoryCategory::links)->click();
  dialog->dateButton()->click();
  EXPECT_EQ(dialog->dateButton()->text(), QStringLiteral("1月3日"));
  EXPECT_EQ(calls.back().search.category, QStringLiteral("links"));
  // The picked day is sent as a half-open range in local time, from midnight on 3 January to
  // midnight on 4 January.
  EXPECT_EQ(calls.back().search.from, QDate(2026, 1, 3).startOfDay().toMSecsSinceEpoch());
  EXPECT_EQ(calls.back().search.until, QDate(2026, 1, 4).startOfDay().toMSecsSinceEpoch());
  // A cancelled picker changes nothing.
  pickedDay.reset();
  const size_t before = calls.size();
  dialog->dateButton()->click();
  EXPECT_EQ(calls.size(), before);
  ASSERT_TRUE(dialog->allButton()->isVisible());
  dialog->allButton()->click();
  EXPECT_EQ(calls.back().search.category, QStringLiteral("all"));
  EXPECT_FALSE(calls.back().search.from);
  EXPECT_EQ(calls.back().search.query, QStringLiteral("x"));
  EXPECT_EQ(dialog->dateButton()->text(), QStringLiteral("日期"));
}

TEST_F(ChatHistoryDialogTest, RowsMarkUnverifiedMessagesAndFallBackFromAMissingThumbnail) {
  QTemporaryDir dir;
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::green);
  const QString thumb = dir.filePath("t.png");
  // The picture must really exist on disk, since the path check tells this message from the one
  // whose file is missing.
  ASSERT_TRUE(picture.save(thumb));
  auto withThumb = std::make_shared<MessageSummary>(*message("a", 3000, "image", ""));
  auto attachment = std::make_shared<MessageAttachment>();
  attachment->thumbPath = thumb;
  withThumb->attachments.push_back(attachment);
  auto gone = std::make_shared<MessageSummary>(*message("b", 2000, "image", ""));
  auto missing = std::make_shared<MessageAttachment>();
  missing->thumbPath = dir.filePath("gone.png");
  gone->attachments.push_back(missing);
  // The time is built from local 09:07, so the expected label holds in whatever time zone the test
  // runs.
  auto unverified = std::make_shared<MessageSummary>(
      *message("c", QDateTime(QDate(2024, 3, 5), QTime(9, 7)).toMSecsSinceEpoch()));
  unverified->verified = false;
  // With no sender name the row must ask displayNameOfUser, which answers "name of peer" here.
  unverified->senderName.clear();
  EXPECT_EQ(chatHistoryThumbnailPath(*withThumb), thumb);
  EXPECT_FALSE(chatHistoryThumbnailPath(*gone));

  open(actions());
  answer(0, makeList<MessageSummary>({withThumb, gone, unverified}));
  const QStringList names = testing::accessibleNames(dialog.get());
  EXPECT_TRUE(names.contains(QStringLiteral("消息签名验证失败，在聊天中定位")));
  EXPECT_TRUE(names.contains(QStringLiteral("消息签名验证失败")));
  EXPECT_TRUE(names.contains(QStringLiteral("[图片]")));
  EXPECT_TRUE(names.contains(QStringLiteral("2024年3月5日 09:07")));
  EXPECT_TRUE(names.contains(QStringLiteral("name of peer"))) << "an empty sender name";
  EXPECT_EQ(testing::accessibilityFaults(dialog.get()).join("\n").toStdString(), "");
  EXPECT_EQ(dialog->rows().size(), 3u);
}

// A line too long for the dialog, a link or one long word among them, wraps inside its row: the
// row stays as wide as the dialog and the time at its right end shows whole.
TEST_F(ChatHistoryDialogTest, LongLinesWrapInsideTheRowAndLeaveTheTimeInView) {
  // 182 characters without a space, so wrapping between words can't help and the line has to break
  // inside the word.
  const QString link = QStringLiteral("https://example.org/") + QString(160, QLatin1Char('a')) +
                       QStringLiteral("/x");
  auto longOne = std::make_shared<MessageSummary>(*message("a", 3000, "text", link));
  auto spaced = std::make_shared<MessageSummary>(
      *message("b", 2000, "text", QString(40, QChar(0x957F)) + QStringLiteral(" 很长的一行字")));
  open(actions());
  answer(0, makeList<MessageSummary>({longOne, spaced}));
  ASSERT_EQ(dialog->rows().size(), 2u);
  for (QWidget* row : dialog->rows()) {
    QWidget* viewport = row->parentWidget();
    // Climbs to the viewport, found by the object name Qt gives it, because row and label
    // positions are compared in its coordinates.
    while (viewport && viewport->objectName() != QLatin1String("qt_scrollarea_viewport"))
      viewport = viewport->parentWidget();
    ASSERT_NE(viewport, nullptr);
    const QRect inView(row->mapTo(viewport, QPoint(0, 0)), row->size());
    EXPECT_LE(inView.right(), viewport->width()) << "the row runs past the dialog's edge";
    for (QLabel* label : row->findChildren<QLabel*>()) {
      // The colon in the hour and minute picks out the time label.
      if (!label->text().contains(QLatin1Char(':'))) continue;
      const QRect time(label->mapTo(viewport, QPoint(0, 0)), label->size());
      EXPECT_TRUE(viewport->rect().contains(time)) << label->text().toStdString();
    }
  }
  // Every wrapped line of the bodies has its room.
  int bodies = 0;
  for (QWidget* widget : dialog->findChildren<QWidget*>()) {
    auto* text = dynamic_cast<ElidedText*>(widget);
    // Only visible texts that really wrapped are measured. The count below must be 2, so the loop
    // can't pass by finding nothing to measure.
    if (!text || !text->isVisible() || text->shownLines().size() < 2) continue;
    ++bodies;
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
  }
  EXPECT_EQ(bodies, 2);
  EXPECT_EQ(testing::textCutFaults(dialog.get()).join("\n").toStdString(), "");
}

TEST_F(ChatHistoryDialogTest, ASuccessfulLocateClosesAndAFailedOneShowsABanner) {
  open(actions());
  answer(0, page(2));
  QTest::mouseClick(dialog->rows()[1], Qt::LeftButton);
  EXPECT_EQ(located, QStringList{"1"});
  EXPECT_EQ(dialog->locatingId(), QStringLiteral("1"));
  dialog->rows()[0]->click();  // one locate at a time
  EXPECT_EQ(located.size(), 1);
  // A completed locate carries an error text on failure and an empty optional on success.
  locates.back().complete(QStringLiteral("定位失败"));
  settle();
  EXPECT_EQ(banners, QStringList{"定位失败"});
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(dialog->locatingId());
  // The first promise is used up, so the second locate needs its own.
  locates.emplace_back();
  dialog->rows()[0]->click();
  locates.back().complete(std::nullopt);
  settle();
  EXPECT_EQ(closes, 1);
}

TEST_F(ChatHistoryDialogTest, WithoutLocatingTheRowsAreNotControls) {
  open(actions(false));
  answer(0, page(1));
  ASSERT_EQ(dialog->rows().size(), 1u);
  EXPECT_FALSE(dialog->rows()[0]->isEnabled());
  EXPECT_EQ(testing::accessibilityFaults(dialog.get()).join("\n").toStdString(), "");
}

TEST_F(ChatHistoryDialogTest, TabReachesEveryControl) {
  open(actions());
  answer(0, page(100));
  // A typed query makes the button that clears the search appear, and the full page brings the one
  // that loads more; both must be in the tab order.
  QTest::keyClicks(dialog->searchField(), QStringLiteral("h"));
  answer(int(calls.size()) - 1, page(100));
  dialog->activateWindow();
  dialog->searchField()->setFocus();
  std::set<QString> reached;
  // 120 steps get past the 100 rows and the controls around them. The names are gathered as a set,
  // so the test checks that each is reached, not the order.
  for (int i = 0; i < 120; ++i) {
    if (QWidget* focused = QApplication::focusWidget()) reached.insert(focused->accessibleName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  for (const char* name : {"搜索", "清除搜索", "文件", "图片与视频", "链接", "日期", "关闭",
                           "加载更多", "在聊天中定位"}) {
    EXPECT_TRUE(reached.count(QString::fromUtf8(name))) << name;
  }
}

}  // namespace
}  // namespace norvalet::ui
