/*
 * Answers a send by searching its error and nested causes for a committed message: one found with
 * its detail yields a successful reply with ID and warning, anything else the translated failure.
 */
#include "core/rpc/send_reply.h"

#include <fmt/format.h>

#include <string>

#include "core/base/codec.h"
#include "core/rpc/host.h"
#include "core/session/groups.h"

namespace norvalet::rpc {
namespace {

// The error of the chain that says the message went out before a later step failed.
const Error* FindCommitted(const Error& err) {
  // Compares the kind's address, and before any causes, so the outermost match on a branch wins.
  if (err.Kind() == &session::kErrCommittedMessage) return &err;
  for (const Error& cause : err.Causes()) {
    if (const Error* found = FindCommitted(cause)) return found;
  }
  return nullptr;
}

}  // namespace

Result<Reply> SendReply(const Result<ID16>& sent) { return CommittedReply(sent, "msgId"); }

Result<Reply> CommittedReply(const Result<ID16>& sent, std::string_view id_key) {
  if (sent) return Json{{id_key, Hex(*sent)}};
  const Error* committed = FindCommitted(sent.error());
  const auto* detail = committed ? committed->Detail<session::CommittedMessage>() : nullptr;
  // Also taken when the kind matches without a detail, as the ID to answer comes from there.
  if (!detail) return FailTranslated(sent.error());
  const std::string cause =
      committed->Causes().empty() ? committed->Text() : committed->Causes().front().Text();
  // The warning shortens the ID to its first 4 bytes, 8 hex digits.
  return Json{{id_key, Hex(detail->msg_id)},
              {"committed", true},
              {"warning", fmt::format("消息 {} 已提交：{}",
                                      HexEncode(ByteView(detail->msg_id.data(), 4)), cause)}};
}

}  // namespace norvalet::rpc
