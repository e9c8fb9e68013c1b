#include "testing/session/added_device.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/keystore/keystore.h"
#include "core/keystore/protector.h"
#include "core/session/account.h"
#include "core/session/client.h"
#include "core/session/identity.h"
#include "core/store/store.h"
#include "core/transport/login.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"

namespace norvalet::testsession {

namespace {

namespace fs = std::filesystem;

// A week, as a first prekey of a linked device lasts.
constexpr std::chrono::seconds kPrekeyValidity{604800};

// The key store as a core of that environment opens it when no Secret Service is reachable, as
// in the tests: the master key in a file under its configuration folder.
Result<std::unique_ptr<keystore::KeyStore>> OpenKeys(const paths::Environment& env) {
  ASSIGN_OR_RETURN(fs::path key_dir, paths::Sub(env, "keys"));
  Result<fs::path> file_dir = paths::ConfigDir(env);
  if (file_dir) *file_dir /= "keystore";
  auto protector = std::make_unique<keystore::MasterKeyProtector>(
      key_dir, nullptr, std::make_unique<keystore::FileKeyHolder>(std::move(file_dir)));
  return keystore::NewWithProtector(key_dir, std::move(protector));
}

}  // namespace

Status RegisterNewDevice(const Context& ctx, transport::RestClient& api, session::Identity& id,
                         Random& random, Clock::TimePoint now, int platform) {
  RETURN_IF_ERROR(random.Fill(id.DeviceID));
  ASSIGN_OR_RETURN(id.DKSig, crypto::GenerateEd25519(random));
  ASSIGN_OR_RETURN(id.DKDh, crypto::GenerateX25519(random));
  ASSIGN_OR_RETURN(id.SPK, crypto::GenerateX25519(random));
  id.SPKID = 0;
  id.SPKs.clear();
  const e2ee::DeviceCert cert = id.DeviceCertificate(now, static_cast<uint8_t>(platform));
  ASSIGN_OR_RETURN(session::SignedPrekeyPublic spk, id.SignedPrekey(kPrekeyValidity, now));
  transport::AddDeviceRequest req;
  req.device_id = HexEncode(id.DeviceID);
  req.device_cert = Base64Encode(cert.Encode());
  req.platform = platform;
  req.spk_id = id.SPKID;
  req.spk_pub = Base64Encode(spk.Pub);
  req.spk_sig = Base64Encode(spk.Sig);
  req.spk_expires_at = spk.ExpiresAt;
  return transport::AddDevice(api, ctx, std::move(req));
}

Result<ID16> WriteAddedDevice(const Context& ctx, const AddedDeviceRequest& request) {
  ASSIGN_OR_RETURN(std::unique_ptr<keystore::KeyStore> first_keys, OpenKeys(request.first_env));
  ASSIGN_OR_RETURN(session::Identity owner,
                   session::RestoreIdentity(*first_keys, request.username, 0, request.user_id,
                                            request.first_device_id));

  ASSIGN_OR_RETURN(std::unique_ptr<keystore::KeyStore> keys, OpenKeys(request.new_env));
  ASSIGN_OR_RETURN(fs::path db_path, paths::Join(request.new_env, "norvalet.db"));
  ASSIGN_OR_RETURN(std::unique_ptr<store::Store> store, store::Store::New(db_path.string()));
  ASSIGN_OR_RETURN(std::shared_ptr<transport::RestClient> api,
                   transport::RestClient::New(request.server_url));
  // The first device signs in once more for the request that adds the new one.
  RETURN_IF_ERROR(transport::Login(*api, ctx, owner.DKSig.priv, owner.DeviceID));
  std::unique_ptr<session::Client> client = session::Client::New(*store, *keys, api);

  // The account's keys, with this device's own ID, device keys and first prekey.
  auto id = std::make_shared<session::Identity>(std::move(owner));
  const Clock::TimePoint now = client->clock().Now();
  RETURN_IF_ERROR(RegisterNewDevice(ctx, *api, *id, client->random(), now, client->Platform()));

  RETURN_IF_ERROR(id->Persist(*keys));
  RETURN_IF_ERROR(client->account().PrepareIdentityInstall(ctx, id->UserID, id->ADK));
  store::Account row{id->UserID, id->Username, id->DeviceID, request.server_url, UnixMillis(now)};
  RETURN_IF_ERROR(store->account().SaveAccount(ctx, row));
  const ID16 device_id = id->DeviceID;
  client.reset();
  RETURN_IF_ERROR(store->Lock());
  return device_id;
}

}  // namespace norvalet::testsession
