/*
 * Runs comments and likes between three accounts that share one planted post: Alice is its author,
 * Bob and Carol are readers. Some tests go through the client and then read the store or the
 * requests the server logged; others hand sealed comments or likes to the receiving side to see
 * which are refused. Where a step depends on the one before it, as with the like snapshots, the
 * order of the steps is part of the test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/session/client.h"
#include "core/session/groups.h"
#include "core/session/moments.h"
#include "core/session/moments_test_util.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"

namespace norvalet::session {
namespace {

using testing::Device;
using testing::PlantedPost;
using testing::RandomID;
using testing::SessionEnv;
using testing::TestContext;

class MomentInteractionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    carol_ = env_.NewAccount("carol");
    // The post is planted rather than published through the client, and post_ keeps its ID and key
    // for sealing test items later.
    post_ = testing::PlantMomentPost(*alice_, {bob_.get(), carol_.get()}, "hello");
  }

  std::vector<store::MomentComment> Comments(Device& d) {
    return d.store->moments().MomentComments(ctx_, post_.post_id).value();
  }
  std::vector<ID16> Likers(Device& d) {
    std::vector<ID16> out;
    // Kept whole: a range over value() of the temporary would outlive it.
    const auto likes = d.store->moments().MomentLikes(ctx_, post_.post_id);
    for (const auto& l : likes.value()) {
      out.push_back(l.liker_user_id);
    }
    return out;
  }

  SessionEnv env_;
  std::unique_ptr<Device> alice_, bob_, carol_;
  PlantedPost post_;
  Context ctx_ = TestContext();
};

TEST_F(MomentInteractionsTest, TheHeaderCarriesTheReplyInItsLastSixteenBytes) {
  const ID16 answered = RandomID();
  struct Case {
    std::string name;
    std::string text;
    std::optional<ID16> reply_to;
  };
  const std::vector<Case> cases = {
      {"a comment of one space on the post", " ", std::nullopt},
      {"a reply", "yes", answered},
  };
  const std::string path = "/v1/moments/" + HexEncode(post_.post_id) + "/comments";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ID16> id =
        bob_->client->moments().CommentOnMoment(ctx_, post_.post_id, c.text, c.reply_to);
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    const auto sent = env_.Sent("POST", path);
    // The request log grows from case to case, so the newest entry is the one this case sent.
    ASSERT_FALSE(sent.empty());
    const nlohmann::json body = nlohmann::json::parse(sent.back().body);
    const Bytes hdr = Base64Decode(body["hdr"].get<std::string>()).value();
    // The checked fields fix the layout: the comment ID fills bytes 1 to 16, the commenter 49 to
    // 64, and the reply target 77 to 92, which ends the header at 77 + 16 = 93.
    ASSERT_EQ(hdr.size(), 93u);
    EXPECT_EQ(hdr[0], 1);
    EXPECT_EQ(HexEncode(ByteView(hdr).subspan(1, 16)), HexEncode(*id));
    EXPECT_EQ(HexEncode(ByteView(hdr).subspan(49, 16)), HexEncode(bob_->user()));
    // A comment without a target still has the full length, with sixteen zero bytes in this place.
    EXPECT_EQ(HexEncode(ByteView(hdr).subspan(77, 16)), HexEncode(c.reply_to.value_or(ID16{})));

    bool stored = false;
    for (const auto& row : Comments(*bob_)) {
      if (row.comment_id != *id) continue;
      stored = true;
      EXPECT_EQ(row.text, c.text);
      EXPECT_EQ(row.reply_to_comment_id, c.reply_to);
      EXPECT_TRUE(row.sig_verified);
    }
    EXPECT_TRUE(stored);
  }
  // The author reads both back from the server, the reply with its target and the other
  // without one.
  ASSERT_TRUE(alice_->client->moments().LoadMomentInteractions(ctx_, post_.post_id).has_value());
  std::vector<std::optional<ID16>> replies;
  for (const auto& row : Comments(*alice_)) replies.push_back(row.reply_to_comment_id);
  // The vectors are compared in order, so this also expects the store to list the comments as they
  // were posted.
  EXPECT_EQ(replies, (std::vector<std::optional<ID16>>{std::nullopt, answered}));
}

TEST_F(MomentInteractionsTest, AnEmptyCommentIsRefusedBeforeAnyStoreAccess) {
  // A device with a locked database and no account: the text is looked at first.
  auto bare = env_.NewDevice("bare");
  Result<ID16> id = bare->client->moments().CommentOnMoment(ctx_, post_.post_id, "", {});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().Text(), "session: 评论不能为空");
}

TEST_F(MomentInteractionsTest, ACommentTheServerTookButThatCouldNotBeStoredIsCommitted) {
  ASSERT_TRUE(bob_->store->Write(ctx_, [](store::SqlConnection& c) {
    return c.ExecScript(
        "CREATE TRIGGER refuse_comment BEFORE INSERT ON momentComment "
        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  }));
  (void)MomentsSeam::WakeSignalOf(*bob_->client).TryTake();
  // The wake signal was emptied just before, so a wake seen after this call can only come from the
  // failed save.
  Result<ID16> id = bob_->client->moments().CommentOnMoment(ctx_, post_.post_id, "kept", {});
  ASSERT_FALSE(id.has_value());
  // The detail is what sets a committed comment apart from one that was never sent; its msg_id is
  // compared with the reloaded row below.
  const auto* committed = id.error().Detail<CommittedMessage>();
  ASSERT_NE(committed, nullptr) << id.error().Text();
  EXPECT_NE(id.error().Text().find("refused for the test"), std::string::npos);
  // The update loop is woken so that the next refresh stores the comment from the server.
  EXPECT_TRUE(MomentsSeam::WakeSignalOf(*bob_->client).TryTake());
  // The trigger would refuse the row again on reload, so it has to go first.
  ASSERT_TRUE(bob_->store->Write(
      ctx_, [](store::SqlConnection& c) { return c.ExecScript("DROP TRIGGER refuse_comment;"); }));
  ASSERT_TRUE(bob_->client->moments().LoadMomentInteractions(ctx_, post_.post_id).has_value());
  const auto rows = Comments(*bob_);
  ASSERT_EQ(rows.size(), 1u);
  // The reload brings back the same comment under the same ID, not a second copy.
  EXPECT_EQ(rows[0].comment_id, committed->msg_id);
  EXPECT_EQ(rows[0].text, "kept");
}

TEST_F(MomentInteractionsTest, ReceivedCommentsAreCheckedBeforeTheyAreStored) {
  const IdentityPtr alice_id = alice_->id();
  struct Case {
    std::string name;
    transport::MomentCommentDTO comment;
    std::optional<std::string> error;  // nullopt: stored
    bool attested = false;
  };
  // The last argument replaces the post ID in the header, so the comment is well formed but names
  // another post.
  auto other_post = testing::SealedMomentComment(*bob_, post_, "x", {}, RandomID());
  auto bad_sig = testing::SealedMomentComment(*bob_, post_, "x");
  {
    Bytes sig = Base64Decode(bad_sig.sig).value();
    // One flipped bit keeps the length and the encoding valid, so the failure comes from
    // verification and not from decoding.
    sig[3] ^= 1;
    bad_sig.sig = Base64Encode(sig);
  }
  auto bad_attestation = testing::SealedMomentComment(*bob_, post_, "x");
  {
    Bytes att = testing::MomentAttestation(*alice_, bad_attestation);
    // Only the attestation is damaged; the comment's own signature stays good, so the comment must
    // be stored.
    att[0] ^= 1;
    bad_attestation.attestation = Base64Encode(att);
  }
  auto good_attestation = testing::SealedMomentComment(*carol_, post_, "y");
  // Alice signs it because attestations are checked with the key of the post's author.
  good_attestation.attestation =
      Base64Encode(testing::MomentAttestation(*alice_, good_attestation));
  auto signed_by_other = testing::SealedMomentComment(*bob_, post_, "x");
  // Only the outer field changes. The header still names Bob, so the comparison refuses it before
  // any signature is checked.
  signed_by_other.commenter_uid = HexEncode(carol_->user());
  const std::vector<Case> cases = {
      {"header names another post", other_post, "头部与外层对不上"},
      {"commenter not the header's", signed_by_other, "头部与外层对不上"},
      {"signature does not verify", bad_sig, "签名验不过"},
      {"bad comment ID",
       [&] {
         auto c = testing::SealedMomentComment(*bob_, post_, "x");
         // Four hex digits decode to two bytes, which is the 2 in the expected error.
         c.comment_id = "abcd";
         return c;
       }(),
       "commentId: 要 16 字节，得到 2"},
      {"valid, attestation does not verify", bad_attestation, std::nullopt, false},
      {"valid, attestation verifies", good_attestation, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly because LoadMomentInteractions answers only a count of refused items and
    // would hide which check failed.
    Status st = alice_->client->moments().SaveMomentComment(
        ctx_, *alice_id, post_.mek,
        *alice_->store->moments().MomentPost(ctx_, post_.post_id).value(), c.comment);
    std::optional<store::MomentComment> row;
    for (const auto& r : Comments(*alice_)) {
      // Searched by ID because the cases share Alice's store, and rows from earlier cases may
      // still be there.
      if (HexEncode(r.comment_id) == c.comment.comment_id) row = r;
    }
    if (c.error) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), *c.error);
      EXPECT_FALSE(row.has_value());
    } else {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      ASSERT_TRUE(row.has_value());
      EXPECT_TRUE(row->sig_verified);
      // A bad attestation only leaves this false; sig_verified is true for both stored cases.
      EXPECT_EQ(row->attested, c.attested);
    }
  }
}

TEST_F(MomentInteractionsTest, AnAttestationTheServerCarriesMarksTheComment) {
  Result<ID16> id = bob_->client->moments().CommentOnMoment(ctx_, post_.post_id, "seen", {});
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  // The attestation covers the comment's signature as the server holds it.
  const std::string path = "/v1/moments/" + HexEncode(post_.post_id) + "/comments";
  // The signature is made inside the client, so the test takes it from the request Bob sent.
  const nlohmann::json sent = nlohmann::json::parse(env_.Sent("POST", path).back().body);
  // Only the comment ID, the commenter and the signature are filled in, which is what the
  // attestation is made over here.
  transport::MomentCommentDTO as_sent;
  as_sent.comment_id = HexEncode(*id);
  as_sent.commenter_uid = HexEncode(bob_->user());
  as_sent.sig = sent["sig"].get<std::string>();
  ASSERT_TRUE(env_.server().AttestMomentComment(HexEncode(post_.post_id), HexEncode(*id),
                                                testing::MomentAttestation(*alice_, as_sent)));

  Result<int> refused = alice_->client->moments().LoadMomentInteractions(ctx_, post_.post_id);
  ASSERT_TRUE(refused.has_value()) << refused.error().Text();
  // A count of 0 shows that the comment came through the real load path, where SaveMomentComment
  // would otherwise have added to it.
  EXPECT_EQ(*refused, 0);
  const auto rows = Comments(*alice_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].attested);
  EXPECT_EQ(rows[0].text, "seen");
}

TEST_F(MomentInteractionsTest, LikePlaintextsAndSnapshots) {
  const ID16 earlier_liker = carol_->user();
  // A like stored earlier that the server's snapshot no longer holds.
  ASSERT_TRUE(alice_->store->moments()
                  .SetMomentLike(ctx_, store::MomentLike{post_.post_id, earlier_liker, 5})
                  .has_value());
  // One of the accepted forms, though not the "{}" that SetMomentLike writes itself.
  testing::PutSealedMomentLike(*bob_, post_, R"({"t":"like"})");

  struct Step {
    std::string name;
    std::function<void()> before;
    int refused;
    std::vector<ID16> likers;
  };
  // The steps share state and must run in this order. First the server holds Bob's good like and
  // Carol's "2", which is refused: Bob is added and Carol's stored like stays. Then Carol's like
  // leaves the server, nothing is refused, and the snapshot of Bob alone replaces both.
  const std::vector<Step> steps = {
      {"one refused like keeps the stored ones",
       [&] { testing::PutSealedMomentLike(*carol_, post_, "2"); },
       1,
       {earlier_liker, bob_->user()}},
      {"no refused like makes the snapshot the truth",
       [&] { ASSERT_TRUE(transport::UnlikeMoment(*carol_->api, ctx_, post_.post_id).has_value()); },
       0,
       {bob_->user()}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.before();
    Result<int> refused = alice_->client->moments().LoadMomentInteractions(ctx_, post_.post_id);
    ASSERT_TRUE(refused.has_value()) << refused.error().Text();
    EXPECT_EQ(*refused, s.refused);
    // Compares order as well as content, so Carol's like, stored with time 5, is expected before
    // Bob's.
    EXPECT_EQ(Likers(*alice_), s.likers);
  }
}

TEST_F(MomentInteractionsTest, LikingAndUnlikingChangeTheStoreAfterTheServer) {
  ASSERT_TRUE(bob_->client->moments().SetMomentLike(ctx_, post_.post_id, true).has_value());
  EXPECT_EQ(Likers(*bob_), std::vector<ID16>{bob_->user()});
  ASSERT_TRUE(alice_->client->moments().LoadMomentInteractions(ctx_, post_.post_id).has_value());
  EXPECT_EQ(Likers(*alice_), std::vector<ID16>{bob_->user()});
  ASSERT_TRUE(bob_->client->moments().SetMomentLike(ctx_, post_.post_id, false).has_value());
  EXPECT_TRUE(Likers(*bob_).empty());
  // A post that is not stored locally: the server is still asked, nothing else goes.
  const ID16 unknown = RandomID();
  // Unliking does not look the post up locally, so the failure here comes after the server was
  // asked.
  Status st = bob_->client->moments().SetMomentLike(ctx_, unknown, false);
  EXPECT_FALSE(st.has_value());
  // The logged DELETE proves that the request went out although the post is unknown to Bob's
  // store.
  EXPECT_FALSE(env_.Sent("DELETE", "/v1/moments/" + HexEncode(unknown) + "/like").empty());
}

TEST_F(MomentInteractionsTest, CommentsTheServerNoLongerHasArePruned) {
  Result<ID16> kept = bob_->client->moments().CommentOnMoment(ctx_, post_.post_id, "a", {});
  Result<ID16> gone = bob_->client->moments().CommentOnMoment(ctx_, post_.post_id, "b", {});
  ASSERT_TRUE(kept && gone);
  // Sent through the transport and not the client, whose DeleteMomentComment would also remove
  // Bob's local row and leave nothing to prune.
  ASSERT_TRUE(transport::DeleteMomentComment(*bob_->api, ctx_, post_.post_id, *gone));
  // This call reports nothing, so the result can only be read from the store.
  bob_->client->moments().ReconcileMomentComments(ctx_, post_.post_id);
  const auto rows = Comments(*bob_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].comment_id, *kept);
}

}  // namespace
}  // namespace norvalet::session
