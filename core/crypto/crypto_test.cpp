/*
 * Holds the crypto wrapper to the published vectors of RFC 8439, 5869, 7748 and 8032, then to the
 * refusals its callers rely on. Where a refusal matters, most tests check the exact error kind, so
 * an input rejected for the wrong reason still fails. Digests, keys and ciphertexts are mostly
 * compared as hex, which keeps a mismatch readable. A counting random source makes generated keys
 * predictable, so the key generators can be checked byte by byte.
 */
#include "core/crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/codec.h"

namespace norvalet::crypto {
namespace {

Bytes H(std::string_view hex) { return HexDecode(hex).value(); }
std::string Hex(ByteView v) { return HexEncode(v); }
// Half-open: Range(0x80, 0xa0) gives the 32 bytes 80 to 9f. The bounds are int so that an end of
// 0x100 can be written, which makes ff the last byte.
Bytes Range(int from, int to) {
  Bytes b;
  for (int i = from; i < to; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// --- ChaCha20-Poly1305 -----------------------------------------------------------------------

// RFC 8439 section 2.8.2.
struct AeadVector {
  // Default member values give each test its own copy, free to be altered without touching the
  // others.
  Bytes key = Range(0x80, 0xa0);
  Bytes nonce = H("070000004041424344454647");
  Bytes aad = H("50515253c0c1c2c3c4c5c6c7");
  std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  // 114 ciphertext bytes followed by the 16-byte tag, which is the last string alone.
  Bytes sealed =
      H("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
        "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
        "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");
};

TEST(AeadTest, Rfc8439KnownAnswer) {
  const AeadVector v;
  const auto sealed = AeadSeal(v.key, v.nonce, AsBytes(v.plaintext), v.aad);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(Hex(*sealed), Hex(v.sealed));
  // Opens the published bytes and not the ones just sealed, so an error shared by both directions
  // could not cancel out.
  const auto opened = AeadOpen(v.key, v.nonce, v.sealed, v.aad);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(ToString(*opened), v.plaintext);
}

// Changes one input at a time from a case known to open, so each row shows that the tag covers
// that input.
TEST(AeadTest, AnyChangeOrShortInputFailsAuthentication) {
  const AeadVector v;
  struct Case {
    const char* name;
    Bytes key, nonce, sealed, aad;
  };
  // Takes the bytes by value: the shared vector stays intact for the other rows.
  auto flip = [](Bytes b, size_t i) {
    b[i] ^= 0x01;
    return b;
  };
  // The truncated row loses its last tag byte, so the remaining 129 bytes are read as 113 of
  // ciphertext and a tag shifted by one. Fifteen bytes stop at the length check, while sixteen
  // zero bytes are just long enough to reach the tag comparison with no ciphertext at all.
  const Case cases[] = {
      {"ciphertext bit", v.key, v.nonce, flip(v.sealed, 5), v.aad},
      {"tag bit", v.key, v.nonce, flip(v.sealed, v.sealed.size() - 1), v.aad},
      {"aad bit", v.key, v.nonce, v.sealed, flip(v.aad, 0)},
      {"aad missing", v.key, v.nonce, v.sealed, {}},
      {"nonce", v.key, flip(v.nonce, 11), v.sealed, v.aad},
      {"key", flip(v.key, 31), v.nonce, v.sealed, v.aad},
      {"truncated", v.key, v.nonce, Bytes(v.sealed.begin(), v.sealed.end() - 1), v.aad},
      {"shorter than a tag", v.key, v.nonce, Bytes(15, 0), v.aad},
      {"empty", v.key, v.nonce, {}, v.aad},
      {"tag of empty text forged", v.key, v.nonce, Bytes(16, 0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = AeadOpen(c.key, c.nonce, c.sealed, c.aad);
    // Stops here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(kErrAuthFailed));
  }
}

// Nonces of 8 and 24 bytes belong to other ChaCha20 constructions and are easy to pass by mistake.
// The size check comes first, so the last case reports a bad key although its associated data is
// wrong too.
TEST(AeadTest, BadKeyOrNonceSizesAreRefused) {
  const AeadVector v;
  EXPECT_TRUE(AeadSeal(Bytes(31), v.nonce, {}, {}).error().Is(kErrBadKey));
  EXPECT_TRUE(AeadSeal(v.key, Bytes(8), {}, {}).error().Is(kErrBadKey));
  EXPECT_TRUE(AeadOpen(v.key, Bytes(24), v.sealed, {}).error().Is(kErrBadKey));
}

// With no text to encrypt the tag still authenticates the associated data, so the round trip
// passes the same v.aad both times.
TEST(AeadTest, EmptyPlaintextSealsToATagAlone) {
  const AeadVector v;
  const auto sealed = AeadSeal(v.key, v.nonce, {}, v.aad);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->size(), kAeadTagSize);
  const auto opened = AeadOpen(v.key, v.nonce, *sealed, v.aad);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

TEST(AeadTest, ReusableAeadWorksInPlaceAndWipesOnFailure) {
  const AeadVector v;
  const size_t n = v.plaintext.size();
  Aead aead;
  // The second round shows that a context used for sealing and then opening starts afresh with the
  // next call.
  for (int round = 0; round < 2; ++round) {
    Bytes buf(n + kAeadTagSize);
    std::copy(v.plaintext.begin(), v.plaintext.end(), buf.begin());
    // The input is the first 114 bytes of buf and the output all 130, so both begin at the same
    // address: the exact aliasing the class permits.
    ASSERT_TRUE(aead.Seal(v.key, v.nonce, ByteView(buf).first(n), v.aad, buf).has_value());
    EXPECT_EQ(Hex(buf), Hex(v.sealed));
    ASSERT_TRUE(aead.Open(v.key, v.nonce, buf, v.aad, std::span(buf).first(n)).has_value());
    EXPECT_EQ(ToString(ByteView(buf).first(n)), v.plaintext);
  }

  Bytes tampered = v.sealed;
  // Alters the tag alone. The ciphertext is intact, so decryption yields the true plaintext before
  // the check fails, which makes the wipe below visible.
  tampered.back() ^= 0x80;
  const auto r = aead.Open(v.key, v.nonce, tampered, v.aad, std::span(tampered).first(n));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(kErrAuthFailed));
  // Unauthenticated plaintext must never be left for the caller to read.
  EXPECT_EQ(Bytes(tampered.begin(), tampered.begin() + n), Bytes(n, 0));

  // Four bytes fit neither call: sealing wants 130 and opening 114. Both must refuse before
  // writing past the buffer.
  Bytes small(4);
  EXPECT_FALSE(aead.Seal(v.key, v.nonce, AsBytes(v.plaintext), {}, small).has_value());
  EXPECT_FALSE(aead.Open(v.key, v.nonce, v.sealed, v.aad, small).has_value());
}

// --- HKDF-SHA256 -----------------------------------------------------------------------------

TEST(HkdfTest, Rfc5869KnownAnswers) {
  // Between them the rows reach the branches of the derivation: 42 bytes end in a partial second
  // block, 82 need a third, the 80-byte salt exceeds the HMAC block and is hashed first, and the
  // last row has neither salt nor info.
  struct Case {
    const char* name;
    Bytes ikm, salt, info;
    size_t length;
    const char* okm;
  };
  const Case cases[] = {
      {"A.1", Bytes(22, 0x0b), Range(0x00, 0x0d), Range(0xf0, 0xfa), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2", Range(0x00, 0x50), Range(0x60, 0xb0), Range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3",
       Bytes(22, 0x0b),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto okm = HkdfSha256(c.ikm, c.salt, c.info, c.length);
    ASSERT_TRUE(okm.has_value());
    EXPECT_EQ(Hex(*okm), c.okm);
  }
  // Past 255 blocks HKDF cannot produce output.
  EXPECT_TRUE(HkdfSha256(Bytes(22, 0x0b), {}, {}, 255 * 32 + 1).error().Is(kErrOpenSSL));
}

// --- X25519 ----------------------------------------------------------------------------------

TEST(X25519Test, Rfc7748FunctionKnownAnswers) {
  // Section 5.2.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  // Each row is scalar, peer u-coordinate, expected secret.
  for (const auto& [scalar, u, out] : cases) {
    const auto shared = X25519(H(scalar), H(u));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(Hex(*shared), out);
  }

  // The iterated test: k and u start as 9; each round k, u = X25519(k, u), k.
  Bytes k = H("0900000000000000000000000000000000000000000000000000000000000000");
  // Both start as the same bytes, the encoding of the base point 9.
  Bytes u = k;
  for (int i = 1; i <= 1000; ++i) {
    auto next = X25519(k, u);
    ASSERT_TRUE(next.has_value());
    // The old k has to move into u before k takes the new secret; the other order would lose it.
    // As k changes each round, the loop also imports a thousand different private keys.
    u = k;
    k = ToBytes(next->view());
    // An early checkpoint: a mismatch here points at the function itself, one that shows up only
    // after the loop points at a rarer input.
    if (i == 1) {
      EXPECT_EQ(Hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(Hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519Test, Rfc7748DiffieHellman) {
  // Section 6.1.
  const Bytes alice = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = H("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  // The public keys are derived and then used for the agreement, so the test follows the path of
  // two real parties from their private keys onward.
  const auto alice_pub = X25519Public(alice);
  const auto bob_pub = X25519Public(bob);
  ASSERT_TRUE(alice_pub && bob_pub);
  EXPECT_EQ(Hex(*alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(Hex(*bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(Hex(X25519(alice, *bob_pub).value()), kShared);
  EXPECT_EQ(Hex(X25519(bob, *alice_pub).value()), kShared);
}

// A clamped scalar is a multiple of 8, and these points have an order that divides 8, so the
// product is zero whatever the private key. The last two encode values not below p and must be
// reduced to 0 and 1, not taken as new points.
TEST(X25519Test, LowOrderPeerKeysFail) {
  const Bytes priv = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const char* points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p, i.e. 0
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1, i.e. 1
  };
  for (const char* point : points) {
    SCOPED_TRACE(point);
    const auto r = X25519(priv, H(point));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(kErrLowOrderPoint));
  }
}

// Hands out consecutive byte values and carries on from one Fill to the next: starting at 7, the
// first 32-byte key is 7 to 38 and the second begins at 39. After 255 it wraps to 0.
class CountingRandom final : public Random {
 public:
  explicit CountingRandom(uint8_t start) : next_(start) {}
  Status Fill(std::span<uint8_t> out) override {
    for (uint8_t& b : out) b = next_++;
    return Ok();
  }

 private:
  uint8_t next_;
};

TEST(X25519Test, GeneratedPairsAgreeAndBadSizesAreRefused) {
  CountingRandom ra(1);
  CountingRandom rb(101);
  const auto a = GenerateX25519(ra);
  const auto b = GenerateX25519(rb);
  ASSERT_TRUE(a && b);
  // The stored private key is exactly what the random source gave; clamping does not show in it.
  EXPECT_EQ(ToBytes(a->priv.view()), Range(1, 33));
  EXPECT_EQ(X25519Public(a->priv).value(), a->pub);
  EXPECT_EQ(Hex(X25519(a->priv, b->pub).value()), Hex(X25519(b->priv, a->pub).value()));

  EXPECT_TRUE(X25519Public(Bytes(31)).error().Is(kErrBadKey));
  // A wrong length is refused on either side: first the peer key, then the private key.
  EXPECT_TRUE(X25519(Bytes(32, 1), Bytes(33, 9)).error().Is(kErrBadKey));
  EXPECT_TRUE(X25519(Bytes(16, 1), a->pub).error().Is(kErrBadKey));
}

// One imported key agreeing with many peers, and peers agreed with by many keys, in any order
// and after failures, gives what a fresh import for every agreement gives.
TEST(X25519Test, ImportedKeysAgreeAsFreshImportsDo) {
  // Six keys take 192 bytes, the values 7 to 198, so no byte repeats and the six pairs are
  // distinct.
  CountingRandom random(7);
  std::vector<X25519KeyPair> pairs;
  for (int i = 0; i < 6; ++i) pairs.push_back(GenerateX25519(random).value());
  std::vector<X25519Key> keys;
  std::vector<X25519PeerKey> peers;
  for (const X25519KeyPair& p : pairs) {
    keys.push_back(X25519Key::Import(p.priv).value());
    // Import and GenerateX25519 reach the public key by separate calls and must agree on it.
    EXPECT_EQ(keys.back().pub(), p.pub);
    peers.push_back(X25519PeerKey::Import(p.pub).value());
  }
  // Importing succeeds because only the length is checked there; the zero point shows itself
  // during the agreement.
  const X25519PeerKey low_order = X25519PeerKey::Import(Bytes(32, 0)).value();
  // The first round creates each key's derivation context, the second comes back to every pair
  // after all the others have used it. The case i == j, a key agreeing with its own public half,
  // is included.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < keys.size(); ++i) {
      for (size_t j = 0; j < peers.size(); ++j) {
        SCOPED_TRACE(testing::Message() << "key " << i << " peer " << j);
        EXPECT_EQ(Hex(keys[i].Agree(peers[j]).value()),
                  Hex(X25519(pairs[i].priv, pairs[j].pub).value()));
        // A failure follows each success, so the next agreement always starts from a context whose
        // last derivation was refused.
        auto failed = keys[i].Agree(low_order);
        ASSERT_FALSE(failed.has_value());
        EXPECT_TRUE(failed.error().Is(kErrLowOrderPoint));
      }
    }
  }

  // Section 6.1 of RFC 7748 through imported keys.
  auto alice = X25519Key::Import(H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  ASSERT_TRUE(alice.has_value());
  EXPECT_EQ(Hex(alice->pub()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  auto bob = X25519PeerKey::Import(
      H("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  ASSERT_TRUE(bob.has_value());
  EXPECT_EQ(Hex(alice->Agree(*bob).value()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  // Restarting the source at 7 replays the bytes of the first pair, so Generate must arrive at the
  // same public key.
  CountingRandom again(7);
  auto generated = X25519Key::Generate(again);
  ASSERT_TRUE(generated.has_value());
  EXPECT_EQ(generated->pub(), pairs[0].pub);

  EXPECT_TRUE(X25519Key::Import(Bytes(31)).error().Is(kErrBadKey));
  EXPECT_TRUE(X25519PeerKey::Import(Bytes(33)).error().Is(kErrBadKey));
}

// --- Ed25519 ---------------------------------------------------------------------------------

TEST(Ed25519Test, Rfc8032KnownAnswers) {
  // Section 7.1, tests 1 to 3.
  struct Case {
    // All four are hex. The messages decode to zero, one and two bytes, so signing empty input is
    // covered.
    const char* seed;
    const char* pub;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
       "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
       "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
       "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pub);
    const auto kp = Ed25519FromSeed(H(c.seed));
    ASSERT_TRUE(kp.has_value());
    EXPECT_EQ(Hex(kp->pub), c.pub);
    // Pins the 64-byte layout, seed first and public key after it, which Ed25519Sign splits again.
    EXPECT_EQ(Hex(kp->priv.view()), std::string(c.seed) + c.pub);
    const Bytes message = H(c.message);
    const auto sig = Ed25519Sign(kp->priv, message);
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ(Hex(*sig), c.signature);
    EXPECT_TRUE(Ed25519Verify(kp->pub, message, H(c.signature)));

    Bytes other = message;
    // Even an appended zero byte must break the signature, since the message length counts as well
    // as its content.
    other.push_back(0);
    EXPECT_FALSE(Ed25519Verify(kp->pub, other, *sig));
    Bytes bad_sig = H(c.signature);
    // Byte 10 lies in the first half of the signature, the encoded point.
    bad_sig[10] ^= 0x04;
    EXPECT_FALSE(Ed25519Verify(kp->pub, message, bad_sig));
    // Views one byte short are turned down by length, before OpenSSL could read past their end.
    EXPECT_FALSE(Ed25519Verify(ByteView(kp->pub).first(31), message, *sig));
    EXPECT_FALSE(Ed25519Verify(kp->pub, message, ByteView(*sig).first(63)));
  }
}

TEST(Ed25519Test, PrivateKeyWhosePublicHalfDoesNotMatchIsRefused) {
  CountingRandom random(7);
  const auto kp = GenerateEd25519(random);
  ASSERT_TRUE(kp.has_value());
  // Shows that the seed is the random source's output unchanged.
  EXPECT_EQ(ToBytes(kp->priv.view().first(32)), Range(7, 39));
  SecretBytes priv = kp->priv;
  // Byte 40 is in the public half, bytes 32 to 63. The seed is still good, so only the comparison
  // of the halves can catch this.
  priv[40] ^= 0x01;
  EXPECT_TRUE(Ed25519Sign(priv, AsBytes("m")).error().Is(kErrBadKey));
  // A bare seed is not accepted in place of the 64-byte form, nor, below, the 64-byte form in
  // place of a seed.
  EXPECT_TRUE(Ed25519Sign(kp->priv.view().first(32), AsBytes("m")).error().Is(kErrBadKey));
  EXPECT_TRUE(Ed25519FromSeed(Bytes(64)).error().Is(kErrBadKey));
}

// --- Hashes ----------------------------------------------------------------------------------

TEST(HashTest, KnownAnswersOneShotAndIncremental) {
  EXPECT_EQ(Hex(Sha256(AsBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha512(AsBytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c"
            "23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");

  // Two blocks fed in uneven chunks must equal the one-shot digest.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256Hasher h256;
  Sha512Hasher h512;
  // Eleven chunks of 5 bytes and one of 1; substr shortens the last, so i + 5 may pass the end.
  for (size_t i = 0; i < two_blocks.size(); i += 5) {
    const auto chunk = AsBytes(std::string_view(two_blocks).substr(i, 5));
    h256.Update(chunk);
    h512.Update(chunk);
  }
  // An empty update in mid-stream must leave the digest unchanged.
  h256.Update({});
  const auto d256 = h256.Final();
  EXPECT_EQ(Hex(d256), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(d256, Sha256(AsBytes(two_blocks)));
  EXPECT_EQ(h512.Final(), Sha512(AsBytes(two_blocks)));
}

}  // namespace
}  // namespace norvalet::crypto
