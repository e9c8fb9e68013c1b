/*
 * Builds the RPC error object, gives it its text and JSON forms, and carries it as the detail of a
 * core Error, where FindRpcError finds it again. The ID parsers fail through BadRequest, so their
 * errors can be found the same way.
 */
#include "core/rpc/errors.h"

#include <utility>

#include "core/base/codec.h"

namespace norvalet::rpc {

std::string RpcError::Text() const { return code + ": " + msg; }

nlohmann::ordered_json RpcError::ToJson() const {
  nlohmann::ordered_json j = {{"code", code}, {"msg", msg}};
  if (retryable) j["retryable"] = true;
  return j;
}

Error RpcError::ToError() const { return Error(Text()).WithDetail(*this); }

RpcError BadRequest(std::string msg) { return {std::string(kCodeBadRequest), std::move(msg)}; }
RpcError NotFound(std::string msg) { return {std::string(kCodeNotFound), std::move(msg)}; }
RpcError Internal(std::string msg) { return {std::string(kCodeInternal), std::move(msg)}; }

const RpcError* FindRpcError(const Error& err) { return err.Detail<RpcError>(); }

Result<ID16> ParseID(std::string_view text, std::string_view field) {
  auto id = HexDecodeFixed<16>(text, HexCase::kEither);
  if (!id) return Fail(BadRequest(std::string(field) + " 必须是 32 位十六进制"));
  return *id;
}

Result<std::vector<ID16>> ParseIDs(std::span<const std::string> texts, std::string_view field) {
  std::vector<ID16> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    // A bad text returns from here: the IDs collected so far are dropped and the later texts are
    // not parsed.
    ASSIGN_OR_RETURN(ID16 id, ParseID(text, field));
    ids.push_back(id);
  }
  return ids;
}

}  // namespace norvalet::rpc
