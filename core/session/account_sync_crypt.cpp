/*
 * Derives a key and nonce for each item revision and uses them to seal or open its record. Items
 * from the server enter at OpenServerSyncItem, which checks domain and ID and decodes Base64, then
 * hands over to OpenSyncItem, which checks again, decrypts and parses the payload. Sealing and
 * opening share one derivation, so they agree only when account key, domain, ID and revision all
 * match. No state is kept between calls.
 */
#include "core/session/account_sync_crypt.h"

#include <algorithm>
#include <array>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/store/sync_payload.h"

namespace norvalet::session {

namespace {

// Part of every derivation: with another value, records already sealed no longer open.
constexpr std::string_view kSyncSalt = "Qorvatem-plix-k7";
// Fixed widths for domain, ID and revision, 25 bytes in all, so two different triples cannot run
// together into the same info.
constexpr size_t kInfoSize = 1 + 16 + 8;

}  // namespace

// Tests the full int64_t before anything narrows it: the derivation keeps one byte of the domain,
// where 257 would look like 1.
bool ValidSyncDomain(int64_t domain) {
  return domain >= static_cast<int64_t>(store::SyncDomain::kConversation) &&
         domain <= static_cast<int64_t>(store::SyncDomain::kSettings);
}

Result<SyncItemKey> DeriveSyncItemKey(ByteView account_data_key, store::SyncDomain domain,
                                      const ID16& item_id, int64_t rev) {
  if (rev <= 0) return Fail(kErrSyncRevisionNotPositive);
  std::array<uint8_t, kInfoSize> info{};
  info[0] = static_cast<uint8_t>(domain);
  std::copy(item_id.begin(), item_id.end(), info.begin() + 1);
  const auto urev = static_cast<uint64_t>(rev);
  // Big-endian, highest byte first: revision 3 leaves info[17] to info[23] zero and puts 3 in
  // info[24].
  for (int i = 0; i < 8; ++i) info[17 + i] = static_cast<uint8_t>(urev >> (56 - 8 * i));
  ASSIGN_OR_RETURN(SecretBytes okm,
                   crypto::HkdfSha256(account_data_key, AsBytes(kSyncSalt), info,
                                      crypto::kAeadKeySize + crypto::kAeadNonceSize));
  const ByteView all = okm.view();
  return SyncItemKey{SecretBytes(all.first(crypto::kAeadKeySize)),
                     SecretBytes(all.subspan(crypto::kAeadKeySize))};
}

Result<Bytes> SyncCrypt(store::SyncDomain domain, int64_t rev, ByteView data, SyncCryptMode mode,
                        ByteView account_data_key, const ID16& item_id) {
  ASSIGN_OR_RETURN(SyncItemKey k, DeriveSyncItemKey(account_data_key, domain, item_id, rev));
  // The associated data is empty; domain, item and revision are bound to the record through the
  // derived key and nonce alone.
  if (mode == SyncCryptMode::kSeal) return crypto::AeadSeal(k.key, k.nonce, data, {});
  return crypto::AeadOpen(k.key, k.nonce, data, {});
}

namespace {

Status CheckServerItemIdentity(int64_t domain, std::string_view item_id_hex, ID16& item_id) {
  Result<ID16> id = HexDecodeFixed<16>(item_id_hex, HexCase::kEither);
  if (!id || !ValidSyncDomain(domain)) return Fail(kErrSyncItemIdentity);
  item_id = *id;
  // Settings are one record per account, stored under the all-zero ID.
  if (static_cast<store::SyncDomain>(domain) == store::SyncDomain::kSettings &&
      std::any_of(id->begin(), id->end(), [](uint8_t b) { return b != 0; })) {
    return Fail(store::kErrSettingsItemID);
  }
  return Ok();
}

}  // namespace

Result<store::SyncItemState> OpenServerSyncItem(const transport::SyncItemDTO& item,
                                                ByteView account_data_key) {
  ID16 id{};
  // Runs before the Base64 step, so a bad identity is the error reported even when the sealed text
  // is malformed too.
  RETURN_IF_ERROR(CheckServerItemIdentity(item.domain, item.item_id, id));
  Result<Bytes> sealed = Base64Decode(item.ct);
  if (!sealed) return Fail(Wrap("解密同步项", sealed.error()));
  return OpenSyncItem(item.domain, item.item_id, item.rev, *sealed, item.updated_at,
                      account_data_key);
}

Result<store::SyncItemState> OpenSyncItem(int64_t domain, std::string_view item_id_hex,
                                          int64_t rev, ByteView sealed, int64_t updated_at,
                                          ByteView account_data_key) {
  store::SyncItemState s;
  s.rev = rev;
  s.updated_at = updated_at;
  s.ciphertext = ToBytes(sealed);
  s.cipher_rev = rev;
  RETURN_IF_ERROR(CheckServerItemIdentity(domain, item_id_hex, s.item_id));
  s.domain = static_cast<store::SyncDomain>(domain);
  Result<Bytes> plain =
      SyncCrypt(s.domain, rev, sealed, SyncCryptMode::kOpen, account_data_key, s.item_id);
  if (!plain) return Fail(Wrap("解密同步项", plain.error()));
  Result<store::SyncPayload> payload = store::ParseSyncPayload(*plain);
  if (!payload) return Fail(Wrap("解码同步项", payload.error()));
  s.payload = *std::move(payload);
  return s;
}

}  // namespace norvalet::session
