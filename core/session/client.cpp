// The Client object itself: building the concerns in order, the first-contact tasks that wire
// the directory to profiles and moments, and the task threads.
#include "core/session/client.h"

#include <chrono>

#include "core/base/log.h"
#include "core/transport/rest_client.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstContactTaskLimit = 30s;

// A user seen for the first time gets this account's profile images and newest moments key.
void StartFirstContactTasks(Client& client, const Context& caller, const ID16& user_id) {
  // The snapshot goes out under the caller's context, so it ends with the caller's work, and
  // also with the Client, whose destructor waits for it.
  client.Go([&client, caller, user_id] {
    auto [ctx, cancel] = WithTimeout(caller, kFirstContactTaskLimit);
    const DoneRegistration on_close = client.life().OnDone(cancel);
    if (auto st = client.profiles().SendProfileSnapshot(ctx, user_id); !st) {
      log::Debug("补发资料图失败", {{"err", st.error()}});
    }
    cancel();
  });
  client.Go([&client, user_id] {
    auto [ctx, cancel] = WithTimeout(client.life(), kFirstContactTaskLimit);
    client.moments().SendNewestMomentsKey(ctx, user_id);
    cancel();
  });
}

}  // namespace

std::unique_ptr<Client> Client::New(store::Store& store, keystore::KeyStore& keys,
                                    std::shared_ptr<transport::RestClient> api,
                                    ClientOptions options) {
  std::unique_ptr<Client> c(new Client(store, keys, std::move(api), std::move(options)));
  if (transport::RestClient* rest = c->Api()) {
    // The REST client may outlive this Client (the core host owns both); the callback holds
    // only the queue it posts to through this Client, which clears it on destruction.
    Client* self = c.get();
    rest->SetUpgradeRequiredHandler([self] { self->NoteUpgradeRequired(); });
  }
  return c;
}

Client::Client(store::Store& store, keystore::KeyStore& keys,
               std::shared_ptr<transport::RestClient> api, ClientOptions options)
    : core_(store, keys, std::move(api), options.clock ? *options.clock : DefaultClock(),
            options.random ? *options.random : DefaultRandom()),
      directory_(core_,
                 [this](const Context& ctx, const ID16& user_id) {
                   StartFirstContactTasks(*this, ctx, user_id);
                 }),
      prekeys_(core_, directory_),
      attachments_(core_, *this, options.data_dir),
      profiles_(core_, *this, options.data_dir),
      moments_(core_, *this),
      account_sync_(core_, *this),
      favorites_(core_, *this),
      sender_(core_, *this),
      receiver_(core_, *this),
      staged_(core_, *this),
      marks_(core_, *this),
      calls_(core_, *this),
      groups_(core_, *this),
      account_(core_, *this),
      device_link_(core_, *this),
      link_authorization_(core_, *this),
      connection_(core_, *this, options.conn),
      life_(Context::Background()) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  life_ = ctx;
  end_life_ = cancel;
}

Client::~Client() {
  connection_.Disconnect();
  end_life_();
  tasks_.Wait();
  if (transport::RestClient* rest = Api()) rest->SetUpgradeRequiredHandler(nullptr);
}

void Client::Go(std::function<void()> fn) { tasks_.Go(std::move(fn)); }

int Client::Platform() const { return Api() ? Api()->Platform() : transport::kPlatformWindows; }

void Client::SetClientBuild(std::string build) {
  if (transport::RestClient* rest = Api()) rest->SetClientBuild(std::move(build));
}

void Client::NoteUpgradeRequired() { PostEvent(UpgradeRequired{}); }

}  // namespace norvalet::session
