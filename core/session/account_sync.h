// Account sync and device linking, as far as messaging drives them: the background round with
// its one-running, one-pending rule, the heartbeat, and the wake-up exchanged with the account's
// other devices. The sync itself and the device link land here.
//
// Lock: run_.mu guards the run record (running, pending, done, cancel) and round_for_test_;
// link_mu_ guards the device-link fields. Neither is held across a round or a request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/sync.h"
#include "core/store/sync_payload.h"

namespace norvalet::session {

class Client;
class SessionCore;

class AccountSync {
 public:
  AccountSync(SessionCore& core, Client& owner);
  AccountSync(const AccountSync&) = delete;
  AccountSync& operator=(const AccountSync&) = delete;

  // Starts a round, or asks for one more after the running one.
  void StartAccountSync(const Context& ctx);
  // Every five minutes while connected, until ctx ends.
  void AccountSyncHeartbeat(const Context& ctx);
  void WaitAccountSync();
  void StopAccountSync();
  // A "syncBump" from sender: another device of this account changed something.
  void HandleSyncBump(const Context& ctx, const ID16& sender);
  void RingSyncBump(const Context& ctx);
  // One round: pushes local changes, pulls and merges the server's, replays deferred items.
  // Answers the number of items whose merge changed the local database; an error for a failed
  // round.
  Result<int64_t> SyncAccountData(const Context& ctx);

  // The account settings as synced; every field absent on a new account.
  Result<store::AccountSettings> AccountSettings(const Context& ctx);
  // Applies the fields given in change; fields equal to the stored ones stage nothing.
  Status UpdateAccountSettings(const Context& ctx, const store::AccountSettings& change);
  // Tests put a round of their own in place of SyncAccountData to hold and count rounds; an
  // empty function puts SyncAccountData back.
  void SetAccountSyncRoundForTest(std::function<Status(const Context&)> round);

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

  SessionCore& core_;
  Client& owner_;
  AccountSyncRun run_;
  std::function<Status(const Context&)> round_for_test_;  // under run_.mu

  // Device link of a new device (filled by the device-link code).
  std::mutex link_mu_;
  std::shared_ptr<void> link_attempt_;
  std::shared_ptr<void> link_payload_;
  Clock::TimePoint link_deadline_{};
};

}  // namespace norvalet::session
