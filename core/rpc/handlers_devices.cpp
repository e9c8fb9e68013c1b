#include "core/rpc/handlers_devices.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/rpc/decode.h"
#include "core/rpc/handlers_link.h"
#include "core/session/account.h"
#include "core/session/account_sync.h"
#include "core/session/client.h"
#include "core/session/link_authorization.h"
#include "core/transport/routes.h"

namespace norvalet::rpc {
namespace {

struct PrepareParams {
  std::string qr;
};
void DecodeFields(FieldReader& r, PrepareParams& p) { r("qr", p.qr); }

struct AuthorizeParams {
  std::optional<int64_t> platform;
  std::string history;
};
void DecodeFields(FieldReader& r, AuthorizeParams& p) {
  r("platform", p.platform);
  r("history", p.history);
}

struct SetNameParams {
  std::optional<std::string> name;
};
void DecodeFields(FieldReader& r, SetNameParams& p) { r("name", p.name); }

// One entry of "device.list" as the session handler answers it.
struct ListedDevice {
  transport::OwnDeviceDTO d;
};
void DecodeFields(FieldReader& r, ListedDevice& e) {
  r("deviceId", e.d.device_id);
  r("platform", e.d.platform);
  r("createdAt", e.d.created_at);
  r("lastSeenAt", e.d.last_seen_at);
  r("online", e.d.online);
  r("current", e.d.current);
}

std::optional<session::HistoryLinkMode> HistoryMode(std::string_view text) {
  if (text.empty() || text == "none") return session::kHistoryLinkNone;
  if (text == "recent30") return session::kHistoryLinkRecent;
  if (text == "all") return session::kHistoryLinkAll;
  return std::nullopt;
}

Json AuthorizationJson(const session::LinkAuthorizationResult& r) {
  return Json{{"deviceId", r.DeviceID},
              {"historyIncluded", r.HistoryIncluded},
              {"message", r.Message},
              {"messages", r.Messages}};
}

// The devices of a "device.list" answer, or the mismatch between the wrapped handler and this
// wrapper.
Result<std::vector<transport::OwnDeviceDTO>> ListedDevices(const Reply& reply) {
  if (!reply || !reply->is_object()) return Fail(Internal("设备列表返回格式不匹配"));
  const auto devices = reply->find("devices");
  if (devices == reply->end() || !devices->is_array()) {
    return Fail(Internal("设备列表字段格式不匹配"));
  }
  std::vector<transport::OwnDeviceDTO> out;
  out.reserve(devices->size());
  for (const Json& entry : *devices) {
    ListedDevice e;
    if (!entry.is_object() || !FieldReader::DecodeObject(nlohmann::json(entry), e).empty()) {
      return Fail(Internal("设备列表字段格式不匹配"));
    }
    out.push_back(std::move(e.d));
  }
  return out;
}

Handler NamedDeviceList(Handler plain, session::Client& c) {
  return [plain = std::move(plain), &c](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(Reply reply, plain(ctx, params));
    ASSIGN_OR_RETURN(std::vector<transport::OwnDeviceDTO> devices, ListedDevices(reply));
    auto named = c.account().ResolveDeviceNames(ctx, devices);
    if (!named) return FailTranslated(named.error());
    Json& entries = (*reply)["devices"];
    for (size_t i = 0; i < named->size(); ++i) entries[i]["name"] = (*named)[i].name;
    return reply;
  };
}

}  // namespace

void RegisterDeviceHandlers(Server& server, HostDeps& deps) {
  std::optional<Handler> list = server.Lookup("device.list");
  if (!list) {
    log::Error("rpc: 请先注册会话处理器再接入设备名");
    std::abort();
  }
  session::Client& c = deps.client;

  server.Handle("device.link.prepare",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  PrepareParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  auto code = c.link_authorization().PrepareAuthorization(ctx, p.qr);
                  if (!code) return Fail(TranslateLink(code.error()));
                  return Json{{"code", *code}};
                });
  server.Handle("device.link.authorize",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  AuthorizeParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  if (!p.platform || *p.platform < 1 || *p.platform > 4) {
                    return Fail(BadRequest("必须选择新设备平台"));
                  }
                  const std::optional<session::HistoryLinkMode> mode = HistoryMode(p.history);
                  if (!mode) return Fail(BadRequest("不支持的历史范围"));
                  auto result = c.link_authorization().AuthorizeDeviceLinkWithHistory(
                      ctx, static_cast<uint8_t>(*p.platform), *mode);
                  if (!result) return Fail(TranslateLink(result.error()));
                  return AuthorizationJson(*result);
                });
  server.Replace("device.list", NamedDeviceList(*std::move(list), c));
  server.Handle("device.setName", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    SetNameParams p;
    RETURN_IF_ERROR(Decode(params, p));
    if (!p.name) return Fail(BadRequest("缺少设备名"));
    return OkOrTranslated(c.account_sync().UpdateOwnDeviceName(ctx, *p.name));
  });
}

}  // namespace norvalet::rpc
