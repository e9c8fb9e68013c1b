// One account-sync round, with the account-sync lock held throughout:
//   1. identity, lock; "start" record
//   2. the first round on a device stages its name from the computer's host name
//   3. push phase: every dirty item, a failure joined into the push error and the phase going on
//   4. pull loop from the stored cursor; each page: open and merge each item (a failure ends the
//      round with the cursor unmoved), push what a merge left dirty, store the page's next.
//      A page that did not move the cursor ends the loop when it was not full; a full one asks
//      again from the same cursor with a larger limit, and a server that then answers no more
//      items than before ends the round with an error (the cursor stays for the next round)
//      instead of being asked again and again under the lock.
//   5. direct conversations' peers and titles; replay of deferred items
//   6. retry of favorite blob deletions whose removal the push phase or an earlier round pushed
//   7. "done" record; the count of applied items, or the joined push error
// Everything is committed item by item, so an interrupted round leaves every merge and push in
// place; the next goes on from the stored cursor with what is still dirty.
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/session/account_sync.h"
#include "core/session/account_sync_crypt.h"
#include "core/session/account_sync_log.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/favorites.h"
#include "core/store/store.h"
#include "core/transport/routes.h"

namespace norvalet::session {

namespace {

Result<std::string> HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return Fail(kErrHostName);
  return std::string(buf);
}

}  // namespace


Status AccountSync::EnsureOwnDeviceName(const Context& ctx, const ID16& device_id) {
  store::SyncTable& table = core_.store().sync();
  ASSIGN_OR_RETURN(std::optional<store::SyncItemState> own,
                   table.SyncItem(ctx, store::SyncDomain::kDeviceName, device_id));
  if (own) return Ok();
  ASSIGN_OR_RETURN(std::string host, HostName());
  store::SyncPayload record;
  record.device_name = std::move(host);
  ASSIGN_OR_RETURN(store::SyncItemState staged,
                   table.StageSyncItem(ctx, store::SyncDomain::kDeviceName, device_id, record,
                                       core_.clock().NowUnixMillis()));
  (void)staged;  // dirty now: the push phase that follows sends it
  AccountSyncChanged(store::SyncDomain::kDeviceName);
  return Ok();
}

Result<int64_t> AccountSync::SyncAccountData(const Context& ctx) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(GateHold hold, gate_.Acquire(ctx));
  const std::filesystem::path data_root(core_.store().root_dir());
  auto diagnostic = [&](std::string_view event, const nlohmann::json& fields) {
    WriteSyncDiagnostic(data_root, core_.clock().Now(), event, fields);
  };
  log::Debug("账号同步开始", {{"phase", "start"}});
  diagnostic("start", nlohmann::json::object());

  RETURN_IF_ERROR(EnsureOwnDeviceName(ctx, id->DeviceID));
  transport::RestClient* api = core_.api();
  if (!api) return Fail(kErrNoServer);
  store::SyncTable& table = core_.store().sync();

  std::vector<Error> push_errors;
  ASSIGN_OR_RETURN(std::vector<store::SyncItemState> dirty,
                   table.SyncItemsWhere(ctx, store::SyncItemFilter::kDirty));
  for (store::SyncItemState& item : dirty) {
    const auto domain = static_cast<int64_t>(item.domain);
    const int64_t rev = item.rev;
    if (Status st = PushSyncItem(ctx, std::move(item)); !st) {
      log::Debug("账号同步补推失败", {{"phase", "push"},
                                      {"domain", domain},
                                      {"rev", rev},
                                      {"error_kind", SyncErrorKind(st.error())},
                                      {"http_status", SyncHTTPStatus(st.error())},
                                      {"error_code", SyncErrorCode(st.error())}});
      push_errors.push_back(st.error());
    }
  }
  auto with_push_errors = [&](const Error& err) {
    if (push_errors.empty()) return err;
    return Join(JoinLines(push_errors), err);
  };

  ASSIGN_OR_RETURN(int64_t cursor, table.SyncCursor(ctx));
  int64_t limit = kSyncPageLimit;
  int64_t applied = 0;
  // The item count of the last full page that left the cursor where it was; -1 after a move.
  int64_t unmoved_count = -1;
  for (;;) {
    const int64_t since = cursor;
    Result<transport::SyncPageDTO> page =
        transport::SyncItems(*api, ctx, since, static_cast<int>(limit));
    if (!page) {
      const Error& err = page.error();
      log::Debug("账号同步拉取失败", {{"phase", "pull"},
                                      {"since", since},
                                      {"limit", limit},
                                      {"error_kind", SyncErrorKind(err)},
                                      {"http_status", SyncHTTPStatus(err)},
                                      {"error_code", SyncErrorCode(err)}});
      diagnostic("pull_error", {{"since", since},
                                {"limit", limit},
                                {"errorKind", SyncErrorKind(err)},
                                {"httpStatus", SyncHTTPStatus(err)},
                                {"errorCode", SyncErrorCode(err)}});
      return Fail(with_push_errors(err));
    }
    const auto count = static_cast<int64_t>(page->items.size());
    log::Debug("账号同步收到批次",
               {{"phase", "pull"}, {"count", count}, {"since", since}, {"next", page->next}});
    diagnostic("pull_batch", {{"count", count}, {"since", since}, {"next", page->next}});

    for (const transport::SyncItemDTO& item : page->items) {
      if (!ValidSyncDomain(item.domain)) continue;
      Result<store::SyncItemState> opened = OpenServerSyncItem(item, id->ADK);
      if (!opened) {
        const Error& err = opened.error();
        log::Debug("账号同步导入失败", {{"phase", "decode"},
                                        {"domain", item.domain},
                                        {"rev", item.rev},
                                        {"error_kind", SyncErrorKind(err)},
                                        {"error_code", SyncErrorCode(err)}});
        diagnostic("decode_error", {{"domain", item.domain},
                                    {"rev", item.rev},
                                    {"errorKind", SyncErrorKind(err)},
                                    {"errorCode", SyncErrorCode(err)}});
        return Fail(err);
      }
      Result<store::SyncMergeResult> merged = table.MergeRemoteSyncItem(ctx, *std::move(opened));
      if (!merged) {
        const Error& err = merged.error();
        log::Debug("账号同步落库失败", {{"phase", "apply"},
                                        {"domain", item.domain},
                                        {"rev", item.rev},
                                        {"error_kind", SyncErrorKind(err)},
                                        {"error_code", SyncErrorCode(err)}});
        return Fail(err);
      }
      if (merged->applied) {
        AccountSyncChanged(merged->state.domain);
        ++applied;
      }
      if (merged->state.dirty) {
        const int64_t rev = merged->state.rev;
        if (Status st = PushSyncItem(ctx, std::move(merged->state)); !st) {
          log::Debug("账号同步冲突补推失败", {{"phase", "conflict_push"},
                                              {"domain", item.domain},
                                              {"rev", rev},
                                              {"error_kind", SyncErrorKind(st.error())},
                                              {"http_status", SyncHTTPStatus(st.error())},
                                              {"error_code", SyncErrorCode(st.error())}});
          push_errors.push_back(st.error());
        }
      }
    }

    if (page->next < since) return Fail(kErrSyncCursorBack);
    RETURN_IF_ERROR(table.SetSyncCursor(ctx, page->next));
    if (page->next != since) {
      cursor = page->next;
      limit = kSyncPageLimit;
      unmoved_count = -1;
      continue;
    }
    // A full page from this cursor came before, and the larger limit brought nothing more:
    // the server will not move it, and asking again would hold the lock for ever.
    if (unmoved_count >= 0 && count <= unmoved_count) return Fail(kErrSyncCursorStuck);
    if (count < limit) break;
    unmoved_count = count;
    limit = count + kSyncPageLimit;
  }

  owner_.directory().ReconcileDirectConversations(ctx);
  RETURN_IF_ERROR(ReplayDeferredSyncItems(ctx));
  owner_.favorites().RetryFavoriteBlobDeletions(ctx);

  const bool push_failed = !push_errors.empty();
  log::Debug("账号同步完成", {{"phase", "done"}, {"applied", applied}, {"push_error", push_failed}});
  diagnostic("done", {{"applied", applied}, {"pushError", push_failed}});
  if (push_failed) return Fail(JoinLines(push_errors));
  return applied;
}

Status AccountSync::ReplayDeferredSyncItems(const Context& ctx) {
  ASSIGN_OR_RETURN(std::vector<store::SyncDomain> applied,
                   core_.store().sync().ReplayDeferredSyncItems(ctx));
  for (store::SyncDomain domain : applied) AccountSyncChanged(domain);
  return Ok();
}

}  // namespace norvalet::session
