// The peer directory: fetching and verifying a user's key directory, pinning the account keys,
// the short-lived cache of verified entries, and the bookkeeping of direct conversations whose
// IDs derive from the two user IDs.
#include "core/session/directory.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/base/test_switch.h"
#include "core/e2ee/device_cert.h"
#include "core/e2ee/ids.h"
#include "core/e2ee/signed_prekey.h"
#include "core/session/errors.h"
#include "core/session/session_core.h"
#include "core/store/store.h"
#include "core/transport/routes.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;

// The limit is exclusive: an entry 299 s old is still served, one of exactly 300 s is dropped and
// fetched again.
constexpr auto kPeerCacheTTL = 300s;
// How long an entry whose earliest prekey has expired may still be served.
constexpr auto kExpiredPrekeyTTL = 60s;
}  // namespace

// An entry without devices lists none, so the answer is then false.
bool ListsDevice(const VerifiedPeer& peer, const ID16& device_id) {
  return std::any_of(peer.Devices.begin(), peer.Devices.end(),
                     [&](const VerifiedDevice& d) { return d.DeviceID == device_id; });
}

Clock::Duration PeerCacheTTL(const char* switch_value) {
  return ShortenedForTests(switch_value, kPeerCacheTTL);
}

Result<Key32> DecodeDirectoryKey(std::string_view text) {
  ASSIGN_OR_RETURN(Bytes raw, Base64Decode(text));
  Key32 key{};
  // The copy fails unless the sizes match, so 31 or 33 bytes are refused rather than cut or
  // padded. The error text carries the actual size, while the kind passed beside it lets callers
  // match it by identity.
  if (!CopyFixed(raw, key)) {
    return Fail(Error::Make(fmt::format("公钥应为 32 字节，实际 {}", raw.size()),
                            &PeerDirectory::kErrDirectoryKeySize, {}));
  }
  return key;
}

// The checks build on each other: the account key proves the certificate, and only then is the
// device signing key inside it used to prove the prekey. The first failing step returns its own
// error and nothing is written here, so the caller decides what a bad device costs.
Result<VerifiedDirectoryDevice> VerifyDirectoryDevice(const transport::DeviceDTO& device,
                                                      const ID16& user_id, const Key32& ik_sig_pub,
                                                      int64_t refreshed_at_ms) {
  ASSIGN_OR_RETURN(Bytes cert_bytes, Base64Decode(device.cert));
  ASSIGN_OR_RETURN(e2ee::DeviceCert cert, e2ee::ParseDeviceCert(cert_bytes));
  // A certificate naming another user is refused even when the account signature on it holds; both
  // failures share one error kind.
  if (cert.UserID != user_id || !cert.Verify(ik_sig_pub)) {
    return Fail(PeerDirectory::kErrDeviceCertMismatch);
  }
  // Hex of either case is accepted. Text that does not decode to 16 bytes gives the same error as
  // an ID that differs from the certificate's.
  auto listed_id = HexDecodeFixed<16>(device.device_id, HexCase::kEither);
  if (!listed_id || *listed_id != cert.DeviceID) return Fail(PeerDirectory::kErrDeviceIDMismatch);
  if (!device.signed_prekey) return Fail(PeerDirectory::kErrDeviceNoPrekey);
  const transport::PrekeyDTO& spk = *device.signed_prekey;
  ASSIGN_OR_RETURN(Key32 spk_pub, DecodeDirectoryKey(spk.pub));
  ASSIGN_OR_RETURN(Bytes spk_sig, Base64Decode(spk.sig));
  // The signature covers the prekey ID, its expiry and the device ID as well as the key, so a
  // listed expiry moved by a single millisecond already fails here.
  if (!e2ee::VerifySignedPrekey(cert.DKSigPub, spk.id, spk.expires_at, spk_sig, cert.DeviceID,
                                spk_pub)) {
    return Fail(PeerDirectory::kErrPrekeySignature);
  }

  VerifiedDirectoryDevice out;
  out.device = VerifiedDevice{
      .DeviceID = cert.DeviceID,
      .DKSigPub = cert.DKSigPub,
      .DKDhPub = cert.DKDhPub,
      .SPKPub = spk_pub,
      .SPKID = spk.id,
      .Platform = cert.Platform,
      .SPKExpiresAt = spk.expires_at,
  };
  // The same verified values in the form the store keeps. The raw certificate bytes are moved, so
  // cert_bytes must not be read after this point.
  out.row = store::PeerDevice{
      .device_id = cert.DeviceID,
      .user_id = user_id,
      .cert = std::move(cert_bytes),
      .platform = cert.Platform,
      .spk_id = spk.id,
      .spk_pub = Bytes(spk_pub.begin(), spk_pub.end()),
      .spk_expires_at = spk.expires_at,
      .fetched_at = refreshed_at_ms,
  };
  return out;
}

// The environment is read once per directory, so a later change of the switch has no effect on it.
// ttl_ has to stay declared before expired_prekey_ttl_, which is computed from it. With the switch
// at 2000 both limits are 2 s, because the minimum of 2 s and 60 s is taken.
PeerDirectory::PeerDirectory(SessionCore& core, FirstContactHook on_first_contact)
    : core_(core),
      on_first_contact_(std::move(on_first_contact)),
      ttl_(PeerCacheTTL(std::getenv(kPeerCacheTTLSwitch))),
      expired_prekey_ttl_(std::min<Clock::Duration>(ttl_, kExpiredPrekeyTTL)) {}

// The pointer leads into cache_: it is valid only while mu_ is held and the entry has not been
// erased, which is why callers copy the peer out before returning.
const PeerDirectory::CacheEntry* PeerDirectory::FreshLocked(const ID16& user_id) {
  auto it = cache_.find(user_id);
  if (it == cache_.end()) return nullptr;
  const Clock::TimePoint now = core_.clock().Now();
  const CacheEntry& entry = it->second;
  const auto age = now - entry.at;
  const bool prekeys_current = entry.spk_expires_at >= UnixMillis(now);
  // Both limits apply to the age since the fetch, not to the time since expiry. With a prekey that
  // expires 30 s after the fetch, the entry is served at 59 s (expired, but younger than 60 s) and
  // dropped at 61 s.
  if (age < ttl_ && (prekeys_current || age < expired_prekey_ttl_)) return &entry;
  EraseLocked(user_id);
  return nullptr;
}

void PeerDirectory::EraseLocked(const ID16& user_id) {
  // Only a real removal moves the count, so invalidating a user who was not cached does not make
  // callers look their entries up again.
  if (cache_.erase(user_id) != 0) changes_.fetch_add(1, std::memory_order_release);
}

Result<VerifiedPeer> PeerDirectory::RefreshPeer(const Context& ctx, const ID16& user_id) {
  std::lock_guard lock(mu_);
  // Checked after the lock is taken, since the wait for another refresh may have outlasted the
  // context. A cancelled caller therefore gets an error even when a fresh entry is there.
  RETURN_IF_ERROR(ctx.Check());
  if (const CacheEntry* entry = FreshLocked(user_id)) return entry->peer;
  return FetchPeerLocked(ctx, user_id);
}

Result<VerifiedPeer> PeerDirectory::RefreshPeerCovering(const Context& ctx, const ID16& user_id,
                                                        std::span<const ID16> devices) {
  std::lock_guard lock(mu_);
  RETURN_IF_ERROR(ctx.Check());
  if (const CacheEntry* entry = FreshLocked(user_id)) {
    // With an empty devices list this holds at once, and the call behaves like RefreshPeer.
    const bool covered = std::all_of(devices.begin(), devices.end(), [&](const ID16& d) {
      return entry->not_found.contains(d) || ListsDevice(entry->peer, d);
    });
    if (covered) return entry->peer;
    // This frees what entry points to, so entry must not be used below.
    EraseLocked(user_id);
  }
  ASSIGN_OR_RETURN(VerifiedPeer peer, FetchPeerLocked(ctx, user_id));
  // The fetch has just stored a new entry with an empty not_found set. Noting the IDs still
  // missing keeps the next report about them on the cache: if B is asked for and not listed, one
  // request is made, and later calls for B are served until the entry goes stale.
  if (auto it = cache_.find(user_id); it != cache_.end()) {
    for (const ID16& d : devices) {
      if (!ListsDevice(peer, d)) it->second.not_found.insert(d);
    }
  }
  return peer;
}

// Everything in the answer is checked before the first store write, and the cache is filled last,
// so an early failure leaves neither a contact nor a cached entry behind.
Result<VerifiedPeer> PeerDirectory::FetchPeerLocked(const Context& ctx, const ID16& user_id) {
  if (!core_.api()) return Fail(Wrap("查询对端目录", Error("session: 没有服务器客户端")));
  auto dir = transport::Directory(*core_.api(), ctx, user_id);
  if (!dir) return Fail(Wrap("查询对端目录", dir.error()));

  // The answer must name the user asked for; otherwise another user's keys would be pinned under
  // this ID.
  auto listed_user = HexDecodeFixed<16>(dir->user_id, HexCase::kEither);
  if (!listed_user || *listed_user != user_id) return Fail(kErrDirectoryUserMismatch);

  VerifiedPeer peer;
  peer.UserID = user_id;
  peer.Username = dir->username;
  peer.DirVersion = dir->dir_version;
  auto ik_sig = DecodeDirectoryKey(dir->ik_sig_pub);
  if (!ik_sig) return Fail(Wrap("解析账号签名公钥", ik_sig.error()));
  peer.IKSigPub = *ik_sig;
  auto ik_dh = DecodeDirectoryKey(dir->ik_dh_pub);
  if (!ik_dh) return Fail(Wrap("解析账号协商公钥", ik_dh.error()));
  peer.IKDhPub = *ik_dh;
  auto head = Base64Decode(dir->dir_head);
  if (!head) return Fail(Wrap("解析目录链头", head.error()));
  peer.DirHead = std::move(*head);

  // The own account's keys are known locally and never learnt from the server: an entry that
  // names other keys would let the server add "own devices" that receive every message key.
  if (const IdentityPtr id = core_.Identity(); id && id->UserID == user_id) {
    // One differing key is enough to refuse. The check stands before the device loop and the
    // pinning, so a refused entry posts no event and leaves the stored contact as it was.
    if (peer.IKSigPub != id->IKSig.pub || peer.IKDhPub != id->IKDh.pub) {
      return Fail(kErrOwnIdentityMismatch);
    }
  }

  // One reading of the clock, taken after the answer arrived, serves the device rows, the pin and
  // the age of the cache entry.
  const Clock::TimePoint refreshed_at = core_.clock().Now();
  const int64_t refreshed_ms = UnixMillis(refreshed_at);

  std::vector<store::PeerDevice> rows;
  rows.reserve(dir->devices.size());
  peer.Devices.reserve(dir->devices.size());
  int rejected = 0;
  // The start value loses against the expiry of the first verified device. It cannot reach the
  // cache, since a directory without verified devices returns before that.
  int64_t earliest_expiry = std::numeric_limits<int64_t>::max();
  for (const transport::DeviceDTO& d : dir->devices) {
    auto verified = VerifyDirectoryDevice(d, user_id, peer.IKSigPub, refreshed_ms);
    // A device that fails is left out and counted; the others remain usable.
    if (!verified) {
      ++rejected;
      continue;
    }
    earliest_expiry = std::min(earliest_expiry, verified->device.SPKExpiresAt);
    peer.Devices.push_back(verified->device);
    rows.push_back(std::move(verified->row));
  }
  // Posted before the check for an empty list, so the rejections are reported even when no device
  // is left and the call fails.
  if (rejected > 0) {
    core_.PostEvent(GhostRejected{.user_id = user_id, .count = rejected});
  }
  // Refused before pinning, so account keys without one verified device never become a contact.
  // Two forged devices give a count of 2 in the text, an empty directory gives 0.
  if (peer.Devices.empty()) {
    return Fail(Error::Make(fmt::format("对端目录没有可验证的未过期设备，已拒绝 {} 台", rejected),
                            &kErrNoVerifiedDevices, {}));
  }

  auto pinned =
      core_.store().contacts().PinContact(ctx, user_id, peer.Username, peer.IKSigPub, peer.IKDhPub,
                                          peer.DirVersion, peer.DirHead, refreshed_ms);
  if (!pinned) return Fail(Wrap("固定对端身份", pinned.error()));
  // Changed keys are reported but do not stop the refresh: the new keys are stored, cached and
  // returned.
  if (pinned->result == store::PinResult::kPinnedIdentityChanged) {
    core_.PostEvent(IdentityChanged{.user_id = user_id});
  }
  if (auto st = core_.store().contacts().ReplacePeerDevices(ctx, user_id, rows); !st) {
    return Fail(Wrap("保存对端设备", st.error()));
  }
  core_.NotifyChanged("contact");

  auto [cached, added] = cache_.try_emplace(user_id);
  // try_emplace leaves an existing entry untouched, so the old peer can be compared here; the
  // assignment below must come after it.
  if (added || !(cached->second.peer == peer)) changes_.fetch_add(1, std::memory_order_release);
  cached->second = CacheEntry{peer, refreshed_at, earliest_expiry};
  // Runs with mu_ held and the entry already cached. A hook that called RefreshPeer directly would
  // deadlock on the mutex, whereas a task it starts simply waits its turn.
  if (pinned->result == store::PinResult::kPinnedNew && on_first_contact_) {
    on_first_contact_(ctx, user_id);
  }
  return peer;
}

// Waits for a refresh in flight, so an entry which that refresh stores is dropped too.
void PeerDirectory::InvalidatePeerCache(const ID16& user_id) {
  std::lock_guard lock(mu_);
  EraseLocked(user_id);
}

Result<store::Conversation> PeerDirectory::EnsurePeerConversation(const Context& ctx,
                                                                  const ID16& peer) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  return EnsureConversation(ctx, peer, e2ee::ConversationID(id->UserID, peer));
}

// Finds or creates the conversation. An existing one is changed only if it is direct and its peer
// differs from the one given; without a peer, or for a group, it is returned as stored.
Result<store::Conversation> PeerDirectory::EnsureConversation(const Context& ctx,
                                                              const std::optional<ID16>& peer,
                                                              const ID16& conv_id) {
  ASSIGN_OR_RETURN(std::optional<store::Conversation> existing,
                   core_.store().conversations().Conversation(ctx, conv_id));
  if (existing) {
    store::Conversation conv = std::move(*existing);
    if (peer && conv.kind == store::ConversationKind::kDirect && conv.peer_user_id != peer) {
      RETURN_IF_ERROR(core_.store().conversations().SetConversationPeer(ctx, conv_id, peer));
      conv.peer_user_id = peer;
      ApplyPeerTitle(ctx, conv, *peer);
    }
    return conv;
  }

  store::Conversation conv;
  conv.conv_id = conv_id;
  conv.kind = store::ConversationKind::kDirect;
  conv.peer_user_id = peer;
  if (peer) {
    auto contact = core_.store().contacts().Contact(ctx, *peer);
    // The title is optional: a failed read, an unknown contact or an empty username leaves it
    // unset and the conversation is still created.
    if (contact && contact->has_value() && !(*contact)->username.empty()) {
      conv.title = (*contact)->username;
    }
  }
  if (auto st = core_.store().conversations().UpsertConversation(ctx, conv); !st) {
    return Fail(Wrap("建会话", st.error()));
  }
  return conv;
}

std::optional<ID16> PeerDirectory::ResolveDirectPeer(const Context& ctx, const ID16& conv_id,
                                                     const ID16& sender) {
  const IdentityPtr id = core_.Identity();
  if (!id) return std::nullopt;
  // For a message from someone else conv_id is not consulted; only messages sent by the own
  // account need the search below.
  if (sender != id->UserID) return sender;
  // The note to self derives from the own ID taken twice. It is tested apart because the search
  // goes through contacts and synced IDs, where the own user need not appear.
  if (conv_id == e2ee::ConversationID(id->UserID, id->UserID)) return id->UserID;
  return MatchDirectPeer(ctx, conv_id, id->UserID);
}

// The user is found by deriving the conversation ID for each known user and comparing. Contacts
// come first and cost no request; a synced user that matches triggers RefreshPeer, so this must
// not be called with mu_ held.
std::optional<ID16> PeerDirectory::MatchDirectPeer(const Context& ctx, const ID16& conv_id,
                                                   const ID16& own_user) {
  if (auto contacts = core_.store().contacts().Contacts(ctx)) {
    for (const store::Contact& c : *contacts) {
      if (e2ee::ConversationID(own_user, c.user_id) == conv_id) return c.user_id;
    }
  }
  auto synced = core_.store().sync().SyncItemIDs(ctx, store::SyncDomain::kContact);
  if (!synced) return std::nullopt;
  for (const ID16& user : *synced) {
    if (e2ee::ConversationID(own_user, user) == conv_id) {
      // Learns the synced contact's keys so the conversation can be used at once; whether
      // that works does not change who the peer is.
      (void)RefreshPeer(ctx, user);
      return user;
    }
  }
  return std::nullopt;
}

void PeerDirectory::ApplyPeerTitle(const Context& ctx, const store::Conversation& conv,
                                   const ID16& peer) {
  auto contact = core_.store().contacts().Contact(ctx, peer);
  if (!contact || !contact->has_value() || (*contact)->username.empty()) return;
  const std::string& name = (*contact)->username;
  // An equal title is not written again.
  if (conv.title == name) return;
  if (auto st = core_.store().conversations().SetConversationTitle(ctx, conv.conv_id, name); !st) {
    log::Error("修正会话标题失败", {{"err", st.error()}});
  }
}

// Goes through the direct conversations and makes each stored peer agree with the conversation ID.
// Failures are logged and the loop moves on to the next one. A second pass over repaired rows
// writes nothing.
void PeerDirectory::ReconcileDirectConversations(const Context& ctx) {
  const IdentityPtr id = core_.Identity();
  if (!id) return;
  auto convs = core_.store().conversations().Conversations(ctx);
  if (!convs) return;
  const ID16 note_to_self = e2ee::ConversationID(id->UserID, id->UserID);
  for (const store::Conversation& conv : *convs) {
    if (conv.kind != store::ConversationKind::kDirect) continue;
    if (conv.conv_id == note_to_self) continue;
    // The stored peer yields this very ID, so the row is right and the search is spared.
    if (conv.peer_user_id && e2ee::ConversationID(id->UserID, *conv.peer_user_id) == conv.conv_id) {
      continue;
    }
    if (std::optional<ID16> peer = MatchDirectPeer(ctx, conv.conv_id, id->UserID)) {
      if (auto st = core_.store().conversations().SetConversationPeer(ctx, conv.conv_id, peer);
          !st) {
        log::Error("修正会话对端失败", {{"err", st.error()}});
        continue;
      }
      ApplyPeerTitle(ctx, conv, *peer);
      core_.NotifyChanged("conversation");
    } else if (conv.peer_user_id) {
      // No known user yields this ID, so the stored peer is removed instead of being left to point
      // at the wrong person.
      if (auto st =
              core_.store().conversations().SetConversationPeer(ctx, conv.conv_id, std::nullopt);
          !st) {
        log::Error("清除会话对端失败", {{"err", st.error()}});
        continue;
      }
      // The title goes with the peer, as it may be that user's name.
      if (conv.title) {
        if (auto st =
                core_.store().conversations().SetConversationTitle(ctx, conv.conv_id, std::nullopt);
            !st) {
          log::Error("清除会话标题失败", {{"err", st.error()}});
        }
      }
      // Reached even when clearing the title failed, because the peer has changed by then.
      core_.NotifyChanged("conversation");
    }
  }
}

}  // namespace norvalet::session
