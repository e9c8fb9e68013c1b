#include "core/rpc/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/base/log.h"
#include "core/rpc/answered_where_read.h"
#include "core/rpc/data_dir_lock.h"
#include "core/rpc/forwarder.h"
#include "core/rpc/framing.h"
#include "core/rpc/handlers_attachments.h"
#include "core/rpc/handlers_calls.h"
#include "core/rpc/handlers_contacts.h"
#include "core/rpc/handlers_conversations.h"
#include "core/rpc/handlers_devices.h"
#include "core/rpc/handlers_favorites.h"
#include "core/rpc/handlers_groups.h"
#include "core/rpc/handlers_history.h"
#include "core/rpc/handlers_link.h"
#include "core/rpc/handlers_messages.h"
#include "core/rpc/handlers_moments.h"
#include "core/rpc/handlers_profiles.h"
#include "core/rpc/handlers_session.h"
#include "core/rpc/handlers_settings.h"
#include "core/rpc/handlers_update.h"
#include "core/rpc/output.h"
#include "core/session/account_sync.h"
#include "core/session/connection.h"
#include "core/session/transfer_leftovers.h"

namespace norvalet::rpc {

// The build runs on Linux; "windows" would claim a system it is not, and nothing reads this
// text to decide anything (the platform number is what the server goes by).
const std::string_view kCoreOS = "linux";
#if defined(__x86_64__)
const std::string_view kCoreArch = "amd64";
#elif defined(__aarch64__)
const std::string_view kCoreArch = "arm64";
#elif defined(__i386__)
const std::string_view kCoreArch = "386";
#else
const std::string_view kCoreArch = "unknown";
#endif

namespace {

// The write end of the signal pipe; the handler may touch nothing else.
int g_signal_fd = -1;

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 's';
  [[maybe_unused]] ssize_t n = ::write(g_signal_fd, &byte, 1);
  errno = saved;
}

// While it lives, an interrupt or terminate signal cancels its context instead of ending the
// process. Stop (or destruction) gives both signals their default action back and cancels the
// context too.
class StopSignals {
 public:
  StopSignals() {
    auto [ctx, cancel] = WithCancel(Context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      log::Warn("无法接管中断信号", {{"errno", errno}});
      return;
    }
    g_signal_fd = fds_[1];
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    watcher_ = std::thread([this] {
      char byte = 0;
      for (;;) {
        const ssize_t n = ::read(fds_[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == 'q') return;
        cancel_();
      }
    });
  }
  ~StopSignals() { Stop(); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  const Context& context() const { return ctx_; }

  void Stop() {
    if (watcher_.joinable()) {
      struct sigaction sa = {};
      sa.sa_handler = SIG_DFL;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGINT, &sa, nullptr);
      ::sigaction(SIGTERM, &sa, nullptr);
      const char byte = 'q';
      while (::write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
      }
      watcher_.join();
      g_signal_fd = -1;
      ::close(fds_[0]);
      ::close(fds_[1]);
    }
    cancel_();
  }

 private:
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  int fds_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace

Json VersionInfo(const CoreInfo& info) {
  return {{"version", kCoreVersion},     {"protocol", kProtocolVersion},
          {"platform", kCorePlatform},   {"goos", kCoreOS},
          {"goarch", kCoreArch},         {"dataDir", info.data_dir.string()},
          {"serverUrl", info.server_url}};
}

void RegisterCoreMethods(Server& server, const CoreInfo& info) {
  server.Handle("core.version",
                [version = VersionInfo(info)](const Context&, const Params&) -> Result<Reply> {
                  return version;
                });
  server.Handle("core.health",
                [](const Context&, const Params&) -> Result<Reply> { return OkReply(); });
  server.Handle("core.shutdown", [](const Context&, const Params&) -> Result<Reply> {
    // The service ends with its input, not on this notice.
    log::Info("收到宿主的关闭通知");
    return OkReply();
  });
}

void CoreSession::Close() {
  if (client) client->connection().Disconnect();
  if (store) {
    if (Status st = store->Lock(); !st) log::Warn("锁定本地库失败", {{"err", st.error()}});
  }
}

Result<std::unique_ptr<CoreSession>> BuildSession(const paths::Environment& env,
                                                  std::string_view server_url) {
  auto s = std::make_unique<CoreSession>();
  auto db_path = paths::Join(env, "norvalet.db");
  if (!db_path) return Fail(Wrap("确定数据库位置", db_path.error()));
  auto store = store::Store::New(db_path->string());
  if (!store) return Fail(Wrap("打开本地库", store.error()));
  s->store = std::move(*store);

  // From here on a failure leaves the database locked, as it found it.
  auto fail = [&](std::string_view what, const Error& err) {
    s->Close();
    return Fail(Wrap(what, err));
  };
  auto key_dir = paths::Sub(env, "keys");
  if (!key_dir) return fail("确定密钥目录", key_dir.error());
  auto keys = keystore::New(*key_dir);
  if (!keys) return fail("打开 keystore", keys.error());
  s->keys = std::move(*keys);
  auto api = transport::RestClient::New(server_url, transport::kDefaultTimeout, kCorePlatform);
  if (!api) return fail("创建 API 客户端", api.error());
  s->api = std::move(*api);

  session::ClientOptions options;
  options.data_dir = db_path->parent_path();
  s->client = session::Client::New(*s->store, *s->keys, s->api, std::move(options));
  return s;
}

void RegisterHandlers(Server& server, HostDeps& deps) {
  // In this order; a wrapper must come after the method it wraps.
  RegisterSessionHandlers(server, deps);
  RegisterLinkHandlers(server, deps);
  RegisterMessageHandlers(server, deps);
  RegisterAttachmentHandlers(server, deps);
  RegisterPeerConversationHandler(server, deps);
  RegisterCallHandlers(server, deps);
  RegisterConversationHandlers(server, deps);
  RegisterContactHandlers(server, deps);
  RegisterFavoriteHandlers(server, deps);
  RegisterGroupHandlers(server, deps);
  RegisterMomentHandlers(server, deps);
  RegisterProfileHandlers(server, deps);
  RegisterSettingsHandlers(server, deps);
  // The account-sync wrappers, each after the methods it wraps: conversations, contacts, then
  // favorites (which also wrap two attachment methods).
  session::Client& client = deps.client;
  const SyncStager stage = [&client](const Context& ctx, store::SyncDomain domain,
                                     const ID16& item_id, const store::SyncPayload& change) {
    return client.account_sync().StageAccountSync(ctx, domain, item_id, change);
  };
  RegisterConversationSyncHandlers(server, deps, stage);
  RegisterContactSyncHandlers(server, deps, stage);
  RegisterFavoriteSyncHandlers(server, deps);
  RegisterChatHistoryHandlers(server, deps);
  // Names the devices of "device.list", so after the session handlers.
  RegisterDeviceHandlers(server, deps);
  // Further handler families are registered here.
}

size_t OutputLimitFor(const char* switch_value) {
  if (switch_value == nullptr) return kOutputLimitBytes;
  const std::string_view text(switch_value);
  size_t bytes = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (ec != std::errc() || end != text.data() + text.size() || bytes < kMinOutputLimitBytes ||
      bytes > kOutputLimitBytes) {
    return kOutputLimitBytes;
  }
  return bytes;
}

Status Run(const RunOptions& options) {
  auto data_dir = paths::Root(options.env);
  if (!data_dir) return Fail(Wrap("无法确定数据目录", data_dir.error()));
  // Before anything else reads or writes the folder; held until the service has ended.
  ASSIGN_OR_RETURN(DataDirLock lock, DataDirLock::Take(*data_dir));
  // A transfer cut short by a crash or a kill left its temporaries (a history transfer the plain
  // history in the clear); with the lock held no transfer can be running.
  if (Status st = session::RemoveTransferLeftovers(*data_dir); !st) {
    log::Warn("清理残留的传输临时文件失败", {{"err", st.error()}});
  }
  log::Info("核心启动", {{"version", kCoreVersion},
                         {"dataDir", data_dir->string()},
                         {"platform", kCorePlatform},
                         {"goos", kCoreOS}});

  Server server(OpenOutput(options.output_fd));
  server.LimitOutput(OutputLimitFor(std::getenv(kOutputLimitSwitch)));
  const CoreInfo info{*data_dir, options.server_url};
  RegisterCoreMethods(server, info);

  ASSIGN_OR_RETURN(std::unique_ptr<CoreSession> core, BuildSession(options.env, info.server_url));
  HostDeps deps{*core->client, *core->store, info.data_dir, info.server_url};
  RegisterHandlers(server, deps);
  server.AnswerWhereRead(kAnsweredWhereRead);
  auto updates = StartUpdates(server, info.data_dir, info.server_url);
  if (!updates) {
    core->Close();
    return Fail(updates.error());
  }

  StopSignals signals;
  std::thread forwarder([&] { ForwardEvents(signals.context(), server, *core->client); });
  FdReader input(options.input_fd);
  Status served = server.Serve(signals.context(), input);
  signals.Stop();
  forwarder.join();
  core->Close();
  core.reset();
  return served;
}

}  // namespace norvalet::rpc
