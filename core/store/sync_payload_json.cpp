/*
 * Converts a sync payload to JSON bytes and back through the header's field-table templates,
 * reporting bad input as a failed Result.
 */
#include "core/store/sync_payload_json.h"

namespace norvalet::store {

namespace detail {

Result<InJson> ParseSyncJsonObject(ByteView json) {
  InJson doc = InJson::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text comes back as a discarded value; empty input ends here
  // too.
  if (doc.is_discarded()) return Fail(Error("同步载荷不是有效的 JSON"));
  if (!doc.is_object()) return Fail(Error("同步载荷不是 JSON 对象"));
  return doc;
}

}  // namespace detail

Result<Bytes> EncodeSyncPayload(const SyncPayload& p) {
  return detail::DumpSyncJson(detail::ToSyncJson(p));
}

Result<SyncPayload> ParseSyncPayload(ByteView json) {
  ASSIGN_OR_RETURN(detail::InJson doc, detail::ParseSyncJsonObject(json));
  return detail::FromSyncJson(std::type_identity<SyncPayload>{}, doc, "");
}

}  // namespace norvalet::store
