/*
 * Builds session devices against one loopback TLS server and decodes what they put on the wire.
 * SessionEnv starts the server and a temporary root; NewDevice opens a key store, database, REST
 * client and Client under it, and NewAccount and AddDevice go on to a logged-in account. Setup
 * steps unwrap their results through Must, which throws, so a half-built device is not returned.
 * FaultyKeyStore sits between a Client and its keys to inject errors. Teardown follows the
 * references: Client first, then key wrapper, store and keys, with devices gone before their
 * SessionEnv.
 */
#include "core/session/account.h"
#include "core/session/session_test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/base/codec.h"
#include "core/base/random.h"
#include "core/e2ee/seal.h"
#include "core/keystore/protector.h"
#include "core/transport/routes.h"
#include "testing/tls/test_authority.h"

namespace norvalet::session::testing {

ID16 RandomID() {
  ID16 id{};
  // EXPECT only records the failure, unlike Must: the ID is still returned and the test runs on.
  EXPECT_TRUE(DefaultRandom().Fill(id).has_value());
  return id;
}
namespace fs = std::filesystem;
namespace {

// One week: 7 * 86400 s = 604800 s.
constexpr std::chrono::seconds kPrekeyValidity{604800};

// A fixture step that fails ends the test: gtest reports the exception with its text.
[[noreturn]] void Abort(const std::string& what) { throw std::runtime_error("fixture: " + what); }

// Takes the Result by value so that a move-only value, such as a unique_ptr, can be moved out of
// it.
template <class T>
T Must(Result<T> r, const std::string& what) {
  if (!r) Abort(what + ": " + r.error().Text());
  return std::move(*r);
}

void Must(const Status& st, const std::string& what) {
  if (!st) Abort(what + ": " + st.error().Text());
}

// Keys sealed under a master key in a file beside the device's data, so that no test touches
// the user's keyring.
std::unique_ptr<keystore::KeyStore> OpenKeyStore(const fs::path& dir) {
  // Both paths follow from dir alone, so Restart, which reopens the same folder, finds the same
  // entries and master key.
  const fs::path key_dir = dir / "keys";
  auto protector = std::make_unique<keystore::MasterKeyProtector>(
      key_dir, nullptr, std::make_unique<keystore::FileKeyHolder>(dir / "keyholder"));
  return Must(keystore::NewWithProtector(key_dir, std::move(protector)), "key store");
}

std::unique_ptr<store::Store> OpenStore(const fs::path& dir) {
  return Must(store::Store::New((dir / "norvalet.db").string()), "store");
}

ClientOptions WithDataDir(ClientOptions options, const fs::path& dir) {
  // A data_dir that the test set itself is kept.
  if (options.data_dir.empty()) options.data_dir = dir;
  return options;
}

}  // namespace

std::optional<OpenedEnvelope> OpenEnvelopeFor(const session::Identity& to,
                                              const session::Identity& from, ByteView bytes) {
  auto env = wire::ParseEnvelope(bytes);
  if (!env) return std::nullopt;
  auto header = wire::ParseHeader(env->Hdr);
  // The signature over header and ciphertext is checked before any key is unwrapped, so an
  // envelope from another sender ends here.
  if (!header || !e2ee::VerifyEnvelope(from.IKSig.pub, env->Hdr, env->Ct, env->Sig))
    return std::nullopt;
  for (const wire::Wrap& w : env->Wraps) {
    if (w.DeviceID != to.DeviceID) continue;
    // Only the current prekey, SPK, is tried; SPKs is not consulted. After a rotation, pass the
    // Identity copy that held the prekey the envelope was wrapped for.
    auto mk = e2ee::UnwrapMK(to.SPK.priv, header->SenderEphPub, from.IKDh.pub, env->Hdr, to.SPKID,
                             to.DeviceID, w.Bytes);
    // The first wrap naming the device decides: if it does not open, later wraps are not tried.
    if (!mk) return std::nullopt;
    auto plain = e2ee::OpenBody(env->Hdr, env->Ct, *mk);
    if (!plain) return std::nullopt;
    auto body = payload::Parse(*plain);
    if (!body) return std::nullopt;
    return OpenedEnvelope{*header, *body, env->Push.has_value()};
  }
  // No wrap names this device, as when the sender left it out of the recipients.
  return std::nullopt;
}

std::string FileBytes(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored. A stream that failed to open yields no characters,
  // hence the empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A message sent twice appears twice, so the size of the result counts transmissions, not distinct
// messages.
std::vector<Bytes> SentEnvelopesOf(const std::vector<testserver::LoggedFrame>& frames,
                                   const ID16& msg_id, const std::optional<ID16>& device) {
  std::vector<Bytes> out;
  for (const testserver::LoggedFrame& f : frames) {
    if (device && f.device != *device) continue;
    // The first byte tells the frame kind; the empty check must come first, since it guards the
    // index.
    if (f.bytes.empty() || f.bytes[0] != wire::kFrameSend) continue;
    // Drops the kind byte. This is a view into f.bytes, which is why a match is copied with
    // ToBytes.
    const ByteView envelope = ByteView(f.bytes).subspan(1);
    auto env = wire::ParseEnvelope(envelope);
    if (!env) continue;
    auto header = wire::ParseHeader(env->Hdr);
    if (header && header->MessageID == msg_id) out.push_back(ToBytes(envelope));
  }
  return out;
}

Context TestContext(std::chrono::seconds timeout) {
  // The deadline alone ends the context; nothing needs the cancel function.
  return WithTimeout(Context::Background(), timeout).first;
}

void FaultyKeyStore::FailLoad(const std::string& name) {
  std::lock_guard lock(mu_);
  fail_load_.insert(name);
}

void FaultyKeyStore::FailSave(const std::string& name) {
  std::lock_guard lock(mu_);
  fail_save_.insert(name);
}

void FaultyKeyStore::FailDeleteAll() {
  std::lock_guard lock(mu_);
  fail_delete_all_ = true;
}

// Lifts the faults only; the record of saved names stays.
void FaultyKeyStore::Heal() {
  std::lock_guard lock(mu_);
  fail_load_.clear();
  fail_save_.clear();
  fail_delete_all_ = false;
}

Status FaultyKeyStore::DeleteAll() {
  {
    // The lock covers the fault settings, not the inner call, so a fault set while a call is past
    // this check takes effect from the next call on.
    std::lock_guard lock(mu_);
    if (fail_delete_all_) return Fail(kErrInjected);
  }
  return inner_.DeleteAll();
}

std::vector<std::string> FaultyKeyStore::Saved() const {
  std::lock_guard lock(mu_);
  return saved_;
}

Status FaultyKeyStore::Save(std::string_view name, ByteView value) {
  {
    std::lock_guard lock(mu_);
    // Recorded before the fault check and before the inner store answers: the list holds attempts,
    // repeats included, not successes.
    saved_.emplace_back(name);
    if (fail_save_.contains(name)) return Fail(kErrInjected);
  }
  return inner_.Save(name, value);
}

Result<SecretBytes> FaultyKeyStore::Load(std::string_view name) {
  {
    std::lock_guard lock(mu_);
    if (fail_load_.contains(name)) return Fail(kErrInjected);
  }
  return inner_.Load(name);
}

Result<std::optional<SecretBytes>> FaultyKeyStore::LoadIfPresent(std::string_view name) {
  {
    std::lock_guard lock(mu_);
    // An injected fault is an error, not an empty optional, so the code under test can tell a
    // failing store from a missing entry.
    if (fail_load_.contains(name)) return Fail(kErrInjected);
  }
  return inner_.LoadIfPresent(name);
}

// Left to themselves, members would go in reverse order of declaration, which destroys faulty_keys
// before the Client that refers to it.
Device::~Device() {
  client.reset();
  faulty_keys.reset();
  store.reset();
  keys.reset();
}

FaultyKeyStore& Device::UseFaultyKeys(ClientOptions options) {
  // The old Client may still refer to the wrapper of an earlier call, which the next line
  // destroys. References returned by that earlier call end with it.
  client.reset();
  faulty_keys = std::make_unique<FaultyKeyStore>(*keys);
  client = Client::New(*store, *faulty_keys, api, WithDataDir(std::move(options), dir));
  return *faulty_keys;
}

std::optional<Event> Device::AwaitEvent(const std::function<bool(const Event&)>& pred,
                                        std::chrono::milliseconds timeout) {
  // One deadline spans the whole wait, not each event: with 10 s, non-matching events at 4 s and 8
  // s leave 2 s for the match.
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  while (auto e = client->Events().Pop(ctx)) {
    if (pred(*e)) {
      cancel();
      return e;
    }
  }
  cancel();
  return std::nullopt;
}

std::optional<TableChange> Device::AwaitChange(const std::function<bool(const TableChange&)>& pred,
                                               std::chrono::milliseconds timeout) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  while (auto c = client->Changes().Pop(ctx)) {
    if (pred(*c)) {
      cancel();
      return c;
    }
  }
  cancel();
  return std::nullopt;
}

std::vector<Event> Device::DrainEvents() {
  std::vector<Event> out;
  while (auto e = client->Events().TryPop()) out.push_back(std::move(*e));
  return out;
}

// The change queue refuses new entries once full, so a test that causes many changes must drain in
// between to see the later ones.
std::vector<TableChange> Device::DrainChanges() {
  std::vector<TableChange> out;
  while (auto c = client->Changes().TryPop()) out.push_back(std::move(*c));
  return out;
}

SessionEnv::SessionEnv(testserver::Options options) {
  // Before any TLS client context exists, so that every client of the process trusts it.
  Must(testtls::SharedAuthority(), "test authority");
  server_ = Must(testserver::TestServer::Start(std::move(options)), "test server");
  // mkdtemp replaces the X's in place, so it needs a mutable buffer; tmpl then holds the real
  // folder name.
  std::string tmpl = (fs::temp_directory_path() / "session-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) Abort("mkdtemp");
  root_ = tmpl;
}

// Stops the server before deleting the folder. Devices keep their databases open under root_, so
// they must be destroyed before the SessionEnv. The error_code overload keeps a failed removal
// from throwing out of the destructor.
SessionEnv::~SessionEnv() {
  server_->Stop();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::vector<testserver::LoggedRequest> SessionEnv::Sent(std::string_view method,
                                                        std::string_view path) const {
  std::vector<testserver::LoggedRequest> out;
  for (auto& r : server_->Requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::unique_ptr<Device> SessionEnv::NewDevice(const std::string& name, ClientOptions options,
                                              const std::string& server_url) {
  auto d = std::make_unique<Device>();
  d->name = name;
  // The name is the folder, and an existing folder is no error below: two live devices of one name
  // would share keys and database.
  d->dir = root_ / name;
  std::error_code ec;
  fs::create_directories(d->dir, ec);
  if (ec) Abort("create " + d->dir.string() + ": " + ec.message());
  d->keys = OpenKeyStore(d->dir);
  d->store = OpenStore(d->dir);
  d->api = Must(transport::RestClient::New(server_url.empty() ? server_->BaseUrl() : server_url),
                "REST client");
  d->client = Client::New(*d->store, *d->keys, d->api, WithDataDir(std::move(options), d->dir));
  return d;
}

std::unique_ptr<Device> SessionEnv::NewAccount(const std::string& username, ClientOptions options,
                                               const std::string& server_url) {
  auto d = NewDevice(username, std::move(options), server_url);
  const Context ctx = TestContext();
  // Numbered from 1 within this SessionEnv (invite-1, invite-2), so no two accounts use the same
  // invite.
  const std::string invite = "invite-" + std::to_string(++next_invite_);
  Must(d->client->account().Register(ctx, invite, username,
                                     server_url.empty() ? server_->BaseUrl() : server_url),
       "register " + username);
  Must(d->client->account().Login(ctx), "login " + username);
  return d;
}

std::unique_ptr<Device> SessionEnv::AddDevice(Device& first, const std::string& name,
                                              ClientOptions options) {
  // Holding the pointer keeps the identity alive even if first replaces its own meanwhile. It is
  // copied below, so first's identity is not changed.
  const IdentityPtr owner = first.id();
  if (!owner) Abort("AddDevice: the first device has no account");
  auto d = NewDevice(name, std::move(options));
  const Context ctx = TestContext();
  Client& client = *d->client;

  // The account's keys, with this device's own ID, device keys and first prekey.
  auto id = std::make_shared<Identity>(*owner);
  Must(client.random().Fill(id->DeviceID), "device ID");
  id->DKSig = Must(crypto::GenerateEd25519(client.random()), "DK_sig");
  id->DKDh = Must(crypto::GenerateX25519(client.random()), "DK_dh");
  id->SPK = Must(crypto::GenerateX25519(client.random()), "SPK");
  id->SPKID = 0;
  // These came over with the copy and belong to the first device.
  id->SPKs.clear();

  // A single reading, so that certificate, prekey and account row carry the same time.
  const Clock::TimePoint now = client.clock().Now();
  const int platform = client.Platform();
  const e2ee::DeviceCert cert = id->DeviceCertificate(now, static_cast<uint8_t>(platform));
  const SignedPrekeyPublic spk = Must(id->SignedPrekey(kPrekeyValidity, now), "signed prekey");
  transport::AddDeviceRequest req;
  req.device_id = HexEncode(id->DeviceID);
  req.device_cert = Base64Encode(cert.Encode());
  req.platform = platform;
  req.spk_id = id->SPKID;
  req.spk_pub = Base64Encode(spk.Pub);
  req.spk_sig = Base64Encode(spk.Sig);
  req.spk_expires_at = spk.ExpiresAt;
  // Sent through first's REST client: the new device has no login yet and is unknown to the server
  // until this succeeds.
  Must(transport::AddDevice(*first.api, ctx, std::move(req)), "add device " + name);

  Must(id->Persist(*d->keys), "persist " + name);
  // A new device's store starts locked, so this precedes writing the account row.
  Must(client.account().PrepareIdentityInstall(ctx, id->UserID, id->ADK), "install " + name);
  store::Account row{id->UserID, id->Username, id->DeviceID, server_->BaseUrl(), UnixMillis(now)};
  Must(d->store->account().SaveAccount(ctx, row), "account row " + name);
  // Published only once keys and account row are stored. The move empties id, so row had to copy
  // its fields before.
  client.PublishIdentity(std::move(id));
  Must(client.account().Login(ctx), "login " + name);
  return d;
}

// The REST client is kept, and with it any server_url given at creation. The new Client uses the
// real key store: injected faults are gone, and references from UseFaultyKeys are no longer valid.
void SessionEnv::Restart(Device& device, ClientOptions options) {
  device.client.reset();
  device.faulty_keys.reset();
  device.store.reset();
  device.keys.reset();
  device.keys = OpenKeyStore(device.dir);
  device.store = OpenStore(device.dir);
  device.client = Client::New(*device.store, *device.keys, device.api,
                              WithDataDir(std::move(options), device.dir));
  (void)device.client->account().Restore(TestContext());
}

std::shared_ptr<transport::WsConnection> ConnectedAs(const std::string& url,
                                                     const std::string& token, const Context& ctx,
                                                     transport::IoThread* io) {
  auto conn =
      transport::NewConn(transport::ConnConfig{.Platform = "windows", .URL = url, .Token = token},
                         transport::ConnOptions{.io = io});
  conn->Start(ctx);
  // Events popped before kConnected are lost to the test; later ones stay queued for whoever reads
  // next. The wait lasts as long as ctx allows.
  while (auto ev = conn->Events().Pop(ctx)) {
    if (ev->Kind == transport::ConnEventKind::kState &&
        ev->State == transport::ConnState::kConnected) {
      return conn;
    }
  }
  // Marks the test failed without ending it; the caller still gets a non-null connection, though
  // not one that came up.
  ADD_FAILURE() << "the connection never came up";
  return conn;
}

}  // namespace norvalet::session::testing
