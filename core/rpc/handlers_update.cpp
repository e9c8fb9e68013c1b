/*
 * Answers update requests through one update service and sets that service up at start-up. The
 * check and apply handlers decode their parameters and refuse a number that is not positive before
 * they call the service; failures of the service go through UpdateError to the client. The
 * handlers and both clean-up threads hold plain references to the service, so the host that
 * StartUpdates returns must live as long as the server can run them.
 */
#include "core/rpc/handlers_update.h"

#include <utility>

#include "core/base/context.h"
#include "core/rpc/decode.h"
#include "core/update/errors.h"

namespace norvalet::rpc {
namespace {

struct UpdateCheckParams {
  int64_t current_build = 0;
};
void DecodeFields(FieldReader& r, UpdateCheckParams& p) { r("currentBuild", p.current_build); }

struct UpdateApplyParams {
  int64_t ui_pid = 0;
};
void DecodeFields(FieldReader& r, UpdateApplyParams& p) { r("uiPid", p.ui_pid); }

// Only the two flags are in every answer. An empty text or a zero drops its key, so a check that
// finds nothing gives {"available":false,"mandatory":false}.
Json UpdateInfo(const update::CheckResult& r) {
  Json j{{"available", r.available}, {"mandatory", r.mandatory}};
  if (!r.version.empty()) j["version"] = r.version;
  if (r.build != 0) j["build"] = r.build;
  if (r.size != 0) j["size"] = r.size;
  if (!r.notes.empty()) j["notes"] = r.notes;
  if (!r.published_at.empty()) j["publishedAt"] = r.published_at;
  return j;
}

}  // namespace

// Is also matches through wrapping, so a wrapped error keeps its code and its full text.
// Cancellation has its text replaced by a fixed one, and a deadline matches no branch and ends as
// internal.
RpcError UpdateError(const Error& err) {
  if (err.Is(update::kErrInvalidUpdate)) return {std::string(kCodeUpdateInvalid), err.Text()};
  if (err.Is(update::kErrNotChecked)) return BadRequest(err.Text());
  if (err.Is(update::kErrNetwork)) return {std::string(kCodeNetwork), err.Text(), true};
  if (err.Is(kErrCanceled)) return {std::string(kCodeNetwork), "已取消", true};
  return Internal(err.Text());
}

void RegisterUpdateHandlers(Server& server, update::Service& service, bool apply_enabled) {
  server.Handle("update.check",
                [&service](const Context& ctx, const Params& params) -> Result<Reply> {
                  UpdateCheckParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  // A missing currentBuild leaves the default 0, so it gets the same answer as an
                  // explicit 0.
                  if (p.current_build <= 0) return Fail(BadRequest("缺少 currentBuild"));
                  auto r = service.Check(ctx, p.current_build);
                  if (!r) return Fail(UpdateError(r.error()));
                  return UpdateInfo(*r);
                });
  server.Handle("update.download",
                [&service, &server](const Context& ctx, const Params&) -> Result<Reply> {
                  auto path = service.Download(
                      ctx, [&server](std::string_view state, int64_t received, int64_t total) {
                        server.Emit("update.progress",
                                    Json{{"state", state}, {"received", received},
                                         {"total", total}});
                      });
                  if (!path) return Fail(UpdateError(path.error()));
                  return Json{{"path", path->string()}};
                });
  // Without registration a request for update.apply gets the server's unknown-method error.
  if (!apply_enabled) return;
  server.Handle("update.apply",
                [&service](const Context& ctx, const Params& params) -> Result<Reply> {
                  UpdateApplyParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  if (p.ui_pid <= 0) return Fail(BadRequest("缺少 uiPid"));
                  if (Status st = service.Apply(ctx, p.ui_pid); !st) {
                    return Fail(UpdateError(st.error()));
                  }
                  return Json{{"ok", true}};
                });
}

Result<std::unique_ptr<UpdateHost>> StartUpdates(Server& server,
                                                 const std::filesystem::path& data_dir,
                                                 const std::string& server_url) {
  update::Config cfg;
  // This build installs Linux packages: a Windows package must never be fetched or unpacked.
  cfg.platform = std::string(update::kPlatformLinux);
  cfg.base_url = server_url;
  cfg.dir = data_dir / "updates";
  auto service = update::Service::New(std::move(cfg));
  if (!service) return Fail(service.error());
  auto host = std::make_unique<UpdateHost>();
  host->service = std::move(*service);
  // This refers to the heap object, so it stays valid when the host moves to the caller.
  update::Service& s = *host->service;
  // Both threads are declared after the service in UpdateHost, so destruction joins them before
  // the service goes.
  host->prune = std::jthread([&s] { s.PruneDownloads(); });
  host->cleanup = std::jthread([&s] { s.CleanupStale(); });
  RegisterUpdateHandlers(server, s, true);
  return host;
}

}  // namespace norvalet::rpc
