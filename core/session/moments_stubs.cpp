// Placeholders for comments and likes, the notices and key recovery until they are written:
// the feed refresh calls them, and they do nothing yet. Recovery messages are let go.
#include "core/base/log.h"
#include "core/payload/payload.h"
#include "core/session/moments.h"
#include "core/wire/header.h"

namespace norvalet::session {

Result<int> Moments::LoadPostInteractions(const Context& ctx, const ID16& post_id) {
  (void)ctx;
  (void)post_id;
  return 0;
}

void Moments::ReconcileMomentComments(const Context& ctx, const ID16& post_id) {
  (void)ctx;
  (void)post_id;
}

Status Moments::PrepareMomentNotices(const Context& ctx) {
  (void)ctx;
  return Ok();
}

void Moments::ReconcileMomentNotices(const Context& ctx) { (void)ctx; }

void Moments::RequestMissingMomentKey(const Context& ctx, std::string_view post_id,
                                      std::string_view author, int64_t epoch_id) {
  (void)ctx;
  (void)post_id;
  (void)author;
  (void)epoch_id;
}

Status Moments::AnswerMomentKeyRequest(const Context& ctx, const wire::Header& header,
                                       const payload::Payload& body) {
  (void)ctx;
  (void)body;
  log::Debug("朋友圈补密钥请求暂不处理", {{"sender", ByteView(header.SenderUserID)}});
  return Ok();
}

Status Moments::ApplyMomentKeyShare(const Context& ctx, const wire::Header& header,
                                    const payload::Payload& body) {
  (void)ctx;
  (void)body;
  log::Debug("朋友圈补密钥回复暂不处理", {{"sender", ByteView(header.SenderUserID)}});
  return Ok();
}

}  // namespace norvalet::session
