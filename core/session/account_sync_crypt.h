// Sealing of account-sync items. Every revision of every item has a key and nonce of its own,
// derived from the account data key, so a record sealed once is never sealed again under the
// same nonce, and a record moved to another item, domain or revision does not open.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/secret.h"
#include "core/store/sync_state.h"
#include "core/transport/routes.h"

namespace norvalet::session {

inline const ErrorKind kErrSyncRevisionNotPositive{"同步版本必须为正数"};
inline const ErrorKind kErrSyncItemIdentity{"同步项标识符或域无效"};

enum class SyncCryptMode { kSeal, kOpen };

struct SyncItemKey {
  SecretBytes key;    // 32 bytes of ChaCha20-Poly1305
  SecretBytes nonce;  // 12 bytes
};

// The key and nonce of one revision of one item.
Result<SyncItemKey> DeriveSyncItemKey(ByteView account_data_key, store::SyncDomain domain,
                                      const ID16& item_id, int64_t rev);

// Seals (ciphertext then tag, nothing in front) or opens one record.
Result<Bytes> SyncCrypt(store::SyncDomain domain, int64_t rev, ByteView data, SyncCryptMode mode,
                        ByteView account_data_key, const ID16& item_id);

// One item as the server sent it, opened and decoded: not dirty, without pending changes or
// base, its sealed bytes kept for its revision.
Result<store::SyncItemState> OpenSyncItem(int64_t domain, std::string_view item_id_hex,
                                          int64_t rev, ByteView sealed, int64_t updated_at,
                                          ByteView account_data_key);

// The same for an item as the server's JSON carries it, its sealed bytes in Base64.
Result<store::SyncItemState> OpenServerSyncItem(const transport::SyncItemDTO& item,
                                                ByteView account_data_key);

// True for the domains the account's devices exchange (1 to 5).
bool ValidSyncDomain(int64_t domain);

}  // namespace norvalet::session
