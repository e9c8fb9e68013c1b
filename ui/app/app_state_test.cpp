/*
 * Exercises the application state, its slices and the widget scope by calling mutators and
 * recording which aspects each notification names. Time is a fake scheduler that the tests advance
 * by hand, so deadlines are checked to the millisecond. The fixture records only from the call of
 * recordNotifications on, which lets a test prepare its lists first and count just the changes
 * that matter. List and row handles are compared to prove that unchanged objects are kept.
 */
#include "ui/app/app_state.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "testing/ui/fake_scheduler.h"
#include "ui/app/app_state_scope.h"

namespace norvalet::ui {

// The moments composer's draft belongs to a later screen; the state only holds it.
struct MomentComposerDraft {
  QString text;
};

namespace {

using namespace std::chrono_literals;

// Each call makes a new object, so two calls with equal arguments give equal content under
// different handles; only reconciliation in the slice can make them the same row again. The title
// is derived from the ID ("a" gives "title-a"), which makes a fallback to the title easy to
// recognise.
Shared<ConversationSummary> conversation(const QString& id, qint64 unread = 0,
                                         std::optional<QString> peer = std::nullopt,
                                         bool group = false) {
  auto row = std::make_shared<ConversationSummary>();
  row->convId = id;
  row->title = "title-" + id;
  row->unreadCount = unread;
  row->peerUserId = std::move(peer);
  row->isGroup = group;
  return row;
}

Shared<MessageSummary> message(const QString& id, bool verified = true) {
  auto row = std::make_shared<MessageSummary>();
  row->msgId = id;
  row->body = "body-" + id;
  row->verified = verified;
  return row;
}

Shared<ContactSummary> contact(const QString& id, const QString& name) {
  auto row = std::make_shared<ContactSummary>();
  row->userId = id;
  row->displayName = name;
  return row;
}

Shared<Identity> identity(const QString& userId, const QString& username = "me") {
  auto value = std::make_shared<Identity>();
  value->userId = userId;
  value->username = username;
  return value;
}

class AppStateTest : public ::testing::Test {
 protected:
  // Aspects named by each notification, in order.
  void recordNotifications() {
    QObject::connect(&m_state, &AppState::notified,
                     [this](AppAspects aspects) { m_notifications.push_back(aspects); });
  }
  // Declared before the state, which keeps a reference to it and cancels a timer in its
  // destructor, so the clock has to be destroyed last.
  testing::FakeScheduler m_clock;
  AppState m_state{m_clock};
  std::vector<AppAspects> m_notifications;
};

TEST_F(AppStateTest, ConversationReconciliationKeepsUnchangedObjects) {
  recordNotifications();
  m_state.chat().setConversations(
      makeList<ConversationSummary>({conversation("a"), conversation("b")}));
  ASSERT_EQ(m_notifications.size(), 1u);
  // The aspect `all` belongs in every expected set, since notify adds it.
  EXPECT_EQ(m_notifications[0],
            (AppAspects{AppAspect::all, AppAspect::shell, AppAspect::conversations,
                        AppAspect::chat}));
  const auto first = m_state.chat().conversations();

  m_state.chat().setConversations(
      makeList<ConversationSummary>({conversation("a"), conversation("b")}));
  EXPECT_EQ(m_state.chat().conversations(), first) << "an equal list keeps the list object";
  EXPECT_EQ(m_notifications.size(), 1u);

  // Only the unread count of "a" moves, from 0 to 4: that row gets a new object, "b" keeps its
  // own, and the total is 4 + 0.
  m_state.chat().setConversations(
      makeList<ConversationSummary>({conversation("a", 4), conversation("b")}));
  EXPECT_EQ(m_notifications.size(), 2u);
  EXPECT_NE(m_state.chat().conversations()->at(0), first->at(0));
  EXPECT_EQ(m_state.chat().conversations()->at(1), first->at(1));
  EXPECT_EQ(m_state.chat().totalUnread(), 4);

  // A reorder is a change even though every row is kept.
  m_state.chat().setConversations(
      makeList<ConversationSummary>({m_state.chat().conversations()->at(1), conversation("a", 4)}));
  EXPECT_EQ(m_notifications.size(), 3u);
  // The object of "b" is still the one from the first list, now at index 0.
  EXPECT_EQ(m_state.chat().conversations()->at(0), first->at(1));
}

TEST_F(AppStateTest, ConversationDraftReplacesOnlyThatRow) {
  m_state.chat().setConversations(
      makeList<ConversationSummary>({conversation("a"), conversation("b")}));
  const auto before = m_state.chat().conversations();
  m_state.chat().setConversationDraft("b", "draft");
  EXPECT_EQ(m_state.chat().conversations()->at(0), before->at(0));
  EXPECT_EQ(m_state.chat().conversations()->at(1)->draft, "draft");
  // Recording starts after the first draft is stored, so the empty list shows that writing the
  // same draft again is silent.
  recordNotifications();
  m_state.chat().setConversationDraft("b", "draft");
  EXPECT_TRUE(m_notifications.empty());
}

TEST_F(AppStateTest, MessageReconciliationSeesTheVerifiedFlag) {
  recordNotifications();
  m_state.chat().setMessages(makeList<MessageSummary>({message("1"), message("2")}));
  const auto first = m_state.chat().messages();
  m_state.chat().setMessages(makeList<MessageSummary>({message("1"), message("2")}));
  EXPECT_EQ(m_state.chat().messages(), first);
  // Message "2" keeps its ID and body and differs only in the flag. If the comparison left the
  // flag out, the old row would stay and still read as verified.
  m_state.chat().setMessages(makeList<MessageSummary>({message("1"), message("2", false)}));
  EXPECT_EQ(m_state.chat().messages()->at(0), first->at(0));
  EXPECT_NE(m_state.chat().messages()->at(1), first->at(1));
  EXPECT_FALSE(m_state.chat().messages()->at(1)->verified);
  // Three calls, two notifications: the equal list in the middle adds none.
  ASSERT_EQ(m_notifications.size(), 2u);
  EXPECT_EQ(m_notifications[1], (AppAspects{AppAspect::all, AppAspect::chat}));
}

TEST_F(AppStateTest, BannerRulesOnTheFakeClock) {
  m_state.showBanner("notice");
  // One millisecond short of the 6000 ms of a notice; the next step lands exactly on the deadline.
  m_clock.advance(5999ms);
  ASSERT_TRUE(m_state.banner());
  m_clock.advance(1ms);
  EXPECT_FALSE(m_state.banner()) << "a notice goes after 6 s";

  m_state.showSuccess("ok");
  m_clock.advance(1999ms);
  EXPECT_TRUE(m_state.banner());
  m_clock.advance(1ms);
  EXPECT_FALSE(m_state.banner()) << "a success toast goes after 2 s";

  // While a danger banner shows, a notice and a success are both dropped, but another danger
  // replaces it.
  m_state.showBanner("danger 1", /*danger=*/true);
  m_state.showBanner("dropped");
  m_state.showSuccess("dropped too");
  EXPECT_EQ(m_state.banner()->text, "danger 1");
  m_state.showBanner("danger 2", true);
  EXPECT_EQ(m_state.banner()->text, "danger 2");
  EXPECT_EQ(m_state.banner()->kind, AppBannerKind::danger);
  m_clock.advance(600s);
  EXPECT_TRUE(m_state.banner()) << "a danger banner stays";
  // No timer was left waiting during the 600 s, so the danger banner has no deadline at all, not
  // merely a long one.
  EXPECT_EQ(m_clock.pendingCount(), 0);
  m_state.dismissBanner();
  EXPECT_FALSE(m_state.banner());

  // A newer notice restarts the timer rather than inheriting the old one's deadline.
  m_state.showBanner("first");
  m_clock.advance(5s);
  m_state.showBanner("second");
  // The clock is now 10 s past "first", whose deadline was 6 s; "second" was shown at 5 s and runs
  // until 11 s.
  m_clock.advance(5s);
  ASSERT_TRUE(m_state.banner());
  EXPECT_EQ(m_state.banner()->text, "second");
  recordNotifications();
  m_state.dismissBanner();
  // The second call finds no banner, which is why a single notification is expected. The timer,
  // with 1 s still to go, is cancelled by the first.
  m_state.dismissBanner();
  EXPECT_EQ(m_notifications.size(), 1u);
  EXPECT_EQ(m_clock.pendingCount(), 0);
}

TEST_F(AppStateTest, SelectConversation) {
  std::vector<QString> calls;
  m_state.actions().flushDrafts = [&]() -> QCoro::Task<bool> {
    calls.push_back("flush");
    co_return true;
  };
  m_state.actions().openConversation = [&](const QString& id) -> QCoro::Task<void> {
    // Recording the epoch inside the slot proves that it has already risen from 0 to 1 when the
    // conversation is opened.
    calls.push_back(
        QStringLiteral("open %1 epoch %2").arg(id).arg(m_state.chat().conversationEpoch()));
    co_return;
  };
  recordNotifications();
  m_state.chat().selectConversation(QString("c1"));
  EXPECT_EQ(calls, (std::vector<QString>{"flush", "open c1 epoch 1"}));
  m_state.chat().selectConversation(QString("c1"));
  EXPECT_EQ(calls.size(), 2u) << "the same ID does nothing";
  EXPECT_EQ(m_state.chat().conversationEpoch(), 1u);
  EXPECT_EQ(m_notifications.size(), 1u);
  // Clearing the selection still flushes drafts and raises the epoch to 2, but no open follows the
  // flush.
  m_state.chat().selectConversation(std::nullopt);
  EXPECT_EQ(calls.back(), "flush");
  EXPECT_EQ(m_state.chat().conversationEpoch(), 2u);
  EXPECT_EQ(m_notifications.size(), 2u);
}

TEST_F(AppStateTest, SelectSectionFlushesAndMarksReadForChats) {
  std::vector<QString> calls;
  // This also moves the section to contacts, so the same call further down changes nothing and
  // must not flush.
  m_state.selectSection(AppSection::contacts);  // No slots yet: nothing to call.
  m_state.actions().flushDrafts = [&]() -> QCoro::Task<bool> {
    calls.push_back("flush");
    co_return true;
  };
  m_state.actions().markOpenConversationRead = [&]() -> QCoro::Task<void> {
    // The section is read while the slot runs, which shows that the new section is stored before
    // messages are marked as read.
    calls.push_back(QStringLiteral("read in %1").arg(sectionName(m_state.section())));
    co_return;
  };
  recordNotifications();
  m_state.selectSection(AppSection::contacts);
  EXPECT_TRUE(calls.empty());
  m_state.selectSection(AppSection::chats);
  EXPECT_EQ(calls, (std::vector<QString>{"flush", "read in chats"}));
  // Leaving chats flushes but marks nothing as read, so "flush" stays the last entry.
  m_state.selectSection(AppSection::favorites);
  EXPECT_EQ(calls.back(), "flush");
  ASSERT_EQ(m_notifications.size(), 2u);
  EXPECT_EQ(m_notifications[0], (AppAspects{AppAspect::all, AppAspect::shell}));
}

TEST_F(AppStateTest, IdentityChangeClearsTheMomentDraftOfAnotherUser) {
  m_state.setIdentity(identity("u1"));
  m_state.moments().setMomentDraft(
      std::make_shared<const MomentComposerDraft>(MomentComposerDraft{"x"}));
  // A new identity object with the same user ID "u1": the draft survives a change of name and goes
  // only when the ID becomes "u2".
  m_state.setIdentity(identity("u1", "renamed"));
  EXPECT_TRUE(m_state.moments().momentDraft());
  m_state.setIdentity(identity("u2"));
  EXPECT_FALSE(m_state.moments().momentDraft());
  recordNotifications();
  // Setting the handle already held returns early.
  m_state.setIdentity(m_state.identity());
  EXPECT_TRUE(m_notifications.empty());
}

TEST_F(AppStateTest, TypingMarksExpireWithoutNotifying) {
  recordNotifications();
  m_state.chat().setPeerTyping("c", true);
  m_clock.advance(3s);
  // The second mark moves the expiry from 6 s to 9 s without a second notification, since the peer
  // was already typing.
  m_state.chat().setPeerTyping("c", true);
  EXPECT_EQ(m_notifications.size(), 1u);
  // The clock stands at 3000 + 5999 = 8999 ms, the last moment the mark holds; one more
  // millisecond ends it.
  m_clock.advance(5999ms);
  EXPECT_TRUE(m_state.chat().peerIsTyping("c")) << "the second mark refreshed the expiry";
  m_clock.advance(1ms);
  EXPECT_FALSE(m_state.chat().peerIsTyping("c"));
  // The expiry itself adds no notification, so a view learns of it only by asking again.
  EXPECT_EQ(m_notifications.size(), 1u);
  m_state.chat().setPeerTyping("c", false);
  EXPECT_EQ(m_notifications.size(), 1u) << "already not typing";
  m_state.chat().setPeerTyping("c", true);
  m_state.chat().setPeerTyping("c", false);
  // The first mark gave one notification; the new mark and its explicit end add one each.
  EXPECT_EQ(m_notifications.size(), 3u);
  EXPECT_FALSE(m_state.chat().peerIsTyping("other"));
}

TEST_F(AppStateTest, NamesOfUsersAndConversations) {
  const QString longId = "0123456789abcdef0123456789abcdef";
  // No identity, contact or member is known yet, so the 32-character ID is cut to its first eight,
  // while "short" comes back whole.
  EXPECT_EQ(m_state.displayNameOfUser(longId), "01234567");
  EXPECT_EQ(m_state.displayNameOfUser(""), "");
  EXPECT_EQ(m_state.displayNameOfUser("short"), "short");

  m_state.setIdentity(identity("me-id", "Me"));
  m_state.contacts().setContacts(
      makeList<ContactSummary>({contact("p1", "Pat"), contact("p2", "")}));
  auto member = [](const QString& id, const QString& name) {
    auto value = std::make_shared<GroupMember>();
    value->userId = id;
    value->displayName = name;
    return Shared<GroupMember>(value);
  };
  // Group "g2" is stored before "g1" on purpose: "p3" is in both, and the name from the list
  // cached first is expected, not the one from the lower ID.
  m_state.groups().setGroupMembers("g2", makeList<GroupMember>({member("p3", "From g2")}));
  m_state.groups().setGroupMembers(
      "g1", makeList<GroupMember>({member("p3", "From g1"), member("p2", "M")}));
  EXPECT_EQ(m_state.displayNameOfUser("me-id"), "Me");
  EXPECT_EQ(m_state.displayNameOfUser("p1"), "Pat");
  // The contact "p2" exists with an empty name, so the search goes on to the group members and
  // finds "M".
  EXPECT_EQ(m_state.displayNameOfUser("p2"), "M");
  EXPECT_EQ(m_state.displayNameOfUser("p3"), "From g2") << "first cached conversation wins";
  // The given name beats the group member's name, whereas in the next line the contact's name
  // beats the given one.
  EXPECT_EQ(m_state.currentDisplayName("p3", "Given"), "Given");
  EXPECT_EQ(m_state.currentDisplayName("p1", "Given"), "Pat");
  EXPECT_EQ(m_state.currentDisplayName("p3", ""), "From g2");

  // The identity has no self-conversation ID yet, so this row is recognised by its peer, the own
  // user ID.
  auto self = conversation("SELF", 0, QString("me-id"));
  auto withContact = conversation("c1", 0, QString("p1"));
  auto untitled = conversation("c2", 0, longId);
  // The helper fills in a title every time, so the untitled rows are edited copies.
  auto untitledCopy = std::make_shared<ConversationSummary>(*untitled);
  untitledCopy->title = "";
  auto group = conversation("g1", 0, std::nullopt, true);
  auto bareGroup = std::make_shared<ConversationSummary>(*group);
  bareGroup->convId = "g9";
  bareGroup->title = "";
  m_state.chat().setConversations(
      makeList<ConversationSummary>({self, withContact, untitledCopy, group, bareGroup}));
  EXPECT_EQ(m_state.displayNameOf(*self), "文件传输助手");
  EXPECT_TRUE(m_state.chat().isFileTransferAssistant("SELF"));
  EXPECT_FALSE(m_state.chat().isFileTransferAssistant("c1"));
  EXPECT_FALSE(m_state.chat().isFileTransferAssistant("missing"));
  EXPECT_EQ(m_state.conversationDisplayName("c1"), "Pat");
  // The peer is not a contact and the title is empty, which leaves the first eight characters of
  // the peer ID.
  EXPECT_EQ(m_state.conversationDisplayName("c2"), "01234567");
  EXPECT_EQ(m_state.conversationDisplayName("g1"), "title-g1");
  // A group without a title and an ID without a row end in the same generic word, by different
  // branches.
  EXPECT_EQ(m_state.conversationDisplayName("g9"), "会话");
  EXPECT_EQ(m_state.conversationDisplayName("missing"), "会话");

  // With a self-conversation ID the match is by that ID, ignoring case.
  auto withSelfId = std::make_shared<Identity>(*identity("me-id", "Me"));
  // Lower case against the row's "SELF", so a match that respected case would fail here.
  withSelfId->selfConvId = "self";
  m_state.setIdentity(withSelfId);
  EXPECT_TRUE(m_state.chat().isFileTransferAssistant("SELF"));
  EXPECT_EQ(m_state.senderNames().ownUserName, "Me");
}

TEST_F(AppStateTest, GroupMemberCache) {
  auto members = makeList<GroupMember>({std::make_shared<GroupMember>(GroupMember{"u", "U"})});
  recordNotifications();
  m_state.groups().setGroupMembers("g1", members);
  // Equal content in new objects: member lists are compared by value, not by handle.
  m_state.groups().setGroupMembers(
      "g1", makeList<GroupMember>({std::make_shared<GroupMember>(GroupMember{"u", "U"})}));
  EXPECT_EQ(m_notifications.size(), 1u) << "an equal member list changes nothing";
  m_state.groups().invalidateOtherGroupMembers("g1");
  EXPECT_EQ(m_notifications.size(), 1u) << "only the kept conversation is cached";
  m_state.groups().setGroupMembers("g2", members);
  m_state.groups().invalidateOtherGroupMembers("g1");
  // Storing "g1", storing "g2" and dropping "g2" make three; the equal list and the call that
  // found nothing to drop add none.
  EXPECT_EQ(m_notifications.size(), 3u);
  EXPECT_FALSE(m_state.groups().groupMembersOf("g2"));
  EXPECT_TRUE(m_state.groups().groupMembersOf("g1"));
  EXPECT_EQ(m_notifications.back(),
            (AppAspects{AppAspect::all, AppAspect::conversations, AppAspect::rowEnvironment}));
  m_state.groups().invalidateGroupMembers();
  m_state.groups().invalidateGroupMembers();
  // The first call drops "g1" and makes the fourth notification; the second finds an empty cache
  // and stays silent.
  EXPECT_EQ(m_notifications.size(), 4u);
}

// Each row runs against a fresh state, so it starts from the defaults: phase loading, connection
// idle, foreground true. A row that expects silence passes the value already in place, as "same
// connection" does with idle. The rows named "always" expect a notification although they pass an
// empty list or false.
TEST_F(AppStateTest, NotificationRulesTable) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> change;
    std::optional<AppAspects> aspects;  // none: nothing notified
  };
  const Case cases[] = {
      {"paging without values", [](AppState& s) { s.moments().setMomentPaging(); },
       AppAspects{AppAspect::all, AppAspect::moments}},
      {"connection", [](AppState& s) { s.setConnection(ConnectionPhase::connected); },
       AppAspects{AppAspect::all, AppAspect::shell}},
      {"same connection", [](AppState& s) { s.setConnection(ConnectionPhase::idle); }, {}},
      {"foreground unchanged", [](AppState& s) { s.setForeground(true); }, {}},
      {"phase", [](AppState& s) { s.setPhase(AppPhase::failed, QString("x")); },
       AppAspects{AppAspect::all}},
      {"same phase", [](AppState& s) { s.setPhase(AppPhase::loading); }, {}},
      {"peer", [](AppState& s) { s.chat().setSelectedPeer(QString("p")); },
       AppAspects{AppAspect::all, AppAspect::chat}},
      {"reminder actor", [](AppState& s) { s.moments().setMomentReminderActor(QString("p")); },
       AppAspects{AppAspect::all, AppAspect::shell, AppAspect::moments}},
      {"favorites always",
       [](AppState& s) { s.favorites().setFavorites(makeList<FavoriteSummary>()); },
       AppAspects{AppAspect::all, AppAspect::favorites}},
      {"history anchor always", [](AppState& s) { s.chat().setHistoryAnchor(false); },
       AppAspects{AppAspect::all, AppAspect::chat}},
      {"no highlight to clear", [](AppState& s) { s.chat().clearHighlight(); }, {}},
      {"older unchanged", [](AppState& s) { s.chat().setHasOlderMessages(true); }, {}},
      {"contacts",
       [](AppState& s) { s.contacts().setContacts(makeList<ContactSummary>({contact("a", "A")})); },
       AppAspects{AppAspect::all, AppAspect::contacts, AppAspect::conversations, AppAspect::chat,
                  AppAspect::rowEnvironment}},
      {"plain notification", [](AppState& s) { s.notifyListeners(); }, AppAspects::every()},
  };
  for (const Case& c : cases) {
    // The clock comes before the state here too, so that it outlives the state.
    testing::FakeScheduler clock;
    AppState state(clock);
    std::vector<AppAspects> seen;
    QObject::connect(&state, &AppState::notified, [&](AppAspects a) { seen.push_back(a); });
    const auto before = state.aspectVersions();
    c.change(state);
    if (!c.aspects) {
      EXPECT_TRUE(seen.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0], *c.aspects) << c.name;
    // Every counter is checked, so an aspect raised by mistake fails just as a missing one does.
    // For "connection", `all` and shell must rise by one and the other nine stay where they were.
    for (int i = 0; i < kAppAspectCount; ++i) {
      EXPECT_EQ(state.aspectVersions()[i], before[i] + (c.aspects->contains(AppAspect(i)) ? 1 : 0))
          << c.name << " " << toString(AppAspect(i)).toStdString();
    }
  }
}

TEST_F(AppStateTest, ContactsViewIsMemoisedAndLeavesOutTheOwnUser) {
  m_state.contacts().setContacts(
      makeList<ContactSummary>({contact("me", "Me"), contact("p", "P")}));
  EXPECT_EQ(m_state.contacts().withoutSelf()->size(), 2u) << "without identity every row";
  // The contacts are not set again: the new identity alone must make the view drop the row whose
  // user ID is "me", from two rows to one.
  m_state.setIdentity(identity("me"));
  const auto view = m_state.contacts().withoutSelf();
  ASSERT_EQ(view->size(), 1u);
  EXPECT_EQ(view->at(0)->userId, "p");
  // The same handle on a second read shows that the view is kept and not built anew.
  EXPECT_EQ(m_state.contacts().withoutSelf(), view);
  m_state.contacts().setContacts(
      makeList<ContactSummary>({contact("me", "Me"), contact("p", "P2")}));
  // Only a name changed, yet the view must be a new object, or readers that compare handles would
  // keep showing "P".
  EXPECT_NE(m_state.contacts().withoutSelf(), view);
}

TEST_F(AppStateTest, SendTargetsFollowTheInstalledSlots) {
  m_state.chat().setConversations(makeList<ConversationSummary>(
      {conversation("g", 0, std::nullopt, true), conversation("d", 0, QString("p"))}));
  // A peer is set before the group is selected, to show that a group is still addressed by its
  // conversation ID "g" and not by that peer.
  m_state.chat().setSelectedPeer(QString("p"));
  m_state.chat().selectConversation(QString("g"));
  EXPECT_TRUE(m_state.chat().selectedIsGroup());
  EXPECT_EQ(m_state.chat().selectedSendTargetID(), "g");
  EXPECT_FALSE(m_state.chat().canSendText());
  m_state.actions().sendGroupText = [](const QString&, const QString&, std::optional<MessageQuote>,
                                       const QStringList&) -> QCoro::Task<void> { co_return; };
  // Installing the slot is enough to allow text in a group; images stay off because no slot for
  // them is installed.
  EXPECT_TRUE(m_state.chat().canSendText());
  EXPECT_FALSE(m_state.chat().canSendImages());
  m_state.chat().selectConversation(QString("d"));
  EXPECT_FALSE(m_state.chat().selectedIsGroup());
  // A direct conversation is addressed by the peer's user ID "p", not by its own ID "d". Text is
  // refused again, since only the group slot is there.
  EXPECT_EQ(m_state.chat().selectedSendTargetID(), "p");
  EXPECT_FALSE(m_state.chat().canSendText());
  // Any ID can be selected; one without a row in the list has no summary.
  m_state.chat().selectConversation(QString("gone"));
  EXPECT_FALSE(m_state.chat().selectedConversationSummary());
}

TEST_F(AppStateTest, StreamsOfProfileAssetsAndDeviceNames) {
  QSignalSpy assets(&m_state, &AppState::profileAssetChanged);
  QSignalSpy devices(&m_state, &AppState::deviceNamesChanged);
  m_state.notifyProfileAssetChanged(QString("u"));
  m_state.notifyProfileAssetChanged(QString(""));
  // An absent ID is emitted as well, as an empty string, so the three calls make three signals.
  m_state.notifyProfileAssetChanged(std::nullopt);
  m_state.notifyDeviceNamesChanged();
  ASSERT_EQ(assets.count(), 3);
  EXPECT_EQ(assets[0][0].toString(), "u");
  EXPECT_EQ(assets[1][0].toString(), "");
  EXPECT_EQ(devices.count(), 1);
  // Disposing stops emission without breaking the connections, so the later call must leave the
  // count at 1.
  m_state.dispose();
  m_state.notifyDeviceNamesChanged();
  EXPECT_EQ(devices.count(), 1) << "the streams are closed";
}

TEST_F(AppStateTest, ScopeRebuildsOnlyViewsOfChangedAspects) {
  QWidget root;
  AppStateScope::attach(&root, &m_state);
  QWidget bannerView(&root);
  QWidget chatView(&root);
  // Two levels below the root, so its lookup has to pass chatView, which carries no state itself.
  QWidget anyView(&chatView);
  int bannerBuilds = 0, chatBuilds = 0, anyBuilds = 0;
  EXPECT_EQ(&AppStateScope::of(&bannerView, [&] { ++bannerBuilds; }, AppAspect::banner), &m_state);
  AppStateScope::of(&chatView, [&] { ++chatBuilds; }, AppAspect::chat);
  // With no aspect given the view depends on `all`, and so it is rebuilt by the banner and by the
  // messages: two builds in the end, against one for each of the others.
  AppStateScope::of(&anyView, [&] { ++anyBuilds; });
  m_state.showBanner("hello");
  EXPECT_EQ(bannerBuilds, 1);
  EXPECT_EQ(chatBuilds, 0);
  EXPECT_EQ(anyBuilds, 1);
  m_state.chat().setMessages(makeList<MessageSummary>({message("1")}));
  EXPECT_EQ(bannerBuilds, 1);
  EXPECT_EQ(chatBuilds, 1);
  EXPECT_EQ(anyBuilds, 2);

  // It has no parent and nothing attached, so the lookup ends without a state: maybeRead gives
  // null, while read and of throw.
  QWidget outside;
  EXPECT_EQ(AppStateScope::maybeRead(&outside), nullptr);
  EXPECT_THROW(AppStateScope::read(&outside), std::logic_error);
  EXPECT_THROW(AppStateScope::of(&outside, [] {}), std::logic_error);
  // A dialog opened from a view gets a scope of its own over the same state.
  QWidget dialog;
  // The dialog is not a child of the root, so walking up from it would find nothing without its
  // own attachment.
  AppStateScope::attach(&dialog, AppStateScope::maybeRead(&anyView));
  EXPECT_EQ(&AppStateScope::read(&dialog), &m_state);
}

}  // namespace
}  // namespace norvalet::ui
