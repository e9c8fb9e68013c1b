/*
 * Drives MakeOp and Apply through whole chains with real Ed25519 keys. The fixture holds five
 * people, a key table and one State; Signed builds and signs an operation for a state, and Push
 * applies it to state_, so each success moves the epoch that later steps count on. Tests of
 * refusals start from a valid operation, edit it, sign it again and compare the error kind, the
 * full text and the untouched state. Signing after the edit matters, since otherwise the signature
 * check would hide the rules that come after it.
 */
#include "core/e2ee/group_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/base/test_bytes.h"
#include "core/crypto/crypto.h"

namespace norvalet::e2ee {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// A whole number of milliseconds, so MakeOp stores it unchanged, and a fixed time keeps the signed
// bytes the same on each run.
const system_clock::time_point kNow{milliseconds(1'800'000'000'000)};

using testbytes::Filled;

const ID16 kConv = Filled(0xc0);

struct Member {
  ID16 id;
  crypto::Ed25519KeyPair key;
};

// The same n feeds both the id and the key seed, so different values of n give different people
// and each run gives the same ones.
Member MakeMember(uint8_t n) { return {Filled(n), crypto::Ed25519FromSeed(Bytes(32, n)).value()}; }

// Joins the ids with no count or separator, which is the form UserIDsFromPayload splits again. Two
// ids make 32 bytes; an empty list makes an empty payload.
Bytes Users(std::initializer_list<ID16> ids) {
  Bytes out;
  for (const ID16& id : ids) Append(out, id);
  return out;
}

// SHA-256 gives 32 bytes, exactly the length Apply demands for kSetName.
Bytes NameHash(std::string_view name) {
  auto h = crypto::Sha256(AsBytes(name));
  return Bytes(h.begin(), h.end());
}

::testing::AssertionResult Applied(const Status& st) {
  // Carries the error text into the test output, so a refused operation says which rule it broke.
  if (st) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << st.error().Text();
}

// Null means either success or an error without a ChainError, such as a failed lookup. The tests
// keep the Status in a local while they read through the pointer.
const ChainError* ChainErrorOf(const Status& st) {
  return st ? nullptr : st.error().Detail<ChainError>();
}

// Compares field by field, so a failure names the field that moved. A field added to State needs a
// line here, or a refused operation could change it unnoticed.
void ExpectSameState(const State& got, const State& want) {
  EXPECT_EQ(got.conv_id, want.conv_id);
  EXPECT_EQ(got.epoch, want.epoch);
  EXPECT_EQ(got.head_hash, want.head_hash);
  EXPECT_EQ(got.creator, want.creator);
  EXPECT_EQ(got.members, want.members);
  EXPECT_EQ(got.admins, want.admins);
  EXPECT_EQ(got.joined_epoch, want.joined_epoch);
  EXPECT_EQ(got.name_hash, want.name_hash);
  EXPECT_EQ(got.avatar_hash, want.avatar_hash);
}

// Carries no ChainError detail, which is how the tests tell it from a broken chain rule.
inline const ErrorKind kErrLookupFailed{"test: 查找身份公钥失败"};

// GoogleTest builds a new fixture for each TEST_F, so each test starts with an empty group and the
// same people.
class GroupChainTest : public ::testing::Test {
 protected:
  GroupChainTest() {
    // dave's key is known although he is not in the group; eve is unknown to everyone.
    for (const Member* m : {&alice_, &bob_, &carol_, &dave_}) keys_[m->id] = m->key.pub;
    // Must be set before the first operation: Apply compares conv_id with it and does not fill it
    // in, not even on a create.
    state_.conv_id = kConv;
  }

  // The returned function holds this fixture's pointer and reads keys_ when called, so it must not
  // outlive the test.
  ActorKeyLookup Lookup() const {
    return [this](const ID16& user) -> Result<std::optional<Key32>> {
      auto it = keys_.find(user);
      // An unknown user is a successful lookup with an empty answer. Apply turns that into
      // kUnknownActor, whereas a failed Result would be passed on as it is.
      if (it == keys_.end()) return std::optional<Key32>();
      return std::optional<Key32>(it->second);
    };
  }

  // Takes epoch and prev_hash from the given state but does not apply anything, so a test can
  // still edit the result. After an edit to a signed field it has to be signed again.
  static GroupOp Signed(const State& on, const Member& actor, GroupOpType type, ByteView payload) {
    GroupOp op = MakeOp(on, actor.id, type, payload, kNow).value();
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(op.Sign(actor.key.priv).has_value());
    return op;
  }

  // Since the operation is built from state_ itself, its version, conversation, epoch and link fit
  // unless the group is frozen. What can still fail is the actor's key, their rights or the
  // payload.
  Status Push(const Member& actor, GroupOpType type, const Bytes& payload = {}) {
    return Apply(state_, Lookup(), Signed(state_, actor, type, payload));
  }

  // alice creates the group with bob; bob adds carol. The next operation is epoch 2.
  void BuildBase() {
    // A fatal failure here ends only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kCreate, Users({bob_.id}))));
    ASSERT_TRUE(Applied(Push(bob_, GroupOpType::kAddMembers, Users({carol_.id}))));
  }

  Member alice_ = MakeMember(0xa1);
  Member bob_ = MakeMember(0xb2);
  Member carol_ = MakeMember(0xc3);
  Member dave_ = MakeMember(0xd4);
  Member eve_ = MakeMember(0xe5);
  std::map<ID16, Key32> keys_;
  State state_;
};

// Covers no operation yet, the first epoch, the last but one and the last. An empty state and a
// finished one both give 0 as the next epoch, and only IsFrozen tells them apart.
TEST(GroupStateTest, NextEpochAndFrozen) {
  struct Case {
    std::optional<uint32_t> epoch;
    uint32_t next;
    bool frozen;
  };
  const Case cases[] = {
      {std::nullopt, 0, false},
      {0, 1, false},
      {UINT32_MAX - 1, UINT32_MAX, false},
      {UINT32_MAX, 0, true},
  };
  for (const Case& c : cases) {
    const State s{.epoch = c.epoch};
    EXPECT_EQ(s.NextEpoch(), c.next) << c.next;
    EXPECT_EQ(s.IsFrozen(), c.frozen) << c.next;
  }
}

TEST(GroupStateTest, MakeOpBuildsUnsignedOperationForNextEpoch) {
  State s;
  s.conv_id = kConv;
  s.epoch = 6;
  s.head_hash.fill(0x5a);
  const Bytes payload = Users({Filled(1), Filled(2)});
  // Sub-millisecond parts of the time are dropped.
  const auto now = kNow + std::chrono::microseconds(1'999);

  auto op = MakeOp(s, Filled(0xa1), GroupOpType::kAddMembers, payload, now);
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(op->op_version, 1);
  EXPECT_EQ(op->conv_id, kConv);
  EXPECT_EQ(op->epoch, 7u);
  EXPECT_EQ(op->prev_hash, s.head_hash);
  EXPECT_EQ(op->actor_user_id, Filled(0xa1));
  // 1,999 microseconds are 1.999 ms. Dropping the fraction adds 1 to kNow, where rounding to the
  // nearest would add 2.
  EXPECT_EQ(op->at, 1'800'000'000'001);
  EXPECT_EQ(op->op_type, GroupOpType::kAddMembers);
  EXPECT_EQ(op->payload, payload);
  EXPECT_TRUE(IsZero(op->sig));

  // With no epoch and a zero head hash, the operation comes out as epoch 0 with a zero prev_hash,
  // which is what Apply expects of a first operation.
  State fresh;
  auto first = MakeOp(fresh, Filled(0xa1), GroupOpType::kCreate, {}, kNow);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->epoch, 0u);
  EXPECT_TRUE(IsZero(first->prev_hash));
  EXPECT_TRUE(first->payload.empty());

  // 65536 is a multiple of 16, so this would split evenly into 4096 ids; it is the length alone
  // that is refused.
  auto too_large =
      MakeOp(s, Filled(0xa1), GroupOpType::kAddMembers, Bytes(kGroupOpMaxPayload + 1, 0), kNow);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_TRUE(too_large.error().Is(kErrGroupOpPayloadTooLarge));
}

// One chain runs through the whole test, and each step depends on the membership and rights left
// by those before it. Inserting a step shifts the epochs that the later checks name.
TEST_F(GroupChainTest, EveryOperationTypeChangesTheStateAsDefined) {
  // A duplicate in the create list counts once.
  ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kCreate, Users({bob_.id, carol_.id, bob_.id}))));
  EXPECT_EQ(state_.creator, alice_.id);
  EXPECT_EQ(state_.members, (std::set<ID16>{alice_.id, bob_.id, carol_.id}));
  EXPECT_EQ(state_.admins, std::set<ID16>{alice_.id});
  EXPECT_EQ(state_.joined_epoch,
            (std::map<ID16, uint32_t>{{alice_.id, 0}, {bob_.id, 0}, {carol_.id, 0}}));
  // A create sets neither hash; they stay empty until kSetName and kSetAvatar come.
  EXPECT_TRUE(state_.name_hash.empty());
  EXPECT_TRUE(state_.avatar_hash.empty());

  // Epoch 1: a plain member adds; someone already in the group keeps the epoch they joined at.
  ASSERT_TRUE(Applied(Push(bob_, GroupOpType::kAddMembers, Users({dave_.id, bob_.id}))));
  EXPECT_EQ(state_.members.size(), 4u);
  EXPECT_EQ(state_.joined_epoch.at(dave_.id), 1u);
  EXPECT_EQ(state_.joined_epoch.at(bob_.id), 0u);

  // Epoch 2: granting to a non-member does nothing for them.
  ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kGrantAdmin, Users({bob_.id, eve_.id}))));
  // eve is skipped without failing the operation, so bob, listed beside her, still gets the right.
  EXPECT_EQ(state_.admins, (std::set<ID16>{alice_.id, bob_.id}));
  EXPECT_FALSE(state_.members.contains(eve_.id));

  // Epoch 3: the new admin hands the right on, epoch 4: and gives up another's.
  ASSERT_TRUE(Applied(Push(bob_, GroupOpType::kGrantAdmin, Users({dave_.id}))));
  ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kRevokeAdmin, Users({bob_.id, eve_.id}))));
  // Revoking from eve, who never had the right, is accepted and changes nothing. bob loses only
  // the right: he is still a member at epoch 7.
  EXPECT_EQ(state_.admins, (std::set<ID16>{alice_.id, dave_.id}));

  // Epoch 5 and 6: name by a plain member, avatar by an admin.
  ASSERT_TRUE(Applied(Push(carol_, GroupOpType::kSetName, NameHash("周末爬山"))));
  EXPECT_EQ(state_.name_hash, NameHash("周末爬山"));
  // Apply checks only the length of an avatar hash, so 32 equal bytes will do.
  const Bytes avatar(32, 0x7e);
  ASSERT_TRUE(Applied(Push(dave_, GroupOpType::kSetAvatar, avatar)));
  EXPECT_EQ(state_.avatar_hash, avatar);

  // Epoch 7: removing an admin takes the right too; unknown users are ignored.
  ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kRemoveMembers, Users({dave_.id, eve_.id}))));
  EXPECT_EQ(state_.members, (std::set<ID16>{alice_.id, bob_.id, carol_.id}));
  // Had dave stayed in admins after his removal, he would be an admin again on returning at epoch
  // 9.
  EXPECT_EQ(state_.admins, std::set<ID16>{alice_.id});
  EXPECT_FALSE(state_.joined_epoch.contains(dave_.id));

  // Epoch 8: leaving ignores whatever the payload holds.
  ASSERT_TRUE(Applied(Push(carol_, GroupOpType::kLeave, Bytes{1, 2, 3})));
  // Three bytes are no multiple of 16, so the same payload would be refused in an operation that
  // carries a user list.
  EXPECT_EQ(state_.members, (std::set<ID16>{alice_.id, bob_.id}));
  EXPECT_FALSE(state_.joined_epoch.contains(carol_.id));

  // Epoch 9: a member removed earlier comes back with a fresh joined epoch.
  ASSERT_TRUE(Applied(Push(bob_, GroupOpType::kAddMembers, Users({dave_.id}))));
  // The removal erased his old entry of 1, so the second joining counts as new.
  EXPECT_EQ(state_.joined_epoch.at(dave_.id), 9u);
  EXPECT_FALSE(state_.admins.contains(dave_.id));
  EXPECT_EQ(state_.epoch, 9u);
  EXPECT_EQ(state_.creator, alice_.id);
}

// kCreate is the one user-list operation that may be empty, because the actor is added in any
// case. The other four are refused with an empty list.
TEST_F(GroupChainTest, CreateWithEmptyListIsAGroupOfOne) {
  ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kCreate)));
  EXPECT_EQ(state_.members, std::set<ID16>{alice_.id});
  EXPECT_EQ(state_.admins, std::set<ID16>{alice_.id});
  EXPECT_EQ(state_.epoch, 0u);
}

TEST_F(GroupChainTest, EachOperationLinksToTheHashOfThePrevious) {
  std::vector<GroupOp> chain;
  // Each operation is signed against the head as it stands and kept before it is applied, so chain
  // holds exactly the sequence that built state_.
  auto extend = [&](const Member& m, GroupOpType t, const Bytes& payload) {
    chain.push_back(Signed(state_, m, t, payload));
    ASSERT_TRUE(Applied(Apply(state_, Lookup(), chain.back())));
    EXPECT_EQ(state_.head_hash, chain.back().Hash().value());
  };
  ASSERT_NO_FATAL_FAILURE(extend(alice_, GroupOpType::kCreate, Users({bob_.id})));
  ASSERT_NO_FATAL_FAILURE(extend(bob_, GroupOpType::kAddMembers, Users({carol_.id})));
  ASSERT_NO_FATAL_FAILURE(extend(alice_, GroupOpType::kSetName, NameHash("a")));
  EXPECT_TRUE(IsZero(chain[0].prev_hash));
  EXPECT_EQ(chain[1].prev_hash, chain[0].Hash().value());
  EXPECT_EQ(chain[2].prev_hash, chain[1].Hash().value());

  // Starts from a State that knows nothing but the conversation, as a reader of a stored chain
  // would, and stops at the first refusal.
  auto replay = [&](const std::vector<GroupOp>& ops) {
    State s;
    s.conv_id = kConv;
    for (const GroupOp& op : ops) {
      Status st = Apply(s, Lookup(), op);
      if (!st) return st;
    }
    return Ok();
  };
  // The unchanged chain must pass first, which ties the failures below to the edits.
  ASSERT_TRUE(Applied(replay(chain)));

  // bob rewrites his own addition and signs it again: it verifies, but the chain no longer
  // joins onto what follows.
  std::vector<GroupOp> rewritten = chain;
  // Epoch and prev_hash are kept, so the rewritten operation itself is accepted and dave joins in
  // the replay. Its hash differs, though, so the refusal comes one step later, at epoch 2.
  rewritten[1].payload = Users({dave_.id});
  ASSERT_TRUE(rewritten[1].Sign(bob_.key.priv).has_value());
  Status st = replay(rewritten);
  ASSERT_NE(ChainErrorOf(st), nullptr);
  EXPECT_EQ(ChainErrorOf(st)->kind, ChainErrorKind::kPrevHashMismatch);
  EXPECT_EQ(st.error().Text(), "第 2 条操作接不上前一条——链被改动过");

  // A flipped signature byte fails at the operation that carries it.
  std::vector<GroupOp> bad_sig = chain;
  // The operations before it are intact, so its link still fits and the signature is the first
  // thing that can fail.
  bad_sig[2].sig[10] ^= 0x01;
  st = replay(bad_sig);
  ASSERT_NE(ChainErrorOf(st), nullptr);
  EXPECT_EQ(ChainErrorOf(st)->kind, ChainErrorKind::kBadSignature);
  EXPECT_EQ(st.error().Text(), "第 2 条操作签名无效");
}

// Apply stops at the first broken rule, in a fixed order. Each row breaks one rule, or two to
// show which one is reported.
TEST_F(GroupChainTest, ApplyReportsTheFirstBrokenRuleAndLeavesStateAlone) {
  ASSERT_NO_FATAL_FAILURE(BuildBase());
  const State base = state_;
  const std::string hex_bob = HexEncode(bob_.id);
  const std::string hex_dave = HexEncode(dave_.id);
  const std::string hex_eve = HexEncode(eve_.id);

  // Actor and signer are kept apart so that a row can have bob's operation signed with someone
  // else's key. The two flags act after the edit: one spoils the finished signature, the other
  // replaces the lookup.
  struct Attempt {
    GroupOp op;
    const Member* signer;
    bool corrupt_sig = false;
    bool lookup_fails = false;
  };
  struct Case {
    const char* name;
    std::function<void(Attempt&)> edit;
    std::optional<ChainErrorKind> want_kind;  // nullopt: the lookup's own error
    std::string want_text;
  };
  auto wrong_conv = [](Attempt& a) { a.op.conv_id[0] ^= 1; };
  auto future_epoch = [](Attempt& a) { a.op.epoch = 3; };
  auto wrong_prev = [](Attempt& a) { a.op.prev_hash[31] ^= 1; };
  // The signer changes along with the actor. eve's signature is therefore genuine, and the missing
  // key is the sole reason for refusal.
  auto by_eve = [&](Attempt& a) {
    a.op.actor_user_id = eve_.id;
    a.signer = &eve_;
  };
  // dave has a known key and signs for himself, so the operation passes the signature check and
  // gets as far as the membership rule.
  auto by_dave = [&](Attempt& a) {
    a.op.actor_user_id = dave_.id;
    a.signer = &dave_;
  };
  // Captures type and payload by value, since the returned function is called only after this
  // lambda's arguments are gone.
  auto type = [](GroupOpType t, Bytes payload) {
    return [t, payload](Attempt& a) {
      a.op.op_type = t;
      a.op.payload = payload;
    };
  };
  // Runs x and then y on the same attempt, so y wins if both set the same field. The pairs below
  // touch different fields.
  auto both = [](std::function<void(Attempt&)> x, std::function<void(Attempt&)> y) {
    return [x, y](Attempt& a) {
      x(a);
      y(a);
    };
  };
  const Bytes short_hash(31, 0);
  const Bytes ragged(17, 0);

  // Each row edits an operation that would be accepted: bob setting the name at epoch 2. Texts
  // that name an operation use the epoch it carries, so the row with a foreign conversation and a
  // future epoch says 3 and not 2.
  const Case cases[] = {
      // One rule broken.
      {"version", [](Attempt& a) { a.op.op_version = 2; }, ChainErrorKind::kUnsupportedVersion,
       "不支持的操作版本 2"},
      {"conversation", wrong_conv, ChainErrorKind::kOtherConversation, "第 2 条属于别的群"},
      {"epoch ahead", future_epoch, ChainErrorKind::kEpochOutOfSequence,
       "版本号不连续：期望 2，实为 3"},
      {"epoch behind", [](Attempt& a) { a.op.epoch = 1; }, ChainErrorKind::kEpochOutOfSequence,
       "版本号不连续：期望 2，实为 1"},
      {"prev hash", wrong_prev, ChainErrorKind::kPrevHashMismatch,
       "第 2 条操作接不上前一条——链被改动过"},
      {"unknown actor", by_eve, ChainErrorKind::kUnknownActor,
       "不认识操作者 " + hex_eve + "，无法验签"},
      {"lookup fails", [](Attempt& a) { a.lookup_fails = true; }, std::nullopt,
       "test: 查找身份公钥失败"},
      {"signature", [](Attempt& a) { a.corrupt_sig = true; }, ChainErrorKind::kBadSignature,
       "第 2 条操作签名无效"},
      {"signed by another key", [&](Attempt& a) { a.signer = &carol_; },
       ChainErrorKind::kBadSignature, "第 2 条操作签名无效"},
      {"not a member", by_dave, ChainErrorKind::kActorNotMember,
       "第 2 条操作的发起者 " + hex_dave + " 当时不在群里"},
      {"not an admin", type(GroupOpType::kRemoveMembers, Users({carol_.id})),
       ChainErrorKind::kNotPermitted, "第 2 条：" + hex_bob + " 无权执行操作 3"},
      {"create after epoch 0", type(GroupOpType::kCreate, {}), ChainErrorKind::kNotPermitted,
       "第 2 条：" + hex_bob + " 无权执行操作 1"},
      {"unknown type", type(static_cast<GroupOpType>(9), {}), ChainErrorKind::kNotPermitted,
       "第 2 条：" + hex_bob + " 无权执行操作 9"},
      {"payload", type(GroupOpType::kSetName, short_hash), ChainErrorKind::kBadPayload,
       "第 2 条载荷异常：应为 32 字节哈希，实为 31"},
      // Two rules broken: the earlier one in the order wins.
      {"version and conversation", both([](Attempt& a) { a.op.op_version = 0; }, wrong_conv),
       ChainErrorKind::kUnsupportedVersion, "不支持的操作版本 0"},
      {"conversation and epoch", both(wrong_conv, future_epoch), ChainErrorKind::kOtherConversation,
       "第 3 条属于别的群"},
      {"epoch and prev hash", both(future_epoch, wrong_prev), ChainErrorKind::kEpochOutOfSequence,
       "版本号不连续：期望 2，实为 3"},
      {"prev hash and unknown actor", both(wrong_prev, by_eve), ChainErrorKind::kPrevHashMismatch,
       "第 2 条操作接不上前一条——链被改动过"},
      {"prev hash and failing lookup", both(wrong_prev, [](Attempt& a) { a.lookup_fails = true; }),
       ChainErrorKind::kPrevHashMismatch, "第 2 条操作接不上前一条——链被改动过"},
      {"failing lookup and signature", [](Attempt& a) { a.lookup_fails = a.corrupt_sig = true; },
       std::nullopt, "test: 查找身份公钥失败"},
      {"unknown actor and signature", both(by_eve, [](Attempt& a) { a.corrupt_sig = true; }),
       ChainErrorKind::kUnknownActor, "不认识操作者 " + hex_eve + "，无法验签"},
      {"signature and not a member", both(by_dave, [](Attempt& a) { a.corrupt_sig = true; }),
       ChainErrorKind::kBadSignature, "第 2 条操作签名无效"},
      {"not a member and not an admin",
       both(by_dave, type(GroupOpType::kRevokeAdmin, Users({carol_.id}))),
       ChainErrorKind::kActorNotMember, "第 2 条操作的发起者 " + hex_dave + " 当时不在群里"},
      {"not an admin and payload", type(GroupOpType::kSetAvatar, short_hash),
       ChainErrorKind::kNotPermitted, "第 2 条：" + hex_bob + " 无权执行操作 7"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Since each row is refused, state_ does not move, and this yields the same valid starting
    // point each time.
    Attempt a{Signed(state_, bob_, GroupOpType::kSetName, NameHash("x")), &bob_};
    c.edit(a);
    // Without signing again, an edit to a signed field would end at kBadSignature, and the rows on
    // membership, rights and payload would never reach their rule.
    ASSERT_TRUE(a.op.Sign(a.signer->key.priv).has_value());
    // Has to follow the signing, which would overwrite the damage.
    if (a.corrupt_sig) a.op.sig[0] ^= 0x80;
    ActorKeyLookup lookup = Lookup();
    // Replaces the whole lookup, so it fails for a known actor like bob too.
    if (a.lookup_fails) {
      lookup = [](const ID16&) -> Result<std::optional<Key32>> { return Fail(kErrLookupFailed); };
    }

    Status st = Apply(state_, lookup, a.op);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.want_text);
    const ChainError* ce = ChainErrorOf(st);
    if (c.want_kind) {
      ASSERT_NE(ce, nullptr);
      EXPECT_EQ(ce->kind, *c.want_kind);
      EXPECT_EQ(ce->Error(), c.want_text);
    } else {
      // A lookup failure must come back as the caller's own error, with no ChainError attached, so
      // that it is not taken for a damaged chain.
      EXPECT_EQ(ce, nullptr);
      EXPECT_TRUE(st.error().Is(kErrLookupFailed));
    }
    // Checked in each row, so a rule that changes the state before refusing is caught at its own
    // row and does not disturb the next.
    ExpectSameState(state_, base);
  }

  // The untouched operation still applies afterwards.
  EXPECT_TRUE(Applied(Push(bob_, GroupOpType::kSetName, NameHash("x"))));
}

TEST_F(GroupChainTest, ChainErrorFieldsCarryWhatTheTextShows) {
  ASSERT_NO_FATAL_FAILURE(BuildBase());
  // bob is a plain member and carol is in the group, so the missing admin right is the only
  // obstacle. kGrantAdmin is number 4, which op shows below.
  GroupOp op = Signed(state_, bob_, GroupOpType::kGrantAdmin, Users({carol_.id}));
  Status st = Apply(state_, Lookup(), op);
  const ChainError* ce = ChainErrorOf(st);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->kind, ChainErrorKind::kNotPermitted);
  EXPECT_EQ(ce->epoch, 2u);
  EXPECT_EQ(ce->actor, bob_.id);
  EXPECT_EQ(ce->op, 4);

  // The empty list would be a bad payload as well, but the epoch is checked long before the
  // payload and is what gets reported.
  op = Signed(state_, bob_, GroupOpType::kAddMembers, {});
  op.epoch = 40;
  ASSERT_TRUE(op.Sign(bob_.key.priv).has_value());
  st = Apply(state_, Lookup(), op);
  ce = ChainErrorOf(st);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->kind, ChainErrorKind::kEpochOutOfSequence);
  EXPECT_EQ(ce->expected, 2u);
  EXPECT_EQ(ce->got, 40u);

  // Values outside 1 to 10 match no case and fall through to the general text. 0 is also the kind
  // of a default-made ChainError.
  for (uint8_t k : {0, 11, 255}) {
    EXPECT_EQ(ChainError{.kind = static_cast<ChainErrorKind>(k)}.Error(), "未知的群操作链错误");
  }
}

TEST_F(GroupChainTest, FirstOperationMustBeACreateAtEpochZero) {
  struct Case {
    const char* name;
    std::function<void(GroupOp&)> edit;
    ChainErrorKind want;
    std::string want_text;
  };
  // Each edit spoils a valid create by alice that lists bob. In the last row, resize lengthens his
  // 16 bytes to 17.
  const Case cases[] = {
      {"add at epoch 0", [](GroupOp& o) { o.op_type = GroupOpType::kAddMembers; },
       ChainErrorKind::kFirstNotCreate, "第一条操作不是「创建群」"},
      {"leave at epoch 0", [](GroupOp& o) { o.op_type = GroupOpType::kLeave; },
       ChainErrorKind::kFirstNotCreate, "第一条操作不是「创建群」"},
      {"epoch 1 first", [](GroupOp& o) { o.epoch = 1; }, ChainErrorKind::kEpochOutOfSequence,
       "版本号不连续：期望 0，实为 1"},
      {"non-zero prev hash", [](GroupOp& o) { o.prev_hash[0] = 1; },
       ChainErrorKind::kPrevHashMismatch, "第 0 条操作接不上前一条——链被改动过"},
      {"ragged user list", [](GroupOp& o) { o.payload.resize(17); }, ChainErrorKind::kBadPayload,
       "第 0 条载荷异常：长度 17 不是 16 的整数倍"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupOp op = Signed(state_, alice_, GroupOpType::kCreate, Users({bob_.id}));
    c.edit(op);
    ASSERT_TRUE(op.Sign(alice_.key.priv).has_value());
    Status st = Apply(state_, Lookup(), op);
    ASSERT_NE(ChainErrorOf(st), nullptr);
    EXPECT_EQ(ChainErrorOf(st)->kind, c.want);
    EXPECT_EQ(st.error().Text(), c.want_text);
    // The refused operation must not even set the epoch; otherwise the next row would no longer be
    // testing a first operation.
    ExpectSameState(state_, State{.conv_id = kConv});
  }

  // Nobody is a member before the create, so any known actor may found the group.
  ASSERT_TRUE(Applied(Push(dave_, GroupOpType::kCreate)));
  // dave is the founder here although alice's attempts came before: a refused create leaves no
  // claim behind.
  EXPECT_EQ(state_.creator, dave_.id);
}

TEST_F(GroupChainTest, CreateAtALaterEpochIsRefused) {
  ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kCreate, Users({bob_.id}))));
  // These take epochs 1 to 4, so the create that follows is epoch 5, as its text says.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kSetName, NameHash(std::to_string(i)))));
  }
  // alice is creator and admin, so it is the type and not her rights that gets refused.
  Status st = Push(alice_, GroupOpType::kCreate, Users({carol_.id}));
  ASSERT_NE(ChainErrorOf(st), nullptr);
  EXPECT_EQ(ChainErrorOf(st)->kind, ChainErrorKind::kNotPermitted);
  EXPECT_EQ(st.error().Text(), "第 5 条：" + HexEncode(alice_.id) + " 无权执行操作 1");
}

// Tries each later operation twice from the same state: as bob, who is a plain member, and as
// alice, who is an admin.
TEST_F(GroupChainTest, RightsOfMembersAndAdmins) {
  ASSERT_NO_FATAL_FAILURE(BuildBase());
  const State base = state_;
  struct Case {
    GroupOpType type;
    Bytes payload;
    bool member_may;
  };
  // Removal and revocation aim at carol, because naming the creator would be refused to an admin
  // as well. That carol is no admin does not matter: revoking from her is accepted and has no
  // effect.
  const Case cases[] = {
      {GroupOpType::kAddMembers, Users({dave_.id}), true},
      {GroupOpType::kRemoveMembers, Users({carol_.id}), false},
      {GroupOpType::kGrantAdmin, Users({carol_.id}), false},
      {GroupOpType::kRevokeAdmin, Users({carol_.id}), false},
      {GroupOpType::kSetName, NameHash("n"), true},
      {GroupOpType::kSetAvatar, Bytes(32, 1), false},
      {GroupOpType::kLeave, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // An accepted operation moves the epoch and may change who belongs, so both attempts in a row
    // need the reset.
    state_ = base;
    Status st = Push(bob_, c.type, c.payload);
    if (c.member_may) {
      EXPECT_TRUE(Applied(st));
    } else {
      ASSERT_NE(ChainErrorOf(st), nullptr);
      EXPECT_EQ(ChainErrorOf(st)->kind, ChainErrorKind::kNotPermitted);
      EXPECT_EQ(ChainErrorOf(st)->op, static_cast<uint8_t>(c.type));
    }
    state_ = base;
    // The same payload must pass for an admin, which shows that bob's refusal was about rights and
    // not about the payload. This includes alice leaving her own group.
    EXPECT_TRUE(Applied(Push(alice_, c.type, c.payload))) << "admin";
  }
}

TEST_F(GroupChainTest, PayloadRules) {
  ASSERT_NO_FATAL_FAILURE(BuildBase());
  const State base = state_;
  struct Case {
    GroupOpType type;
    Bytes payload;
    std::string want_reason;
  };
  // alice has the rights for all these types, so the payload is the first thing wrong. 33 is two
  // ids and one byte over. 64 would divide into four ids, but an avatar must be exactly 32 bytes.
  const Case cases[] = {
      {GroupOpType::kAddMembers, {}, "成员列表为空"},
      {GroupOpType::kRemoveMembers, {}, "成员列表为空"},
      {GroupOpType::kGrantAdmin, {}, "成员列表为空"},
      {GroupOpType::kRevokeAdmin, {}, "成员列表为空"},
      {GroupOpType::kAddMembers, Bytes(15, 1), "长度 15 不是 16 的整数倍"},
      {GroupOpType::kRemoveMembers, Bytes(33, 1), "长度 33 不是 16 的整数倍"},
      {GroupOpType::kSetName, {}, "应为 32 字节哈希，实为 0"},
      {GroupOpType::kSetName, Bytes(31, 1), "应为 32 字节哈希，实为 31"},
      {GroupOpType::kSetName, Bytes(33, 1), "应为 32 字节哈希，实为 33"},
      {GroupOpType::kSetAvatar, Bytes(64, 1), "应为 32 字节哈希，实为 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_reason);
    Status st = Push(alice_, c.type, c.payload);
    const ChainError* ce = ChainErrorOf(st);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->kind, ChainErrorKind::kBadPayload);
    EXPECT_EQ(ce->epoch, 2u);
    EXPECT_EQ(ce->reason, c.want_reason);
    EXPECT_EQ(st.error().Text(), "第 2 条载荷异常：" + c.want_reason);
    ExpectSameState(state_, base);
  }
}

TEST_F(GroupChainTest, CreatorCannotBeRemovedOrDemotedEvenAfterLeaving) {
  ASSERT_NO_FATAL_FAILURE(BuildBase());
  // bob needs the admin right here; without it the refusals below would be kNotPermitted for that
  // reason and say nothing about the creator rule.
  ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kGrantAdmin, Users({bob_.id}))));

  // Takes its own snapshot, since the group changes between calls. op and actor are compared too,
  // because kNotPermitted alone does not show which operation was refused.
  auto expect_refused = [&](GroupOpType type, const Bytes& payload) {
    const State before = state_;
    Status st = Push(bob_, type, payload);
    const ChainError* ce = ChainErrorOf(st);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->kind, ChainErrorKind::kNotPermitted);
    EXPECT_EQ(ce->actor, bob_.id);
    EXPECT_EQ(ce->op, static_cast<uint8_t>(type));
    ExpectSameState(state_, before);
  };
  // The creator listed anywhere spoils the whole operation, including the other targets.
  ASSERT_NO_FATAL_FAILURE(
      expect_refused(GroupOpType::kRemoveMembers, Users({carol_.id, alice_.id})));
  ASSERT_NO_FATAL_FAILURE(expect_refused(GroupOpType::kRevokeAdmin, Users({alice_.id})));
  // A malformed list is reported as such before the creator is looked for.
  Bytes ragged = Users({alice_.id});
  // Now 17 bytes, so the split fails and no id is read, although the first 16 bytes are the
  // creator's.
  ragged.push_back(0);
  Status st = Push(bob_, GroupOpType::kRemoveMembers, ragged);
  ASSERT_NE(ChainErrorOf(st), nullptr);
  EXPECT_EQ(ChainErrorOf(st)->kind, ChainErrorKind::kBadPayload);

  ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kLeave)));
  EXPECT_FALSE(state_.members.contains(alice_.id));
  EXPECT_FALSE(state_.admins.contains(alice_.id));
  // creator records who founded the group, not who belongs to it, and the two refusals below
  // depend on it staying set.
  EXPECT_EQ(state_.creator, alice_.id);
  ASSERT_NO_FATAL_FAILURE(expect_refused(GroupOpType::kRemoveMembers, Users({alice_.id})));
  ASSERT_NO_FATAL_FAILURE(expect_refused(GroupOpType::kRevokeAdmin, Users({alice_.id})));

  // Once gone, the creator is an outsider like any other.
  st = Push(alice_, GroupOpType::kSetName, NameHash("back"));
  // Her key is still known and her signature is good, so the refusal comes from membership and not
  // from the signature.
  ASSERT_NE(ChainErrorOf(st), nullptr);
  EXPECT_EQ(ChainErrorOf(st)->kind, ChainErrorKind::kActorNotMember);
}

TEST_F(GroupChainTest, LastEpochFreezesTheGroup) {
  // Set by hand, as no test could apply four billion operations to get here. The head hash may be
  // anything: MakeOp copies it into prev_hash, so the link fits.
  state_.epoch = UINT32_MAX - 1;
  state_.head_hash.fill(0x33);
  state_.creator = alice_.id;
  state_.members = {alice_.id};
  state_.admins = {alice_.id};
  state_.joined_epoch = {{alice_.id, 0}};

  // The last epoch itself is still usable; the group freezes only once this operation is in.
  ASSERT_TRUE(Applied(Push(alice_, GroupOpType::kSetName, NameHash("last"))));
  EXPECT_EQ(state_.epoch, UINT32_MAX);
  EXPECT_TRUE(state_.IsFrozen());
  const State frozen = state_;

  // The next epoch wraps to 0, and neither it nor a repeat of the last one is accepted.
  for (uint32_t epoch : {0u, UINT32_MAX}) {
    GroupOp op = Signed(state_, alice_, GroupOpType::kSetName, NameHash("again"));
    // Signed has already put in the wrapped 0, so only the second round changes the value. The
    // link and signature fit in both, which leaves the epoch rule to refuse them.
    op.epoch = epoch;
    ASSERT_TRUE(op.Sign(alice_.key.priv).has_value());
    Status st = Apply(state_, Lookup(), op);
    const ChainError* ce = ChainErrorOf(st);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->kind, ChainErrorKind::kEpochOutOfSequence);
    // No epoch can follow, so 0 is reported as expected even when the refused operation itself
    // carries 0.
    EXPECT_EQ(ce->expected, 0u);
    EXPECT_EQ(ce->got, epoch);
    ExpectSameState(state_, frozen);
  }
}

}  // namespace
}  // namespace norvalet::e2ee
