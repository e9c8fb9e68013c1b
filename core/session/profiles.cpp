// Avatars and covers as far as messaging reaches them: the fetch task of a new connection, the
// snapshot a new contact is owed, and the handler of a received "profile" body. Publishing and
// downloading come with the profile service; until then there is nothing to fetch or send.
#include <optional>
#include <string_view>

#include "core/base/log.h"
#include "core/session/client.h"

namespace norvalet::session {

namespace {

constexpr std::string_view kProfileKinds[] = {"avatar", "cover"};

}  // namespace

void Client::StartProfileAssetSync(const Context& ctx) { (void)ctx; }

Status Client::SendProfileSnapshot(const Context& ctx, const ID16& user_id) {
  IdentityPtr id = Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (user_id == id->UserID) return Ok();
  for (std::string_view kind : kProfileKinds) {
    ASSIGN_OR_RETURN(std::optional<store::ProfileAsset> asset,
                     store_.profile_assets().ProfileAsset(ctx, id->UserID, kind));
    if (asset && asset->changed_at != 0) {
      // Nothing publishes an own image yet; one that reached the table another way (history
      // import) waits for the profile service to seal and send it.
      log::Debug("资料图快照暂不发送", {{"kind", kind}, {"peer", ByteView(user_id)}});
    }
  }
  return Ok();
}

Status Client::ApplyProfile(const Context& ctx, const payload::Payload& body, const ID16& sender) {
  (void)ctx;
  (void)body;
  (void)sender;
  return Ok();
}

}  // namespace norvalet::session
