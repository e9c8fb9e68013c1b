// The transport's headers, included alone, bring in neither Asio nor the whole JSON library: its
// callers compile without them. A header that starts including one fails this file's build.
#include "core/transport/blobs.h"
#include "core/transport/health_probe.h"
#include "core/transport/https_client.h"
#include "core/transport/io_thread.h"
#include "core/transport/login.h"
#include "core/transport/registration.h"
#include "core/transport/request.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/transport/tls.h"
#include "core/transport/websocket.h"
#include "core/transport/websocket_stream.h"

#ifdef BOOST_ASIO_DETAIL_CONFIG_HPP
#error "a transport header includes Asio"
#endif
#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "a transport header includes <nlohmann/json.hpp>; <nlohmann/json_fwd.hpp> is enough"
#endif

#include <gtest/gtest.h>

namespace norvalet::transport {
namespace {

TEST(TransportHeaders, NeedNeitherAsioNorTheJsonLibrary) { SUCCEED(); }

}  // namespace
}  // namespace norvalet::transport
