#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/session/account_sync.h"
#include "core/session/client.h"
#include "core/session/moments.h"
#include "core/session/session_test_util.h"

namespace norvalet::session {
namespace {

using testing::Device;
using testing::RandomID;
using testing::SessionEnv;
using testing::TestContext;

// One account whose notices are switched on at a known time, with posts, comments and likes
// written straight into its database at chosen times after that.
class MomentNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ =
        env_.NewAccount("alice" + std::to_string(accounts_++), ClientOptions{.clock = &clock_});
    enabled_at_ = clock_.NowUnixMillis();
    ASSERT_TRUE(moments().PrepareMomentNotices(ctx_).has_value());
  }

  Moments& moments() { return alice_->client->moments(); }
  int64_t At(int64_t offset) const { return enabled_at_ + offset; }

  ID16 Post(const ID16& author, int64_t created_at) {
    store::MomentPost p;
    p.post_id = RandomID();
    p.author_user_id = author;
    p.epoch_id = 1;
    p.created_at = created_at;
    p.payload = ToBytes(AsBytes("{}"));
    p.sig_verified = true;
    p.fetched_at = created_at;
    EXPECT_TRUE(alice_->store->moments().SaveMomentPostWithAttachments(ctx_, p, {}));
    return p.post_id;
  }
  void Comment(const ID16& post, const ID16& commenter, int64_t created_at) {
    store::MomentComment c;
    c.comment_id = RandomID();
    c.post_id = post;
    c.commenter_user_id = commenter;
    c.created_at = created_at;
    c.text = "hi";
    c.sig_verified = true;
    EXPECT_TRUE(alice_->store->moments().UpsertMomentComment(ctx_, c));
    last_comment_ = c.comment_id;
  }
  void Like(const ID16& post, const ID16& liker, int64_t at) {
    EXPECT_TRUE(alice_->store->moments().SetMomentLike(ctx_, store::MomentLike{post, liker, at}));
  }
  void Settings(std::optional<bool> reminders, std::optional<bool> only_direct) {
    store::AccountSettings change;
    change.moments_reminders = reminders;
    change.moments_only_direct_interactions = only_direct;
    ASSERT_TRUE(alice_->client->account_sync().UpdateAccountSettings(ctx_, change));
  }
  MomentReminderInfo Reminder() {
    moments().ReconcileMomentNotices(ctx_);
    Result<MomentReminderInfo> r = moments().MomentReminder(ctx_);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r.value_or(MomentReminderInfo{});
  }

  SessionEnv env_;
  FakeClock clock_;
  std::unique_ptr<Device> alice_;
  int64_t enabled_at_ = 0;
  int accounts_ = 0;
  ID16 last_comment_{};
  const ID16 bob_ = RandomID();
  const ID16 carol_ = RandomID();
  const ID16 dave_ = RandomID();
  Context ctx_ = TestContext();
};

TEST_F(MomentNoticesTest, TheReminderPointsAtTheNewestUnacknowledgedThing) {
  struct Case {
    std::string name;
    int64_t comment_at;  // bob on alice's post
    int64_t post_at;     // carol's new post; 0 for none
    std::optional<bool> reminders;
    std::string want;  // "bob", "carol" or ""
  };
  const std::vector<Case> cases = {
      {"a post newer than the activity", 10, 20, {}, "carol"},
      {"equal times: the activity", 20, 20, {}, "bob"},
      {"an activity newer than the post", 30, 20, {}, "bob"},
      {"no new post", 30, 0, {}, "bob"},
      {"reminders off", 30, 20, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alice_.reset();
    SetUp();
    Settings(c.reminders, {});
    Comment(Post(alice_->user(), At(1)), bob_, At(c.comment_at));
    if (c.post_at) Post(carol_, At(c.post_at));
    const MomentReminderInfo r = Reminder();
    const std::string want = c.want == "bob"     ? HexEncode(bob_)
                             : c.want == "carol" ? HexEncode(carol_)
                                                 : "";
    EXPECT_EQ(r.actor_user_id, want);
    EXPECT_EQ(r.activity_unread, 1);
  }
}

TEST_F(MomentNoticesTest, OnlyDirectInteractionsLeaveOutCommentsOnOthersPosts) {
  // dave's post from before the notices were on (so it is no new post), liked by alice; bob's
  // comment on it afterwards concerns alice, but not directly.
  const ID16 daves = Post(dave_, At(-1000));
  Like(daves, alice_->user(), At(1));
  Comment(daves, bob_, At(10));
  EXPECT_EQ(Reminder().actor_user_id, HexEncode(bob_));
  Settings({}, true);
  const MomentReminderInfo r = Reminder();
  EXPECT_EQ(r.actor_user_id, "");
  EXPECT_EQ(r.activity_unread, 1);
}

TEST_F(MomentNoticesTest, AcknowledgingCoversTheActivityAndOnlyTheListedPosts) {
  Comment(Post(alice_->user(), At(1)), bob_, At(10));
  const ID16 carols = Post(carol_, At(20));
  EXPECT_EQ(Reminder().actor_user_id, HexEncode(carol_));

  // An empty list: the activity is acknowledged, the post is still new.
  ASSERT_TRUE(moments().AcknowledgeMomentReminder(ctx_, {}).has_value());
  EXPECT_EQ(alice_->store->moment_activity().MomentReminderAcknowledgedAt(ctx_).value(), At(10));
  MomentReminderInfo r = Reminder();
  EXPECT_EQ(r.actor_user_id, HexEncode(carol_));
  EXPECT_EQ(r.activity_unread, 1);

  const std::vector<ID16> shown = {carols};
  ASSERT_TRUE(moments().AcknowledgeMomentReminder(ctx_, shown).has_value());
  r = Reminder();
  EXPECT_EQ(r.actor_user_id, "");
  EXPECT_EQ(r.activity_unread, 1);

  // The event goes away; acknowledging again never moves the time back.
  ASSERT_TRUE(alice_->store->moments().DeleteMomentComment(ctx_, last_comment_));
  moments().ReconcileMomentNotices(ctx_);
  ASSERT_TRUE(moments().AcknowledgeMomentReminder(ctx_, {}).has_value());
  EXPECT_EQ(alice_->store->moment_activity().MomentReminderAcknowledgedAt(ctx_).value(), At(10));
}

TEST(MomentNoticesOff, BeforeTheTrackersAreOnReconcilingPostsNothing) {
  SessionEnv env;
  auto dev = env.NewAccount("early");
  dev->DrainChanges();
  dev->client->moments().ReconcileMomentNotices(TestContext());
  EXPECT_TRUE(dev->DrainChanges().empty());
  auto bare = env.NewDevice("bare");
  EXPECT_FALSE(bare->client->moments().MomentReminder(TestContext()).has_value());
}

}  // namespace
}  // namespace norvalet::session
