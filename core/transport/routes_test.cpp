// The server routes against the loopback server over real TLS; replies the server does not
// give by itself are injected as faults.
#include "core/transport/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/transport/routes_test_util.h"

namespace norvalet::transport {
namespace {

using routes_test::Detail;
using routes_test::NewAccount;
using routes_test::NewClient;
using routes_test::RandomBytes;
using routes_test::RandomID;
using routes_test::Sent;
using routes_test::StartServer;
using routes_test::TestAccount;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testserver::Fault;
using testserver::LoggedRequest;
using testserver::TestServer;

// Built once on first use and shared by the tests, so the routes can be handed a reference that
// stays valid.
const Context& Bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

// A fault that answers the next request to path (any method) with status and body.
void Answer(TestServer& server, const std::string& path, int status, const std::string& body) {
  // The fault is spent after one request. A test that wants several made-up replies therefore
  // calls this again before each request, and a request without a fault gets the server's own
  // answer.
  Fault f = Fault::Status(path, status, body);
  f.times = 1;
  server.AddFault(f);
}

// Brings results with different value types down to one type, so that routes returning different
// things fit in one table of lambdas; nullopt means the call succeeded.
template <class R>
std::optional<Error> Failure(const R& r) {
  if (r.has_value()) return std::nullopt;
  return r.error();
}

// Goes through one table twice, first with a client that holds no token and then with one that
// does. The first pass checks the error and that the request log stays empty, the second checks
// the logged method, path and header. Many of the ids are random, so the second pass does not look
// at the results.
TEST(Routes, EveryRouteHasItsMethodPathAndBearerToken) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  const TestAccount account = NewAccount();
  const auto device = account.NewDevice();
  const ID16 id = RandomID(), other = RandomID();
  const std::string h = IDHex(id), oh = IDHex(other);
  const std::vector<ID16> ids = {id, other};
  const Bytes bytes = {1, 2, 3};

  struct Case {
    std::string method;
    std::string path;
    std::function<std::optional<Error>()> call;
  };
  // CreateLinkSession and TakeLinkBlob are not listed: they work without a token, while the first
  // loop expects a refusal from each entry. LinkMailbox covers them. The lambdas capture the
  // locals above by reference, so the table must not outlive this scope.
  const std::vector<Case> cases = {
      {"GET", "/v1/keys/" + h, [&] { return Failure(Directory(*client, Bg(), id)); }},
      {"GET", "/v1/devices", [&] { return Failure(OwnDevices(*client, Bg())); }},
      {"POST", "/v1/devices",
       [&] { return Failure(AddDevice(*client, Bg(), device.AddRequest())); }},
      {"POST", "/v1/devices/" + h + "/revoke",
       [&] { return Failure(RevokeDevice(*client, Bg(), id)); }},
      {"PUT", "/v1/devices/self/certificate",
       [&] { return Failure(UpdateOwnDeviceCertificate(*client, Bg(), 3, bytes)); }},
      {"POST", "/v1/prekeys",
       [&] { return Failure(RotatePrekey(*client, Bg(), device.RotateRequest(2))); }},
      {"POST", "/v1/groups/" + h + "/ops",
       [&] { return Failure(AppendGroupOp(*client, Bg(), 0, bytes, id)); }},
      {"GET", "/v1/groups/" + h + "/ops",
       [&] { return Failure(GroupOps(*client, Bg(), 0, 0, id)); }},
      {"POST", "/v1/groups/" + h + "/members",
       [&] { return Failure(ReplaceGroupMembers(*client, Bg(), 0, ids, id)); }},
      {"POST", "/v1/link/sessions/" + h,
       [&] { return Failure(PutLinkBlob(*client, Bg(), bytes, id)); }},
      {"GET", "/v1/moments", [&] { return Failure(MomentsTimeline(*client, Bg(), 0, 0)); }},
      {"POST", "/v1/moments",
       [&] { return Failure(PublishMoment(*client, Bg(), {.post_id = h, .audience = {oh}})); }},
      {"DELETE", "/v1/moments/" + h, [&] { return Failure(DeleteMoment(*client, Bg(), id)); }},
      {"GET", "/v1/moments/" + h + "/key-access/" + oh,
       [&] { return Failure(MomentKeyAccess(*client, Bg(), h, oh, 1)); }},
      {"POST", "/v1/moments/" + h + "/comments",
       [&] { return Failure(CommentOnMoment(*client, Bg(), id, oh, bytes, bytes, bytes)); }},
      {"GET", "/v1/moments/" + h + "/comments",
       [&] { return Failure(MomentInteractions(*client, Bg(), id)); }},
      {"PUT", "/v1/moments/" + h + "/like",
       [&] { return Failure(LikeMoment(*client, Bg(), bytes, id)); }},
      {"DELETE", "/v1/moments/" + h + "/like",
       [&] { return Failure(UnlikeMoment(*client, Bg(), id)); }},
      {"DELETE", "/v1/moments/" + h + "/comments/" + oh,
       [&] { return Failure(DeleteMomentComment(*client, Bg(), id, other)); }},
      {"POST", "/v1/moments/posts/deleted",
       [&] { return Failure(DeletedMomentPosts(*client, Bg(), ids)); }},
      {"POST", "/v1/moments/" + h + "/comments/presence",
       [&] { return Failure(ExistingMomentComments(*client, Bg(), ids, id)); }},
      {"GET", "/v1/sync", [&] { return Failure(SyncItems(*client, Bg(), 0, 0)); }},
      {"PUT", "/v1/sync/7/" + h,
       [&] { return Failure(PutSyncItem(*client, Bg(), 7, 1, bytes, id)); }},
  };

  // Without a token nothing is sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto err = c.call();
    ASSERT_TRUE(err.has_value());
    // The client makes this 401 itself, as the empty request log after the loop shows. There is no
    // server reply behind it, and so the code is empty.
    EXPECT_EQ(Detail(*err).Kind(), "unauthorized");
    EXPECT_EQ(Detail(*err).status, 401);
    EXPECT_EQ(Detail(*err).code, "");
  }
  EXPECT_THAT(server->Requests(), IsEmpty());

  // With one, each goes to its own route, whatever the server makes of it.
  client->SetToken(server->IssueToken(account.user_id, account.device.id));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // Drops the previous case's request, so that the one entry found below belongs to this call.
    server->ClearLogs();
    (void)c.call();
    auto sent = server->Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].Header("Authorization"), "Bearer " + client->Token());
  }
}

// The keys are expected in alphabetical order: before, limit, since. MomentsTimeline leaves out
// values of zero or less, while GroupOps and SyncItems send since even when it is 0, because 0 is
// the start of the list there; a limit of 0 is left out by all three routes.
TEST(Routes, QueryKeysGoInKeyOrderAndOnlyWhenSet) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  // Random ids with no registration are enough here, since the test reads the query from the
  // request log and ignores what comes back.
  client->SetToken(server->IssueToken(RandomID(), RandomID()));
  const ID16 conv = RandomID();
  struct Case {
    std::function<void()> call;
    std::string query;
  };
  const std::vector<Case> cases = {
      {[&] { (void)MomentsTimeline(*client, Bg(), 0, 20); }, "limit=20"},
      {[&] { (void)MomentsTimeline(*client, Bg(), 1700000000000, 0); }, "before=1700000000000"},
      {[&] { (void)MomentsTimeline(*client, Bg(), 5, 20); }, "before=5&limit=20"},
      {[&] { (void)MomentsTimeline(*client, Bg(), 0, 0); }, ""},
      {[&] { (void)MomentsTimeline(*client, Bg(), -3, -1); }, ""},
      {[&] { (void)GroupOps(*client, Bg(), 0, 500, conv); }, "limit=500&since=0"},
      {[&] { (void)GroupOps(*client, Bg(), 7, 0, conv); }, "since=7"},
      {[&] { (void)SyncItems(*client, Bg(), 0, 0); }, "since=0"},
      {[&] { (void)SyncItems(*client, Bg(), 12, 50); }, "limit=50&since=12"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    server->ClearLogs();
    cases[i].call();
    auto sent = server->Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query, cases[i].query);
  }
}

// Follows one account's directory through a series of changes, each building on the last:
// register, add a device, rotate a prekey, replace the certificate, revoke. The order matters,
// because dir_version is compared with exact numbers on the way, 1, then 3, then 4.
TEST(Routes, DevicesKeysAndPrekeys) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  const TestAccount account = NewAccount();
  // A fatal assertion inside a helper function returns from that helper only. The macro ends the
  // test as well, so the steps below do not run on an account that failed to log in.
  ASSERT_NO_FATAL_FAILURE(routes_test::RegisterAndLogin(*client, account));

  auto dir = Directory(*client, Bg(), account.user_id);
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  EXPECT_EQ(dir->user_id, IDHex(account.user_id));
  EXPECT_EQ(dir->username, account.username);
  EXPECT_EQ(dir->ik_sig_pub, Base64Encode(account.ik_sig.pub));
  EXPECT_EQ(dir->ik_dh_pub, Base64Encode(account.ik_dh_pub));
  EXPECT_EQ(dir->dir_version, 1);
  ASSERT_EQ(dir->devices.size(), 1u);
  // Kept in a variable because it is expected twice: now as the signed prekey, and after the
  // rotation as the sole entry of prev_prekeys.
  const PrekeyDTO first_spk{.id = 1,
                            .pub = Base64Encode(account.device.spk_pub),
                            .sig = Base64Encode(account.device.spk_sig),
                            .expires_at = account.device.spk_expires_at};
  EXPECT_EQ(dir->devices[0], (DeviceDTO{.device_id = account.device.IdHex(),
                                        .platform = 3,
                                        .cert = account.device.CertBase64(),
                                        .signed_prekey = first_spk,
                                        .prev_prekeys = {}}));

  // A second device: platform 0 becomes the RestClient's.
  const auto second = account.NewDevice(3);
  // The certificate names platform 3 and the request says 0. AddDevice fills in the client's own
  // platform, 3, and so the two agree; with a certificate for platform 4 the same request would be
  // refused before sending.
  AddDeviceRequest add = second.AddRequest();
  add.platform = 0;
  ASSERT_TRUE(AddDevice(*client, Bg(), add).has_value());
  // The logged body shows what went over the wire: the caller's 0 must have become 3 by then.
  auto added = Sent(*server, "POST", "/v1/devices");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(added[0].body)["platform"], 3);

  // The prekey from registration has id 1, so the new one takes id 2.
  const PrekeyRequest rotate = account.device.RotateRequest(2);
  ASSERT_TRUE(RotatePrekey(*client, Bg(), rotate).has_value());
  dir = Directory(*client, Bg(), account.user_id);
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  // Registration left version 1; the added device and the rotated prekey each raise it by one,
  // which gives 3.
  EXPECT_EQ(dir->dir_version, 3);
  // The checks below rely on the directory listing the registered device first and the added one
  // after it.
  ASSERT_EQ(dir->devices.size(), 2u);
  EXPECT_EQ(dir->devices[0].signed_prekey,
            (PrekeyDTO{2, rotate.spk_pub, rotate.spk_sig, rotate.spk_expires_at}));
  EXPECT_THAT(dir->devices[0].prev_prekeys, ElementsAre(first_spk));

  auto own = OwnDevices(*client, Bg());
  ASSERT_TRUE(own.has_value()) << own.error().Text();
  ASSERT_EQ(own->size(), 2u);
  // This list gives the platform as text, where the directory gives the number 3 for the same
  // device. The current flag must be set for just the device whose login produced the token, which
  // is account.device and not the second one.
  for (const OwnDeviceDTO& d : *own) {
    EXPECT_EQ(d.platform, "windows");
    EXPECT_EQ(d.current, d.device_id == account.device.IdHex());
    EXPECT_GT(d.created_at, 0);
  }

  // A copy of the device's certificate with only the platform changed, so the device id still
  // matches the caller's own. Sign comes after the change, so that the signature is made over the
  // values that Encode then sends.
  e2ee::DeviceCert android = account.device.cert;
  android.Platform = 4;
  ASSERT_TRUE(android.Sign(account.ik_sig.priv).has_value());
  // The platform argument is 4, the same number the certificate now carries.
  auto updated = UpdateOwnDeviceCertificate(*client, Bg(), 4, android.Encode());
  ASSERT_TRUE(updated.has_value()) << updated.error().Text();
  EXPECT_EQ(updated->device_id, account.device.IdHex());
  EXPECT_EQ(updated->platform, "android");
  // One more step from the version 3 seen above: replacing a certificate changes the directory
  // too.
  EXPECT_EQ(updated->dir_version, 4);
  EXPECT_FALSE(updated->dir_head.empty());

  // The second device is revoked and not the client's own, which leaves the client's login out of
  // the matter. Revoking is not repeatable without notice: the second call finds no such device
  // and gives 404 as an ordinary "http" error, not a "decoding" one.
  ASSERT_TRUE(RevokeDevice(*client, Bg(), second.id).has_value());
  auto again = RevokeDevice(*client, Bg(), second.id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(Detail(again.error()).Kind(), "http");
  EXPECT_EQ(Detail(again.error()).status, 404);
  auto nobody = Directory(*client, Bg(), RandomID());
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(Detail(nobody.error()).status, 404);
}

// The refusals have to come from the client alone, which the empty request log proves. The last
// case is a request in good order for a platform other than the client's own, so a check that
// simply demanded platform 3 would fail this test.
TEST(Routes, AddDeviceChecksTheCertificateBeforeSending) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  const TestAccount account = NewAccount();
  ASSERT_NO_FATAL_FAILURE(routes_test::RegisterAndLogin(*client, account));
  const auto other = account.NewDevice(3);

  struct Case {
    std::string name;
    AddDeviceRequest request;
    bool accepted;
  };
  // The certificate belongs to a newly made device, while the id placed in the request is that of
  // a different one.
  AddDeviceRequest wrong_id = account.NewDevice(3).AddRequest();
  wrong_id.device_id = other.IdHex();
  AddDeviceRequest android_as_default = account.NewDevice(4).AddRequest();
  android_as_default.platform = 0;  // becomes 3, which the certificate does not name
  AddDeviceRequest platform_mismatch = account.NewDevice(3).AddRequest();
  platform_mismatch.platform = 2;
  const std::vector<Case> cases = {
      {"certificate of another device", wrong_id, false},
      {"platform 0 against an Android certificate", android_as_default, false},
      {"platform other than the certificate's", platform_mismatch, false},
      {"Android device named as such", account.NewDevice(4).AddRequest(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registration and login have already filled the log, as have earlier cases, so it is emptied
    // before the check that nothing was sent.
    server->ClearLogs();
    auto st = AddDevice(*client, Bg(), c.request);
    if (c.accepted) {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      continue;
    }
    ASSERT_FALSE(st.has_value());
    // The three kinds of mismatch share this one text, so the message does not tell which value
    // was wrong. The error is of kind "decoding" although no server reply is involved.
    EXPECT_EQ(st.error().Text(), "decoding: 设备证书版本、设备 ID 或平台不符");
    EXPECT_TRUE(st.error().Is(kErrDeviceCertMismatch));
    EXPECT_THAT(server->Requests(), IsEmpty());
  }
}

// Feeds made-up replies through the public routes, first those that must read as empty records and
// then those that must fail. The random token is enough, since the injected reply takes the place
// of the server's own.
TEST(Routes, AbsentAndNullMembersReadAsEmptyWrongTypesFail) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  client->SetToken(server->IssueToken(RandomID(), RandomID()));
  const ID16 id = RandomID();
  const std::string keys = "/v1/keys/" + IDHex(id);

  // Three rules in one reply: devices is null, dirVersion is absent and extra is a key no reader
  // knows. The list stays empty, the version stays 0, and the reply still succeeds.
  Answer(*server, keys, 200, R"({"userId":"u","devices":null,"extra":{"x":1}})");
  auto dir = Directory(*client, Bg(), id);
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  EXPECT_EQ(dir->user_id, "u");
  EXPECT_THAT(dir->devices, IsEmpty());
  EXPECT_EQ(dir->dir_version, 0);

  Answer(*server, keys, 200,
         R"({"devices":[{"deviceId":"d","signedPrekey":null,"prevPrekeys":null},null]})");
  dir = Directory(*client, Bg(), id);
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  // The null item is not dropped: it reads as a device with zero values, so the list has two
  // entries.
  ASSERT_EQ(dir->devices.size(), 2u);
  EXPECT_EQ(dir->devices[0].device_id, "d");
  EXPECT_FALSE(dir->devices[0].signed_prekey.has_value());
  EXPECT_THAT(dir->devices[0].prev_prekeys, IsEmpty());

  Answer(*server, "/v1/devices", 200, R"({"devices":null})");
  auto own = OwnDevices(*client, Bg());
  ASSERT_TRUE(own.has_value());
  EXPECT_THAT(*own, IsEmpty());

  Answer(*server, "/v1/groups/" + IDHex(id) + "/ops", 200, R"({"epoch":3})");
  auto ops = GroupOps(*client, Bg(), 0, 0, id);
  ASSERT_TRUE(ops.has_value());
  EXPECT_EQ(ops->epoch, 3);
  EXPECT_THAT(ops->ops, IsEmpty());

  // The whole body is null here, which reads like an object without members and gives an empty
  // timeline.
  Answer(*server, "/v1/moments", 200, "null");
  auto posts = MomentsTimeline(*client, Bg(), 0, 0);
  ASSERT_TRUE(posts.has_value());
  EXPECT_THAT(*posts, IsEmpty());

  Answer(*server, "/v1/moments/" + IDHex(id) + "/comments", 200, "{}");
  auto inter = MomentInteractions(*client, Bg(), id);
  ASSERT_TRUE(inter.has_value());
  EXPECT_THAT(inter->comments, IsEmpty());
  EXPECT_THAT(inter->likes, IsEmpty());

  Answer(*server, "/v1/sync", 200, R"({"next":5,"items":null})");
  auto page = SyncItems(*client, Bg(), 0, 0);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->next, 5);
  EXPECT_THAT(page->items, IsEmpty());

  // Each body breaks one rule, at different depths. The prekey ids -1 and 4294967296 lie just
  // outside the range 0 to 4294967295 of uint32_t. A platform given as text is wrong in the
  // directory, though the own-device list uses text. The last body is cut off and so fails while
  // being parsed, before a reader sees it.
  const std::vector<std::string> wrong = {
      R"({"devices":{}})",
      R"({"devices":[1]})",
      R"({"dirVersion":1.5})",
      R"({"dirVersion":"1"})",
      R"({"devices":[{"platform":"windows"}]})",
      R"({"devices":[{"signedPrekey":{"id":-1}}]})",
      R"({"devices":[{"signedPrekey":{"id":4294967296}}]})",
      R"({"devices":[{"prevPrekeys":[{"pub":5}]}]})",
      R"([])",
      R"("text")",
      R"({"userId":)",
  };
  for (const std::string& body : wrong) {
    SCOPED_TRACE(body);
    Answer(*server, keys, 200, body);
    auto bad = Directory(*client, Bg(), id);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(Detail(bad.error()).Kind(), "decoding") << bad.error().Text();
  }
}

// A group's ops form a chain numbered by epoch from 0, and an op is accepted only at the next free
// number. The test stores epochs 0 and 1, then tries numbers that do not follow, reads the chain
// back, and replaces the members at the current epoch and at an old one.
TEST(Routes, GroupChain) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  client->SetToken(server->IssueToken(RandomID(), RandomID()));
  const ID16 conv = RandomID();
  const Bytes op0 = RandomBytes(40), op1 = RandomBytes(41);

  ASSERT_TRUE(AppendGroupOp(*client, Bg(), 0, op0, conv).has_value());
  ASSERT_TRUE(AppendGroupOp(*client, Bg(), 1, op1, conv).has_value());
  auto sent = Sent(*server, "POST", "/v1/groups/" + IDHex(conv) + "/ops");
  ASSERT_EQ(sent.size(), 2u);
  // Both sides are compared as parsed JSON, so the order of the keys in the text does not matter.
  EXPECT_EQ(nlohmann::json::parse(sent[1].body),
            (nlohmann::json{{"epoch", 1}, {"op", Base64Encode(op1)}}));

  struct Case {
    int64_t epoch;
    std::string code;
  };
  // With epochs 0 and 1 stored, the next free one is 2. Epoch 1 is already taken and gives
  // "epoch_conflict"; epoch 5 would leave 2 to 4 empty and gives "epoch_gap". Both come as status
  // 409, so a caller has to look at the code to tell them apart.
  for (const Case& c : std::vector<Case>{{1, "epoch_conflict"}, {5, "epoch_gap"}}) {
    auto st = AppendGroupOp(*client, Bg(), c.epoch, op1, conv);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(Detail(st.error()).Kind(), "http");
    EXPECT_EQ(Detail(st.error()).status, 409);
    EXPECT_EQ(Detail(st.error()).code, c.code);
  }

  auto all = GroupOps(*client, Bg(), 0, 0, conv);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  // The epoch of the reply is that of the last stored op, 1, not the number of ops, which is 2.
  EXPECT_EQ(all->epoch, 1);
  EXPECT_THAT(all->ops,
              ElementsAre(GroupOpDTO{0, Base64Encode(op0)}, GroupOpDTO{1, Base64Encode(op1)}));
  // The since argument is inclusive: starting at 1 returns the op of epoch 1 itself. A caller who
  // already holds that op has to ask from 2 to avoid getting it again.
  auto tail = GroupOps(*client, Bg(), 1, 1, conv);
  ASSERT_TRUE(tail.has_value());
  EXPECT_THAT(tail->ops, ElementsAre(GroupOpDTO{1, Base64Encode(op1)}));

  const ID16 a = RandomID(), b = RandomID();
  // Given as b, a, to check below that the ids go out in the caller's order.
  const std::vector<ID16> members = {b, a};
  ASSERT_TRUE(ReplaceGroupMembers(*client, Bg(), 1, members, conv).has_value());
  sent = Sent(*server, "POST", "/v1/groups/" + IDHex(conv) + "/members");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body),
            (nlohmann::json{{"epoch", 1}, {"userIds", {IDHex(b), IDHex(a)}}}));
  // The chain stands at epoch 1, so a member list made for epoch 0 is out of date and is refused
  // like a late op.
  auto stale = ReplaceGroupMembers(*client, Bg(), 0, members, conv);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(Detail(stale.error()).code, "epoch_conflict");
}

// Takes a link session through its life with two clients: one without a token opens it and
// collects the blob, the other, with a token, puts the blob in. Made-up replies then check how the
// blob itself is decoded. The states must come in this order, since a blob can be taken once and
// the session is used up afterwards.
TEST(Routes, LinkMailbox) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto fresh = NewClient(*server);  // the new device: no token
  auto linked = NewClient(*server);
  ASSERT_TRUE(fresh && linked);
  linked->SetToken(server->IssueToken(RandomID(), RandomID()));
  const ID16 session = RandomID();
  const std::string path = "/v1/link/sessions/" + IDHex(session);

  auto life = CreateLinkSession(*fresh, Bg(), session);
  ASSERT_TRUE(life.has_value()) << life.error().Text();
  EXPECT_EQ(*life, 600);
  // Two layers of result: the outer one says that the call worked, the inner nullopt says that no
  // blob has been put in yet. This is not a failure, and asking again later can still succeed, as
  // it does below.
  auto empty = TakeLinkBlob(*fresh, Bg(), session);
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  EXPECT_FALSE(empty->has_value());

  const Bytes blob = RandomBytes(300);
  ASSERT_TRUE(PutLinkBlob(*linked, Bg(), blob, session).has_value());
  auto taken = TakeLinkBlob(*fresh, Bg(), session);
  ASSERT_TRUE(taken.has_value()) << taken.error().Text();
  EXPECT_EQ(*taken, blob);
  // What the authorizing device tells apart: a used mailbox, and one that was never made.
  auto gone = TakeLinkBlob(*fresh, Bg(), session);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(Detail(gone.error()).status, 410);
  EXPECT_EQ(Detail(gone.error()).code, "link_taken");
  auto used = PutLinkBlob(*linked, Bg(), blob, session);
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(Detail(used.error()).status, 410);
  EXPECT_EQ(Detail(used.error()).code, "link_taken");
  auto unknown = PutLinkBlob(*linked, Bg(), blob, RandomID());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(Detail(unknown.error()).status, 404);
  EXPECT_NE(Detail(unknown.error()).code, "link_taken");

  // The mailbox is opened and read without a token even by a client that holds one.
  const ID16 second = RandomID();
  ASSERT_TRUE(CreateLinkSession(*linked, Bg(), second).has_value());
  ASSERT_TRUE(TakeLinkBlob(*linked, Bg(), second).has_value());
  // Picks out requests by their shape: the GETs in this test are the takes, and the bare sessions
  // path is the one used to open a session. Putting a blob is a POST to a path that ends in the
  // session id, so it is passed over; that call does carry the token.
  for (const LoggedRequest& r : server->Requests()) {
    if (r.method == "GET" || r.path == "/v1/link/sessions") {
      EXPECT_FALSE(r.Header("Authorization").has_value()) << r.method << " " << r.path;
    }
  }

  struct Case {
    int status;
    std::string body;
    std::optional<Bytes> want;  // nullopt: a "decoding" failure
    // Left null where any "decoding" failure will do and no more exact cause is checked.
    const ErrorKind* cause = nullptr;
  };
  // An absent or null blob is missing, but an empty text is a blob of zero bytes and succeeds.
  // "AQID" is base64 for the bytes 1, 2, 3, and the extra key beside it is ignored. "@@@@" has a
  // proper length of four but uses characters outside the base64 alphabet. The bare word blob is
  // not JSON at all.
  const std::vector<Case> cases = {
      {200, R"({"blob":null})", std::nullopt, &kErrMissingLinkBlob},
      {200, "{}", std::nullopt, &kErrMissingLinkBlob},
      {200, "null", std::nullopt, &kErrMissingLinkBlob},
      {200, R"({"blob":"@@@@"})", std::nullopt, &kErrBadBase64},
      {200, R"({"blob":7})", std::nullopt},
      {200, "blob", std::nullopt},
      {200, R"({"blob":""})", Bytes{}},
      {200, R"({"blob":"AQID","other":1})", Bytes{1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The session in this path has already been emptied, so without the injected reply the server
    // would answer 410.
    Answer(*server, path, c.status, c.body);
    auto r = TakeLinkBlob(*fresh, Bg(), session);
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Detail(r.error()).Kind(), "decoding");
    if (c.cause != nullptr) {
      EXPECT_TRUE(r.error().Is(*c.cause)) << r.error().Text();
    }
  }
  Answer(*server, path, 200, R"({"blob":null})");
  EXPECT_EQ(TakeLinkBlob(*fresh, Bg(), session).error().Text(), "decoding: 链接响应缺少 blob");
}

// One story told in order on one server: alice publishes to bob, bob comments and likes, both are
// taken back, and at last the post is deleted. What one account does is mostly checked through the
// other's client, so the data has made the way to the server and back.
TEST(Routes, MomentsBetweenTwoAccounts) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto alice = NewClient(*server);
  auto bob = NewClient(*server);
  ASSERT_TRUE(alice && bob);
  const TestAccount a = NewAccount(), b = NewAccount();
  ASSERT_NO_FATAL_FAILURE(routes_test::RegisterAndLogin(*alice, a));
  ASSERT_NO_FATAL_FAILURE(routes_test::RegisterAndLogin(*bob, b));

  const ID16 post = RandomID(), comment = RandomID(), missing = RandomID();
  const Bytes hdr = RandomBytes(20), ct = RandomBytes(50), sig = RandomBytes(64);
  // The audience holds bob alone. The access checks below depend on this, and on the epoch being
  // 3.
  const PublishMomentRequest publish{.post_id = IDHex(post),
                                     .epoch_id = 3,
                                     .hdr = Base64Encode(hdr),
                                     .ct = Base64Encode(ct),
                                     .sig = Base64Encode(sig),
                                     .audience = {IDHex(b.user_id)},
                                     .expires_at = 0};
  ASSERT_TRUE(PublishMoment(*alice, Bg(), publish).has_value());

  auto timeline = MomentsTimeline(*bob, Bg(), 0, 20);
  ASSERT_TRUE(timeline.has_value()) << timeline.error().Text();
  ASSERT_EQ(timeline->size(), 1u);
  EXPECT_EQ((*timeline)[0].post_id, IDHex(post));
  EXPECT_EQ((*timeline)[0].author_uid, IDHex(a.user_id));
  EXPECT_EQ((*timeline)[0].epoch_id, 3);
  EXPECT_EQ((*timeline)[0].ct, Base64Encode(ct));

  struct Access {
    std::string user;
    int64_t epoch;
    bool want;
  };
  // User and epoch must both fit: bob at epoch 3 is allowed, bob at epoch 4 is not, and neither is
  // a user outside the audience at epoch 3. A refusal is a successful call with the value false,
  // so callers must look at the value and not just at whether the call succeeded.
  for (const Access& c : std::vector<Access>{{IDHex(b.user_id), 3, true},
                                             {IDHex(b.user_id), 4, false},
                                             {IDHex(RandomID()), 3, false}}) {
    auto allowed = MomentKeyAccess(*alice, Bg(), IDHex(post), c.user, c.epoch);
    ASSERT_TRUE(allowed.has_value()) << allowed.error().Text();
    EXPECT_EQ(*allowed, c.want) << c.user << " " << c.epoch;
  }

  ASSERT_TRUE(CommentOnMoment(*bob, Bg(), post, IDHex(comment), hdr, ct, sig).has_value());
  ASSERT_TRUE(LikeMoment(*bob, Bg(), ct, post).has_value());
  auto inter = MomentInteractions(*alice, Bg(), post);
  ASSERT_TRUE(inter.has_value()) << inter.error().Text();
  ASSERT_EQ(inter->comments.size(), 1u);
  EXPECT_EQ(inter->comments[0].comment_id, IDHex(comment));
  EXPECT_EQ(inter->comments[0].commenter_uid, IDHex(b.user_id));
  EXPECT_EQ(inter->comments[0].sig, Base64Encode(sig));
  ASSERT_EQ(inter->likes.size(), 1u);
  EXPECT_EQ(inter->likes[0].liker_uid, IDHex(b.user_id));

  // One id that exists and one that was never stored. The reply names those that exist, so the
  // caller works out the vanished ones by what is left over.
  const std::vector<ID16> comments = {comment, missing};
  auto present = ExistingMomentComments(*alice, Bg(), comments, post);
  ASSERT_TRUE(present.has_value()) << present.error().Text();
  EXPECT_THAT(*present, ElementsAre(IDHex(comment)));

  // bob withdraws his own like and comment; alice's next read must find both lists empty while the
  // post is still there.
  ASSERT_TRUE(UnlikeMoment(*bob, Bg(), post).has_value());
  ASSERT_TRUE(DeleteMomentComment(*bob, Bg(), post, comment).has_value());
  inter = MomentInteractions(*alice, Bg(), post);
  ASSERT_TRUE(inter.has_value());
  EXPECT_THAT(inter->comments, IsEmpty());
  EXPECT_THAT(inter->likes, IsEmpty());

  const std::vector<ID16> posts = {post, missing};
  auto deleted = DeletedMomentPosts(*bob, Bg(), posts);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().Text();
  // This check runs the other way from the one for comments: it names the posts that are gone. An
  // id that was never published counts as gone too, so a deleted post and an unknown one cannot be
  // told apart here. Once alice deletes the post, both ids come back, in the order asked.
  EXPECT_THAT(*deleted, ElementsAre(IDHex(missing)));
  ASSERT_TRUE(DeleteMoment(*alice, Bg(), post).has_value());
  deleted = DeletedMomentPosts(*bob, Bg(), posts);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_THAT(*deleted, ElementsAre(IDHex(post), IDHex(missing)));
  timeline = MomentsTimeline(*bob, Bg(), 0, 0);
  ASSERT_TRUE(timeline.has_value());
  EXPECT_THAT(*timeline, IsEmpty());
}

// The post and user ids reach this route as text and become parts of the path, unlike the ID16
// values other routes take. Text is accepted if it is 32 hex digits; otherwise the call must fail
// before a request is made.
TEST(Routes, MomentKeyAccessTakesOnlyIdentifiersIntoThePath) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  client->SetToken(server->IssueToken(RandomID(), RandomID()));
  const std::string post = IDHex(RandomID()), user = IDHex(RandomID());

  struct Case {
    std::string post;
    std::string user;
  };
  // Several entries are exactly 32 characters long, so a check of the length alone would let them
  // pass: "../../blobs/" has 12 characters and 20 hex digits follow, and 16 + 12 + 4 makes the
  // second one 32 as well. Others are one digit short or one too long, or have a single wrong
  // character at the end. The last three keep the post valid and spoil the user.
  const std::vector<Case> refused = {
      {"../../blobs/" + post.substr(0, 20), user},
      {post.substr(0, 16) + "/key-access/" + post.substr(0, 4), user},
      {"", user},
      {post.substr(0, 31), user},
      {post + "0", user},
      {post.substr(0, 30) + "%2f", user},
      {post.substr(0, 31) + "?", user},
      {post.substr(0, 31) + "g", user},
      {post.substr(0, 31) + " ", user},
      {post, "../../../devices"},
      {post, user.substr(0, 30) + "/x"},
      {post, ""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.post + " " + c.user);
    auto r = MomentKeyAccess(*client, Bg(), c.post, c.user, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Detail(r.error()).Kind(), "decoding");
    EXPECT_TRUE(r.error().Is(kErrBadPathID)) << r.error().Text();
  }
  // Checked once after the loop, so it covers the whole table: had one of the texts gone out in a
  // path, it would show here.
  EXPECT_THAT(server->Requests(), IsEmpty());

  // Hex digits of either case are an identifier, sent as the peer wrote it.
  std::string upper = post;
  // toupper is defined for values of unsigned char and EOF, so a plain char is converted first; a
  // negative one would be undefined behaviour.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto r = MomentKeyAccess(*client, Bg(), upper, user, 1);
  ASSERT_FALSE(r.has_value());
  // The post does not exist, so 404 is the expected end. It also shows that the id passed the
  // check and the request reached the server.
  EXPECT_EQ(Detail(r.error()).status, 404);
  auto sent = server->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/moments/" + upper + "/key-access/" + user);
}

// Checks two groups of replies. The list checks must not take a missing list for an empty one,
// because empty is a real answer there: no post deleted, or no comment left. The key access check
// must compare the epoch as well as the allowed flag.
TEST(Routes, MomentChecksNeedTheirListsAndKeyAccessTheEpoch) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  client->SetToken(server->IssueToken(RandomID(), RandomID()));
  const ID16 post = RandomID();
  const std::vector<ID16> ids = {RandomID()};

  struct ListCase {
    std::string body;
    std::optional<std::vector<std::string>> want;  // nullopt: fails
    bool plain = false;                            // the plain "missing list" error
  };
  // routes, paths and missing run in parallel: entry i of each belongs to the same route. A route
  // added to one has to be added to the others at the same position.
  const std::vector<std::pair<std::string, std::function<Result<std::vector<std::string>>()>>>
      routes = {
          {"deletedPostIds", [&] { return DeletedMomentPosts(*client, Bg(), ids); }},
          {"existingCommentIds", [&] { return ExistingMomentComments(*client, Bg(), ids, post); }},
      };
  const std::vector<std::string> paths = {"/v1/moments/posts/deleted",
                                          "/v1/moments/" + IDHex(post) + "/comments/presence"};
  const std::vector<const ErrorKind*> missing = {&kErrMissingDeletedPostIds,
                                                 &kErrMissingExistingCommentIds};
  for (size_t i = 0; i < routes.size(); ++i) {
    const std::string& key = routes[i].first;
    // Built inside the loop because each body contains the route's own key. A body of null reads
    // as an object without members, so its list counts as missing, not as a wrong type.
    const std::vector<ListCase> cases = {
        {"{\"" + key + "\":[]}", std::vector<std::string>{}},
        {"{\"" + key + "\":[\"a\",\"b\"]}", std::vector<std::string>{"a", "b"}},
        {"{}", std::nullopt, true},
        {"{\"" + key + "\":null}", std::nullopt, true},
        {"null", std::nullopt, true},
        {"{\"" + key + "\":[1]}", std::nullopt},
        {"{\"" + key + "\":\"a\"}", std::nullopt},
    };
    for (const ListCase& c : cases) {
      SCOPED_TRACE(c.body);
      Answer(*server, paths[i], 200, c.body);
      auto r = routes[i].second();
      if (c.want) {
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_EQ(*r, *c.want);
        continue;
      }
      ASSERT_FALSE(r.has_value());
      if (c.plain) {
        // A missing list is a plain error without ServerError details, matched by its ErrorKind. A
        // list of the wrong type fails in the reader instead and carries details of kind
        // "decoding".
        EXPECT_EQ(r.error().Detail<ServerError>(), nullptr) << r.error().Text();
        EXPECT_TRUE(r.error().Is(*missing[i]));
        EXPECT_EQ(r.error().Text(), missing[i]->text);
      } else {
        EXPECT_EQ(Detail(r.error()).Kind(), "decoding");
      }
    }
  }

  struct AccessCase {
    int status;
    std::string body;
    std::optional<bool> want;  // nullopt: fails
  };
  // The call below asks for epoch 3. An allowed reply for epoch 4 therefore comes out as false,
  // and so does one without epochId, which reads as 0. An allowed flag of the wrong type is a
  // failure and not a false, as is the 403.
  const std::vector<AccessCase> access = {
      {200, R"({"allowed":true,"epochId":3})", true},
      {200, R"({"allowed":true,"epochId":4})", false},
      {200, R"({"allowed":false,"epochId":3})", false},
      {200, R"({"allowed":true})", false},
      {200, "{}", false},
      {200, R"({"allowed":"yes","epochId":3})", std::nullopt},
      {403, R"({"error":{"code":"forbidden","message":"x"}})", std::nullopt},
  };
  const std::string user = IDHex(RandomID());
  for (const AccessCase& c : access) {
    SCOPED_TRACE(c.body);
    Answer(*server, "/v1/moments/" + IDHex(post) + "/key-access/" + user, c.status, c.body);
    auto r = MomentKeyAccess(*client, Bg(), IDHex(post), user, 3);
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_FALSE(r.has_value());
    }
  }
}

// Stores two items, repeats a rev that is already taken, and then pages through what was stored.
// The arguments of PutSyncItem are domain, rev, bytes and item id, so the two items differ in
// domain as well as in id.
TEST(Routes, SyncItemsStoredPagedAndStale) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  client->SetToken(server->IssueToken(RandomID(), RandomID()));
  const ID16 a = RandomID(), b = RandomID();
  const Bytes ct1 = RandomBytes(30), ct2 = RandomBytes(31);

  auto first = PutSyncItem(*client, Bg(), 2, 1, ct1, a);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_FALSE(first->conflict);
  EXPECT_EQ(first->item.item_id, IDHex(a));
  EXPECT_EQ(first->item.rev, 1);
  EXPECT_EQ(first->item.ct, Base64Encode(ct1));
  ASSERT_TRUE(PutSyncItem(*client, Bg(), 3, 1, ct2, b).has_value());

  // The same rev again: the server's copy comes back as a conflict, not an error.
  auto stale = PutSyncItem(*client, Bg(), 2, 1, ct2, a);
  ASSERT_TRUE(stale.has_value()) << stale.error().Text();
  EXPECT_TRUE(stale->conflict);
  EXPECT_EQ(stale->code, "rev_stale");
  // The returned copy equals the first write in full, with ct1 and not the ct2 just sent: the
  // stale write has changed nothing on the server.
  EXPECT_EQ(stale->item, first->item);

  // A limit of 1 cuts the list after the first item. The next value of this page is the since
  // value of the following call, which must go on with the second item, neither repeating the
  // first nor leaving one out.
  auto page = SyncItems(*client, Bg(), 0, 1);
  ASSERT_TRUE(page.has_value()) << page.error().Text();
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0], first->item);
  auto rest = SyncItems(*client, Bg(), page->next, 0);
  ASSERT_TRUE(rest.has_value()) << rest.error().Text();
  ASSERT_EQ(rest->items.size(), 1u);
  EXPECT_EQ(rest->items[0].domain, 3);
  EXPECT_EQ(rest->items[0].item_id, IDHex(b));
  auto done = SyncItems(*client, Bg(), rest->next, 0);
  ASSERT_TRUE(done.has_value());
  EXPECT_THAT(done->items, IsEmpty());
  // At the end of the list next stays where it was, so a client can keep it and ask again later
  // without losing its place.
  EXPECT_EQ(done->next, rest->next);
}

// Sets out which replies to a put count as a conflict to be handled and which are errors. A
// conflict is returned as a successful result that holds the server's item; the rest come back as
// failures, told apart by kind, cause and code.
TEST(Routes, PutSyncItemConflicts) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(*server);
  ASSERT_TRUE(client);
  client->SetToken(server->IssueToken(RandomID(), RandomID()));
  const ID16 item = RandomID();
  const std::string path = "/v1/sync/2/" + IDHex(item);
  // Kept as text because it serves in two places: as the whole body of a stored reply, and as the
  // current member inside a conflict reply.
  const std::string current = nlohmann::json{
      {"domain", 2},
      {"itemId", IDHex(item)},
      {"rev", 7},
      {"ct", "AQI="},
      {"updatedAt", 99}}.dump();
  const SyncItemDTO current_item{2, IDHex(item), 7, "AQI=", 99};

  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<SyncPutResult> want;  // nullopt: fails
    const ErrorKind* kind = nullptr;    // the failure's kind
    const ErrorKind* cause = nullptr;
    std::string code;
  };
  // Only status 409 together with the code "rev_stale" is a conflict. The code may stand inside an
  // error object or be the error text itself. The same code with 412 stays an "http" error, and so
  // does 409 with another code. A conflict whose current is absent or null has its own cause; a
  // current of 5 is there but has the wrong type, so just "decoding" is checked. A 409 body that
  // is not JSON gets the code "unknown".
  const std::vector<Case> cases = {
      {"stored", 200, current, SyncPutResult{false, "", current_item}},
      {"stale, nested code", 409, R"({"error":{"code":"rev_stale"},"current":)" + current + "}",
       SyncPutResult{true, "rev_stale", current_item}},
      {"stale, flat code", 409,
       R"({"error":"rev_stale","message":"旧版本","current":)" + current + "}",
       SyncPutResult{true, "rev_stale", current_item}},
      {"stale without current", 409, R"({"error":"rev_stale"})", std::nullopt, &kErrDecoding,
       &kErrMissingSyncCurrent},
      {"stale with null current", 409, R"({"error":{"code":"rev_stale"},"current":null})",
       std::nullopt, &kErrDecoding, &kErrMissingSyncCurrent},
      {"stale with a current of another type", 409, R"({"error":{"code":"rev_stale"},"current":5})",
       std::nullopt, &kErrDecoding},
      {"another conflict", 409, R"({"error":{"code":"epoch_conflict","message":"m"}})",
       std::nullopt, &kErrHTTP, nullptr, "epoch_conflict"},
      {"conflict without JSON", 409, "conflict", std::nullopt, &kErrHTTP, nullptr, "unknown"},
      {"stale code on another status", 412, R"({"error":"rev_stale","current":{}})", std::nullopt,
       &kErrHTTP, nullptr, "rev_stale"},
      {"stored reply not JSON", 200, "stored", std::nullopt, &kErrDecoding},
      {"stored reply of another shape", 200, R"({"rev":"7"})", std::nullopt, &kErrDecoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->ClearLogs();
    Answer(*server, path, c.status, c.body);
    // Sends rev 6 against the rev 7 in the made-up item, as a client that has fallen behind would.
    auto r = PutSyncItem(*client, Bg(), 2, 6, Bytes{9, 8}, item);
    auto sent = Sent(*server, "PUT", path);
    ASSERT_EQ(sent.size(), 1u);
    // The body holds just rev and ct; the domain, 2, and the item id travel in the path and are
    // covered by the filter on Sent.
    EXPECT_EQ(nlohmann::json::parse(sent[0].body),
              (nlohmann::json{{"rev", 6}, {"ct", Base64Encode(Bytes{9, 8})}}));
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(r->conflict, c.want->conflict);
      EXPECT_EQ(r->code, c.want->code);
      EXPECT_EQ(r->item, c.want->item);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(*c.kind)) << r.error().Text();
    if (c.cause != nullptr) {
      EXPECT_TRUE(r.error().Is(*c.cause)) << r.error().Text();
    }
    // A code is given in the "http" cases alone. The "decoding" cases leave it empty, and their
    // status is not compared.
    if (!c.code.empty()) {
      EXPECT_EQ(Detail(r.error()).status, c.status);
      EXPECT_EQ(Detail(r.error()).code, c.code);
    }
  }
  Answer(*server, path, 409, R"({"error":"rev_stale"})");
  EXPECT_EQ(PutSyncItem(*client, Bg(), 2, 6, Bytes{1}, item).error().Text(),
            "decoding: 同步冲突响应缺少 current");
}

// Each route reads its answer up to the limit of what it returns: the server's own answer, padded
// with blanks (the same JSON), is taken below the limit and refused past it.
TEST(Routes, AnswersPastTheirRoutesLimitAreRefused) {
  // The same three routes are called with a padded answer twice, since they stand for three sizes
  // of limit: a record, a stored item and a page. The error reply at the end has a limit of its
  // own, which cuts the text instead of refusing it.
  auto server = StartServer();
  ASSERT_TRUE(server);
  // The page's answer is 64 MiB over TLS: a loaded machine takes its time.
  auto client = NewClient(*server, 0, std::chrono::seconds(90));
  ASSERT_TRUE(client);
  routes_test::RegisterAndLogin(*client, NewAccount());

  struct Case {
    const char* name;
    std::string path;  // of the GET whose answer is padded
    size_t limit;
    std::function<Status()> call;
  };
  // A generic lambda that drops the value of a result and keeps its error, so that routes with
  // different return types fit the one call type of the table.
  auto status = [](auto result) -> Status {
    if (!result) return Fail(result.error());
    return Ok();
  };
  // A link session of its own for every take, since a take empties it.
  auto take_link_blob = [&]() -> Status {
    const ID16 session = RandomID();
    RETURN_IF_ERROR(CreateLinkSession(*client, Bg(), session));
    RETURN_IF_ERROR(PutLinkBlob(*client, Bg(), RandomBytes(100), session));
    return status(TakeLinkBlob(*client, Bg(), session));
  };
  // The link case uses a wildcard in its path, because its session id is made anew inside the call
  // and is not known when the fault is set.
  const std::vector<Case> cases = {
      {"own devices: one record", "/v1/devices", kRecordAnswerLimit,
       [&] { return status(OwnDevices(*client, Bg())); }},
      {"link blob: one stored item", "/v1/link/sessions/*", kItemAnswerLimit, take_link_blob},
      {"sync items: one page", "/v1/sync", kPageAnswerLimit,
       [&] { return status(SyncItems(*client, Bg(), 0, 0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 4096 blanks the answer stays below the limit. With as many blanks as the limit itself,
    // the server's own JSON comes on top of them, so the total is certain to be past it.
    for (const size_t pad : {size_t{4096}, c.limit}) {
      Fault f = Fault::Pad(c.path, pad);
      // Needed for the link case: PutLinkBlob posts to a path that the wildcard matches too, and
      // would use up the one fault before TakeLinkBlob gets to it.
      f.method = "GET";
      f.times = 1;
      server->AddFault(f);
      const Status st = c.call();
      if (pad < c.limit) {
        EXPECT_TRUE(st.has_value()) << st.error().Text();
        continue;
      }
      ASSERT_FALSE(st.has_value());
      // The size shows as the cause, while the kind is still "decoding", the same as for an answer
      // that cannot be read.
      EXPECT_TRUE(st.error().Is(kErrAnswerTooLarge)) << st.error().Text();
      EXPECT_EQ(Detail(st.error()).Kind(), "decoding");
    }
  }

  // An error reply is read for its code only as far as its limit, and stays the error it is.
  Fault long_error = Fault::Status("/v1/devices", 403,
                                   R"({"error":{"code":"forbidden","message":"no"}})" +
                                       std::string(4 * kErrorAnswerLimit, ' '));
  // The blanks come after the JSON, so cutting the body at the limit removes nothing but blanks
  // and the code can still be read. The reply is more than four times the limit, yet the call
  // reports 403 and not an answer that is too large.
  long_error.times = 1;
  server->AddFault(long_error);
  auto refused = OwnDevices(*client, Bg());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Detail(refused.error()).status, 403);
  EXPECT_EQ(Detail(refused.error()).code, "forbidden");
  // The stored body has exactly the length of the limit, which shows that the rest was cut off.
  EXPECT_EQ(Detail(refused.error()).body.size(), kErrorAnswerLimit);
}

}  // namespace
}  // namespace norvalet::transport
