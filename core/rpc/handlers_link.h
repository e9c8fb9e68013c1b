// The request handlers of the new device's side of a device link, and the translation of link
// errors that both sides' handlers use.
#pragma once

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

}  // namespace norvalet::rpc
