// Account sync: the account's devices keep a small set of records in step through sealed items
// on the server (conversation state, contact notes and marks, favorites, device names and the
// account settings). One concern, in one file per part of it:
//   account_sync.cpp        the background round task, the heartbeat, wait and stop
//   account_sync_stage.cpp  staging a local change; the settings and the device name on it
//   account_sync_round.cpp  one round: own device name, push phase, pull loop, replay
//   account_sync_push.cpp   the push of one item with its conflict retries; the wake-ups
//   account_sync_crypt.*    sealing and opening one item
//   account_sync_log.*      the diagnostics file and the error classification
//
// Locks: gate_ is the account-sync lock. Staging, settings updates and whole rounds hold it, so
// nothing that reads and then writes item states interleaves; it is not re-entrant, so code
// that holds it stages through StageLocked. run_.mu guards the run record (running, pending,
// done, cancel) and round_for_test_, and is never held while waiting for gate_ or a round.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/gate.h"
#include "core/base/sync.h"
#include "core/store/sync_payload.h"
#include "core/store/sync_state.h"

namespace norvalet::session {

class Client;
class SessionCore;

inline const ErrorKind kErrSyncDomainOrItem{"同步域或 itemId 无效"};
inline const ErrorKind kErrSyncOtherDevice{"只能修改本机设备名"};
inline const ErrorKind kErrSyncItemTooLarge{"同步项超过 16 KiB 上限"};
inline const ErrorKind kErrNegativeHistoryEpochs{"朋友圈历史范围不能为负数"};
inline const ErrorKind kErrSyncCursorBack{"同步游标发生回退"};
inline const ErrorKind kErrSyncCursorStuck{"同步游标停滞：服务端未按更大的 limit 返回更多条目"};
inline const ErrorKind kErrSyncOtherItem{"同步响应指向另一条目"};
inline const ErrorKind kErrSyncRevMismatch{"同步响应版本不匹配"};
inline const ErrorKind kErrSyncConflictLimit{"同步冲突重试已达上限，等待下轮补推"};
inline const ErrorKind kErrHostName{"读取主机名失败"};
inline const ErrorKind kErrSyncOffline{"长连接未建立"};

// The largest sealed record: the record's JSON plus the 16-byte tag.
inline constexpr size_t kMaxSealedSyncItem = 16 * 1024;
inline constexpr int kSyncPageLimit = 500;
inline constexpr int kSyncPushAttempts = 8;

class AccountSync {
 public:
  AccountSync(SessionCore& core, Client& owner);
  AccountSync(const AccountSync&) = delete;
  AccountSync& operator=(const AccountSync&) = delete;

  // --- scheduling ---
  // Starts a round, or asks for one more after the running one.
  void StartAccountSync(const Context& ctx);
  // Every five minutes while connected, until ctx ends.
  void AccountSyncHeartbeat(const Context& ctx);
  void WaitAccountSync();
  void StopAccountSync();
  // Tests put a round of their own in place of SyncAccountData to hold and count rounds; an
  // empty function puts SyncAccountData back.
  void SetAccountSyncRoundForTest(std::function<Status(const Context&)> round);

  // --- staging ---
  // Records a local change (a partial record) of one item, applies it and pushes it when
  // connected. A push that fails leaves the item dirty for the next round and is not an error.
  Status StageAccountSync(const Context& ctx, store::SyncDomain domain, const ID16& item_id,
                          const store::SyncPayload& change);
  // The account settings as synced; every field absent on a new account.
  Result<store::AccountSettings> AccountSettings(const Context& ctx);
  // Applies the fields given in change; fields equal to the stored ones stage nothing.
  Status UpdateAccountSettings(const Context& ctx, const store::AccountSettings& change);
  // Renames this device on every device of the account; blank removes the name.
  Status UpdateOwnDeviceName(const Context& ctx, std::string_view name);
  // The change notices of an item of domain that was staged, merged or replayed.
  void AccountSyncChanged(store::SyncDomain domain);

  // The account-sync lock, for work that reads and stages under it (favorites): it stages
  // through StageLocked while holding it.
  Result<GateHold> LockAccountSync(const Context& ctx) { return gate_.Acquire(ctx); }
  // Staging with the lock held and the domain checked.
  Status StageLocked(const Context& ctx, store::SyncDomain domain, const ID16& item_id,
                     const store::SyncPayload& change);

  // --- the round ---
  // One round: pushes local changes, pulls and merges the server's, replays deferred items.
  // Answers the number of items whose merge changed the local database; an error for a failed
  // round.
  Result<int64_t> SyncAccountData(const Context& ctx);
  // Applies the items that waited for their conversation or contact row, with their notices.
  Status ReplayDeferredSyncItems(const Context& ctx);
  // Pushes one item, merging the server's newer revision on a conflict; wakes the other devices
  // once accepted.
  Status PushSyncItem(const Context& ctx, store::SyncItemState state);

  // --- wake-ups ---
  // A "syncBump" from sender: another device of this account changed something.
  void HandleSyncBump(const Context& ctx, const ID16& sender);
  void RingSyncBump(const Context& ctx);

 private:
  friend struct AccountSyncSeam;

  // One account-sync run and at most one pending rerun.
  struct AccountSyncRun {
    std::mutex mu;
    bool running = false;
    bool pending = false;
    std::shared_ptr<DoneSignal> done;
    CancelFunc cancel;
  };

  Result<store::AccountSettings> AccountSettingsLocked(const Context& ctx);
  // Step 3 of a round: the first round on a device names it after the computer.
  Status EnsureOwnDeviceName(const Context& ctx, const ID16& device_id);
  bool Connected();

  SessionCore& core_;
  Client& owner_;
  CancellableGate gate_;
  AccountSyncRun run_;
  std::function<Status(const Context&)> round_for_test_;  // under run_.mu
};

}  // namespace norvalet::session
