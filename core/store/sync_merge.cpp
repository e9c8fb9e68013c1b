// The merge of synced items: how an item's state moves between local changes, fetched values
// and pushes.
//
// States of one (domain, item ID), as its `syncItemState` row holds them:
//   absent  no row.
//   clean   dirty = 0; the value is the server's as last fetched or pushed; no pending, no base.
//   dirty   dirty = 1; pending holds the local changes the server has not accepted, base the
//           value last known from the server (the common ancestor). A dirty row without them
//           (written before they were kept) merges two-way, by changedAt.
// Beside either, deferred = 1 while the value could not be applied because the conversation or
// contact row it belongs to does not exist yet.
//
// Transitions:
//   absent -> dirty   StageSyncItem: rev 1, pending the change, base the empty value.
//   clean  -> dirty   StageSyncItem: rev + 1, pending the change, base the old value.
//   dirty  -> dirty   StageSyncItem: rev + 1, the change merged over pending, base kept.
//   absent -> clean   MergeRemoteSyncItem: the fetched state as it is.
//   clean  -> clean   MergeRemoteSyncItem: only when the fetched rev is larger, its value
//                     preferred; otherwise nothing changes (applied false).
//   dirty  -> clean   MergeRemoteSyncItem when the server echoes this device's own change (same
//                     rev, byte-equal value); MarkSyncItemPushed while the row still has the
//                     pushed rev (a change staged meanwhile keeps it dirty).
//   dirty  -> dirty   MergeRemoteSyncItem on a conflict: the server's changes since base merged
//                     with pending, the later changedAt winning; base moves to the fetched value;
//                     rev becomes the larger of both plus one.
//   deferred -> applied  ReplayDeferredSyncItems, once the row it belongs to exists; every save
//                     sets deferred anew.
//
// Invariants:
//   - rev never decreases, and never wraps: a step that would pass the largest revision fails
//     with kErrSyncRevisionLimit and changes nothing.
//   - Each transition reads the row again and writes it in one write transaction, so no change
//     made between the read and the write is lost.
//   - The value is applied to its domain's tables before the row is written, in the same
//     transaction; a failed apply stores nothing.
//   - readWatermark only grows and deleted, once true, stays true through every merge.
//   - The sealed bytes belong to cipher_rev; a stage keeps them until the next push replaces
//     them.
#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/store/sync_apply.h"
#include "core/store/sync_fields.h"
#include "core/store/sync_state.h"
#include "core/store/sync_stored.h"

namespace norvalet::store {
namespace {

constexpr int64_t kMaxRevision = std::numeric_limits<int64_t>::max();

using detail::FieldDiff;
using detail::FieldMerge;
using detail::FieldsOf;
using detail::HasFields;

template <HasFields Record>
Record MergeFields(const Record& p, const Record& o);
template <HasFields Record>
void DiffFields(Record& next, const Record& base);

// p is the preferred side's value, o the other's.
template <class T>
std::optional<T> MergeValue(const std::optional<T>& p, const std::optional<T>& o, FieldMerge rule) {
  switch (rule) {
    case FieldMerge::kPreferred:
      return p;
    case FieldMerge::kLargest:
      if constexpr (std::is_arithmetic_v<T>) {
        if (!p && !o) return std::nullopt;
        return std::max({T{0}, p.value_or(T{0}), o.value_or(T{0})});
      }
      break;
    case FieldMerge::kEither:
      if constexpr (std::is_same_v<T, bool>) {
        if (p.value_or(false) || o.value_or(false)) return true;
        return std::nullopt;
      }
      break;
    case FieldMerge::kFields:
      if constexpr (HasFields<T>) {
        if (p && o) return MergeFields(*p, *o);
      }
      break;
    case FieldMerge::kPick:
      break;
  }
  return p ? p : o;
}

// A field that is not optional is present on both sides.
template <class T>
T MergeValue(const T& p, const T& o, FieldMerge rule) {
  if constexpr (std::is_arithmetic_v<T>) {
    if (rule == FieldMerge::kLargest) return std::max(p, o);
  }
  return p;
}

template <HasFields Record>
Record MergeFields(const Record& p, const Record& o) {
  Record m;
  detail::ForEachField<Record>(
      [&](const auto& f) { m.*f.member = MergeValue(p.*f.member, o.*f.member, f.rules.merge); });
  return m;
}

template <class T>
void DiffValue(std::optional<T>& next, const std::optional<T>& base, FieldDiff rule) {
  switch (rule) {
    case FieldDiff::kKeep:
      return;
    case FieldDiff::kFields:
      if constexpr (HasFields<T>) {
        if (next && base) DiffFields(*next, *base);
      }
      return;
    case FieldDiff::kDropEqual:
      if (next && next == base) next.reset();
      return;
  }
}

// A field that is not optional cannot be made absent: it stays next's.
template <class T>
void DiffValue(T&, const T&, FieldDiff) {}

template <HasFields Record>
void DiffFields(Record& next, const Record& base) {
  detail::ForEachField<Record>(
      [&](const auto& f) { DiffValue(next.*f.member, base.*f.member, f.rules.diff); });
}

}  // namespace

SyncPayload MergeSyncPayload(const SyncPayload& a, const SyncPayload& b, bool prefer_a) {
  return prefer_a ? MergeFields(a, b) : MergeFields(b, a);
}

namespace detail {

bool SyncPayloadEqual(const SyncPayload& a, const SyncPayload& b) {
  auto ea = EncodeSyncPayload(a);
  auto eb = EncodeSyncPayload(b);
  return ea && eb && *ea == *eb;
}

SyncPayload SyncPayloadDiff(const SyncPayload& next, const SyncPayload& base) {
  SyncPayload d = next;
  DiffFields(d, base);
  return d;
}

}  // namespace detail

Result<SyncItemState> SyncTable::StageSyncItem(const Context& ctx, SyncDomain domain,
                                               const ID16& item_id, SyncPayload change,
                                               int64_t changed_at_ms) {
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Result<SyncItemState> {
    ASSIGN_OR_RETURN(std::optional<SyncItemState> existing,
                     detail::ReadSyncItem(conn, domain, item_id));
    change.changed_at = changed_at_ms;
    SyncItemState s;
    s.domain = domain;
    s.item_id = item_id;
    s.rev = 1;
    s.dirty = true;
    if (!existing) {
      s.payload = change;
      s.pending = change;
      s.base = SyncPayload();
    } else {
      const SyncItemState& e = *existing;
      if (e.rev == kMaxRevision) return Fail(kErrSyncRevisionLimit);
      s.rev = e.rev + 1;
      s.updated_at = e.updated_at;
      s.ciphertext = e.ciphertext;
      s.cipher_rev = e.cipher_rev;
      change.changed_at = std::max(change.changed_at, e.payload.changed_at);
      if (e.dirty && e.pending) {
        s.pending = MergeSyncPayload(change, *e.pending, /*prefer_a=*/true);
        s.base = e.base;
      } else {
        s.pending = change;
        s.base = e.payload;
      }
      s.payload = MergeSyncPayload(change, e.payload, /*prefer_a=*/true);
    }
    RETURN_IF_ERROR(detail::SaveAndApplySyncItem(conn, s));
    return s;
  });
}

Result<SyncMergeResult> SyncTable::MergeRemoteSyncItem(const Context& ctx, SyncItemState fetched) {
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Result<SyncMergeResult> {
    SyncItemState r = fetched;
    ASSIGN_OR_RETURN(std::optional<SyncItemState> local,
                     detail::ReadSyncItem(conn, r.domain, r.item_id));
    if (!local) {
      RETURN_IF_ERROR(detail::SaveAndApplySyncItem(conn, r));
      return SyncMergeResult{std::move(r), true};
    }
    const SyncItemState& l = *local;
    if (!l.dirty) {
      if (l.rev >= r.rev) return SyncMergeResult{l, false};
      r.payload = MergeSyncPayload(r.payload, l.payload, /*prefer_a=*/true);
      RETURN_IF_ERROR(detail::SaveAndApplySyncItem(conn, r));
      return SyncMergeResult{std::move(r), true};
    }
    if (l.rev == r.rev && detail::SyncPayloadEqual(l.payload, r.payload)) {
      // The server answered with this device's own change: it has been accepted.
      r.payload = l.payload;
      r.dirty = false;
      r.pending.reset();
      r.base.reset();
      RETURN_IF_ERROR(detail::SaveAndApplySyncItem(conn, r));
      return SyncMergeResult{std::move(r), true};
    }
    if (std::max(l.rev, r.rev) == kMaxRevision) return Fail(kErrSyncRevisionLimit);
    if (l.pending && l.base) {
      const SyncPayload remote_changes = detail::SyncPayloadDiff(r.payload, *l.base);
      SyncPayload pending =
          MergeSyncPayload(*l.pending, remote_changes,
                           /*prefer_a=*/l.pending->changed_at >= remote_changes.changed_at);
      SyncPayload base = MergeSyncPayload(r.payload, *l.base, /*prefer_a=*/true);
      r.payload = MergeSyncPayload(pending, base, /*prefer_a=*/true);
      r.pending = std::move(pending);
      r.base = std::move(base);
    } else {
      r.payload = MergeSyncPayload(l.payload, r.payload,
                                   /*prefer_a=*/l.payload.changed_at >= r.payload.changed_at);
    }
    r.rev = std::max(l.rev, r.rev) + 1;
    r.dirty = true;
    RETURN_IF_ERROR(detail::SaveAndApplySyncItem(conn, r));
    return SyncMergeResult{std::move(r), true};
  });
}

Status SyncTable::MarkSyncItemPushed(const Context& ctx, ByteView sealed, int64_t server_updated_at,
                                     const SyncItemState& pushed) {
  ASSIGN_OR_RETURN(Bytes stored,
                   detail::EncodeCleanSyncPayload(pushed.payload, sealed, pushed.rev));
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec(
        "UPDATE syncItemState SET payload = ?, dirty = 0, updatedAt = ? "
        "WHERE domain = ? AND itemID = ? AND rev = ?",
        stored, server_updated_at, static_cast<int64_t>(pushed.domain), pushed.item_id, pushed.rev);
  });
}

Result<std::vector<SyncDomain>> SyncTable::ReplayDeferredSyncItems(const Context& ctx) {
  ASSIGN_OR_RETURN(std::vector<SyncItemState> deferred,
                   SyncItemsWhere(ctx, SyncItemFilter::kDeferred));
  std::vector<SyncDomain> applied;
  for (const SyncItemState& item : deferred) {
    ASSIGN_OR_RETURN(bool now_applied,
                     db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Result<bool> {
                       ASSIGN_OR_RETURN(std::optional<SyncItemState> current,
                                        detail::ReadSyncItem(conn, item.domain, item.item_id));
                       if (!current || !current->deferred) return false;
                       RETURN_IF_ERROR(detail::SaveAndApplySyncItem(conn, *current));
                       return !current->deferred;
                     }));
    if (now_applied) applied.push_back(item.domain);
  }
  return applied;
}

}  // namespace norvalet::store
