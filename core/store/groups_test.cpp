/*
 * Tests the group tables through a store opened by the StoreTest fixture, which is extended with
 * one conversation row that member rows can refer to. Writes mostly go through the public methods
 * and are checked by reading the rows back; raw SQL on a leased writer is used where the public
 * methods offer no way, as for a malformed ID. The failure cases also check what is left in the
 * table, so they cover rollback as well as the error text.
 */
#include "core/store/groups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/sql.h"
#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::StoreTest;
using testing::TestID;

class GroupsTest : public StoreTest {
 protected:
  // The base SetUp must run first, because AddConversation needs the store. The row is needed by
  // groupMember, whose convID is a foreign key; groupOp has no such need.
  void SetUp() override {
    StoreTest::SetUp();
    AddConversation(group_);
  }

  void AddConversation(const ID16& conv) {
    // The lease is a local, so the writer is given back on return, before the test body asks the
    // store to write.
    auto lease = store().AcquireWriter(ctx_);
    ASSERT_TRUE(lease.has_value());
    auto st = (*lease)->Exec(
        "INSERT INTO conversation (convID, kind, lastActivityAt) VALUES (?, 1, 0)", conv);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }

  std::vector<GroupOp> Ops(const ID16& conv) {
    auto ops = store().groups().GroupOps(ctx_, conv);
    // A failed read is recorded without ending the test, and the empty list returned below keeps
    // the caller from touching a missing value.
    EXPECT_TRUE(ops.has_value()) << ops.error().Text();
    return ops.value_or(std::vector<GroupOp>{});
  }

  std::vector<GroupMember> Members(const ID16& conv) {
    auto m = store().groups().GroupMembers(ctx_, conv);
    EXPECT_TRUE(m.has_value()) << m.error().Text();
    return m.value_or(std::vector<GroupMember>{});
  }

  // Builds IDs whose sort order is easy to see: User(2) is fifteen zero bytes and then 2,
  // User(0xff, 0xff) is sixteen 0xff bytes.
  ID16 User(uint8_t last, uint8_t fill = 0) {
    ID16 id;
    id.fill(fill);
    id[15] = last;
    return id;
  }

  const ID16 group_ = TestID(1);
};

TEST_F(GroupsTest, EpochMustFitInU32) {
  struct Case {
    int64_t epoch;
    const char* error;  // nullptr: stored
  };
  // Both edges of the range and the first value beyond each: 0 and 4294967295 are stored,
  // 4294967296 and -1 are refused with the signed number in the message.
  const std::vector<Case> cases = {
      {0, nullptr},
      {4294967295, nullptr},
      {4294967296, "群操作轮次超出 u32 范围: 4294967296"},
      {-1, "群操作轮次超出 u32 范围: -1"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.epoch);
    auto st = store().groups().AppendGroupOp(ctx_, GroupOp{group_, tc.epoch, Bytes{1}, 5});
    if (!tc.error) {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), tc.error);
    }
  }
  // Just the two accepted epochs left rows; the refused ones wrote nothing.
  EXPECT_EQ(Ops(group_).size(), 2u);
}

TEST_F(GroupsTest, AppendKeepsTheStoredOperation) {
  ASSERT_TRUE(
      store().groups().AppendGroupOp(ctx_, GroupOp{group_, 7, Bytes{1, 2}, 100}).has_value());
  // The same bytes again succeed and keep the first verification time.
  ASSERT_TRUE(
      store().groups().AppendGroupOp(ctx_, GroupOp{group_, 7, Bytes{1, 2}, 200}).has_value());
  // Three ways to differ from {1, 2}: another byte at the same length, an extra trailing zero, and
  // nothing at all. The last two would slip through a comparison that looked only at a common
  // prefix.
  for (const Bytes& other : {Bytes{1, 3}, Bytes{1, 2, 0}, Bytes{}}) {
    auto st = store().groups().AppendGroupOp(ctx_, GroupOp{group_, 7, other, 300});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "群操作第 7 轮与本地记录冲突");
  }
  std::vector<GroupOp> ops = Ops(group_);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].conv_id, group_);
  EXPECT_EQ(ops[0].epoch, 7);
  EXPECT_EQ(ops[0].bytes, (Bytes{1, 2}));
  EXPECT_EQ(ops[0].verified_at, 100);
}

// Empty bytes count as a real stored value: repeating them succeeds, and non-empty bytes for the
// same epoch are a conflict rather than a way to fill the row in.
TEST_F(GroupsTest, EmptyOperationIsStoredEmpty) {
  ASSERT_TRUE(store().groups().AppendGroupOp(ctx_, GroupOp{group_, 0, Bytes{}, 1}).has_value());
  ASSERT_TRUE(store().groups().AppendGroupOp(ctx_, GroupOp{group_, 0, Bytes{}, 2}).has_value());
  auto conflict = store().groups().AppendGroupOp(ctx_, GroupOp{group_, 0, Bytes{9}, 3});
  EXPECT_FALSE(conflict.has_value());
  std::vector<GroupOp> ops = Ops(group_);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_TRUE(ops[0].bytes.empty());
}

TEST_F(GroupsTest, GroupOpsComeInEpochOrder) {
  // The chain table does not refer to conversations: any ID may hold operations.
  const ID16 other = TestID(9);
  // Inserted as 2, 0, 1 so that insertion order cannot pass for epoch order. Bytes and verifiedAt
  // repeat the epoch, which ties each row read back to the one written.
  for (int64_t epoch : {2, 0, 1}) {
    ASSERT_TRUE(
        store()
            .groups()
            .AppendGroupOp(ctx_, GroupOp{group_, epoch, Bytes{static_cast<uint8_t>(epoch)}, epoch})
            .has_value());
  }
  ASSERT_TRUE(store().groups().AppendGroupOp(ctx_, GroupOp{other, 5, Bytes{5}, 5}).has_value());
  std::vector<int64_t> epochs;
  for (const GroupOp& op : Ops(group_)) {
    EXPECT_EQ(op.conv_id, group_);
    EXPECT_EQ(op.bytes, Bytes{static_cast<uint8_t>(op.epoch)});
    epochs.push_back(op.epoch);
  }
  EXPECT_EQ(epochs, (std::vector<int64_t>{0, 1, 2}));
  // A conversation without operations gives an empty list, not an error.
  EXPECT_TRUE(Ops(TestID(3)).empty());
}

TEST_F(GroupsTest, MembersAreReplacedAsASet) {
  // Given in descending ID order, so the ascending result must come from the query. The 0xff ID
  // has to sort last, which holds only if ID bytes compare as unsigned.
  const std::vector<GroupMember> first = {
      {group_, User(0xff, 0xff), 0, std::nullopt, false},
      {group_, User(2), 1, 5, false},
      {group_, User(1), 0, std::nullopt, true},
  };
  ASSERT_TRUE(store().groups().ReplaceGroupMembers(ctx_, group_, first).has_value());
  std::vector<GroupMember> got = Members(group_);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].user_id, User(1));
  EXPECT_TRUE(got[0].is_admin);
  EXPECT_EQ(got[1].user_id, User(2));
  EXPECT_EQ(got[1].left_epoch, 5);
  EXPECT_EQ(got[1].joined_epoch, 1);
  EXPECT_EQ(got[2].user_id, User(0xff, 0xff));
  EXPECT_FALSE(got[2].left_epoch.has_value());
  for (const GroupMember& m : got) EXPECT_EQ(m.conv_id, group_);

  struct Case {
    const char* name;
    std::vector<GroupMember> members;
    std::string error_prefix;
  };
  // In both cases the first row is valid and the second fails, so the old set has been deleted and
  // one new row inserted by the time the error appears.
  const std::vector<Case> failing = {
      {"another conversation",
       {{group_, User(7), 0, std::nullopt, false}, {TestID(2), User(8), 0, std::nullopt, false}},
       "群成员的会话 ID 不符"},
      {"same user twice",
       {{group_, User(7), 0, std::nullopt, false}, {group_, User(7), 1, std::nullopt, false}},
       "保存群成员: "},
  };
  for (const Case& tc : failing) {
    SCOPED_TRACE(tc.name);
    auto st = store().groups().ReplaceGroupMembers(ctx_, group_, tc.members);
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().Text(), StartsWith(tc.error_prefix));
    // The three rows from the first call are back, which shows that the delete was undone too.
    EXPECT_EQ(Members(group_).size(), 3u);
  }

  ASSERT_TRUE(store().groups().ReplaceGroupMembers(ctx_, group_, {}).has_value());
  EXPECT_TRUE(Members(group_).empty());
}

// The foreign key refuses the insert for an unknown conversation. With an empty set nothing is
// inserted and the delete matches no row, so the same ID succeeds.
TEST_F(GroupsTest, MembersNeedAConversation) {
  const ID16 unknown = TestID(4);
  const GroupMember m{unknown, User(1), 0, std::nullopt, false};
  auto st = store().groups().ReplaceGroupMembers(ctx_, unknown, std::span(&m, 1));
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Text(), StartsWith("保存群成员: "));
  EXPECT_THAT(st.error().Text(), HasSubstr("FOREIGN KEY"));
  EXPECT_TRUE(store().groups().ReplaceGroupMembers(ctx_, unknown, {}).has_value());
}

TEST_F(GroupsTest, MemberWithBadUserIDFailsTheRead) {
  {
    // The writer goes back at the end of the block.
    auto lease = store().AcquireWriter(ctx_);
    ASSERT_TRUE(lease.has_value());
    // Written with raw SQL because GroupMember can hold only full-length IDs. X'0102' is two
    // bytes, the 2 in the expected message.
    ASSERT_TRUE((*lease)
                    ->Exec("INSERT INTO groupMember (convID, userID, joinedEpoch) "
                           "VALUES (?, X'0102', 0)",
                           group_)
                    .has_value());
  }
  auto m = store().groups().GroupMembers(ctx_, group_);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Text(), "记录里的 ID 长度异常: 2");
}

TEST_F(GroupsTest, LockedStore) {
  ASSERT_TRUE(store().Lock().has_value());
  auto ops = store().groups().GroupOps(ctx_, group_);
  ASSERT_FALSE(ops.has_value());
  // The lock stops the read before its callback runs, so the method adds its own prefix in front
  // of the store's error.
  EXPECT_EQ(ops.error().Text(), "读取群操作: store: 本地库未解锁");
  auto members = store().groups().GroupMembers(ctx_, group_);
  ASSERT_FALSE(members.has_value());
  EXPECT_EQ(members.error().Text(), "读取群成员: store: 本地库未解锁");
  // Epoch 1 passes the range check, so the failure comes from the lock; it is matched by error
  // code rather than by text.
  auto append = store().groups().AppendGroupOp(ctx_, GroupOp{group_, 1, Bytes{1}, 1});
  ASSERT_FALSE(append.has_value());
  EXPECT_TRUE(append.error().Is(kErrLocked));
}

}  // namespace
}  // namespace norvalet::store
