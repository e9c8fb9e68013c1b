// Requests, replies and JSON field readers shared by the routes of the test server.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"

namespace norvalet::testserver {

using Json = nlohmann::json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string path;
  std::string query;
  HeaderList headers;
  std::string body;
  std::vector<std::string> segments;  // the path split at '/', empty parts dropped

  std::optional<std::string> Header(std::string_view name) const;
  std::optional<std::string> Query(std::string_view key) const;
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  HeaderList headers;
  // A transfer broken on purpose: the head announces the whole body, only this many bytes of it
  // are sent, then the connection is closed or, with stall_after_send, held until released.
  std::optional<size_t> send_only;
  bool stall_after_send = false;
};

Reply JsonReply(const Json& body, int status = 200);
Reply ErrorReply(int status, std::string_view code, std::string_view message);
Reply NoContent();
Reply BadRequest(std::string_view message);
Reply NotFound();

std::vector<std::string> SplitPath(std::string_view path);
// key=value pairs of a query in order, percent-decoded ('+' as blank).
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);
std::optional<std::string> HeaderValue(const HeaderList& headers, std::string_view name);

// A JSON object from a client body; anything else (bad JSON, another type) is nullopt.
std::optional<Json> ParseObject(std::string_view body);

// Field readers: nullopt when the key is absent or holds another type or range.
std::optional<std::string> GetString(const Json& obj, std::string_view key);
std::optional<int64_t> GetInt(const Json& obj, std::string_view key);
std::optional<uint32_t> GetUint32(const Json& obj, std::string_view key);
// Standard Base64 with padding; size 0 accepts any length.
std::optional<Bytes> GetBase64(const Json& obj, std::string_view key, size_t size = 0);
std::optional<ID16> GetId(const Json& obj, std::string_view key);
std::optional<std::vector<ID16>> GetIdList(const Json& obj, std::string_view key);

// 32 lower-case hex digits.
std::optional<ID16> ParseId(std::string_view hex);
std::string IdHex(const ID16& id);
std::optional<int64_t> ParseDecimal(std::string_view text);

// The "since" and "limit" of a page request: since a cursor from 0 (default 0), limit as given
// when positive, at most max_limit, default_limit when absent or not positive.
struct PageQuery {
  int64_t since = 0;
  int64_t limit = 0;
};
// The page query of req, or the "bad_request" reply for a since or limit that is no number.
std::expected<PageQuery, Reply> ReadPageQuery(const Request& req, int64_t default_limit,
                                              int64_t max_limit);

}  // namespace norvalet::testserver
