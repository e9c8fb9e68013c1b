/*
 * Checks key derivation, sealing, opening and signing of posts, comments and likes against one
 * fixed set of inputs and stored outputs. Golden holds both: a post or comment header is encoded
 * first, its bytes go into sealing, and header and ciphertext are then signed, so a change early
 * in that chain shifts the later values too. Exact comparison works because nothing here is
 * random: nonces are derived and Ed25519 is deterministic. The negative tests alter inputs and
 * expect an authentication error from the opens and plain false from the verifiers.
 */
#include "core/e2ee/moments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/base/codec.h"
#include "core/base/test_bytes.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

using testbytes::Hex;

// The length is a parameter because keys and seeds take 32 bytes and IDs 16; Seq<32>(0x00) is 00
// to 1f.
template <size_t N>
FixedBytes<N> Seq(uint8_t first) {
  FixedBytes<N> out;
  std::iota(out.begin(), out.end(), first);
  return out;
}

// Expected values were computed once with an independent HKDF, ChaCha20-Poly1305 and Ed25519
// implementation from the inputs below.
struct Golden {
  // The runs start at different values, so exchanging two IDs in a call, which their shared type
  // lets compile, changes the result. A new start value invalidates the stored outputs that depend
  // on it.
  Key32 mek = Seq<32>(0x00);
  ID16 post = Seq<16>(0x10);
  ID16 author = Seq<16>(0x20);
  ID16 comment = Seq<16>(0x30);
  ID16 commenter = Seq<16>(0x40);
  ID16 liker = Seq<16>(0x50);
  FixedBytes<32> seed = Seq<32>(0xA0);

  // The extension, type 9 with two bytes of value, adds 5 bytes to the fixed 49, so the 54 bytes
  // sealed and signed include a variable part too.
  PostHeader Post() const {
    PostHeader h;
    h.PostID = post;
    h.AuthorUID = author;
    h.EpochID = 7;
    h.CreatedAt = 1700000000000;
    h.Ext = {{9, ToBytes("ab")}};
    return h;
  }
  // ReplyToCommentID stays zero and gives the sixteen zero bytes that end kCommentHdr. The time of
  // -5 is stored in two's complement as fffffffffffffffb.
  CommentHeader Comment() const {
    CommentHeader h;
    h.CommentID = comment;
    h.PostID = post;
    h.AuthorUID = author;
    h.CommenterUID = commenter;
    h.EpochID = 7;
    h.CreatedAt = -5;
    return h;
  }
  // The same seed gives the same pair on each call, which lets separate tests share the stored
  // signatures.
  crypto::Ed25519KeyPair Signer() const { return crypto::Ed25519FromSeed(seed).value(); }

  // Reads as version 01, suite 01, the post and author IDs, epoch 00000007, time 0000018bcfe56800,
  // visibility 00 and extLen 0005, then 09 0002 6162 for the extension.
  static constexpr std::string_view kPostHdr =
      "0101101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f000000070000018bcfe56800"
      "0000050900026162";
  static constexpr std::string_view kPostCt =
      "e33b20beb9c0820f6fd64284aa5f9388852be3943c528c7756a8eb3f9a";
  static constexpr std::string_view kCommentHdr =
      "01303132333435363738393a3b3c3d3e3f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c"
      "2d2e2f404142434445464748494a4b4c4d4e4f00000007fffffffffffffffb"
      "00000000000000000000000000000000";
  // A 16-byte Poly1305 tag follows the encrypted text, so the 4 bytes of the comment become 20 and
  // the 2 bytes of the like become 18.
  static constexpr std::string_view kCommentCt = "e472810ad398c39eece8e79cdecff39dd9463a58";
  static constexpr std::string_view kLikeCt = "7565aae4077508fba5bd2d296c45a414fbd4";
  static constexpr std::string_view kPub =
      "4fd099ccd47d7893dfe9ec24414ecb0d9b5420232aad30d91c465be33cbe65c4";
  static constexpr std::string_view kPostSig =
      "ddf69c2f5af93defd467e31a2440ff2e84979bbb74a078f8982c7fe9d9e2e3b5c5869377cb964d48b172447b26c4"
      "537568ff5e25a183e7d9ef30ded4e4a47708";
  static constexpr std::string_view kCommentSig =
      "fb32013548a6db7f1a5891a1465768274e59b178f366ac8defbfd227fa6fb7b1c7ca640209222f4f05d35b089bdd"
      "cf16e3ec58bf69d0a83849c1d7ecbbd26305";
  // Covers the comment ID, the commenter ID and the SHA-256 of kCommentSig, so a new comment
  // signature calls for a new attestation as well.
  static constexpr std::string_view kAttestation =
      "707b15b0acb6b5193520c04eafb1815a961943c151a7808165acc4e212fe7f47648c2021e0cc34698b90c9642663"
      "e1161ed220725747fe31f0eddfc82f918208";
};

TEST(MomentsTest, DerivedKeysMatchIndependentValues) {
  const Golden g;
  struct Case {
    const char* name;
    KeyNonce got;
    std::string_view key, nonce;
  };
  // The rows share the MEK and the post ID; what separates them is the kind of item and the
  // remaining IDs.
  const Case cases[] = {
      {"post", PostKey(g.mek, g.post, g.author),
       "e9a462f31d255145f3cb614d28d83948a17b8ae350187d91e69a6e2037ef6d49",
       "c843b63aff026bc44702dc1c"},
      {"comment", CommentKey(g.mek, g.post, g.comment, g.commenter),
       "5fbaefcf52b965ff0f8895eef00c6c1375ca93e379edd3f775b0f6027a92d8d5",
       "730ec2b3a5a9cbe357b81f98"},
      {"like", LikeKey(g.mek, g.post, g.liker),
       "bec1cce0661532365f04b2906bf93a2ac6827f9e384207039fe83f42308f4d1e",
       "890cb7ea1321e404e22bc084"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexEncode(c.got.key), c.key) << c.name;
    EXPECT_EQ(HexEncode(c.got.nonce), c.nonce) << c.name;
  }
}

TEST(MomentsTest, PostSealAndSignatureMatchIndependentValues) {
  const Golden g;
  auto hdr = g.Post().Encode();
  ASSERT_TRUE(hdr.has_value());
  EXPECT_EQ(HexEncode(*hdr), Golden::kPostHdr);

  auto ct = SealPost(*hdr, AsBytes("hello moments"), g.mek, g.post, g.author);
  ASSERT_TRUE(ct.has_value()) << ct.error().Text();
  EXPECT_EQ(HexEncode(*ct), Golden::kPostCt);
  EXPECT_EQ(ct->size(), 13u + 16);

  const auto signer = g.Signer();
  EXPECT_EQ(HexEncode(signer.pub), Golden::kPub);
  // The signature covers the ciphertext, so sealing has to come first.
  auto sig = SignPost(signer.priv, *hdr, *ct);
  ASSERT_TRUE(sig.has_value()) << sig.error().Text();
  EXPECT_EQ(HexEncode(*sig), Golden::kPostSig);
  EXPECT_TRUE(VerifyPost(signer.pub, *hdr, *ct, *sig));

  auto pt = OpenPost(*hdr, *ct, g.mek, g.post, g.author);
  ASSERT_TRUE(pt.has_value()) << pt.error().Text();
  EXPECT_EQ(ToString(*pt), "hello moments");
}

TEST(MomentsTest, CommentSealSignatureAndAttestationMatchIndependentValues) {
  const Golden g;
  const Bytes hdr = g.Comment().Encode();
  EXPECT_EQ(HexEncode(hdr), Golden::kCommentHdr);

  auto ct = SealComment(hdr, AsBytes("nice"), g.mek, g.post, g.comment, g.commenter);
  ASSERT_TRUE(ct.has_value()) << ct.error().Text();
  EXPECT_EQ(HexEncode(*ct), Golden::kCommentCt);

  const auto signer = g.Signer();
  auto sig = SignComment(signer.priv, hdr, *ct);
  ASSERT_TRUE(sig.has_value()) << sig.error().Text();
  EXPECT_EQ(HexEncode(*sig), Golden::kCommentSig);
  EXPECT_TRUE(VerifyComment(signer.pub, hdr, *ct, *sig));
  // One key pair plays both the commenter and the attesting side here. The stored attestation is
  // checked against the signature just made, so it also fails if signing changes.
  EXPECT_TRUE(
      VerifyAttestation(signer.pub, *sig, Hex(Golden::kAttestation), g.comment, g.commenter));

  auto pt = OpenComment(hdr, *ct, g.mek, g.post, g.comment, g.commenter);
  ASSERT_TRUE(pt.has_value()) << pt.error().Text();
  EXPECT_EQ(ToString(*pt), "nice");
}

TEST(MomentsTest, LikeSealsWithoutAssociatedData) {
  const Golden g;
  // A like has no header, so the key and nonce derived from the MEK, the post and the liker are
  // all that ties it to them.
  auto ct = SealLike(AsBytes("{}"), g.mek, g.post, g.liker);
  ASSERT_TRUE(ct.has_value()) << ct.error().Text();
  EXPECT_EQ(HexEncode(*ct), Golden::kLikeCt);
  auto pt = OpenLike(*ct, g.mek, g.post, g.liker);
  ASSERT_TRUE(pt.has_value()) << pt.error().Text();
  EXPECT_EQ(ToString(*pt), "{}");
}

TEST(MomentsTest, OpensFailForAnyChangedInput) {
  const Golden g;
  const Bytes post_hdr = g.Post().Encode().value();
  const Bytes post_ct = SealPost(post_hdr, AsBytes("body"), g.mek, g.post, g.author).value();
  const Bytes comment_hdr = g.Comment().Encode();
  const Bytes comment_ct =
      SealComment(comment_hdr, AsBytes("c"), g.mek, g.post, g.comment, g.commenter).value();
  const Bytes like_ct = SealLike(AsBytes("{}"), g.mek, g.post, g.liker).value();
  // A single bit, 1f to 1e in the last byte, must be enough to make the opens fail.
  Key32 other_mek = g.mek;
  other_mek[31] ^= 1;
  // Takes its bytes by value, so the good header and ciphertext stay intact for the other rows.
  auto flip = [](Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  const ID16 other = Seq<16>(0x70);

  struct Case {
    const char* name;
    Result<Bytes> got;
  };
  // The opens run while the array is built; the loop reads stored results. Offset 51 turns the
  // extension's length from 2 to 3, which the header parser would refuse, yet the authentication
  // error is still expected. Offset 37 turns epoch 7 into 6. The ID rows pass the header
  // unchanged, so they fail through the ID argument alone. The 15-byte row is too short to hold
  // even a tag.
  const Case cases[] = {
      {"post header byte", OpenPost(flip(post_hdr, 48 + 3), post_ct, g.mek, g.post, g.author)},
      {"post header epoch", OpenPost(flip(post_hdr, 37), post_ct, g.mek, g.post, g.author)},
      {"post ciphertext", OpenPost(post_hdr, flip(post_ct, 0), g.mek, g.post, g.author)},
      {"post tag", OpenPost(post_hdr, flip(post_ct, post_ct.size() - 1), g.mek, g.post, g.author)},
      {"post MEK", OpenPost(post_hdr, post_ct, other_mek, g.post, g.author)},
      {"post ID", OpenPost(post_hdr, post_ct, g.mek, other, g.author)},
      {"post author", OpenPost(post_hdr, post_ct, g.mek, g.post, other)},
      {"post truncated", OpenPost(post_hdr, ByteView(post_ct).first(15), g.mek, g.post, g.author)},
      {"comment header",
       OpenComment(flip(comment_hdr, 92), comment_ct, g.mek, g.post, g.comment, g.commenter)},
      {"comment ciphertext",
       OpenComment(comment_hdr, flip(comment_ct, 0), g.mek, g.post, g.comment, g.commenter)},
      {"comment ID", OpenComment(comment_hdr, comment_ct, g.mek, g.post, other, g.commenter)},
      {"commenter", OpenComment(comment_hdr, comment_ct, g.mek, g.post, g.comment, other)},
      {"comment post", OpenComment(comment_hdr, comment_ct, g.mek, other, g.comment, g.commenter)},
      {"like by another user", OpenLike(like_ct, g.mek, g.post, other)},
      {"like of another post", OpenLike(like_ct, g.mek, other, g.liker)},
      {"like MEK", OpenLike(like_ct, other_mek, g.post, g.liker)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.name;
    // One error stands for all these causes, so a caller cannot tell a wrong key from changed
    // data.
    EXPECT_TRUE(c.got.error().Is(crypto::kErrAuthFailed)) << c.name << ": " << c.got.error().Text();
  }
}

TEST(MomentsTest, SignaturesRefuseTampering) {
  const Golden g;
  const auto signer = g.Signer();
  const auto stranger = crypto::Ed25519FromSeed(Seq<32>(0x01)).value();
  const Bytes post_hdr = g.Post().Encode().value();
  // False could also come from wrong fixtures; the tests against stored values show that these
  // same headers, ciphertexts and signatures verify when left untouched.
  const Bytes post_ct = Hex(Golden::kPostCt);
  const Bytes post_sig = Hex(Golden::kPostSig);
  const Bytes comment_hdr = g.Comment().Encode();
  const Bytes comment_ct = Hex(Golden::kCommentCt);
  const Bytes comment_sig = Hex(Golden::kCommentSig);
  auto flip = [](Bytes b, size_t at) {
    b[at] ^= 0x80;
    return b;
  };
  ByteView pub = signer.pub;

  struct Case {
    const char* name;
    bool got;
  };
  // Offset 20 lies inside the author ID, which runs from 18 to 33, and offset 92 is the last byte
  // of the reply ID. The two rows that swap the kinds pass header, ciphertext and signature
  // unchanged, so the choice of verifier is all that is wrong.
  const Case cases[] = {
      {"post header", VerifyPost(pub, flip(post_hdr, 20), post_ct, post_sig)},
      {"post ciphertext", VerifyPost(pub, post_hdr, flip(post_ct, 3), post_sig)},
      {"post signature", VerifyPost(pub, post_hdr, post_ct, flip(post_sig, 10))},
      {"post by another key", VerifyPost(stranger.pub, post_hdr, post_ct, post_sig)},
      {"post key of 31 bytes", VerifyPost(pub.first(31), post_hdr, post_ct, post_sig)},
      {"post signature of 63 bytes",
       VerifyPost(pub, post_hdr, post_ct, ByteView(post_sig).first(63))},
      // The prefixes keep one kind of signature from passing as another.
      {"post signature as a comment signature", VerifyComment(pub, post_hdr, post_ct, post_sig)},
      {"comment header", VerifyComment(pub, flip(comment_hdr, 92), comment_ct, comment_sig)},
      {"comment ciphertext", VerifyComment(pub, comment_hdr, flip(comment_ct, 0), comment_sig)},
      {"comment by another key", VerifyComment(stranger.pub, comment_hdr, comment_ct, comment_sig)},
      {"comment signature of 65 bytes", VerifyComment(pub, comment_hdr, comment_ct,
                                                      [&] {
                                                        Bytes b = comment_sig;
                                                        b.push_back(0);
                                                        return b;
                                                      }())},
      {"comment signature as a post signature",
       VerifyPost(pub, comment_hdr, comment_ct, comment_sig)},
  };
  // A key or signature of the wrong size must give the same false as a bad signature.
  for (const Case& c : cases) EXPECT_FALSE(c.got) << c.name;
}

TEST(MomentsTest, AttestationChecks) {
  const Golden g;
  const auto signer = g.Signer();
  const Bytes comment_sig = Hex(Golden::kCommentSig);
  const Bytes attestation = Hex(Golden::kAttestation);
  const ID16 other = Seq<16>(0x70);
  // The attestation covers a hash of the comment signature, so one flipped bit there changes the
  // whole digest.
  Bytes other_sig = comment_sig;
  other_sig[0] ^= 1;
  Bytes bad_attestation = attestation;
  bad_attestation[5] ^= 1;
  // The first 32 bytes are the right key, so code that cut the key to size instead of checking its
  // length would accept this row.
  Bytes long_key(33, 0);
  std::copy(signer.pub.begin(), signer.pub.end(), long_key.begin());

  // An attestation made here to show the 83-byte message layout from the other side.
  Bytes message = ToBytes(kMomentAttestSigPrefix);
  // A 19-byte prefix, two IDs of 16 and a digest of 32 make 83. The parts after the prefix have
  // fixed sizes, so the message needs no length fields.
  Append(message, g.comment);
  Append(message, g.commenter);
  Append(message, crypto::Sha256(comment_sig));
  ASSERT_EQ(message.size(), 83u);
  auto made = crypto::Ed25519Sign(signer.priv, message);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(HexEncode(*made), Golden::kAttestation);

  struct Case {
    const char* name;
    bool got, want;
  };
  // The valid row gives the others their meaning: a verifier that returned false for everything
  // would pass without it. The last row offers a 64-byte signature by the right key, so it must
  // fail on the signed message and not on its size.
  const Case cases[] = {
      {"valid", VerifyAttestation(signer.pub, comment_sig, attestation, g.comment, g.commenter),
       true},
      {"another comment signature",
       VerifyAttestation(signer.pub, other_sig, attestation, g.comment, g.commenter), false},
      {"another comment ID",
       VerifyAttestation(signer.pub, comment_sig, attestation, other, g.commenter), false},
      {"another commenter",
       VerifyAttestation(signer.pub, comment_sig, attestation, g.comment, other), false},
      {"changed attestation",
       VerifyAttestation(signer.pub, comment_sig, bad_attestation, g.comment, g.commenter), false},
      {"63-byte attestation",
       VerifyAttestation(signer.pub, comment_sig, ByteView(attestation).first(63), g.comment,
                         g.commenter),
       false},
      {"33-byte key", VerifyAttestation(long_key, comment_sig, attestation, g.comment, g.commenter),
       false},
      {"the comment signature is not an attestation",
       VerifyAttestation(signer.pub, comment_sig, comment_sig, g.comment, g.commenter), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(MomentsTest, SignRefusesAMalformedKey) {
  const Golden g;
  const Bytes hdr = g.Comment().Encode();
  // The signing key is the 64-byte form, seed then public key, so the 32-byte seed alone is
  // refused, and so is an empty key.
  EXPECT_FALSE(SignPost(ByteView(g.seed), hdr, {}).has_value());
  EXPECT_FALSE(SignComment({}, hdr, {}).has_value());
}

}  // namespace
}  // namespace norvalet::e2ee
