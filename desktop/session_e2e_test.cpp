// The contacts, groups and devices operations of the session over real norvalet-core processes
// and the loopback test server, at the level of the application state: this process runs the
// session controller over its own core, the peer is a second core driven over its pipes.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <fstream>

#include "desktop/e2e_support.h"
#include "ui/app/app_state.h"
#include "ui/app/group_view.h"
#include "ui/app/preferences.h"
#include "ui/session/session_controller.h"

namespace norvalet::desktop::e2e {
namespace {

// Runs the event loop until the task has finished and hands back its result, so a test can call
// the coroutine actions one after another like plain functions.
template <typename T>
T await(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// Each test gets its own application state, preferences and session for the account "alice". The
// peer core is not started here: only the tests that need Bob call startPeer(), while TearDown()
// calls stopPeer() in every case.
class SessionEndToEnd : public EndToEndTest {
 protected:
  void startSession() {
    // The account's directory, server address and certificate have to be in the environment before
    // the session starts.
    useAccountEnvironment(root_.path() / "alice", url_, ca_);
    state_ = std::make_unique<ui::AppState>();
    // Preferences stay in memory only, so a test neither reads nor leaves behind a settings file.
    preferences_ = std::make_unique<ui::AppPreferences>(QString(), /*persist=*/false);
    session_ = std::make_unique<ui::SessionController>(*preferences_, *state_);
    QCoro::waitFor(session_->start());
    // A fresh directory holds no account, so start() ends in onboarding; registering with the
    // invite is what moves the phase on to ready.
    ASSERT_EQ(state_->phase(), ui::AppPhase::onboarding);
    ASSERT_EQ(await(actions().registerAccount(QString::fromLatin1(kInvite), "alice")),
              std::nullopt);
    ASSERT_EQ(state_->phase(), ui::AppPhase::ready);
  }
  // The order matters: dispose() is awaited while the session and its state both still exist, then
  // the session goes before the state it refers to, and the base class cleans up last. The session
  // is null when a test stopped before creating it.
  void TearDown() override {
    if (session_) QCoro::waitFor(session_->dispose());
    session_.reset();
    state_.reset();
    stopPeer();
    EndToEndTest::TearDown();
  }
  ui::AppActions& actions() { return state_->actions(); }
  // Searches the list as it is now and returns null when the user is not in it. Tests look the row
  // up again after each change instead of keeping an old one.
  std::shared_ptr<const ui::ContactSummary> contact(const QString& userId) {
    for (const auto& row : *state_->contacts().contactList()) {
      if (row->userId == userId) return row;
    }
    return nullptr;
  }
  // Null while no conversation is selected or the selected one has no group view yet, which is why
  // the waits below test the pointer before using it.
  std::shared_ptr<const ui::GroupView> groupView() {
    const auto& selected = state_->chat().selectedConversationId();
    return selected ? state_->groups().groupViewOf(*selected) : nullptr;
  }

  // A new window over the same account: the session and its core start again on the same data.
  void restartSession() {
    // The session must be gone before the next assignment destroys the state it refers to. The
    // preferences object is kept, but the state is new, so whatever a test reads afterwards was
    // loaded again by the new session. The account is already registered, hence ready without
    // onboarding.
    QCoro::waitFor(session_->dispose());
    session_.reset();
    state_ = std::make_unique<ui::AppState>();
    session_ = std::make_unique<ui::SessionController>(*preferences_, *state_);
    QCoro::waitFor(session_->start());
    ASSERT_EQ(state_->phase(), ui::AppPhase::ready);
  }
  std::shared_ptr<const ui::MomentPost> moment(const QString& postId) {
    for (const auto& row : *state_->moments().moments()) {
      if (row->postId == postId) return row;
    }
    return nullptr;
  }

  // The session is declared last and so destroyed first, as it holds references to the two objects
  // above it.
  std::unique_ptr<ui::AppState> state_;
  std::unique_ptr<ui::AppPreferences> preferences_;
  std::unique_ptr<ui::SessionController> session_;
};

TEST_F(SessionEndToEnd, AFriendByCardIsVerifiedStarredAndNamedThenJoinsAGroupThatIsManaged) {
  startSession();
  const Json bob = startPeer();
  const QString bobId = QString::fromStdString(bob.value("userId", ""));
  // A reply without a userId yields the empty default, which stops the test here with the whole
  // reply printed.
  ASSERT_FALSE(bobId.isEmpty()) << bob.dump();

  // Bob's card, as Bob's device would show it, added here.
  const Json card = ok(*peer_, "contact.card", Json{{"userId", bobId.toStdString()}});
  ASSERT_EQ(await(actions().addByCard(QString::fromStdString(card.value("card", "")))),
            std::nullopt);
  // A successful action does not mean the list has changed yet, so the contact is waited for. The
  // same pattern of action, then wait, then check runs through all these tests.
  ASSERT_TRUE(waitFor([&] { return contact(bobId) != nullptr; }));
  EXPECT_EQ(contact(bobId)->displayName, "bob");

  const auto number = await(actions().safetyNumber(bobId));
  ASSERT_TRUE(number);
  EXPECT_FALSE(number->verified);
  // Blocks are separated by single spaces and may hold at most five characters: "12345 67890"
  // would pass, "123456" would not.
  for (const QString& group : number->number.split(' ')) EXPECT_LE(group.size(), 5);
  EXPECT_EQ(await(actions().markContactVerified(bobId)), std::nullopt);
  EXPECT_EQ(await(actions().setContactStarred(bobId, true)), std::nullopt);
  EXPECT_EQ(await(actions().setContactNote(bobId, "老同学")), std::nullopt);
  // The three changes are awaited together on one row. The note takes the place of the contact's
  // own name, so displayName goes from "bob" to the note's text.
  ASSERT_TRUE(waitFor([&] {
    const auto row = contact(bobId);
    return row && row->verified && row->starred && row->displayName == "老同学";
  }));
  EXPECT_TRUE(await(actions().safetyNumber(bobId))->verified);

  // A group with Bob: it is selected in the chats section, and its view names both members.
  EXPECT_EQ(await(actions().createGroup("周末爬山", {})),
            QStringLiteral("至少选一个联系人才能建群。"));
  // The same name with one member succeeds where the empty member list above was turned down with
  // a message for the user.
  ASSERT_EQ(await(actions().createGroup("周末爬山", {bobId})), std::nullopt);
  ASSERT_TRUE(state_->chat().selectedConversationId());
  EXPECT_EQ(state_->section(), ui::AppSection::chats);
  const QString groupId = *state_->chat().selectedConversationId();
  await(actions().refreshGroup(groupId));
  // The group can be selected before its members are known, so the view is waited for until Bob is
  // in it.
  ASSERT_TRUE(waitFor([&] { return groupView() && groupView()->isMember(bobId); }));
  const QString me = state_->identity()->userId;
  EXPECT_EQ(groupView()->creator, me);
  EXPECT_TRUE(groupView()->canManage(me));
  EXPECT_FALSE(groupView()->canLeave(me)) << "the creator cannot leave";

  // The administration actions; each change comes back through the core's notices.
  EXPECT_TRUE(await(actions().renameGroup(groupId, "  周末徒步  ")));
  // The name was sent with two spaces on either side and comes back without them.
  ASSERT_TRUE(waitFor([&] { return groupView() && groupView()->name == "周末徒步"; }));
  EXPECT_TRUE(await(actions().setGroupAdmin(groupId, bobId, true)));
  ASSERT_TRUE(waitFor([&] { return groupView() && groupView()->isAdmin(bobId); }));
  // The refusal is checked while Bob is still in the group, and the same call with his id then
  // succeeds, so it is the target that makes the difference.
  EXPECT_FALSE(await(actions().removeGroupMembers(groupId, {me}))) << "one cannot remove oneself";
  EXPECT_TRUE(await(actions().removeGroupMembers(groupId, {bobId})));
  ASSERT_TRUE(waitFor([&] { return groupView() && !groupView()->isMember(bobId); }));
  // A member who has left may still have a row, marked by leftEpoch. Bob therefore counts as gone
  // either when he has no row or when his row carries that mark; looking for his id alone would
  // not do.
  const auto members = await(actions().loadGroupMembers(groupId));
  EXPECT_TRUE(std::none_of(members->begin(), members->end(), [&](const auto& member) {
    return member->userId == bobId && !member->leftEpoch;
  })) << "Bob is no longer a member";
  EXPECT_TRUE(std::any_of(members->begin(), members->end(),
                          [&](const auto& member) { return member->userId == me; }));

  // This computer is the account's only device.
  const auto devices = await(actions().loadDevices());
  // Fatal on purpose: the next line reads the first element.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].current);
  // Bob never set an avatar in this test, so there is no path to give.
  EXPECT_EQ(await(actions().profileAssetPath(bobId, "avatar")), std::nullopt);
}

TEST_F(SessionEndToEnd, FavoritesAreWrittenTaggedFoundAndRemovedThroughTheCore) {
  startSession();
  // Asks the state again on each call, so that a wait sees the newest list and not the one from
  // its first try.
  const auto favorites = [&] { return state_->favorites().favorites(); };
  ASSERT_EQ(await(actions().createFavoriteNote("周末", "记得带水和登山杖")), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return favorites()->size() == 1; }));
  const QString favId = favorites()->at(0)->favId;
  EXPECT_EQ(favorites()->at(0)->kind, "text");
  EXPECT_EQ(favorites()->at(0)->title, "周末");

  EXPECT_EQ(await(actions().setFavoriteTags(favId, {" 爬山 ", "", "爬山", "清单"})), std::nullopt);
  // Four tags went in and two are expected: the first is trimmed, the empty one dropped, the third
  // merged with the trimmed first, and the order of the rest is kept.
  ASSERT_TRUE(waitFor([&] {
    return favorites()->at(0)->tags == QStringList{"爬山", "清单"};
  })) << favorites()->at(0)->tags.join(',').toStdString();
  const auto one = await(actions().getFavorite(favId));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->body, "记得带水和登山杖");

  // The query is trimmed too, and the word occurs only in the note's body, not in its title. A
  // query of nothing but spaces finds nothing instead of everything.
  const auto hits = await(actions().searchFavorites(" 登山杖 "));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].favId, favId);
  EXPECT_TRUE(await(actions().searchFavorites("  ")).empty());

  // A message of the open conversation, saved with its sender and conversation as the title.
  ASSERT_EQ(await(actions().openFileTransferAssistant()), std::nullopt);
  ASSERT_TRUE(state_->chat().selectedConversationId());
  // Sending needs a target besides the selected conversation, so both are checked before the text
  // goes out.
  const auto target = state_->chat().selectedSendTargetID();
  ASSERT_TRUE(target);
  await(actions().sendText(*target, "把这条收藏起来", std::nullopt));
  // The message id is known only once the message shows up in the conversation; the newest message
  // is at the back.
  ASSERT_TRUE(waitFor([&] { return !state_->chat().messages()->empty(); }));
  const QString msgId = state_->chat().messages()->back()->msgId;
  ASSERT_EQ(await(actions().addFavorite(msgId)), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return favorites()->size() == 2; }));
  // Both the note and the saved message are of the kind "text", so this filter keeps the two of
  // them.
  await(actions().loadFavorites(QString("text")));
  EXPECT_EQ(favorites()->size(), 2u);

  EXPECT_EQ(await(actions().removeFavorite(favId)), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return favorites()->size() == 1; }));
  // With the note removed, the saved message has moved up to index 0.
  EXPECT_EQ(favorites()->at(0)->body, "把这条收藏起来");
}

TEST_F(SessionEndToEnd, AMomentIsPublishedLikedAndCommentedAndTheFeedPages) {
  startSession();
  const Json bob = startPeer();
  const std::string bobId = bob.value("userId", "");
  const QString bobUser = QString::fromStdString(bobId);
  const Json card = ok(*peer_, "contact.card", Json{{"userId", bobId}});
  ASSERT_EQ(await(actions().addByCard(QString::fromStdString(card.value("card", "")))),
            std::nullopt);
  ok(*peer_, "contact.refreshPeer", Json{{"userId", state_->identity()->userId.toStdString()}});

  // The first pull of the feed starts the core's activity list; what was stored before it is
  // history and never becomes activity.
  await(actions().refreshMoments());
  EXPECT_EQ(state_->banner(), std::nullopt);

  const std::string image = (root_.path() / "hill.jpg").string();
  // The file is 20 * 1024 = 20480 bytes of "x" under a .jpg name, not a real picture. The
  // temporary stream is closed at the end of this statement, so the bytes are on disk before the
  // publish reads them.
  std::ofstream(image, std::ios::binary) << std::string(20 * 1024, 'x');
  EXPECT_EQ(await(actions().publishMomentWithOptions("第一条动态", {}, nullptr, std::nullopt)),
            std::nullopt);
  // Ten images are one above the limit of nine. The refused post must leave nothing behind, which
  // is why the feed is expected to hold two posts and not three.
  QStringList tenImages;
  for (int i = 0; i < 10; ++i) tenImages << QString::fromStdString(image);
  EXPECT_EQ(await(actions().publishMomentWithOptions("", tenImages, nullptr, std::nullopt)),
            QStringLiteral("一条朋友圈最多 9 张图片"));
  EXPECT_EQ(await(actions().publishMomentWithOptions("山顶", {QString::fromStdString(image)},
                                                     nullptr, std::nullopt)),
            std::nullopt);
  // The feed follows the publish; a notice of the core's may reload it once more meanwhile.
  ASSERT_TRUE(waitFor([&] { return state_->moments().moments()->size() == 2; }));
  // The newest post comes first, so the front is the one with the image.
  const auto mine = state_->moments().moments()->front();
  EXPECT_EQ(mine->text, "山顶");
  ASSERT_EQ(mine->images.size(), 1u);
  const QString postId = mine->postId;
  const auto local = await(actions().fetchMomentImage(mine->images[0].blobId));
  ASSERT_TRUE(local);

  // Bob fetches the post, then likes and comments on it; the notices bring both back here.
  ASSERT_TRUE(waitFor([&] {
    // The post may not have reached Bob at the first try, so each try refreshes his feed and then
    // looks for the id in his timeline.
    ok(*peer_, "moment.refresh", Json{{"limit", 50}});
    const Json timeline = ok(*peer_, "moment.timeline", Json{{"limit", 10}});
    for (const Json& row : timeline.value("posts", Json::array())) {
      if (row.value("postId", "") == postId.toStdString()) return true;
    }
    return false;
  }));
  ok(*peer_, "moment.comment", Json{{"postId", postId.toStdString()}, {"text", "好看"}});
  ok(*peer_, "moment.setLike", Json{{"postId", postId.toStdString()}, {"liked", true}});
  // One comment and one like make two unread activities. The calls in the failure text run only
  // when the wait fails, so they do not disturb a passing test.
  ASSERT_TRUE(waitFor([&] { return state_->moments().momentActivityUnread() == 2; }))
      << state_->moments().momentActivityUnread() << " "
      << QJsonDocument(
             await(session_->rpc().call("moment.activity", QJsonObject{{"limit", 20}})).toObject())
             .toJson()
             .toStdString()
      << QJsonDocument(await(session_->rpc().call("moment.reminder")).toObject())
             .toJson()
             .toStdString();
  EXPECT_EQ(state_->moments().momentReminderActor(), bobUser);
  // The unread count can change before the post itself has been reloaded, so the row gets a wait
  // of its own.
  ASSERT_TRUE(waitFor([&] {
    const auto row = moment(postId);
    return row && row->likedBy(bobUser) && !row->comments.empty();
  }));
  EXPECT_EQ(moment(postId)->comments[0].text, "好看");

  // Opening the activities clears the unread count but keeps both entries in the list. The
  // reminder is separate and needs its own acknowledgement.
  await(actions().openMomentActivities());
  EXPECT_EQ(state_->moments().momentActivities()->size(), 2u);
  EXPECT_EQ(state_->moments().momentActivityUnread(), 0);
  await(actions().acknowledgeMomentReminder());
  EXPECT_EQ(state_->moments().momentReminderActor(), std::nullopt);

  // Enough posts for two pages: a new window reads the first, scrolling reads the second.
  for (int i = 0; i < 49; ++i) {
    ASSERT_EQ(await(actions().publishMomentWithOptions(QStringLiteral("第 %1 条").arg(i), {},
                                                       nullptr, std::nullopt)),
              std::nullopt);
  }
  // The 49 posts just made and the two earlier ones give 51, one more than a page of 50.
  ASSERT_TRUE(waitFor([&] { return state_->moments().moments()->size() == 51; }));
  // The running window has gathered all 51 already; only a new one starts from the first page.
  restartSession();
  EXPECT_EQ(state_->moments().moments()->size(), 50u);
  // The second page brings the one remaining post, the oldest, which lands at the back. After that
  // there is nothing more, and a further call returns false.
  EXPECT_TRUE(await(actions().loadMoreMoments()));
  EXPECT_EQ(state_->moments().moments()->size(), 51u);
  EXPECT_EQ(state_->moments().moments()->back()->text, "第一条动态");
  EXPECT_FALSE(state_->moments().momentsHasMore());
  EXPECT_FALSE(await(actions().loadMoreMoments()));
}

TEST_F(SessionEndToEnd, AccountSettingsReadUpdateAndReportStorageThroughTheCore) {
  startSession();
  // The controller belongs to the session, so this reference holds only as long as the session is
  // not restarted.
  ui::AccountSettingsController& settings = session_->accountSettings();
  // Settings arrive after the session is ready, so nothing is read from them before they are
  // loaded.
  ASSERT_TRUE(waitFor([&] { return settings.loaded(); }));
  EXPECT_EQ(settings.momentsReminders(), true);
  EXPECT_EQ(settings.downloadFailure(), std::nullopt);

  // A nullopt leaves that setting out of the update, so only the first value changes.
  await(settings.updateReminder(false, std::nullopt));
  EXPECT_EQ(settings.failure(), std::nullopt);
  EXPECT_EQ(settings.momentsReminders(), false);
  EXPECT_EQ(settings.momentsOnlyDirectInteractions(), false) << "the other key was not sent";
  // A sync must not bring the old value back.
  await(settings.sync());
  EXPECT_EQ(settings.momentsReminders(), false);

  // configureDownloads() takes no argument, so the new limit has to be in the preferences before
  // the call.
  preferences_->update([](ui::PreferenceValues& v) { v.downloadLimitMB = 5; });
  await(settings.configureDownloads());
  EXPECT_EQ(settings.downloadFailure(), std::nullopt);

  const QJsonObject usage = await(settings.storageUsage());
  // A missing key gives an undefined value, for which isDouble() is false, so this checks presence
  // and type at once.
  for (const char* key : {"databaseBytes", "attachmentBytes", "otherBytes", "total"}) {
    EXPECT_TRUE(usage.value(key).isDouble()) << key;
  }
  EXPECT_GT(usage.value("total").toInteger(), 0);
  const QJsonObject cleaned = await(settings.cleanAttachments());
  // Only the type is checked, as there may be no attachment to remove and zero is a valid count.
  EXPECT_TRUE(cleaned.value("removedFiles").isDouble());
}

}  // namespace
}  // namespace norvalet::desktop::e2e
