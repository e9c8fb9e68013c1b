/*
 * Sends requests to the server and turns failures into an Error that carries a ServerError.
 * RequestJSON and Request go through RawRequest, which serializes the body and collects the
 * answer; RawRequest goes through Exchange, which picks a base URL from the selector, adds the
 * headers, sends, and reports trouble with that URL back to the selector. The token and the build
 * text share one lock because they may change while requests run; the upgrade callback is stored
 * apart and loaded when needed. New checks the server URL and fills in defaults before a client
 * exists.
 */
#include "core/transport/rest_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/base/codec.h"
#include "core/endpoint/deployment.h"
#include "core/transport/health_probe.h"
#include "core/transport/request.h"

namespace norvalet::transport {
namespace {

// Go's url.QueryEscape: unreserved characters stay, a blank becomes "+", the rest %XX.
void QueryEscape(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so bytes above 127 index kHex correctly: "ü" is C3 BC in UTF-8 and comes out as
  // "%C3%BC".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// A text member of an object: absent and null give "", any other type is a failure.
bool TextMember(const nlohmann::json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// True only when the context ended by cancellation. Exchange uses it to avoid marking an endpoint
// as failed when the request was simply given up.
bool CanceledByCaller(const Context& request_ctx) {
  auto err = request_ctx.Err();
  return err && err->Is(kErrCanceled);
}

// Cancels the request context on every way out, releasing its deadline at once.
struct CancelOnExit {
  CancelFunc cancel;
  ~CancelOnExit() { cancel(); }
};

}  // namespace

// With a cause the text is the kind, then the cause; without one it describes an HTTP answer by
// kind, status, code and message, as in "unauthorized: 401 unauthorized" and the server's message.
std::string ServerError::Text() const {
  std::string s(kind->text);
  if (tls) s += ": TLS 握手或证书校验失败";
  if (cause) return s + ": " + cause->Text();
  return fmt::format("{}: {} {} {}", s, status, code, message);
}

// The whole ServerError travels inside the Error as its detail, which is how IsDeviceRevoked gets
// back the status and code.
Error ServerError::ToError() const {
  std::vector<Error> causes;
  if (cause) causes.push_back(*cause);
  return Error::Make(Text(), kind, std::move(causes)).WithDetail(*this);
}

Error TransportError(const Error& cause, bool tls) {
  ServerError se;
  se.kind = &kErrTransport;
  se.tls = tls || IsTlsFailure(cause);
  se.cause = cause;
  return se.ToError();
}

Error DecodingError(const Error& cause) {
  ServerError se;
  se.kind = &kErrDecoding;
  se.cause = cause;
  return se.ToError();
}

Error HTTPError(int status, Bytes body) {
  ServerError se;
  se.kind = status == 401 ? &kErrUnauthorized : &kErrHTTP;
  se.status = status;
  se.code = "unknown";

  // The server answers either {"error":{"code":…,"message":…}} or {"error":"code","message":…}.
  const auto outer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  // A body that is not JSON parses to a discarded value instead of throwing; that is not an
  // object, so the code stays "unknown" and the message empty.
  std::string outer_message;
  if (outer.is_object() && TextMember(outer, "message", outer_message)) {
    const auto err = outer.find("error");
    if (err != outer.end()) {
      // Read into locals first, so a wrong type in one member leaves both defaults untouched
      // rather than half filled in.
      std::string code, message;
      if (err->is_object() && TextMember(*err, "code", code) &&
          TextMember(*err, "message", message) && !code.empty()) {
        se.code = std::move(code);
        se.message = std::move(message);
      } else if (err->is_string() && !err->get_ref<const std::string&>().empty()) {
        se.code = err->get<std::string>();
        se.message = std::move(outer_message);
      }
    }
  }
  // Moved only now because the parser above reads from body. The raw bytes are kept whatever the
  // parsing gave.
  se.body = std::move(body);
  return se.ToError();
}

bool IsDeviceRevoked(const Error& err) {
  const ServerError* se = err.Detail<ServerError>();
  return se != nullptr && se->status == 401 && se->code == "device_revoked";
}

std::string EncodeQuery(const Query& query) {
  std::string out;
  // A key with several values is repeated: "id" with "a b" and "c" gives "id=a+b&id=c". A key
  // without values adds nothing.
  for (const auto& [key, values] : query) {
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      QueryEscape(key, out);
      out += '=';
      QueryEscape(v, out);
    }
  }
  return out;
}

Query PageQuery(std::string_view key, int64_t n, int limit) {
  Query q;
  q[std::string(key)] = {std::to_string(n)};
  if (limit > 0) q["limit"] = {std::to_string(limit)};
  return q;
}

std::string IDHex(const ID16& id) { return HexEncode(id); }

std::vector<std::string> HexIDs(std::span<const ID16> ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const ID16& id : ids) out.push_back(IDHex(id));
  return out;
}

// Writes compact JSON. Strict handling throws on text that is not valid UTF-8, and that becomes a
// plain Error here, which RawRequest wraps as "decoding". An empty body gives an empty string.
// value_ holds pointers, so the JSON must still exist when this is called.
Result<std::string> JsonBody::Serialize() const {
  try {
    if (auto* j = std::get_if<const nlohmann::json*>(&value_)) {
      return (*j)->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    }
    if (auto* j = std::get_if<const nlohmann::ordered_json*>(&value_)) {
      return (*j)->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(e.what()));
  }
  return std::string();
}

RestClient::RestClient(endpoint::URL base_url, std::shared_ptr<endpoint::Selector> routes,
                       std::chrono::nanoseconds timeout, int platform,
                       std::shared_ptr<HttpsClient> https)
    : base_url_(std::move(base_url)),
      routes_(std::move(routes)),
      timeout_(timeout),
      platform_(platform),
      https_(std::move(https)) {}

Result<std::shared_ptr<RestClient>> RestClient::New(std::string_view server_url,
                                                    std::chrono::nanoseconds timeout, int platform,
                                                    ClientOptions options) {
  const std::string text(server_url.empty() ? endpoint::kDefaultServerURL : server_url);
  auto url = endpoint::ParseURL(text);
  if (!url) return Fail(TransportError(url.error()));
  if ((url->scheme != "https" && url->scheme != "http") || url->hostname.empty() ||
      url->has_user_info || url->has_query || url->has_fragment) {
    return Fail(TransportError(Error(kErrBadServerURL)));
  }
  if (auto st = endpoint::RequireSecureOrLoopback(*url); !st) {
    return Fail(TransportError(st.error()));
  }
  std::shared_ptr<HttpsClient> https = std::move(options.https);
  // Made before the selector, since the selector's health probe uses the same HttpsClient as the
  // requests.
  if (!https) https = HttpsClient::New();
  std::shared_ptr<endpoint::Selector> routes = std::move(options.selector);
  if (!routes) {
    routes = std::make_shared<endpoint::Selector>(
        text, endpoint::SelectorOptions{.clock = options.clock, .probe = HttpsHealthProbe(https)});
  }
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = kDefaultTimeout;
  if (platform == 0) platform = kPlatformWindows;
  return std::shared_ptr<RestClient>(
      new RestClient(std::move(*url), std::move(routes), timeout, platform, std::move(https)));
}

void RestClient::SetToken(std::string token) {
  std::unique_lock lock(mu_);
  token_ = std::move(token);
}

std::string RestClient::Token() const {
  std::shared_lock lock(mu_);
  return token_;
}

void RestClient::SetClientBuild(std::string build) {
  std::unique_lock lock(mu_);
  build_ = std::move(build);
}

std::string RestClient::ClientBuild() const {
  std::shared_lock lock(mu_);
  return build_;
}

std::string_view RestClient::ClientPlatform() const {
  return platform_ == kPlatformAndroid ? "android" : "windows";
}

// An empty callback is stored as null. Exchange loads its own shared pointer, so a callback that
// is being replaced stays alive until a running call ends.
void RestClient::SetUpgradeRequiredHandler(std::function<void()> callback) {
  upgrade_required_.store(
      callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr);
}

// Makes one attempt against one endpoint, with no retry here. On success it returns the status
// after the body has gone to the sink; a status outside 200 to 299 that is not listed in accepted
// becomes an error made from the start of the body.
Result<int> RestClient::Exchange(const Context& ctx, const ExchangeRequest& r) {
  auto [request_ctx, cancel] =
      WithTimeout(ctx, r.timeout > std::chrono::nanoseconds::zero() ? r.timeout : timeout_);
  CancelOnExit on_exit{cancel};

  auto base = routes_->Select(request_ctx);
  if (!base) return Fail(TransportError(base.error()));
  auto url = endpoint::ParseURL(*base);
  if (!url) return Fail(TransportError(url.error()));
  // The encoded query is a temporary that lives until this statement ends; that is enough because
  // NewRequest copies it into the target.
  auto req = NewRequest(r.method, *url, r.path, r.query ? EncodeQuery(*r.query) : "");
  if (!req) return Fail(TransportError(req.error()));

  if (r.body) {
    req->body = *r.body;
    if (!r.content_type.empty()) req->headers.emplace_back("Content-Type", r.content_type);
  }
  // Without a token this fails as 401 locally and the request is not sent. Token() is read once,
  // so the check and the header see the same value even if SetToken runs meanwhile.
  if (r.authenticated) {
    std::string token = Token();
    if (token.empty()) {
      ServerError se;
      se.kind = &kErrUnauthorized;
      se.status = 401;
      return Fail(se.ToError());
    }
    req->headers.emplace_back("Authorization", "Bearer " + token);
  }
  req->headers.emplace_back("X-NRVL-Platform", std::string(ClientPlatform()));
  req->headers.emplace_back("X-NRVL-Build", ClientBuild());

  // A header that cannot be sent (a build text with a line break, say) is a request that could
  // not be built, not a failure of the endpoint.
  if (auto st = ValidateRequest(*req); !st) return Fail(TransportError(st.error()));
  auto resp = https_->Send(request_ctx, *req);
  if (!resp) {
    if (!CanceledByCaller(request_ctx)) routes_->Failed(*base);
    return Fail(TransportError(resp.error()));
  }
  const int status = (*resp)->status();
  if (status >= 500) routes_->Failed(*base);
  // The callback runs on the calling thread before the answer's body is read; the 426 is then
  // handled like any other status.
  if (status == 426) {
    if (auto cb = upgrade_required_.load(); cb && *cb) (*cb)();
  }
  const bool accepted = std::find(r.accepted.begin(), r.accepted.end(), status) != r.accepted.end();
  if ((status < 200 || status > 299) && !accepted) {
    auto body = (*resp)->ReadUpTo(kErrorAnswerLimit);
    if (!body) return Fail(TransportError(body.error()));
    return Fail(HTTPError(status, std::move(*body)));
  }
  // With no sink the body is still read and thrown away, so a transfer that breaks off is noticed.
  static const std::function<Status(ByteView)> kDiscard = [](ByteView) { return Ok(); };
  if (auto st = (*resp)->CopyTo(r.sink ? r.sink : kDiscard); !st) {
    if (!CanceledByCaller(request_ctx)) routes_->Failed(*base);
    return Fail(TransportError(st.error()));
  }
  return status;
}

Result<RawReply> RestClient::RawRequest(const Context& ctx, std::string_view method,
                                        std::string_view path, const JsonBody& body,
                                        const Query& query, bool authenticated,
                                        std::initializer_list<int> accepted,
                                        size_t answer_limit) {
  // body_bytes is a view of payload, so payload must stay unchanged until Exchange returns. With
  // an empty JsonBody body_bytes stays unset, and Exchange adds neither body nor Content-Type.
  std::string payload;
  std::optional<ByteView> body_bytes;
  if (!body.empty()) {
    auto text = body.Serialize();
    if (!text) return Fail(DecodingError(text.error()));
    payload = std::move(*text);
    body_bytes = AsBytes(payload);
  }
  RawReply reply;
  ExchangeRequest r;
  r.method = method;
  r.path = path;
  r.query = &query;
  r.authenticated = authenticated;
  r.body = body_bytes;
  r.content_type = "application/json";
  r.timeout = timeout_;
  // Exchange reports a refusal by the sink as a transport failure, so this flag is what lets the
  // code below turn it into a "decoding" error.
  bool too_large = false;
  r.sink = [&](ByteView chunk) -> Status {
    // The subtraction cannot wrap, because reply.body never grows past answer_limit. With a limit
    // of 10 and 8 bytes held, a chunk of 2 fits and a chunk of 3 is refused.
    if (chunk.size() > answer_limit - reply.body.size()) {
      too_large = true;
      return Fail(kErrAnswerTooLarge);
    }
    Append(reply.body, chunk);
    return Ok();
  };
  r.accepted = std::span<const int>(accepted.begin(), accepted.size());
  auto status = Exchange(ctx, r);
  if (!status && too_large) {
    return Fail(DecodingError(
        Annotate(Error(kErrAnswerTooLarge), fmt::format("{} {}: {} 字节", method, path, answer_limit))));
  }
  if (!status) return Fail(std::move(status).error());
  reply.status = *status;
  return reply;
}

Status RestClient::Request(const Context& ctx, std::string_view method, std::string_view path,
                           const JsonBody& body, const Query& query, bool authenticated) {
  RETURN_IF_ERROR(RawRequest(ctx, method, path, body, query, authenticated));
  return Ok();
}

Result<nlohmann::json> RestClient::RequestJSON(const Context& ctx, std::string_view method,
                                               std::string_view path, const JsonBody& body,
                                               const Query& query, bool authenticated,
                                               size_t answer_limit) {
  ASSIGN_OR_RETURN(RawReply reply,
                   RawRequest(ctx, method, path, body, query, authenticated, {}, answer_limit));
  try {
    // An empty answer is not JSON and also ends as a "decoding" error, so a call whose answer may
    // be empty needs Request instead.
    return nlohmann::json::parse(reply.body.begin(), reply.body.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(DecodingError(Error(e.what())));
  }
}

}  // namespace norvalet::transport
