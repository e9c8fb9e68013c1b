// The account on this device: the account's identity keys, this device's keys, the current and
// retained signed prekeys and the account data key. A published Identity is never changed:
// writers build a changed copy and publish it under the Client's lock, so a reader may keep the
// shared_ptr it got and sees one consistent set of keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/random.h"
#include "core/base/secret.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/device_cert.h"
#include "core/e2ee/kept_keys.h"
#include "core/keystore/keystore.h"

namespace norvalet::session {

struct RetainedSPK {
  uint32_t ID = 0;
  crypto::X25519KeyPair Key;
};

// The signed prekey as the server publishes it.
struct SignedPrekeyPublic {
  Key32 Pub{};
  Sig64 Sig{};
  int64_t ExpiresAt = 0;  // ms since the Unix epoch
};

// The safety number of an identity, kept with what it was computed from. It is 5,200 rounds of
// hashing over keys that never change while the identity stands, so it is computed once; a
// changed copy whose keys differ computes its own. Copies carry it along.
class FingerprintMemo {
 public:
  FingerprintMemo() = default;
  FingerprintMemo(const FingerprintMemo& other);
  FingerprintMemo& operator=(const FingerprintMemo& other);

  std::string Get(const Key32& sig_pub, const Key32& dh_pub, const ID16& user_id) const;

 private:
  struct Entry {
    Key32 sig_pub{};
    Key32 dh_pub{};
    ID16 user_id{};
    std::string text;  // empty until computed
  };
  Entry Snapshot() const;

  mutable std::mutex mu_;
  mutable Entry entry_;
};

struct Identity {
  ID16 UserID{};
  ID16 DeviceID{};
  std::string Username;
  crypto::Ed25519KeyPair IKSig;  // identity signing key of the account
  crypto::X25519KeyPair IKDh;    // identity agreement key of the account
  crypto::Ed25519KeyPair DKSig;  // this device's signing key
  crypto::X25519KeyPair DKDh;    // this device's agreement key
  crypto::X25519KeyPair SPK;     // the current signed prekey
  uint32_t SPKID = 0;
  std::vector<RetainedSPK> SPKs;  // ascending by ID; empty right after generation
  SecretBytes ADK;                // 32 bytes: the account data key

  // Version 1, signed with IKSig; issued-at is now in ms.
  e2ee::DeviceCert DeviceCertificate(Clock::TimePoint now, uint8_t platform) const;
  // The current prekey signed by DKSig, expiring validity after now.
  Result<SignedPrekeyPublic> SignedPrekey(std::chrono::seconds validity,
                                          Clock::TimePoint now) const;
  // The safety number of IKSig, IKDh and UserID.
  std::string Fingerprint() const;
  const Key32& IKSigPublic() const { return IKSig.pub; }
  const Key32& DKSigPublic() const { return DKSig.pub; }
  // Writes the six entries; entries written before a failing one stay.
  Status Persist(keystore::KeyStore& keys) const;

  FingerprintMemo fingerprint_memo;
  // The prekeys above, imported when first used to open an envelope; copies start empty.
  e2ee::KeptKeys kept_prekeys;
};

using IdentityPtr = std::shared_ptr<const Identity>;

// A week: how long the first prekey of a new device, registered or linked, lasts.
inline constexpr std::chrono::seconds kFirstPrekeyValidity{604800};

// What the server learns of a new device of id, in the request's text forms: its ID, its
// certificate issued now for platform, and its current prekey signed for kFirstPrekeyValidity.
struct DeviceAnnouncement {
  std::string device_id;    // 32 hex digits
  std::string device_cert;  // Base64
  int platform = 0;
  uint32_t spk_id = 0;
  std::string spk_pub;  // Base64
  std::string spk_sig;  // Base64
  int64_t spk_expires_at = 0;

  // Copies the fields into a request that has them under the same names.
  template <class Request>
  void FillInto(Request& req) const {
    req.device_id = device_id;
    req.device_cert = device_cert;
    req.platform = platform;
    req.spk_id = spk_id;
    req.spk_pub = spk_pub;
    req.spk_sig = spk_sig;
    req.spk_expires_at = spk_expires_at;
  }
};
Result<DeviceAnnouncement> AnnounceDevice(const Identity& id, Clock::TimePoint now, int platform);

// A new account and device with fresh keys; prekey ID 0 and no retained prekeys.
Result<Identity> GenerateIdentity(std::string_view username, Random& random = DefaultRandom());
// Reads the identity's entries back; see Restore for how its failures are treated.
Result<Identity> RestoreIdentity(keystore::KeyStore& keys, std::string_view username,
                                 uint32_t fallback_spk_id, const ID16& user_id,
                                 const ID16& device_id);

// "device.sig.<hex>" and "device.dh.<hex>" (keystore::kEntryDeviceSigPrefix and the others).
std::string DeviceSigEntry(const ID16& device_id);
std::string DeviceDhEntry(const ID16& device_id);

}  // namespace norvalet::session
