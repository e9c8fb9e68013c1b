/*
 * Sends contact requests through a server and compares the answers, mostly as parsed JSON and,
 * where key order matters, as raw text. A test puts contacts straight into alice's store, calls
 * handlers by method name and then reads the result back through another handler or from the
 * store. The fixture registers the plain handlers before a test runs; the two staging tests add
 * the sync wrappers on top, which works in that order alone. Staged changes land in a list of the
 * fixture, so a test can compare them field by field.
 */
#include "core/rpc/handlers_contacts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/contact_card.h"
#include "core/e2ee/fingerprint.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/account.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

using Json = nlohmann::json;
using rpc::testing::Upper;
using rpc::testing::OkAnswer;
using Staged = rpc::testing::StagedChange;
using session::testing::Device;
using session::testing::SessionEnv;
using session::testing::TestContext;

// Gives ids that differ in the last byte alone: User(1) encodes as "20", 28 zeros and "01", which
// makes 32 hex digits. Tests use a number they have not pinned, such as 9, as a well-formed id
// that belongs to no contact.
ID16 User(uint8_t n) {
  ID16 id{};
  id[0] = 0x20;
  id[15] = n;
  return id;
}
// A size other than 32 makes a key of the wrong length, which SafetyNumber uses to stand for
// damaged stored data.
Bytes Key(uint8_t fill, size_t size = 32) { return Bytes(size, fill); }

class ContactHandlersTest : public ::testing::Test {
 protected:
  // deps ends with this method while the handlers run later, so registration may keep references
  // to what deps points at but not to deps itself.
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterContactHandlers(server_, deps);
  }

  // Pinning the same user again with other key bytes is how the tests produce an identity change.
  // The time 1234 comes back as pinnedAt in the list answer. A failed assertion leaves this helper
  // and not the calling test, which then goes on without the contact.
  void Pin(const ID16& user, std::string_view name, const Bytes& sig, const Bytes& dh) {
    auto pinned = alice_->store->contacts().PinContact(TestContext(), user, name, sig, dh, 1,
                                                       std::nullopt, 1234);
    ASSERT_TRUE(pinned.has_value()) << pinned.error().Text();
  }

  // Has to run after SetUp, since wrapping a method that is not registered stops the process. The
  // stager records each change and reports success, so nothing reaches the account's own sync
  // state through it.
  void WrapForSync() {
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterContactSyncHandlers(server_, deps,
                                [this](const Context&, store::SyncDomain d, const ID16& item,
                                       const store::SyncPayload& change) -> Status {
                                  staged_.push_back({d, item, change});
                                  return Ok();
                                });
  }

  // Leaving params out sends empty Params, which handlers answer with "缺少参数"; that differs from
  // sending an empty JSON object. An empty reply text is turned into an empty object, because
  // parsing an empty string would throw.
  std::expected<Json, RpcError> Call(std::string_view method,
                                     const std::optional<Json>& params = std::nullopt) {
    auto out = server_.CallSync(TestContext(), method, params ? Params(*params) : Params());
    if (!out) return std::unexpected(out.error());
    if (out->empty()) return Json::object();
    return Json::parse(*out);
  }
  // For calls that must succeed. A failure is recorded with its text and null JSON is returned, so
  // the test continues and may report follow-up failures.
  Json Get(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = Call(method, params);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return r ? *r : Json();
  }
  // For calls that must fail. An unexpected success is recorded with the answer it gave, and a
  // blank error is returned for the caller's comparison.
  RpcError Err(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = Call(method, params);
    EXPECT_FALSE(r.has_value()) << method << " answered " << (r ? r->dump() : "");
    return r ? RpcError{} : r.error();
  }
  // The answer as written, keys in their order.
  std::string Text(std::string_view method, const Json& params = nullptr) {
    // Works on the raw text because nlohmann::json sorts object keys, so parsing and dumping would
    // lose the order the handler wrote. The default params are a JSON null, not absent Params as
    // in Call.
    auto out = server_.CallSync(TestContext(), method, Params(params));
    EXPECT_TRUE(out.has_value()) << method << ": " << (out ? "" : out.error().Text());
    return out ? *out : std::string();
  }
  Json Contact(const ID16& user) { return Get("contact.get", Json{{"userId", HexEncode(user)}}); }

  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  // Declared after env_ and alice_ and so destroyed before them, which matters because the
  // handlers inside refer to alice's client and store. Output lines are dropped here.
  Server server_{[](std::string_view) -> Status { return Ok(); }};
  std::vector<Staged> staged_;
};

TEST_F(ContactHandlersTest, FailuresAndTheirCodes) {
  Pin(User(1), "bob", Key(1), Key(2));
  const std::string bob = HexEncode(User(1));
  const std::string stranger = HexEncode(User(9));
  // One more tag than the limit of 20. The tags "t0" to "t20" all differ, so removing duplicates
  // cannot bring the list down to a length that is accepted.
  std::vector<std::string> many(21);
  for (size_t i = 0; i < many.size(); ++i) many[i] = "t" + std::to_string(i);
  // The wanted error text is taken from the card parser itself, so this case checks that the
  // handler passes it on as a bad request, not how it is worded.
  const std::string v2 = "norvalet-user:2:" + bob;
  struct Case {
    std::string method;
    std::optional<Json> params;
    RpcError want;
  };
  // The two malformed ids fail for different reasons: bob.substr(1) has 31 digits, while "g" in
  // front of it gives 32 characters of which one is not hex. An unknown contact is "not found" for
  // the reading methods, but setNote and setStarred answer the same text as an internal error, and
  // clients that look at the code will see that difference.
  const std::vector<Case> cases = {
      {"contact.get", std::nullopt, BadRequest("缺少参数")},
      {"contact.get", Json{{"userId", bob.substr(1)}}, BadRequest("userId 必须是 32 位十六进制")},
      {"contact.setNote", Json{{"userId", "g" + bob.substr(1)}, {"note", "x"}},
       BadRequest("userId 必须是 32 位十六进制")},
      {"contact.get", Json{{"userId", stranger}}, NotFound("联系人不存在")},
      {"contact.preferences", Json{{"userId", stranger}}, NotFound("联系人不存在")},
      {"contact.safetyNumber", Json{{"userId", stranger}}, NotFound("联系人不存在")},
      {"contact.setNote", Json{{"userId", stranger}, {"note", "x"}}, Internal("联系人不存在")},
      {"contact.setStarred", Json{{"userId", stranger}, {"starred", true}},
       Internal("联系人不存在")},
      {"contact.setDetails", Json{{"userId", bob}, {"tags", many}},
       Internal("最多可设置 20 个标签")},
      {"contact.setDetails", Json{{"userId", bob}, {"tags", {std::string(33, 'x')}}},
       Internal("每个标签最多 32 个字符")},
      {"contact.setDetails", Json{{"userId", bob}, {"tags", "a,b"}},
       BadRequest("参数解析失败: tags 应为数组，实际为字符串")},
      {"contact.card", Json{{"card", "hello"}}, BadRequest("e2ee: 不是 Norvalet 的个人名片码")},
      {"contact.card", Json{{"card", v2}}, BadRequest(e2ee::ParseContactCard(v2).error().Text())},
      {"contact.card", Json::object(), BadRequest("userId 必须是 32 位十六进制")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + (c.params ? c.params->dump() : "(none)"));
    EXPECT_EQ(Err(c.method, c.params), c.want);
  }
  // The refused tag lists stored nothing.
  EXPECT_EQ(Get("contact.preferences", Json{{"userId", bob}})["tags"], Json::array());
}

TEST_F(ContactHandlersTest, ListReadAndChange) {
  // A second account with its own server shows the answer for no contacts at all: an empty array,
  // not null and not a missing key.
  auto carol = env_.NewAccount("carol");
  Server empty([](std::string_view) -> Status { return Ok(); });
  HostDeps carol_deps{*carol->client, *carol->store, carol->dir, ""};
  RegisterContactHandlers(empty, carol_deps);
  EXPECT_EQ(empty.CallSync(TestContext(), "contact.list", Params()).value(), R"({"contacts":[]})");

  // zed is pinned before bob, yet the list below has bob first, so the order does not follow the
  // order of pinning. Either name or user id would explain it, as both sort the same way here.
  Pin(User(2), "zed", Key(3), Key(4));
  Pin(User(1), "bob", Key(1), Key(2));
  // Requests use upper-case hex from here on; the answers are still expected in lower case.
  const std::string bob = Upper(HexEncode(User(1)));

  // Without a preference row: not starred, no tags key, and an empty list in preferences.
  EXPECT_EQ(Text("contact.list"),
            R"({"contacts":[{"userId":")" + HexEncode(User(1)) +
                R"(","username":"bob","starred":false,"verified":false,"identityChanged":false,)"
                R"("pinnedAt":1234},{"userId":")" +
                HexEncode(User(2)) +
                R"(","username":"zed","starred":false,"verified":false,"identityChanged":false,)"
                R"("pinnedAt":1234}]})");
  EXPECT_EQ(Text("contact.preferences", Json{{"userId", bob}}),
            R"({"userId":")" + HexEncode(User(1)) + R"(","starred":false,"tags":[]})");

  EXPECT_EQ(Get("contact.setNote", Json{{"userId", bob}, {"note", "老同学"}}), OkAnswer());
  EXPECT_EQ(Get("contact.setStarred", Json{{"userId", bob}, {"starred", true}}), OkAnswer());
  // The tags are trimmed, the empty one is dropped and the second "a" goes as a duplicate, which
  // leaves "a" and "b" in the order first seen. The note loses its outer spaces too.
  EXPECT_EQ(Get("contact.setDetails",
                Json{{"userId", bob}, {"note", " 同事 "}, {"tags", {" a ", "", "b", "a"}}}),
            OkAnswer());
  Json got = Contact(User(1));
  EXPECT_EQ(got["note"], "同事");
  EXPECT_EQ(got["starred"], true);
  EXPECT_EQ(got["tags"], (Json{"a", "b"}));

  EXPECT_EQ(Get("contact.setNote", Json{{"userId", bob}, {"note", ""}}), OkAnswer());
  // A cleared note is left out of the answer; it does not come back as an empty string.
  EXPECT_FALSE(Contact(User(1)).contains("note"));

  // A changed identity shows until verified or acknowledged.
  Pin(User(1), "bob", Key(5), Key(6));
  Pin(User(2), "zed", Key(7), Key(8));
  EXPECT_EQ(Contact(User(1))["identityChanged"], true);
  // Verifying sets verified and also takes back the identity warning. Acknowledging, tried on zed
  // below, takes back the warning and leaves verified false.
  EXPECT_EQ(Get("contact.markVerified", Json{{"userId", bob}}), OkAnswer());
  got = Contact(User(1));
  EXPECT_EQ(got["verified"], true);
  EXPECT_EQ(got["identityChanged"], false);
  EXPECT_EQ(Get("contact.ackIdentityChange", Json{{"userId", HexEncode(User(2))}}), OkAnswer());
  got = Contact(User(2));
  EXPECT_EQ(got["verified"], false);
  EXPECT_EQ(got["identityChanged"], false);
  // Neither needs a contact.
  EXPECT_EQ(Get("contact.markVerified", Json{{"userId", HexEncode(User(9))}}), OkAnswer());
  EXPECT_EQ(Get("contact.ackIdentityChange", Json{{"userId", HexEncode(User(9))}}), OkAnswer());
}

TEST_F(ContactHandlersTest, SafetyNumber) {
  Pin(User(1), "bob", Key(1), Key(2));
  const std::string got = Text("contact.safetyNumber", Json{{"userId", HexEncode(User(1))}});
  // The same fill bytes that Pin was given, now as fixed-size keys, so the expected fingerprint is
  // computed apart from the handler.
  Key32 sig{}, dh{};
  sig.fill(1);
  dh.fill(2);
  EXPECT_EQ(got, R"({"peerFingerprint":")" + e2ee::Fingerprint(sig, dh, User(1)) +
                     R"(","verified":false,"identityChanged":false})");
  EXPECT_EQ(Json::parse(got)["peerFingerprint"].get<std::string>().size(), 30u);

  // A damaged pinned key is refused, not padded or cut into some other number.
  for (size_t size : {31, 33}) {
    SCOPED_TRACE(size);
    // The store accepts a pin with a 31 or 33 byte key, so the length has to be checked when the
    // safety number is made.
    Pin(User(1), "bob", Key(1, size), Key(2));
    const RpcError err = Err("contact.safetyNumber", Json{{"userId", HexEncode(User(1))}});
    EXPECT_EQ(err.code, "internal");
    EXPECT_NE(err.msg.find("联系人身份公钥长度异常"), std::string::npos) << err.msg;
  }

  // Kept for the end, because once the account is deleted the handler answers no_identity for any
  // safety number asked here.
  ASSERT_TRUE(alice_->store->account().DeleteAccount(TestContext()));
  EXPECT_EQ(Err("contact.safetyNumber", Json{{"userId", HexEncode(User(1))}}),
            (RpcError{"no_identity", "本机尚未注册"}));
}

TEST_F(ContactHandlersTest, CardBothWays) {
  // This user is never pinned: turning an id into a card and back needs no contact.
  const ID16 user = User(7);
  Json card = Get("contact.card", Json{{"userId", Upper(HexEncode(user))}});
  EXPECT_EQ(card.dump(), R"({"card":"norvalet-user:1:)" + HexEncode(user) + R"("})");
  const std::string text = card["card"];
  EXPECT_EQ(Get("contact.card", Json{{"card", "  " + text + "\n"}}).dump(),
            R"({"userId":")" + HexEncode(user) + R"("})");
  // With both, the card decides and the id is not looked at.
  EXPECT_EQ(Get("contact.card", Json{{"card", text}, {"userId", "junk"}}).dump(),
            R"({"userId":")" + HexEncode(user) + R"("})");
}

TEST_F(ContactHandlersTest, SyncWrappersStageWhatChanged) {
  Pin(User(1), "bob", Key(1), Key(2));
  WrapForSync();
  const std::string bob = Upper(HexEncode(User(1)));

  // Clearing a note that was never set still succeeds and is still staged, as an empty string and
  // not as an unset field.
  EXPECT_EQ(Get("contact.setNote", Json{{"userId", bob}, {"note", ""}}), OkAnswer());
  EXPECT_EQ(Get("contact.setDetails",
                Json{{"userId", bob}, {"note", " 同事 "}, {"tags", {" a ", "", "b", "a"}}}),
            OkAnswer());
  EXPECT_EQ(Get("contact.setStarred", Json{{"userId", bob}, {"starred", true}}), OkAnswer());
  EXPECT_EQ(Get("contact.markVerified", Json{{"userId", bob}}), OkAnswer());
  ASSERT_EQ(staged_.size(), 4u);
  for (const Staged& s : staged_) {
    EXPECT_EQ(s.domain, store::SyncDomain::kContact);
    EXPECT_EQ(s.item, User(1));
  }
  // Fields left unset here must be unset in the staged change as well, so the comparisons also
  // prove that a wrapper adds no field it was not asked to change.
  store::SyncPayload note, details, star, verified;
  note.note = "";
  details.note = "同事";
  details.tags = std::vector<std::string>{"a", "b"};
  star.starred = true;
  // markVerified stages what it stored.
  auto stored = alice_->store->contacts().Contact(TestContext(), User(1));
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  verified.verified = true;
  verified.verified_at = (*stored)->verified_at;
  // The test cannot know the time of verification, so it takes the stored one and first makes sure
  // there is one; two unset times would compare equal.
  ASSERT_TRUE(verified.verified_at.has_value());
  EXPECT_EQ(staged_[0].change, note);
  EXPECT_EQ(staged_[1].change, details);
  EXPECT_EQ(staged_[2].change, star);
  EXPECT_EQ(staged_[3].change, verified);

  // The plain handler's failure stages nothing; a mark on a stranger is not found here.
  EXPECT_EQ(Err("contact.setDetails", Json{{"userId", bob}, {"tags", {std::string(40, 'x')}}}),
            Internal("每个标签最多 32 个字符"));
  // Without the wrapper this same call answers OK, as ListReadAndChange shows.
  EXPECT_EQ(Err("contact.markVerified", Json{{"userId", HexEncode(User(9))}}),
            NotFound("联系人不存在"));
  EXPECT_EQ(staged_.size(), 4u);
}

TEST_F(ContactHandlersTest, AcknowledgedIdentityChangeIsAnnounced) {
  Pin(User(1), "bob", Key(1), Key(2));
  WrapForSync();
  // The predicate below accepts any change, so one left over from the setup would be taken for the
  // announcement.
  alice_->DrainChanges();
  EXPECT_EQ(Get("contact.ackIdentityChange", Json{{"userId", HexEncode(User(1))}}), OkAnswer());
  auto change = alice_->AwaitChange([](const session::TableChange&) { return true; },
                                    std::chrono::seconds(1));
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->table, "contact");
  EXPECT_EQ(change->scope, "");
  // An acknowledgement is announced on this device but not staged for the others.
  EXPECT_TRUE(staged_.empty());

  alice_->DrainChanges();
  EXPECT_EQ(Err("contact.ackIdentityChange", Json{{"userId", "bad"}}),
            BadRequest("userId 必须是 32 位十六进制"));
  // The announcement must depend on success, so a refused id leaves the queue empty.
  EXPECT_TRUE(alice_->DrainChanges().empty());
}

}  // namespace
}  // namespace norvalet::rpc
