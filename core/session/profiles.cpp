// Avatars and covers as far as messaging reaches them: the fetch task of a new connection, the
// snapshot a new contact is owed, and the handler of a received "profile" body. Publishing and
// downloading come with the profile service; until then there is nothing to fetch or send.
#include <optional>
#include <string_view>

#include "core/base/log.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {

namespace {

constexpr std::string_view kProfileKinds[] = {"avatar", "cover"};

}  // namespace

Profiles::Profiles(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

void Profiles::StartProfileAssetSync(const Context& ctx) { (void)ctx; }

Status Profiles::SendProfileSnapshot(const Context& ctx, const ID16& user_id) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (user_id == id->UserID) return Ok();
  for (std::string_view kind : kProfileKinds) {
    ASSIGN_OR_RETURN(std::optional<store::ProfileAsset> asset,
                     core_.store().profile_assets().ProfileAsset(ctx, id->UserID, kind));
    if (asset && asset->changed_at != 0) {
      // Nothing publishes an own image yet; one that reached the table another way (history
      // import) waits for the profile service to seal and send it.
      log::Debug("资料图快照暂不发送", {{"kind", kind}, {"peer", ByteView(user_id)}});
    }
  }
  return Ok();
}

Status Profiles::ApplyProfile(const Context& ctx, const payload::Payload& body,
                              const ID16& sender) {
  (void)ctx;
  (void)body;
  (void)sender;
  return Ok();
}

}  // namespace norvalet::session
