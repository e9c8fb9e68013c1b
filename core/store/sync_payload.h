// The value of one synced item: the account settings, a favorite, and the fields of every
// domain in one record. This is also the plaintext that the sync service seals and sends, so
// its JSON form is what other devices read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/payload/payload.h"

namespace norvalet::store {

// The synced account settings; the store only keeps and merges them.
struct AccountSettings {
  std::optional<bool> moments_reminders;
  std::optional<bool> moments_only_direct_interactions;
  std::optional<int64_t> moments_history_epochs;
  std::optional<bool> translate_received_messages;
  std::optional<std::string> translation_language;
  std::optional<bool> transcribe_voice_messages;
  std::optional<std::string> voice_recognition_language;

  bool operator==(const AccountSettings&) const = default;
};

// A synced favorite. The byte IDs are kept as received; applying refuses any that is not 16
// bytes.
struct SyncFavorite {
  std::optional<payload::Attachment> pin;
  std::string kind;  // always written
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<Bytes> source_msg_id;
  std::optional<Bytes> source_conv_id;
  std::optional<Bytes> source_sender_id;
  std::optional<int64_t> source_sent_at;
  std::optional<Bytes> blob_id;
  std::optional<int64_t> size_bytes;
  std::optional<std::string> tags;  // the favorite's tags column as stored: a JSON list as text
  int64_t created_at = 0;           // always written
  int64_t updated_at = 0;           // always written

  bool operator==(const SyncFavorite&) const = default;
};

// The value of one item. Absent is distinct from false, zero or empty everywhere; a field that
// its domain does not use is kept and ignored when applied.
struct SyncPayload {
  std::optional<std::string> note;  // an empty note clears it
  std::optional<bool> verified;
  std::optional<int64_t> verified_at;
  std::optional<bool> starred;
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> pinned;
  std::optional<bool> muted;
  std::optional<std::string> draft;       // an empty draft clears it
  std::optional<int64_t> read_watermark;  // read up to this server envelope ID
  std::optional<SyncFavorite> favorite;
  std::optional<std::string> device_name;  // blank removes the name
  std::optional<AccountSettings> settings;
  std::optional<bool> deleted;  // the favorite was deleted
  // ms since the Unix epoch: the latest change merged into this value; 0 is left out.
  int64_t changed_at = 0;

  bool operator==(const SyncPayload&) const = default;
};

// The JSON form, which other devices read: keys in the order of the fields above, absent fields
// left out, bytes as standard Base64. Fails only on text that is not UTF-8.
Result<Bytes> EncodeSyncPayload(const SyncPayload& p);
// Ignores unknown keys and JSON null; refuses a value of the wrong JSON type, an integer that
// does not fit 64 bits and bytes that are not strict Base64.
Result<SyncPayload> ParseSyncPayload(ByteView json);

// a's and b's fields merged: the preferred side's value where it has one (a when prefer_a),
// else the other's; readWatermark the largest, deleted true when either is, changedAt the
// later, whatever the preference.
SyncPayload MergeSyncPayload(const SyncPayload& a, const SyncPayload& b, bool prefer_a);

namespace detail {

// Byte-identical JSON forms; a value that cannot be encoded equals nothing.
bool SyncPayloadEqual(const SyncPayload& a, const SyncPayload& b);
// next with every field that equals base's made absent (changedAt stays next's); when both have
// settings, the result has next's settings with the fields equal to base's made absent.
SyncPayload SyncPayloadDiff(const SyncPayload& next, const SyncPayload& base);

}  // namespace detail

}  // namespace norvalet::store
