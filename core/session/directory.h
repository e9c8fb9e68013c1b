// The peer directory: verified directory entries (a user's account keys and the devices that
// passed verification against the account identity key, values every caller gets a copy of),
// the short-lived cache of them, and the direct conversations whose IDs derive from two users.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/contacts.h"
#include "core/store/conversations.h"
#include "core/transport/routes.h"

namespace norvalet::session {

struct VerifiedDevice {
  ID16 DeviceID{};
  Key32 DKSigPub{};
  Key32 DKDhPub{};
  Key32 SPKPub{};
  uint32_t SPKID = 0;
  uint8_t Platform = 0;  // from the certificate; the directory's own platform is not used
  int64_t SPKExpiresAt = 0;

  bool operator==(const VerifiedDevice&) const = default;
};

struct VerifiedPeer {
  ID16 UserID{};
  std::string Username;
  Key32 IKSigPub{};
  Key32 IKDhPub{};
  std::vector<VerifiedDevice> Devices;  // directory order
  int64_t DirVersion = 0;
  Bytes DirHead;

  bool operator==(const VerifiedPeer&) const = default;
};

// Whether the entry holds a verified device of that ID.
bool ListsDevice(const VerifiedPeer& peer, const ID16& device_id);

// Standard Base64 of exactly 32 bytes ("公钥应为 32 字节，实际 %d").
Result<Key32> DecodeDirectoryKey(std::string_view text);

struct VerifiedDirectoryDevice {
  VerifiedDevice device;
  store::PeerDevice row;
};

// Checks one directory device: certificate of the requested user under the account key, the
// device ID beside it, a signed prekey whose signature verifies. Expiry is not checked.
Result<VerifiedDirectoryDevice> VerifyDirectoryDevice(const transport::DeviceDTO& device,
                                                      const ID16& user_id, const Key32& ik_sig_pub,
                                                      int64_t refreshed_at_ms);

class SessionCore;

// The environment switch that shortens the directory cache's lifetime for tests of the
// fallback without a server report: milliseconds, a whole number from 1 to 300000.
inline constexpr char kPeerCacheTTLSwitch[] = "NORVALET_TEST_PEER_CACHE_TTL_MS";
// 300 s, or the shorter lifetime the switch's value names; a value that is not such a number
// (or none) leaves 300 s.
Clock::Duration PeerCacheTTL(const char* switch_value);

// Lock: mu_ guards cache_ and is held across a whole RefreshPeer, request and store writes
// included, so refreshes run one after another. Nothing else of this class takes a lock;
// changes_ is atomic so that reading it never waits for a request in flight.
class PeerDirectory {
 public:
  // on_first_contact runs, under mu_, for a user whose keys were pinned for the first time; it
  // may only start tasks.
  using FirstContactHook = std::function<void(const Context&, const ID16& user_id)>;
  PeerDirectory(SessionCore& core, FirstContactHook on_first_contact);
  PeerDirectory(const PeerDirectory&) = delete;
  PeerDirectory& operator=(const PeerDirectory&) = delete;

  Result<VerifiedPeer> RefreshPeer(const Context& ctx, const ID16& user_id);
  // RefreshPeer that serves a fresh entry only when it lists every one of devices, or an
  // earlier refresh of this kind looked for the ones it lacks and did not find them: a report
  // that the user has devices the cache does not know fetches the directory once, however many
  // messages the report concerns.
  Result<VerifiedPeer> RefreshPeerCovering(const Context& ctx, const ID16& user_id,
                                           std::span<const ID16> devices);
  void InvalidatePeerCache(const ID16& user_id);
  // A count that moves whenever a cached entry goes, comes or changes: who looked entries up
  // ahead of using them compares it to know whether they may have gone out of date.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
  Result<store::Conversation> EnsurePeerConversation(const Context& ctx, const ID16& peer);
  Result<store::Conversation> EnsureConversation(const Context& ctx,
                                                 const std::optional<ID16>& peer,
                                                 const ID16& conv_id);
  std::optional<ID16> ResolveDirectPeer(const Context& ctx, const ID16& conv_id,
                                        const ID16& sender);
  std::optional<ID16> MatchDirectPeer(const Context& ctx, const ID16& conv_id,
                                      const ID16& own_user);
  void ApplyPeerTitle(const Context& ctx, const store::Conversation& conv, const ID16& peer);
  void ReconcileDirectConversations(const Context& ctx);

  // Failures of RefreshPeer and of single directory devices, told apart by identity. The ones
  // whose text carries a number are built with that number in place.
  static constexpr ErrorKind kErrDirectoryKeySize{"公钥应为 32 字节"};
  static constexpr ErrorKind kErrDeviceCertMismatch{"设备证书用户或账号签名不符"};
  static constexpr ErrorKind kErrDeviceIDMismatch{"设备证书与目录设备 ID 不符"};
  static constexpr ErrorKind kErrDeviceNoPrekey{"设备缺少预密钥"};
  static constexpr ErrorKind kErrPrekeySignature{"预密钥签名无效"};
  static constexpr ErrorKind kErrDirectoryUserMismatch{"目录用户 ID 与查询目标不符"};
  static constexpr ErrorKind kErrNoVerifiedDevices{"对端目录没有可验证的未过期设备"};
  // The own account's entry names identity keys other than the installed ones.
  static constexpr ErrorKind kErrOwnIdentityMismatch{"自己账号的目录身份公钥与本机不符，已拒绝"};

 private:
  struct CacheEntry {
    VerifiedPeer peer;
    Clock::TimePoint at;
    int64_t spk_expires_at = 0;
    // Devices a covering refresh asked for that this directory did not list verified.
    std::set<ID16> not_found;
  };

  // The fresh entry of the user, or null (a stale one is dropped); mu_ is held by the caller.
  const CacheEntry* FreshLocked(const ID16& user_id);
  // The pieces of RefreshPeer after the cache check; mu_ is held by the caller.
  Result<VerifiedPeer> FetchPeerLocked(const Context& ctx, const ID16& user_id);

  SessionCore& core_;
  const FirstContactHook on_first_contact_;
  const Clock::Duration ttl_;
  const Clock::Duration expired_prekey_ttl_;
  // Drops the user's entry, if any; mu_ is held by the caller.
  void EraseLocked(const ID16& user_id);

  std::mutex mu_;
  std::map<ID16, CacheEntry> cache_;
  std::atomic<uint64_t> changes_{0};
};

}  // namespace norvalet::session
