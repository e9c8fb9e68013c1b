// Staging a local change of one account-sync item, and the account settings and device name
// that are built on it.
#include <algorithm>
#include <string>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/session/account_sync.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/errors.h"
#include "core/store/store.h"

namespace norvalet::session {

namespace {

bool AllZero(const ID16& id) {
  return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

// Drops from change every field equal to current's; true when something is left.
template <class T>
bool KeepIfChanged(std::optional<T>& field, const std::optional<T>& current) {
  if (field && current && *field == *current) field.reset();
  return field.has_value();
}

}  // namespace

bool AccountSync::Connected() {
  std::shared_ptr<transport::WsConnection> conn = owner_.connection().Current();
  return conn && conn->State() == transport::ConnState::kConnected;
}

void AccountSync::AccountSyncChanged(store::SyncDomain domain) {
  switch (domain) {
    case store::SyncDomain::kConversation:
      owner_.NotifyChanged("syncItem");
      owner_.NotifyChanged("conversation");
      break;
    case store::SyncDomain::kContact:
      owner_.NotifyChanged("syncItem");
      owner_.NotifyChanged("contact");
      break;
    case store::SyncDomain::kFavorite:
      owner_.NotifyChanged("favorite");
      break;
    case store::SyncDomain::kDeviceName:
      owner_.NotifyChanged("syncItem");
      owner_.NotifyChanged("deviceName");
      break;
    case store::SyncDomain::kSettings:
      owner_.NotifyChanged("syncItem");
      break;
  }
}

Status AccountSync::StageAccountSync(const Context& ctx, store::SyncDomain domain,
                                     const ID16& item_id, const store::SyncPayload& change) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  const auto d = static_cast<int64_t>(domain);
  if (d < static_cast<int64_t>(store::SyncDomain::kConversation) ||
      d > static_cast<int64_t>(store::SyncDomain::kSettings) ||
      (domain == store::SyncDomain::kSettings && !AllZero(item_id))) {
    return Fail(kErrSyncDomainOrItem);
  }
  if (domain == store::SyncDomain::kDeviceName && item_id != id->DeviceID) {
    return Fail(kErrSyncOtherDevice);
  }
  ASSIGN_OR_RETURN(GateHold hold, gate_.Acquire(ctx));
  return StageLocked(ctx, domain, item_id, change);
}

Status AccountSync::StageLocked(const Context& ctx, store::SyncDomain domain, const ID16& item_id,
                                const store::SyncPayload& change) {
  store::SyncTable& table = core_.store().sync();
  ASSIGN_OR_RETURN(std::optional<store::SyncItemState> stored,
                   table.SyncItem(ctx, domain, item_id));
  const int64_t now_ms = core_.clock().NowUnixMillis();

  // The record as it will be stored, to hold its size to what one sealed item may carry. The
  // store merges the change itself and keeps the change alone as the pending part, so a field
  // this device never touched cannot win over another device's newer value in a later merge.
  store::SyncPayload merged =
      stored ? store::MergeSyncPayload(change, stored->payload, /*prefer_a=*/true) : change;
  merged.changed_at = std::max(now_ms, stored ? stored->payload.changed_at : int64_t{0});
  ASSIGN_OR_RETURN(Bytes json, store::EncodeSyncPayload(merged));
  if (json.size() + 16 > kMaxSealedSyncItem) return Fail(kErrSyncItemTooLarge);

  ASSIGN_OR_RETURN(store::SyncItemState staged,
                   table.StageSyncItem(ctx, domain, item_id, change, now_ms));
  AccountSyncChanged(domain);

  // Offline, a push would only wait out the request time-out while holding the lock, and every
  // staging request would queue behind it; the connect's round pushes what stays dirty.
  if (!Connected()) {
    log::Debug("同步项已暂存，等待联网补推",
               {{"domain", static_cast<int64_t>(domain)}, {"err", Error(kErrSyncOffline)}});
    return Ok();
  }
  if (Status pushed = PushSyncItem(ctx, std::move(staged)); !pushed) {
    log::Debug("同步项已暂存，等待联网补推",
               {{"domain", static_cast<int64_t>(domain)}, {"err", pushed.error()}});
  }
  return Ok();
}

Result<store::AccountSettings> AccountSync::AccountSettings(const Context& ctx) {
  return AccountSettingsLocked(ctx);
}

Result<store::AccountSettings> AccountSync::AccountSettingsLocked(const Context& ctx) {
  ASSIGN_OR_RETURN(std::optional<store::SyncItemState> item,
                   core_.store().sync().SyncItem(ctx, store::SyncDomain::kSettings, ID16{}));
  if (item && item->payload.settings) return *item->payload.settings;
  return store::AccountSettings{};
}

Status AccountSync::UpdateAccountSettings(const Context& ctx,
                                          const store::AccountSettings& change) {
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  if (change.moments_history_epochs && *change.moments_history_epochs < 0) {
    return Fail(kErrNegativeHistoryEpochs);
  }
  ASSIGN_OR_RETURN(GateHold hold, gate_.Acquire(ctx));
  ASSIGN_OR_RETURN(store::AccountSettings current, AccountSettingsLocked(ctx));
  store::AccountSettings left = change;
  bool changed = false;
  changed |= KeepIfChanged(left.moments_reminders, current.moments_reminders);
  changed |= KeepIfChanged(left.moments_only_direct_interactions,
                           current.moments_only_direct_interactions);
  changed |= KeepIfChanged(left.moments_history_epochs, current.moments_history_epochs);
  changed |= KeepIfChanged(left.translate_received_messages, current.translate_received_messages);
  changed |= KeepIfChanged(left.translation_language, current.translation_language);
  changed |= KeepIfChanged(left.transcribe_voice_messages, current.transcribe_voice_messages);
  changed |= KeepIfChanged(left.voice_recognition_language, current.voice_recognition_language);
  if (!changed) return Ok();
  store::SyncPayload record;
  record.settings = std::move(left);
  return StageLocked(ctx, store::SyncDomain::kSettings, ID16{}, record);
}

Status AccountSync::UpdateOwnDeviceName(const Context& ctx, std::string_view name) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  store::SyncPayload record;
  record.device_name = std::string(TrimSpace(name));
  return StageAccountSync(ctx, store::SyncDomain::kDeviceName, id->DeviceID, record);
}

}  // namespace norvalet::session
