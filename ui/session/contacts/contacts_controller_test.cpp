/*
 * Drives the contacts feature through the installed actions against a scripted core link, so the
 * wiring in `install` is tested together with the methods behind it. A typical test scripts an
 * answer or a failure for a method, runs the action to its end with `waitFor`, then checks the
 * returned value, the recorded calls or the banner. The scripted answers, the call record and the
 * banner last for a whole test. The order of steps inside a test therefore matters: a later script
 * replaces an earlier one for the same method, and checks for no banner come before the failures
 * that raise one.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "testing/ui/session_test_support.h"
#include "testing/ui/task_probe.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

using ::norvalet::ui::testing::settle;

class ContactsControllerTest : public testing::SessionFixture {
 protected:
  void SetUp() override {
    // Scripted before the sign-in and kept afterwards, so each reload that follows an edit has a
    // valid one-row list to read.
    m_link->respondWith(
        "contact.list",
        QJsonObject{{"contacts", QJsonArray{QJsonObject{{"userId", "bob"}, {"username", "bob"}}}}});
    startSignedIn(QJsonArray{});
  }
  AppActions& actions() { return m_state.actions(); }
  // Folds "no banner" into an empty text, so a test can check that nothing was shown without first
  // testing the pointer.
  QString bannerText() const { return m_state.banner() ? m_state.banner()->text : QString(); }
  void failWith(const char* method, const char* code, const char* message,
                std::optional<bool> retryable = std::nullopt) {
    // The message is read as UTF-8 because the tests pass Chinese text. A `retryable` left out
    // stays unset, which differs from false in the error but is treated like it by
    // `describeLinkError`.
    RpcError error{QString::fromLatin1(code), QString::fromUtf8(message), retryable};
    m_link->failWith(method, std::make_exception_ptr(RpcException(error)));
  }
};

TEST_F(ContactsControllerTest, EveryContactEditCallsTheCoreThenReloadsTheList) {
  // Each row holds the action as a function, so it runs inside the loop, after the call record has
  // been cleared, and not while the table is built.
  struct Case {
    const char* what;
    std::function<ReportAnswer()> run;
    const char* method;
    QJsonObject params;
  };
  const Case cases[] = {
      {"verified",
       [&] { return actions().markContactVerified("bob"); },
       "contact.markVerified",
       {{"userId", "bob"}}},
      {"identity change accepted",
       [&] { return actions().ackIdentityChange("bob"); },
       "contact.ackIdentityChange",
       {{"userId", "bob"}}},
      {"note",
       [&] { return actions().setContactNote("bob", "老同学"); },
       "contact.setNote",
       {{"userId", "bob"}, {"note", "老同学"}}},
      {"details",
       [&] {
         // The tags go in as a string list and must reach the core as a JSON array in the same
         // order.
         return actions().setContactDetails("bob", "n", {"家人", "爬山"});
       },
       "contact.setDetails",
       {{"userId", "bob"}, {"note", "n"}, {"tags", QJsonArray{"家人", "爬山"}}}},
      {"star",
       [&] { return actions().setContactStarred("bob", true); },
       "contact.setStarred",
       {{"userId", "bob"}, {"starred", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list of methods is compared whole, so calls from the sign-in or the previous row would
    // break it.
    m_link->clearCalls();
    EXPECT_EQ(QCoro::waitFor(c.run()), std::nullopt);
    // Exactly two calls in this order: a reload sent before the edit would fetch the old data, and
    // a missing one would leave it on screen.
    EXPECT_EQ(testing::methodsOf(*m_link), (QStringList{c.method, "contact.list"}));
    EXPECT_EQ(m_link->callsTo(c.method)[0].params, c.params);
  }
  // The core's "db locked" must not reach the user; an `internal` error gets the general text.
  failWith("contact.setStarred", "internal", "db locked");
  m_link->clearCalls();
  EXPECT_EQ(QCoro::waitFor(actions().setContactStarred("bob", false)),
            QStringLiteral("服务暂时不可用，请稍后重试。"));
  EXPECT_TRUE(m_link->callsTo("contact.list").empty()) << "a refused edit reloads nothing";
}

TEST_F(ContactsControllerTest, AddingByCardRefreshesThePeerAndACardWithoutAUserIsRefused) {
  // The id comes from the core's answer, not from the card text: the action passes the card on
  // unread.
  m_link->respondWith("contact.card", QJsonObject{{"userId", "dave"}});
  m_link->clearCalls();
  EXPECT_EQ(QCoro::waitFor(actions().addByCard("norvalet-user:1:dave")), std::nullopt);
  // The order matters, as the list can show the new friend only once the peer has been refreshed.
  EXPECT_EQ(testing::methodsOf(*m_link),
            (QStringList{"contact.card", "contact.refreshPeer", "contact.list"}));
  EXPECT_EQ(m_link->callsTo("contact.card")[0].params,
            (QJsonObject{{"card", "norvalet-user:1:dave"}}));
  EXPECT_EQ(m_link->callsTo("contact.refreshPeer")[0].params, (QJsonObject{{"userId", "dave"}}));

  // An answer without `userId` is a successful call that names no one, so the controller itself
  // refuses it.
  m_link->respondWith("contact.card", QJsonObject{});
  EXPECT_EQ(QCoro::waitFor(actions().addByCard("x")),
            QStringLiteral("这不是一张有效的联系人名片。"));
  // Here the core refuses. The transport part, the status and the code are cut off, leaving only
  // the words meant for the user.
  failWith("contact.card", "bad_request", "transport: 400 bad_card 名片格式不对");
  EXPECT_EQ(QCoro::waitFor(actions().addByCard("y")), QStringLiteral("名片格式不对"));
}

// One's own card names no one new: refused, where the core's answer read as a friend added.
TEST_F(ContactsControllerTest, OnesOwnCardIsRefused) {
  auto me = std::make_shared<Identity>();
  me->userId = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
  m_state.setIdentity(me);
  // The same id as above, in capitals: an exact comparison would miss it and let the card through.
  m_link->respondWith("contact.card",
                      QJsonObject{{"userId", QStringLiteral("0A1B2C3D4E5F60718293A4B5C6D7E8F9")}});
  m_link->clearCalls();
  EXPECT_EQ(QCoro::waitFor(actions().addByCard("norvalet-user:1:0a1b2c3d4e5f60718293a4b5c6d7e8f9")),
            QStringLiteral("这是你自己的名片，不能把自己加为朋友。"));
  // The refusal has to come before `contact.refreshPeer`, so the card lookup is the only call.
  EXPECT_EQ(testing::methodsOf(*m_link), (QStringList{"contact.card"}));
}

TEST_F(ContactsControllerTest, TheSafetyNumberComesInGroupsOfFiveAndAFailureIsABanner) {
  // The 30 digits divide evenly into six groups and must end without a space; the 32 digits leave
  // a short group "12"; three digits make one group with no space at all.
  struct Case {
    QString fingerprint;
    QString grouped;
  } const cases[] = {
      {"123456789012345678901234567890", "12345 67890 12345 67890 12345 67890"},
      {"12345678901234567890123456789012", "12345 67890 12345 67890 12345 67890 12"},
      {"123", "123"},
  };
  for (const Case& c : cases) EXPECT_EQ(groupSafetyNumber(c.fingerprint), c.grouped);

  // `verified` is left out on purpose: a missing flag must read as not verified.
  m_link->respondWith("contact.safetyNumber",
                      QJsonObject{{"peerFingerprint", "1234567890"}, {"identityChanged", true}});
  const auto number = QCoro::waitFor(actions().safetyNumber("bob"));
  ASSERT_TRUE(number);
  EXPECT_EQ(number->number, "12345 67890");
  EXPECT_FALSE(number->verified);
  EXPECT_TRUE(number->identityChanged);
  EXPECT_EQ(m_link->callsTo("contact.safetyNumber")[0].params, (QJsonObject{{"userId", "bob"}}));

  m_link->respondWith("contact.safetyNumber", QJsonObject{{"peerFingerprint", ""}});
  EXPECT_FALSE(QCoro::waitFor(actions().safetyNumber("bob")));
  // Has to stand before the failure below, since that one raises a banner. It shows that an empty
  // fingerprint is silent.
  EXPECT_TRUE(bannerText().isEmpty());
  failWith("contact.safetyNumber", "network", "down");
  EXPECT_FALSE(QCoro::waitFor(actions().safetyNumber("bob")));
  EXPECT_EQ(bannerText(), "安全码读取失败：当前网络不可用，请检查网络设置。");
}

TEST_F(ContactsControllerTest, DevicesAreListedInOrderAndAFailedListIsEmptyWithABanner) {
  // The bare 7 between the two rows is not an object and must be skipped, which leaves d1 and d2
  // in their order. The first row's empty name checks that the name stays unset.
  m_link->respondWith(
      "device.list",
      QJsonObject{{"devices", QJsonArray{QJsonObject{{"deviceId", "d1"},
                                                     {"platform", "3"},
                                                     {"name", ""},
                                                     {"current", true},
                                                     {"lastSeenAt", 5}},
                                         7, QJsonObject{{"deviceId", "d2"}, {"name", "办公室"}}}}});
  const auto devices = QCoro::waitFor(actions().loadDevices());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].deviceId, "d1");
  EXPECT_FALSE(devices[0].name) << "an empty name is no name";
  EXPECT_TRUE(devices[0].current);
  EXPECT_EQ(devices[0].lastSeenAt, 5);
  EXPECT_EQ(devices[1].name, QStringLiteral("办公室"));

  // The empty list alone would look like an account without devices, so the banner is checked as
  // well.
  failWith("device.list", "internal", "x");
  EXPECT_TRUE(QCoro::waitFor(actions().loadDevices()).empty());
  EXPECT_EQ(bannerText(), "设备列表加载失败：服务暂时不可用，请稍后重试。");

  // No answer is scripted for this method, and none is needed, because the action reads nothing
  // from it.
  EXPECT_EQ(QCoro::waitFor(actions().signOutDevice("d2")), std::nullopt);
  EXPECT_EQ(m_link->callsTo("device.signOut")[0].params, (QJsonObject{{"deviceId", "d2"}}));
}

TEST_F(ContactsControllerTest, TheLinkStepsAnswerTheirTextsAndTheAdoptionSignsIn) {
  // Only `qr` is carried into the answer; the `sessionId` beside it is ignored.
  m_link->respondWith("device.link.begin", QJsonObject{{"qr", "offer"}, {"sessionId", "s"}});
  EXPECT_EQ(QCoro::waitFor(actions().beginDeviceLink()).qr, QStringLiteral("offer"));
  m_link->respondWith("device.link.await", QJsonObject{{"code", "123456"}});
  EXPECT_EQ(QCoro::waitFor(actions().awaitDeviceLink()).code, QStringLiteral("123456"));

  // A retryable network failure of a link step shows the core's own words; without the flag,
  // the general network text.
  failWith("device.link.await", "network", "transport: 504 link_timeout 对方设备没有及时确认",
           true);
  EXPECT_EQ(QCoro::waitFor(actions().awaitDeviceLink()).error,
            QStringLiteral("对方设备没有及时确认"));
  failWith("device.link.await", "network", "transport: 504 link_timeout 对方设备没有及时确认");
  EXPECT_EQ(QCoro::waitFor(actions().awaitDeviceLink()).error,
            QStringLiteral("当前网络不可用，请检查网络设置。"));
  // The flag is set just as in the await case above, yet the general text is expected, because
  // this step does not go through `describeLinkError`.
  failWith("device.link.begin", "network", "transport: 504 x 慢", true);
  EXPECT_EQ(QCoro::waitFor(actions().beginDeviceLink()).error,
            QStringLiteral("当前网络不可用，请检查网络设置。"))
      << "the first step describes its failures as every action does";

  // The adopted identity carries a new user id, so finding "me2" in the state shows that the
  // identity hook ran.
  m_link->respondWith(
      "device.link.adopt",
      QJsonObject{{"importedMessages", 4},
                  {"identity", QJsonObject{{"userId", "me2"}, {"username", "me2"}}}});
  m_link->clearCalls();
  EXPECT_EQ(QCoro::waitFor(actions().adoptDeviceLink()), std::nullopt);
  settle();
  ASSERT_TRUE(m_state.identity());
  EXPECT_EQ(m_state.identity()->userId, "me2");
  const QStringList methods = testing::methodsOf(*m_link);
  // A lower bound, because the sign-in may make further calls; only the first two are fixed. It
  // also guards the two index reads below.
  ASSERT_GE(methods.size(), 2);
  EXPECT_EQ(methods[0], "device.link.adopt");
  EXPECT_EQ(methods[1], "session.login");

  // The cancel action returns nothing to compare, so its failure is looked for in the banner.
  failWith("device.link.cancel", "internal", "x");
  QCoro::waitFor(actions().cancelDeviceLink());
  EXPECT_EQ(bannerText(), "服务暂时不可用，请稍后重试。");
}

TEST_F(ContactsControllerTest, ProfilePathsAnswerNoneForNothingAndPublishingReportsItsFailure) {
  // A JSON null under `path` is no path, and with no `localPath` either the answer is none.
  m_link->respondWith("profile.assetPath", QJsonObject{{"path", QJsonValue::Null}});
  EXPECT_EQ(QCoro::waitFor(actions().profileAssetPath("bob", "avatar")), std::nullopt);
  // Only the second key is present, so the lookup has to go on past the missing `path`.
  m_link->respondWith("profile.assetPath", QJsonObject{{"localPath", "/a.png"}});
  EXPECT_EQ(QCoro::waitFor(actions().profileAssetPath("bob", "avatar")), QStringLiteral("/a.png"));
  EXPECT_EQ(m_link->callsTo("profile.assetPath")[0].params,
            (QJsonObject{{"userId", "bob"}, {"kind", "avatar"}}));
  // A failed lookup answers like a missing picture, and the check below makes sure that no banner
  // appears.
  failWith("profile.assetPath", "internal", "x");
  EXPECT_EQ(QCoro::waitFor(actions().profileAssetPath("bob", "cover")), std::nullopt);
  EXPECT_TRUE(bannerText().isEmpty());

  EXPECT_EQ(QCoro::waitFor(actions().publishAvatar("/p.png")), std::nullopt);
  EXPECT_EQ(m_link->callsTo("profile.publishAvatar")[0].params,
            (QJsonObject{{"filePath", "/p.png"}}));
  // Publishing differs from the lookup: its failure comes back as a text, again without the
  // transport part.
  failWith("profile.publishCover", "bad_request", "transport: 400 too_big 图片太大");
  EXPECT_EQ(QCoro::waitFor(actions().publishCover("/c.png")), QStringLiteral("图片太大"));
}

TEST_F(ContactsControllerTest, SignInRefreshesTheProfilePicturesAndRelinkingKeepsTheHistory) {
  m_link->clearCalls();
  QCoro::waitFor(actions().login());
  settle();
  // Looks for the call anywhere in the record, as a login makes other calls too and their order is
  // not the subject here.
  EXPECT_TRUE(testing::methodsOf(*m_link).contains("profile.refresh"));

  QCoro::waitFor(actions().relinkRevokedDevice());
  const auto signOuts = m_link->callsTo("session.signOut");
  // Asserted before the index reads below; it also fails if relinking signs out twice.
  ASSERT_EQ(signOuts.size(), 1u);
  // Relinking signs out with the history kept and without confirming a deregistration; if either
  // flag flipped, the core would be asked for a different kind of sign-out.
  EXPECT_EQ(signOuts[0].params->value("preserveHistory"), true);
  EXPECT_EQ(signOuts[0].params->value("confirmDeregister"), false);
}

}  // namespace
}  // namespace norvalet::ui
