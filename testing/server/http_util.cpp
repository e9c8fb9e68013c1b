#include "testing/server/http_util.h"

#include <algorithm>
#include <charconv>

#include "core/base/codec.h"

namespace norvalet::testserver {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
               HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> Request::Header(std::string_view name) const {
  return HeaderValue(headers, name);
}

std::optional<std::string> Request::Query(std::string_view key) const {
  for (auto& [k, v] : ParseQuery(query)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

Reply JsonReply(const Json& body, int status) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply ErrorReply(int status, std::string_view code, std::string_view message) {
  return JsonReply(Json{{"error", {{"code", code}, {"message", message}}}}, status);
}

Reply NoContent() {
  Reply r;
  r.status = 204;
  r.content_type.clear();
  return r;
}

Reply BadRequest(std::string_view message) { return ErrorReply(400, "bad_request", message); }
Reply NotFound() { return ErrorReply(404, "not_found", "没有这个资源"); }

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(PercentDecode(part), "");
      } else {
        out.emplace_back(PercentDecode(part.substr(0, eq)), PercentDecode(part.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return out;
}

std::optional<std::string> HeaderValue(const HeaderList& headers, std::string_view name) {
  for (auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<Json> ParseObject(std::string_view body) {
  Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> GetString(const Json& obj, std::string_view key) {
  const Json* v = Member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> GetInt(const Json& obj, std::string_view key) {
  const Json* v = Member(obj, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<uint32_t> GetUint32(const Json& obj, std::string_view key) {
  auto v = GetInt(obj, key);
  if (!v || *v < 0 || *v > int64_t{UINT32_MAX}) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<Bytes> GetBase64(const Json& obj, std::string_view key, size_t size) {
  auto text = GetString(obj, key);
  if (!text) return std::nullopt;
  auto bytes = Base64Decode(*text);
  if (!bytes || (size != 0 && bytes->size() != size)) return std::nullopt;
  return *std::move(bytes);
}

std::optional<ID16> GetId(const Json& obj, std::string_view key) {
  auto text = GetString(obj, key);
  if (!text) return std::nullopt;
  return ParseId(*text);
}

std::optional<std::vector<ID16>> GetIdList(const Json& obj, std::string_view key) {
  const Json* v = Member(obj, key);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<ID16> out;
  for (const Json& item : *v) {
    if (!item.is_string()) return std::nullopt;
    auto id = ParseId(item.get<std::string>());
    if (!id) return std::nullopt;
    out.push_back(*id);
  }
  return out;
}

std::optional<ID16> ParseId(std::string_view hex) {
  auto id = HexDecodeFixed<16>(hex);
  if (!id) return std::nullopt;
  return *id;
}

std::string IdHex(const ID16& id) { return HexEncode(id); }

std::optional<int64_t> ParseDecimal(std::string_view text) {
  int64_t v = 0;
  if (text.empty()) return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::expected<PageQuery, Reply> ReadPageQuery(const Request& req, int64_t default_limit,
                                              int64_t max_limit) {
  PageQuery q{0, default_limit};
  if (auto text = req.Query("since")) {
    auto v = ParseDecimal(*text);
    if (!v || *v < 0) return std::unexpected(BadRequest("since 无效"));
    q.since = *v;
  }
  if (auto text = req.Query("limit")) {
    auto v = ParseDecimal(*text);
    if (!v) return std::unexpected(BadRequest("limit 无效"));
    if (*v > 0) q.limit = std::min(*v, max_limit);
  }
  return q;
}

}  // namespace norvalet::testserver
