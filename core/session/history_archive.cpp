/*
 * Turns the history archive's metadata line and the link payload's "history" object into JSON and
 * back, and decodes the payload's keys. Reading goes in two stages: shared helpers first settle
 * JSON types, letting absent or null keys keep their defaults, and then ValidateHistoryMeta judges
 * the metadata values. ParseHistoryRef stops after the type stage. Failures come back as Status or
 * Result.
 */
#include "core/session/history_archive.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <array>
#include <string_view>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/e2ee/blob_file.h"
#include "core/store/json_int.h"

namespace norvalet::session {
namespace {

// The counts in the order of the metadata line.
constexpr std::array<std::string_view, 7> kCountKeys = {"messages",    "conversations", "contacts",
                                                        "groupOps",    "attachments",   "favorites",
                                                        "skippedLines"};

// The values are paired with kCountKeys by index, so both lists must change together; swapping two
// entries in just one would write counts under the wrong names.
std::array<int64_t, 7> CountsOf(const HistoryStats& s) {
  return {s.messages,    s.conversations, s.contacts,     s.group_ops,
          s.attachments, s.favorites,     s.skipped_lines};
}

// A key present with a value of the wrong JSON type fails the whole line, as a typed decoder
// would; a key that is absent or null reads as the zero value.
struct MetaFields {
  std::string t;
  int64_t v = 0;
  // Only the presence of "exportedAt" is kept; DecodeMeta drops its value.
  bool has_exported_at = false;
  std::string compression;
  // Points into the JSON object given to DecodeMeta, which must outlive this struct. Stays null
  // when "counts" is absent or null.
  const nlohmann::json* counts = nullptr;
};

bool ReadText(const nlohmann::json& obj, std::string_view key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Sets *present only after reading an integer, so a null "exportedAt" counts as missing although
// the call succeeds.
bool ReadInt(const nlohmann::json& obj, std::string_view key, int64_t& out, bool* present) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!store::detail::JsonInt64(*it, out)) return false;
  if (present) *present = true;
  return true;
}

bool DecodeMeta(const nlohmann::json& obj, MetaFields& m) {
  if (!obj.is_object()) return false;
  int64_t exported_at = 0;
  if (!ReadText(obj, "t", m.t) || !ReadInt(obj, "v", m.v, nullptr) ||
      !ReadInt(obj, "exportedAt", exported_at, &m.has_exported_at) ||
      !ReadText(obj, "compression", m.compression)) {
    return false;
  }
  auto counts = obj.find("counts");
  if (counts != obj.end() && !counts->is_null()) {
    if (!counts->is_object()) return false;
    // Unknown keys are type-checked too: {"extra":"x"} fails the line. A null passes here, but
    // ValidateHistoryMeta refuses it for a key in kCountKeys.
    for (const auto& [key, value] : counts->items()) {
      int64_t n = 0;
      if (!value.is_null() && !store::detail::JsonInt64(value, n)) return false;
    }
    m.counts = &*counts;
  }
  return true;
}

}  // namespace

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be freed.
LinkHistoryRef::~LinkHistoryRef() {
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
}

std::string HistoryMetaLine(const HistoryStats& counts, int64_t exported_at) {
  nlohmann::ordered_json c = nlohmann::ordered_json::object();
  const auto values = CountsOf(counts);
  for (size_t i = 0; i < kCountKeys.size(); ++i) c[std::string(kCountKeys[i])] = values[i];
  // ordered_json keeps insertion order, so the order of these assignments is the byte order of the
  // line.
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  meta["compression"] = "raw-deflate";
  meta["counts"] = std::move(c);
  meta["exportedAt"] = exported_at;
  meta["t"] = "meta";
  meta["v"] = 1;
  std::string line = meta.dump();
  line.push_back('\n');
  return line;
}

Status ValidateHistoryMeta(ByteView line) {
  std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
  const nlohmann::json obj = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  MetaFields m;
  // Runs before the version check, so a line with "v":2 but no "t" reports an invalid header. A
  // missing "v" passes here and is then refused as version 0.
  if (obj.is_discarded() || !DecodeMeta(obj, m) || m.t != "meta" || !m.has_exported_at) {
    return Fail(kErrHistoryMetaInvalid);
  }
  if (m.v != 1) return Fail(Error(fmt::format("不支持的历史包版本: {}", m.v)));
  if (m.compression != "raw-deflate") {
    return Fail(Error(fmt::format("不支持的历史包压缩格式: {}", Quote(m.compression))));
  }
  for (std::string_view key : kCountKeys) {
    // Starting at -1 lets one test catch a missing "counts", a missing or null key and a negative
    // number, while 0 stays valid. {"messages":0} alone passes the first key and fails at
    // conversations. The result of JsonInt64 can be ignored because DecodeMeta has already checked
    // the types.
    int64_t n = -1;
    if (m.counts != nullptr) {
      auto it = m.counts->find(key);
      if (it != m.counts->end() && !it->is_null()) (void)store::detail::JsonInt64(*it, n);
    }
    if (n < 0) return Fail(Error(fmt::format("历史包计数无效: {}", key)));
  }
  return Ok();
}

LinkHistoryRef HistoryRefOf(const e2ee::SealedBlob& sealed) {
  LinkHistoryRef ref;
  ref.blob_id = HexEncode(sealed.BlobID);
  ref.key = Base64Encode(sealed.Key);
  ref.nonce_prefix = Base64Encode(sealed.NoncePrefix);
  ref.sha256 = Base64Encode(sealed.SHA256);
  ref.chunk_size = sealed.ChunkSize;
  ref.chunks = sealed.Chunks;
  return ref;
}

nlohmann::ordered_json HistoryRefJson(const LinkHistoryRef& ref) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["blobId"] = ref.blob_id;
  j["key"] = ref.key;
  j["noncePrefix"] = ref.nonce_prefix;
  j["sha256"] = ref.sha256;
  j["chunkSize"] = ref.chunk_size;
  j["chunks"] = ref.chunks;
  return j;
}

Result<LinkHistoryRef> ParseHistoryRef(const nlohmann::json& object) {
  if (!object.is_object()) return Fail(Error("history 类型无效"));
  LinkHistoryRef ref;
  // Fields are read in order and the first bad one is named: {"chunks":"3"} yields "history.chunks
  // 类型无效".
  auto bad = [](std::string_view key) {
    return Fail(Error(fmt::format("history.{} 类型无效", key)));
  };
  if (!ReadText(object, "blobId", ref.blob_id)) return bad("blobId");
  if (!ReadText(object, "key", ref.key)) return bad("key");
  if (!ReadText(object, "noncePrefix", ref.nonce_prefix)) return bad("noncePrefix");
  if (!ReadText(object, "sha256", ref.sha256)) return bad("sha256");
  if (!ReadInt(object, "chunkSize", ref.chunk_size, nullptr)) return bad("chunkSize");
  if (!ReadInt(object, "chunks", ref.chunks, nullptr)) return bad("chunks");
  return ref;
}

Result<SecretBytes> DecodeLinkKey(std::string_view text, size_t length, std::string_view name) {
  auto decoded = Base64Decode(text);
  if (!decoded || decoded->size() != length) {
    // Text that decodes to the wrong length may still hold key material, so it is wiped before the
    // error returns.
    if (decoded) Wipe(*decoded);
    return Fail(Error(fmt::format("授权材料里的 {} 不是 {} 字节的合法 base64", name, length)));
  }
  // The key must be built before the decoded buffer is wiped; the reverse order would return wiped
  // bytes.
  SecretBytes key(*decoded);
  Wipe(*decoded);
  return key;
}

}  // namespace norvalet::session
