// The fixture of the session tests: one loopback server over real TLS, and devices that each
// have their own data folder, key store, database, REST client and session Client.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/transport/websocket.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"
#include "testing/server/test_server.h"

namespace norvalet::session::testing {

// A random 16-byte identifier (users, conversations, items); a failing source fails the test.
ID16 RandomID();

// What one recipient device reads from an envelope: none when the signature, the wrap or the
// body does not open for it.
struct OpenedEnvelope {
  wire::Header header;
  payload::Payload body;
  bool has_push = false;  // the envelope carries a push preview
};
std::optional<OpenedEnvelope> OpenEnvelopeFor(const session::Identity& to,
                                              const session::Identity& from, ByteView bytes);

// The envelopes of this message that send frames (of that device, when given) carried, in the
// order the server read them.
std::vector<Bytes> SentEnvelopesOf(const std::vector<testserver::LoggedFrame>& frames,
                                   const ID16& msg_id,
                                   const std::optional<ID16>& device = std::nullopt);

// A context that ends after the given time, so that a hanging test fails instead of blocking.
Context TestContext(std::chrono::seconds timeout = std::chrono::seconds(60));

// The whole content of a file; empty when it cannot be read.
std::string FileBytes(const std::filesystem::path& path);

// A key store over another whose reads and writes of chosen entries fail, for the paths that
// handle a key store failing half way.
class FaultyKeyStore final : public keystore::KeyStore {
 public:
  explicit FaultyKeyStore(keystore::KeyStore& inner) : inner_(inner) {}

  // Load and LoadIfPresent of the entry fail with kErrInjected.
  void FailLoad(const std::string& name);
  // Save of the entry fails with kErrInjected and writes nothing.
  void FailSave(const std::string& name);
  // DeleteAll fails with kErrInjected and deletes nothing.
  void FailDeleteAll();
  void Heal();
  // The names saved through this store, in order (failed saves included).
  std::vector<std::string> Saved() const;

  Status Save(std::string_view name, ByteView value) override;
  Result<SecretBytes> Load(std::string_view name) override;
  Result<std::optional<SecretBytes>> LoadIfPresent(std::string_view name) override;
  Status DeleteAll() override;
  Result<std::vector<uint32_t>> SignedPrekeyIDs(const ID16& device_id) override {
    return inner_.SignedPrekeyIDs(device_id);
  }
  Status DeleteSignedPrekeys(const ID16& device_id, std::span<const uint32_t> keep) override {
    return inner_.DeleteSignedPrekeys(device_id, keep);
  }
  Result<bool> Exists(std::string_view name) override { return inner_.Exists(name); }
  Status Delete(std::string_view name) override { return inner_.Delete(name); }

  static inline const ErrorKind kErrInjected{"testing: 注入的密钥库故障"};

 private:
  keystore::KeyStore& inner_;
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> fail_load_;
  std::set<std::string, std::less<>> fail_save_;
  std::vector<std::string> saved_;
  bool fail_delete_all_ = false;
};

struct Device {
  std::string name;
  std::filesystem::path dir;  // the device's own data folder
  std::unique_ptr<keystore::KeyStore> keys;
  std::unique_ptr<store::Store> store;
  std::shared_ptr<transport::RestClient> api;
  std::unique_ptr<session::Client> client;

  std::unique_ptr<FaultyKeyStore> faulty_keys;  // set by UseFaultyKeys

  ~Device();  // the Client goes first: it refers to the store and the keys
  // Puts a FaultyKeyStore over keys and replaces the Client by one that uses it (nothing is
  // restored: the new Client starts without an identity).
  FaultyKeyStore& UseFaultyKeys(ClientOptions options = {});
  IdentityPtr id() const { return client->Identity(); }
  // By value: a rotation or sign-out may replace the identity these come from.
  ID16 user() const { return client->Identity()->UserID; }
  ID16 device() const { return client->Identity()->DeviceID; }

  // Waits (real time) for an event or change that matches; events and changes that do not
  // match are taken off the queue and dropped. nullopt on time-out.
  std::optional<Event> AwaitEvent(const std::function<bool(const Event&)>& pred,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::optional<TableChange> AwaitChange(
      const std::function<bool(const TableChange&)>& pred,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // AwaitEvent for an event of kind T that pred (when given) accepts.
  template <class T>
  std::optional<T> AwaitEventOf(const std::function<bool(const T&)>& pred = nullptr,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::optional<Event> e = AwaitEvent(
        [&](const Event& ev) {
          const T* of_kind = std::get_if<T>(&ev);
          return of_kind && (!pred || pred(*of_kind));
        },
        timeout);
    if (!e) return std::nullopt;
    return std::get<T>(std::move(*e));
  }
  // Everything queued now, without waiting.
  std::vector<Event> DrainEvents();
  // The events of kind T among DrainEvents.
  template <class T>
  std::vector<T> DrainEventsOf() {
    std::vector<T> out;
    for (Event& e : DrainEvents()) {
      if (T* of_kind = std::get_if<T>(&e)) out.push_back(std::move(*of_kind));
    }
    return out;
  }
  std::vector<TableChange> DrainChanges();
};

class SessionEnv {
 public:
  // Starts a server (options as given) in a fresh temporary root.
  explicit SessionEnv(testserver::Options options = {});
  ~SessionEnv();

  testserver::TestServer& server() { return *server_; }
  // The requests the server logged for method and path (without the query), in arrival order.
  std::vector<testserver::LoggedRequest> Sent(std::string_view method, std::string_view path) const;
  const std::filesystem::path& root() const { return root_; }

  // A device with nothing installed: store locked, no identity. The Client gets options
  // (its conn options are filled in to trust the server unless the test set them).
  // server_url, when given, is where its REST client goes instead of the server (a relay in
  // front of it, say).
  std::unique_ptr<Device> NewDevice(const std::string& name, ClientOptions options = {},
                                    const std::string& server_url = {});
  // A device whose Client registers a new account under username and logs in.
  std::unique_ptr<Device> NewAccount(const std::string& username, ClientOptions options = {},
                                     const std::string& server_url = {});
  // A further device of first's account, as a device link would leave it: registered on the
  // server with its own device keys, identity installed, database unlocked, logged in.
  std::unique_ptr<Device> AddDevice(Device& first, const std::string& name,
                                    ClientOptions options = {});
  // Reopens a device as after a restart: a new key store, store and Client on the same folder,
  // Restore run (the result is not checked). The old Client is destroyed first.
  void Restart(Device& device, ClientOptions options = {});

 private:
  std::unique_ptr<testserver::TestServer> server_;
  std::filesystem::path root_;
  int next_invite_ = 0;
};

// A connection of its own, up and running, with no pump reading its events; the test decides
// whose Client sees it (ConnectionSeam). Its socket runs on io (the transport's own when null).
std::shared_ptr<transport::WsConnection> ConnectedAs(const std::string& url,
                                                     const std::string& token, const Context& ctx,
                                                     transport::IoThread* io = nullptr);

}  // namespace norvalet::session::testing
