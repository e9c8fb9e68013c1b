// The endpoint selector's health probe over HTTPS: GET <base URL>/healthz with no extra headers
// and no body; healthy means status 200 and a body whose first kHealthBodyLimit bytes hold one
// JSON object with "ok" true. Any other reply, a network failure or the end of the context means
// not healthy, and nothing is reported.
#pragma once

#include <memory>

#include "core/base/bytes.h"
#include "core/endpoint/selector.h"

namespace norvalet::transport {

class HttpsClient;

// http: the client of the probes; when null, one of its own over the default trust anchors,
// which sets up TLS at its first probe.
endpoint::HealthProbe HttpsHealthProbe(std::shared_ptr<HttpsClient> http = nullptr);

namespace detail {
// Whether a reply body, already cut at kHealthBodyLimit, says healthy.
bool HealthBodyOK(ByteView body);
}  // namespace detail

}  // namespace norvalet::transport
