// The REST client of the messaging server: the one way the core makes HTTPS requests to it.
// Every route goes through Exchange, which picks the endpoint, applies the deadline and the
// client headers, watches for 426 (a newer client is required) and turns every failure into a
// ServerError. The client logs nothing; its callers do.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/endpoint/selector.h"
#include "core/endpoint/url.h"
#include "core/transport/https_client.h"

namespace norvalet::transport {

// The kinds of a ServerError; err.Is(kErrHTTP) and the others find them through wrapping.
inline const ErrorKind kErrTransport{"transport"};
inline const ErrorKind kErrHTTP{"http"};
inline const ErrorKind kErrUnauthorized{"unauthorized"};
inline const ErrorKind kErrDecoding{"decoding"};

inline const ErrorKind kErrBadServerURL{"服务器地址必须为无凭据、查询或片段的 HTTP(S) 地址"};

inline constexpr std::chrono::seconds kDefaultTimeout{20};

// The longest answer body read for a request, by what its route returns; a longer answer fails
// with kErrAnswerTooLarge (a "decoding" error) instead of taking memory without end. Blob
// downloads stream and have none.
// One record, a token, a short list of identifiers: a user's whole directory of devices is some
// kilobytes.
inline constexpr size_t kRecordAnswerLimit = size_t{1} << 20;
// One stored item handed back whole (a link blob, a synced record): the server takes request
// bodies of up to 8 MiB, so an item it hands back is below that, with room to spare.
inline constexpr size_t kItemAnswerLimit = size_t{16} << 20;
// One page of a list (group operations, moments and their comments, synced records): up to a few
// hundred items of the sizes above.
inline constexpr size_t kPageAnswerLimit = size_t{64} << 20;
// Error replies are read this far for their code and message; the rest is left unread.
inline constexpr size_t kErrorAnswerLimit = size_t{64} << 10;

inline const ErrorKind kErrAnswerTooLarge{"回复超过此请求的长度上限"};
inline constexpr int kPlatformWindows = 3;
inline constexpr int kPlatformAndroid = 4;

// The error of every failed server request, found with err.Detail<ServerError>() through any
// wrapping. The Error that carries it has the kind's sentinel and wraps the cause.
struct ServerError {
  const ErrorKind* kind = &kErrTransport;
  int status = 0;    // HTTP status; 401 for the local missing-token case; 0 otherwise
  std::string code;  // "unknown" when an error reply names none; empty without an error reply
  std::string message;
  Bytes body;  // raw body of an error reply
  bool tls = false;
  std::optional<Error> cause;

  std::string_view Kind() const { return kind->text; }
  std::string Text() const;
  // The norvalet::Error that carries this detail.
  Error ToError() const;
};

Error TransportError(const Error& cause, bool tls = false);
Error HTTPError(int status, Bytes body);
Error DecodingError(const Error& cause);

// True when the chain holds a ServerError with status 401 and code "device_revoked".
bool IsDeviceRevoked(const Error& err);

// Query parameters; encoded in key order, the values of one key in their order.
using Query = std::map<std::string, std::vector<std::string>>;
std::string EncodeQuery(const Query& query);

// key set to the decimal n and, only when limit is above 0, "limit" to the decimal limit.
Query PageQuery(std::string_view key, int64_t n, int limit);
std::string IDHex(const ID16& id);
std::vector<std::string> HexIDs(std::span<const ID16> ids);

// A JSON request body, or none. It refers to the value, which must outlive the call it is
// passed to; it is serialised when the request is made.
class JsonBody {
 public:
  JsonBody() = default;
  JsonBody(const nlohmann::json& v) : value_(&v) {}          // NOLINT(google-explicit-constructor)
  JsonBody(const nlohmann::ordered_json& v) : value_(&v) {}  // NOLINT(google-explicit-constructor)
  JsonBody(std::nullopt_t) {}                                // NOLINT(google-explicit-constructor)

  bool empty() const { return std::holds_alternative<std::monostate>(value_); }
  // The compact JSON text; a value that cannot be serialised (text that is not UTF-8) fails.
  Result<std::string> Serialize() const;

 private:
  std::variant<std::monostate, const nlohmann::json*, const nlohmann::ordered_json*> value_;
};

// A reply body taken whole, and its status.
struct RawReply {
  Bytes body;
  int status = 0;
};

struct ClientOptions {
  // The endpoint selector; when null, one is built from the server URL.
  std::shared_ptr<endpoint::Selector> selector;
  // The HTTPS exchange; when null, one on the shared transport thread over the default trust
  // anchors.
  std::shared_ptr<HttpsClient> https;
  // Time of the selector that is built here; the system clock when null.
  Clock* clock = nullptr;
};

// One exchange as the routes describe it.
struct ExchangeRequest {
  std::string_view method;
  std::string_view path;  // route path such as "/v1/register", already escaped
  const Query* query = nullptr;
  bool authenticated = false;
  std::optional<ByteView> body;
  std::string_view content_type;
  std::chrono::nanoseconds timeout{};
  // Receives a successful (or accepted) reply's body as it arrives; may be empty to drop it.
  std::function<Status(ByteView)> sink;
  std::span<const int> accepted;
};

class RestClient {
 public:
  // server_url empty means the built-in default server. A URL that does not parse, is not
  // http(s), has no host, has user information, a query or a fragment, or is plain http to a
  // host that is not loopback, is refused with a "transport" ServerError. A timeout of zero or
  // less becomes 20 s, platform 0 becomes 3.
  static Result<std::shared_ptr<RestClient>> New(std::string_view server_url,
                                                 std::chrono::nanoseconds timeout = {},
                                                 int platform = 0, ClientOptions options = {});
  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  void SetToken(std::string token);
  std::string Token() const;
  std::string CurrentToken() const { return Token(); }
  void SetClientBuild(std::string build);
  std::string ClientBuild() const;

  int Platform() const { return platform_; }
  // "android" for platform 4, "windows" for every other number.
  std::string_view ClientPlatform() const;
  std::string BaseURL() const { return base_url_.String(); }
  std::chrono::nanoseconds Timeout() const { return timeout_; }
  endpoint::Selector& Routes() const { return *routes_; }

  // Replaces any earlier handler; called (on the requesting thread) for every 426 reply.
  void SetUpgradeRequiredHandler(std::function<void()> callback);

  // A JSON request whose reply is taken whole, up to answer_limit bytes. A reply with a status in
  // accepted is returned like a success. On failure the error reply's body (its first
  // kErrorAnswerLimit bytes) and status are in the ServerError.
  Result<RawReply> RawRequest(const Context& ctx, std::string_view method, std::string_view path,
                              const JsonBody& body, const Query& query, bool authenticated,
                              std::initializer_list<int> accepted = {},
                              size_t answer_limit = kRecordAnswerLimit);

  // RawRequest without accepted statuses, reply dropped.
  Status Request(const Context& ctx, std::string_view method, std::string_view path,
                 const JsonBody& body, const Query& query, bool authenticated);
  // The same, with the reply parsed as JSON; a parse failure is a "decoding" error.
  Result<nlohmann::json> RequestJSON(const Context& ctx, std::string_view method,
                                     std::string_view path, const JsonBody& body,
                                     const Query& query, bool authenticated,
                                     size_t answer_limit = kRecordAnswerLimit);
  // The same, with the reply converted to T by its from_json; a conversion failure (a missing
  // key, a value of the wrong type) is a "decoding" error. The caller converts, so it is the
  // caller that includes <nlohmann/json.hpp>; Self only defers the JSON type to that point.
  template <class T, class Self = RestClient>
  Result<T> Request(const Context& ctx, std::string_view method, std::string_view path,
                    const JsonBody& body, const Query& query, bool authenticated) {
    auto reply =
        static_cast<Self*>(this)->RequestJSON(ctx, method, path, body, query, authenticated);
    if (!reply) return Fail(std::move(reply).error());
    using Json = typename std::remove_cvref_t<decltype(reply)>::value_type;
    try {
      return reply->template get<T>();
    } catch (const typename Json::exception& e) {
      return Fail(DecodingError(Error(e.what())));
    }
  }

  // The one exchange under every request: the status on success (2xx or accepted).
  Result<int> Exchange(const Context& ctx, const ExchangeRequest& req);

 private:
  RestClient(endpoint::URL base_url, std::shared_ptr<endpoint::Selector> routes,
             std::chrono::nanoseconds timeout, int platform, std::shared_ptr<HttpsClient> https);

  const endpoint::URL base_url_;
  const std::shared_ptr<endpoint::Selector> routes_;
  const std::chrono::nanoseconds timeout_;
  const int platform_;
  const std::shared_ptr<HttpsClient> https_;

  mutable std::shared_mutex mu_;  // guards token_ and build_
  std::string token_;
  std::string build_;

  std::atomic<std::shared_ptr<const std::function<void()>>> upgrade_required_;
};

}  // namespace norvalet::transport
