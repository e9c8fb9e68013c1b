#include "core/session/history_archive.h"

#include <openssl/crypto.h>

#include "core/e2ee/blob_file.h"

namespace norvalet::session {

LinkHistoryRef::~LinkHistoryRef() {
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
}

std::string HistoryMetaLine(const HistoryStats&, int64_t) { return {}; }
Status ValidateHistoryMeta(ByteView) { return Fail(kErrHistoryMetaInvalid); }
LinkHistoryRef HistoryRefOf(const e2ee::SealedBlob&) { return {}; }
nlohmann::ordered_json HistoryRefJson(const LinkHistoryRef&) { return {}; }
Result<LinkHistoryRef> ParseHistoryRef(const nlohmann::json&) {
  return Fail(Error("history: not yet"));
}

}  // namespace norvalet::session
