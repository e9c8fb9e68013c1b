// The request handlers of the new device's side of a device link, and the translation of link
// errors that both sides' handlers use.
#pragma once

#include <cstdint>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/rpc/errors.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "device.link.begin", "device.link.await", "device.link.adopt", "device.link.cancel".
void RegisterLinkHandlers(Server& server, HostDeps& deps);

// The link's refusals (an account present, nothing in progress, not yet authorized, options
// changed, one pending, an unreadable or used QR text, a peer too old, a mismatch) as
// "bad_request" with the error's whole text; the time-out as "network", retryable, with the
// whole text; anything else as Translate decides.
RpcError TranslateLink(const Error& err);

// The wait of "device.link.await" for its "timeoutSeconds": zero (the link window) for 0 or
// less, the longest duration for more seconds than a duration holds.
Clock::Duration LinkAwaitTimeout(int64_t seconds);

}  // namespace norvalet::rpc
