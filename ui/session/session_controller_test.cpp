/*
 * Drives a whole session controller over a scripted core link and a fake clock, and judges it by
 * two things: the ordered list of calls the link recorded and the application state left behind. A
 * test scripts answers or failures first, then starts the session, then emits events or calls
 * slots and settles the event loop before it looks. Scripted answers stay in force until replaced,
 * so a test that changes the core's view must do so before the step that asks again. The tests
 * that build their own controller keep a raw pointer to the link, which the controller owns.
 */
#include "ui/session/session_controller.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include "testing/ui/session_test_support.h"

namespace norvalet::ui {
namespace {

using namespace std::chrono_literals;
using ::norvalet::ui::testing::FakeCoreLink;
using ::norvalet::ui::testing::FakeScheduler;
using ::norvalet::ui::testing::settle;

// Serves both as the identity inside the `session.restore` answer and as the whole answer to
// `session.register`, so both paths must accept the same shape.
const QJsonObject kIdentity{{"userId", "u-self"},
                            {"deviceId", "d1"},
                            {"username", "alice"},
                            {"fingerprint", "fp"},
                            {"selfConvId", "self-conv"}};

using ::norvalet::ui::testing::methodsOf;

// What a start of a registered device asks the core, in order: sign-in, the account settings,
// the connection, then the loads one after the other (the settings read again after their sync).
const QStringList kSignInCalls{
    "client.configure", "session.restore", "session.login",   "attachment.configureDownloads",
    "settings.get",     "settings.sync",   "session.connect", "conv.list",
    "settings.get",     "contact.list",    "favorite.list",   "moment.timeline",
    "moment.reminder",  "profile.refresh"};

// Shares the link, state, clock, preferences and controller of the base fixture; the helpers cover
// the opening that most tests need.
class SessionControllerTest : public testing::SessionFixture {
 protected:
  // Has to run before `start`, which reads the restore answer to choose between onboarding and
  // sign-in.
  void registered() {
    m_link->respondWith("session.restore",
                        QJsonObject{{"registered", true}, {"identity", kIdentity}});
  }
  // Waiting for the task finishes the start itself; settling afterwards lets work still queued on
  // the event loop run before the test inspects anything. It cannot be used while a call that
  // start awaits is held, as the wait would not end.
  void start() {
    QCoro::waitFor(m_controller->start());
    settle();
  }
};

// A device that is not registered stops after two calls: `session.login` and the loads are absent
// from the exact list, and the preserved-data flag of the restore answer still reaches the state.
TEST_F(SessionControllerTest, FreshInstallGoesToOnboardingWithoutSigningIn) {
  m_link->respondWith("session.restore",
                      QJsonObject{{"registered", false}, {"hasPreservedData", true}});
  start();
  EXPECT_EQ(methodsOf(*m_link), QStringList({"client.configure", "session.restore"}));
  // The literal is the value of `kBuild`, so raising the build number means changing it here as
  // well.
  EXPECT_EQ(m_link->calls()[0].params, (QJsonObject{{"build", "19"}}));
  // Restore is sent with no parameters at all, which differs from sending an empty object.
  EXPECT_FALSE(m_link->calls()[1].params);
  EXPECT_EQ(m_state.phase(), AppPhase::onboarding);
  EXPECT_TRUE(m_state.hasPreservedData());
  EXPECT_EQ(m_state.accountSettings(), &m_controller->accountSettings());
}

// Compares the complete call order, so a load that is added, dropped or moved in the start shows
// up here and needs `kSignInCalls` changed with it.
TEST_F(SessionControllerTest, RegisteredDeviceSignsInConnectsAndLoadsTheList) {
  registered();
  m_link->respondWith(
      "conv.list",
      QJsonObject{{"conversations",
                   QJsonArray{QJsonObject{{"convId", "c1"}, {"title", "Bob"}, {"unreadCount", 2}},
                              QJsonObject{{"convId", "g1"}, {"kind", 1}}}}});
  start();
  EXPECT_EQ(methodsOf(*m_link), kSignInCalls);
  EXPECT_EQ(m_state.phase(), AppPhase::ready);
  ASSERT_TRUE(m_state.identity());
  EXPECT_EQ(m_state.identity()->username, "alice");
  EXPECT_EQ(m_state.identity()->selfConvId, "self-conv");
  // Asserted rather than expected, because the index used below would be out of range on a shorter
  // list.
  ASSERT_EQ(m_state.chat().conversations()->size(), 2u);
  // The second conversation has no `unreadCount` and adds nothing: 2 + 0 = 2.
  EXPECT_EQ(m_state.chat().totalUnread(), 2);
  // `kind` 1 is what marks the conversation as a group; the first row has no `kind`.
  EXPECT_TRUE(m_state.chat().conversations()->at(1)->isGroup);
  EXPECT_TRUE(m_controller->accountSettings().active());
}

// The conversation row carries a peer id and no title, so its name has to come from the contact
// list. Since the contacts load after the conversations, the name must be found when it is asked
// for or refreshed once the contacts arrive.
TEST_F(SessionControllerTest, APeerIsNamedAsTheDirectoryNamedItAndANoteWins) {
  registered();
  m_link->respondWith(
      "conv.list",
      QJsonObject{{"conversations",
                   QJsonArray{QJsonObject{{"convId", "c1"}, {"peerUserId", "0123456789abcdef"}}}}});
  m_link->respondWith(
      "contact.list",
      QJsonObject{{"contacts", QJsonArray{QJsonObject{{"userId", "0123456789abcdef"},
                                                      {"username", "bob"},
                                                      {"tags", QJsonArray{"a", 3}},
                                                      {"verified", true}}}}});
  start();
  ASSERT_EQ(m_state.chat().conversations()->size(), 1u);
  EXPECT_EQ(m_state.displayNameOf(*m_state.chat().conversations()->at(0)), "bob");
  EXPECT_EQ(m_state.displayNameOfUser("0123456789abcdef"), "bob");
  ASSERT_EQ(m_state.contacts().contactList()->size(), 1u);
  // The scripted tags are "a" and the number 3; the entry that is not a string is dropped and the
  // rest of the contact is kept.
  EXPECT_EQ(m_state.contacts().contactList()->at(0)->tags, QStringList{"a"});
  EXPECT_TRUE(m_state.contacts().contactList()->at(0)->verified);
  // A note the user gave the contact replaces the directory's name, after the change notice.
  m_link->respondWith(
      "contact.list",
      QJsonObject{{"contacts",
                   QJsonArray{QJsonObject{
                       {"userId", "0123456789abcdef"}, {"username", "bob"}, {"note", "鲍勃"}}}}});
  // The new answer has no effect until this notice makes the session load the contacts again. The
  // conversation answer is left as it was, so the changed name can come from the contact alone.
  m_link->emitChanged("contact");
  settle();
  EXPECT_EQ(m_state.displayNameOf(*m_state.chat().conversations()->at(0)),
            QString::fromUtf8("鲍勃"));
}

TEST_F(SessionControllerTest, StartInstallsEverySlot) {
  // Held by reference, so the slots that `start` fills later are visible through it; a copy taken
  // here would stay empty.
  const AppActions& a = m_state.actions();
  EXPECT_FALSE(a.login) << "nothing before start";
  m_link->respondWith("session.restore", QJsonObject{{"registered", false}});
  start();
  // Each slot is reduced to whether it holds a callable, paired with its name so that a failure
  // says which one is empty. Nothing here calls them.
  const std::pair<const char*, bool> installed[] = {
      {"saveDraft", bool(a.saveDraft)},
      {"flushDrafts", bool(a.flushDrafts)},
      {"sendText", bool(a.sendText)},
      {"sendImages", bool(a.sendImages)},
      {"sendFile", bool(a.sendFile)},
      {"sendVoice", bool(a.sendVoice)},
      {"fetchAttachment", bool(a.fetchAttachment)},
      {"fetchAttachmentThumb", bool(a.fetchAttachmentThumb)},
      {"attachmentLocalPath", bool(a.attachmentLocalPath)},
      {"markAttachmentViewed", bool(a.markAttachmentViewed)},
      {"clearAllConversationHistory", bool(a.clearAllConversationHistory)},
      {"sendGroupText", bool(a.sendGroupText)},
      {"sendGroupImages", bool(a.sendGroupImages)},
      {"sendGroupFile", bool(a.sendGroupFile)},
      {"sendGroupVoice", bool(a.sendGroupVoice)},
      {"register", bool(a.registerAccount)},
      {"login", bool(a.login)},
      {"openConversation", bool(a.openConversation)},
      {"openFileTransferAssistant", bool(a.openFileTransferAssistant)},
      {"signOut", bool(a.signOut)},
      {"clearLocalData", bool(a.clearLocalData)},
      {"openConversationWithPeer", bool(a.openConversationWithPeer)},
      {"setConversationPinned", bool(a.setConversationPinned)},
      {"setConversationMuted", bool(a.setConversationMuted)},
      {"clearConversationHistory", bool(a.clearConversationHistory)},
      {"recallMessage", bool(a.recallMessage)},
      {"forwardMessages", bool(a.forwardMessages)},
      {"deleteMessages", bool(a.deleteMessages)},
      {"transmitMessage", bool(a.transmitMessage)},
      {"returnToLatestMessages", bool(a.returnToLatestMessages)},
      {"loadOlderMessages", bool(a.loadOlderMessages)},
      {"markOpenConversationRead", bool(a.markOpenConversationRead)},
      {"beginDeviceLink", bool(a.beginDeviceLink)},
      {"relinkRevokedDevice", bool(a.relinkRevokedDevice)},
      {"loadDevices", bool(a.loadDevices)},
      {"safetyNumber", bool(a.safetyNumber)},
      {"addByCard", bool(a.addByCard)},
      {"profileAssetPath", bool(a.profileAssetPath)},
      {"createGroup", bool(a.createGroup)},
      {"refreshGroup", bool(a.refreshGroup)},
      {"leaveGroup", bool(a.leaveGroup)},
      {"searchMessages", bool(a.searchMessages)},
      {"chatHistory", bool(a.chatHistory)},
      {"locateMessage", bool(a.locateMessage)},
      {"sendTyping", bool(a.sendTyping)},
      {"addFavorite", bool(a.addFavorite)},
      {"removeFavorite", bool(a.removeFavorite)},
      {"loadFavorites", bool(a.loadFavorites)},
      {"getFavorite", bool(a.getFavorite)},
      {"setFavoriteTags", bool(a.setFavoriteTags)},
      {"createFavoriteNote", bool(a.createFavoriteNote)},
      {"searchFavorites", bool(a.searchFavorites)},
      {"searchMoments", bool(a.searchMoments)},
      {"refreshMoments", bool(a.refreshMoments)},
      {"ackIdentityChange", bool(a.ackIdentityChange)},
      {"acknowledgeMomentReminder", bool(a.acknowledgeMomentReminder)},
      {"addGroupMembers", bool(a.addGroupMembers)},
      {"adoptDeviceLink", bool(a.adoptDeviceLink)},
      {"awaitDeviceLink", bool(a.awaitDeviceLink)},
      {"cancelDeviceLink", bool(a.cancelDeviceLink)},
      {"commentOnMoment", bool(a.commentOnMoment)},
      {"deleteMoment", bool(a.deleteMoment)},
      {"deleteMomentComment", bool(a.deleteMomentComment)},
      {"fetchMomentImage", bool(a.fetchMomentImage)},
      {"loadGroupMembers", bool(a.loadGroupMembers)},
      {"loadMomentInteractions", bool(a.loadMomentInteractions)},
      {"loadMoreMoments", bool(a.loadMoreMoments)},
      {"markContactVerified", bool(a.markContactVerified)},
      {"openMomentActivities", bool(a.openMomentActivities)},
      {"prepareMomentActivityTarget", bool(a.prepareMomentActivityTarget)},
      {"publishAvatar", bool(a.publishAvatar)},
      {"publishCover", bool(a.publishCover)},
      {"publishMoment", bool(a.publishMoment)},
      {"publishMomentWithOptions", bool(a.publishMomentWithOptions)},
      {"removeGroupMembers", bool(a.removeGroupMembers)},
      {"renameGroup", bool(a.renameGroup)},
      {"setContactDetails", bool(a.setContactDetails)},
      {"setContactNote", bool(a.setContactNote)},
      {"setContactStarred", bool(a.setContactStarred)},
      {"setGroupAdmin", bool(a.setGroupAdmin)},
      {"setMomentLike", bool(a.setMomentLike)},
      {"signOutDevice", bool(a.signOutDevice)},
  };
  // A new slot needs its row above and this number raised together; the build stops when the two
  // disagree.
  static_assert(std::size(installed) == 82, "every slot of the application state");
  for (const auto& [name, present] : installed) EXPECT_TRUE(present) << name;
  // The slots that report never throw: a failure comes back as text.
  m_link->setStartFailure(nullptr);
  // The exception is a plain runtime error, not one from the core, so the slot answers with the
  // general text and "boom" does not reach the user.
  m_link->failWith("session.login", std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(QCoro::waitFor(a.login()), "操作未完成，请重试。");
}

// The link fails before it can carry a call, so the recorded list is empty and the exception's own
// text becomes the failure text. `start` itself returns normally, or the wait in the helper would
// throw.
TEST_F(SessionControllerTest, StartFailureIsPhaseFailedWithTheCoresTrouble) {
  m_link->setStartFailure(std::make_exception_ptr(
      CoreProcessException(CoreProcessFailure::StartFailed, "启动核心失败：找不到核心程序")));
  start();
  EXPECT_EQ(m_state.phase(), AppPhase::failed);
  EXPECT_EQ(m_state.failure(), "启动核心失败：找不到核心程序");
  EXPECT_TRUE(m_link->calls().empty());
}

// Each row makes one method fail with one code and gives the phase, calls and banner that must
// follow. A refusal of the device or its identity ends the session without a banner, while a
// network or connection trouble keeps the phase ready and reports it.
TEST(SessionControllerLoginTest, FailureTable) {
  struct Case {
    const char* method;
    const char* code;
    AppPhase phase;
    // Whether `session.connect` was asked, not whether it succeeded: in the last row it is the
    // very call that fails, and it is still recorded.
    bool connected;
    // Empty means that no banner may be showing.
    std::optional<QString> banner;
  };
  const Case cases[] = {
      {"session.login", "device_revoked", AppPhase::revoked, false, std::nullopt},
      {"session.login", "no_identity", AppPhase::signedOut, false, std::nullopt},
      {"session.login", "unauthorized", AppPhase::signedOut, false, std::nullopt},
      {"session.login", "network", AppPhase::ready, false, "当前网络不可用，请检查网络设置。"},
      {"session.connect", "conflict", AppPhase::ready, true, "transport: 409 x"},
  };
  // Builds everything anew for each row, so neither a phase nor a banner carries over from the row
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    FakeScheduler clock;
    // The clock, state and preferences are declared before the controller, which holds references
    // to them; locals are destroyed in reverse, so they outlive it.
    AppState state(clock);
    AppPreferences preferences(QString(), false);
    auto owned = std::make_unique<FakeCoreLink>();
    // Taken before ownership moves into the controller; it is valid as long as the controller
    // keeps its link.
    FakeCoreLink* link = owned.get();
    SessionController controller(preferences, state, std::move(owned), clock);
    link->respondWith("session.restore",
                      QJsonObject{{"registered", true}, {"identity", kIdentity}});
    link->failWithRpcError(c.method, c.code, "transport: 409 x");
    QCoro::waitFor(controller.start());
    settle();
    EXPECT_EQ(state.phase(), c.phase);
    EXPECT_EQ(methodsOf(*link).contains("session.connect"), c.connected);
    // Holds for the ready rows too: a failed sign-in or connect also skips the loads that would
    // follow it.
    EXPECT_FALSE(methodsOf(*link).contains("conv.list"));
    EXPECT_EQ(state.banner() ? std::optional(state.banner()->text) : std::nullopt, c.banner);
    if (c.phase != AppPhase::ready) EXPECT_FALSE(controller.accountSettings().active());
    QCoro::waitFor(controller.dispose());
  }
}

// The sign-in's answer arrives after its window closed: disposed, the session asks the core for
// nothing more; destroyed (the window gone), the answer touches neither the session nor the state.
TEST_F(SessionControllerTest, ALateSignInAnswerAfterTheSessionEndedChangesNothing) {
  registered();
  // Keeps the login call unanswered, which parks the start in the middle of its sequence.
  m_link->hold("session.login");
  // The task runs up to its first real suspension as soon as it is called. It is stored and not
  // waited for, since it cannot finish while the login is held.
  QCoro::Task<void> started = m_controller->start();
  settle();
  ASSERT_EQ(m_link->heldCount(), 1);
  // The answer is given before the dispose, but the start must not have resumed from it yet. The
  // test depends on that order: the answer is under way when the session ends.
  m_link->answerHeld(0, QJsonValue());
  QCoro::waitFor(m_controller->dispose());
  settle();
  // Had the start gone on, `attachment.configureDownloads` would come next in this list.
  EXPECT_EQ(methodsOf(*m_link),
            QStringList({"client.configure", "session.restore", "session.login"}));
  EXPECT_EQ(m_state.phase(), AppPhase::loading);
}

TEST(SessionControllerLifetimeTest, ALateSignInAnswerAfterTheSessionWasDestroyedIsDropped) {
  FakeScheduler clock;
  AppState state(clock);
  AppPreferences preferences(QString(), false);
  auto owned = std::make_unique<FakeCoreLink>();
  FakeCoreLink* link = owned.get();
  auto controller =
      std::make_unique<SessionController>(preferences, state, std::move(owned), clock);
  link->respondWith("session.restore", QJsonObject{{"registered", true}, {"identity", kIdentity}});
  link->hold("session.login");
  QCoro::Task<void> started = controller->start();
  settle();
  ASSERT_EQ(link->heldCount(), 1);
  link->answerHeld(0, QJsonValue());
  // Destroys the link along with the controller, so `link` dangles from here on and just the
  // state, which the test owns, may be examined. The suspended start still exists in `started` and
  // must not reach back into the controller.
  controller.reset();
  settle();
  EXPECT_EQ(state.phase(), AppPhase::loading);
}

// The slot takes the invite code and the user name, whereas the controller's method has the server
// between them; the exact parameters would expose a mix-up. A server preference of blanks trims to
// nothing, and then the `serverUrl` key is left out instead of being sent empty.
TEST_F(SessionControllerTest, RegisterSlotTrimsTheServerAndKeepsTheArgumentOrder) {
  m_link->respondWith("session.restore", QJsonObject{{"registered", false}});
  m_link->respondWith("session.register", kIdentity);
  start();
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {"   ", std::nullopt},
      {"  https://chat.example  ", QString("https://chat.example")},
  };
  for (const auto& [server, sent] : cases) {
    // Changed after `start`, so the slot has to read the preference when it is called, not when it
    // is installed.
    m_preferences.update([&](PreferenceValues& v) { v.serverURL = server; });
    // Drops the previous round's registration, so that exactly one call can be required below.
    m_link->clearCalls();
    EXPECT_EQ(QCoro::waitFor(m_state.actions().registerAccount("CODE-1", "alice")), std::nullopt);
    settle();
    const auto calls = m_link->callsTo("session.register");
    ASSERT_EQ(calls.size(), 1u);
    QJsonObject expected{{"inviteCode", "CODE-1"}, {"username", "alice"}};
    if (sent) expected.insert("serverUrl", *sent);
    EXPECT_EQ(calls[0].params, expected);
    EXPECT_EQ(m_state.phase(), AppPhase::ready);
  }
  m_link->failWithRpcError("session.register", "conflict",
                           "transport: 409 name_taken 用户名已被占用");
  // The shown text is what follows the status and the `name_taken` word in the core's message.
  EXPECT_EQ(QCoro::waitFor(m_state.actions().registerAccount("CODE-1", "alice")), "用户名已被占用");
}

// The first argument picks the core method: false goes to `session.wipe` and true to
// `session.signOut`, and only the latter carries `preserveHistory`.
TEST_F(SessionControllerTest, SignOutParametersAndOutcomes) {
  registered();
  start();
  // Replaces the registered answer before the sign-out, so that a restore made after it finds no
  // identity.
  m_link->respondWith("session.restore", QJsonObject{{"registered", false}});
  m_link->respondWith("session.wipe", QJsonObject{{"deregistered", true}});
  m_link->clearCalls();
  SignOutOutcome wiped = QCoro::waitFor(m_state.actions().signOut(false, false));
  EXPECT_FALSE(wiped.failure);
  EXPECT_TRUE(wiped.deregistered);
  ASSERT_FALSE(m_link->callsTo("session.wipe").empty());
  EXPECT_EQ(m_link->callsTo("session.wipe")[0].params, (QJsonObject{{"confirmDeregister", false}}));
  EXPECT_EQ(m_state.phase(), AppPhase::onboarding);
  EXPECT_FALSE(m_state.identity());
  EXPECT_FALSE(m_controller->accountSettings().active());

  QCoro::waitFor(m_controller->signOut(true, true));
  ASSERT_FALSE(m_link->callsTo("session.signOut").empty());
  EXPECT_EQ(m_link->callsTo("session.signOut")[0].params,
            (QJsonObject{{"preserveHistory", true}, {"confirmDeregister", true}}));

  // The code alone decides the kind: the network row keeps its kind although its message mentions
  // `last_device`. The message passes through whole for the first two kinds and is cut down to its
  // readable part for `other`.
  const std::tuple<const char*, SignOutFailureKind, const char*> failures[] = {
      {"last_device", SignOutFailureKind::lastDevice, "transport: 409 last_device 最后一台"},
      {"network", SignOutFailureKind::network, "transport: 409 last_device 最后一台"},
      {"conflict", SignOutFailureKind::other, "最后一台"},
  };
  for (const auto& [code, kind, message] : failures) {
    m_link->failWithRpcError("session.signOut", code, "transport: 409 last_device 最后一台");
    // The successful sign-outs above left the phase at onboarding; setting it back gives the later
    // check something that a failed sign-out could wrongly change.
    m_state.setPhase(AppPhase::ready);
    SignOutOutcome outcome = QCoro::waitFor(m_controller->signOut(true));
    EXPECT_EQ(outcome.failure, kind) << code;
    EXPECT_EQ(outcome.message, QString::fromUtf8(message)) << code;
    EXPECT_EQ(m_state.phase(), AppPhase::ready) << "a failed sign-out changes nothing";
  }
}

TEST_F(SessionControllerTest, ACoreRestartConfiguresAndRestoresAgain) {
  registered();
  start();
  // The scripted core has not reported a connection state, so one is set by hand to make the fall
  // back to connecting visible.
  m_state.setConnection(ConnectionPhase::connected);
  m_link->clearCalls();
  // Stops the recovery halfway, where the connection already shows connecting and the account
  // settings are inactive until sign-in succeeds again.
  m_link->hold("session.restore");
  m_link->emitRestart();
  settle();
  EXPECT_EQ(m_state.connection(), ConnectionPhase::connecting);
  EXPECT_FALSE(m_controller->accountSettings().active());
  // Turned off before the release, so that a further restore would be answered at once.
  m_link->hold("session.restore", false);
  m_link->releaseAllHeld();
  settle();
  // The calls were cleared before the restart, so this shows the recovery repeating the full start
  // sequence, `client.configure` included.
  EXPECT_EQ(methodsOf(*m_link), kSignInCalls);
  EXPECT_TRUE(m_controller->accountSettings().active());

  // The same failure during a first start would give phase failed; after a restart the session
  // stays ready and shows a banner with a described text, not the raw "x".
  m_link->failWithRpcError("client.configure", "internal", "x");
  m_link->emitRestart();
  settle();
  ASSERT_TRUE(m_state.banner());
  EXPECT_EQ(m_state.banner()->text, "核心重启后恢复失败：服务暂时不可用，请稍后重试。");
  EXPECT_EQ(m_state.banner()->kind, AppBannerKind::danger);
  EXPECT_EQ(m_state.phase(), AppPhase::ready);
}

// Runs as one long sequence on a single session, where steps lean on the state left by earlier
// ones. Insert new cases with care, and keep `session.revoked` last because it ends the signed-in
// state.
TEST_F(SessionControllerTest, EventTable) {
  registered();
  // Both conversations name bob as the peer, so the typing checks can tell them apart by `kind`
  // alone.
  m_link->respondWith(
      "conv.list",
      QJsonObject{{"conversations",
                   QJsonArray{QJsonObject{{"convId", "c1"}, {"peerUserId", "bob"}},
                              QJsonObject{{"convId", "g1"}, {"kind", 1}, {"peerUserId", "bob"}}}}});
  m_link->respondWith(
      "contact.list",
      QJsonObject{{"contacts", QJsonArray{QJsonObject{{"userId", "bob"}, {"note", "Bob"}}}}});
  start();
  const auto emitAndSettle = [&](const QString& name, QJsonObject payload = {}) {
    m_link->emitEvent(name, payload);
    settle();
  };
  emitAndSettle("conn.state", {{"state", "connected"}});
  EXPECT_EQ(m_state.connection(), ConnectionPhase::connected);
  // A state word that is not recognised falls back to idle, and so does an event without a state,
  // checked after a real one.
  emitAndSettle("conn.state", {{"state", "unknown"}});
  EXPECT_EQ(m_state.connection(), ConnectionPhase::idle);
  emitAndSettle("conn.state", {{"state", "waitingToReconnect"}});
  emitAndSettle("conn.state");
  EXPECT_EQ(m_state.connection(), ConnectionPhase::idle);
  // A wait after a failed certificate says so, through the next dial, until one gets through.
  emitAndSettle("conn.state", {{"state", "waitingToReconnect"}, {"reason", "tls"}});
  EXPECT_TRUE(m_state.connectionCertificateFails());
  emitAndSettle("conn.state", {{"state", "connecting"}});
  EXPECT_TRUE(m_state.connectionCertificateFails());
  emitAndSettle("conn.state", {{"state", "connected"}});
  EXPECT_FALSE(m_state.connectionCertificateFails());
  emitAndSettle("conn.state", {{"state", "waitingToReconnect"}, {"reason", "tls"}});
  emitAndSettle("conn.state", {{"state", "waitingToReconnect"}});
  EXPECT_FALSE(m_state.connectionCertificateFails()) << "a wait for another reason";

  emitAndSettle("error");
  EXPECT_EQ(m_state.banner()->text, "发生未知错误");
  emitAndSettle("error", {{"message", "磁盘已满"}});
  EXPECT_EQ(m_state.banner()->text, "磁盘已满");

  // Typing: only the peer of a one-to-one conversation counts.
  emitAndSettle("typing", {{"conversationId", "g1"}, {"userId", "bob"}, {"active", true}});
  EXPECT_FALSE(m_state.chat().peerIsTyping("g1"));
  // The conversation is right but eve is not its peer, so nothing is marked.
  emitAndSettle("typing", {{"conversationId", "c1"}, {"userId", "eve"}, {"active", true}});
  EXPECT_FALSE(m_state.chat().peerIsTyping("c1"));
  emitAndSettle("typing", {{"conversationId", "c1"}, {"userId", "bob"}, {"active", true}});
  EXPECT_TRUE(m_state.chat().peerIsTyping("c1"));
  // Six seconds is past the lifetime of a typing mark, which ends without any further event.
  m_clock.advance(6s);
  EXPECT_FALSE(m_state.chat().peerIsTyping("c1"));
  emitAndSettle("typing", {{"conversationId", "c1"}, {"userId", "bob"}, {"active", true}});
  emitAndSettle("message.received", {{"conversationId", "c1"}});
  EXPECT_FALSE(m_state.chat().peerIsTyping("c1"));
  // Requires the count to be zero, so any other timer left pending at this point would fail it as
  // well.
  EXPECT_EQ(m_clock.pendingCount(), 0) << "the typing timer went with the mark";
  emitAndSettle("typing", {{"conversationId", 5}, {"userId", "bob"}});  // Aborts this event only.

  // Call invitations: once per call, never expired, never from an own device.
  m_state.dismissBanner();
  // The clock gives microseconds and the payload uses milliseconds, hence the division; adding
  // 30000 makes the invitation valid for another 30 seconds.
  const qint64 nowMs = m_clock.wallClockMicros() / 1000;
  const QJsonObject invite{{"kind", "invite"},
                           {"callId", "k1"},
                           {"peerUserId", "bob"},
                           {"fromSelf", false},
                           {"expiresAt", double(nowMs + 30000)}};
  emitAndSettle("call.signal", invite);
  ASSERT_TRUE(m_state.banner());
  // "Bob" is the contact's note, used in place of the id "bob" from the payload.
  EXPECT_EQ(m_state.banner()->text, "Bob 邀请你语音通话，请在手机上接听");
  m_state.dismissBanner();
  emitAndSettle("call.signal", invite);
  EXPECT_FALSE(m_state.banner()) << "the same invitation twice shows one banner";
  // The ignored variants get call ids of their own; with "k1" they would be dropped as already
  // seen and prove nothing about their own rule.
  QJsonObject expired = invite;
  expired["callId"] = "k2";
  // An expiry equal to the present moment already counts as expired.
  expired["expiresAt"] = double(nowMs);
  QJsonObject own = invite;
  own["callId"] = "k3";
  own["fromSelf"] = true;
  QJsonObject unmarked = invite;
  unmarked["callId"] = "k4";
  // An invitation that does not say whether it came from an own device is treated as if it did.
  unmarked.remove("fromSelf");
  for (const QJsonObject& ignored : {expired, own, unmarked}) emitAndSettle("call.signal", ignored);
  EXPECT_FALSE(m_state.banner());

  emitAndSettle("identity.changed");
  EXPECT_EQ(m_state.banner()->text, "联系人的安全码已变更，请重新核对。");
  emitAndSettle("session.revoked");
  EXPECT_EQ(m_state.phase(), AppPhase::revoked);
  EXPECT_FALSE(m_controller->accountSettings().active());
}

// However many notices arrive during a load, they fold into a single follow-up: one load running
// plus three notices gives two calls, not four.
TEST_F(SessionControllerTest, ConversationNoticesDuringALoadCauseOneMoreLoad) {
  registered();
  start();
  m_link->clearCalls();
  m_link->hold("conv.list");
  m_link->emitChanged("conversation");
  settle();
  ASSERT_EQ(m_link->heldCount(), 1);
  for (int i = 0; i < 3; ++i) {
    m_link->emitChanged("conversation");
    settle();
  }
  // The three notices have started nothing yet; the follow-up waits for the running load to end.
  EXPECT_EQ(m_link->heldCount(), 1);
  m_link->releaseAllHeld();
  settle();
  // The hold is still on, so the follow-up load is caught too and needs a release of its own.
  m_link->releaseAllHeld();
  settle();
  EXPECT_EQ(m_link->callsTo("conv.list").size(), 2u);
}

// These notices end as signals of the state and not as loads checked here; the second argument of
// the notice names the user whose picture changed and must arrive unaltered.
TEST_F(SessionControllerTest, ProfileAndDeviceNoticesReachTheStateStreams) {
  registered();
  start();
  QStringList assets;
  int devices = 0;
  QObject::connect(&m_state, &AppState::profileAssetChanged,
                   [&](const QString& user) { assets << user; });
  QObject::connect(&m_state, &AppState::deviceNamesChanged, [&] { ++devices; });
  m_link->emitChanged("profileAsset", QString("u1"));
  m_link->emitChanged("deviceName");
  settle();
  EXPECT_EQ(assets, QStringList{"u1"});
  EXPECT_EQ(devices, 1);
}

TEST_F(SessionControllerTest, WakeOnlyWhenReady) {
  m_link->respondWith("session.restore", QJsonObject{{"registered", false}});
  start();
  m_state.setPhase(AppPhase::signedOut);
  m_controller->handlePowerEvent("wake");
  settle();
  EXPECT_TRUE(m_link->callsTo("session.wake").empty());
  m_state.setPhase(AppPhase::ready);
  // The failure belongs to a background call with nobody waiting for it, so it must not disturb
  // the next event. The attempt is recorded all the same.
  m_link->failWithRpcError("session.wake", "network", "x");
  m_controller->handlePowerEvent("wake");
  m_controller->handlePowerEvent("sleep");
  settle();
  // One call from "wake" in the ready phase; "sleep" adds none.
  EXPECT_EQ(m_link->callsTo("session.wake").size(), 1u);
}

TEST_F(SessionControllerTest, TwoWakesOnThePowerChannelGiveTwoWakeCalls) {
  ChannelHub hub;
  // Comes before `start`, which is where the controller attaches its handler to the channel.
  m_controller->setChannelHub(&hub);
  registered();
  start();
  PlatformChannel* channel = hub.channel(SessionController::kPowerEventsChannel);
  ASSERT_TRUE(channel->hasHandler(ChannelSide::Interface));
  channel->invoke(ChannelSide::Host, "wake");
  channel->invoke(ChannelSide::Host, "wake");
  channel->invoke(ChannelSide::Host, "somethingElse");
  settle();
  // Wakes are not merged, even when they come back to back, and the unknown method is ignored.
  EXPECT_EQ(m_link->callsTo("session.wake").size(), 2u);
  EXPECT_FALSE(m_link->callsTo("session.wake")[0].params);
  // The hub is a local and goes before the fixture's controller does, so the handler has to be
  // removed while both still exist.
  QCoro::waitFor(m_controller->dispose());
  EXPECT_FALSE(channel->hasHandler(ChannelSide::Interface));
}

TEST_F(SessionControllerTest, LifecycleSetsTheForeground) {
  m_link->respondWith("session.restore", QJsonObject{{"registered", false}});
  start();
  // The resumed case sits between others so that the flag is seen to turn on and off again; losing
  // focus alone (`inactive`) already counts as background.
  const std::pair<LifecycleState, bool> cases[] = {{LifecycleState::hidden, false},
                                                   {LifecycleState::resumed, true},
                                                   {LifecycleState::inactive, false},
                                                   {LifecycleState::paused, false}};
  for (const auto& [lifecycle, foreground] : cases) {
    m_controller->applyLifecycle(lifecycle);
    EXPECT_EQ(m_state.foreground(), foreground);
  }
  EXPECT_EQ(lifecycleFromQt(Qt::ApplicationSuspended), LifecycleState::paused);
  EXPECT_EQ(lifecycleFromQt(Qt::ApplicationActive), LifecycleState::resumed);
}

// The controller still exists after the dispose and keeps its link, so the test can go on emitting
// through it.
TEST_F(SessionControllerTest, DisposeClosesTheLinkAndLaterNoticesChangeNothing) {
  registered();
  start();
  QCoro::waitFor(m_controller->dispose());
  EXPECT_TRUE(m_link->isClosed());
  // The state held a pointer to the controller's account settings; clearing it keeps screens from
  // reaching a session that has ended.
  EXPECT_EQ(m_state.accountSettings(), nullptr);
  m_link->clearCalls();
  m_link->emitEvent("session.revoked");
  m_link->emitChanged("conversation");
  settle();
  // The revoked event would have moved the phase, and the conversation notice would have caused a
  // load; after a dispose neither happens.
  EXPECT_EQ(m_state.phase(), AppPhase::ready);
  EXPECT_TRUE(m_link->calls().empty());
}

}  // namespace
}  // namespace norvalet::ui
