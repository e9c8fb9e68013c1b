// The operations on contacts, pinned identities and peer devices.
//
// A contact pins, per peer user, the identity keys this device first saw for that user in the
// server's key directory (trust on first use). From then on the pinning rule decides between an
// unchanged identity and a changed one; a changed identity clears the verification and sets a
// mark that stays until the user acknowledges it or verifies the new safety number. Contacts are
// never deleted by the core.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"

namespace norvalet::store {

// Returned unwrapped where a contact row is required and missing.
inline const ErrorKind kErrContactNotFound{"联系人不存在"};

// One row of `contact`.
struct Contact {
  ID16 user_id{};
  std::string username;   // as the directory gave it last
  Bytes ik_sig_pub;       // pinned identity signing key (Ed25519); length not checked on read
  Bytes ik_dh_pub;        // pinned identity agreement key (X25519)
  int64_t pinned_at = 0;  // ms: when the current keys were pinned
  bool verified = false;  // the user confirmed the safety number
  std::optional<int64_t> verified_at;
  std::optional<std::string> note;
  std::optional<int64_t> dir_version;  // the directory version last seen
  std::optional<Bytes> dir_head;       // the directory head last seen
  // Set when pinned keys were replaced by different ones and the user has not acknowledged it.
  std::optional<int64_t> identity_changed_at;
};

// The star and tags of a contact (`contactPreference`).
struct ContactPreferences {
  ID16 user_id{};
  bool starred = false;
  std::vector<std::string> tags;
};

// One row of `peerDevice`: a peer's device as last fetched from the directory. Written only.
struct PeerDevice {
  ID16 device_id{};
  ID16 user_id{};  // the owner; must be a contact
  Bytes cert;      // the encoded device certificate
  int64_t platform = 0;
  std::optional<int64_t> spk_id;
  Bytes spk_pub;
  std::optional<int64_t> spk_expires_at;  // ms
  int64_t fetched_at = 0;                 // ms
};

// The outcome of pinning. The values are stable: the peer directory acts on them.
enum class PinResult : int {
  kPinnedNew = 1,              // no contact existed; the keys are pinned for the first time
  kPinnedUnchanged = 2,        // both stored keys equal the given ones
  kPinnedIdentityChanged = 3,  // a contact existed and at least one key differs
};

struct PinOutcome {
  PinResult result = PinResult::kPinnedNew;
  // The signing key that was pinned before; only with kPinnedIdentityChanged.
  std::optional<Bytes> previous_ik_sig_pub;
};

// Tag lists have at most this many entries of at most this many code points each.
inline constexpr size_t kMaxContactTags = 20;
inline constexpr size_t kMaxContactTagCodePoints = 32;

class ContactTable {
 public:
  // Pins the identity keys of a user, in one transaction: a new contact, an unchanged identity
  // (user name and directory version and head refreshed when they differ) or a changed identity
  // (new keys pinned, verification cleared, identity-change mark set; note, preferences and
  // devices kept).
  Result<PinOutcome> PinContact(const Context& ctx, const ID16& user_id, std::string_view username,
                                ByteView ik_sig_pub, ByteView ik_dh_pub,
                                std::optional<int64_t> dir_version,
                                const std::optional<Bytes>& dir_head, int64_t now_ms);

  // Absent, without error, when the user is no contact.
  Result<std::optional<store::Contact>> Contact(const Context& ctx, const ID16& user_id);
  // All contacts ordered by user name (byte order).
  Result<std::vector<store::Contact>> Contacts(const Context& ctx);

  // Sets the verification and clears the identity-change mark. A missing contact is no error.
  Status MarkVerified(const Context& ctx, const ID16& user_id, int64_t at_ms);
  // Clears the identity-change mark, leaving the verification. A missing contact is no error.
  Status AcknowledgeIdentityChange(const Context& ctx, const ID16& user_id);

  // Stores the note exactly as given (absent stores NULL); kErrContactNotFound without a row.
  Status SetContactNote(const Context& ctx, const ID16& user_id,
                        const std::optional<std::string>& note);
  // Trims the note (blank stores NULL), trims the tags, drops empty ones and later duplicates,
  // checks the limits before touching the database, then stores note and tags together.
  Status SaveContactDetails(const Context& ctx, const ID16& user_id,
                            const std::optional<std::string>& note,
                            std::span<const std::string> tags);
  // kErrContactNotFound when the user is no contact.
  Status SetContactStarred(const Context& ctx, const ID16& user_id, bool starred);
  // Not starred and no tags when the contact has no preference row; kErrContactNotFound when the
  // user is no contact.
  Result<store::ContactPreferences> ContactPreferences(const Context& ctx, const ID16& user_id);

  // Replaces every stored device of the user, in one transaction; the caller pins first.
  Status ReplacePeerDevices(const Context& ctx, const ID16& user_id,
                            std::span<const PeerDevice> devices);

  explicit ContactTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

namespace detail {

// The tags column of `contactPreference`: a JSON array of strings ("[]" when empty).
// Fails only on text that JSON cannot carry (not UTF-8).
Result<std::string> EncodeTags(std::span<const std::string> tags);

}  // namespace detail

}  // namespace norvalet::store
