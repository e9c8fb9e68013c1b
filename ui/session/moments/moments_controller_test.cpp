/*
 * Drives the moments feed through the app's actions against a fake core link and checks what
 * reaches the core, what lands in the moments state and which banner shows. The two pure
 * functions, merging and publish parameters, are tested without a session. The fixture answers
 * timeline reads from a generated store of posts, so a page's contents follow from its `before`
 * and `limit`. Races are staged by holding a method, starting work, changing the state and then
 * releasing the answers. Assertions about calls that must not happen come after `settle()`, so
 * that a late call would be counted.
 */
#include "ui/session/moments/moments_controller.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include "testing/ui/session_test_support.h"
#include "testing/ui/task_probe.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

using ::norvalet::ui::testing::probe;
using ::norvalet::ui::testing::settle;

Shared<MomentPost> post(QString id, qint64 createdAtMs, QString text = {}) {
  auto out = std::make_shared<MomentPost>();
  out->postId = std::move(id);
  out->createdAt = TimePoint(std::chrono::milliseconds(createdAtMs));
  out->text = std::move(text);
  return out;
}

QStringList idsOf(const std::vector<Shared<MomentPost>>& posts) {
  QStringList ids;
  for (const auto& p : posts) ids << p->postId;
  return ids;
}

// Four posts share time 10, so only c, at 30, is placed by time; d, b and a follow by descending
// ID. Both copies of a have the same time too, so input position alone decides which text
// survives.
TEST(MomentFeedOrder, NewestFirstEqualTimesByIdDescendingAndEachPostOnce) {
  const auto older = post("a", 10, "old copy");
  const auto newer = post("a", 10, "new copy");
  const auto merged = mergeMomentPages({post("b", 10), older, post("c", 30), post("d", 10), newer});
  EXPECT_EQ(idsOf(merged), (QStringList{"c", "d", "b", "a"}));
  EXPECT_EQ(merged.back()->text, "new copy") << "the later copy in the input is kept";
}

// The parameters are compared as whole objects, so a key that should have been left out fails a
// case just as a wrong value does. Without an audience, for example, no "audience" key may appear.
TEST(MomentPublishParams, TextImagesAudienceAndLink) {
  const MomentAudience audience{{"u1", "u2"}};
  struct Case {
    const char* what;
    QString text;
    QStringList images;
    const MomentAudience* audience;
    std::optional<QString> link;
    QJsonObject expected;
  };
  const Case cases[] = {
      {"a link alone is the text",
       "  ",
       {},
       nullptr,
       QString("https://x.cn"),
       QJsonObject{{"text", "https://x.cn"}, {"linkURL", "https://x.cn"}}},
      {"nothing at all", "", {}, nullptr, std::nullopt, QJsonObject{{"text", ""}}},
      {"blank text with an image stays",
       " ",
       {"/a.jpg"},
       nullptr,
       QString(""),
       QJsonObject{{"text", " "}, {"imagePaths", QJsonArray{"/a.jpg"}}}},
      {"audience given",
       "hi",
       {},
       &audience,
       std::nullopt,
       QJsonObject{{"text", "hi"}, {"audience", QJsonArray{"u1", "u2"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(momentPublishParams(c.text, c.images, c.audience, c.link), c.expected);
  }
  // Pins the image limit from both sides: ten paths give no parameters, while `mid(1)` drops the
  // first and the remaining nine are accepted.
  QStringList ten;
  for (int i = 0; i < 10; ++i) ten << QStringLiteral("/%1.jpg").arg(i);
  EXPECT_EQ(momentPublishParams("", ten, nullptr, std::nullopt), std::nullopt);
  EXPECT_TRUE(momentPublishParams("", ten.mid(1), nullptr, std::nullopt));
}

// The core's store of posts: ids "p000".. newest first, one second apart; the timeline answers
// up to `limit` of them older than `before`.
class MomentsControllerTest : public testing::SessionFixture {
 protected:
  // The timeline answer is installed before signing in, so a feed read made during sign-in already
  // finds one. Tests that need posts replace it afterwards.
  void SetUp() override {
    setStoredPosts(0);
    startSignedIn(QJsonArray{});
  }
  // `count` is captured by value, so a later change of the store needs another call. A request
  // must carry parameters with a `limit`: a missing one reads as 0 and yields no rows.
  void setStoredPosts(int count) {
    m_link->respond("moment.timeline", [count](const std::optional<QJsonObject>& params) {
      // A first page has no `before`; it reads as 0, which turns the age filter below off.
      const qint64 before = params->value("before").toInteger(0);
      const qint64 limit = params->value("limit").toInteger();
      QJsonArray rows;
      for (int i = 0; i < count && rows.size() < limit; ++i) {
        // p000 is at 1,000,000 and p049 at 951,000. With `before` 951,000 the strict comparison
        // skips p049 itself, so the next page starts at p050 and pages neither overlap nor leave a
        // gap.
        const qint64 at = 1'000'000 - i * 1000;
        if (before && at >= before) continue;
        rows.append(QJsonObject{{"postId", QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'))},
                                {"authorUserId", "bob"},
                                {"createdAt", at}});
      }
      return QJsonObject{{"posts", rows}};
    });
  }
  AppActions& actions() { return m_state.actions(); }
  MomentsState& moments() { return m_state.moments(); }
  // With no banner this is a null string, which Qt compares equal to an empty one, so tests can
  // check for "no banner" with a plain comparison.
  QString bannerText() const { return m_state.banner() ? m_state.banner()->text : QString(); }
  // The error code is the same for each failure; only the text differs, and the tests look for
  // that text behind the banner's own prefix.
  void failWith(const char* method, const char* text) {
    m_link->failWithRpcError(method, "moment_failed", QString::fromUtf8(text));
  }
  size_t timelineCalls() const { return m_link->callsTo("moment.timeline").size(); }
};

// With 120 posts stored, a refresh loads p000 to p049 and loading more adds p050 to p099, asking
// for posts before p049's time. The later notice must reread those 100 and stop there: a reload
// keeps the loaded range and does not grow it to the remaining 20.
TEST_F(MomentsControllerTest, AReloadReadsOnePageWhenEmptyAndCoversTheLoadedRangeLater) {
  setStoredPosts(120);
  QCoro::waitFor(actions().refreshMoments());
  EXPECT_EQ(timelineCalls(), 1u) << "an empty feed reads one page";
  EXPECT_EQ(moments().moments()->size(), 50u);
  EXPECT_TRUE(QCoro::waitFor(actions().loadMoreMoments()));
  EXPECT_EQ(moments().moments()->size(), 100u);
  EXPECT_EQ(m_link->callsTo("moment.refresh").back().params->value("before").toInteger(),
            1'000'000 - 49 * 1000);

  m_link->clearCalls();
  m_link->emitChanged("momentPost");
  // The notice starts work nobody here awaits. The reminder request shows that it was handled, and
  // `settle()` then lets the reload finish before the calls are counted.
  ASSERT_TRUE(testing::waitUntil([&] { return !m_link->callsTo("moment.reminder").empty(); }));
  settle();
  const auto calls = m_link->callsTo("moment.timeline");
  ASSERT_EQ(calls.size(), 2u) << "two pages reach back to the oldest loaded post";
  EXPECT_FALSE(calls[0].params->contains("before"));
  EXPECT_EQ(calls[1].params->value("before").toInteger(), 1'000'000 - 49 * 1000);
  EXPECT_EQ(moments().moments()->size(), 100u);
  EXPECT_EQ(moments().moments()->front()->postId, "p000");
  EXPECT_EQ(moments().moments()->back()->postId, "p099");
}

// More is expected only after a full page that brought something new. 49 rows fall short of the
// page size of 50, and 50 rows already in the feed add nothing, so paging on would repeat the same
// request.
TEST_F(MomentsControllerTest, HasMoreFollowsWhatTheOlderPageBrought) {
  struct Case {
    const char* what;
    int stored;
    bool preload;  // the feed already holds the whole next page
    bool hasMore;
  };
  const Case cases[] = {
      {"49 posts", 49, false, false},
      {"50 new posts", 50, false, true},
      {"50 known posts", 50, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one session: the feed must be emptied and "has more" set again, since the
    // case before may have ended paging and loading more would then do nothing.
    moments().setMoments(makeList<MomentPost>());
    moments().setMomentPaging(true, false);
    setStoredPosts(c.stored);
    if (c.preload) {
      // The feed holds every stored post and, last, one newer than all of them: the page before
      // that one repeats the feed.
      std::vector<Shared<MomentPost>> feed;
      for (int i = 0; i < c.stored; ++i) {
        feed.push_back(
            post(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), 1'000'000 - i * 1000));
      }
      // Being last makes this post the one whose time becomes `before`: 1,000,001 lies just above
      // p000, so the page answers p000 to p049, all known. The list is deliberately out of feed
      // order and must not be passed through the merge, which would move this post to the front.
      feed.push_back(post("sentinel", 1'000'001));
      moments().setMoments(makeList(std::move(feed)));
    }
    EXPECT_EQ(QCoro::waitFor(actions().loadMoreMoments()), !c.preload);
    EXPECT_EQ(moments().momentsHasMore(), c.hasMore);
    EXPECT_FALSE(moments().momentsLoading());
  }
  // The last case left "has more" false, so the call must return without asking the core anything,
  // not even for a server refresh.
  m_link->clearCalls();
  EXPECT_FALSE(QCoro::waitFor(actions().loadMoreMoments())) << "nothing more to load";
  EXPECT_TRUE(m_link->calls().empty());
}

// The server refresh is held so that the second call arrives while the first is still running. One
// held call shows that it joined instead of starting its own, and both callers get the shared
// result.
TEST_F(MomentsControllerTest, LoadingMoreTwiceStartsOnePageLoad) {
  setStoredPosts(50);
  m_link->hold("moment.refresh");
  auto first = probe(actions().loadMoreMoments());
  auto second = probe(actions().loadMoreMoments());
  settle();
  EXPECT_TRUE(moments().momentsLoading());
  ASSERT_EQ(m_link->heldCalls().size(), 1u);
  m_link->releaseAllHeld();
  ASSERT_TRUE(testing::waitUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(*first->value, true);
  EXPECT_EQ(*second->value, true);
  EXPECT_EQ(m_link->callsTo("moment.refresh").size(), 1u);
  EXPECT_EQ(timelineCalls(), 1u);
}

// An answer with both counts shows only the missing keys; the rejected count gets its banner when
// it comes alone.
TEST_F(MomentsControllerTest, RefreshBannersMissingKeysFirstAndACancelledRefreshShowsNothing) {
  m_link->respondWith("moment.refresh", QJsonObject{{"missingKeys", 2}, {"rejected", 3}});
  QCoro::waitFor(actions().refreshMoments());
  EXPECT_EQ(bannerText(), "有 2 条动态缺少解密密钥，正文与互动都拉不到");
  m_link->respondWith("moment.refresh", QJsonObject{{"rejected", 3}});
  QCoro::waitFor(actions().refreshMoments());
  EXPECT_EQ(bannerText(), "本次刷新有 3 条内容签名验不过，已丢弃");

  // Without this the previous banner would still be up and the check for no banner could not pass.
  // The two failures that follow carry the same error code, so the text is what tells a cancelled
  // refresh from a real failure.
  m_state.dismissBanner();
  failWith("moment.refresh", "moments: context canceled");
  QCoro::waitFor(actions().refreshMoments());
  EXPECT_EQ(bannerText(), "");
  failWith("moment.refresh", "server down");
  QCoro::waitFor(actions().refreshMoments());
  EXPECT_EQ(bannerText(), "朋友圈刷新失败：server down");
}

// The identity changes while the timeline answer is held, so the 50 posts arrive for an account
// that is no longer signed in. The load must end with false and leave the new account's feed
// empty.
TEST_F(MomentsControllerTest, AnotherAccountSigningInDuringAPageLoadKeepsItsFeed) {
  setStoredPosts(50);
  m_link->hold("moment.timeline");
  auto load = probe(actions().loadMoreMoments());
  settle();
  m_state.setIdentity(Identity::fromJson(QJsonObject{{"userId", "other"}, {"username", "o"}}));
  moments().setMomentPaging(std::nullopt, /*loading=*/false);
  m_link->releaseAllHeld();
  ASSERT_TRUE(testing::waitUntil([&] { return load->done; }));
  EXPECT_FALSE(*load->value);
  EXPECT_TRUE(moments().moments()->empty());
  EXPECT_FALSE(moments().momentsLoading());
}

// p070 is on the second page of 50, hence two reads. The search for "gone" continues from there:
// the third page brings the last 20 posts, is short, and ends the search with false and all 120
// loaded.
TEST_F(MomentsControllerTest, PagingToAnUnknownPostReadsLocalPagesOnly) {
  setStoredPosts(120);
  EXPECT_TRUE(QCoro::waitFor(actions().prepareMomentActivityTarget("p070")));
  EXPECT_EQ(timelineCalls(), 2u);
  EXPECT_FALSE(QCoro::waitFor(actions().prepareMomentActivityTarget("gone")));
  EXPECT_EQ(moments().moments()->size(), 120u);
  EXPECT_TRUE(m_link->callsTo("moment.refresh").empty());
}

TEST_F(MomentsControllerTest, PostActionsSendTheirParametersAndReportFailures) {
  QCoro::waitFor(actions().commentOnMoment("p1", "   ", std::nullopt));
  EXPECT_TRUE(m_link->calls().empty()) << "a blank comment sends nothing";
  // The blank check does not alter what is sent: the spaces around the text must reach the core
  // unchanged.
  QCoro::waitFor(actions().commentOnMoment("p1", " 好 ", QString("c9")));
  EXPECT_EQ(*m_link->callsTo("moment.comment").at(0).params,
            (QJsonObject{{"postId", "p1"}, {"text", " 好 "}, {"replyTo", "c9"}}));
  EXPECT_EQ(timelineCalls(), 1u) << "each action reloads the feed";

  failWith("moment.comment", "offline");
  // A failed comment both shows a banner and throws to its caller. The probe catches the error for
  // inspection, where `QCoro::waitFor` would rethrow it into the test.
  auto comment = probe(actions().commentOnMoment("p1", "x", std::nullopt));
  ASSERT_TRUE(testing::waitUntil([&] { return comment->done; }));
  EXPECT_TRUE(comment->error) << "the composer keeps the text";
  EXPECT_EQ(bannerText(), "评论发送失败：offline");

  struct Like {
    bool liked;
    const char* banner;
  };
  failWith("moment.setLike", "offline");
  // A failed like ends normally, with a banner whose wording depends on the direction; the flag
  // sent is checked too, so the two cannot be swapped unnoticed.
  for (const Like& like : {Like{true, "点赞失败：offline"}, Like{false, "取消赞失败：offline"}}) {
    QCoro::waitFor(actions().setMomentLike("p1", like.liked));
    EXPECT_EQ(m_link->callsTo("moment.setLike").back().params->value("liked"), like.liked);
    EXPECT_EQ(bannerText(), QString::fromUtf8(like.banner));
  }

  // These two actions hand the failure text back to the caller as their result, so the dialog that
  // asked can show it.
  failWith("moment.deleteComment", "gone");
  EXPECT_EQ(QCoro::waitFor(actions().deleteMomentComment("p1", "c1")), "删除评论失败：gone");
  failWith("moment.publish", "too big");
  EXPECT_EQ(QCoro::waitFor(actions().publishMomentWithOptions("hi", {}, nullptr, std::nullopt)),
            "发布失败：too big");
  // Clears the banner left by the failed like, so the one checked next must come from the plain
  // publish.
  m_state.dismissBanner();
  QCoro::waitFor(actions().publishMoment("hi", {}));
  EXPECT_EQ(bannerText(), "发布失败：too big") << "the plain publish shows it as a banner";

  m_link->respondWith("moment.interactions", QJsonObject{{"rejected", 2}});
  QCoro::waitFor(actions().loadMomentInteractions("p1"));
  EXPECT_EQ(bannerText(), "有 2 条互动签名验不过，已丢弃");
}

// Opening the list reads it, marks it read and only then rereads the reminder; the exact method
// order is checked because a reminder read before the marking could bring back the old count. The
// entry that is not an object is skipped, leaving one activity of two.
TEST_F(MomentsControllerTest, ActivitiesAndTheReminderFollowTheCore) {
  m_link->respondWith("moment.activity",
                      QJsonObject{{"events", QJsonArray{QJsonObject{{"postId", "p1"},
                                                                    {"actorUserId", "bob"},
                                                                    {"kind", "like"},
                                                                    {"createdAt", 5000}},
                                                        "not a row"}}});
  m_link->respondWith("moment.reminder",
                      QJsonObject{{"actorUserId", "bob"}, {"activityUnread", 3}});
  QCoro::waitFor(actions().openMomentActivities());
  EXPECT_EQ(testing::methodsOf(*m_link),
            (QStringList{"moment.activity", "moment.markActivityRead", "moment.reminder"}));
  EXPECT_EQ(m_link->callsTo("moment.activity")[0].params->value("limit"), 100);
  ASSERT_EQ(moments().momentActivities()->size(), 1u);
  EXPECT_EQ(moments().momentActivities()->at(0)->kind, "like");
  EXPECT_EQ(moments().momentReminderActor(), QString("bob"));
  EXPECT_EQ(moments().momentActivityUnread(), 3);

  moments().setMoments(makeList(std::vector<Shared<MomentPost>>{post("p2", 2), post("p1", 1)}));
  // An answer without fields means no reminder: after acknowledging, the stored bob and 3 must
  // give way to no actor and 0. The acknowledgement names the posts in the feed, in feed order.
  m_link->respondWith("moment.reminder", QJsonObject{});
  m_link->clearCalls();
  QCoro::waitFor(actions().acknowledgeMomentReminder());
  EXPECT_EQ(m_link->callsTo("moment.acknowledgeReminder")[0].params->value("postIds"),
            (QJsonArray{"p2", "p1"}));
  EXPECT_EQ(moments().momentReminderActor(), std::nullopt);
  EXPECT_EQ(moments().momentActivityUnread(), 0);

  m_link->clearCalls();
  m_link->emitChanged("momentActivity");
  m_link->emitChanged("syncItem");
  ASSERT_TRUE(testing::waitUntil([&] { return !m_link->callsTo("moment.reminder").empty(); }));
  settle();
  EXPECT_EQ(timelineCalls(), 0u) << "activity notices reread the reminder only";
}

// A notice's reload that starts while the opening's own reload is out supersedes it; the count
// the person just read must still be zero when the opening ends, not whatever was there before.
TEST_F(MomentsControllerTest, OpeningTheActivitiesClearsTheCountWhenANoticeOvertakesItsReload) {
  // A count other than zero is needed here, or the checks for 0 below would pass without anything
  // having cleared it.
  moments().setMomentActivityUnread(2);
  m_link->respondWith("moment.activity", QJsonObject{{"events", QJsonArray{}}});
  m_link->hold("moment.reminder");
  auto opening = probe(actions().openMomentActivities());
  ASSERT_TRUE(testing::waitUntil([&] { return m_link->heldCount() == 1; }));
  m_link->emitChanged("momentActivity");
  ASSERT_TRUE(testing::waitUntil([&] { return m_link->heldCount() == 2; }));
  // Index 0 is the opening's own reread. The notice's reread started later, so this answer is
  // dropped and its 0 is not stored; the zero checked next has to come from the opening itself.
  m_link->answerHeld(0, QJsonObject{{"activityUnread", 0}});
  ASSERT_TRUE(testing::waitUntil([&] { return opening->done; }));
  EXPECT_EQ(moments().momentActivityUnread(), 0);
  // The answered call has left the held list, so index 0 now means the notice's reread.
  m_link->answerHeld(0, QJsonObject{{"activityUnread", 0}});
  settle();
  EXPECT_EQ(moments().momentActivityUnread(), 0);
}

TEST_F(MomentsControllerTest, AnImageAnswersItsLocalPathOrNothing) {
  m_link->respondWith("moment.fetchImage", QJsonObject{{"localPath", "/cache/b1"}});
  EXPECT_EQ(QCoro::waitFor(actions().fetchMomentImage("b1")), QString("/cache/b1"));
  EXPECT_EQ(*m_link->callsTo("moment.fetchImage")[0].params, (QJsonObject{{"blobId", "b1"}}));
  m_link->respondWith("moment.fetchImage", QJsonObject{{"localPath", ""}});
  EXPECT_EQ(QCoro::waitFor(actions().fetchMomentImage("b1")), std::nullopt);
  // A failed fetch must come back as an empty result: an exception would be rethrown by `waitFor`
  // and fail the test.
  failWith("moment.fetchImage", "offline");
  EXPECT_EQ(QCoro::waitFor(actions().fetchMomentImage("b1")), std::nullopt);
  EXPECT_EQ(bannerText(), "") << "the cell retries by itself";
}

// A page load, a refresh waiting for it and a reload are in flight when the window goes: their
// answers find the session destroyed and touch nothing of it.
TEST(MomentsControllerLifetimeTest, LoadsAnsweredAfterTheSessionWasDestroyedAreDropped) {
  // The clock, state and preferences are declared before the controller, so they outlive it and
  // the state can still be read after the controller is gone.
  testing::FakeScheduler clock;
  AppState state(clock);
  AppPreferences preferences(QString(), false);
  auto owned = std::make_unique<testing::FakeCoreLink>();
  // Ownership of the link moves into the controller below; this pointer is for steering the fake
  // and must not be used once the controller is reset.
  testing::FakeCoreLink* link = owned.get();
  auto controller =
      std::make_unique<SessionController>(preferences, state, std::move(owned), clock);
  link->respondWith("session.restore",
                    QJsonObject{{"registered", true},
                                {"identity", QJsonObject{{"userId", "me"}, {"username", "me"}}}});
  QCoro::waitFor(controller->start());
  settle();
  link->hold("moment.refresh");
  link->hold("moment.timeline");
  QCoro::Task<bool> more = state.actions().loadMoreMoments();
  QCoro::Task<void> refreshed = state.actions().refreshMoments();
  link->emitChanged("momentPost");
  settle();
  // The two held calls are the page load's server refresh and, behind it, the timeline read of the
  // notice's reload. The requested refresh has sent nothing yet, as it waits for the page load; a
  // third held call would mean it did not.
  ASSERT_EQ(link->heldCount(), 2);
  link->answerHeld(0, QJsonObject{});
  link->answerHeld(0, QJsonObject{{"posts", QJsonArray{QJsonObject{{"postId", "p1"}}}}});
  // The reset has to stand between the answers and `settle()`, so that the waiting coroutines
  // resume only once the session is gone. If the reload still applied its answer, p1 would appear
  // in the feed checked below.
  controller.reset();
  settle();
  EXPECT_TRUE(state.moments().moments()->empty());
}

}  // namespace
}  // namespace norvalet::ui
