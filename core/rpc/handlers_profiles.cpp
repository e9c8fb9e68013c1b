/*
 * Connects the "profile." requests to session::Profiles. A handler that takes parameters decodes
 * and checks them first, so a bad request is refused before the session is asked for anything.
 * Failures of the session itself are passed on through FailTranslated. The two publish requests
 * share one handler body and differ only in the method it calls.
 */
#include "core/rpc/handlers_profiles.h"

#include <filesystem>
#include <optional>
#include <string>

#include "core/rpc/decode.h"
#include "core/session/client.h"
#include "core/session/profiles.h"

namespace norvalet::rpc {
namespace {

struct ProfileFileParams {
  std::string file_path;
};
void DecodeFields(FieldReader& r, ProfileFileParams& p) { r("filePath", p.file_path); }

struct ProfileAssetParams {
  std::string user_id;
  std::string kind;
};
void DecodeFields(FieldReader& r, ProfileAssetParams& p) {
  r("userId", p.user_id);
  r("kind", p.kind);
}

// "profile.clear" reads the kind alone: only the own images can be removed, so a user ID in the
// request, of whatever shape, changes nothing.
struct ProfileKindParams {
  std::string kind;
};
void DecodeFields(FieldReader& r, ProfileKindParams& p) { r("kind", p.kind); }

// A template because two parameter types carry a kind. The match is exact, so "Cover" is refused.
template <class P>
Status ValidateKind(const P& p) {
  if (p.kind != "avatar" && p.kind != "cover") {
    return Fail(BadRequest("kind 必须为 avatar 或 cover"));
  }
  return Ok();
}

// No result: the success answer carries no "p".
Result<Reply> NoResult(const Status& st) {
  if (!st) return FailTranslated(st.error());
  return Reply();
}

using PublishStep = Status (session::Profiles::*)(const Context&, const std::filesystem::path&);

// The method to call is held by value as a member pointer, the client by reference.
Handler PublishHandler(session::Client& c, PublishStep publish) {
  return [&c, publish](const Context& ctx, const Params& params) -> Result<Reply> {
    ProfileFileParams p;
    RETURN_IF_ERROR(Decode(params, p));
    // A missing key leaves the string empty, so it gets the same answer as an empty path.
    if (p.file_path.empty()) return Fail(BadRequest("缺少 filePath"));
    return NoResult((c.profiles().*publish)(ctx, p.file_path));
  };
}

}  // namespace

void RegisterProfileHandlers(Server& server, HostDeps& deps) {
  // The handlers capture the client and not deps, so the client must outlive them while deps need
  // not.
  session::Client& c = deps.client;
  server.Handle("profile.publishAvatar", PublishHandler(c, &session::Profiles::PublishAvatar));
  server.Handle("profile.publishCover", PublishHandler(c, &session::Profiles::PublishCover));
  server.Handle("profile.clear", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    ProfileKindParams p;
    RETURN_IF_ERROR(Decode(params, p));
    RETURN_IF_ERROR(ValidateKind(p));
    return NoResult(c.profiles().ClearProfileAsset(ctx, p.kind));
  });
  server.Handle("profile.assetPath",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  ProfileAssetParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  // Checked ahead of the user ID, so a request wrong in both is told about its
                  // kind.
                  RETURN_IF_ERROR(ValidateKind(p));
                  ASSIGN_OR_RETURN(ID16 user, ParseID(p.user_id, "userId"));
                  auto path = c.profiles().ProfileAssetPath(ctx, p.kind, user);
                  if (!path) return FailTranslated(path.error());
                  // Having no file is a normal outcome and is answered with null, not an error.
                  if (!*path) return Json{{"path", nullptr}};
                  return Json{{"path", (*path)->string()}};
                });
  server.Handle("profile.refresh", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    return NoResult(c.profiles().RefreshProfileAssets(ctx));
  });
}

}  // namespace norvalet::rpc
