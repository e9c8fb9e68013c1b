/*
 * Checks which members a group's tiles show, how often the tile asks for a missing member list,
 * and which picture a row gets. The loading fixture records each request and leaves it open on a
 * shared promise, so a test decides when the load ends and can change the state in between.
 */
#include "ui/conversations/group_avatar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "testing/ui/fake_scheduler.h"
#include "ui/app/app_state.h"
#include "ui/app/app_state_scope.h"
#include "ui/async/shared_future.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"

namespace norvalet::ui {
namespace {

// Eleven members are added latest first, with the epoch equal to the id. Member 3 has left, which
// leaves ten, and the cut to nine then drops 10, the last to join.
TEST(GroupTileMembersTest, KeepsTheNineEarliestCurrentMembers) {
  std::vector<Shared<GroupMember>> all;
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

class GroupTileAvatarTest : public ::testing::Test {
 protected:
  GroupTileAvatarTest() {
    EXPECT_TRUE(AppIconGlyphs::load());
    AppStateScope::attach(&m_root, &m_state);
    m_state.actions().loadGroupMembers = [this](const QString& convId) {
      m_loads << convId;
      return m_pending.future().task();
    };
  }

  // Gives posted events and resumed coroutines several rounds, as one may queue the next.
  static void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  testing::FakeScheduler m_scheduler;
  AppState m_state{m_scheduler, nullptr, AppPhase::ready};
  // Declared after the state, so the tiles it owns as children are destroyed while the state still
  // exists.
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
  m_state.groups().setGroupMembers(QStringLiteral("other"), makeList<GroupMember>());
  // Same conversation, new name: the running load's mark must survive this.
  tile->setInputs(QStringLiteral("g1"), QStringLiteral("Team 2"));
  EXPECT_EQ(m_loads, QStringList{"g1"});

  // The load fails to fill the list: the next change asks again.
  m_pending.complete(nullptr);
  drain();
  EXPECT_FALSE(tile->loadingId());
  // The old promise is already completed; a fresh one keeps the second request open.
  m_pending = {};
  // The list of another group is enough to wake the tile, which then finds g1 still unknown.
  m_state.groups().setGroupMembers(QStringLiteral("other2"), makeList<GroupMember>());
  EXPECT_EQ(m_loads, (QStringList{"g1", "g1"}));

  // A known list, even an empty one, is never asked for.
  m_state.groups().setGroupMembers(QStringLiteral("g2"), makeList<GroupMember>());
  // Switching to g2 clears any mark, so it is the known list alone that prevents a request here.
  tile->setInputs(QStringLiteral("g2"), QStringLiteral("Other"));
  EXPECT_EQ(m_loads, (QStringList{"g1", "g1"}));
}

// With no load action the tile must be shown and painted without calling an empty function.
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
  // The copy keeps the peer's user id, which shows that the group flag decides and not a missing
  // peer.
  ConversationSummary group = peer;
  group.isGroup = true;
  std::unique_ptr<QWidget> person(makeConversationAvatar(peer, 36, nullptr));
  std::unique_ptr<QWidget> tiles(makeConversationAvatar(group, 36, nullptr));
  ASSERT_NE(dynamic_cast<Avatar*>(person.get()), nullptr);
  // With no state the name is the title "bob", whose initial is shown in upper case.
  EXPECT_EQ(static_cast<Avatar*>(person.get())->initial(), QStringLiteral("B"));
  EXPECT_NE(dynamic_cast<GroupTileAvatar*>(tiles.get()), nullptr);
  EXPECT_EQ(person->size(), QSize(36, 36));
}

}  // namespace
}  // namespace norvalet::ui
