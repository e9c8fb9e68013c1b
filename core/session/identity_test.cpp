/*
 * Checks how identities are generated, signed with, stored and restored, against a key store in a
 * temporary folder that each test gets afresh. Most storage tests persist a generated identity,
 * remove or add entries and restore it. FailingRandom breaks a chosen draw and FaultyKeyStore a
 * chosen save or load, to show where an operation stops and what it leaves behind. Error texts are
 * compared with their step names, so rewording a message in the code under test breaks these
 * tests.
 */
#include "core/session/identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/fingerprint.h"
#include "core/e2ee/signed_prekey.h"
#include "core/keystore/protector.h"
#include "core/session/session_test_util.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::FaultyKeyStore;

// The secure source, except that its n-th draw (counting from 1) fails.
class FailingRandom final : public Random {
 public:
  explicit FailingRandom(int fail_at) : fail_at_(fail_at) {}
  Status Fill(std::span<uint8_t> out) override {
    // The count goes up before the comparison, so the first draw is 1. Only the draw equal to
    // fail_at_ fails; later ones would succeed again.
    if (++calls_ == fail_at_) return Fail(kErrRandom);
    return DefaultRandom().Fill(out);
  }

 private:
  int fail_at_;
  int calls_ = 0;
};

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "identity-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so root_ can take the path only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // The folder of the key holder lies under root_ beside the keys, so TearDown removes both at
    // once.
    auto keys = keystore::NewWithProtector(
        root_ / "keys",
        std::make_unique<keystore::MasterKeyProtector>(
            root_ / "keys", nullptr, std::make_unique<keystore::FileKeyHolder>(root_ / "holder")));
    ASSERT_TRUE(keys.has_value()) << keys.error().Text();
    keys_ = std::move(*keys);
  }
  void TearDown() override {
    // The store is released before its folder goes. The error_code overload keeps a failed cleanup
    // from throwing.
    keys_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Identity Generated(std::string_view name = "alice") {
    auto id = GenerateIdentity(name);
    EXPECT_TRUE(id.has_value()) << id.error().Text();
    // EXPECT does not end the test, and ASSERT cannot be used in a function that returns a value,
    // so a failed generation yields an empty Identity.
    return id.has_value() ? std::move(*id) : Identity{};
  }

  // Stores another prekey of the identity's device under spk_id.
  crypto::X25519KeyPair StorePrekey(const Identity& id, uint32_t spk_id) {
    auto key = crypto::GenerateX25519();
    EXPECT_TRUE(key.has_value());
    EXPECT_TRUE(keys_->Save(keystore::SignedPrekey(spk_id, id.DeviceID), key->priv).has_value());
    return std::move(*key);
  }

  // The fallback ID 0 is also the ID of a generated prekey. Passing keys puts a FaultyKeyStore in
  // place of the fixture's own store.
  Result<Identity> Restored(const Identity& id, keystore::KeyStore* keys = nullptr) {
    return RestoreIdentity(keys ? *keys : *keys_, id.Username, 0, id.UserID, id.DeviceID);
  }

  fs::path root_;
  std::unique_ptr<keystore::KeyStore> keys_;
};

TEST_F(IdentityTest, GenerateMakesFreshKeysAndFirstPrekey) {
  const Identity a = Generated("alice");
  const Identity b = Generated("bob");
  EXPECT_EQ(a.Username, "alice");
  EXPECT_EQ(a.SPKID, 0u);
  EXPECT_TRUE(a.SPKs.empty());
  EXPECT_EQ(a.ADK.size(), 32u);
  EXPECT_NE(a.UserID, b.UserID);
  EXPECT_NE(a.DeviceID, b.DeviceID);
  // Keys of the same type within one identity must differ too, which shows that each comes from a
  // draw of its own.
  EXPECT_NE(a.IKSig.pub, a.DKSig.pub);
  EXPECT_NE(a.IKDh.pub, a.DKDh.pub);
  EXPECT_NE(a.DKDh.pub, a.SPK.pub);
  EXPECT_FALSE(Equal(a.ADK, b.ADK));
  EXPECT_EQ(a.IKSigPublic(), a.IKSig.pub);
  EXPECT_EQ(a.DKSigPublic(), a.DKSig.pub);
}

TEST_F(IdentityTest, GenerateNamesTheStepWhoseRandomnessFailed) {
  // The numbers follow the draws in GenerateIdentity: two IDs, four identity and device keys, the
  // prekey and the ADK. Adding, removing or moving a draw there shifts this table.
  const struct {
    int fail_at;
    std::string_view prefix;
  } cases[] = {
      {1, "生成 userID: "}, {2, "生成 deviceID: "}, {3, "生成 IK_sig: "}, {4, "生成 IK_dh: "},
      {5, "生成 DK_sig: "}, {6, "生成 DK_dh: "},    {7, "生成 SPK: "},    {8, "生成 ADK: "},
  };
  for (const auto& c : cases) {
    FailingRandom random(c.fail_at);
    auto id = GenerateIdentity("alice", random);
    ASSERT_FALSE(id.has_value()) << c.fail_at;
    EXPECT_TRUE(id.error().Is(kErrRandom)) << id.error().Text();
    EXPECT_TRUE(id.error().Text().starts_with(c.prefix)) << id.error().Text();
  }
  // Generation makes eight draws, so a failure set for the ninth is not reached.
  FailingRandom never(9);
  EXPECT_TRUE(GenerateIdentity("alice", never).has_value());
}

TEST_F(IdentityTest, DeviceCertificateAndSignedPrekeyVerify) {
  const Identity id = Generated();
  // The time is not a whole second, so a conversion that dropped the 456 ms would show in IssuedAt
  // and ExpiresAt.
  const Clock::TimePoint now = FromUnixMillis(1'800'000'123'456);

  const e2ee::DeviceCert cert = id.DeviceCertificate(now, e2ee::kPlatformAndroid);
  EXPECT_TRUE(cert.Verify(id.IKSig.pub));
  // The certificate must verify under the account's key and not the device's; for the prekey below
  // it is the other way round. Swapped signing keys would fail both pairs of checks.
  EXPECT_FALSE(cert.Verify(id.DKSig.pub));
  EXPECT_EQ(cert.CertVersion, 1);
  EXPECT_EQ(cert.UserID, id.UserID);
  EXPECT_EQ(cert.DeviceID, id.DeviceID);
  EXPECT_EQ(cert.DKSigPub, id.DKSig.pub);
  EXPECT_EQ(cert.DKDhPub, id.DKDh.pub);
  EXPECT_EQ(cert.Platform, e2ee::kPlatformAndroid);
  EXPECT_EQ(cert.IssuedAt, 1'800'000'123'456);

  auto spk = id.SignedPrekey(std::chrono::seconds(604800), now);
  ASSERT_TRUE(spk.has_value()) << spk.error().Text();
  EXPECT_EQ(spk->Pub, id.SPK.pub);
  // The sum is 1,800,604,923,456: the validity in seconds has become milliseconds.
  EXPECT_EQ(spk->ExpiresAt, 1'800'000'123'456 + 604'800'000);
  EXPECT_TRUE(e2ee::VerifySignedPrekey(id.DKSig.pub, id.SPKID, spk->ExpiresAt, spk->Sig,
                                       id.DeviceID, spk->Pub));
  EXPECT_FALSE(e2ee::VerifySignedPrekey(id.IKSig.pub, id.SPKID, spk->ExpiresAt, spk->Sig,
                                        id.DeviceID, spk->Pub));
}

TEST_F(IdentityTest, PersistThenRestoreGivesTheSameKeys) {
  const Identity id = Generated();
  ASSERT_TRUE(id.Persist(*keys_).has_value());

  auto back = Restored(id);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->UserID, id.UserID);
  EXPECT_EQ(back->DeviceID, id.DeviceID);
  EXPECT_EQ(back->Username, id.Username);
  // The private halves come from the store and the public ones are derived again, so both are
  // compared.
  EXPECT_TRUE(Equal(back->IKSig.priv, id.IKSig.priv));
  EXPECT_EQ(back->IKSig.pub, id.IKSig.pub);
  EXPECT_TRUE(Equal(back->IKDh.priv, id.IKDh.priv));
  EXPECT_EQ(back->IKDh.pub, id.IKDh.pub);
  EXPECT_TRUE(Equal(back->DKSig.priv, id.DKSig.priv));
  EXPECT_EQ(back->DKDh.pub, id.DKDh.pub);
  EXPECT_TRUE(Equal(back->ADK, id.ADK));
  EXPECT_EQ(back->SPKID, 0u);
  EXPECT_EQ(back->SPK.pub, id.SPK.pub);
  // After a restore the retained list holds the current prekey too.
  ASSERT_EQ(back->SPKs.size(), 1u);
  EXPECT_EQ(back->SPKs[0].ID, 0u);
  EXPECT_EQ(back->SPKs[0].Key.pub, id.SPK.pub);
  // The restored identity starts with an empty memo, so its number is computed from the restored
  // keys and not carried over.
  EXPECT_EQ(back->Fingerprint(), id.Fingerprint());
  EXPECT_EQ(id.Fingerprint(), e2ee::Fingerprint(id.IKSig.pub, id.IKDh.pub, id.UserID));
}

// The kept safety number follows the keys it was made from: a copy keeps it, a copy with
// another key or user gets its own, and threads that ask at once all get the same one.
TEST_F(IdentityTest, FingerprintIsKeptWithTheKeysItWasMadeFrom) {
  const Identity a = Generated("alice");
  const Identity b = Generated("bob");
  // This call fills a's memo before any copy is made. The copies below then carry a number that
  // may no longer fit their keys, which is the case under test.
  const std::string a_text = a.Fingerprint();
  EXPECT_EQ(a_text, e2ee::Fingerprint(a.IKSig.pub, a.IKDh.pub, a.UserID));

  struct Case {
    const char* name;
    std::function<void(Identity&)> change;
  };
  const Case cases[] = {
      {"unchanged copy", [](Identity&) {}},
      {"other signing key", [&](Identity& c) { c.IKSig = b.IKSig; }},
      {"other agreement key", [&](Identity& c) { c.IKDh = b.IKDh; }},
      {"other user", [&](Identity& c) { c.UserID = b.UserID; }},
      {"other prekey only", [&](Identity& c) { c.SPK = b.SPK; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Identity copy = a;
    c.change(copy);
    EXPECT_EQ(copy.Fingerprint(), e2ee::Fingerprint(copy.IKSig.pub, copy.IKDh.pub, copy.UserID));
    // Assignment goes through FingerprintMemo::operator=, not the copy constructor. The number of
    // copy is already computed here, so assigned must take over both the keys and the matching
    // entry.
    Identity assigned = b;
    assigned = copy;
    EXPECT_EQ(assigned.Fingerprint(), copy.Fingerprint());
  }
  // Each copy has an entry of its own, so the changes above must leave a's number as it was.
  EXPECT_EQ(a.Fingerprint(), a_text);

  // A new identity has no number yet, so the threads below meet at its first computation.
  const Identity fresh = Generated("carol");
  std::vector<std::string> seen(8);
  {
    // The jthreads join when this scope ends, so seen is complete before it is read. Each thread
    // writes only its own element.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] { seen[i] = fresh.Fingerprint(); });
    }
  }
  for (const std::string& text : seen) {
    EXPECT_EQ(text, e2ee::Fingerprint(fresh.IKSig.pub, fresh.IKDh.pub, fresh.UserID));
  }
}

TEST_F(IdentityTest, PersistWritesSixEntriesInOrderAndStopsAtTheFirstFailure) {
  const Identity id = Generated();
  const std::string dev = HexEncode(id.DeviceID);
  const std::vector<std::string> order = {
      "identity.sig",      "identity.dh",      "adk",
      "device.sig." + dev, "device.dh." + dev, keystore::SignedPrekey(0, id.DeviceID)};

  FaultyKeyStore all(*keys_);
  ASSERT_TRUE(id.Persist(all).has_value());
  EXPECT_EQ(all.Saved(), order);
  // The store is emptied so that the checks at the end see only what the second, failing run
  // wrote.
  ASSERT_TRUE(keys_->DeleteAll().has_value());

  FaultyKeyStore faulty(*keys_);
  faulty.FailSave("adk");
  Status st = id.Persist(faulty);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            std::string("保存 adk: ") + std::string(FaultyKeyStore::kErrInjected.text));
  EXPECT_TRUE(st.error().Is(FaultyKeyStore::kErrInjected));
  // The list holds the failed attempt too: identity.sig, identity.dh and adk, with nothing tried
  // after adk.
  EXPECT_EQ(faulty.Saved(), std::vector<std::string>(order.begin(), order.begin() + 3));
  // Entries written before the failure stay.
  EXPECT_TRUE(keys_->Exists("identity.sig").value_or(false));
  EXPECT_TRUE(keys_->Exists("identity.dh").value_or(false));
  // The default is the opposite of what is expected, here and in the two checks before, so a
  // lookup that fails also fails the test.
  EXPECT_FALSE(keys_->Exists("adk").value_or(true));
}

TEST_F(IdentityTest, RestoreMakesTheHighestPrekeyCurrent) {
  Identity id = Generated();
  ASSERT_TRUE(id.Persist(*keys_).has_value());
  // Only prekeys 1 and 2 are kept for this device.
  ASSERT_TRUE(keys_->Delete(keystore::SignedPrekey(0, id.DeviceID)).has_value());
  const auto k1 = StorePrekey(id, 1);
  const auto k2 = StorePrekey(id, 2);

  auto back = Restored(id);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->SPKID, 2u);
  EXPECT_EQ(back->SPK.pub, k2.pub);
  ASSERT_EQ(back->SPKs.size(), 2u);
  EXPECT_EQ(back->SPKs[0].ID, 1u);
  EXPECT_EQ(back->SPKs[0].Key.pub, k1.pub);
  EXPECT_EQ(back->SPKs[1].ID, 2u);

  FaultyKeyStore faulty(*keys_);
  // Prekey 1 is not the highest, so its failed load only leaves it out of SPKs; prekey 2 stays
  // current.
  faulty.FailLoad(keystore::SignedPrekey(1, id.DeviceID));
  auto without_one = Restored(id, &faulty);
  ASSERT_TRUE(without_one.has_value()) << without_one.error().Text();
  EXPECT_EQ(without_one->SPKID, 2u);
  ASSERT_EQ(without_one->SPKs.size(), 1u);
  EXPECT_EQ(without_one->SPKs[0].ID, 2u);

  faulty.Heal();
  const std::string highest = keystore::SignedPrekey(2, id.DeviceID);
  // Prekey 1 can be read now, yet the restore must fail and not fall back to it.
  faulty.FailLoad(highest);
  auto broken = Restored(id, &faulty);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Text(),
            "读取 " + highest + ": " + std::string(FaultyKeyStore::kErrInjected.text));
}

TEST_F(IdentityTest, RestoreFailsOnAMissingOrUnusableEntry) {
  const Identity id = Generated();
  const std::string dev = HexEncode(id.DeviceID);
  const std::string spk0 = keystore::SignedPrekey(0, id.DeviceID);
  // Without spk0 no prekey is listed, so the restore tries fallback ID 0. That names the same
  // entry, which is why one expected message form fits the six cases.
  for (const std::string& missing :
       {std::string("identity.sig"), std::string("identity.dh"), std::string("adk"),
        "device.sig." + dev, "device.dh." + dev, spk0}) {
    // Each round starts from a full store, so exactly one entry is missing.
    ASSERT_TRUE(keys_->DeleteAll().has_value());
    ASSERT_TRUE(id.Persist(*keys_).has_value());
    ASSERT_TRUE(keys_->Delete(missing).has_value());
    auto back = Restored(id);
    ASSERT_FALSE(back.has_value()) << missing;
    EXPECT_TRUE(back.error().Is(keystore::kErrNotFound)) << back.error().Text();
    EXPECT_TRUE(back.error().Text().starts_with("读取 " + missing + ": ")) << back.error().Text();
  }
}

TEST_F(IdentityTest, RestoreWithoutStoredPrekeysTriesTheFallbackID) {
  const Identity id = Generated();
  ASSERT_TRUE(id.Persist(*keys_).has_value());
  ASSERT_TRUE(keys_->Delete(keystore::SignedPrekey(0, id.DeviceID)).has_value());
  // A prekey of another device is not one of this device's.
  ID16 other = id.DeviceID;
  // One flipped bit gives an ID that differs from this device's in the first byte only.
  other[0] ^= 1;
  ASSERT_TRUE(keys_->Save(keystore::SignedPrekey(7, other), Bytes(32, 9)).has_value());

  // Fallback 0 would show a listing that ignores the device, as the error would then name prekey
  // 7. Fallback 7 would show a load that ignores it, as that ID exists for the other device alone.
  for (uint32_t fallback : {0u, 7u}) {
    auto back = RestoreIdentity(*keys_, id.Username, fallback, id.UserID, id.DeviceID);
    ASSERT_FALSE(back.has_value());
    EXPECT_TRUE(back.error().Is(keystore::kErrNotFound));
    EXPECT_TRUE(back.error().Text().starts_with(
        "读取 " + keystore::SignedPrekey(fallback, id.DeviceID) + ": "))
        << back.error().Text();
  }
}

}  // namespace
}  // namespace norvalet::session
