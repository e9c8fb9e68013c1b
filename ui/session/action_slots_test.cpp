// Every action slot, called as a screen calls it, against the scripted core: which core methods it
// reaches with which exact parameters, and what the screen gets back. One row per slot; each row
// runs on a fresh signed-in session so that no row leans on another's leftovers.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "testing/ui/session_test_support.h"
#include "ui/app/describe.h"

namespace norvalet::ui {
namespace {

using namespace std::chrono_literals;
using ::norvalet::ui::testing::FakeCoreLink;
using ::norvalet::ui::testing::FakeScheduler;
using ::norvalet::ui::testing::settle;

// A call as one line: the method, then its parameters as compact JSON when there are any.
QString lineOf(const testing::RecordedCall& call) {
  // Null parameters and an empty object both give the bare method name, so an expectation such as
  // "conv.list" matches either one.
  if (!call.params || call.params->isEmpty()) return call.method;
  // QJsonObject keeps its keys sorted, so the text does not depend on the order in which the
  // session inserted them. The expected strings must therefore list their keys alphabetically, at
  // each level of nesting.
  return call.method + ' ' +
         QString::fromUtf8(QJsonDocument(*call.params).toJson(QJsonDocument::Compact));
}

// The answers, as the screen would read them.
QString shown(const std::optional<QString>& text) { return text ? *text : QStringLiteral("none"); }
// A const char* argument would pick this overload, because pointer to bool is a standard
// conversion and beats the one to an optional. Pass a QString or an optional, or the result reads
// "true".
QString shown(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// The prefix tells which field was filled, with an error taking precedence over a code and a code
// over a qr. A start with none of the three reads as "qr=" with nothing after it.
QString shown(const LinkStart& start) {
  if (start.error) return QStringLiteral("error=") + *start.error;
  if (start.code) return QStringLiteral("code=") + *start.code;
  return QStringLiteral("qr=") + start.qr.value_or(QString());
}
// Needs only size(), so it takes any container of rows. Slots that answer through a pointer, such
// as loadGroupMembers and chatHistory, are dereferenced by their row first.
template <typename Rows>
QString count(const Rows& rows) {
  return QStringLiteral("%1 rows").arg(rows.size());
}

// Serves as the restored identity, as the answer to session.register and as the identity of an
// adopted link. The "me" here has to match the creator and admin in kGroupView, since the
// administration rows act as this user.
const QJsonObject kMe{{"userId", "me"}, {"username", "me"}, {"selfConvId", "self"}};
// These values come back in later expectations: envId 7 as upToEnvId in chat.markRead, the body as
// the forwarded text, and sentAt as sourceSentAt and as the paging cursor. The time is wrapped in
// qint64 because it does not fit in 32 bits.
const QJsonObject kMessage{{"msgId", "m1"},
                           {"body", "hello"},
                           {"senderUserId", "bob"},
                           {"sentAt", qint64(1700000000000)},
                           {"envId", 7}};
// Names the signed-in user as creator and admin, which the add, remove, admin and rename rows
// build on. The leaveGroup row works on a copy with another creator.
const QJsonObject kGroupView{{"creator", "me"},
                             {"healthy", true},
                             {"members", QJsonArray{"me", "bob", "carol"}},
                             {"admins", QJsonArray{"me"}}};

// One signed-in session over the scripted core: a chat with bob (c1) and a group (g1).
struct Bench {
  // Scripts the answers first and starts the session last, because start() already asks the core.
  // A row that needs a different answer calls respondWith again for the same method in its given
  // step.
  Bench() {
    auto owned = std::make_unique<FakeCoreLink>();
    // The raw pointer has to be taken before the move below, which leaves owned null. It does not
    // own the link and must not be used once the controller has gone.
    link = owned.get();
    controller = std::make_unique<SessionController>(preferences, state, std::move(owned), clock);
    link->respondWith("session.restore", QJsonObject{{"registered", true}, {"identity", kMe}});
    link->respondWith(
        "conv.list",
        QJsonObject{
            {"conversations", QJsonArray{QJsonObject{{"convId", "c1"}, {"peerUserId", "bob"}},
                                         QJsonObject{{"convId", "g1"}, {"kind", 1}},
                                         QJsonObject{{"convId", "self"}, {"peerUserId", "me"}}}}});
    // This answer is why a send to bob stages its text in c1. It is the same for any peer, so a
    // row about another conversation has to script its own.
    link->respondWith("conv.ensurePeer", QJsonObject{{"convId", "c1"}});
    link->respondWith("conv.get", QJsonObject{{"peerUserId", "bob"}});
    link->respondWith("chat.messages", QJsonObject{{"messages", QJsonArray{kMessage}}});
    link->respondWith("chat.messagesAround", QJsonObject{{"messages", QJsonArray{kMessage}}});
    // The id "staged" appears again as the msgId of chat.transmit, which shows that the session
    // passes on the id it was given by the staging call.
    link->respondWith("chat.stageText", QJsonObject{{"msgId", "staged"}});
    link->respondWith("group.view", kGroupView);
    QCoro::waitFor(controller->start());
    settle();
    // Drops what the start itself called. Settling comes first, so that work still queued by the
    // start is recorded before the clearing and not counted against the row.
    link->clearCalls();
  }
  // The shutdown is waited for here, while the members are all still alive; they are destroyed
  // only after this body has ended.
  ~Bench() {
    QCoro::waitFor(controller->dispose());
    settle();
  }
  // Selecting a conversation causes core calls of its own. They are run to their end and dropped,
  // so the row sees only what its slot does.
  void open(const QString& convId) {
    state.chat().selectConversation(convId);
    settle();
    link->clearCalls();
  }

  // The order of these members matters. The state is built from the clock, and the controller is
  // given the preferences, the state and the clock, so it stands last and is destroyed first.
  FakeScheduler clock;
  AppState state{clock};
  AppPreferences preferences{QString(), /*persist=*/false};
  FakeCoreLink* link = nullptr;
  std::unique_ptr<SessionController> controller;
};

// Runs the event loop until the task is done and hands back its result; an exception from the task
// comes out here. It also takes a Task<>, since a function returning void may return a void
// expression.
template <typename T>
T wait(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// The steps are stored as functions so that nothing runs while the table is built. Both tests run
// given and then call on a new Bench, and the second test does so with one core method refusing.
struct SlotRow {
  const char* slot;
  // What the session has before the screen calls: an open chat, scripted answers.
  std::function<void(Bench&)> given;
  // The screen's call; answers what the screen receives.
  std::function<QString(Bench&, AppActions&)> call;
  // The core calls it causes, in order; a last "..." leaves the rest unchecked.
  QStringList calls;
  // The exact text "none" has a second use: it marks the slot as one that reports its error, and
  // the refusal test picks its rows by it. A slot that does not report must not use that word as
  // its expected answer.
  QString answer;
};

// Stands for slots that give the screen no value. It has to differ from "none", or the refusal
// test would take those rows for reporting ones.
const QString kNothing = QStringLiteral("nothing");
const auto kNone = [](Bench&) {};
const auto kOpenChat = [](Bench& b) { b.open("c1"); };
// An open group whose view the session has read: the administration slots test it first.
const auto kOpenGroup = [](Bench& b) {
  // Opening alone is not enough, as the group view is read by refreshGroup. That refresh records
  // group.sync, group.view and group.members, so the calls are cleared once more at the end.
  b.open("g1");
  QCoro::waitFor(b.state.actions().refreshGroup("g1"));
  settle();
  b.link->clearCalls();
};

// Builds the whole table anew at each call, so the two tests share no row objects. A new row also
// changes the count of 82 checked by the first test and, if its answer is "none", the count of 30
// in the second.
std::vector<SlotRow> slotRows() {
  std::vector<SlotRow> rows;
  rows.push_back({"saveDraft",
                  kNone,
                  [](Bench& b, AppActions& a) {
                    a.saveDraft("c1", "draft");
                    // The fake clock moves only when told to, so the row advances it by 400 ms for
                    // the delayed write to fall due before the calls are compared.
                    b.clock.advance(400ms);
                    return kNothing;
                  },
                  {R"(chat.saveDraft {"convId":"c1","text":"draft"})"},
                  kNothing});
  // Expects the same core call as the row above but never moves the clock: the flush has to write
  // the waiting draft by itself.
  rows.push_back({"flushDrafts",
                  kNone,
                  [](Bench&, AppActions& a) {
                    a.saveDraft("c1", "draft");
                    return shown(wait(a.flushDrafts()));
                  },
                  {R"(chat.saveDraft {"convId":"c1","text":"draft"})"},
                  "true"});
  // Follows one id through three calls: bob becomes c1 through conv.ensurePeer, c1 goes into the
  // staging call, and the id from that answer goes into chat.transmit. The quote's three values
  // arrive under msgId, senderUserId and preview.
  rows.push_back(
      {"sendText",
       kNone,
       [](Bench&, AppActions& a) {
         wait(a.sendText("bob", "hi", MessageQuote{"m0", "bob", "earlier"}));
         return kNothing;
       },
       {R"(conv.ensurePeer {"peerUserId":"bob"})",
        R"(chat.stageText {"convId":"c1","quote":{"msgId":"m0","preview":"earlier","senderUserId":"bob"},"text":"hi"})",
        R"(chat.transmit {"msgId":"staged"})"},
       kNothing});
  // Unlike the text above, images go out in a single call that names the peer, so no conversation
  // is looked up first. Both paths travel in one array, in the order given.
  rows.push_back(
      {"sendImages",
       kNone,
       [](Bench&, AppActions& a) {
         wait(a.sendImages("bob", {"/p/a.png", "/p/b.png"}, true));
         return kNothing;
       },
       {R"(attachment.sendImages {"filePaths":["/p/a.png","/p/b.png"],"originals":true,"peerUserId":"bob"})"},
       kNothing});
  // The kind "file" is not an argument of the slot; the session adds it.
  rows.push_back(
      {"sendFile",
       kNone,
       [](Bench&, AppActions& a) {
         wait(a.sendFile("bob", "/p/f.pdf", "cap", false));
         return kNothing;
       },
       {R"(attachment.send {"caption":"cap","filePath":"/p/f.pdf","kind":"file","originals":false,"peerUserId":"bob"})"},
       kNothing});
  // The length 2 is given explicitly for the byte array. The waveform crosses to the core as
  // base64, in which the bytes 01 and 02 become "AQI=".
  rows.push_back(
      {"sendVoice",
       kNone,
       [](Bench&, AppActions& a) {
         wait(a.sendVoice("bob", "/p/v.m4a", 1500, QByteArray("\x01\x02", 2)));
         return kNothing;
       },
       {R"(attachment.sendVoice {"durationMs":1500,"filePath":"/p/v.m4a","peerUserId":"bob","waveform":"AQI="})"},
       kNothing});
  rows.push_back({"fetchAttachment",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.fetchAttachment("b1"));
                    return kNothing;
                  },
                  {R"(attachment.fetch {"blobId":"b1"})"},
                  kNothing});
  // The scripted path has to come back unchanged, which also pins the field it is read from:
  // thumbPath here, localPath in the next row.
  rows.push_back(
      {"fetchAttachmentThumb",
       [](Bench& b) {
         b.link->respondWith("attachment.fetchThumb", QJsonObject{{"thumbPath", "/t/b1.png"}});
       },
       [](Bench&, AppActions& a) { return shown(wait(a.fetchAttachmentThumb("b1"))); },
       {R"(attachment.fetchThumb {"blobId":"b1"})"},
       "/t/b1.png"});
  rows.push_back(
      {"attachmentLocalPath",
       [](Bench& b) {
         b.link->respondWith("attachment.localPath", QJsonObject{{"localPath", "/l/b1.bin"}});
       },
       [](Bench&, AppActions& a) { return shown(wait(a.attachmentLocalPath("b1"))); },
       {R"(attachment.localPath {"blobId":"b1"})"},
       "/l/b1.bin"});
  rows.push_back({"markAttachmentViewed",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.markAttachmentViewed("b1"));
                    return kNothing;
                  },
                  {R"(attachment.markViewed {"blobId":"b1"})"},
                  kNothing});
  // The conversation list is read again after the clearing. Neither call has parameters, so both
  // are bare names.
  rows.push_back(
      {"clearAllConversationHistory",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.clearAllConversationHistory())); },
       {"conv.clearAll", "conv.list"},
       "none"});
  // The answer is an object or nothing, so the row reduces it to its favId to have a text to
  // compare.
  rows.push_back(
      {"getFavorite",
       [](Bench& b) {
         b.link->respondWith("favorite.get", QJsonObject{{"favId", "f1"}, {"kind", "text"}});
       },
       [](Bench&, AppActions& a) {
         const auto favorite = wait(a.getFavorite("f1"));
         return favorite ? favorite->favId : QStringLiteral("none");
       },
       {R"(favorite.get {"favId":"f1"})"},
       "f1"});
  // The tags are sent as an array even for a single one, and the list is read again afterwards
  // without a kind.
  rows.push_back(
      {"setFavoriteTags",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.setFavoriteTags("f1", {"work"}))); },
       {R"(favorite.setTags {"favId":"f1","tags":["work"]})", "favorite.list"},
       "none"});
  // No answer is scripted for the search, so the count is 0; what the row really checks is the
  // query in the call.
  rows.push_back({"searchFavorites",
                  kNone,
                  [](Bench&, AppActions& a) { return count(wait(a.searchFavorites("q"))); },
                  {R"(search.favorites {"query":"q"})"},
                  "0 rows"});
  rows.push_back({"searchMoments",
                  kNone,
                  [](Bench&, AppActions& a) { return count(wait(a.searchMoments("q"))); },
                  {R"(search.moments {"query":"q"})"},
                  "0 rows"});
  // The group is already named by its conversation, so there is no conv.ensurePeer as in sendText.
  // The absent quote and the empty last argument leave no keys behind in the staging call.
  rows.push_back(
      {"sendGroupText",
       kNone,
       [](Bench&, AppActions& a) {
         wait(a.sendGroupText("g1", "all", std::nullopt, {}));
         return kNothing;
       },
       {R"(chat.stageText {"convId":"g1","text":"all"})", R"(chat.transmit {"msgId":"staged"})"},
       kNothing});
  // Group attachments have methods of their own, addressed by convId where the direct ones use
  // peerUserId.
  rows.push_back(
      {"sendGroupImages",
       kNone,
       [](Bench&, AppActions& a) {
         wait(a.sendGroupImages("g1", {"/p/a.png"}, false));
         return kNothing;
       },
       {R"(group.sendImages {"convId":"g1","filePaths":["/p/a.png"],"originals":false})"},
       kNothing});
  rows.push_back(
      {"sendGroupFile",
       kNone,
       [](Bench&, AppActions& a) {
         wait(a.sendGroupFile("g1", "/p/f.pdf", "", true));
         return kNothing;
       },
       {R"(group.sendAttachment {"caption":"","convId":"g1","filePath":"/p/f.pdf","kind":"file","originals":true})"},
       kNothing});
  // With no waveform bytes the key is left out of the call altogether, whereas sendVoice above
  // carries one.
  rows.push_back({"sendGroupVoice",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.sendGroupVoice("g1", "/p/v.m4a", 900, QByteArray()));
                    return kNothing;
                  },
                  {R"(group.sendVoice {"convId":"g1","durationMs":900,"filePath":"/p/v.m4a"})"},
                  kNothing});
  rows.push_back(
      {"register",
       [](Bench& b) {
         // The spaces around the address are deliberate: the expected call has them trimmed. The
         // address comes from the preferences, since the slot itself takes only the invite code
         // and the name.
         b.preferences.update([](PreferenceValues& v) { v.serverURL = "  https://s.example "; });
         b.link->respondWith("session.register", kMe);
       },
       [](Bench&, AppActions& a) { return shown(wait(a.registerAccount("INVITE", "alice"))); },
       {R"(session.register {"inviteCode":"INVITE","serverUrl":"https://s.example","username":"alice"})",
        "session.login", "..."},
       "none"});
  // The answer is a LinkStart, read here through the overload with prefixes. It is never "none",
  // so these link rows stay out of the refusal test.
  rows.push_back({"beginDeviceLink",
                  [](Bench& b) {
                    b.link->respondWith("device.link.begin", QJsonObject{{"qr", "offer-1"}});
                  },
                  [](Bench&, AppActions& a) { return shown(wait(a.beginDeviceLink())); },
                  {"device.link.begin"},
                  "qr=offer-1"});
  rows.push_back({"awaitDeviceLink",
                  [](Bench& b) {
                    b.link->respondWith("device.link.await", QJsonObject{{"code", "123456"}});
                  },
                  [](Bench&, AppActions& a) { return shown(wait(a.awaitDeviceLink())); },
                  {"device.link.await"},
                  "code=123456"});
  // Only the adoption call itself is pinned. The trailing "..." accepts whatever the session asks
  // for once it has the new identity.
  rows.push_back(
      {"adoptDeviceLink",
       [](Bench& b) {
         b.link->respondWith("device.link.adopt", QJsonObject{{"identity", kMe}, {"imported", 3}});
       },
       [](Bench&, AppActions& a) { return shown(wait(a.adoptDeviceLink())); },
       {"device.link.adopt", "..."},
       "none"});
  rows.push_back({"cancelDeviceLink",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.cancelDeviceLink());
                    return kNothing;
                  },
                  {"device.link.cancel"},
                  kNothing});
  // Answers "none" like the reporting slots, but the refusal test leaves it out by name.
  rows.push_back({"login",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.login())); },
                  {"session.login", "..."},
                  "none"});
  // Expects the same two calls as the signOut row further down, with the history kept and no
  // deregistering confirmed, followed by a new restore of the session.
  rows.push_back(
      {"relinkRevokedDevice",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.relinkRevokedDevice())); },
       {R"(session.signOut {"confirmDeregister":false,"preserveHistory":true})", "session.restore"},
       "none"});
  // The refresh has to come before the timeline is read, and both use the same limit of 50.
  rows.push_back({"refreshMoments",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.refreshMoments());
                    return kNothing;
                  },
                  {R"(moment.refresh {"limit":50})", R"(moment.timeline {"limit":50})"},
                  kNothing});
  // The timeline has no scripted answer and so brings no posts. The slot still makes both calls
  // and answers "false".
  rows.push_back({"loadMoreMoments",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.loadMoreMoments())); },
                  {R"(moment.refresh {"limit":50})", R"(moment.timeline {"limit":50})"},
                  "false"});
  // Reads the timeline without a refresh before it. The post p1 is not among the scripted data,
  // hence "false".
  rows.push_back(
      {"prepareMomentActivityTarget",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.prepareMomentActivityTarget("p1"))); },
       {R"(moment.timeline {"limit":50})"},
       "false"});
  // Only what was given is sent: this call has no audience or linkURL key, and the next row, which
  // passes no images, has no imagePaths key.
  rows.push_back({"publishMoment",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.publishMoment("sunny", {"/p/a.png"}));
                    return kNothing;
                  },
                  {R"(moment.publish {"imagePaths":["/p/a.png"],"text":"sunny"})",
                   R"(moment.timeline {"limit":50})"},
                  kNothing});
  rows.push_back(
      {"publishMomentWithOptions",
       kNone,
       [](Bench&, AppActions& a) {
         return shown(wait(a.publishMomentWithOptions(
             "look", {}, std::make_shared<MomentAudience>(MomentAudience{{"bob"}}),
             QString("https://example.org/x"))));
       },
       {R"(moment.publish {"audience":["bob"],"linkURL":"https://example.org/x","text":"look"})",
        R"(moment.timeline {"limit":50})"},
       "none"});
  // The slot takes the post first and the comment second, while the sorted JSON shows them the
  // other way round. Swapped arguments would show up here, as p1 and k1 differ.
  rows.push_back(
      {"deleteMomentComment",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.deleteMomentComment("p1", "k1"))); },
       {R"(moment.deleteComment {"commentId":"k1","postId":"p1"})",
        R"(moment.timeline {"limit":50})"},
       "none"});
  rows.push_back({"deleteMoment",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.deleteMoment("p1"));
                    return kNothing;
                  },
                  {R"(moment.delete {"postId":"p1"})", R"(moment.timeline {"limit":50})"},
                  kNothing});
  // The optional third argument is the comment being answered and travels as replyTo.
  rows.push_back({"commentOnMoment",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.commentOnMoment("p1", "nice", QString("k0")));
                    return kNothing;
                  },
                  {R"(moment.comment {"postId":"p1","replyTo":"k0","text":"nice"})",
                   R"(moment.timeline {"limit":50})"},
                  kNothing});
  rows.push_back(
      {"setMomentLike",
       kNone,
       [](Bench&, AppActions& a) {
         wait(a.setMomentLike("p1", true));
         return kNothing;
       },
       {R"(moment.setLike {"liked":true,"postId":"p1"})", R"(moment.timeline {"limit":50})"},
       kNothing});
  rows.push_back({"loadMomentInteractions",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.loadMomentInteractions("p1"));
                    return kNothing;
                  },
                  {R"(moment.interactions {"postId":"p1"})", R"(moment.timeline {"limit":50})"},
                  kNothing});
  // The chat is already open and its calls are cleared, so the single page request seen here comes
  // from the slot. No chat.markRead is expected, unlike in the rows that open a chat from a peer.
  rows.push_back({"openConversation",
                  kOpenChat,
                  [](Bench&, AppActions& a) {
                    wait(a.openConversation("c1"));
                    return kNothing;
                  },
                  {R"(chat.messages {"convId":"c1","limit":100})"},
                  kNothing});
  rows.push_back(
      {"profileAssetPath",
       [](Bench& b) {
         b.link->respondWith("profile.assetPath", QJsonObject{{"path", "/a/bob.png"}});
       },
       [](Bench&, AppActions& a) { return shown(wait(a.profileAssetPath("bob", "avatar"))); },
       {R"(profile.assetPath {"kind":"avatar","userId":"bob"})"},
       "/a/bob.png"});
  rows.push_back({"publishAvatar",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.publishAvatar("/p/me.png"))); },
                  {R"(profile.publishAvatar {"filePath":"/p/me.png"})"},
                  "none"});
  rows.push_back({"publishCover",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.publishCover("/p/cover.png"))); },
                  {R"(profile.publishCover {"filePath":"/p/cover.png"})"},
                  "none"});
  // The answer points to the rows, so it is dereferenced before counting; the two scripted members
  // give "2 rows".
  rows.push_back({"loadGroupMembers",
                  [](Bench& b) {
                    b.link->respondWith(
                        "group.members",
                        QJsonObject{{"members", QJsonArray{QJsonObject{{"userId", "bob"}},
                                                           QJsonObject{{"userId", "me"}}}}});
                  },
                  [](Bench&, AppActions& a) { return count(*wait(a.loadGroupMembers("g1"))); },
                  {R"(group.members {"convId":"g1"})"},
                  "2 rows"});
  // The order is part of the check: the group is synced before its view and its members are read.
  // The kOpenGroup step relies on this slot to load the view.
  rows.push_back({"refreshGroup",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.refreshGroup("g1"));
                    return kNothing;
                  },
                  {R"(group.sync {"convId":"g1"})", R"(group.view {"convId":"g1"})",
                   R"(group.members {"convId":"g1"})"},
                  kNothing});
  // These administration slots answer true or false and not an error text, so a success reads
  // "true" and the refusal test passes them by. The view loaded by kOpenGroup names the signed-in
  // user as creator and admin.
  rows.push_back(
      {"addGroupMembers",
       kOpenGroup,
       [](Bench&, AppActions& a) { return shown(wait(a.addGroupMembers("g1", {"dave"}))); },
       {R"(group.addMembers {"convId":"g1","users":["dave"]})"},
       "true"});
  rows.push_back(
      {"removeGroupMembers",
       kOpenGroup,
       [](Bench&, AppActions& a) { return shown(wait(a.removeGroupMembers("g1", {"carol"}))); },
       {R"(group.removeMembers {"convId":"g1","users":["carol"]})"},
       "true"});
  rows.push_back(
      {"setGroupAdmin",
       kOpenGroup,
       [](Bench&, AppActions& a) { return shown(wait(a.setGroupAdmin("g1", "bob", true))); },
       {R"(group.setAdmin {"convId":"g1","isAdmin":true,"userId":"bob"})"},
       "true"});
  // The name is trimmed before it is sent: "  Team " arrives as "Team".
  rows.push_back({"renameGroup",
                  kOpenGroup,
                  [](Bench&, AppActions& a) { return shown(wait(a.renameGroup("g1", "  Team "))); },
                  {R"(group.rename {"convId":"g1","name":"Team"})"},
                  "true"});
  rows.push_back({"leaveGroup",
                  [](Bench& b) {
                    QJsonObject view = kGroupView;
                    view["creator"] = "bob";
                    // The changed view has to be scripted before kOpenGroup runs, because its
                    // refresh is what loads the view into the session. Set afterwards, the session
                    // would still hold the signed-in user as creator.
                    b.link->respondWith("group.view", view);
                    kOpenGroup(b);
                  },
                  [](Bench&, AppActions& a) { return shown(wait(a.leaveGroup("g1"))); },
                  {R"(group.leave {"convId":"g1"})"},
                  "true"});
  rows.push_back({"sendTyping",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.sendTyping("bob", true))); },
                  {R"(chat.sendTyping {"active":true,"peerUserId":"bob"})"},
                  "none"});
  rows.push_back({"openFileTransferAssistant",
                  [](Bench& b) {
                    // Replaces the Bench's answer c1, so that the conversation with oneself is the
                    // one that opens.
                    b.link->respondWith("conv.ensurePeer", QJsonObject{{"convId", "self"}});
                  },
                  [](Bench& b, AppActions& a) {
                    // The error text and the selected conversation are joined, so "none self" says
                    // that nothing failed and that the right chat is open. Not being plain "none",
                    // the answer also keeps this row out of the refusal test.
                    const auto answer = wait(a.openFileTransferAssistant());
                    return shown(answer) + " " +
                           b.state.chat().selectedConversationId().value_or("-");
                  },
                  {R"(conv.ensurePeer {"peerUserId":"me"})", "conv.list",
                   R"(chat.messages {"convId":"self","limit":100})",
                   R"(chat.markRead {"convId":"self","upToEnvId":7})", "conv.list"},
                  "none self"});
  rows.push_back(
      {"loadDevices",
       [](Bench& b) {
         b.link->respondWith(
             "device.list",
             QJsonObject{{"devices", QJsonArray{QJsonObject{{"deviceId", "d1"}, {"current", true}},
                                                QJsonObject{{"deviceId", "d2"}}}}});
       },
       [](Bench&, AppActions& a) { return count(wait(a.loadDevices())); },
       {"device.list"},
       "2 rows"});
  rows.push_back({"signOutDevice",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.signOutDevice("d2"))); },
                  {R"(device.signOut {"deviceId":"d2"})"},
                  "none"});
  // The two booleans arrive as preserveHistory true and confirmDeregister false; with equal values
  // a swap would go unnoticed. A failure would read as its message, or as "failed" when it has
  // none.
  rows.push_back(
      {"signOut",
       kNone,
       [](Bench&, AppActions& a) {
         const SignOutOutcome outcome = wait(a.signOut(true, false));
         return outcome.failure ? outcome.message.value_or("failed") : QStringLiteral("signed out");
       },
       {R"(session.signOut {"confirmDeregister":false,"preserveHistory":true})", "session.restore"},
       "signed out"});
  rows.push_back({"clearLocalData",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.clearLocalData())); },
                  {"session.clearLocal"},
                  "none"});
  // The thirty scripted digits come back in six groups of five, with a space between the groups.
  rows.push_back({"safetyNumber",
                  [](Bench& b) {
                    b.link->respondWith(
                        "contact.safetyNumber",
                        QJsonObject{{"peerFingerprint", "123451234512345123451234512345"}});
                  },
                  [](Bench&, AppActions& a) {
                    const auto number = wait(a.safetyNumber("bob"));
                    return number ? number->number : QStringLiteral("none");
                  },
                  {R"(contact.safetyNumber {"userId":"bob"})"},
                  "12345 12345 12345 12345 12345 12345"});
  // The contact rows from here to setContactStarred share one pattern: a single change, then the
  // contact list read again.
  rows.push_back({"markContactVerified",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.markContactVerified("bob"))); },
                  {R"(contact.markVerified {"userId":"bob"})", "contact.list"},
                  "none"});
  rows.push_back({"ackIdentityChange",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.ackIdentityChange("bob"))); },
                  {R"(contact.ackIdentityChange {"userId":"bob"})", "contact.list"},
                  "none"});
  rows.push_back(
      {"setContactNote",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.setContactNote("bob", "Bobby"))); },
       {R"(contact.setNote {"note":"Bobby","userId":"bob"})", "contact.list"},
       "none"});
  // Note and tags travel together in one call, and the tags keep the order in which they were
  // given.
  rows.push_back({"setContactDetails",
                  kNone,
                  [](Bench&, AppActions& a) {
                    return shown(wait(a.setContactDetails("bob", "Bobby", {"work", "gym"})));
                  },
                  {R"(contact.setDetails {"note":"Bobby","tags":["work","gym"],"userId":"bob"})",
                   "contact.list"},
                  "none"});
  rows.push_back(
      {"setContactStarred",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.setContactStarred("bob", true))); },
       {R"(contact.setStarred {"starred":true,"userId":"bob"})", "contact.list"},
       "none"});
  // The card holds no readable user id for the session; the core's answer supplies "carol", and
  // that id becomes the parameter of contact.refreshPeer.
  rows.push_back({"addByCard",
                  [](Bench& b) {
                    b.link->respondWith("contact.card", QJsonObject{{"userId", "carol"}});
                  },
                  [](Bench&, AppActions& a) { return shown(wait(a.addByCard("NVC1:abc"))); },
                  {R"(contact.card {"card":"NVC1:abc"})",
                   R"(contact.refreshPeer {"userId":"carol"})", "contact.list"},
                  "none"});
  // Makes the same sequence of calls as the file transfer row, here with the Bench's own answer
  // c1. The list is read once before the page is loaded and once after the chat is marked read, up
  // to envId 7 of the scripted message.
  rows.push_back({"openConversationWithPeer",
                  kNone,
                  [](Bench& b, AppActions& a) {
                    const auto answer = wait(a.openConversationWithPeer("bob"));
                    return shown(answer) + " " +
                           b.state.chat().selectedConversationId().value_or("-");
                  },
                  {R"(conv.ensurePeer {"peerUserId":"bob"})", "conv.list",
                   R"(chat.messages {"convId":"c1","limit":100})",
                   R"(chat.markRead {"convId":"c1","upToEnvId":7})", "conv.list"},
                  "none c1"});
  // The new id g2 is not in the scripted conversation list, and conv.get is expected to ask for it
  // between the list and the first page. The other rows that open a chat find theirs in the list
  // and have no such call.
  rows.push_back({"createGroup",
                  [](Bench& b) {
                    b.link->respondWith("group.create", QJsonObject{{"convId", "g2"}});
                  },
                  [](Bench&, AppActions& a) {
                    return shown(wait(a.createGroup("Team", {"bob", "carol"})));
                  },
                  {R"(group.create {"members":["bob","carol"],"name":"Team"})", "conv.list",
                   R"(conv.get {"convId":"g2"})", R"(chat.messages {"convId":"g2","limit":100})",
                   R"(chat.markRead {"convId":"g2","upToEnvId":7})", "conv.list"},
                  "none"});
  // Pinning and muting send their flag under the same key, value, and do not read the conversation
  // list again.
  rows.push_back(
      {"setConversationPinned",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.setConversationPinned("c1", true))); },
       {R"(conv.setPinned {"convId":"c1","value":true})"},
       "none"});
  rows.push_back(
      {"setConversationMuted",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.setConversationMuted("c1", false))); },
       {R"(conv.setMuted {"convId":"c1","value":false})"},
       "none"});
  rows.push_back(
      {"clearConversationHistory",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.clearConversationHistory("c1"))); },
       {R"(chat.clearHistory {"convId":"c1"})", "conv.list"},
       "none"});
  // The slot is given only m1, so the peer in the call has to come from the session; that is why a
  // chat is opened first.
  rows.push_back({"recallMessage",
                  kOpenChat,
                  [](Bench&, AppActions& a) { return shown(wait(a.recallMessage("m1"))); },
                  {R"(chat.recall {"msgId":"m1","peerUserId":"bob"})",
                   R"(chat.messages {"convId":"c1","limit":100})"},
                  "none"});
  // Forwards the message object held by the open chat, not an id. Its body "hello" is staged as a
  // new text in g1 and then transmitted under the id from the staging answer.
  rows.push_back(
      {"forwardMessages",
       kOpenChat,
       [](Bench& b, AppActions& a) {
         return shown(wait(a.forwardMessages({b.state.chat().messages()->at(0)}, "g1")));
       },
       {R"(chat.stageText {"convId":"g1","text":"hello"})", R"(chat.transmit {"msgId":"staged"})"},
       "none"});
  // Reads the open chat's page again first and the conversation list second.
  rows.push_back({"deleteMessages",
                  kOpenChat,
                  [](Bench&, AppActions& a) { return shown(wait(a.deleteMessages({"m1"}))); },
                  {R"(chat.deleteMessages {"msgIds":["m1"]})",
                   R"(chat.messages {"convId":"c1","limit":100})", "conv.list"},
                  "none"});
  rows.push_back({"transmitMessage",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.transmitMessage("m1"))); },
                  {R"(chat.transmit {"msgId":"m1"})"},
                  "none"});
  // Only the message id is passed; body, sender, time and conversation are filled in from the open
  // chat, which therefore has to be loaded. The title here is composed of two names, both "bob" in
  // this setup.
  rows.push_back(
      {"addFavorite",
       kOpenChat,
       [](Bench&, AppActions& a) { return shown(wait(a.addFavorite("m1"))); },
       {R"(favorite.add {"body":"hello","kind":"text","sourceConvId":"c1","sourceMsgId":"m1","sourceSenderId":"bob","sourceSentAt":1700000000000,"title":"bob · bob"})",
        "favorite.list"},
       "none"});
  rows.push_back({"removeFavorite",
                  [](Bench& b) {
                    // An image-only list is loaded first, then its calls are dropped. The reload
                    // after the removal is still expected without a kind.
                    QCoro::waitFor(b.state.actions().loadFavorites(QString("image")));
                    settle();
                    b.link->clearCalls();
                  },
                  [](Bench&, AppActions& a) { return shown(wait(a.removeFavorite("f1"))); },
                  {R"(favorite.remove {"favId":"f1"})", "favorite.list"},
                  "none"});
  rows.push_back({"loadFavorites",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.loadFavorites(QString("image")));
                    return kNothing;
                  },
                  {R"(favorite.list {"kind":"image"})"},
                  kNothing});
  // A note uses the same method as a saved message but has no source keys, since it comes from no
  // conversation.
  rows.push_back(
      {"createFavoriteNote",
       kNone,
       [](Bench&, AppActions& a) { return shown(wait(a.createFavoriteNote("Title", "Body"))); },
       {R"(favorite.add {"body":"Body","kind":"text","title":"Title"})", "favorite.list"},
       "none"});
  // Calls the slot twice to show both forms: without a conversation the convId key is missing, and
  // with c1 it is there.
  rows.push_back(
      {"searchMessages",
       kNone,
       [](Bench&, AppActions& a) {
         const QString everywhere = count(wait(a.searchMessages("q", std::nullopt)));
         return everywhere + " / " + count(wait(a.searchMessages("q", QString("c1"))));
       },
       {R"(search.messages {"query":"q"})", R"(search.messages {"convId":"c1","query":"q"})"},
       "0 rows / 0 rows"});
  // Fills each filter with a value of its own, so a mix-up between from, until and the cursor's
  // time would be seen. The cursor becomes a nested object with its own sorted keys.
  rows.push_back(
      {"chatHistory",
       [](Bench& b) {
         b.link->respondWith("chat.history", QJsonObject{{"messages", QJsonArray{kMessage}}});
       },
       [](Bench&, AppActions& a) {
         ChatHistoryQuery query;
         query.query = "he";
         query.category = "file";
         query.from = 1000;
         query.until = 2000;
         query.before = ChatHistoryCursor{1500, "m9"};
         return count(*wait(a.chatHistory("c1", query)));
       },
       {R"(chat.history {"before":{"msgId":"m9","sentAt":1500},"category":"file","convId":"c1","from":1000,"query":"he","until":2000})"},
       "1 rows"});
  // The latest page is read first and the page around the message second. The refusal test
  // therefore names the second call for this slot.
  rows.push_back({"locateMessage",
                  kNone,
                  [](Bench&, AppActions& a) { return shown(wait(a.locateMessage("c1", "m1"))); },
                  {R"(chat.messages {"convId":"c1","limit":100})",
                   R"(chat.messagesAround {"convId":"c1","limit":100,"msgId":"m1"})"},
                  "none"});
  rows.push_back({"returnToLatestMessages",
                  kOpenChat,
                  [](Bench&, AppActions& a) {
                    wait(a.returnToLatestMessages());
                    return kNothing;
                  },
                  {R"(chat.messages {"convId":"c1","limit":100})"},
                  kNothing});
  rows.push_back(
      {"loadOlderMessages",
       [](Bench& b) {
         // A full first page, so that older messages may exist; its oldest is the cursor.
         QJsonArray page;
         // Rows run from newest to oldest: i = 0 is n0 at 1700000000099, and i = 99 is m1 at
         // 1700000000000. That last row has to match the before and beforeMsgId values expected
         // below.
         for (int i = 0; i < 100; ++i) {
           QJsonObject row = kMessage;
           row["msgId"] = i == 99 ? QStringLiteral("m1") : QStringLiteral("n%1").arg(i);
           row["sentAt"] = qint64(1700000000000) + (99 - i);
           page.append(row);
         }
         // Scripted before the chat opens, because opening is what loads the first page.
         b.link->respondWith("chat.messages", QJsonObject{{"messages", page}});
         b.open("c1");
       },
       [](Bench&, AppActions& a) {
         wait(a.loadOlderMessages());
         return kNothing;
       },
       {R"(chat.messages {"before":1700000000000,"beforeMsgId":"m1","convId":"c1","limit":100})"},
       kNothing});
  // With no chat open there is nothing to mark, so the empty list asserts that the slot makes no
  // core call at all.
  rows.push_back({"markOpenConversationRead", kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.markOpenConversationRead());
                    return kNothing;
                  },
                  QStringList{}, kNothing});
  rows.push_back(
      {"fetchMomentImage",
       [](Bench& b) {
         b.link->respondWith("moment.fetchImage", QJsonObject{{"localPath", "/m/b1.jpg"}});
       },
       [](Bench&, AppActions& a) { return shown(wait(a.fetchMomentImage("b1"))); },
       {R"(moment.fetchImage {"blobId":"b1"})"},
       "/m/b1.jpg"});
  // The postIds key is sent even when there are no posts to acknowledge, so the parameters are not
  // empty and show up in the line.
  rows.push_back({"acknowledgeMomentReminder",
                  kNone,
                  [](Bench&, AppActions& a) {
                    wait(a.acknowledgeMomentReminder());
                    return kNothing;
                  },
                  {R"(moment.acknowledgeReminder {"postIds":[]})", "moment.reminder"},
                  kNothing});
  // The activities are fetched before they are marked read, and the reminder is asked for last.
  rows.push_back(
      {"openMomentActivities",
       kNone,
       [](Bench&, AppActions& a) {
         wait(a.openMomentActivities());
         return kNothing;
       },
       {R"(moment.activity {"limit":100})", "moment.markActivityRead", "moment.reminder"},
       kNothing});
  return rows;
}

// The recorded calls against the row's expectation: in order, a leading "..." skips calls up to
// the next expected one, a trailing "..." leaves the rest unchecked.
void expectCalls(const QStringList& actual, const QStringList& expected) {
  // Index of the next recorded call not yet matched; it moves on its own because "..." may pass
  // over several calls.
  int at = 0;
  for (int i = 0; i < expected.size(); ++i) {
    if (expected[i] == QLatin1String("...")) {
      // Returns before the final count, which would otherwise reject the calls that the marker is
      // meant to allow.
      if (i + 1 == expected.size()) return;
      while (at < actual.size() && actual[at] != expected[i + 1]) ++at;
      // The skipping stops on the matching call without consuming it. For calls a, b, c against
      // "...", "c", at stops at 2 and the next round compares c. If nothing matches, at reaches
      // the end and the check below reports the call as missing.
      continue;
    }
    // Guards the indexing below. A failed ASSERT returns from this helper only, so the calling
    // test goes on with its next row.
    ASSERT_LT(at, actual.size()) << "missing " << expected[i].toStdString() << "\nall calls:\n"
                                 << actual.join('\n').toStdString();
    // Compared as std::string, which GoogleTest prints as readable text. A mismatch does not stop
    // the loop, so one wrong call may be followed by further reports.
    EXPECT_EQ(actual[at].toStdString(), expected[i].toStdString())
        << "all calls:\n"
        << actual.join('\n').toStdString();
    ++at;
  }
  // Catches calls beyond the expected ones; a row without "..." has to account for each call it
  // causes.
  EXPECT_EQ(at, actual.size()) << "unexpected calls:\n" << actual.join('\n').toStdString();
}

TEST(ActionSlotsTest, EverySlotReachesTheCoreWithTheExactParameters) {
  const std::vector<SlotRow> rows = slotRows();
  QSet<QString> covered;
  for (const SlotRow& row : rows) {
    // Adds the slot's name to a failure inside this round, which would otherwise show only the
    // shared line of the loop.
    SCOPED_TRACE(row.slot);
    covered.insert(row.slot);
    Bench bench;
    // The preparation has to clear the calls it makes itself; a step that only scripts answers
    // makes none.
    row.given(bench);
    QString answer;
    try {
      answer = row.call(bench, bench.state.actions());
    } catch (...) {
      // An exception becomes an answer with its description, so the row fails in the comparison
      // below and the remaining rows still run.
      answer = QStringLiteral("throws: ") + describeError(std::current_exception());
    }
    // The answer may arrive before follow-up work has finished, so queued work is run before the
    // recorded calls are read.
    settle();
    EXPECT_EQ(answer.toStdString(), row.answer.toStdString());
    QStringList actual;
    for (const auto& call : bench.link->calls()) actual << lineOf(call);
    expectCalls(actual, row.calls);
  }
  // A set, so two rows with the same name count once and cannot hide a missing slot.
  EXPECT_EQ(covered.size(), 82) << "one row for every slot of the application state";
}

// The slots that report answer a refusal of their core call as its text, with the core's
// diagnostic prefix taken off, and never throw. The refused call is the row's first, unless
// named here; a few operations put words of their own before the text.
TEST(ActionSlotsTest, EveryReportingSlotAnswersTheCoresRefusalAsText) {
  // Keyed by slot name. Without this entry the refusal would go to chat.messages, the first call
  // of that row.
  const std::map<QString, QString> refusedCall{{"locateMessage", "chat.messagesAround"}};
  const std::map<QString, QString> answered{{"publishMomentWithOptions", "发布失败：稍后再试"},
                                            {"deleteMomentComment", "删除评论失败：稍后再试"}};
  int reporting = 0;
  // Uses the same table as the first test but ignores the expected call list beyond its first
  // entry, as a refused call may cut the sequence short.
  for (const SlotRow& row : slotRows()) {
    // Sign-in turns its refusals into the phase or a banner, never into an answer.
    if (row.answer != QLatin1String("none") || row.calls.isEmpty() ||
        row.slot == QLatin1String("login")) {
      continue;
    }
    SCOPED_TRACE(row.slot);
    ++reporting;
    Bench bench;
    row.given(bench);
    const auto named = refusedCall.find(row.slot);
    // Keeps only what stands before the first space: 'chat.recall
    // {"msgId":"m1","peerUserId":"bob"}' gives "chat.recall".
    const QString method =
        named != refusedCall.end() ? named->second : row.calls.first().section(' ', 0, 0);
    // Set after the preparation, so the chat or group opens normally and the refusal meets the
    // slot's own call. Of this message only the last part, "稍后再试", is expected to reach the
    // screen.
    bench.link->failWithRpcError(method, "conflict", "transport: 409 busy 稍后再试");
    QString answer;
    try {
      answer = row.call(bench, bench.state.actions());
    } catch (...) {
      // A thrown refusal would start with "throws: " and so never equal the expected text, which
      // is how the test shows that the slot reports instead of throwing.
      answer = QStringLiteral("throws: ") + describeError(std::current_exception());
    }
    settle();
    const auto special = answered.find(row.slot);
    // The two slots in answered put their own words and a colon before the same text; the others
    // have to give it bare.
    EXPECT_EQ(answer, special != answered.end() ? special->second : QStringLiteral("稍后再试"))
        << answer.toStdString();
  }
  // Guards the filter above: a row whose expected answer changed from "none" would otherwise drop
  // out of this test unnoticed.
  EXPECT_EQ(reporting, 30) << "the rows whose answer is a report";
}

}  // namespace
}  // namespace norvalet::ui
