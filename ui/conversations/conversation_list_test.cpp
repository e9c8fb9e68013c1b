/*
 * Checks the building, naming and menus of the entries on plain values first, then the whole list
 * widget with simulated clicks, keys and pointer moves. The widget tests share a fixture that
 * shows the list under a live application state and records which conversations were selected or
 * cleared. Conversations go in through setInputs or are narrowed by typing in the search field,
 * and the results are read back as entry keys, label texts, banners or painted pixels. Actions are
 * replaced by small coroutines that record their arguments and answer at once, so most checks can
 * follow directly after the click that caused them.
 */
#include "ui/conversations/conversation_list.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/app/app_state_scope.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"

namespace norvalet::ui {
namespace {

// The title is derived from the ID ("b" gives "Name b"), and the queries below count on that:
// "NAME P" finds p1 and p2, "Name b" finds only b. Every title holds exactly one space.
Shared<ConversationSummary> conv(const QString& id, bool pinned = false,
                                 const QString& preview = QString()) {
  auto c = std::make_shared<ConversationSummary>();
  c->convId = id;
  c->title = QStringLiteral("Name ") + id;
  c->lastPreview = preview;
  c->pinned = pinned;
  return c;
}

// Flattens the entries to one string each, so a single comparison covers which rows exist, their
// order and their lines: "conv-a|" is row a with a separator, "conv-a" the same row without one.
QStringList keysOf(const std::vector<ConversationEntry>& entries) {
  QStringList keys;
  for (const auto& e : entries) keys << e.key() + (e.separator ? QStringLiteral("|") : QString());
  return keys;
}

QString titleOf(const ConversationSummary& c) { return c.title; }

// The pinned rows are mixed in among the others (a, p1, b, p2), so the expected keys show whether
// a case moves them to the front or leaves them in list order.
TEST(ConversationEntriesTest, QueryPinsFoldAndSeparators) {
  const auto list = makeList<ConversationSummary>(
      {conv("a"), conv("p1", true), conv("b", false, QStringLiteral("Hello World")),
       conv("p2", true)});
  struct Case {
    QString query;
    bool collapsed;
    std::optional<QString> selected;
    QStringList keys;  // "|" marks a row that draws its separator.
  };
  // Without a query the pins come first, then the toggle, then the rest; folding leaves the toggle
  // as the first row. "world" finds b through its preview, regardless of case. One space matches
  // all four titles, while two spaces in a row occur in no title or preview, so nothing is left.
  const Case cases[] = {
      {QString(), false, std::nullopt,
       {"conv-p1|", "conv-p2|", "pinned-toggle", "conv-a|", "conv-b|"}},
      {QString(), true, std::nullopt, {"pinned-toggle", "conv-a|", "conv-b|"}},
      // The selected row and the row before it in the same run draw no line.
      {QString(), false, QStringLiteral("b"),
       {"conv-p1|", "conv-p2|", "pinned-toggle", "conv-a", "conv-b"}},
      {QString(), false, QStringLiteral("p2"),
       {"conv-p1", "conv-p2", "pinned-toggle", "conv-a|", "conv-b|"}},
      // A query drops the fold; pinned matches stay in list order.
      {QStringLiteral("NAME P"), true, std::nullopt, {"conv-p1|", "conv-p2|"}},
      {QStringLiteral("world"), false, std::nullopt, {"conv-b|"}},
      // Spaces take part in the filter as typed.
      {QStringLiteral(" "), false, std::nullopt,
       {"conv-a|", "conv-p1|", "conv-b|", "conv-p2|"}},
      {QStringLiteral("  "), false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    EXPECT_EQ(keysOf(conversationEntries(list, c.query, c.collapsed, c.selected, titleOf)),
              c.keys);
  }
  EXPECT_EQ(emptyListText(QString()), QStringLiteral("还没有会话"));
  EXPECT_EQ(emptyListText(QStringLiteral("x")), QStringLiteral("没有匹配的会话或消息"));
}

// The result has three states: no value means no badge, an empty string means a badge without a
// number, and other text is the number to draw.
TEST(ConversationEntriesTest, UnreadBadge) {
  struct Case {
    qint64 unread;
    bool muted;
    std::optional<QString> text;
  };
  // 99 is the last count written out; 100 already becomes "99+". A muted conversation with 5
  // unread keeps an empty badge, and with 0 unread it has none, muted or not.
  const Case cases[] = {
      {0, false, std::nullopt},         {1, false, QStringLiteral("1")},
      {99, false, QStringLiteral("99")}, {100, false, QStringLiteral("99+")},
      {5, true, QString()},             {0, true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(unreadBadgeText(c.unread, c.muted), c.text) << c.unread;
}

// A screen reader hears what the row shows: title, count, the draft or the last message, time.
TEST(ConversationEntriesTest, ARowReadsAsItIsShown) {
  struct Case {
    qint64 unread;
    QString preview, draft, time;
    bool muted;
    std::string spoken;
  };
  // The parts are joined in a fixed order, and an empty part leaves no comma behind. The line
  // break in the preview is read as a space, a draft takes the place of the last message, and a
  // preview of spaces alone is left out. A muted row still speaks its count and ends with the mute
  // note.
  const Case cases[] = {
      {0, "", "", "", false, "Name a"},
      {2, "收到！\n明天见", "", "04:07", false, "Name a，2条未读，收到！ 明天见，04:07"},
      {0, "收到！", "还没写完", "昨天", false, "Name a，草稿：还没写完，昨天"},
      {3, "   ", "", "04:07", true, "Name a，3条未读，04:07，消息免打扰"},
  };
  for (const Case& c : cases) {
    // conv() hands out a shared pointer to read-only data. The object behind it was created
    // non-const and is held by nobody else here, so casting the const away to fill in the fields
    // is well defined.
    auto row = std::const_pointer_cast<ConversationSummary>(conv("a", false, c.preview));
    row->unreadCount = c.unread;
    row->draft = c.draft;
    row->timeLabel = c.time;
    row->muted = c.muted;
    EXPECT_EQ(spokenConversationRow(*row, row->title).toStdString(), c.spoken);
  }
  // The name is the one the row shows (a contact's remark, "文件传输助手"), not the stored title.
  const auto entries = conversationEntries(makeList<ConversationSummary>({conv("a")}), QString(),
                                           false, std::nullopt, [](const ConversationSummary&) {
                                             return QStringLiteral("小王");
                                           });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, QStringLiteral("小王"));
}

// A menu entry appears only when its action is installed. The order is that of the menu, not of
// the installation: mute is installed first, yet pin stands above it once it is there.
TEST(ConversationEntriesTest, MenuEntriesFollowInstalledActions) {
  ConversationSummary plain;
  ConversationSummary pinnedMuted;
  // For a pinned and muted conversation only the labels turn into their opposites; the values
  // "pin" and "mute" stay the same.
  pinnedMuted.pinned = true;
  pinnedMuted.muted = true;
  auto labels = [](const std::vector<ConversationMenuEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.value + ":" + e.label;
    return out;
  };
  AppActions actions;
  EXPECT_TRUE(conversationMenuEntries(actions, plain).empty());
  // The handler is never called in this test; that the function is set at all is what makes the
  // entry appear.
  actions.setConversationMuted = [](const QString&, bool) -> ReportAnswer { co_return {}; };
  EXPECT_EQ(labels(conversationMenuEntries(actions, plain)), QStringList{"mute:消息免打扰"});
  actions.setConversationPinned = [](const QString&, bool) -> ReportAnswer { co_return {}; };
  actions.clearConversationHistory = [](const QString&) -> ReportAnswer { co_return {}; };
  EXPECT_EQ(labels(conversationMenuEntries(actions, plain)),
            (QStringList{"pin:置顶", "mute:消息免打扰", "clear:清空聊天记录"}));
  EXPECT_EQ(labels(conversationMenuEntries(actions, pinnedMuted)),
            (QStringList{"pin:取消置顶", "mute:取消免打扰", "clear:清空聊天记录"}));
}

// The list starts with a, the pinned p and b, which gives the rows p, toggle, a, b. Members are
// destroyed in reverse order, so m_root, and the view it owns, goes before m_state, and m_state
// before the scheduler it was given.
class ConversationListViewTest : public ::testing::Test {
 protected:
  ConversationListViewTest() {
    EXPECT_TRUE(AppIconGlyphs::load());
    // The view's constructor takes no application state, only a parent, so the state has to be
    // attached to the root before the view is built under it.
    AppStateScope::attach(&m_root, &m_state);
    // The text returned here is a failure message; an empty answer would mean success. Each clear
    // that gets this far therefore ends in a banner.
    m_state.actions().clearConversationHistory = [this](const QString& id) -> ReportAnswer {
      m_cleared << id;
      co_return QStringLiteral("清空失败");
    };
    m_list = makeList<ConversationSummary>({conv("a"), conv("p", true), conv("b")});
    m_view = new ConversationListView(m_list, std::nullopt,
                                      [this](const QString& id) { m_selected << id; }, &m_root);
    // The sizes are set and the root is shown before any test runs: row rectangles need a laid-out
    // list, and isVisible() is true only when the ancestors are shown as well.
    m_root.resize(300, 600);
    m_view->resize(300, 600);
    m_root.show();
  }

  // Gives a point in viewport coordinates for the rows as they are now, so it has to be asked
  // again after the list changes. The key must be in the list: a missing one yields row -1 and an
  // invalid index without a rectangle.
  QPoint centreOf(const QString& key) const {
    const int row = m_view->model().rowOfKey(key);
    return m_view->list()->visualRect(m_view->model().index(row)).center();
  }

  testing::FakeScheduler m_scheduler;
  AppState m_state{m_scheduler, nullptr, AppPhase::ready};
  QWidget m_root;
  SharedList<ConversationSummary> m_list;
  ConversationListView* m_view;
  QStringList m_selected;
  QStringList m_cleared;
};

TEST_F(ConversationListViewTest, TapsSelectAndTheToggleFoldsThePins) {
  QTest::mouseClick(m_view->list()->viewport(), Qt::LeftButton, {}, centreOf("conv-b"));
  EXPECT_EQ(m_selected, QStringList{"b"});
  // The pinned row stands first although the input lists it second.
  EXPECT_EQ(m_view->model().rowOfKey("conv-p"), 0);
  QTest::mouseClick(m_view->list()->viewport(), Qt::LeftButton, {}, centreOf("pinned-toggle"));
  EXPECT_TRUE(m_view->collapsedPinned());
  // Folding takes the pinned row out of the model altogether, so its key has no row and the toggle
  // moves up to row 0.
  EXPECT_EQ(m_view->model().rowOfKey("conv-p"), -1);
  EXPECT_EQ(m_view->model().rowOfKey("pinned-toggle"), 0);
  EXPECT_EQ(m_view->model().data(m_view->model().index(0), Qt::DisplayRole).toString(),
            QStringLiteral("展开置顶聊天"));
}

// A peer's picture reaches the row once the core has it: the row asks the avatar cache, and the
// cache's answer repaints the list. A group's tiles show their members' pictures the same way.
TEST_F(ConversationListViewTest, RowsShowThePeersPictureOnceTheCacheHasIt) {
  QTemporaryDir dir;
  // A picture of one solid colour makes a single pixel enough to tell it from the placeholder, and
  // PNG keeps that colour exactly.
  QImage red(200, 200, QImage::Format_RGB32);
  red.fill(Qt::red);
  const QString path = dir.filePath(QStringLiteral("bob.png"));
  ASSERT_TRUE(red.save(path));
  QStringList asked;
  // Records each question, and has a file only for u-bob.
  m_state.actions().profileAssetPath = [&](const QString& userId,
                                           const QString&) -> QCoro::Task<std::optional<QString>> {
    asked << userId;
    co_return userId == QLatin1String("u-bob") ? std::optional<QString>(path) : std::nullopt;
  };
  provideAvatarPictures(&m_root, &m_state.avatars());
  auto peer = std::make_shared<ConversationSummary>(*conv("a"));
  peer->peerUserId = QStringLiteral("u-bob");
  auto group = std::make_shared<ConversationSummary>(*conv("g"));
  group->isGroup = true;
  auto member = std::make_shared<GroupMember>();
  member->userId = QStringLiteral("u-bob");
  member->displayName = QStringLiteral("bob");
  // The group row has no peer of its own; its tile comes from this member list, whose one member
  // is the same u-bob.
  m_state.groups().setGroupMembers(QStringLiteral("g"), makeList<GroupMember>({member}));
  m_view->setInputs(makeList<ConversationSummary>(
                        {Shared<ConversationSummary>(peer), Shared<ConversationSummary>(group)}),
                    std::nullopt);
  // Grabs the viewport anew on each call and reads the middle of the avatar, 12 + 18 = 30 from the
  // row's left edge. The grab is in device pixels, hence the factor: at a ratio of 2, the point
  // (30, 36) is read at (60, 72).
  const auto avatarCentre = [&](const QString& key) {
    const QImage picture = m_view->list()->viewport()->grab().toImage();
    const QRect row =
        m_view->list()->visualRect(m_view->model().index(m_view->model().rowOfKey(key)));
    // The avatar is 36 wide, 12 from the row's left edge, centred in its height.
    return picture.pixel(QPoint(row.left() + 12 + 18, row.center().y()) *
                         picture.devicePixelRatio());
  };
  ASSERT_TRUE(testing::waitUntil([&] { return avatarCentre("conv-a") == qRgb(255, 0, 0); }, 5000));
  ASSERT_TRUE(testing::waitUntil([&] { return avatarCentre("conv-g") == qRgb(255, 0, 0); }, 5000))
      << "the one member's tile";
  EXPECT_EQ(asked, QStringList{"u-bob"}) << "one question for all the rows that show bob";
}

TEST_F(ConversationListViewTest, HoverFollowsTheConversationWhenTheListChanges) {
  QMouseEvent move(QEvent::MouseMove, QPointF(centreOf("conv-a")), QPointF(),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // The event is delivered synchronously, so the hovered key can be read on the next line.
  QCoreApplication::sendEvent(m_view->list()->viewport(), &move);
  EXPECT_EQ(m_view->hoveredKey(), QStringLiteral("conv-a"));
  // A new conversation on top moves the rows; the hover stays with "a".
  m_view->setInputs(makeList<ConversationSummary>({conv("new"), conv("a"), conv("b")}),
                    std::nullopt);
  // Row a was at index 2, below p and the toggle, and is now at index 1. A hover kept by row
  // number would point at b.
  EXPECT_EQ(m_view->hoveredKey(), QStringLiteral("conv-a"));
}

TEST_F(ConversationListViewTest, EmptyListAndQueryTexts) {
  m_view->setInputs(makeList<ConversationSummary>(), std::nullopt);
  EXPECT_TRUE(m_view->emptyLabel()->isVisible());
  EXPECT_EQ(m_view->emptyLabel()->text(), QStringLiteral("还没有会话"));
  // The same label serves both cases: first for a list without conversations, then for a full list
  // in which nothing matches "zzz".
  m_view->setInputs(m_list, std::nullopt);
  QTest::keyClicks(m_view->searchField(), QStringLiteral("zzz"));
  EXPECT_EQ(m_view->emptyLabel()->text(), QStringLiteral("没有匹配的会话或消息"));
  EXPECT_TRUE(m_view->emptyLabel()->isVisible());
  EXPECT_EQ(m_view->searchField()->accessibleName(),
            QStringLiteral("搜索会话、聊天记录、收藏与朋友圈"));
}

TEST_F(ConversationListViewTest, EnterOpensTheCurrentRowAndEscapeEmptiesTheSearch) {
  // Making a row current does not open it; the single "b" recorded afterwards comes from the
  // Return key.
  m_view->list()->setCurrentIndex(m_view->model().index(m_view->model().rowOfKey("conv-b")));
  QTest::keyClick(m_view->list(), Qt::Key_Return);
  EXPECT_EQ(m_selected, QStringList{"b"});
  // The keypad's Enter is a different key code from Return, so it is tried separately; the second
  // "b" is its doing.
  QTest::keyClick(m_view->list(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(m_selected, (QStringList{"b", "b"}));

  QTest::keyClicks(m_view->searchField(), QStringLiteral("zzz"));
  QToolButton* clear = nullptr;
  // The field can hold tool buttons that are hidden, so only a visible one is taken. Text has to
  // be typed first for the clear button to show.
  for (QToolButton* button : m_view->searchField()->findChildren<QToolButton*>()) {
    if (button->isVisible()) clear = button;
  }
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->accessibleName(), QStringLiteral("清除"));
  QTest::keyClick(m_view->searchField(), Qt::Key_Escape);
  EXPECT_TRUE(m_view->searchField()->text().isEmpty());
  EXPECT_FALSE(m_view->emptyLabel()->isVisible());
}

TEST_F(ConversationListViewTest, TheKeyboardRowSurvivesAChangeOfTheList) {
  m_view->list()->setCurrentIndex(m_view->model().index(m_view->model().rowOfKey("conv-b")));
  // A change notice rebuilds the list while the keyboard is on a row.
  m_view->setInputs(m_list, std::nullopt);
  ASSERT_TRUE(m_view->list()->currentIndex().isValid());
  // Compares the key and not the row number, since the promise is that the keyboard stays on the
  // conversation.
  EXPECT_EQ(m_view->list()->currentIndex().data(ConversationListModel::KeyRole).toString(),
            QStringLiteral("conv-b"));
  QTest::keyClick(m_view->list(), Qt::Key_Return);
  EXPECT_EQ(m_selected, QStringList{"b"});
}

TEST_F(ConversationListViewTest, CancelledClearSendsNothingAndFailuresShowABanner) {
  // The first question is answered with no, the second with yes. The title is appended before the
  // answer is picked, so one title selects answers[0]; a third question would have no answer.
  std::vector<bool> answers = {false, true};
  QStringList titles;
  m_view->setConfirmClear([&](const QString& title) {
    titles << title;
    return answers[titles.size() - 1];
  });
  // The task starts running when called and need not be awaited. A refusal ends it before the
  // clear action is reached.
  m_view->runMenuChoice(conv("a"), QStringLiteral("clear"));
  EXPECT_TRUE(m_cleared.isEmpty());
  EXPECT_EQ(titles, QStringList{"清空「Name a」的聊天记录？"});
  m_view->runMenuChoice(conv("a"), QStringLiteral("clear"));
  // Gives queued continuations a chance to run before the outcome is read.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(m_cleared, QStringList{"a"});
  ASSERT_TRUE(m_state.banner());
  EXPECT_EQ(m_state.banner()->text, QStringLiteral("清空失败"));
}

// A message hit stands right under the rows that match (no half-pane gap between them) and,
// clicked, opens its conversation and asks to land on the message; a failed landing says why.
TEST_F(ConversationListViewTest, AMessageHitSitsUnderTheRowsAndLandsOnItsMessage) {
  m_state.actions().searchMessages = [](const QString&, std::optional<QString>)
      -> QCoro::Task<std::vector<MessageSearchHit>> {
    co_return std::vector<MessageSearchHit>{{"m7", "b", "Name b", "hello there"}};
  };
  QStringList landed;
  // Captured by reference, so one handler serves both clicks: empty now, which means the landing
  // succeeded, and an error text before the second click.
  std::optional<QString> landing;
  m_state.actions().locateMessage = [&](const QString& conv, const QString& msg) -> ReportAnswer {
    landed << conv + "/" + msg;
    co_return landing;
  };
  // The fake scheduler has to be in place before typing, because the search is scheduled when the
  // query is set. Advancing it by the delay starts the search without real waiting.
  m_view->searchHits()->setScheduler(m_scheduler);
  QTest::keyClicks(m_view->searchField(), QStringLiteral("Name b"));
  m_scheduler.advance(ConversationSearchHits::kDelay);
  QAbstractButton* hit = nullptr;
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        // Rows of an earlier result can linger hidden until their deferred deletion, so visibility
        // is checked too.
        for (auto* button : m_view->searchHits()->findChildren<QAbstractButton*>())
          if (button->isVisible() && button->accessibleDescription() == "hello there") hit = button;
        return hit != nullptr;
      },
      5000));
  testing::settle();
  ASSERT_EQ(m_view->model().rowCount(), 1);
  // With one matching row the list may be no taller than that row plus its frame above and below.
  EXPECT_LE(m_view->list()->height(),
            m_view->list()->sizeHintForRow(0) + 2 * m_view->list()->frameWidth());
  const int rowsBottom = m_view->list()->mapTo(m_view, QPoint(0, m_view->list()->height())).y();
  // The header is created before the rows of its group, so it is the first child. All positions
  // are mapped into m_view to be comparable, with 2 pixels of tolerance.
  auto* header = m_view->searchHits()->findChildren<QWidget*>().front();
  EXPECT_EQ(header->accessibleName(), QStringLiteral("聊天记录"));
  EXPECT_LE(header->mapTo(m_view, QPoint(0, 0)).y(), rowsBottom + 2);
  EXPECT_LE(hit->mapTo(m_view, QPoint(0, 0)).y(),
            header->mapTo(m_view, QPoint(0, header->height())).y() + 2)
      << "the hit follows its header";

  QTest::mouseClick(hit, Qt::LeftButton);
  EXPECT_EQ(m_selected, QStringList{"b"});
  EXPECT_EQ(landed, QStringList{"b/m7"});
  EXPECT_FALSE(m_state.banner());
  // Only the answer changes; the same hit is clicked again, and this time its text has to reach
  // the banner.
  landing = QStringLiteral("定位消息失败");
  QTest::mouseClick(hit, Qt::LeftButton);
  ASSERT_TRUE(m_state.banner());
  EXPECT_EQ(m_state.banner()->text, QStringLiteral("定位消息失败"));
}

}  // namespace
}  // namespace norvalet::ui
