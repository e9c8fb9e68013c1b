// The one list of the fields of a synced value. Encoding, parsing, merging and the diff all walk
// these tables, so a field added here is carried by all four; each entry says how its field
// merges and diffs where that differs from the usual rule.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/store/sync_payload.h"

namespace norvalet::store::detail {

// How MergeSyncPayload combines a field of the preferred side (p) with the other side's (o).
enum class FieldMerge {
  kPick,       // p's value when it has one, else o's
  kPreferred,  // p's value as it is, even when absent
  kLargest,    // the largest of both (and 0 for an optional field), whatever the preference
  kEither,     // true when either side is true, else absent
  kFields,     // both present: the record's own fields merged one by one; else as kPick
};

// How SyncPayloadDiff treats a field of next against base.
enum class FieldDiff {
  kDropEqual,  // absent when it equals base's
  kKeep,       // next's, always
  kFields,     // both present: the record's own fields diffed one by one; else next's
};

struct FieldRules {
  FieldMerge merge = FieldMerge::kPick;
  FieldDiff diff = FieldDiff::kDropEqual;
  // A field that is not optional is always written, unless this is set and it holds zero.
  bool omit_zero = false;
};

template <class Record, class T>
struct Field {
  std::string_view key;  // the JSON key
  T Record::*member;
  FieldRules rules;
};

template <class Record, class T>
constexpr Field<Record, T> MakeField(std::string_view key, T Record::*member,
                                     FieldRules rules = {}) {
  return {key, member, rules};
}

// Specialised for every record that has a field table, with a tuple kAll of its fields in the
// order of the JSON form.
template <class Record>
struct FieldsOf;

template <class T>
concept HasFields = requires {
  FieldsOf<T>::kAll;
};

// Calls fn with every field of Record in order.
template <class Record, class Fn>
constexpr void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, FieldsOf<Record>::kAll);
}

// Calls fn with every field of Record in order until one answers false; answers whether none
// did.
template <class Record, class Fn>
constexpr bool ForEachFieldWhile(Fn&& fn) {
  return std::apply([&](const auto&... field) { return (fn(field) && ...); },
                    FieldsOf<Record>::kAll);
}

template <>
struct FieldsOf<AccountSettings> {
  using S = AccountSettings;
  static constexpr auto kAll = std::tuple{
      MakeField("momentsReminders", &S::moments_reminders),
      MakeField("momentsOnlyDirectInteractions", &S::moments_only_direct_interactions),
      MakeField("momentsHistoryEpochs", &S::moments_history_epochs),
      MakeField("translateReceivedMessages", &S::translate_received_messages),
      MakeField("translationLanguage", &S::translation_language),
      MakeField("transcribeVoiceMessages", &S::transcribe_voice_messages),
      MakeField("voiceRecognitionLanguage", &S::voice_recognition_language),
  };
};

// A favorite merges as a whole, the preferred side's, except that a side without a pin keeps
// the other side's pin.
template <>
struct FieldsOf<SyncFavorite> {
  using F = SyncFavorite;
  static constexpr FieldRules kWhole{.merge = FieldMerge::kPreferred};
  static constexpr auto kAll = std::tuple{
      MakeField("pin", &F::pin),
      MakeField("kind", &F::kind, kWhole),
      MakeField("title", &F::title, kWhole),
      MakeField("body", &F::body, kWhole),
      MakeField("sourceMsgID", &F::source_msg_id, kWhole),
      MakeField("sourceConvID", &F::source_conv_id, kWhole),
      MakeField("sourceSenderID", &F::source_sender_id, kWhole),
      MakeField("sourceSentAt", &F::source_sent_at, kWhole),
      MakeField("blobID", &F::blob_id, kWhole),
      MakeField("sizeBytes", &F::size_bytes, kWhole),
      MakeField("tags", &F::tags, kWhole),
      MakeField("createdAt", &F::created_at, kWhole),
      MakeField("updatedAt", &F::updated_at, kWhole),
  };
};

template <>
struct FieldsOf<SyncPayload> {
  using P = SyncPayload;
  static constexpr auto kAll = std::tuple{
      MakeField("note", &P::note),
      MakeField("verified", &P::verified),
      MakeField("verifiedAt", &P::verified_at),
      MakeField("starred", &P::starred),
      MakeField("tags", &P::tags),
      MakeField("pinned", &P::pinned),
      MakeField("muted", &P::muted),
      MakeField("draft", &P::draft),
      MakeField("readWatermark", &P::read_watermark, {.merge = FieldMerge::kLargest}),
      // The favorite diffs as a whole: another device replaces it, never part of it.
      MakeField("favorite", &P::favorite, {.merge = FieldMerge::kFields}),
      MakeField("deviceName", &P::device_name),
      MakeField("settings", &P::settings,
                {.merge = FieldMerge::kFields, .diff = FieldDiff::kFields}),
      MakeField("deleted", &P::deleted, {.merge = FieldMerge::kEither}),
      MakeField("changedAt", &P::changed_at,
                {.merge = FieldMerge::kLargest, .diff = FieldDiff::kKeep, .omit_zero = true}),
  };
};

}  // namespace norvalet::store::detail
