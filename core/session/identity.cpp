/*
 * Creates an identity from fresh randomness, stores its secrets in a key store, rebuilds it from
 * there and derives the signed public data that a server is given. Persist writes private halves
 * only, so RestoreIdentity derives the public keys again and takes both IDs and the username from
 * its caller. AnnounceDevice joins the certificate signed by IKSig with the prekey signed by
 * DKSig. Fingerprint is const but fills a memo, which a mutex guards.
 */
#include "core/session/identity.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/codec.h"
#include "core/e2ee/fingerprint.h"
#include "core/e2ee/signed_prekey.h"

namespace norvalet::session {
namespace {

// The result points into key, which must outlive it. The seed is enough to store, since
// Ed25519FromSeed rebuilds the pair on restore.
ByteView SeedOf(const crypto::Ed25519KeyPair& key) {
  return key.priv.view().first(crypto::kEd25519SeedSize);
}

// Errors pass through without a step name; RestoreIdentity adds one that tells which key could not
// be parsed.
Result<crypto::X25519KeyPair> X25519FromPrivate(ByteView priv) {
  ASSIGN_OR_RETURN(Key32 pub, crypto::X25519Public(priv));
  return crypto::X25519KeyPair{SecretBytes(priv), pub};
}

}  // namespace

// Persist and RestoreIdentity both take the name from here, so a changed form would leave keys
// already stored under the old name unfound.
std::string DeviceSigEntry(const ID16& device_id) {
  return std::string(keystore::kEntryDeviceSigPrefix) + HexEncode(device_id);
}

std::string DeviceDhEntry(const ID16& device_id) {
  return std::string(keystore::kEntryDeviceDHPrefix) + HexEncode(device_id);
}

e2ee::DeviceCert Identity::DeviceCertificate(Clock::TimePoint now, uint8_t platform) const {
  e2ee::DeviceCert cert;
  cert.CertVersion = e2ee::kDeviceCertVersion;
  cert.UserID = UserID;
  cert.DeviceID = DeviceID;
  cert.DKSigPub = DKSig.pub;
  cert.DKDhPub = DKDh.pub;
  cert.Platform = platform;
  cert.IssuedAt = UnixMillis(now);
  // Signing fails only for a malformed key, which an Identity never holds; a certificate left
  // unsigned would be refused by every verifier rather than accepted.
  if (!cert.Sign(IKSig.priv).has_value()) cert.Sig = Sig64{};
  return cert;
}

// The signature covers the prekey ID, expiry, device ID and public key, so a verifier needs the
// same four values. The expiry is in ms: a validity of 604800 s adds 604,800,000.
Result<SignedPrekeyPublic> Identity::SignedPrekey(std::chrono::seconds validity,
                                                  Clock::TimePoint now) const {
  SignedPrekeyPublic out;
  out.Pub = SPK.pub;
  out.ExpiresAt = UnixMillis(now + validity);
  ASSIGN_OR_RETURN(out.Sig,
                   e2ee::SignSignedPrekey(DKSig.priv, SPKID, out.ExpiresAt, DeviceID, out.Pub));
  return out;
}

// A mutex cannot be copied, so the new memo has its own and takes the entry under the other's
// lock.
FingerprintMemo::FingerprintMemo(const FingerprintMemo& other) : entry_(other.Snapshot()) {}

FingerprintMemo& FingerprintMemo::operator=(const FingerprintMemo& other) {
  if (this == &other) return *this;
  // Snapshot has released other's lock before mu_ is taken. With both held at once, a = b racing b
  // = a could deadlock.
  Entry copy = other.Snapshot();
  std::lock_guard lock(mu_);
  entry_ = std::move(copy);
  return *this;
}

FingerprintMemo::Entry FingerprintMemo::Snapshot() const {
  std::lock_guard lock(mu_);
  return entry_;
}

// An empty text means nothing is computed yet. Comparing the three inputs makes a copy with a
// replaced key or user drop the number it carried along and compute its own.
std::string FingerprintMemo::Get(const Key32& sig_pub, const Key32& dh_pub,
                                 const ID16& user_id) const {
  std::lock_guard lock(mu_);
  if (entry_.text.empty() || entry_.sig_pub != sig_pub || entry_.dh_pub != dh_pub ||
      entry_.user_id != user_id) {
    // Under the lock: callers that race on a new identity wait for one computation.
    entry_ = Entry{sig_pub, dh_pub, user_id, e2ee::Fingerprint(sig_pub, dh_pub, user_id)};
  }
  return entry_.text;
}

std::string Identity::Fingerprint() const {
  return fingerprint_memo.Get(IKSig.pub, IKDh.pub, UserID);
}

Status Identity::Persist(keystore::KeyStore& keys) const {
  // The values are views of this object's secrets, not copies. Only the current prekey is written;
  // older ones in SPKs are not.
  const std::pair<std::string, ByteView> entries[] = {
      {std::string(keystore::kEntryIdentitySig), SeedOf(IKSig)},
      {std::string(keystore::kEntryIdentityDH), IKDh.priv.view()},
      {std::string(keystore::kEntryADK), ADK.view()},
      {DeviceSigEntry(DeviceID), SeedOf(DKSig)},
      {DeviceDhEntry(DeviceID), DKDh.priv.view()},
      {keystore::SignedPrekey(SPKID, DeviceID), SPK.priv.view()},
  };
  for (const auto& [name, value] : entries) {
    Status st = keys.Save(name, value);
    // With a failure on the third entry, the error starts with that entry's name and the first two
    // entries remain in the store.
    if (!st) return Fail(Wrap(fmt::format("保存 {}", name), st.error()));
  }
  return Ok();
}

// The secrets are drawn in a fixed order: user ID, device ID, identity keys, device keys, prekey,
// ADK. Any failure returns an error that names the step, so no half-filled Identity gets out.
Result<Identity> GenerateIdentity(std::string_view username, Random& random) {
  Identity id;
  if (Status st = random.Fill(id.UserID); !st) return Fail(Wrap("生成 userID", st.error()));
  if (Status st = random.Fill(id.DeviceID); !st) return Fail(Wrap("生成 deviceID", st.error()));

  auto ik_sig = crypto::GenerateEd25519(random);
  if (!ik_sig) return Fail(Wrap("生成 IK_sig", ik_sig.error()));
  id.IKSig = std::move(*ik_sig);
  auto ik_dh = crypto::GenerateX25519(random);
  if (!ik_dh) return Fail(Wrap("生成 IK_dh", ik_dh.error()));
  id.IKDh = std::move(*ik_dh);

  auto dk_sig = crypto::GenerateEd25519(random);
  if (!dk_sig) return Fail(Wrap("生成 DK_sig", dk_sig.error()));
  id.DKSig = std::move(*dk_sig);
  auto dk_dh = crypto::GenerateX25519(random);
  if (!dk_dh) return Fail(Wrap("生成 DK_dh", dk_dh.error()));
  id.DKDh = std::move(*dk_dh);

  auto spk = crypto::GenerateX25519(random);
  if (!spk) return Fail(Wrap("生成 SPK", spk.error()));
  id.SPK = std::move(*spk);
  // SPKs stays empty here. After Persist, a restore finds prekey 0 in the store and puts it in the
  // list.
  id.SPKID = 0;

  SecretBytes adk(32);
  if (Status st = random.Fill(adk.span()); !st) return Fail(Wrap("生成 ADK", st.error()));
  id.ADK = std::move(adk);
  id.Username = std::string(username);
  return id;
}

Result<Identity> RestoreIdentity(keystore::KeyStore& keys, std::string_view username,
                                 uint32_t fallback_spk_id, const ID16& user_id,
                                 const ID16& device_id) {
  Identity id;
  id.UserID = user_id;
  id.DeviceID = device_id;
  id.Username = std::string(username);

  // Failures already carry the entry's name, so the callers below pass them on as they are.
  auto load = [&keys](const std::string& name) -> Result<SecretBytes> {
    auto v = keys.Load(name);
    if (!v) return Fail(Wrap(fmt::format("读取 {}", name), v.error()));
    return std::move(*v);
  };

  ASSIGN_OR_RETURN(SecretBytes ik_sig_seed, load(std::string(keystore::kEntryIdentitySig)));
  ASSIGN_OR_RETURN(id.IKSig, crypto::Ed25519FromSeed(ik_sig_seed));
  ASSIGN_OR_RETURN(SecretBytes ik_dh, load(std::string(keystore::kEntryIdentityDH)));
  auto ik_dh_key = X25519FromPrivate(ik_dh);
  if (!ik_dh_key) return Fail(Wrap("解析 IK_dh", ik_dh_key.error()));
  id.IKDh = std::move(*ik_dh_key);
  ASSIGN_OR_RETURN(id.ADK, load(std::string(keystore::kEntryADK)));

  ASSIGN_OR_RETURN(SecretBytes dk_sig_seed, load(DeviceSigEntry(device_id)));
  ASSIGN_OR_RETURN(id.DKSig, crypto::Ed25519FromSeed(dk_sig_seed));
  ASSIGN_OR_RETURN(SecretBytes dk_dh, load(DeviceDhEntry(device_id)));
  auto dk_dh_key = X25519FromPrivate(dk_dh);
  if (!dk_dh_key) return Fail(Wrap("解析 DK_dh", dk_dh_key.error()));
  id.DKDh = std::move(*dk_dh_key);

  auto listed = keys.SignedPrekeyIDs(device_id);
  if (!listed) return Fail(Wrap("枚举 SPK", listed.error()));
  std::vector<uint32_t> spk_ids = std::move(*listed);
  // With no prekey listed, the fallback ID is tried, so the loop runs at least once and
  // SPKs.back() below has an entry.
  if (spk_ids.empty()) spk_ids.push_back(fallback_spk_id);
  // The loop takes the last index for the highest ID, and SPKs must ascend by ID, so both depend
  // on this sort.
  std::sort(spk_ids.begin(), spk_ids.end());

  for (size_t i = 0; i < spk_ids.size(); ++i) {
    const uint32_t spk_id = spk_ids[i];
    // Only the highest prekey is required. With IDs 1 and 2, an unreadable 1 is skipped and SPKs
    // holds just 2; an unreadable 2 fails the restore instead of making 1 current.
    const bool highest = i + 1 == spk_ids.size();
    auto raw = load(keystore::SignedPrekey(spk_id, device_id));
    if (!raw) {
      if (highest) return Fail(raw.error());
      continue;
    }
    auto key = X25519FromPrivate(*raw);
    if (!key) {
      if (highest) return Fail(Wrap(fmt::format("解析 SPK {}", spk_id), key.error()));
      continue;
    }
    id.SPKs.push_back(RetainedSPK{spk_id, std::move(*key)});
  }
  // The loop ends with the highest ID or fails, so the last entry is the current prekey.
  id.SPK = id.SPKs.back().Key;
  id.SPKID = id.SPKs.back().ID;
  return id;
}

Result<DeviceAnnouncement> AnnounceDevice(const Identity& id, Clock::TimePoint now, int platform) {
  // The certificate holds the platform in one byte and the announcement as an int, so the two
  // agree for values from 0 to 255.
  const e2ee::DeviceCert cert = id.DeviceCertificate(now, static_cast<uint8_t>(platform));
  ASSIGN_OR_RETURN(SignedPrekeyPublic spk, id.SignedPrekey(kFirstPrekeyValidity, now));
  DeviceAnnouncement a;
  a.device_id = HexEncode(id.DeviceID);
  a.device_cert = Base64Encode(cert.Encode());
  a.platform = platform;
  a.spk_id = id.SPKID;
  a.spk_pub = Base64Encode(spk.Pub);
  a.spk_sig = Base64Encode(spk.Sig);
  a.spk_expires_at = spk.ExpiresAt;
  return a;
}

}  // namespace norvalet::session
