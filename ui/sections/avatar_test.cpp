/*
 * Checks the pure helpers behind the avatars with tables of inputs, then drives the group picture
 * widget through its member loading. The fixture attaches an AppState to a root widget, records
 * the conversation ids asked for and answers from a promise the test holds, so a load stays open
 * until the test completes it. Widgets are shown and the event loop is drained before the first
 * request is expected. The last test builds conversation pictures with no state at all.
 */
#include "ui/sections/avatar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "testing/ui/fake_scheduler.h"
#include "ui/app/app_state.h"
#include "ui/app/app_state_scope.h"
#include "ui/async/shared_future.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

TEST(AvatarInitialTest, TakesTheFirstWholeGraphemeInUpperCase) {
  struct Case {
    QString name;
    QString initial;
  };
  // The first row expects a null string; QString compares null and empty as equal, so either
  // result passes.
  const Case cases[] = {
      {QString(), QString()},
      {QStringLiteral("alice"), QStringLiteral("A")},
      {QStringLiteral("Bob"), QStringLiteral("B")},
      {QStringLiteral("张三"), QStringLiteral("张")},
      // e with a combining acute accent stays one character.
      {QStringLiteral("e\u0301milie"), QStringLiteral("E\u0301")},
      {QStringLiteral("😀 smile"), QStringLiteral("😀")},
      // A family emoji joined by zero-width joiners, and a flag of two regional indicators.
      {QStringLiteral("👨\u200D👩\u200D👧 home"), QStringLiteral("👨\u200D👩\u200D👧")},
      {QStringLiteral("🇨🇳abc"), QStringLiteral("🇨🇳")},
      {QStringLiteral("👍🏽ok"), QStringLiteral("👍🏽")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(avatarInitial(c.name), c.initial) << c.name.toStdString();
  }
}

TEST(GroupTileLayoutTest, RowsAndTileSidesForOneToNineMembers) {
  struct Case {
    int count;
    std::vector<int> rows;
    double side;
  };
  // The tiles and the gaps between them fill 33.5016 of the 36. Two columns have one gap: (33.5016
  // - 1.0008) / 2 = 16.2504. Three have two gaps: (33.5016 - 2.0016) / 3 = 10.5. Up to four
  // members use the larger side, even a single one.
  const double two = (33.5016 - 1.0008) / 2;
  const double three = (33.5016 - 2 * 1.0008) / 3;
  const Case cases[] = {
      {1, {1}, two},       {2, {2}, two},       {3, {1, 2}, two},
      {4, {2, 2}, two},    {5, {2, 3}, three},  {6, {3, 3}, three},
      {7, {1, 3, 3}, three}, {8, {2, 3, 3}, three}, {9, {3, 3, 3}, three},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const auto rects = groupTileRects(c.count);
    ASSERT_EQ(rects.size(), static_cast<size_t>(c.count));
    std::vector<int> rows;
    // No tile has a negative y, so the first one opens a row and rows.back() exists before it is
    // counted. The exact comparison also demands that the tiles of one row share the very same y.
    double lastY = -1;
    for (const QRectF& r : rects) {
      EXPECT_NEAR(r.width(), c.side, 1e-9);
      EXPECT_NEAR(r.height(), c.side, 1e-9);
      if (r.y() != lastY) rows.push_back(0);
      ++rows.back();
      lastY = r.y();
    }
    EXPECT_EQ(rows, c.rows);
    // The block is centred in the square, rows centred horizontally.
    QRectF bounds;
    for (const QRectF& r : rects) bounds |= r;
    EXPECT_NEAR(bounds.center().y(), 18, 1e-9);
    // The midpoint between the first and last tile centres of the top row must be 18, half of 36.
    // With 3 members rows[0] is 1, so both are the same tile.
    EXPECT_NEAR(rects.front().center().x() +
                    (rects[c.rows[0] - 1].center().x() - rects.front().center().x()) / 2,
                18, 1e-9);
  }
  EXPECT_NEAR(groupTileRects(1).front().width(), 16.2504, 1e-9);
  EXPECT_NEAR(groupTileRects(5).front().width(), 10.5, 1e-9);
  EXPECT_TRUE(groupTileRects(0).empty());
}

TEST(GroupTileMembersTest, KeepsTheNineEarliestCurrentMembers) {
  std::vector<Shared<GroupMember>> all;
  // Members are added latest first, so keeping the input order would fail. Of the eleven, 3 has
  // left; ten remain, and the cut at nine drops 10, the latest to join.
  for (int i = 10; i >= 0; --i) {
    auto member = std::make_shared<GroupMember>();
    member->userId = QString::number(i);
    member->displayName = QStringLiteral("m%1").arg(i);
    member->joinedEpoch = i;
    if (i == 3) member->leftEpoch = 5;
    all.push_back(member);
  }
  const auto kept = groupTileMembers(makeList(all));
  ASSERT_EQ(kept.size(), 9u);
  QStringList ids;
  for (const auto& member : kept) ids << member->userId;
  EXPECT_EQ(ids, (QStringList{"0", "1", "2", "4", "5", "6", "7", "8", "9"}));
  EXPECT_TRUE(groupTileMembers(nullptr).empty());
}

// Members are destroyed in reverse order: m_root and the tiles parented to it go before m_state,
// which in turn goes before the scheduler it was built with.
class GroupTileAvatarTest : public ::testing::Test {
 protected:
  GroupTileAvatarTest() {
    EXPECT_TRUE(AppIconGlyphs::load());
    AppStateScope::attach(&m_root, &m_state);
    // The promise is read when the action is called, so a test can replace m_pending between two
    // loads.
    m_state.actions().loadGroupMembers = [this](const QString& convId) {
      m_loads << convId;
      return m_pending.future().task();
    };
  }

  static void drain() {
    // Several passes give work that a handler queues its own turn.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  testing::FakeScheduler m_scheduler;
  AppState m_state{m_scheduler, nullptr, AppPhase::ready};
  QWidget m_root;
  QStringList m_loads;
  SharedPromise<SharedList<GroupMember>> m_pending;
};

TEST_F(GroupTileAvatarTest, AsksForTheMembersOncePerViewUntilTheLoadEnds) {
  auto* tile = new GroupTileAvatar(QStringLiteral("g1"), QStringLiteral("Team"), 36, &m_root);
  m_root.show();
  drain();
  EXPECT_EQ(m_loads, QStringList{"g1"});
  // Changes of the lists while the load runs ask nothing more.
  m_state.setGroupMembers(QStringLiteral("other"), makeList<GroupMember>());
  tile->setInputs(QStringLiteral("g1"), QStringLiteral("Team 2"));
  EXPECT_EQ(m_loads, QStringList{"g1"});

  // The load fails to fill the list: the next change asks again.
  m_pending.complete(nullptr);
  drain();
  EXPECT_FALSE(tile->loadingId());
  // A fresh promise keeps the second load pending; the completed one would answer it at once.
  m_pending = {};
  // Nothing is drained before the check: the request must go out within this call.
  m_state.setGroupMembers(QStringLiteral("other2"), makeList<GroupMember>());
  EXPECT_EQ(m_loads, (QStringList{"g1", "g1"}));

  // A known list, even an empty one, is never asked for.
  m_state.setGroupMembers(QStringLiteral("g2"), makeList<GroupMember>());
  tile->setInputs(QStringLiteral("g2"), QStringLiteral("Other"));
  EXPECT_EQ(m_loads, (QStringList{"g1", "g1"}));
}

TEST_F(GroupTileAvatarTest, WithoutTheActionNothingIsAsked) {
  m_state.actions().loadGroupMembers = nullptr;
  new GroupTileAvatar(QStringLiteral("g1"), QStringLiteral("Team"), 36, &m_root);
  m_root.show();
  drain();
  EXPECT_TRUE(m_loads.isEmpty());
}

TEST(ConversationAvatarTest, PicksThePictureKindOfTheRow) {
  ConversationSummary peer;
  peer.convId = QStringLiteral("c1");
  peer.title = QStringLiteral("bob");
  peer.peerUserId = QStringLiteral("u-bob");
  ConversationSummary group = peer;
  // The copy keeps peerUserId, so this proves that isGroup decides over a known peer.
  group.isGroup = true;
  std::unique_ptr<QWidget> person(makeConversationAvatar(peer, 36, nullptr));
  std::unique_ptr<QWidget> tiles(makeConversationAvatar(group, 36, nullptr));
  // A failed cast has to stop the test here, because the next line casts without a check.
  ASSERT_NE(dynamic_cast<Avatar*>(person.get()), nullptr);
  EXPECT_EQ(static_cast<Avatar*>(person.get())->initial(), QStringLiteral("B"));
  EXPECT_NE(dynamic_cast<GroupTileAvatar*>(tiles.get()), nullptr);
  EXPECT_EQ(person->size(), QSize(36, 36));
}

}  // namespace
}  // namespace norvalet::ui
