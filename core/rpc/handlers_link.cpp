/*
 * Lets a new device join an account by passing requests to the client's device link and turning
 * its errors into answers for the caller. The usual order is begin, which yields the QR text,
 * await, which yields a code, and adopt, which imports and reports the new identity. Adopting
 * before the link is authorized is refused, and cancel may come at any point.
 */
#include "core/rpc/handlers_link.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include "core/rpc/decode.h"
#include "core/rpc/handlers_session.h"
#include "core/session/client.h"
#include "core/session/device_link.h"
#include "core/session/errors.h"
#include "core/session/link_authorization.h"

namespace norvalet::rpc {
namespace {

struct AwaitParams {
  int64_t timeout_seconds = 0;
};
void DecodeFields(FieldReader& r, AwaitParams& p) { r("timeoutSeconds", p.timeout_seconds); }

// The link's refusals, tried in this order.
const ErrorKind* const kLinkRefusals[] = {
    &session::kErrAccountPresent,
    &session::kErrNoLinkInProgress,
    &session::kErrLinkNotAuthorized,
    &session::LinkAuthorization::kErrLinkOptionsChanged,
    &session::LinkAuthorization::kErrLinkPending,
    &session::LinkAuthorization::kErrLinkQRUnreadable,
    &session::LinkAuthorization::kErrLinkPeerTooOld,
    &session::LinkAuthorization::kErrLinkQRUsed,
    &session::kErrLinkMismatch,
};

}  // namespace

Clock::Duration LinkAwaitTimeout(int64_t seconds) {
  if (seconds <= 0) return Clock::Duration::zero();
  // The division takes the duration's unit as nanoseconds. With a 64-bit count the result is
  // 9223372036 seconds; one more would overflow in the conversion below.
  constexpr int64_t kLongest = Clock::Duration::max().count() / 1'000'000'000;
  if (seconds > kLongest) return Clock::Duration::max();
  return std::chrono::seconds(seconds);
}

RpcError TranslateLink(const Error& err) {
  for (const ErrorKind* kind : kLinkRefusals) {
    // Is also finds a kind inside wrapped or joined errors, and Text keeps the outer wording. As
    // refusals are tried first, an error that also carries the time-out is still a bad request.
    if (err.Is(*kind)) return BadRequest(err.Text());
  }
  if (err.Is(session::kErrLinkTimeout))
    return RpcError{std::string(kCodeNetwork), err.Text(), true};
  return Translate(err);
}

void RegisterLinkHandlers(Server& server, HostDeps& deps) {
  session::Client& c = deps.client;

  server.Handle("device.link.begin", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    auto offer = c.device_link().BeginDeviceLink(ctx);
    if (!offer) return Fail(TranslateLink(offer.error()));
    return Json{{"qr", offer->QRString},
                {"sessionId", Hex(offer->SessionID)},
                {"deviceId", Hex(offer->DeviceID)},
                {"expiresIn", offer->ExpiresIn}};
  });
  server.Handle(
      "device.link.await", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
        AwaitParams p;
        // The parameters may be left out, in which case the timeout stays 0. Decode is skipped
        // then because it refuses absent parameters.
        if (!params.empty()) RETURN_IF_ERROR(Decode(params, p));
        auto code = c.device_link().AwaitDeviceLink(ctx, LinkAwaitTimeout(p.timeout_seconds));
        if (!code) return Fail(TranslateLink(code.error()));
        return Json{{"code", *code}};
      });
  server.Handle("device.link.adopt", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    auto imported = c.device_link().AdoptDeviceLink(ctx);
    if (!imported) return Fail(TranslateLink(imported.error()));
    Json reply{{"importedMessages", *imported}};
    // Read after the import, and left out of the reply when the client has no identity.
    if (session::IdentityPtr id = c.Identity()) reply["identity"] = IdentitySnapshot(*id);
    return reply;
  });
  server.Handle("device.link.cancel", [&c](const Context&, const Params&) -> Result<Reply> {
    // Neither call depends on a link being in progress, so cancelling with nothing to cancel also
    // answers ok.
    c.device_link().CancelDeviceLink();
    c.link_authorization().CancelLinkAuthorization();
    return OkReply();
  });
}

}  // namespace norvalet::rpc
