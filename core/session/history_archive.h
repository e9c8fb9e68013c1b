// The history archive that an account's device writes for a newly linked one, and the reference
// to its sealed upload that travels in the link payload.
//
// The archive is one file: a metadata line (one JSON object, not compressed, ended by a line
// feed) and, from the byte after that line feed to the end of the file, one raw DEFLATE stream
// whose content is one JSON row per line. The metadata's keys are written in ascending byte
// order: compression, counts, exportedAt, t, v. The writer is ExportHistoryArchive
// (history_export.h), the reader ImportHistoryArchive (history_import.h); both share what is
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/secret.h"

namespace norvalet::e2ee {
struct SealedBlob;
}  // namespace norvalet::e2ee

namespace norvalet::session {

inline const ErrorKind kErrHistoryMetaInvalid{"历史包头部无效"};

// The metadata line, its line feed included, is never longer than this.
inline constexpr size_t kHistoryMetaLimit = 65536;

// Rows per table, as written by an export or inserted by an import. Rows of groupMember,
// momentEpochKey and profileAsset are carried but not counted.
struct HistoryStats {
  int64_t messages = 0;
  int64_t conversations = 0;
  int64_t contacts = 0;
  int64_t group_ops = 0;
  int64_t attachments = 0;
  int64_t favorites = 0;
  int64_t skipped_lines = 0;  // lines an import refused as invalid; always 0 in an export

  bool operator==(const HistoryStats&) const = default;
};

// Receives the running number of rows written (export) or lines processed (import).
using HistoryProgress = std::function<void(int64_t rows)>;

// The metadata line of an archive exported at exported_at (Unix milliseconds), line feed
// included: {"compression":"raw-deflate","counts":{...},"exportedAt":N,"t":"meta","v":1}.
std::string HistoryMetaLine(const HistoryStats& counts, int64_t exported_at);

// Checks a metadata line (with or without its line feed): kErrHistoryMetaInvalid for a line that
// is not such an object or lacks "exportedAt", then "不支持的历史包版本: %d",
// "不支持的历史包压缩格式: %q" and "历史包计数无效: %s" naming the first bad count. The counts
// are only checked, never compared with the rows.
Status ValidateHistoryMeta(ByteView line);

// Where the sealed archive lies on the server and how to open it: the "history" object of the
// link payload. The texts are as the JSON holds them (blob ID in hexadecimal, the rest standard
// base64); DownloadHistory checks them. key opens the whole history: it is wiped with the
// object.
struct LinkHistoryRef {
  std::string blob_id;       // "blobId"
  std::string key;           // "key"
  std::string nonce_prefix;  // "noncePrefix"
  std::string sha256;        // "sha256": of the sealed file
  int64_t chunk_size = 0;    // "chunkSize"
  int64_t chunks = 0;        // "chunks"

  LinkHistoryRef() = default;
  LinkHistoryRef(const LinkHistoryRef&) = default;
  LinkHistoryRef(LinkHistoryRef&&) = default;
  LinkHistoryRef& operator=(const LinkHistoryRef&) = default;
  LinkHistoryRef& operator=(LinkHistoryRef&&) = default;
  ~LinkHistoryRef();
};

// The reference to a sealed archive: blob ID in lower-case hexadecimal, key, nonce prefix and
// digest in standard base64, chunk size and count as sealed.
LinkHistoryRef HistoryRefOf(const e2ee::SealedBlob& sealed);

// The "history" object, keys in the order blobId, key, noncePrefix, sha256, chunkSize, chunks.
nlohmann::ordered_json HistoryRefJson(const LinkHistoryRef& ref);

// Reads a "history" object as the payload's other keys are read: a missing or null key reads as
// empty or 0, keys not listed are ignored; a value of another JSON type (or a number that is not
// a 64-bit integer) fails with "history.<key> 类型无效". The values themselves are checked by
// DownloadHistory.
Result<LinkHistoryRef> ParseHistoryRef(const nlohmann::json& object);

// The rule of every key of the link payload: standard base64 (padded with "=") of exactly length
// bytes, else "授权材料里的 <name> 不是 <length> 字节的合法 base64".
Result<SecretBytes> DecodeLinkKey(std::string_view text, size_t length, std::string_view name);

}  // namespace norvalet::session
