/*
 * Pins the derivation and sealing to fixed vectors, then checks that wrong inputs are refused with
 * the expected error. The first test compares exact bytes, the second changes one binding at a
 * time, and the third passes whole server items through OpenServerSyncItem. The helpers turn hex
 * text into bytes and IDs and build the one account key that the tests share.
 */
#include "core/session/account_sync_crypt.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/codec.h"

namespace norvalet::session {
namespace {

using store::SyncDomain;

// Bad hex is recorded as a failure but does not stop the test, which goes on with empty bytes.
Bytes FromHex(std::string_view hex) {
  Result<Bytes> b = HexDecode(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(Bytes{});
}

ID16 Id(std::string_view hex) {
  ID16 id{};
  EXPECT_TRUE(CopyFixed(FromHex(hex), id));
  return id;
}

// The vectors below hold for exactly this key; changing a byte here invalidates each of them.
Bytes Adk() {
  Bytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

// Computed once with an independent HKDF-SHA256 and ChaCha20-Poly1305 (Python's cryptography
// package); the account data key is the bytes 00..1f.
struct Golden {
  SyncDomain domain;
  const char* item;
  int64_t rev;
  std::string plaintext;
  const char* key;
  const char* nonce;
  const char* sealed;
};

// Sealed text is the plaintext length plus a 16-byte tag, so the empty record seals to 16 bytes,
// written as 32 hex digits.
const Golden kGolden[] = {
    {SyncDomain::kContact, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", 3,
     R"({"note":"备注","starred":true,"changedAt":1800000000000})",
     "6a43fb285dc018e3a411633684541360b8a05c335b1c11ce15a088c996d138ff", "66df8cd919efa46fde08ebef",
     "16b2e0d5e00fed0fa6bcbd14a90e55b5b0aa060d11e7c72633e16d94f154fa89be6985be0940e030292d105b7e"
     "e8e5087c3e2a257708437f37e55dba9b52b7881de95e3908724e8f86f0"},
    {SyncDomain::kSettings, "00000000000000000000000000000000", 1,
     R"({"settings":{"momentsReminders":false}})",
     "7279b494659b5d73ecd715023d4321f1f433de0bc025adae0fbe212aa01d1b2c", "343b42181f99b2be263ed6d7",
     "c56cff57f3728821e2135486fdd004e6afd6e0ef4267dcc6dc6928239121a2b99308239ebb972ea00a1abf92"
     "5277ed5ec92fbf1c34bce0"},
    // An empty record and a revision that uses all eight bytes of its big-endian form.
    {SyncDomain::kConversation, "ffffffffffffffffffffffffffffffff", 0x0102030405060708, "",
     "ab8e8bb78411f0c296defaa8740020b0c1d77767afc07641dcf26327484a3d94", "3084ccbc90e37df53e235b2a",
     "8bdd5408c51841f7338039fc121c5c37"},
};

TEST(SyncCrypt, MatchesTheGoldenVectors) {
  const Bytes adk = Adk();
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.item);
    // Key and nonce are compared before any sealing, so a mismatch here points at the derivation
    // and not at the cipher.
    Result<SyncItemKey> k = DeriveSyncItemKey(adk, g.domain, Id(g.item), g.rev);
    ASSERT_TRUE(k.has_value()) << k.error().Text();
    EXPECT_EQ(HexEncode(k->key), g.key);
    EXPECT_EQ(HexEncode(k->nonce), g.nonce);

    // Sealing can be compared byte for byte because the nonce is derived, not random: the same
    // inputs give the same output.
    Result<Bytes> sealed =
        SyncCrypt(g.domain, g.rev, AsBytes(g.plaintext), SyncCryptMode::kSeal, adk, Id(g.item));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(HexEncode(*sealed), g.sealed);
    // Opens the vector's own bytes rather than the result just sealed, so opening is tested apart
    // from sealing.
    Result<Bytes> opened =
        SyncCrypt(g.domain, g.rev, FromHex(g.sealed), SyncCryptMode::kOpen, adk, Id(g.item));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(std::string(opened->begin(), opened->end()), g.plaintext);
  }
}

TEST(SyncCrypt, ASealedRecordOpensOnlyForItsOwnDomainItemAndRevision) {
  const Bytes adk = Adk();
  const ID16 item = Id("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  const std::string record = R"({"pinned":true})";
  Result<Bytes> sealed =
      SyncCrypt(SyncDomain::kConversation, 3, AsBytes(record), SyncCryptMode::kSeal, adk, item);
  ASSERT_TRUE(sealed.has_value());
  struct Case {
    const char* name;
    SyncDomain domain;
    int64_t rev;
    ID16 item;
    bool opens;
  };
  ID16 other = item;
  // Flips one bit of the last ID byte, af to ae; a derivation that left out the end of the ID
  // would still open the record and fail the test.
  other[15] ^= 1;
  Bytes other_adk = adk;
  other_adk[0] ^= 1;
  // Each refused case differs from the first in exactly one value, so its failure shows that this
  // value alone is enough to block opening.
  const Case cases[] = {
      {"its own", SyncDomain::kConversation, 3, item, true},
      {"next revision", SyncDomain::kConversation, 4, item, false},
      {"another domain", SyncDomain::kContact, 3, item, false},
      {"another item", SyncDomain::kConversation, 3, other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Bytes> opened = SyncCrypt(c.domain, c.rev, *sealed, SyncCryptMode::kOpen, adk, c.item);
    EXPECT_EQ(opened.has_value(), c.opens);
  }
  EXPECT_FALSE(SyncCrypt(SyncDomain::kConversation, 3, *sealed, SyncCryptMode::kOpen, other_adk,
                         item)
                   .has_value());
  // Both modes must refuse before the cipher runs, which is why the sealed bytes can serve as
  // input for either. Without the check, -1 would be cast to the largest unsigned revision and get
  // a usable key.
  for (int64_t rev : {int64_t{0}, int64_t{-1}}) {
    for (SyncCryptMode mode : {SyncCryptMode::kSeal, SyncCryptMode::kOpen}) {
      Result<Bytes> r = SyncCrypt(SyncDomain::kConversation, rev, *sealed, mode, adk, item);
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().Is(kErrSyncRevisionNotPositive));
    }
  }
}

// Covers the path from the server's JSON fields to a decoded state, with one row for each way it
// can stop.
TEST(OpenSyncItem, RefusesWhatTheServerMustNotSendAndReadsTheRest) {
  const Bytes adk = Adk();
  const std::string item_hex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  // Seals with the real account key, so a row can carry text that decrypts correctly and fails
  // only at a later step.
  auto seal = [&](SyncDomain d, const std::string& hex, int64_t rev, const std::string& text) {
    Result<Bytes> s = SyncCrypt(d, rev, AsBytes(text), SyncCryptMode::kSeal, adk, Id(hex));
    EXPECT_TRUE(s.has_value());
    return Base64Encode(s.value_or(Bytes{}));
  };
  // Valid for conversation, this ID and revision 2 only. Rows with a bad identity can reuse it,
  // since they are refused before anything is decrypted.
  const std::string good = seal(SyncDomain::kConversation, item_hex, 2, R"({"muted":true})");
  struct Case {
    const char* name;
    transport::SyncItemDTO item;
    const ErrorKind* kind;  // null: opens
    const char* prefix;     // of the error's text, when it has no kind of its own
  };
  // Rows follow the order of the checks: identity, then Base64 and decryption under one prefix,
  // then parsing under another. Revision 3 derives a different key for bytes sealed at 2, so
  // decryption fails; the lone brace decrypts well and fails in the parser. The 32 letters g have
  // the right length, which leaves the digits as the only fault.
  const Case cases[] = {
      {"30 hex digits", {1, item_hex.substr(2), 2, good, 9}, &kErrSyncItemIdentity, nullptr},
      {"not hex", {1, std::string(32, 'g'), 2, good, 9}, &kErrSyncItemIdentity, nullptr},
      {"domain 0", {0, item_hex, 2, good, 9}, &kErrSyncItemIdentity, nullptr},
      {"domain 6", {6, item_hex, 2, good, 9}, &kErrSyncItemIdentity, nullptr},
      {"settings under another ID", {5, item_hex, 2, good, 9}, &store::kErrSettingsItemID,
       nullptr},
      {"sealed for another revision", {1, item_hex, 3, good, 9}, nullptr, "解密同步项: "},
      {"sealed bytes not Base64", {1, item_hex, 2, "***", 9}, nullptr, "解密同步项: "},
      {"not JSON", {1, item_hex, 2, seal(SyncDomain::kConversation, item_hex, 2, "{"), 9}, nullptr,
       "解码同步项: "},
      {"upper-case ID", {1, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", 2, good, 9}, nullptr, nullptr},
      {"as sent", {1, item_hex, 2, good, 9}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<store::SyncItemState> s = OpenServerSyncItem(c.item, adk);
    // A row with an error kind is matched by kind, one with a prefix by its text, and one with
    // neither must open.
    if (c.kind) {
      ASSERT_FALSE(s.has_value());
      EXPECT_TRUE(s.error().Is(*c.kind)) << s.error().Text();
    } else if (c.prefix) {
      ASSERT_FALSE(s.has_value());
      EXPECT_TRUE(s.error().Text().starts_with(c.prefix)) << s.error().Text();
    } else {
      ASSERT_TRUE(s.has_value()) << s.error().Text();
      EXPECT_EQ(s->domain, SyncDomain::kConversation);
      // The upper-case row must give the same ID bytes as the lower-case one.
      EXPECT_EQ(s->item_id, Id(item_hex));
      // These literals are shared by the rows that open; a new one with another revision, time or
      // payload needs its own expectations.
      EXPECT_EQ(s->rev, 2);
      EXPECT_EQ(s->cipher_rev, 2);
      EXPECT_EQ(s->updated_at, 9);
      EXPECT_EQ(Base64Encode(s->ciphertext), good);
      EXPECT_FALSE(s->dirty);
      EXPECT_EQ(s->payload.muted, true);
    }
  }
}

}  // namespace
}  // namespace norvalet::session
