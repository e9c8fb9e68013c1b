// The Client object itself: building the concerns in order, the first-contact tasks that wire
// the directory to profiles and moments, and the task threads.
#include "core/session/client.h"

#include <chrono>

#include "core/base/log.h"
#include "core/session/account.h"
#include "core/session/account_sync.h"
#include "core/session/attachments.h"
#include "core/session/calls.h"
#include "core/session/connection.h"
#include "core/session/device_link.h"
#include "core/session/directory.h"
#include "core/session/favorites.h"
#include "core/session/groups.h"
#include "core/session/link_authorization.h"
#include "core/session/moments.h"
#include "core/session/prekeys.h"
#include "core/session/profiles.h"
#include "core/session/recall.h"
#include "core/session/receive.h"
#include "core/session/send.h"
#include "core/session/staged.h"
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

// Members in the order they are built; destroyed in reverse, after ~Client has joined the tasks.
struct Client::Parts {
  Parts(SessionCore& core, Client& client, const ClientOptions& options)
      : directory(core,
                  [&client](const Context& ctx, const ID16& user_id) {
                    StartFirstContactTasks(client, ctx, user_id);
                  }),
        prekeys(core, directory),
        attachments(core, client, options.data_dir),
        profiles(core, client, options.data_dir),
        moments(core, client),
        account_sync(core, client),
        favorites(core, client),
        sender(core, client),
        receiver(core, client, directory),
        staged(core, client),
        marks(core, client),
        calls(core, client),
        groups(core, client),
        account(core, client),
        device_link(core, client),
        link_authorization(core, client),
        connection(core, client, options.conn) {}

  PeerDirectory directory;
  PrekeyRotation prekeys;
  Attachments attachments;
  Profiles profiles;
  Moments moments;
  AccountSync account_sync;
  Favorites favorites;
  Sender sender;
  Receiver receiver;
  StagedTexts staged;
  MessageMarks marks;
  Calls calls;
  Groups groups;
  Account account;
  DeviceLink device_link;
  LinkAuthorization link_authorization;
  ServerConnection connection;
};

Client::Client(store::Store& store, keystore::KeyStore& keys,
               std::shared_ptr<transport::RestClient> api, ClientOptions options)
    : core_(store, keys, std::move(api), options.clock ? *options.clock : DefaultClock(),
            options.random ? *options.random : DefaultRandom()),
      parts_(std::make_unique<Parts>(core_, *this, options)),
      life_(Context::Background()) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  life_ = ctx;
  end_life_ = cancel;
}

Client::~Client() {
  parts_->connection.Disconnect();
  end_life_();
  tasks_.Wait();
  // Their answers come from the store's thread and use the concerns.
  parts_->staged.AwaitDeferred();
  if (transport::RestClient* rest = Api()) rest->SetUpgradeRequiredHandler(nullptr);
}

PeerDirectory& Client::directory() { return parts_->directory; }
PrekeyRotation& Client::prekeys() { return parts_->prekeys; }
Attachments& Client::attachments() { return parts_->attachments; }
Profiles& Client::profiles() { return parts_->profiles; }
Moments& Client::moments() { return parts_->moments; }
AccountSync& Client::account_sync() { return parts_->account_sync; }
Favorites& Client::favorites() { return parts_->favorites; }
Sender& Client::sender() { return parts_->sender; }
Receiver& Client::receiver() { return parts_->receiver; }
StagedTexts& Client::staged() { return parts_->staged; }
MessageMarks& Client::marks() { return parts_->marks; }
Calls& Client::calls() { return parts_->calls; }
Groups& Client::groups() { return parts_->groups; }
Account& Client::account() { return parts_->account; }
DeviceLink& Client::device_link() { return parts_->device_link; }
LinkAuthorization& Client::link_authorization() { return parts_->link_authorization; }
ServerConnection& Client::connection() { return parts_->connection; }

void Client::Go(std::function<void()> fn) { tasks_.Go(std::move(fn)); }

int Client::Platform() const { return Api() ? Api()->Platform() : transport::kPlatformWindows; }

void Client::SetClientBuild(std::string build) {
  if (transport::RestClient* rest = Api()) rest->SetClientBuild(std::move(build));
}

void Client::NoteUpgradeRequired() { PostEvent(UpgradeRequired{}); }

}  // namespace norvalet::session
