// Blobs: begin, segments at offsets, commit with the SHA-256, download and delete.
#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "testing/server/routes.h"

namespace norvalet::testserver {
namespace {

constexpr int kMaxBlobKind = 5;
constexpr int64_t kFavoritePinKind = 3;

// Whether a new favorite pin of size bytes still fits the user's quota. Holds mu.
bool FavoritePinFits(const State& state, const ID16& user, const ID16& id, int64_t size) {
  // An unset quota means no limit, so the sum over all blobs is skipped.
  if (!state.favorite_pin_quota) return true;
  int64_t held = 0;
  for (const auto& [blob_id, blob] : state.blobs) {
    // The declared size counts, not the bytes received, so an unfinished upload already holds its
    // share. Leaving out id keeps a resumed pin from being counted twice: with a quota of 100 and
    // other pins at 70, a pin of 30 fits both on its first begin and when it is begun again, while
    // 31 is refused.
    if (blob_id != id && blob.owner == user && blob.kind == kFavoritePinKind) held += blob.size;
  }
  return held + size <= *state.favorite_pin_quota;
}

// Begin leaves size out and Commit passes it, so the field appears in the reply only once the
// upload is complete.
Json BlobInfo(const ID16& id, std::optional<int64_t> size = std::nullopt) {
  Json out{{"blobId", IdHex(id)}, {"expiresAt", nullptr}};
  if (size) out["size"] = *size;
  return out;
}

Reply Begin(Env& env, const Request& req, const Principal& p) {
  auto body = ParseObject(req.body);
  if (!body) return BadRequest("请求体不是 JSON 对象");
  auto id = GetId(*body, "blobId");
  auto kind = GetInt(*body, "kind");
  auto size = GetInt(*body, "size");
  if (!id || !kind || !size || *kind < 0 || *kind > kMaxBlobKind || *size <= 0)
    return BadRequest("blobId、kind 或 size 无效");
  if (*size > env.options.max_blob_size) return ErrorReply(413, "too_large", "blob 超过大小上限");
  std::lock_guard lock(env.state.mu);
  if (*kind == kFavoritePinKind && !FavoritePinFits(env.state, p.user, *id, *size))
    return ErrorReply(507, "user_quota", "收藏空间不足");
  // A single lookup either inserts an empty blob or finds the existing one, and added tells which.
  // Every refusal that would leave nothing to resume comes earlier, so a rejected begin adds no
  // entry.
  auto [it, added] = env.state.blobs.try_emplace(*id);
  Blob& blob = it->second;
  if (!added) {
    // Beginning an unfinished upload again resumes it; anything else is a clash.
    if (blob.committed || blob.owner != p.user || blob.size != *size)
      return ErrorReply(409, "blob_exists", "blob 已存在");
  } else {
    blob.owner = p.user;
    blob.size = *size;
  }
  blob.kind = static_cast<int>(*kind);
  Json out = BlobInfo(*id);
  out["chunkSize"] = env.options.blob_chunk_size;
  return JsonReply(out);
}

// Writes at offset and drops whatever was held from there on, which lets a client resend from an
// earlier point. With 100 bytes received, a 20-byte segment at offset 60 leaves 80 bytes, and the
// next segment may start at 80 or lower.
Reply Segment(Env& env, const Request& req, const Principal& p, const ID16& id) {
  auto offset_text = req.Query("offset");
  auto offset = offset_text ? ParseDecimal(*offset_text) : std::nullopt;
  if (!offset || *offset < 0) return BadRequest("offset 无效");
  std::lock_guard lock(env.state.mu);
  auto it = env.state.blobs.find(id);
  if (it == env.state.blobs.end() || it->second.owner != p.user || it->second.committed)
    return NotFound();
  Blob& blob = it->second;
  auto received = static_cast<int64_t>(blob.data.size());
  auto length = static_cast<int64_t>(req.body.size());
  // An offset past the end would leave a gap, so the received bytes stay one unbroken prefix of
  // the blob. This check also bounds offset before length is added to it.
  if (*offset > received)
    return ErrorReply(409, "bad_offset",
                      "分段偏移超过已收到的 " + std::to_string(received) + " 字节");
  if (*offset + length > blob.size) return BadRequest("分段超出 blob 大小");
  // Both range checks come first because this cut discards data; a refused segment leaves the blob
  // as it was. The resize can only shrink or keep the buffer.
  blob.data.resize(static_cast<size_t>(*offset));
  Append(blob.data, AsBytes(req.body));
  return JsonReply(Json{{"received", length}, {"offset", *offset + length}});
}

// Turns a full upload into a committed blob, after which Segment answers 404 for it and Download
// starts to serve it.
Reply Commit(Env& env, const Request& req, const Principal& p, const ID16& id) {
  auto body = ParseObject(req.body);
  auto digest = body ? GetBase64(*body, "sha256", 32) : std::nullopt;
  if (!digest) return BadRequest("sha256 无效");
  std::lock_guard lock(env.state.mu);
  auto it = env.state.blobs.find(id);
  if (it == env.state.blobs.end() || it->second.owner != p.user) return NotFound();
  Blob& blob = it->second;
  // A repeated commit skips the length and hash checks and gets the same answer, so a client that
  // lost the first reply can retry. A failed check leaves the blob open for more segments.
  if (!blob.committed) {
    if (static_cast<int64_t>(blob.data.size()) != blob.size)
      return ErrorReply(409, "incomplete", "blob 尚未传完");
    auto actual = crypto::Sha256(blob.data);
    if (!Equal(actual, *digest)) return ErrorReply(400, "sha256_mismatch", "sha256 不符");
    blob.committed = true;
  }
  return JsonReply(BlobInfo(id, blob.size));
}

Reply Download(Env& env, const ID16& id) {
  std::lock_guard lock(env.state.mu);
  auto it = env.state.blobs.find(id);
  if (it == env.state.blobs.end() || !it->second.committed) return NotFound();
  Reply r;
  r.content_type = "application/octet-stream";
  r.body = ToString(it->second.data);
  // Pads the body with zero bytes past the stored data; with download_extra at 0 the body is
  // exactly what was uploaded.
  r.body.append(it->second.download_extra, '\0');
  return r;
}

Reply Delete(Env& env, const Principal& p, const ID16& id) {
  std::lock_guard lock(env.state.mu);
  auto it = env.state.blobs.find(id);
  if (it == env.state.blobs.end() || it->second.owner != p.user) return NotFound();
  env.state.blobs.erase(it);
  return JsonReply(Json::object());
}

}  // namespace

std::optional<Reply> RouteBlobs(Env& env, const Request& req) {
  const auto& s = req.segments;
  if (s.size() < 2 || s.size() > 4 || s[0] != "v1" || s[1] != "blobs") return std::nullopt;
  const std::string& m = req.method;
  bool known = (s.size() == 2 && m == "POST") ||
               (s.size() == 3 && (m == "PUT" || m == "GET" || m == "DELETE")) ||
               (s.size() == 4 && s[3] == "commit" && m == "POST");
  // A four-part path with another ending is not a blob path at all, so it is handed back to the
  // dispatcher instead of getting a 405.
  if (s.size() == 4 && s[3] != "commit") return std::nullopt;
  if (!known) return MethodNotAllowed();
  // Authenticate releases the state lock before it returns, so the handlers below can take it
  // themselves.
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  const Principal& p = std::get<Principal>(who);
  if (s.size() == 2) return Begin(env, req, p);
  auto id = ParseId(s[2]);
  if (!id) return BadRequest("blob ID 格式错误");
  if (s.size() == 4) return Commit(env, req, p, *id);
  if (m == "PUT") return Segment(env, req, p, *id);
  if (m == "GET") return Download(env, *id);
  return Delete(env, p, *id);
}

}  // namespace norvalet::testserver
