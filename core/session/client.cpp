// The Client object itself: construction, the published identity, the two notification queues,
// the task threads, and the account's own device list.
#include "core/session/client.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "core/base/codec.h"
#include "core/base/log.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstContactTaskLimit = 30s;

void SendNewestMomentsKey(Client& client, const Context& ctx, const ID16& user_id) {
  const IdentityPtr id = client.Identity();
  // A Client already going away has no use for the key.
  if (!id || ctx.Done()) return;
  auto key = client.Store().moments().LatestMomentEpochKey(ctx, id->UserID);
  if (!key) {
    log::Debug("补发朋友圈纪元密钥失败", {{"err", key.error()}});
    return;
  }
  if (!key->has_value()) return;
  const store::MomentEpochKey& k = **key;
  if (k.epoch_id < 0 || k.epoch_id > std::numeric_limits<uint32_t>::max()) {
    log::Debug("补发朋友圈纪元密钥失败",
               {{"err", Error(fmt::format("session: 朋友圈纪元 {} 超出范围", k.epoch_id))}});
    return;
  }
  payload::Payload body;
  body.t = payload::kKindMomentsKey;
  body.epoch_id = static_cast<uint32_t>(k.epoch_id);
  body.mek = Base64Encode(k.mek);
  if (auto st = client.SendMomentsKeyTo(ctx, body, user_id); !st) {
    log::Debug("补发朋友圈纪元密钥失败", {{"err", st.error()}});
  }
}

// A user seen for the first time gets this account's profile images and newest moments key.
void StartFirstContactTasks(Client& client, const Context& caller, const ID16& user_id) {
  // The snapshot goes out under the caller's context, so it ends with the caller's work, and
  // also with the Client, whose destructor waits for it.
  client.Go([&client, caller, user_id] {
    auto [ctx, cancel] = WithTimeout(caller, kFirstContactTaskLimit);
    const DoneRegistration on_close = client.life().OnDone(cancel);
    if (auto st = client.SendProfileSnapshot(ctx, user_id); !st) {
      log::Debug("补发资料图失败", {{"err", st.error()}});
    }
    cancel();
  });
  client.Go([&client, user_id] {
    auto [ctx, cancel] = WithTimeout(client.life(), kFirstContactTaskLimit);
    SendNewestMomentsKey(client, ctx, user_id);
    cancel();
  });
}

}  // namespace

std::unique_ptr<Client> Client::New(store::Store& store, keystore::KeyStore& keys,
                                    std::shared_ptr<transport::RestClient> api,
                                    ClientOptions options) {
  std::unique_ptr<Client> c(new Client(store, keys, std::move(api), std::move(options)));
  if (c->api_) {
    // The REST client may outlive this Client (the core host owns both); the callback holds
    // only the queue it posts to through this Client, which clears it on destruction.
    Client* self = c.get();
    c->api_->SetUpgradeRequiredHandler([self] { self->NoteUpgradeRequired(); });
  }
  return c;
}

Client::Client(store::Store& store, keystore::KeyStore& keys,
               std::shared_ptr<transport::RestClient> api, ClientOptions options)
    : store_(store),
      keys_(keys),
      api_(std::move(api)),
      clock_(options.clock ? *options.clock : DefaultClock()),
      random_(options.random ? *options.random : DefaultRandom()),
      conn_options_(options.conn),
      data_dir_(options.data_dir),
      core_(store_, keys_, api_, clock_, random_),
      directory_(core_,
                 [this](const Context& ctx, const ID16& user_id) {
                   StartFirstContactTasks(*this, ctx, user_id);
                 }),
      prekeys_(core_, directory_),
      moment_refresh_gate_(std::make_shared<std::mutex>()),
      life_(Context::Background()) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  life_ = ctx;
  end_life_ = cancel;
}

Client::~Client() {
  Disconnect();
  end_life_();
  tasks_.Wait();
  if (api_) api_->SetUpgradeRequiredHandler(nullptr);
}

void Client::Go(std::function<void()> fn) { tasks_.Go(std::move(fn)); }

void Client::GoCounted(std::function<void()> fn) {
  pump_wg_.Add(1);
  Go([this, fn = std::move(fn)]() mutable {
    {
      std::function<void()> run = std::move(fn);
      run();
    }
    pump_wg_.Done();
  });
}

IdentityPtr Client::Identity() const { return core_.Identity(); }

int Client::Platform() const { return api_ ? api_->Platform() : transport::kPlatformWindows; }

void Client::SetClientBuild(std::string build) {
  if (api_) api_->SetClientBuild(std::move(build));
}

void Client::NoteUpgradeRequired() { PostEvent(UpgradeRequired{}); }

Client::AutoDownloadSettings Client::AutoDownloads() const {
  std::shared_lock lock(mu_);
  return auto_downloads_;
}

void Client::SetAutoDownloads(AutoDownloadSettings settings) {
  std::unique_lock lock(mu_);
  auto_downloads_ = settings;
}

Result<Bytes> Client::ClientPolicy(const Context& ctx) {
  if (!api_) return Fail(kErrNoServer);
  const transport::Query query{
      {"build", {api_->ClientBuild()}},
      {"platform", {api_->Platform() == transport::kPlatformAndroid ? "android" : "windows"}},
  };
  ASSIGN_OR_RETURN(transport::RawReply reply,
                   api_->RawRequest(ctx, "GET", "/v1/client-policy", std::nullopt, query, false));
  return std::move(reply.body);
}

Result<std::vector<transport::OwnDeviceDTO>> Client::LinkedDevices(const Context& ctx) {
  if (!Identity()) return Fail(kErrNoIdentity);
  if (!api_) return Fail(kErrNoServer);
  return transport::OwnDevices(*api_, ctx);
}

Result<std::vector<NamedDevice>> Client::ResolveDeviceNames(
    const Context& ctx, const std::vector<transport::OwnDeviceDTO>& devices) {
  std::vector<NamedDevice> named;
  named.reserve(devices.size());
  for (const transport::OwnDeviceDTO& d : devices) {
    NamedDevice entry{d, d.platform};
    if (auto id = HexDecodeFixed<16>(d.device_id, HexCase::kEither)) {
      auto name =
          store_.Read(ctx, [&](store::SqlConnection& conn) -> Result<std::optional<std::string>> {
            ASSIGN_OR_RETURN(store::Stmt stmt,
                             conn.Prepare("SELECT name FROM deviceName WHERE deviceID = ?"));
            stmt.Bind(1, *id);
            ASSIGN_OR_RETURN(bool row, stmt.Step());
            if (!row) return std::optional<std::string>{};
            return stmt.OptText(0);
          });
      if (!name) return Fail(name.error());
      if (*name && !(*name)->empty()) entry.Name = std::move(**name);
    }
    named.push_back(std::move(entry));
  }
  return named;
}

Status Client::SignOutDevice(const Context& ctx, const ID16& device_id) {
  const IdentityPtr id = Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (device_id == id->DeviceID) return Fail(kErrSignOutSelf);
  if (!api_) return Fail(Wrap("撤销设备", Error(kErrNoServer)));
  if (Status st = transport::RevokeDevice(*api_, ctx, device_id); !st) {
    return Fail(Wrap("撤销设备", st.error()));
  }
  directory_.InvalidatePeerCache(id->UserID);
  return Ok();
}

}  // namespace norvalet::session
